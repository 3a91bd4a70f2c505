// Loop previews of a filled editor render for the cards in view and near it; the others wait for
// scrolling, and a key whose card never rendered still plays its loop exactly as rendered.

#include "base/Settings.h"
#include "common/AudioTestSupport.h"
#include "common/TestSupport.h"
#include "editor/LoopPreview.h"
#include "mainwindow/MainComponent.h"
#include "mainwindow/MainWindowTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <numeric>
#include <cstring>

using corvanta::test::pumpMessages;
using corvanta::test::pumpUntilTrue;
using corvanta::test::settleLoopPreviews;

namespace
{
using corvanta::test::windowIsIdle;

/** 24 notes of 1.5 s, stereo: a held tone that falls away after 1.15 s, looped with a crossfade. */
std::vector<SampleModel> instrument()
{
    std::vector<SampleModel> out;
    for (int k = 0; k < 24; ++k)
    {
        const int midi = 36 + k;
        const double hz = 440.0 * std::pow (2.0, (midi - 69) / 12.0);
        SampleModel s;
        s.fileName = "Keys_" + juce::String (midi) + ".wav";
        s.format = "wav";
        s.sampleRate = 48000.0;
        s.numberOfChannels = 2;
        juce::AudioBuffer<float> b (2, 72000);
        for (int i = 0; i < b.getNumSamples(); ++i)
        {
            const double env = std::min (1.0, i / 480.0) * (i < 55000 ? 1.0 : std::exp (-(i - 55000) / 4000.0));
            const double v = 0.3 * env * std::sin (6.283185307179586 * hz * i / 48000.0);
            b.setSample (0, i, (float) v);
            b.setSample (1, i, (float) (0.8 * v));
        }
        s.length = b.getNumSamples();
        s.audio = std::move (b);
        s.rootNote = midi;
        s.hasExistingLoop = true;
        s.loopStart = 20000;
        s.loopEnd = 50000;
        s.crossfadeSamples = 4000;
        s.crossfadeCurve = "equal";
        out.push_back (std::move (s));
    }
    return out;
}

juce::AudioBuffer<float> renderEngine (MainComponent& mc, int frames)
{
    juce::AudioBuffer<float> out (2, frames);
    for (int done = 0; done < frames; done += 480)
        mc.playbackEngine.source.getNextAudioBlock (juce::AudioSourceChannelInfo (&out, done, std::min (480, frames - done)));
    return out;
}

using corvanta::test::sameBits;

struct PreviewVisibilityGui : ::testing::Test
{
    corvanta::test::TempFolder temp;
    ScopedUserDataFolderForTesting dataFolder { temp.file ("Corvanta") };
    std::unique_ptr<MainComponent> owner = std::make_unique<MainComponent>();
    MainComponent& mc = *owner;

    void SetUp() override
    {
        mc.setSize (1400, 900);
        pumpMessages (100); // the window's deferred start-up work
        mc.expertMode = true;
        corvanta::test::treatAudioOutputAsOpen (mc.playbackEngine);
        // A session of a whole instrument, as the user opens it.
        mc.applyLoadedSession (instrument(), juce::var());
        ASSERT_TRUE (pumpUntilTrue ([this] { return windowIsIdle (mc) && ! mc.importJobRunning.load(); }, 2000));
        mc.resized();
        settleLoopPreviews (mc);
    }

    void TearDown() override
    {
        corvanta::test::dismissAllAlerts();
        owner.reset();
        pumpMessages (10);
    }

    bool hasPreview (size_t i) const { return mc.samples[i].renderedLoopBuffer.getNumSamples() > 0; }

    /** The card's preview renders its sample's loop as it is now. */
    bool previewIsCurrent (size_t i) const
    {
        return corvanta::loopPreviewIsCurrent (mc.samples[i], mc.cards[i]->lastStoredPreview(),
                                               corvanta::loopPreviewStampFor (mc.samples[i], mc.isReleaseTailActiveForSample (mc.samples[i])));
    }
};
} // namespace

