// The card's loop preview: one render per change of what it is rendered from, never a stale
// buffer after a change, and always the buffer the plain render of the current state gives, also
// when the renders run on the preview workers and land out of turn. Also
// the card's binding to its list element, which stays readable when the list changes under it.

#include "editor/LoopPreview.h"
#include "editor/LoopPreviewRenderer.h"
#include "editor/SampleCardComponent.h"
#include "loop/LoopEngine.h"
#include "playback/PlaybackEngine.h"

#include "EditorTestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

using corvanta::test::makeSample;

namespace
{
/** True when the preview as heard holds the same frames as a whole-length buffer. */
bool sameAudio (const LoopPreviewAudio& a, const juce::AudioBuffer<float>& b)
{
    if (a.getNumChannels() != b.getNumChannels() || a.numFrames() != b.getNumSamples())
        return false;
    for (int ch = 0; ch < a.getNumChannels(); ++ch)
    {
        const auto played = a.channel (ch);
        for (int i = 0; i < b.getNumSamples(); ++i)
            if (played[i] != b.getSample (ch, i))
                return false;
    }
    return true;
}

struct PreviewFixture : ::testing::Test
{
    corvanta::LoopEngine loopEngine;
    PlaybackEngine playbackEngine;
    // A held note whose level falls after 30000 frames: the release tail differs from the loop.
    std::vector<SampleModel> list { makeSample (48000, 2, 48000.0, 12000, 20000, [] (int, int i) {
        return (i < 30000 ? 0.5f : 0.5f * std::exp (-(float) (i - 30000) / 4000.0f)) * std::sin (0.05f * (float) i);
    }) };
    bool releaseTail = true;
    // Declared before the card, which cancels its requests on the renderer when it goes.
    corvanta::LoopPreviewRenderer renderer { 2 };
    std::unique_ptr<SampleCardComponent> card;

    void SetUp() override
    {
        list[0].rootNote = 60;
        list[0].crossfadeSamples = 800;
        card = std::make_unique<SampleCardComponent> (list, 0, loopEngine, playbackEngine);
        card->isMouseButtonHeld = [] { return false; };
        card->isReleaseTailActive = [this] (const SampleModel&) { return releaseTail; };
        card->setSize (1200, card->getPreferredHeight());
    }

    const juce::AudioBuffer<float>* shown() const { return list[0].renderedLoopBuffer.share().get(); }

    /** Whether the sample's preview renders exactly its loop as it is now. */
    bool isCurrent() const
    {
        return corvanta::sameLoopPreviewInputs (corvanta::loopPreviewStampFor (list[0], releaseTail), card->lastStoredPreview())
               && list[0].renderedLoopBuffer.share() == card->lastStoredPreview().rendered.lock();
    }

    /** Lets the card's renders land; false when one is still pending after a while. */
    bool settlePreview()
    {
        for (int i = 0; i < 400 && card->isLoopPreviewPending(); ++i)
        {
            renderer.waitUntilIdle();
            juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
        }
        return ! card->isLoopPreviewPending();
    }

    /** A state as the undo history restores it: the list replaced, the card rebound. */
    void restoreList (const std::vector<SampleModel>& state)
    {
        list = state;
        card->bindToSample (list, 0);
        card->rebuildLoopPreview();
    }

    /** What a plain render of the sample's state now gives. */
    juce::AudioBuffer<float> plainRender() const
    {
        return corvanta::renderLoopPreview (list[0].audio.get(), corvanta::loopPreviewStampFor (list[0], releaseTail));
    }
};
} // namespace

TEST_F (PreviewFixture, AnUnchangedLoopIsNotRenderedAgain)
{
    card->rebuildLoopPreview();
    const auto* first = shown();
    ASSERT_NE (first, nullptr);
    ASSERT_GT (first->getNumSamples(), 0);

    // A focus change, a batch step elsewhere, a refresh: the same inputs keep the same buffer.
    for (int i = 0; i < 3; ++i)
    {
        card->refreshFromModel();
        card->rebuildLoopPreview();
    }
    EXPECT_EQ (shown(), first);

    // Rebound to a restored copy (an undo snapshot) that shares the render: still nothing to do;
    // rebound to a copy whose loop differs: one render.
    std::vector<SampleModel> restored { list[0] };
    card->bindToSample (restored, 0);
    card->rebuildLoopPreview();
    EXPECT_EQ (restored[0].renderedLoopBuffer.share().get(), first);
    restored[0].loopEnd -= 100;
    card->rebuildLoopPreview();
    EXPECT_NE (restored[0].renderedLoopBuffer.share().get(), first);
    EXPECT_EQ (shown(), first) << "the original record keeps its own render";
}

