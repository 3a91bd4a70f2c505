#include "editor/WaveformComponent.h"
#include "editor/LoopPreview.h"
#include "editor/LoopPreviewRenderer.h"

#include "EditorTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <future>
#include <memory>
#include <optional>

using corvanta::test::makeSample;
using corvanta::test::mouseAt;

namespace
{
/** A 1000 px wide view over a 10000-frame sample: one pixel is ten frames. */
struct WaveformFixture : ::testing::Test
{
    SampleModel s = makeSample (10000, 1, 44100.0, 2000, 6000);
    WaveformComponent view;

    void SetUp() override
    {
        view.setSize (1000, 155);
        view.setSample (&s);
    }

    void drag (float fromX, float toX)
    {
        view.mouseDown (mouseAt (view, fromX, 50));
        view.mouseDrag (mouseAt (view, toX, 50));
        view.mouseUp (mouseAt (view, toX, 50));
    }
};

struct ParentSpy : juce::Component
{
    int wheels = 0;
    void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&) override { ++wheels; }
};

/** The view painted on the card's background. */
juce::Image picture (WaveformComponent& v)
{
    juce::Image image (juce::Image::ARGB, v.getWidth(), v.getHeight(), true, juce::SoftwareImageType());
    juce::Graphics g (image);
    g.fillAll (juce::Colour (0xfff4f3ef));
    v.paint (g);
    return image;
}

/** How many pixels of `view`, painted now, differ from a view of the same size and zoom that
    draws `sample` for the first time. */
int pixelsApartFromAFreshView (WaveformComponent& view, SampleModel& sample)
{
    const auto kept = picture (view);
    // Nothing another view kept: the fresh view reads the frames itself.
    corvanta::forgetWaveformColumns();
    WaveformComponent fresh;
    fresh.setSize (view.getWidth(), view.getHeight());
    fresh.setSample (&sample);
    fresh.setZoom (view.getZoom());
    const auto drawn = picture (fresh);
    int differing = 0;
    for (int y = 0; y < drawn.getHeight(); ++y)
        for (int x = 0; x < drawn.getWidth(); ++x)
            differing += kept.getPixelAt (x, y) != drawn.getPixelAt (x, y) ? 1 : 0;
    return differing;
}

/** Pixels that differ between two pictures of one size. */
int pixelsApart (const juce::Image& a, const juce::Image& b)
{
    int differing = 0;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            differing += a.getPixelAt (x, y) != b.getPixelAt (x, y) ? 1 : 0;
    return differing;
}

/** Pixels of `area` that are of the band's and the traces' colour in one picture and not in the
    other: the traces shown, whatever the strip's crossfade shading under them. */
int darkPixelsApart (const juce::Image& a, const juce::Image& b, juce::Rectangle<int> area)
{
    int differing = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            differing += (a.getPixelAt (x, y).getBrightness() < 0.2f) != (b.getPixelAt (x, y).getBrightness() < 0.2f) ? 1 : 0;
    return differing;
}

/** Pixels of the band's and the traces' colour in `image`. */
int darkPixels (const juce::Image& image)
{
    int dark = 0;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            dark += image.getPixelAt (x, y).getBrightness() < 0.2f ? 1 : 0;
    return dark;
}

/** Lets the worker finish and what it made land; false when something never lands. */
bool settlePictures (corvanta::LoopPreviewRenderer& worker, const WaveformComponent& view)
{
    for (int i = 0; i < 200 && view.isPicturePending(); ++i)
    {
        worker.waitUntilIdle();
        juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
    }
    return ! view.isPicturePending();
}
/** Views that go while the worker has the work `ask` gave it (made or not yet made): nothing lands
    on them. `ask` gets a view with the worker and the sample, not yet sized. */
void deleteViewsWhileTheirWorkIsOnItsWay (corvanta::LoopPreviewRenderer& worker, SampleModel& s,
                                          const std::function<void (WaveformComponent&)>& ask)
{
    for (const bool madeBeforeItWent : { false, true })
    {
        SCOPED_TRACE (madeBeforeItWent ? "made, then the view went" : "the view went first");
        auto gone = std::make_unique<WaveformComponent>();
        gone->pictureWorker = &worker;
        gone->setSample (&s);
        ask (*gone);
        ASSERT_TRUE (gone->isPicturePending());
        if (madeBeforeItWent)
            worker.waitUntilIdle();
        gone.reset();
        worker.waitUntilIdle();
        juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    }
}

/** Sizes a view and lets its first pictures land, then draws it after `change`. */
std::function<void (WaveformComponent&)> drawnAfter (corvanta::LoopPreviewRenderer& worker, std::function<void()> change, bool drawnBefore)
{
    return [&worker, change, drawnBefore] (WaveformComponent& view) {
        view.setSize (800, 155);
        ASSERT_TRUE (settlePictures (worker, view));
        if (drawnBefore)
            picture (view);
        change();
        picture (view);
    };
}

/** A decaying tone whose channels differ, so the band's channel mean matters, with a crossfade
    long enough for its loop preview to differ from the audio over a stretch. */
SampleModel decayingToneWithCrossfade (int channels)
{
    SampleModel s = makeSample (10000, channels, 44100.0, 2000, 6000, [] (int ch, int i) {
        return (0.7f - 0.2f * (float) ch) * std::sin ((0.05f + 0.01f * (float) ch) * (float) i) * (float) (12000 - i) / 12000.0f;
    });
    s.crossfadeSamples = 800;
    return s;
}

/** Renders the sample's loop preview stretch as the card does and stores it on the sample. */
void renderPreviewStretch (SampleModel& s, bool tail)
{
    const auto stamp = corvanta::loopPreviewStampFor (s, tail);
    corvanta::storeLoopPreview (s, corvanta::renderLoopPreviewStretch (s.audio.get(), stamp), stamp);
}

/** A stereo decaying tone as long as its audio, with nothing kept from earlier views of any. */
SampleModel toneWithNothingKept()
{
    corvanta::forgetWaveformColumns();
    WaveformComponent::forgetHandedDownPictures();
    SampleModel s = decayingToneWithCrossfade (2);
    s.length = s.audio.get().getNumSamples();
    return s;
}