TEST_F (PreviewVisibilityGui, CardsFarFromTheViewRenderNothingUntilScrolledNear)
{
    ASSERT_EQ (mc.cards.size(), 24u);
    ASSERT_FALSE (mc.cardsViewport.getViewArea().isEmpty());

    std::vector<size_t> far;
    for (size_t i = 0; i < mc.cards.size(); ++i)
    {
        SCOPED_TRACE (mc.samples[i].fileName);
        if (mc.cards[i]->isNearView())
            EXPECT_TRUE (previewIsCurrent (i)) << "a card in or near the view shows its loop";
        else
        {
            far.push_back (i);
            EXPECT_FALSE (hasPreview (i)) << "a card far below the view renders nothing";
        }
    }
    ASSERT_GE (far.size(), 8u) << "the fixture has cards far from the view";
    EXPECT_TRUE (mc.cards[0]->isNearView());
    EXPECT_FALSE (mc.cards.back()->isNearView());

    // Focusing a far sample (in the sample list) renders its preview for the focused waveform,
    // without scrolling the cards.
    const size_t focused = far[far.size() / 2];
    const auto viewBefore = mc.cardsViewport.getViewPosition();
    mc.selectSample ((int) focused);
    settleLoopPreviews (mc);
    EXPECT_TRUE (previewIsCurrent (focused)) << "the focused sample shows its loop";
    EXPECT_EQ (mc.focusedWaveform.getSample(), &mc.samples[focused]);
    EXPECT_EQ (mc.cardsViewport.getViewPosition(), viewBefore);
    EXPECT_FALSE (hasPreview (far.front() == focused ? far.back() : far.front())) << "the other far cards still wait";

    // The user scrolls to the end: the cards that come near render; those that were rendered keep
    // their preview.
    const auto renderedAtTheTop = mc.samples[0].renderedLoopBuffer.share();
    mc.cardsViewport.setViewPosition (0, mc.cardsContainer.getHeight());
    settleLoopPreviews (mc);
    for (size_t i = 0; i < mc.cards.size(); ++i)
        if (mc.cards[i]->isNearView())
            EXPECT_TRUE (previewIsCurrent (i)) << mc.samples[i].fileName << " came near and shows its loop";
    EXPECT_TRUE (previewIsCurrent (mc.cards.size() - 1));
    EXPECT_EQ (mc.samples[0].renderedLoopBuffer.share(), renderedAtTheTop);

    auto image = corvanta::test::settledSnapshot (mc);
    corvanta::test::writeSnapshotImage (image, "editor_previews_scrolled_to_the_end");
}

TEST_F (PreviewVisibilityGui, AKeyWhoseCardNeverRenderedPlaysItsLoopAsRendered)
{
    size_t k = mc.cards.size();
    for (size_t i = mc.cards.size(); i-- > 0;)
        if (! mc.cards[i]->isNearView() && ! hasPreview (i))
        {
            k = i;
            break;
        }
    ASSERT_LT (k, mc.cards.size()) << "a card far from the view that never rendered";
    const int note = mc.samples[k].rootNote;

    mc.setLivePlayActive (true);
    ASSERT_TRUE (mc.livePlayActive.load());

    // The key as the user plays it (a MIDI note or the computer keyboard lands here).
    mc.playbackEngine.source.prepareToPlay (480, 44100.0); // reads fall between frames
    mc.runLiveNoteOn (note, 100);
    const auto played = renderEngine (mc, 96000);
    mc.runLiveNoteOff (note);
    EXPECT_GT (played.getMagnitude (0, 96000), 0.05f) << "the key sounds";
    EXPECT_TRUE (hasPreview (k) && previewIsCurrent (k)) << "rendered on the spot for the key";
    EXPECT_FALSE (mc.cards[k]->isNearView()) << "without scrolling to it";
    ASSERT_EQ (mc.findSampleForNote (note, 100), (int) k);

    // The same key against the whole-length render of the same loop, as every card once kept it.
    mc.playbackEngine.killAllVoices();
    auto& s = mc.samples[k];
    s.renderedLoopBuffer = corvanta::renderLoopPreview (s.audio.get(), corvanta::loopPreviewStampFor (s, mc.isReleaseTailActiveForSample (s)));
    s.renderedLoopFrom = -1;
    mc.playbackEngine.refreshSample (s);
    mc.playbackEngine.source.prepareToPlay (480, 44100.0); // reads fall between frames
    mc.playbackEngine.noteOn (note, (int) k, 100);
    const auto reference = renderEngine (mc, 96000);
    EXPECT_TRUE (sameBits (played, reference)) << "the key plays the loop exactly as the whole render";
}

TEST_F (PreviewVisibilityGui, ABatchWalkingTheFocusOverTheSetLeavesFarCardsHoldingNothing)
{
    // The batch Find loop that follows an import focuses every sample in turn.
    std::vector<int> every ((size_t) mc.samples.size());
    std::iota (every.begin(), every.end(), 0);
    mc.startSequentialPostBatchFindLoopForSampleIndices (every, 40);
    ASSERT_TRUE (pumpUntilTrue ([this] { return windowIsIdle (mc); }, 3000));
    settleLoopPreviews (mc);

    int far = 0;
    for (size_t i = 0; i < mc.cards.size(); ++i)
    {
        SCOPED_TRACE (mc.samples[i].fileName);
        const auto& card = *mc.cards[i];
        if (card.liesNearView())
        {
            EXPECT_TRUE (previewIsCurrent (i)) << "a card near the view shows its loop as found";
            EXPECT_TRUE (card.waveform.holdsPictures());
        }
        else if ((int) i != mc.selectedSampleIndex)
        {
            ++far;
            EXPECT_FALSE (hasPreview (i)) << "the focus passed by a card far from the view";
            EXPECT_FALSE (card.waveform.holdsPictures());
        }
    }
    ASSERT_GE (far, 8);

    // The user focuses a far sample in the list: its preview is made ready to play, but nobody
    // sees its card's waveform.
    const size_t focused = mc.cards.size() - 2;
    ASSERT_FALSE (mc.cards[focused]->liesNearView());
    mc.selectSample ((int) focused);
    settleLoopPreviews (mc);
    EXPECT_TRUE (previewIsCurrent (focused));
    EXPECT_FALSE (mc.cards[focused]->waveform.holdsPictures());

    // The focus moves on: the card it left lets its preview go as well.
    mc.selectSample (0);
    settleLoopPreviews (mc);
    EXPECT_FALSE (hasPreview (focused));
    EXPECT_TRUE (mc.cards[focused]->isLoopPreviewDeferred());

    // Scrolled near, the card shows its loop again.
    mc.cardsViewport.setViewPosition (0, mc.cards[focused]->getY());
    settleLoopPreviews (mc);
    EXPECT_TRUE (previewIsCurrent (focused));
    EXPECT_TRUE (mc.cards[focused]->waveform.holdsPictures());
}