TEST_F (PreviewFixture, EveryInputOfThePreviewRendersItAgainAsThePlainRenderWould)
{
    struct Case
    {
        const char* what;
        std::function<void (PreviewFixture&)> change;
    };
    const std::vector<Case> cases {
        { "loop start", [] (PreviewFixture& f) { f.list[0].loopStart += 64; } },
        { "loop end", [] (PreviewFixture& f) { f.list[0].loopEnd -= 64; } },
        { "crossfade", [] (PreviewFixture& f) { f.list[0].crossfadeSamples = 400; } },
        { "curve", [] (PreviewFixture& f) { f.list[0].crossfadeCurve = "late"; } },
        { "release tail off", [] (PreviewFixture& f) { f.releaseTail = false; } },
        { "release tail on", [] (PreviewFixture& f) { f.releaseTail = true; } },
        { "root note", [] (PreviewFixture& f) { f.list[0].rootNote = 48; } },
        { "Helix mode", [] (PreviewFixture& f) { f.list[0].helixMode = true; f.list[0].crossfadeSamples = 0; } },
        { "Helix amount", [] (PreviewFixture& f) { f.list[0].helixAssistPercent = 90; } },
        { "Helix blend", [] (PreviewFixture& f) { f.list[0].helixBlendPreset = 1; } },
        { "new audio", [] (PreviewFixture& f) {
             auto copy = f.list[0].audio.get();
             copy.applyGain (0.5f);
             f.list[0].audio = std::move (copy);
         } },
        { "preview cleared by a trim", [] (PreviewFixture& f) { f.list[0].renderedLoopBuffer = juce::AudioBuffer<float>(); } },
    };
    card->rebuildLoopPreview();
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto* before = shown();
        c.change (*this);
        card->rebuildLoopPreview();
        EXPECT_NE (shown(), before) << "rendered again";
        ASSERT_NE (shown(), nullptr);
        EXPECT_TRUE (sameAudio (list[0].loopPreviewAudio(), plainRender()));
    }
}

TEST_F (PreviewFixture, ACardOverAListThatShrankShowsABlankRecordUntilRebound)
{
    list.push_back (list[0]);
    list[1].fileName = "Second.wav";
    card->bindToSample (list, 1);
    card->refreshFromModel();
    EXPECT_EQ (card->boundSampleIndex(), 1);
    EXPECT_EQ (&card->sample(), &list[1]);
    EXPECT_EQ (card->fileNameLabel.getText(), "Second.wav");

    // The list loses the element and reallocates: the card reads nothing that was freed.
    list.pop_back();
    list.shrink_to_fit();
    EXPECT_EQ (card->boundSampleIndex(), -1);
    EXPECT_NE (&card->sample(), &list[0]);
    card->refreshFromModel();
    card->rebuildLoopPreview();
    EXPECT_EQ (card->waveform.getSample(), &card->sample());
    EXPECT_EQ (card->fileNameLabel.getText(), "");
    auto image = card->createComponentSnapshot (card->getLocalBounds());
    EXPECT_FALSE (image.isNull());

    card->bindToSample (list, 0);
    card->refreshFromModel();
    EXPECT_EQ (card->waveform.getSample(), &list[0]);
    EXPECT_EQ (card->fileNameLabel.getText(), "Piano.wav");
}