/** `view` shows `s` with its pictures made on `worker`, landed and painted. */
void showSettled (WaveformComponent& view, corvanta::LoopPreviewRenderer& worker, SampleModel& s)
{
    view.pictureWorker = &worker;
    view.setSample (&s);
    view.setSize (1000, 155);
    ASSERT_TRUE (settlePictures (worker, view));
    picture (view);
}

/** Holds a worker's only thread until let go, so work posted meanwhile stays queued. */
struct Hold
{
    std::promise<void> release;
    explicit Hold (corvanta::LoopPreviewRenderer& w)
    {
        auto held = std::make_shared<std::shared_future<void>> (release.get_future().share());
        w.post (this, true, [held] { held->wait(); });
    }
    ~Hold() { release.set_value(); }
};

/** A change a view with a worker goes through, and whether it waits for the worker's pictures. */
struct PictureChange
{
    const char* name;
    std::function<void()> apply;
    bool waits;
    /** What the view showed is checked while it waits (a change that moves it leaves this out). */
    bool keepsWhatItShowed = true;
};

/** Makes the changes in order. Each waits for the worker or not as it says; while it waits, and
    where it keeps what it showed, `shownApart (during, before)` must find nothing apart; once the
    pictures landed the view must draw as a view drawing the sample afresh. */
void walkPictureChanges (WaveformComponent& view, corvanta::LoopPreviewRenderer& worker, SampleModel& s,
                         const std::vector<PictureChange>& changes,
                         const std::function<int (const juce::Image& during, const juce::Image& before)>& shownApart)
{
    for (const auto& change : changes)
    {
        SCOPED_TRACE (change.name);
        const auto before = picture (view);
        change.apply();
        const auto during = picture (view);
        EXPECT_EQ (view.isPicturePending(), change.waits);
        if (change.waits && change.keepsWhatItShowed)
            EXPECT_EQ (shownApart (during, before), 0) << "what it showed stays until the new pictures land";
        ASSERT_TRUE (settlePictures (worker, view));
        EXPECT_EQ (pixelsApartFromAFreshView (view, s), 0);
    }
}
} // namespace

TEST (WaveformAreas, StripOnlyBelowAHundredPixels)
{
    auto s = makeSample (1000, 1, 44100.0, 100, 900);
    WaveformComponent view;
    view.setSample (&s);
    view.setSize (400, 100);
    EXPECT_EQ (view.getWaveformArea(), juce::Rectangle<int> (0, 0, 400, 100));
    EXPECT_TRUE (view.getTransitionArea().isEmpty());
    view.setSize (400, 120);
    EXPECT_EQ (view.getTransitionArea(), juce::Rectangle<int> (0, 103, 400, 17));
    view.setSize (400, 300);
    EXPECT_EQ (view.getTransitionArea(), juce::Rectangle<int> (0, 103, 400, 52));

    // A one-shot sample that keeps its loop is drawn inset, without a strip.
    s.oneShot = true;
    EXPECT_EQ (view.getWaveformArea(), juce::Rectangle<int> (6, 6, 388, 288));
    EXPECT_TRUE (view.getTransitionArea().isEmpty());
}

TEST_F (WaveformFixture, PositionsMapAgainstTheLength)
{
    EXPECT_FLOAT_EQ (view.sampleToX (2500), 250.0f);
    EXPECT_FLOAT_EQ (view.sampleToX (-5), 0.0f);
    EXPECT_FLOAT_EQ (view.sampleToX (20000), 1000.0f);
    EXPECT_DOUBLE_EQ (view.xToSample (250.0f), 2500.0);
    EXPECT_DOUBLE_EQ (view.xToSample (2000.0f), 10000.0);
    view.setSample (nullptr);
    EXPECT_EQ (view.sampleToX (2500), 0.0f);
}

TEST_F (WaveformFixture, HitTestPrefersStartThenEndThenCrossfade)
{
    // Start at 200 px, end at 210 px: a click at 205 is within 10 px of both.
    s.loopStart = 2000;
    s.loopEnd = 2100;
    view.mouseDown (mouseAt (view, 205, 50));
    EXPECT_EQ (view.getDragTarget(), 1);
    view.mouseUp (mouseAt (view, 205, 50));

    s.loopEnd = 6000;
    view.mouseDown (mouseAt (view, 591, 50));
    EXPECT_EQ (view.getDragTarget(), 2);
    view.mouseUp (mouseAt (view, 591, 50));

    // The crossfade marker at 500 px only while there is a crossfade.
    view.mouseDown (mouseAt (view, 500, 50));
    EXPECT_EQ (view.getDragTarget(), 0);
    s.crossfadeSamples = 1000;
    view.mouseDown (mouseAt (view, 500, 50));
    EXPECT_EQ (view.getDragTarget(), 3);
    view.mouseUp (mouseAt (view, 500, 50));

    // Below the band is the strip: no markers there.
    view.mouseDown (mouseAt (view, 200, 120));
    EXPECT_EQ (view.getDragTarget(), 0);
}

TEST_F (WaveformFixture, DragClamps)
{
    drag (600, 2000);
    EXPECT_EQ (s.loopEnd, 9999) << "a dragged end stops at length - 1";

    s.loopEnd = 6000;
    s.crossfadeSamples = 500;
    drag (200, 900);
    EXPECT_EQ (s.loopStart, 6000 - 500 - 1) << "the start stops before the crossfade";

    s.loopStart = 2000;
    drag (200, -50);
    EXPECT_EQ (s.loopStart, 0);

    // Crossfade: at most half the loop, never longer than the audio before the loop start.
    s.loopStart = 3000;
    s.loopEnd = 9000;
    s.crossfadeSamples = 1000;
    drag (800, 0);
    EXPECT_EQ (s.crossfadeSamples, 3000);
    s.loopStart = 5000;
    s.crossfadeSamples = 1000;
    drag (800, 0);
    EXPECT_EQ (s.crossfadeSamples, 2000);
    drag (700, 990);
    EXPECT_EQ (s.crossfadeSamples, 0);
}