namespace
{
/** The cards any part of which the view shows. */
std::vector<size_t> cardsInView (MainComponent& mc)
{
    std::vector<size_t> out;
    for (size_t i = 0; i < mc.cards.size(); ++i)
        if (mc.cards[i]->getBoundsInParent().intersects (mc.cardsViewport.getViewArea()))
            out.push_back (i);
    return out;
}

int screenY (MainComponent& mc, size_t card)
{
    return mc.cards[card]->getY() - mc.cardsViewport.getViewPositionY();
}

/** Layout changes that change the height of every card. */
const std::vector<std::pair<const char*, std::function<void (MainComponent&)>>>& everyCardResizes()
{
    static const std::vector<std::pair<const char*, std::function<void (MainComponent&)>>> actions {
        { "Easy", [] (MainComponent& mc) { mc.switchToEasyMode(); } },
        { "Expert", [] (MainComponent& mc) { mc.switchToExpertMode(); } },
        { "trim panel opened", [] (MainComponent& mc) { mc.cards[0]->onTrimPanelToggled(); } },
        { "trim panel closed", [] (MainComponent& mc) { mc.cards[0]->onTrimPanelToggled(); } },
    };
    return actions;
}
} // namespace

TEST_F (PreviewVisibilityGui, ALayoutChangeLeavesTheCardsInViewWhereTheUserSeesThem)
{
    // A sample focused in the list, far below the cards the user has scrolled to.
    mc.selectSample (20);
    mc.cardsViewport.setViewPosition (0, mc.cards[3]->getY() + 40);
    settleLoopPreviews (mc);
    const auto seen = cardsInView (mc);
    ASSERT_FALSE (seen.empty());
    ASSERT_LT (seen.back(), (size_t) 20) << "the focused card lies off screen";
    const size_t top = seen.front();
    const int y = screenY (mc, top);

    for (const auto& [label, action] : everyCardResizes())
    {
        SCOPED_TRACE (label);
        action (mc);
        EXPECT_EQ (cardsInView (mc).front(), top) << "the view still starts at the same card";
        EXPECT_EQ (screenY (mc, top), y) << "which keeps its place on screen";
        EXPECT_EQ (mc.selectedSampleIndex, 20);
    }

    // The focused card in view keeps its place instead.
    mc.cardsViewport.setViewPosition (0, mc.cards[20]->getY() - 120);
    const int focusedY = screenY (mc, 20);
    for (const auto& [label, action] : everyCardResizes())
    {
        SCOPED_TRACE (label);
        action (mc);
        EXPECT_EQ (screenY (mc, 20), focusedY);
    }
}

TEST_F (PreviewVisibilityGui, CardsThatStayInViewKeepTheirPicturesThroughALayoutChange)
{
    // The focused card in view, twenty cards below the top: every layout change that resizes the
    // cards moves it hundreds of pixels in the column, and the view follows it.
    mc.selectSample (20);
    mc.cardsViewport.setViewPosition (0, mc.cards[20]->getY() - 120);
    const auto holding = [this] {
        for (const auto i : cardsInView (mc))
            if (mc.cards[i]->waveform.isPicturePending() || ! mc.cards[i]->waveform.holdsPictures())
                return false;
        return true;
    };
    ASSERT_TRUE (pumpUntilTrue ([&] {
        settleLoopPreviews (mc);
        return holding();
    }, 200)) << "the cards in view had their pictures made";

    for (const auto& [label, action] : everyCardResizes())
    {
        SCOPED_TRACE (label);
        const auto before = cardsInView (mc);
        action (mc);
        int stayed = 0;
        for (const auto i : cardsInView (mc))
            if (std::find (before.begin(), before.end(), i) != before.end())
            {
                ++stayed;
                EXPECT_TRUE (mc.cards[i]->waveform.holdsPictures()) << mc.samples[i].fileName << " lost its pictures on the way";
            }
        EXPECT_GE (stayed, 2);
        ASSERT_TRUE (pumpUntilTrue ([&] {
            settleLoopPreviews (mc);
            return holding();
        }, 200));
    }
}
