// The card in the states and at the sizes its layout names, each in a real window and rendered to
// a PNG under build/snapshots for review: an Easy card without a loop (293 high), an Expert card
// with the panel open and no loop (full-width trim panel), an Expert Helix card whose crossfade is
// 0 (the Helix amount slot), a Flux card (the crossfade slot left empty), a one-shot card 400 wide,
// a card excluded from export, a card whose search runs, a card narrower than its rows and a card
// at the largest text scale.

#include "editor/SampleCardComponent.h"
#include "loop/LoopEngine.h"
#include "playback/PlaybackEngine.h"

#include "common/SnapshotSupport.h"

#include "EditorTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
const bool claimedStandalone = [] {
    juce::JUCEApplicationBase::createInstance = [] () -> juce::JUCEApplicationBase* { return nullptr; };
    return true;
}();

float heldNote (int ch, int i)
{
    const double t = i / 48000.0;
    const double env = std::min (1.0, t * 40.0) * std::exp (-0.3 * t);
    return (float) (0.6 * env * (std::sin (juce::MathConstants<double>::twoPi * 196.0 * t + ch * 0.3)
                                 + 0.25 * std::sin (juce::MathConstants<double>::twoPi * 588.0 * t)));
}

struct Window : juce::Component
{
    void paint (juce::Graphics& g) override { g.fillAll (juce::Colour (0xfff4f3ef)); }
};
} // namespace

TEST (CardStatesSnapshotGui, EveryStateAtTheSizesItsLayoutNames)
{
    corvanta::LoopEngine loopEngine;
    PlaybackEngine playbackEngine;

    struct State
    {
        const char* name;
        std::function<void (SampleModel&, SampleCardComponent&)> set;
        int width, height; // height 0: the card's preferred height, checked against `expectHeight`
        int expectHeight;
    };
    const auto noLoop = [] (SampleModel& s) {
        s.hasExistingLoop = false;
        s.loopStart = s.loopEnd = 0;
    };
    const State states[] = {
        { "sample-card-easy-no-loop", [&] (SampleModel& s, SampleCardComponent& c) { noLoop (s); c.setExpertMode (false); }, 1200, 0, 293 },
        { "sample-card-expert-no-loop-panel-open",
          [&] (SampleModel& s, SampleCardComponent& c) {
              noLoop (s);
              c.setTrimPanelExpanded (true);
              c.setExpertMode (true);
          },
          1200, 0, 372 },
        { "sample-card-expert-closed-crossfade", [] (SampleModel&, SampleCardComponent& c) { c.setExpertMode (true); }, 1200, 0, 292 },
        { "sample-card-expert-helix-amount",
          [] (SampleModel& s, SampleCardComponent& c) {
              s.helixMode = true;
              s.crossfadeSamples = 0;
              s.helixAssistPercent = 65;
              c.setExpertMode (true);
          },
          1200, 0, 268 },
        { "sample-card-flux", [] (SampleModel& s, SampleCardComponent& c) {
              s.fluxMode = true;
              s.crossfadeSamples = 0;
              c.setExpertMode (true);
          },
          1200, 0, 292 },
        { "sample-card-one-shot-400", [] (SampleModel& s, SampleCardComponent& c) {
              s.oneShot = true;
              c.setExpertMode (true);
          },
          400, 0, 297 },
        { "sample-card-excluded-from-export", [] (SampleModel& s, SampleCardComponent& c) {
              s.includeInExport = false;
              c.setExpertMode (false);
          },
          1200, 0, 317 },
        { "sample-card-finding", [] (SampleModel& s, SampleCardComponent& c) {
              s.findLoopRunning = true;
              c.setExpertMode (true);
          },
          1200, 0, 292 },
        { "sample-card-narrow-600", [] (SampleModel&, SampleCardComponent& c) {
              c.setTrimPanelExpanded (true);
              c.setExpertMode (true);
          },
          600, 0, 396 },
        { "sample-card-text-scale-125", [] (SampleModel&, SampleCardComponent& c) {
              c.setTextScale (1.25f);
              c.setExpertMode (false);
          },
          1200, 0, 317 },
    };

    for (const auto& state : states)
    {
        SCOPED_TRACE (state.name);
        auto s = corvanta::test::makeSample (96000, 2, 48000.0, 30000, 78000, heldNote);
        s.exportName = "Guitar g2 v90 rr1";
        s.rootNote = 55;
        s.crossfadeSamples = 2400;
        s.trimStartPreview = 1200;
        s.loopSnapshots[1].valid = true;
        Window window;
        window.setOpaque (true);
        SampleCardComponent card (s, loopEngine, playbackEngine);
        card.isMouseButtonHeld = [] { return false; };
        state.set (s, card);
        card.rebuildLoopPreview();
        card.refreshFromModel();
        window.addAndMakeVisible (card);
        card.setBounds (8, 8, state.width, card.getPreferredHeight());
        EXPECT_EQ (card.getHeight(), state.expectHeight);
        window.setSize (state.width + 16, card.getHeight() + 16);
        window.addToDesktop (juce::ComponentPeer::windowHasTitleBar);
        window.setVisible (true);
        juce::MessageManager::getInstance()->runDispatchLoopUntil (30);
        ASSERT_NE (window.getPeer(), nullptr);
        corvanta::test::writeComponentSnapshot (window, state.name);
        card.setTextScale (1.0f); // the button look-and-feels are shared by every card
        window.removeFromDesktop();
    }
}