TEST_F (WaveformFixture, MoveBothKeepsTheLengthAtEitherEnd)
{
    view.moveBoth = true;
    drag (600, 1000); // 4000 frames right: the end hits length - 1
    EXPECT_EQ (s.loopEnd, 9999);
    EXPECT_EQ (s.loopEnd - s.loopStart, 4000);

    s.loopStart = 2000;
    s.loopEnd = 6000;
    drag (200, 0); // the start stops at 0 and keeps the length
    EXPECT_EQ (s.loopStart, 0);
    EXPECT_EQ (s.loopEnd, 4000);

    drag (0, 100);
    EXPECT_EQ (s.loopStart, 1000);
    EXPECT_EQ (s.loopEnd, 5000);
}

TEST (WaveformDrag, TinySamplesDragUnclamped)
{
    auto s = makeSample (7, 1, 44100.0, 2, 5);
    WaveformComponent view;
    view.setSize (700, 100); // 100 px per frame
    view.setSample (&s);
    view.mouseDown (mouseAt (view, 500, 50));
    ASSERT_EQ (view.getDragTarget(), 2);
    view.mouseDrag (mouseAt (view, 700, 50));
    EXPECT_EQ (s.loopEnd, 7) << "8 frames or fewer store the raw value";
    view.mouseUp (mouseAt (view, 700, 50));
}

TEST_F (WaveformFixture, DragCallbacksInOrder)
{
    juce::StringArray calls;
    view.onLoopDragStarted = [&] { calls.add ("started " + juce::String (s.loopEnd)); };
    view.onLoopPointsDragged = [&] { calls.add ("step " + juce::String (s.loopEnd)); };
    view.onLoopDragEnded = [&] { calls.add ("ended"); };
    view.mouseDown (mouseAt (view, 600, 50));
    view.mouseDrag (mouseAt (view, 610, 50));
    view.mouseDrag (mouseAt (view, 620, 50));
    view.mouseUp (mouseAt (view, 620, 50));
    EXPECT_EQ (calls.joinIntoString (","), "started 6000,step 6100,step 6200,ended");

    calls.clear();
    view.mouseDown (mouseAt (view, 400, 50)); // no marker there
    view.mouseDrag (mouseAt (view, 450, 50));
    view.mouseUp (mouseAt (view, 450, 50));
    EXPECT_TRUE (calls.isEmpty());
}

TEST_F (WaveformFixture, CtrlWheelZoomsTheStripElseTheParentScrolls)
{
    ParentSpy parent;
    parent.setSize (1000, 400);
    parent.addAndMakeVisible (view);
    EXPECT_EQ (view.getTransitionLabel(), juce::String (juce::CharPointer_UTF8 ("Transition view  \xc2\xb7  Zoom 1x")));

    const auto ctrl = juce::ModifierKeys (juce::ModifierKeys::commandModifier);
    for (int step = 1; step <= 26; ++step)
        view.mouseWheelMove (mouseAt (view, 300, 120, ctrl), corvanta::test::wheelUp());
    EXPECT_TRUE (view.getTransitionLabel().endsWith ("Zoom 38x")) << view.getTransitionLabel();
    view.mouseWheelMove (mouseAt (view, 300, 120, ctrl), corvanta::test::wheelUp());
    EXPECT_FLOAT_EQ (view.getZoom(), 40.0f);
    EXPECT_EQ (parent.wheels, 0);

    view.mouseWheelMove (mouseAt (view, 300, 50, ctrl), corvanta::test::wheelUp()); // band, strip exists
    view.mouseWheelMove (mouseAt (view, 300, 120), corvanta::test::wheelUp());      // no Ctrl
    EXPECT_EQ (parent.wheels, 2);
    view.mouseWheelMove (mouseAt (view, 300, 120, ctrl), corvanta::test::wheelUp (-0.1f));
    EXPECT_NEAR (view.getZoom(), 40.0f / 1.15f, 1e-3);
    parent.removeChildComponent (&view);
}

TEST_F (WaveformFixture, HelixBlendLength)
{
    s.helixMode = true;
    s.crossfadeSamples = 0;
    s.helixAssistPercent = 40; // 4000 * 0.28 = 1120
    EXPECT_EQ (view.getHelixBlendLength(), 1120);
    EXPECT_TRUE (view.getTransitionLabel().startsWith ("Helix blend preview"));
    s.helixAssistPercent = 100; // 2800, but at most half the loop and the audio before it
    EXPECT_EQ (view.getHelixBlendLength(), 2000);
    s.helixAssistPercent = 0;
    EXPECT_EQ (view.getHelixBlendLength(), 0);
    EXPECT_TRUE (view.getTransitionLabel().startsWith ("Helix blend preview"));
    s.helixAssistPercent = 40;
    s.crossfadeSamples = 10;
    EXPECT_EQ (view.getHelixBlendLength(), 0);
    EXPECT_TRUE (view.getTransitionLabel().startsWith ("Transition view"));
}

TEST_F (WaveformFixture, PaintsEveryStateWithoutAWindow)
{
    juce::Image image (juce::Image::ARGB, 1000, 155, true, juce::SoftwareImageType());
    const auto paintOnce = [&]
    {
        juce::Graphics g (image);
        view.paint (g);
    };
    paintOnce();
    s.crossfadeSamples = 300;
    view.setPlayheadPosition (4000);
    paintOnce();
    s.helixManualPending = true;
    paintOnce();
    s.helixManualPending = false;
    s.helixMode = true;
    s.crossfadeSamples = 0;
    paintOnce();
    s.oneShot = true;
    paintOnce();
    view.setSample (nullptr);
    paintOnce();
    EXPECT_FALSE (view.isPlayheadVisible());
}

