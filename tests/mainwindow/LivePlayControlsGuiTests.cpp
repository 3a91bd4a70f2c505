// The live-play controls of the editor header as a new window shows them: texts, tooltips,
// starting states and slider ranges, and the reverb buttons acting as one choice.

#include "base/Settings.h"
#include "common/TestSupport.h"
#include "mainwindow/MainComponent.h"
#include "mainwindow/MainWindowTestSupport.h"

#include <gtest/gtest.h>

TEST (LivePlayControls, TextsTooltipsAndStartingStates)
{
    corvanta::test::TempFolder temp;
    ScopedUserDataFolderForTesting dataFolder { temp.file ("Corvanta") };
    // Built after the user-data folder is redirected, so the states below are those of a window
    // without the user's own settings.
    MainComponent mc;

    // Rows hold references into mc and are checked in one loop. A new control needs only a new
    // row, with its text, tooltip and starting toggle state.
    struct Row { juce::Button& button; const char* text; const char* tooltip; bool on; };
    const Row rows[] = {
        { mc.livePlayToggle, "Live Play", "Live Play - route MIDI input to the built-in sampler over the loaded samples.", false },
        { mc.fadeInToggle, "Fade In", "Apply a short fade-in to live preview voices.", true },
        { mc.fadeOutToggle, "Fade Out", "Apply a short fade-out to live preview voices on release.", true },
        { mc.roundRobinToggle, "RR", "Round Robin: cycle through sampled variants on each note-on. Off plays only the first variant.", false },
        { mc.reverbOffButton, "Off", "Audition reverb: off.", true },
        { mc.reverbLowButton, "Low", "Audition reverb: low.", false },
        { mc.reverbMidButton, "Mid", "Audition reverb: medium.", false },
        { mc.reverbHighButton, "High", "Audition reverb: high.", false },
    };
    for (const auto& r : rows)
    {
        EXPECT_EQ (r.button.getButtonText(), r.text);
        EXPECT_EQ (r.button.getTooltip(), r.tooltip) << r.text;
        EXPECT_EQ (r.button.getToggleState(), r.on) << r.text;
    }

    // low and high are the ends of the range, step its interval and value the starting position,
    // compared exactly; release, for example, runs from 40 to 2000 in steps of 10 and starts at
    // 320.
    struct SliderRow { juce::Slider& slider; const char* tooltip; double low, high, step, value; };
    const SliderRow sliders[] = {
        { mc.attackSlider, "Attack time for live preview voices (note-on fade-in).", 1.0, 120.0, 1.0, 8.0 },
        { mc.releaseSlider, "Release time for live preview voices (note-off fade-out).", 40.0, 2000.0, 10.0, 320.0 },
    };
    for (const auto& s : sliders)
    {
        EXPECT_EQ (s.slider.getTooltip(), s.tooltip);
        EXPECT_EQ (s.slider.getMinimum(), s.low) << s.tooltip;
        EXPECT_EQ (s.slider.getMaximum(), s.high) << s.tooltip;
        EXPECT_EQ (s.slider.getInterval(), s.step) << s.tooltip;
        EXPECT_EQ (s.slider.getValue(), s.value) << s.tooltip;
    }
    EXPECT_EQ (mc.attackLabel.getText(), "ATTACK");
    EXPECT_EQ (mc.releaseLabel.getText(), "RELEASE");

    // Ids, texts and order are joined into one string, so a single comparison catches a missing,
    // extra or moved item.
    juce::StringArray modes;
    for (int i = 0; i < mc.liveModeCombo.getNumItems(); ++i)
        modes.add (juce::String (mc.liveModeCombo.getItemId (i)) + " " + mc.liveModeCombo.getItemText (i));
    EXPECT_EQ (modes.joinIntoString (", "), "1 Start + Loop, 2 Loop only, 3 One shot once");
    EXPECT_EQ (mc.liveModeCombo.getSelectedId(), 1);

    // The four reverb buttons are one choice: clicking one switches the others off.
    for (auto* b : { &mc.reverbOffButton, &mc.reverbLowButton, &mc.reverbMidButton, &mc.reverbHighButton })
    {
        // JUCE switches off the other buttons of a radio group under the same parent when one goes
        // on. The clicks must toggle the state for that to happen at all.
        EXPECT_EQ (b->getRadioGroupId(), 9922);
        EXPECT_TRUE (b->getClickingTogglesState());
    }
    // triggerClick only posts the click, so the message loop has to run before the state changes.
    // Off was on at the start, as its row above checks, so finding it off shows that the group
    // works.
    mc.reverbHighButton.triggerClick();
    EXPECT_TRUE (corvanta::test::pumpUntilTrue ([&mc] { return mc.reverbHighButton.getToggleState(); }));
    EXPECT_FALSE (mc.reverbOffButton.getToggleState());
}
