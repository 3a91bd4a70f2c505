// Four cards in one real window (Easy looped, Expert with the trim panel open, one-shot and
// Helix pending), each rendered to a PNG under build/snapshots for review.

#include "editor/SampleCardComponent.h"

#include "base/PaintedOver.h"
#include "base/ShowingInWindow.h"

#include "editor/LoopJobPlanning.h"
#include "loop/LoopAcceptance.h"
#include "loop/LoopEngine.h"
#include "tests/common/AudioTestSupport.h"
#include "playback/PlaybackEngine.h"

#include "EditorTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
// JUCE installs its forgiving X error handlers (Xvfb has no window manager, so atoms such as
// WM_STATE do not exist) only for a standalone application; claim to be one before the first window.
const bool standalone = [] {
    juce::JUCEApplicationBase::createInstance = [] () -> juce::JUCEApplicationBase* { return nullptr; };
    return true;
}();

float note (int ch, int i)
{
    const double t = i / 48000.0;
    const double env = std::min (1.0, t * 40.0) * std::exp (-0.4 * t);
    return (float) (0.7 * env * (std::sin (juce::MathConstants<double>::twoPi * 220.0 * t + ch * 0.2)
                                 + 0.3 * std::sin (juce::MathConstants<double>::twoPi * 661.0 * t)));
}

void savePng (juce::Component& c, const juce::String& name)
{
    const auto folder = juce::File (CORVANTA_TEST_BINARY_DIR).getChildFile ("snapshots");
    folder.createDirectory();
    const auto image = c.createComponentSnapshot (c.getLocalBounds());
    auto file = folder.getChildFile (name + ".png");
    file.deleteFile();
    juce::FileOutputStream out (file);
    ASSERT_TRUE (out.openedOk());
    juce::PNGImageFormat png;
    ASSERT_TRUE (png.writeImageToStream (image, out));
}
/** Easy cards of the samples stacked in one desktop window, 1200 wide. */
struct CardColumn : juce::Component
{
    std::vector<std::unique_ptr<SampleCardComponent>> cards;

    void paint (juce::Graphics& g) override { g.fillAll (juce::Colour (0xfff4f3ef)); }

    const std::vector<std::unique_ptr<SampleCardComponent>>& show (std::vector<SampleModel>& samples,
                                                                   corvanta::LoopEngine& loopEngine,
                                                                   PlaybackEngine& playbackEngine)
    {
        setOpaque (true);
        int y = 0;
        for (auto& sample : samples)
        {
            auto card = std::make_unique<SampleCardComponent> (sample, loopEngine, playbackEngine);
            card->setExpertMode (false);
            card->rebuildLoopPreview();
            card->refreshFromModel();
            addAndMakeVisible (*card);
            card->setBounds (0, y, 1200, card->getPreferredHeight());
            y += card->getHeight() + 8;
            cards.push_back (std::move (card));
        }
        setSize (1200, y);
        addToDesktop (juce::ComponentPeer::windowHasTitleBar);
        setVisible (true);
        return cards;
    }
};
} // namespace

TEST (SampleCardGui, FourFormsInOneWindow)
{
    corvanta::LoopEngine loopEngine;
    PlaybackEngine playbackEngine;

    std::vector<SampleModel> samples (4, corvanta::test::makeSample (96000, 2, 48000.0, 30000, 78000, note));
    samples[0].exportName = "Piano c3";
    samples[0].rootNote = 60;
    samples[0].crossfadeSamples = 3000;
    samples[1].exportName = "Strings d3 v100 rr2";
    samples[1].rootNote = 62;
    samples[1].crossfadeSamples = 1500;
    samples[1].trimStartPreview = 2000;
    samples[1].loopSnapshots[0].valid = true;
    samples[2].exportName = "Snare";
    samples[2].oneShot = true;
    samples[2].hasExistingLoop = false;
    samples[3].exportName = "Pad a2";
    samples[3].rootNote = 57;
    samples[3].helixManualPending = true;
    samples[3].helixMode = true;
    samples[3].crossfadeSamples = 0;

    struct Content : juce::Component
    {
        void paint (juce::Graphics& g) override { g.fillAll (juce::Colour (0xfff4f3ef)); }
    } content;
    content.setOpaque (true);
    std::vector<std::unique_ptr<SampleCardComponent>> cards;
    const bool expert[] = { false, true, true, false };
    int y = 0;
    for (size_t i = 0; i < samples.size(); ++i)
    {
        auto card = std::make_unique<SampleCardComponent> (samples[i], loopEngine, playbackEngine);
        card->setTrimPanelExpanded (i == 1);
        card->loopCreatorIsHelix = (i == 3);
        card->setExpertMode (expert[i]);
        card->rebuildLoopPreview();
        card->refreshFromModel();
        content.addAndMakeVisible (*card);
        card->setBounds (0, y, 1200, card->getPreferredHeight());
        y += card->getHeight() + 8;
        cards.push_back (std::move (card));
    }
    content.setSize (1200, y);

    content.addToDesktop (juce::ComponentPeer::windowHasTitleBar);
    content.setVisible (true);
    ASSERT_NE (content.getPeer(), nullptr);

    EXPECT_EQ (cards[0]->getHeight(), 317);
    EXPECT_EQ (cards[1]->getHeight(), 396);
    EXPECT_EQ (cards[2]->getHeight(), 297);
    EXPECT_EQ (cards[3]->getHeight(), 293);
    EXPECT_TRUE (cards[3]->applyHelixButton.isVisible());
    EXPECT_TRUE (cards[1]->nudgeButtons[0].isShowing());

    const char* names[] = { "sample-card-easy-looped", "sample-card-expert-panel-open", "sample-card-one-shot",
                            "sample-card-helix-pending" };
    for (size_t i = 0; i < cards.size(); ++i)
        savePng (*cards[i], names[i]);
    savePng (content, "sample-card-window");

    content.removeFromDesktop();
}