// The band and the strip's traces are kept as pictures between repaints: after every change a
// kept view shows what a view drawing the same state for the first time shows.
TEST_F (WaveformFixture, KeptPicturesShowWhatAFreshViewShows)
{
    const auto sameAsFresh = [&] (const char* change) { EXPECT_EQ (pixelsApartFromAFreshView (view, s), 0) << change; };
    picture (view);
    sameAsFresh ("first paint");

    struct Change
    {
        const char* name;
        std::function<void()> apply;
    };
    const Change changes[] = {
        { "loop end moved", [&] { s.loopEnd = 6500; } },
        { "loop start moved", [&] { s.loopStart = 1500; } },
        { "crossfade set", [&] { s.crossfadeSamples = 400; } },
        { "strip zoomed", [&] { view.setZoom (4.0f); } },
        { "other audio, same length",
          [&] {
              juce::AudioBuffer<float> b (1, 10000);
              for (int i = 0; i < 10000; ++i)
                  b.setSample (0, i, 0.8f * std::sin (0.011f * (float) i) * (float) (10000 - i) / 10000.0f);
              s.audio = std::move (b);
          } },
        { "narrower", [&] { view.setSize (640, 155); } },
        { "taller", [&] { view.setSize (640, 240); } },
        { "a few frames per pixel", [&] { view.setSize (1800, 240); } },
    };
    for (const auto& change : changes)
    {
        change.apply();
        sameAsFresh (change.name);
    }
}

// A card shows its loop preview: the audio with the rendered stretch (the crossfade before the
// loop end, and the release tail after it) laid over it. As the loop, the crossfade or the tail
// change and a new render lands, the kept band is read and drawn again only where the stretches
// lie; every picture must still be the one a view drawing that render for the first time shows,
// mono and stereo, at one bar per pixel and at the wider bars of a few frames per pixel.
TEST (WaveformPreviewBand, KeptBandOverAMovingLoopPreviewShowsWhatAFreshViewShows)
{
    struct Case
    {
        int channels, width;
    };
    for (const auto c : { Case { 1, 1000 }, Case { 2, 1000 }, Case { 2, 1800 } })
    {
        SCOPED_TRACE (juce::String (c.channels) + " channels, " + juce::String (c.width) + " px");
        SampleModel s = decayingToneWithCrossfade (c.channels);
        bool tail = true;
        const auto render = [&] { renderPreviewStretch (s, tail); };
        WaveformComponent view;
        view.setSize (c.width, 155);
        view.setSample (&s);
        render();
        ASSERT_TRUE (s.loopPreviewAudio().isAudioWithStretch());
        picture (view);

        struct Change
        {
            const char* name;
            std::function<void()> apply;
        };
        const Change changes[] = {
            { "loop end moved", [&] { s.loopEnd = 6800; } },
            { "loop end moved back", [&] { s.loopEnd = 5200; } },
            { "loop start moved", [&] { s.loopStart = 1200; } },
            { "crossfade longer", [&] { s.crossfadeSamples = 1500; } },
            { "release tail off", [&] { tail = false; } },
            { "release tail on", [&] { tail = true; } },
        };
        for (const auto& change : changes)
        {
            change.apply();
            render();
            EXPECT_EQ (pixelsApartFromAFreshView (view, s), 0) << change.name;
        }
    }
}

// The Helix statistics are measured once per change of what they read: after each change the
// kept view's text is what a fresh view measures.
TEST_F (WaveformFixture, HelixStatisticsFollowTheLoopTheAmountAndTheAudio)
{
    s.helixMode = true;
    s.crossfadeSamples = 0;
    s.helixAssistPercent = 40;
    const auto measuredAfresh = [&] {
        WaveformComponent fresh;
        fresh.setSize (view.getWidth(), view.getHeight());
        fresh.setSample (&s);
        return fresh.getHelixStatsText();
    };
    const auto placedAfresh = [&] {
        WaveformComponent fresh;
        fresh.setSize (view.getWidth(), view.getHeight());
        fresh.setSample (&s);
        return fresh.getHelixStatsBounds();
    };
    ASSERT_TRUE (view.getHelixStatsText().startsWith ("Helix 40%"));
    struct Change
    {
        const char* name;
        std::function<void()> apply;
    };
    const Change changes[] = {
        { "loop end moved", [&] { s.loopEnd = 6321; } },
        { "loop start moved", [&] { s.loopStart = 2345; } },
        { "amount changed", [&] { s.helixAssistPercent = 70; } },
        { "other audio, same length",
          [&] {
              juce::AudioBuffer<float> b (1, 10000);
              for (int i = 0; i < 10000; ++i)
                  b.setSample (0, i, 0.3f * std::sin (0.031f * (float) i));
              s.audio = std::move (b);
          } },
    };
    for (const auto& change : changes)
    {
        const auto before = view.getHelixStatsText();
        change.apply();
        const auto after = view.getHelixStatsText();
        EXPECT_EQ (after, measuredAfresh()) << change.name;
        EXPECT_EQ (view.getHelixStatsBounds(), placedAfresh()) << change.name;
        EXPECT_NE (after, before) << change.name;
    }
}

