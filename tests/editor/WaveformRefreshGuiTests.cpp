// A waveform view in a window on the display, refreshed after what it shows may have changed: it
// paints again exactly when something its paint reads differs from what it last painted whole.

#include "editor/WaveformComponent.h"

#include "base/WindowEventsWatch.h"
#include "editor/LoopPreview.h"

#include "EditorTestSupport.h"

#include <gtest/gtest.h>

#include <functional>

namespace
{
// JUCE installs its forgiving X error handlers (Xvfb has no window manager) only for a standalone
// application; claim to be one before the first window.
const bool standaloneForRefreshedViews = [] {
    juce::JUCEApplicationBase::createInstance = [] () -> juce::JUCEApplicationBase* { return nullptr; };
    return true;
}();

struct CountingView : WaveformComponent
{
    int paints = 0;
    void paint (juce::Graphics& g) override
    {
        ++paints;
        WaveformComponent::paint (g);
    }
};

/** A painted component of its own below the view: once it has painted, every repaint asked for
    before it has been painted too (a window paints all it was asked for in one picture). */
struct Marker : juce::Component
{
    int paints = 0;
    void paint (juce::Graphics& g) override
    {
        ++paints;
        g.fillAll (juce::Colours::grey);
    }
};

/** A view over a looped 10000-frame sample, 1000 px wide, in a window of its own. */
struct RefreshedView
{
    SampleModel shown = corvanta::test::makeSample (10000, 2, 44100.0, 2000, 6000);
    juce::Component window;
    CountingView view;
    Marker marker;

    RefreshedView()
    {
        shown.crossfadeSamples = 300;
        window.setBounds (0, 0, 1000, 170);
        view.setBounds (0, 0, 1000, 155);
        marker.setBounds (0, 160, 10, 10);
        window.addAndMakeVisible (view);
        window.addAndMakeVisible (marker);
        view.setSample (&shown);
        window.addToDesktop (juce::ComponentPeer::windowIsTemporary);
        window.setVisible (true);
        // The server's exposure of the newly mapped window joins the first picture, so that no
        // paint of the window's own comes later.
        corvanta::showDrawnWindowsNow();
        corvanta::joinQueuedExposuresToRepaint (window);
    }

    ~RefreshedView() { window.removeFromDesktop(); }

    /** Paints what was asked for; the view's paints since. */
    int paintsAfter (const std::function<void()>& action)
    {
        const int before = view.paints;
        action();
        marker.repaint();
        const int markerBefore = marker.paints;
        for (int i = 0; i < 500 && marker.paints == markerBefore; ++i)
        {
            juce::MessageManager::getInstance()->runDispatchLoopUntil (2);
            if (auto* peer = window.getPeer())
                peer->performAnyPendingRepaintsNow();
        }
        EXPECT_GT (marker.paints, markerBefore) << "the window painted";
        return view.paints - before;
    }
};

SampleModel withOtherFrames (SampleModel s)
{
    // A copy as an edit makes it: the same shape, the frames its own.
    auto& frames = s.audio.edit();
    frames.applyGain (0, 2000, 0.25f);
    return s;
}
} // namespace