TEST (SampleCardGui, SeamWordCountsTheLevelStepAcrossTheJump)
{
    // Two X-ray cards with the same loop of whole periods: on a steady note the word is "Great";
    // on a note that has fallen 3 dB by the loop's end each repeat jumps back up, and the word says so.
    corvanta::LoopEngine loopEngine;
    PlaybackEngine playbackEngine;
    auto tone = [] (float dropDb) {
        return [dropDb] (int, int i) {
            const float t = juce::jlimit (0.0f, 1.0f, (float) (i - 40000) / 30000.0f);
            const float level = 1.0f + (std::pow (10.0f, -dropDb / 20.0f) - 1.0f) * t;
            const float phase = juce::MathConstants<float>::twoPi * (float) (i % 200) / 200.0f;
            return 0.4f * level * (std::sin (phase) + 0.3f * std::sin (3.0f * phase));
        };
    };
    std::vector<SampleModel> samples { corvanta::test::makeSample (96000, 2, 48000.0, 30000, 80000, tone (0.0f)),
                                       corvanta::test::makeSample (96000, 2, 48000.0, 30000, 80000, tone (3.0f)) };
    samples[0].exportName = "Steady a2";
    samples[1].exportName = "Falling a2";

    CardColumn content;
    const auto& cards = content.show (samples, loopEngine, playbackEngine);

    EXPECT_EQ (cards[0]->seamQualityLabel.getText(), "Great");
    EXPECT_EQ (cards[1]->seamQualityLabel.getText(), "Fair");
    savePng (content, "sample-card-seam-level-step");
    content.removeFromDesktop();
}

TEST (SampleCardGui, AFluxLoopThatTicksIsNotGreat)
{
    // Two Flux cards of one low vibrato note (A1), both looped over whole root periods: one loop
    // joins within the note's own steps and reads "Great"; the other's jump steps well above them
    // (a tick) and reads lower, as the editor header says too.
    corvanta::LoopEngine loopEngine;
    PlaybackEngine playbackEngine;
    const double rate = 44100.0, period = rate / 55.0;
    const auto base = corvanta::test::fluxVibratoSample (rate);
    const corvanta::LoopJudge judge (base.audio.get(), rate, 33, true, (int) (2.6 * rate));
    std::vector<SampleModel> samples;
    bool haveJoin = false, haveTick = false;
    for (int k = 0; k < 40 && ! (haveJoin && haveTick); ++k)
    {
        const int start = (int) (0.3 * rate) + k * 997;
        const int end = start + (int) std::lround (std::round (0.8 * rate / period) * period);
        const auto m = judge.playedHardSeam ({ start, end });
        const bool joins = judge.joinsCleanly ({ start, end }), ticks = m.seamStepRatio > 2.5f;
        if ((joins && ! haveJoin) || (ticks && ! haveTick))
        {
            auto s = base;
            s.loopStart = start;
            s.loopEnd = end;
            s.exportName = joins ? "Joins A1" : "Ticks A1";
            samples.push_back (s);
            haveJoin = haveJoin || joins;
            haveTick = haveTick || ticks;
        }
    }
    ASSERT_TRUE (haveJoin && haveTick);

    CardColumn content;
    const auto& cards = content.show (samples, loopEngine, playbackEngine);

    for (size_t i = 0; i < samples.size(); ++i)
    {
        const bool joins = samples[i].exportName.startsWith ("Joins");
        const auto header = corvanta::seamQualityWord (corvanta::focusedSeamQualityOf (samples[i]));
        if (joins)
            EXPECT_EQ (cards[i]->seamQualityLabel.getText(), "Great");
        else
        {
            EXPECT_NE (cards[i]->seamQualityLabel.getText(), "Great");
            EXPECT_NE (header, "Great");
        }
    }
    savePng (content, "sample-card-flux-tick");
    content.removeFromDesktop();
}