// A view with a worker has the band and the traces of its first sight of a sample made there, and
// those of a new loop preview over the audio it shows: until they land it shows no band (a view
// new to its sample, so never a band of other frames) or the band it showed (a new preview, new
// traces after a loop change); a zoom or a resize draws at once. Once landed, every picture is the one a view drawing the
// same state for the first time shows, mono and stereo.
TEST (WaveformPicturesOnTheWorker, LandedPicturesShowWhatAFreshViewShows)
{
    for (const int channels : { 1, 2 })
    {
        SCOPED_TRACE (juce::String (channels) + " channels");
        corvanta::forgetWaveformColumns();
        corvanta::LoopPreviewRenderer worker (1);
        SampleModel s = decayingToneWithCrossfade (channels);
        bool tail = true;
        const auto render = [&] { renderPreviewStretch (s, tail); };
        render();
        std::shared_ptr<const juce::AudioBuffer<float>> heldElsewhere;
        WaveformComponent view;
        view.pictureWorker = &worker;
        view.setSample (&s);
        view.setSize (1000, 155);
        ASSERT_TRUE (view.isPicturePending()) << "asked when the view got its size";
        // Until they land: the frame, the markers and the strip, no band or trace of any frames.
        SampleModel silent = s;
        silent.audio = juce::AudioBuffer<float> (channels, 10000);
        silent.audio.edit().clear();
        silent.renderedLoopBuffer.reset();
        WaveformComponent blank;
        blank.setSize (1000, 155);
        blank.setSample (&silent);
        EXPECT_LE (darkPixels (picture (view)), darkPixels (picture (blank))) << "no band before the pictures land";
        ASSERT_TRUE (settlePictures (worker, view));
        EXPECT_EQ (pixelsApartFromAFreshView (view, s), 0) << "first sight";

        // Where the loop stays, the whole band looks as before until the pictures land.
        const std::vector<PictureChange> changes = {
            { "new preview without the release tail", [&] { tail = false; render(); }, true },
            // Another buffer over the same frames, the old one still held (by the playback engine,
            // say): the pictures name the buffer they were made from.
            { "the same preview rendered again",
              [&] {
                  const auto from = s.renderedLoopFrom;
                  heldElsewhere = s.renderedLoopBuffer.share();
                  render();
                  EXPECT_EQ (s.renderedLoopFrom, from);
              },
              true },
            { "loop end moved, no preview yet", [&] { s.loopEnd = 6800; }, true, false },
            { "its preview landed", [&] { render(); }, true },
            { "strip zoomed", [&] { view.setZoom (4.0f); }, false },
            { "narrower", [&] { view.setSize (640, 155); }, false },
            { "a few frames per pixel", [&] { view.setSize (1800, 240); }, false },
        };
        walkPictureChanges (view, worker, s, changes, [&view] (const juce::Image& during, const juce::Image& before) {
            const auto band = view.getWaveformArea();
            return pixelsApart (during.getClippedImage (band).createCopy(), before.getClippedImage (band).createCopy());
        });
    }
}

// After a loop found or a mode switched over the band it shows, the view has its new traces made on
// the worker and shows its last ones until they land; what the user's hand does (a marker drag, a
// nudge, a zoom) it draws at once. Either way the view ends as a view drawing the state afresh,
// also when the loop moved again before the first traces landed.
TEST (WaveformPicturesOnTheWorker, TracesAfterALoopOrModeChangeAreMadeOnTheWorkerUnlessTheHandMovesThem)
{
    corvanta::LoopPreviewRenderer worker (1);
    SampleModel s = toneWithNothingKept();
    WaveformComponent view;
    showSettled (view, worker, s);
    const auto dragEnd = [&] (int64_t to) {
        view.mouseDown (mouseAt (view, view.sampleToX ((double) s.loopEnd), 50));
        view.mouseDrag (mouseAt (view, view.sampleToX ((double) to), 50));
    };
    // Where the crossfade's shading over the strip stays, the strip keeps the traces it showed
    // until the new ones land.
    const std::vector<PictureChange> changes = {
        { "another loop found", [&] { s.loopStart = 2500; s.loopEnd = 7100; }, true },
        { "Helix blend on", [&] { s.helixMode = true; s.crossfadeSamples = 0; s.helixAssistPercent = 60; }, true, false },
        { "Helix amount changed", [&] { s.helixAssistPercent = 30; }, true },
        // A crossfade long enough to widen the strip's span: traces the view never showed.
        { "back to a crossfade", [&] { s.helixMode = false; s.crossfadeSamples = 2000; }, true, false },
        { "nudged", [&] { view.showNextEditAtOnce(); s.loopEnd += 5; }, false },
        { "zoomed", [&] { view.setZoom (3.0f); }, false },
        { "end marker dragged", [&] { dragEnd (s.loopEnd - 700); }, false },
        { "the drag ended, another loop found", [&] { view.mouseUp (mouseAt (view, 0, 50)); s.loopStart = 2000; }, true },
    };
    walkPictureChanges (view, worker, s, changes, [&view] (const juce::Image& during, const juce::Image& before) {
        return darkPixelsApart (during, before, view.getTransitionArea());
    });
    view.mouseUp (mouseAt (view, 0, 50));

    // Moved again before the first traces landed: those are dropped, the last ones shown.
    s.loopEnd = 6500;
    picture (view);
    ASSERT_TRUE (view.isPicturePending());
    worker.waitUntilIdle(); // made, not yet landed
    s.helixMode = true;
    s.crossfadeSamples = 0;
    picture (view);
    ASSERT_TRUE (settlePictures (worker, view));
    EXPECT_EQ (pixelsApartFromAFreshView (view, s), 0);

    // A view that goes while its traces are on their way: nothing lands on it.
    deleteViewsWhileTheirWorkIsOnItsWay (worker, s, drawnAfter (worker, [&s] { s.loopStart += 100; }, true));
}