TEST (WaveformRefresh, PaintsAgainExactlyWhenWhatItDrawsChanged)
{
    struct Case
    {
        const char* what;
        std::function<void (SampleModel&)> change;
        bool paints;
    };
    const Case cases[] = {
        { "nothing", [] (SampleModel&) {}, false },
        { "the file's name", [] (SampleModel& s) { s.fileName = "Other.wav"; }, false },
        { "the audio's frames", [] (SampleModel& s) { s = withOtherFrames (s); }, true },
        { "the loop start", [] (SampleModel& s) { s.loopStart += 1; }, true },
        { "the loop end", [] (SampleModel& s) { s.loopEnd -= 1; }, true },
        { "the crossfade", [] (SampleModel& s) { s.crossfadeSamples = 200; }, true },
        { "the start trim shown", [] (SampleModel& s) { s.trimStartPreview = 500; }, true },
        { "the end trim shown", [] (SampleModel& s) { s.trimEndPreview = 500; }, true },
        { "Helix waiting for its range", [] (SampleModel& s) { s.helixManualPending = true; }, true },
        { "a Helix blend",
          [] (SampleModel& s) {
              s.helixMode = true;
              s.crossfadeSamples = 0;
          },
          true },
        { "the Helix amount of a blend",
          [] (SampleModel& s) {
              s.helixMode = true;
              s.crossfadeSamples = 0;
              s.helixAssistPercent = 80;
          },
          true },
        { "one-shot", [] (SampleModel& s) { s.oneShot = true; }, true },
        { "the loop taken away", [] (SampleModel& s) { s.hasExistingLoop = false; }, true },
        { "the sample rate", [] (SampleModel& s) { s.sampleRate = 96000.0; }, true },
        { "the loop preview rendered over the audio",
          [] (SampleModel& s) {
              const auto stamp = corvanta::loopPreviewStampFor (s, false);
              corvanta::storeLoopPreview (s, corvanta::renderLoopPreviewStretch (s.audio.get(), stamp), stamp);
          },
          true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        RefreshedView v;
        ASSERT_GE (v.paintsAfter ([] {}), 1) << "the view was shown";
        // Each case changes one input of a state painted whole.
        EXPECT_EQ (v.paintsAfter ([&] {
            c.change (v.shown);
            v.view.refresh();
        }) > 0,
                   c.paints);
        // Refreshed again with nothing changed since, it paints nothing.
        EXPECT_EQ (v.paintsAfter ([&] { v.view.refresh(); }), 0);
    }
}

TEST (WaveformRefresh, TheViewItselfAndAnotherRecordFollowTheSameRule)
{
    RefreshedView v;
    ASSERT_GE (v.paintsAfter ([] {}), 1);
    // Another record with the same buffers and settings, as an undo hands a card.
    auto restored = v.shown;
    EXPECT_EQ (v.paintsAfter ([&] { v.view.setSample (&restored); }), 0);
    auto edited = withOtherFrames (v.shown);
    EXPECT_GT (v.paintsAfter ([&] { v.view.setSample (&edited); }), 0);
    EXPECT_GT (v.paintsAfter ([&] { v.view.setSample (nullptr); }), 0);
    EXPECT_GT (v.paintsAfter ([&] { v.view.setSample (&v.shown); }), 0);
    // The zoom, the size and the playhead: the view paints each change itself.
    EXPECT_GT (v.paintsAfter ([&] { v.view.setZoom (4.0f); }), 0);
    EXPECT_EQ (v.paintsAfter ([&] { v.view.refresh(); }), 0);
    EXPECT_GT (v.paintsAfter ([&] { v.view.setSize (900, 155); }), 0);
    EXPECT_EQ (v.paintsAfter ([&] { v.view.refresh(); }), 0);
    EXPECT_GT (v.paintsAfter ([&] { v.view.setPlayheadPosition (4000.0); }), 0);
    EXPECT_EQ (v.paintsAfter ([&] { v.view.refresh(); }), 0);
    EXPECT_GT (v.paintsAfter ([&] { v.view.clearPlayhead(); }), 0);
    EXPECT_EQ (v.paintsAfter ([&] { v.view.refresh(); }), 0);
}

TEST (WaveformRefresh, APartPaintedFromOtherInputsMakesTheNextRefreshPaintTheWhole)
{
    RefreshedView v;
    ASSERT_GE (v.paintsAfter ([] {}), 1);
    // A corner painted by something over the view, with the loop as painted: the whole still
    // shows it.
    EXPECT_EQ (v.paintsAfter ([&] { v.window.repaint (0, 0, 20, 20); }), 1);
    EXPECT_EQ (v.paintsAfter ([&] { v.view.refresh(); }), 0);
    // The loop moved without a refresh and a corner painted from it, then moved back: the rest
    // shows the loop as it is again, but the corner shows the moved one, so the refresh paints
    // the whole view.
    EXPECT_EQ (v.paintsAfter ([&] {
        v.shown.loopStart += 200;
        v.window.repaint (0, 0, 20, 20);
    }),
               1);
    v.shown.loopStart -= 200;
    EXPECT_EQ (v.paintsAfter ([&] { v.view.refresh(); }), 1);
    EXPECT_EQ (v.paintsAfter ([&] { v.view.refresh(); }), 0);
}