TEST_F (PreviewFixture, PreviewsFromTheWorkersEndAsTheSynchronousRenderOfTheLastState)
{
    card->previewRenderer = &renderer;
    int landed = 0;
    card->onLoopPreviewRendered = [&landed] (SampleCardComponent&) { ++landed; };

    // Twenty nudges without a message turn between them: the card keeps its old preview, the
    // renderer keeps one request per card, and only the last state's render is shown.
    card->rebuildLoopPreview();
    for (int i = 0; i < 20; ++i)
    {
        list[0].loopStart += 16;
        list[0].loopEnd += 16;
        card->rebuildLoopPreview();
        card->rebuildLoopPreview(); // asked twice for one change
    }
    EXPECT_TRUE (card->isLoopPreviewPending());
    renderer.waitUntilIdle();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    EXPECT_FALSE (card->isLoopPreviewPending());
    EXPECT_LE (renderer.renderCount(), 21u) << "at most one render per change";
    EXPECT_EQ (landed, 1) << "older renders are dropped when they land";
    ASSERT_NE (shown(), nullptr);
    EXPECT_TRUE (sameAudio (list[0].loopPreviewAudio(), plainRender()));
    EXPECT_TRUE (isCurrent());

    // A render that lands after the loop moved again without a new request is not shown; the
    // next request brings the preview up to date.
    list[0].crossfadeSamples = 300;
    card->rebuildLoopPreview();
    list[0].crossfadeSamples = 500; // changed behind the card's back
    renderer.waitUntilIdle();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    EXPECT_FALSE (isCurrent());
    card->rebuildLoopPreview();
    renderer.waitUntilIdle();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    EXPECT_TRUE (sameAudio (list[0].loopPreviewAudio(), plainRender()));

    // Before a preview plays, the card renders at once whatever is still on its way.
    list[0].loopEnd -= 200;
    card->rebuildLoopPreview();
    card->ensureLoopPreviewCurrent();
    EXPECT_FALSE (card->isLoopPreviewPending());
    EXPECT_TRUE (sameAudio (list[0].loopPreviewAudio(), plainRender()));
    renderer.waitUntilIdle();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    EXPECT_TRUE (sameAudio (list[0].loopPreviewAudio(), plainRender())) << "the late worker render changes nothing";

    // A card that goes while its render runs: the delivery finds it gone.
    list[0].loopEnd -= 200;
    card->rebuildLoopPreview();
    card.reset();
    renderer.waitUntilIdle();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
}

// A card on the preview workers has its waveform's first pictures made there too, asked when it
// is laid out; a card that goes (retired, then deleted) before they land takes nothing with it,
// and one rebuilt over the same sample shows the pictures its predecessor left at once.
TEST_F (PreviewFixture, WaveformPicturesOfACardThatWentLandNowhere)
{
    for (const bool retiredFirst : { false, true })
    {
        SCOPED_TRACE (retiredFirst ? "retired, then deleted" : "deleted");
        corvanta::forgetWaveformColumns();
        WaveformComponent::forgetHandedDownPictures();
        card = std::make_unique<SampleCardComponent> (list, 0, loopEngine, playbackEngine);
        card->previewRenderer = &renderer;
        card->setSize (1200, card->getPreferredHeight());
        ASSERT_TRUE (card->waveform.isPicturePending());
        if (retiredFirst)
        {
            card->retire();
            EXPECT_FALSE (card->waveform.isPicturePending());
        }
        card.reset();
        renderer.waitUntilIdle();
        juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    }

    card = std::make_unique<SampleCardComponent> (list, 0, loopEngine, playbackEngine);
    card->previewRenderer = &renderer;
    card->setSize (1200, card->getPreferredHeight());
    for (int i = 0; i < 200 && card->waveform.isPicturePending(); ++i)
    {
        renderer.waitUntilIdle();
        juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
    }
    ASSERT_FALSE (card->waveform.isPicturePending());
    const auto before = card->createComponentSnapshot (card->getLocalBounds());
    card->retire();
    card = std::make_unique<SampleCardComponent> (list, 0, loopEngine, playbackEngine);
    card->previewRenderer = &renderer;
    card->setSize (1200, card->getPreferredHeight());
    EXPECT_FALSE (card->waveform.isPicturePending()) << "the rebuilt card takes what the card before it left";
    const auto after = card->createComponentSnapshot (card->getLocalBounds());
    int differing = 0;
    for (int y = 0; y < after.getHeight(); ++y)
        for (int x = 0; x < after.getWidth(); ++x)
            differing += before.getPixelAt (x, y) != after.getPixelAt (x, y) ? 1 : 0;
    EXPECT_EQ (differing, 0);
}