// A view laid out at a new size (a mode switch lays every card out again) has the worker draw its
// traces at that size at once: the paint that follows takes them when they are done, and draws
// them itself when they are not, or when the loop or the size moved on since. Either way the view
// shows what a fresh view shows, and one deleted with such traces on their way takes nothing along.
TEST (WaveformPicturesOnTheWorker, TracesAtANewSizeAreDrawnAheadOrInThePaint)
{
    corvanta::forgetWaveformColumns();
    WaveformComponent::forgetHandedDownPictures();
    corvanta::LoopPreviewRenderer worker (1);
    SampleModel s = decayingToneWithCrossfade (2);
    s.length = s.audio.get().getNumSamples();

    struct Road
    {
        const char* what;
        /** Between the view's new size and its paint. */
        std::function<void (WaveformComponent&)> meanwhile;
        /** The worker may draw meanwhile; else its thread is held until after the paint. */
        bool workerFree;
    };
    const std::vector<Road> roads = {
        { "drawn ahead, taken by the paint", [] (WaveformComponent&) {}, true },
        { "the paint came first", [] (WaveformComponent&) {}, false },
        { "the loop moved before the paint", [&s] (WaveformComponent&) { s.loopEnd -= 400; }, true },
        { "zoomed before the paint", [] (WaveformComponent& v) { v.setZoom (2.0f); }, true },
        { "drawn for a size the view left again",
          [&worker] (WaveformComponent& v) {
              const int w = v.getWidth();
              v.setSize (w + 40, 155);
              worker.waitUntilIdle();
              v.setSize (w, 155);
          },
          true },
    };
    int width = 1000;
    for (const auto& road : roads)
    {
        SCOPED_TRACE (road.what);
        WaveformComponent view;
        view.pictureWorker = &worker;
        view.setSample (&s);
        view.setSize (width, 155);
        ASSERT_TRUE (settlePictures (worker, view));
        picture (view);
        width -= 90;
        {
            std::unique_ptr<Hold> hold;
            if (! road.workerFree)
                hold = std::make_unique<Hold> (worker);
            view.setSize (width, 155);
            if (road.workerFree)
                worker.waitUntilIdle();
            road.meanwhile (view);
            EXPECT_EQ (pixelsApartFromAFreshView (view, s), 0);
        }
        worker.waitUntilIdle();
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
        EXPECT_EQ (pixelsApartFromAFreshView (view, s), 0) << "nothing drawn later changes the view";
        EXPECT_FALSE (view.isPicturePending());
    }

    // Deleted with the traces queued, or drawn and not yet painted: nothing is left behind.
    for (const bool drawn : { false, true })
    {
        SCOPED_TRACE (drawn ? "drawn, then the view went" : "the view went first");
        auto view = std::make_unique<WaveformComponent>();
        view->pictureWorker = &worker;
        view->setSample (&s);
        view->setSize (800, 155);
        ASSERT_TRUE (settlePictures (worker, *view));
        picture (*view);
        std::unique_ptr<Hold> hold;
        if (! drawn)
            hold = std::make_unique<Hold> (worker);
        view->setSize (700, 155);
        if (drawn)
            worker.waitUntilIdle();
        view.reset();
        hold.reset();
        worker.waitUntilIdle();
    }
}

// Once a view with a worker has painted its traces, the worker draws them at the height the view
// takes in the editor's other mode too: a switch of mode, and the switch back, paint from
// pictures already made (with the worker busy, so nothing is drawn ahead at the new size in time)
// and show what a fresh view shows. Traces drawn ahead of a loop the view has left since are not
// taken: the paint draws the new loop's.
TEST (WaveformPicturesOnTheWorker, TracesAtTheOtherModesHeightAreReadyForASwitch)
{
    corvanta::LoopPreviewRenderer worker (1);
    SampleModel s = toneWithNothingKept();
    constexpr int expert = 130, easy = 155;
    const auto switchTo = [] (WaveformComponent& view, int height, int other) {
        view.otherModeHeight = other;
        view.setSize (view.getWidth(), height);
    };
    struct Road
    {
        const char* what;
        std::function<void()> meanwhile;
        bool drawnInPaint;
    };
    const std::vector<Road> roads = {
        { "nothing changed since they were drawn", [] {}, false },
        { "the loop moved since", [&s] { s.loopEnd -= 400; }, true },
    };
    for (const auto& road : roads)
    {
        SCOPED_TRACE (road.what);
        WaveformComponent view;
        view.pictureWorker = &worker;
        view.setSample (&s);
        view.otherModeHeight = easy;
        view.setSize (1000, expert);
        ASSERT_TRUE (settlePictures (worker, view));
        picture (view);
        worker.waitUntilIdle();
        road.meanwhile();
        const int drawnBefore = view.tracesDrawnInPaint;
        {
            const Hold busy (worker);
            switchTo (view, easy, expert);
            EXPECT_EQ (pixelsApartFromAFreshView (view, s), 0);
            EXPECT_EQ (view.tracesDrawnInPaint - drawnBefore, road.drawnInPaint ? 1 : 0);
            if (! road.drawnInPaint)
            {
                switchTo (view, expert, easy);
                EXPECT_EQ (pixelsApartFromAFreshView (view, s), 0);
                EXPECT_EQ (view.tracesDrawnInPaint, drawnBefore) << "the traces it showed before the switch come back";
            }
        }
        worker.waitUntilIdle();
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
        EXPECT_EQ (pixelsApartFromAFreshView (view, s), 0);
    }

    // A view that goes with the other height's traces queued or drawn leaves nothing behind.
    for (const bool drawn : { false, true })
    {
        SCOPED_TRACE (drawn ? "drawn, then the view went" : "the view went first");
        auto view = std::make_unique<WaveformComponent>();
        view->pictureWorker = &worker;
        view->setSample (&s);
        view->otherModeHeight = easy;
        view->setSize (900, expert);
        ASSERT_TRUE (settlePictures (worker, *view));
        std::unique_ptr<Hold> hold;
        if (! drawn)
            hold = std::make_unique<Hold> (worker);
        picture (*view);
        if (drawn)
            worker.waitUntilIdle();
        view.reset();
        hold.reset();
        worker.waitUntilIdle();
    }
}

// What the worker made for a state the view has left is dropped when it lands: a second preview
// before the first landed, a view resized before its first pictures came, and a view deleted while
// its pictures are on their way (nothing lands on it).
TEST (WaveformPicturesOnTheWorker, PicturesForALeftStateOrAGoneViewAreDropped)
{
    corvanta::forgetWaveformColumns();
    corvanta::LoopPreviewRenderer worker (1);
    SampleModel s = makeSample (20000, 2, 44100.0, 4000, 12000);
    s.crossfadeSamples = 600;
    const auto render = [&] { renderPreviewStretch (s, true); };
    render();
    {
        WaveformComponent view;
        view.pictureWorker = &worker;
        view.setSample (&s);
        view.setSize (900, 155);
        view.setSize (700, 155); // before the first pictures could land
        ASSERT_TRUE (settlePictures (worker, view));
        EXPECT_EQ (pixelsApartFromAFreshView (view, s), 0) << "the 900 px pictures were not shown at 700 px";

        s.crossfadeSamples = 1200;
        render();
        picture (view);
        worker.waitUntilIdle(); // made, not yet landed
        s.crossfadeSamples = 300;
        render();
        picture (view);
        ASSERT_TRUE (settlePictures (worker, view));
        EXPECT_EQ (pixelsApartFromAFreshView (view, s), 0) << "the first preview's pictures were dropped";
    }
    deleteViewsWhileTheirWorkIsOnItsWay (worker, s, [] (WaveformComponent& view) {
        corvanta::forgetWaveformColumns();
        view.setSize (800, 155);
    });
}