TEST (SampleCardGui, ALevelStepTheNoteMakesItselfStaysGreat)
{
    // Two Flux cards with the same loop of whole periods, stepping 1.2 dB across the jump: on a
    // note whose level jitters from cycle to cycle by as much, the step is the note's own and the
    // card and the header read "Great"; on a steady note that rises 2.1 dB a second the step is
    // the loop's, and neither does.
    corvanta::LoopEngine loopEngine;
    PlaybackEngine playbackEngine;
    const double rate = 44100.0;
    const int period = 400, start = 40000, end = 40000 + 63 * period;
    auto rising = corvanta::test::makeJitteredTone (rate, 3.0, period, 0.0, 2.5);
    rising.applyGainRamp (0, rising.getNumSamples(), 1.0f, std::pow (10.0f, 2.1f * 3.0f / 20.0f));
    std::vector<SampleModel> samples;
    for (const auto& [audio, name] : { std::pair { corvanta::test::makeJitteredTone (rate, 3.0, period, 0.25, 2.5), "Unsteady a1" },
                                       std::pair { rising, "Rising a1" } })
    {
        auto s = corvanta::test::makeSample (audio.getNumSamples(), 1, rate, start, end,
                                             [&tone = audio] (int, int i) { return tone.getSample (0, i); });
        s.rootNote = 45;
        s.fluxMode = true;
        s.exportName = name;
        samples.push_back (std::move (s));
    }

    CardColumn content;
    const auto& cards = content.show (samples, loopEngine, playbackEngine);

    EXPECT_EQ (cards[0]->seamQualityLabel.getText(), "Great");
    EXPECT_EQ (corvanta::seamQualityWord (corvanta::focusedSeamQualityOf (samples[0])), "Great");
    EXPECT_NE (cards[1]->seamQualityLabel.getText(), "Great");
    EXPECT_NE (corvanta::seamQualityWord (corvanta::focusedSeamQualityOf (samples[1])), "Great");
    savePng (content, "sample-card-seam-own-variation");
    content.removeFromDesktop();
}

// Cards draw their shadow from a picture kept per size: on any background the frame gives the
// pixels the shadow drawn afresh gives, also for a size that had been let go.
TEST (SampleCardGui, KeptFrameLooksAsTheFrameDrawn)
{
    const auto onBackground = [] (int w, int h, bool kept) {
        juce::Image image (juce::Image::ARGB, w, h, true, juce::SoftwareImageType());
        juce::Graphics g (image);
        g.setGradientFill (juce::ColourGradient (juce::Colour (0xfff4f3ef), 0.0f, 0.0f, juce::Colour (0xff2a2a30), (float) w, (float) h, false));
        g.fillAll();
        if (kept)
        {
            SampleCardComponent::drawCardFrame (g, w, h);
        }
        else
        {
            SampleCardComponent::paintCardShadow (g, w, h);
            SampleCardComponent::paintCardFace (g, w, h);
        }
        return image;
    };
    const auto largestStep = [&] (int w, int h) {
        const auto kept = onBackground (w, h, true), drawn = onBackground (w, h, false);
        int largest = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
            {
                const auto a = kept.getPixelAt (x, y), b = drawn.getPixelAt (x, y);
                for (const auto d : { a.getRed() - b.getRed(), a.getGreen() - b.getGreen(), a.getBlue() - b.getBlue(), a.getAlpha() - b.getAlpha() })
                    largest = std::max (largest, std::abs (d));
            }
        return largest;
    };
    // Expert and Easy cards, a one-shot, a card no taller than its rim, and enough sizes that
    // the first is let go and drawn again.
    std::vector<std::pair<int, int>> sizes { { 1180, 262 }, { 1180, 196 }, { 900, 120 }, { 30, 24 }, { 1400, 300 } };
    for (int k = 0; k < 16; ++k)
        sizes.emplace_back (600 + 10 * k, 150 + k);
    sizes.emplace_back (1180, 262);
    for (const auto& [w, h] : sizes)
        EXPECT_EQ (largestStep (w, h), 0) << w << " x " << h;
}