// An undo or a redo brings back records that still hold the renders the card made for them: the
// card shows them again without rendering, as long as the render's inputs are the state's. A
// record whose render another card made, or whose inputs differ now (the release tail switched),
// renders as before.
TEST_F (PreviewFixture, AnUndoneStateShowsTheRenderItHeldWithoutRenderingAgain)
{
    card->previewRenderer = &renderer;
    card->rebuildLoopPreview();
    ASSERT_TRUE (settlePreview());
    // The states as the undo history keeps them: copies that share each state's render.
    std::vector<std::vector<SampleModel>> states { list };
    for (int step = 1; step <= 3; ++step)
    {
        list[0].loopEnd -= 300 * step;
        card->rebuildLoopPreview();
        ASSERT_TRUE (settlePreview());
        states.push_back (list);
    }
    // Undo three times, then redo twice: every state's own render, and no render.
    const auto renders = renderer.renderCount();
    for (const int to : { 2, 1, 0, 1, 2 })
    {
        SCOPED_TRACE (to);
        restoreList (states[(size_t) to]);
        EXPECT_FALSE (card->isLoopPreviewPending());
        EXPECT_TRUE (isCurrent());
        EXPECT_EQ (shown(), states[(size_t) to][0].renderedLoopBuffer.share().get());
        EXPECT_TRUE (sameAudio (list[0].loopPreviewAudio(), plainRender()));
    }
    EXPECT_EQ (renderer.renderCount(), renders);

    // An edit and its undo in turn, more often than the card remembers renders: the state every
    // undo comes back to stays remembered.
    restoreList (states[0]);
    const auto start = list;
    for (int edit = 1; edit <= 6; ++edit)
    {
        SCOPED_TRACE ("edit " + std::to_string (edit));
        list[0].loopEnd -= 40 * edit;
        card->rebuildLoopPreview();
        ASSERT_TRUE (settlePreview());
        const auto before = renderer.renderCount();
        restoreList (start);
        EXPECT_FALSE (card->isLoopPreviewPending());
        EXPECT_EQ (renderer.renderCount(), before);
        EXPECT_EQ (shown(), start[0].renderedLoopBuffer.share().get());
    }

    struct Road
    {
        const char* what;
        std::function<void()> change;
    };
    const std::vector<Road> rendering = {
        { "the release tail switched since", [this] { releaseTail = ! releaseTail; } },
        { "a render the card never stored",
          [this] {
              std::vector<SampleModel> other { list[0] };
              other[0].loopEnd -= 50;
              other[0].renderedLoopBuffer = corvanta::renderLoopPreview (other[0].audio.get(), corvanta::loopPreviewStampFor (other[0], releaseTail));
              other[0].renderedLoopFrom = -1;
              list = other;
              card->bindToSample (list, 0);
          } },
    };
    for (const auto& road : rendering)
    {
        SCOPED_TRACE (road.what);
        const auto before = renderer.renderCount();
        road.change();
        card->rebuildLoopPreview();
        EXPECT_TRUE (card->isLoopPreviewPending());
        ASSERT_TRUE (settlePreview());
        EXPECT_EQ (renderer.renderCount(), before + 1);
        EXPECT_TRUE (isCurrent());
        EXPECT_TRUE (sameAudio (list[0].loopPreviewAudio(), plainRender()));
    }
}