// A view that goes leaves its pictures to the next view of the same buffer at the same size (a
// card rebuilt over the same sample): that view shows them at once, and they are what a fresh
// view draws. A view of another size, or of the same audio after its loop moved, takes only
// what still fits and draws or asks for the rest.
TEST (WaveformPicturesOnTheWorker, ARebuiltViewTakesThePicturesItsPredecessorLeft)
{
    corvanta::forgetWaveformColumns();
    WaveformComponent::forgetHandedDownPictures();
    corvanta::LoopPreviewRenderer worker (1);
    SampleModel s = makeSample (20000, 2, 44100.0, 4000, 12000);
    const auto viewOf = [&] (int width) {
        auto view = std::make_unique<WaveformComponent>();
        view->pictureWorker = &worker;
        view->setSample (&s);
        view->setSize (width, 155);
        return view;
    };
    auto first = viewOf (900);
    ASSERT_TRUE (settlePictures (worker, *first));
    picture (*first);
    first.reset();

    auto second = viewOf (900);
    EXPECT_FALSE (second->isPicturePending()) << "the pictures left behind fit";
    EXPECT_EQ (pixelsApartFromAFreshView (*second, s), 0);
    second.reset();

    auto wider = viewOf (1000);
    EXPECT_TRUE (wider->isPicturePending()) << "pictures of another width are not taken";
    ASSERT_TRUE (settlePictures (worker, *wider));
    EXPECT_EQ (pixelsApartFromAFreshView (*wider, s), 0);
    wider.reset();

    s.loopEnd = 13000; // the band still fits, the traces do not
    auto moved = viewOf (1000);
    EXPECT_FALSE (moved->isPicturePending());
    EXPECT_EQ (pixelsApartFromAFreshView (*moved, s), 0);
}

// A view shown a state it showed a moment ago (an undo brings back a render and a loop, Easy and
// Expert give the strip two heights in turn) shows it from what it kept, in the first paint,
// without asking the worker; what only looks the same (other audio under the same loop, another
// render of the same loop, a render let go of, another zoom) is never taken for it. Every paint
// shows what a fresh view shows.
TEST (WaveformPicturesOnTheWorker, AStateShownAMomentAgoComesBackFromWhatTheViewKept)
{
    corvanta::LoopPreviewRenderer worker (1);
    SampleModel s = toneWithNothingKept();
    renderPreviewStretch (s, true);
    WaveformComponent view;
    showSettled (view, worker, s);

    /** The view after `change`: whether it had to ask the worker (where that is known), then its
        pixels once settled. */
    const auto shownAfter = [&] (const std::function<void()>& change, std::optional<bool> asks, const char* what) {
        SCOPED_TRACE (what);
        change();
        view.preparePictures();
        if (asks.has_value())
            EXPECT_EQ (view.isPicturePending(), *asks);
        picture (view);
        ASSERT_TRUE (settlePictures (worker, view));
        EXPECT_EQ (pixelsApartFromAFreshView (view, s), 0);
    };
    const auto moveLoop = [&] (int64_t by) {
        s.loopStart += by;
        s.loopEnd += by;
        picture (view); // the view follows the loop before its render comes
        renderPreviewStretch (s, true);
    };

    // Two edits, each with its render, undone and redone.
    SampleModel first = s;
    shownAfter ([&] { moveLoop (300); }, true, "first edit");
    const SampleModel second = s;
    shownAfter ([&] { moveLoop (-700); }, true, "second edit");
    const SampleModel third = s;
    shownAfter ([&] { s = second; }, false, "undone once");
    shownAfter ([&] { s = first; }, false, "undone twice");
    shownAfter ([&] { s = second; }, false, "redone once");
    shownAfter ([&] { s = third; }, false, "redone twice");

    // The strip at the other height and back, as a mode switch lays the card out.
    shownAfter ([&] { view.setSize (1000, 130); }, false, "the other height");
    shownAfter ([&] { view.setSize (1000, 155); }, false, "back at its height");

    // Near misses: each must be drawn for what it is.
    shownAfter ([&] { view.setZoom (3.0f); }, std::nullopt, "zoomed");
    shownAfter ([&] { s = second; view.setZoom (1.0f); }, std::nullopt, "undone at the old zoom");
    shownAfter ([&] { renderPreviewStretch (s, true); }, true, "the same loop rendered again");
    shownAfter ([&] {
        auto quieter = s.audio.get();
        quieter.applyGain (0.5f);
        s.audio = std::move (quieter);
        s.renderedLoopBuffer.reset();
        s.renderedLoopFrom = -1;
        renderPreviewStretch (s, true);
    }, std::nullopt, "other audio under the same loop");
    // The first state's render let go of everywhere: a new one of the same inputs is another
    // buffer, perhaps where the old one was.
    shownAfter ([&] {
        s = first;
        s.renderedLoopBuffer.reset();
        first.renderedLoopBuffer.reset();
        renderPreviewStretch (s, true);
    }, std::nullopt, "a state whose render went");
}