// What a parent leaves out of its own fill because a card's face, a waveform's background or a
// panel comes over it must come out the same whatever lies under: each cover is filled over two
// different backgrounds and every pixel of the cover compared. A cover that reaches a pixel the
// rounded fill does not cover whole (a corner's arc, the last column or row a path reaches)
// shows the background there.
TEST (SampleCardGui, ACoverIsPaintedAlikeWhateverLiesUnderIt)
{
    struct Case
    {
        juce::Rectangle<int> bounds;
        float radius;
    };
    // Card, waveform and panel sizes, an offset origin, a radius larger than half the rectangle,
    // no radius, a fractional one, and rectangles too small to cover anything.
    const Case cases[] = { { { 0, 0, 1180, 262 }, 12.0f }, { { 14, 40, 700, 96 }, 6.0f }, { { 33, 17, 180, 58 }, 10.0f },
                           { { 5, 5, 20, 14 }, 12.0f },    { { 3, 2, 50, 30 }, 0.0f },   { { 7, 9, 64, 41 }, 5.5f },
                           { { 0, 0, 1, 1 }, 6.0f },       { { 2, 2, 3, 40 }, 2.0f } };
    const auto filledOver = [] (juce::Colour under, const Case& c) {
        juce::Image image (juce::Image::ARGB, 1240, 320, true, juce::SoftwareImageType());
        juce::Graphics g (image);
        g.fillAll (under);
        g.setColour (juce::Colour (0xffe9e8e4));
        g.fillRoundedRectangle (c.bounds.toFloat(), c.radius);
        return image;
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.bounds.toString() + " r " + juce::String (c.radius));
        const auto a = filledOver (juce::Colour (0xffff00ff), c), b = filledOver (juce::Colour (0xff00ff00), c);
        const auto cover = corvanta::roundedRectangleCover (c.bounds, c.radius);
        int differing = 0, covered = 0;
        for (const auto& r : cover)
        {
            EXPECT_TRUE (c.bounds.contains (r));
            for (int y = r.getY(); y < r.getBottom(); ++y)
                for (int x = r.getX(); x < r.getRight(); ++x, ++covered)
                    differing += a.getPixelAt (x, y) != b.getPixelAt (x, y) ? 1 : 0;
        }
        EXPECT_EQ (differing, 0);
        // A cover that leaves out more than the corners and one row and column saves nothing.
        const int corner = std::max (2 * (int) std::ceil (c.radius), 1);
        const int W = c.bounds.getWidth(), H = c.bounds.getHeight();
        const int crossW = W - corner, crossH = H - corner;
        if (crossW > 0 && crossH > 0)
            EXPECT_EQ (covered, crossW * (H - 1) + (W - 1) * crossH - crossW * crossH);
    }
    // The card's face: the same rule at the card's own corner.
    const auto face = SampleCardComponent::faceCover (1180, 262);
    EXPECT_EQ (face.getBounds(), juce::Rectangle<int> (0, 0, 1179, 261));
}

// Whether a card shows is answered as juce::Component::isShowing answers it, in every state of the
// component, its parents and its window, also when the state changes within one message.
TEST (SampleCardGui, ShowsInWindowAnswersAsIsShowing)
{
    juce::Component window, column, card;
    window.setBounds (0, 0, 400, 300);
    column.setBounds (0, 0, 400, 300);
    card.setBounds (10, 10, 100, 50);
    window.addAndMakeVisible (column);
    column.addAndMakeVisible (card);
    const auto expectSame = [&] (const char* state) {
        SCOPED_TRACE (state);
        for (auto* c : { &window, &column, &card })
            EXPECT_EQ (corvanta::showsInWindow (*c), c->isShowing());
    };
    expectSame ("not on the desktop");
    window.addToDesktop (juce::ComponentPeer::windowIsTemporary);
    window.setVisible (true);
    expectSame ("on the desktop, hidden until now");
    EXPECT_TRUE (corvanta::showsInWindow (card));
    column.setVisible (false);
    expectSame ("its column hidden");
    column.setVisible (true);
    card.setVisible (false);
    expectSame ("the card hidden");
    card.setVisible (true);
    expectSame ("shown again");
    window.removeFromDesktop();
    expectSame ("the window taken off the desktop in the same message");
    EXPECT_FALSE (corvanta::showsInWindow (card));
    window.addToDesktop (juce::ComponentPeer::windowIsTemporary);
    juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    expectSame ("back on the desktop, messages later");
    EXPECT_TRUE (corvanta::showsInWindow (card));
    window.removeFromDesktop();
}