// The undo history copied the list before the card had rendered its state (it came into view
// after the edit): the undo restores a record without that render, while the list it replaces,
// kept for the redo, still holds it. The card's render of those inputs is the record's again,
// without rendering; once nobody holds it any more, the state is rendered anew.
TEST_F (PreviewFixture, AnUndoToARecordCopiedBeforeItsRenderTakesTheRenderStillHeld)
{
    card->previewRenderer = &renderer;
    auto copiedBeforeTheRender = list;
    copiedBeforeTheRender[0].renderedLoopBuffer = SharedAudioBuffer();
    copiedBeforeTheRender[0].renderedLoopFrom = -1;
    card->rebuildLoopPreview();
    ASSERT_TRUE (settlePreview());
    const auto renders = renderer.renderCount();

    auto keptForTheRedo = list;
    restoreList (copiedBeforeTheRender);
    EXPECT_FALSE (card->isLoopPreviewPending());
    EXPECT_EQ (renderer.renderCount(), renders);
    EXPECT_TRUE (isCurrent());
    EXPECT_EQ (shown(), keptForTheRedo[0].renderedLoopBuffer.share().get());
    EXPECT_TRUE (sameAudio (list[0].loopPreviewAudio(), plainRender()));

    keptForTheRedo.clear();
    restoreList (copiedBeforeTheRender);
    EXPECT_TRUE (card->isLoopPreviewPending()) << "the render went with the last record that held it";
    ASSERT_TRUE (settlePreview());
    EXPECT_EQ (renderer.renderCount(), renders + 1);
    EXPECT_TRUE (isCurrent());
    EXPECT_TRUE (sameAudio (list[0].loopPreviewAudio(), plainRender()));
}

// An edit undone before its render landed, then redone: the redo shows the render asked for the
// edit, stored at once when it landed in between, waited for when it is still on its way; either
// way the edit is rendered once.
TEST_F (PreviewFixture, ARedoRightAfterAQuickUndoTakesTheEditsRender)
{
    card->previewRenderer = &renderer;
    card->rebuildLoopPreview();
    ASSERT_TRUE (settlePreview());
    for (const bool landedBeforeTheRedo : { true, false })
    {
        SCOPED_TRACE (landedBeforeTheRedo ? "landed before the redo" : "still on its way at the redo");
        const auto before = list;
        const auto renders = renderer.renderCount();
        list[0].loopEnd -= 240;
        card->rebuildLoopPreview();
        const auto edited = list;
        restoreList (before);
        EXPECT_FALSE (card->isLoopPreviewPending());
        EXPECT_TRUE (isCurrent()) << "the undo shows the render it held";
        if (landedBeforeTheRedo)
        {
            renderer.waitUntilIdle();
            juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
        }
        restoreList (edited);
        EXPECT_EQ (card->isLoopPreviewPending(), ! landedBeforeTheRedo);
        ASSERT_TRUE (settlePreview());
        EXPECT_EQ (renderer.renderCount(), renders + 1) << "the edit is rendered once";
        EXPECT_TRUE (isCurrent());
        EXPECT_TRUE (sameAudio (list[0].loopPreviewAudio(), plainRender()));
    }

    // A render that landed for a state the card left is not shown for another one.
    const auto renders = renderer.renderCount();
    const auto before = list;
    list[0].loopEnd -= 120;
    card->rebuildLoopPreview();
    restoreList (before);
    renderer.waitUntilIdle();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    list[0].loopEnd -= 60;
    card->rebuildLoopPreview();
    ASSERT_TRUE (settlePreview());
    EXPECT_EQ (renderer.renderCount(), renders + 2);
    EXPECT_TRUE (isCurrent());
    EXPECT_TRUE (sameAudio (list[0].loopPreviewAudio(), plainRender()));
}