// A view with a worker has its Helix statistics line measured there: once landed it draws what a
// view measuring on the spot draws; while a new measure is on its way the line it drew over the
// same audio stays, a view that drew none draws none yet, and the user's hand (a nudge) has the
// line measured at once. An answer for a state left meanwhile, or for a view that went, is dropped.
TEST (WaveformPicturesOnTheWorker, TheHelixStatisticsLineIsMeasuredOnTheWorker)
{
    corvanta::forgetWaveformColumns();
    WaveformComponent::forgetHandedDownPictures();
    corvanta::LoopPreviewRenderer worker (1);
    SampleModel s = decayingToneWithCrossfade (2);
    WaveformComponent view;
    view.pictureWorker = &worker;
    view.setSample (&s);
    view.setSize (1000, 155);
    ASSERT_TRUE (settlePictures (worker, view));
    picture (view);

    // The loop creator switched to Helix: the first line comes from the worker.
    s.helixMode = true;
    s.crossfadeSamples = 0;
    s.helixAssistPercent = 40;
    const auto noLine = picture (view);
    ASSERT_TRUE (view.isPicturePending()) << "the line is asked of the worker";
    ASSERT_TRUE (settlePictures (worker, view));
    const auto withLine = picture (view);
    EXPECT_EQ (pixelsApartFromAFreshView (view, s), 0) << "the landed line is the one measured on the spot";
    const auto lineArea = view.getHelixStatsBounds().getSmallestIntegerContainer();
    ASSERT_FALSE (lineArea.isEmpty());
    EXPECT_GT (pixelsApart (noLine.getClippedImage (lineArea).createCopy(), withLine.getClippedImage (lineArea).createCopy()), 0)
        << "no line was drawn before the first measure landed";

    // The same loop rendered again (another buffer, the old one still held): the line it drew stays
    // until the new measure lands.
    const auto heldElsewhere = s.renderedLoopBuffer.share();
    renderPreviewStretch (s, true);
    const auto waiting = picture (view);
    ASSERT_TRUE (view.isPicturePending());
    EXPECT_EQ (pixelsApart (waiting.getClippedImage (lineArea).createCopy(), withLine.getClippedImage (lineArea).createCopy()), 0)
        << "the line drawn before stays while the new measure is on its way";
    ASSERT_TRUE (settlePictures (worker, view));
    EXPECT_EQ (pixelsApartFromAFreshView (view, s), 0);

    // Left before it landed: the answer is dropped and the state the view shows now measured.
    s.helixAssistPercent = 70;
    picture (view);
    worker.waitUntilIdle(); // measured, not yet landed
    s.loopEnd = 6400;
    picture (view);
    ASSERT_TRUE (settlePictures (worker, view));
    EXPECT_EQ (pixelsApartFromAFreshView (view, s), 0) << "the answer for 70 % over the old loop was dropped";

    // A nudge is drawn with its line at once.
    view.showNextEditAtOnce();
    s.loopEnd -= 40;
    picture (view);
    EXPECT_FALSE (view.isPicturePending()) << "the hand's edit is measured on the spot";
    EXPECT_EQ (pixelsApartFromAFreshView (view, s), 0);

    // The amount changed and changed back, as an undo brings it back: the line measured for it
    // before shows at once, nothing is asked of the worker.
    for (const int percent : { 60, 55 })
    {
        s.helixAssistPercent = percent;
        picture (view);
        ASSERT_TRUE (settlePictures (worker, view));
    }
    s.helixAssistPercent = 60;
    picture (view);
    EXPECT_FALSE (view.isPicturePending()) << "the line measured before came back";
    EXPECT_EQ (pixelsApartFromAFreshView (view, s), 0);

    deleteViewsWhileTheirWorkIsOnItsWay (worker, s, drawnAfter (worker, [&s] { s.helixAssistPercent += 5; }, false));
}

// The band's and the traces' pictures are blended only where they hold ink: over a backdrop of
// every colour, blending that part gives exactly what blending the whole picture gives, loud,
// quiet or silent, and the part left out of a quiet band is most of it.
TEST (WaveformPictureInk, BlendingTheInkedPartEqualsBlendingTheWholePicture)
{
    struct Case
    {
        const char* name;
        float amplitude;
    };
    const Case cases[] = { { "loud", 0.95f }, { "quiet", 0.15f }, { "silent", 0.0f } };
    const juce::Rectangle<int> band (0, 0, 900, 100), strip (0, 103, 900, 52);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        corvanta::forgetWaveformColumns();
        SampleModel s = makeSample (30000, 2, 48000.0, 8000, 20000,
                                    [&c] (int ch, int i) { return c.amplitude * std::sin ((0.02f + 0.003f * (float) ch) * (float) i); });
        const LoopPreviewAudio buffer (s.audio.get());
        corvanta::WaveformBufferKey key;
        key.audio = s.audio.share();
        key.frames = buffer.numFrames();
        key.channels = buffer.getNumChannels();
        const auto columns = corvanta::waveformColumns (key, buffer, band.getWidth());
        juce::Image bandPicture, tracePicture;
        const auto bandArea = band.expanded (1), traceArea = strip.expanded (2);
        const auto bandInk = corvanta::drawWaveformBandPicture (bandPicture, *columns, band, corvanta::waveformBarWidth (key.frames, band.getWidth()),
                                                                bandArea);
        const auto traceInk = corvanta::drawWaveformTracePicture (tracePicture, buffer, { strip, 20000, 8000, 600 }, traceArea);

        const auto backdrop = [] {
            juce::Image image (juce::Image::ARGB, 910, 170, true, juce::SoftwareImageType());
            for (int y = 0; y < image.getHeight(); ++y)
                for (int x = 0; x < image.getWidth(); ++x)
                    image.setPixelAt (x, y, juce::Colour ((juce::uint8) (x * 7), (juce::uint8) (y * 13), (juce::uint8) (x + y), (juce::uint8) 255));
            return image;
        };
        auto whole = backdrop(), inked = backdrop();
        {
            juce::Graphics g (whole);
            g.drawImageAt (bandPicture, bandArea.getX() + 4, bandArea.getY() + 4);
            g.drawImageAt (tracePicture, traceArea.getX() + 4, traceArea.getY() + 4);
        }
        {
            juce::Graphics g (inked);
            corvanta::drawInkedPicture (g, bandPicture, bandInk, bandArea.getX() + 4, bandArea.getY() + 4);
            corvanta::drawInkedPicture (g, tracePicture, traceInk, traceArea.getX() + 4, traceArea.getY() + 4);
        }
        EXPECT_EQ (pixelsApart (whole, inked), 0);
        EXPECT_TRUE (bandPicture.getBounds().contains (bandInk));
        EXPECT_TRUE (tracePicture.getBounds().contains (traceInk));
        if (c.amplitude >= 0.5f)
            EXPECT_GE (bandInk.getHeight(), bandPicture.getHeight() * 8 / 10);
        else if (c.amplitude > 0.0f)
            EXPECT_LE (bandInk.getHeight(), bandPicture.getHeight() / 3) << "a quiet band blends little more than its bars";
    }
}