// A new preview's waveform pictures are drawn by the job that renders it, so the render, its seam
// word and its band land in one turn and show in one paint: nothing is left to ask of the worker
// once the render has landed, and the card shows what a card drawing everything itself shows.
// Pictures made for a size or a loop the card has left are not kept; it asks for its own.
TEST_F (PreviewFixture, ANewPreviewLandsWithItsWaveformPictures)
{
    corvanta::forgetWaveformColumns();
    WaveformComponent::forgetHandedDownPictures();
    card->previewRenderer = &renderer;
    card->setSize (1100, card->getPreferredHeight()); // laid out again: its waveform takes the worker
    const auto settle = [this] {
        for (int i = 0; i < 400 && (card->isLoopPreviewPending() || card->waveform.isPicturePending()); ++i)
        {
            renderer.waitUntilIdle();
            juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
        }
        return ! card->isLoopPreviewPending() && ! card->waveform.isPicturePending();
    };
    card->rebuildLoopPreview();
    ASSERT_TRUE (settle());

    /** Pixels of the card's waveform apart from that of a card that draws on the message thread,
        over a copy of the sample that shares its render. */
    const auto pixelsApartFromAPlainCard = [this] {
        std::vector<SampleModel> copy { list[0] };
        SampleCardComponent plain (copy, 0, loopEngine, playbackEngine);
        plain.isMouseButtonHeld = [] { return false; };
        plain.isReleaseTailActive = [this] (const SampleModel&) { return releaseTail; };
        plain.setSize (card->getWidth(), card->getHeight());
        plain.waveform.setZoom (card->waveform.getZoom());
        const auto a = card->waveform.createComponentSnapshot (card->waveform.getLocalBounds());
        const auto b = plain.waveform.createComponentSnapshot (plain.waveform.getLocalBounds());
        if (a.getBounds() != b.getBounds())
            return -1;
        int apart = 0;
        for (int y = 0; y < a.getHeight(); ++y)
            for (int x = 0; x < a.getWidth(); ++x)
                apart += a.getPixelAt (x, y) != b.getPixelAt (x, y) ? 1 : 0;
        return apart;
    };

    struct Change
    {
        const char* what;
        std::function<void()> change;
        /** What happens between the request and the render's landing. */
        std::function<void()> meanwhile;
        bool picturesCome;
    };
    const std::vector<Change> changes = {
        { "the loop end moved", [this] { list[0].loopEnd -= 700; }, {}, true },
        { "the crossfade changed", [this] { list[0].crossfadeSamples = 1500; }, {}, true },
        { "the loop and the crossfade both", [this] { list[0].loopStart += 300; list[0].crossfadeSamples = 600; }, {}, true },
        { "the card narrowed while it rendered", [this] { list[0].loopEnd += 500; },
          [this] { card->setSize (900, card->getHeight()); }, false },
        { "zoomed while it rendered", [this] { list[0].loopEnd -= 400; }, [this] { card->waveform.setZoom (4.0f); }, false },
    };
    for (const auto& c : changes)
    {
        SCOPED_TRACE (c.what);
        c.change();
        card->rebuildLoopPreview();
        ASSERT_TRUE (card->isLoopPreviewPending());
        renderer.waitUntilIdle(); // rendered and drawn, not yet landed
        if (c.meanwhile)
            c.meanwhile();
        for (int i = 0; i < 400 && card->isLoopPreviewPending(); ++i)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
        ASSERT_FALSE (card->isLoopPreviewPending());
        ASSERT_TRUE (isCurrent());
        if (c.picturesCome)
            EXPECT_FALSE (card->waveform.isPicturePending()) << "the pictures came with the render";
        ASSERT_TRUE (settle());
        EXPECT_EQ (pixelsApartFromAPlainCard(), 0);
    }
}

// A render that has been made but not yet landed waits for the card's next turn; meanwhile the
// list may be replaced (a session opened, New Session). Whatever rides to that turn must not keep
// the replaced list's audio: it would outlive everything that was meant to release it, and be
// freed on the message thread, by whichever turn lands last.
TEST_F (PreviewFixture, ARenderOnItsWayToTheCardHoldsNoneOfItsAudio)
{
    card->previewRenderer = &renderer;
    card->setSize (1100, card->getPreferredHeight()); // laid out again: its waveform takes the worker
    list[0].loopEnd -= 700;
    card->rebuildLoopPreview();
    ASSERT_TRUE (card->isLoopPreviewPending());
    renderer.waitUntilIdle(); // rendered and its pictures drawn, not yet landed
    const std::weak_ptr<const juce::AudioBuffer<float>> audio = list[0].audio.share();
    card->retire();
    list[0].audio = SharedAudioBuffer();
    EXPECT_TRUE (audio.expired()) << "held by the render's landing turn";
}

// A card with preview workers measures its seam word there as it measures its preview: the word
// of the loop before stays until the new one lands, a word measured for a loop the card has left
// is not shown, and a card that goes while its word is measured takes nothing with it. Settled,
// the card shows the word the measure on the message thread gives for the loop as it is.
TEST_F (PreviewFixture, SeamWordsFromTheWorkersEndAsTheWordOfTheLastState)
{
    releaseTail = false;
    card->previewRenderer = &renderer;
    // Every measure goes to the workers, as past the time the cards may spend on the message
    // thread in one turn.
    const auto budget = SampleCardComponent::inlineSeamBudgetMs;
    struct Restore
    {
        double ms;
        ~Restore() { SampleCardComponent::inlineSeamBudgetMs = ms; }
    } restore { budget };
    SampleCardComponent::inlineSeamBudgetMs = 0.0;
    const auto settle = [this] {
        for (int i = 0; i < 200 && (card->isSeamJudgementPending() || card->isLoopPreviewPending()); ++i)
        {
            renderer.waitUntilIdle();
            juce::MessageManager::getInstance()->runDispatchLoopUntil (2);
        }
        ASSERT_FALSE (card->isSeamJudgementPending());
    };
    const auto expectWordOfTheLoopNow = [this] {
        const float score = corvanta::computeSeamQuality (list[0], card->lastStoredPreview()) / 100.0f;
        EXPECT_NEAR (card->seamQualityScore, score, 1.0e-6) << "loop " << list[0].loopStart << ".." << list[0].loopEnd;
        EXPECT_EQ (card->seamQualityLabel.getText(), corvanta::seamWordForScore (score).text);
    };

    struct Road
    {
        const char* name;
        std::function<void()> whileMeasured;
    };
    const std::vector<Road> roads {
        { "asked once", [] {} },
        { "asked again for each of ten nudges", [this] {
             for (int i = 0; i < 10; ++i)
             {
                 list[0].loopEnd += 7;
                 card->refreshFromModel();
             }
         } },
        { "the loop moved behind the card's back", [this] { list[0].loopEnd -= 33; } },
        { "the crossfade changed and the card was told", [this] {
             list[0].crossfadeSamples += 100;
             card->refreshFromModel();
         } },
    };
    for (const auto& road : roads)
    {
        SCOPED_TRACE (road.name);
        corvanta::forgetPlayedSeamJudgements();
        const auto before = card->seamQualityLabel.getText();
        list[0].loopStart += 48;
        card->refreshFromModel();
        ASSERT_TRUE (card->isSeamJudgementPending()) << "measured on the message thread";
        EXPECT_EQ (card->seamQualityLabel.getText(), before) << "the word before stays until the new one lands";
        road.whileMeasured();
        settle();
        expectWordOfTheLoopNow();
    }

    // A judgement already kept is shown at once.
    corvanta::forgetPlayedSeamJudgements();
    list[0].loopEnd -= 96;
    (void) corvanta::computeSeamQuality (list[0], card->lastStoredPreview());
    card->refreshFromModel();
    EXPECT_FALSE (card->isSeamJudgementPending());
    expectWordOfTheLoopNow();

    // Retired while measured: nothing lands on it.
    corvanta::forgetPlayedSeamJudgements();
    list[0].loopEnd -= 96;
    card->refreshFromModel();
    ASSERT_TRUE (card->isSeamJudgementPending());
    const auto retiredWord = card->seamQualityLabel.getText();
    const auto retiredScore = card->seamQualityScore;
    card->retire();
    EXPECT_FALSE (card->isSeamJudgementPending());
    renderer.waitUntilIdle();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    EXPECT_EQ (card->seamQualityLabel.getText(), retiredWord);
    EXPECT_EQ (card->seamQualityScore, retiredScore);

    // Deleted while measured: the result finds the card gone.
    card = std::make_unique<SampleCardComponent> (list, 0, loopEngine, playbackEngine);
    card->previewRenderer = &renderer;
    card->setSize (1200, card->getPreferredHeight());
    corvanta::forgetPlayedSeamJudgements();
    list[0].loopEnd -= 96;
    card->refreshFromModel();
    card.reset();
    renderer.waitUntilIdle();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (20);

    // Within the time the cards may spend on the message thread, the word is measured at once.
    SampleCardComponent::inlineSeamBudgetMs = budget;
    card = std::make_unique<SampleCardComponent> (list, 0, loopEngine, playbackEngine);
    card->previewRenderer = &renderer;
    card->setSize (1200, card->getPreferredHeight());
    corvanta::forgetPlayedSeamJudgements();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (2 * (int) SampleCardComponent::seamTurnWindowMs);
    list[0].loopEnd += 64;
    card->refreshFromModel();
    EXPECT_FALSE (card->isSeamJudgementPending());
    expectWordOfTheLoopNow();
}
