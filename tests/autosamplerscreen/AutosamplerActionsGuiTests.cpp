// The sampling controls and action buttons of the Autosampler screen: every control refreshes the
// one-line summary through its own handler, preview velocity, Return in the editors, Calibrate and
// Noise floor refusals, the screen following the engine's worker flags, the input meter and the
// path badge.

#include "ScreenTestSupport.h"
#include "plugins/PluginChooserCallout.h"
#include "autosampler/screen/HardwareStrip.h"

#include <gtest/gtest.h>

namespace
{
using screentest::click;
using screentest::pump;

// Builds a real AutosamplerComponent and checks what the user would read or could press: label
// texts, captions, enablement and drawn text. Most tests make their own ActionsScreen, which lays
// the component out, picks Easy or Expert and runs the message loop once; the test then works a
// control, or calls a handler or timerCallback() directly, and compares the result. Worker flags
// and meter values are written straight into the engine and realtime members, standing in for the
// threads that set them. Layout figures and the meter text are checked by calling their functions
// directly, without a screen where none is needed.
struct ActionsScreen
{
    // The size is given before the mode is chosen, and the loop then runs so that messages posted
    // by either step are delivered before the test's first check.
    explicit ActionsScreen (bool easy = true)
    {
        screen.setBounds (0, 0, 1280, 800);
        screen.setEasyWorkflowMode (easy);
        pump();
    }
    // Declared before the screen on purpose: members are built in this order and destroyed in
    // reverse, so the private user folders exist before the component starts and outlast it.
    screentest::HermeticUserFolders folders;
    AutosamplerComponent screen;
    juce::String status() const { return screen.statusLabel.getText(); }
};
} // namespace

TEST (AutosamplerActions, SummaryRowAtConstructionAndInExpert)
{
    ActionsScreen s;
    // MIDI 36 to 96 spans 60 semitones, so 11 evenly spaced notes means one every 6 (60 / 6 + 1).
    // With one velocity the sample count is the note count.
    EXPECT_EQ (s.status(), "11 notes x 1 vel  =  11 samples  |  4.0s sustain  |  Algo Helix  |  Loop  |  Short Tail 0.25s");
    EXPECT_EQ (s.screen.summaryLabel.getText(), "c1 - c6  (MIDI 36 - 96)");
    // Only the names move by an octave: with C3 = 60 note 36 is c1, with C4 = 60 it is c2, while
    // the MIDI numbers in the brackets must not change.
    click (s.screen.middleCC4Button);
    EXPECT_EQ (s.screen.summaryLabel.getText(), "c2 - c7  (MIDI 36 - 96)") << "C4 = 60 renames the same notes";
    s.screen.setEasyWorkflowMode (false);
    // Refreshed by hand, so the check covers the Expert wording itself and does not rest on the
    // mode change rewriting the line.
    s.screen.refreshSummaryRow();
    EXPECT_EQ (s.status(), "11 notes x 1 vel  =  11 samples  |  4.0s sustain  |  Algo Helix  |  Loop  |  Short Tail 0.25s  |  Offline MIDI (v1.0)");
}

// Works the controls one after another on a single screen and looks in the status line for the
// words each one should bring.
TEST (AutosamplerActions, EveryControlRefreshesTheSummaryThroughItsHandler)
{
    ActionsScreen s (false);
    auto& a = s.screen;
    // The expected text is a fragment of the status line, not the whole line, so that a step names
    // just the segment it is about.
    struct Step { const char* what; std::function<void()> change; const char* expected; };
    // The steps build on each other, so their order matters. With 60 to 64 the count goes from 2
    // to 3 when the spacing becomes 3, which fits 60, 63 and the range end 64. "Short tail" finds
    // the 0.50 s set by the fade step again, and the list "127, 100;64 100" holds three different
    // velocities, hence 3 x 3 = 9 samples.
    const std::vector<Step> steps {
        { "range slider", [&] { a.noteRangeSlider.setMinAndMaxValues (60.0, 64.0, juce::sendNotificationSync); }, "2 notes x 1 vel" },
        { "note spacing", [&] { a.noteSpacingCombo.setSelectedId (3, juce::sendNotificationSync); }, "3 notes x 1 vel  =  3 samples" },
        { "sustain", [&] { a.sustainSlider.setValue (2.0, juce::sendNotificationSync); }, "|  2.0s sustain  |" },
        { "fade", [&] { a.fadeSlider.setValue (0.5, juce::sendNotificationSync); }, "Short Tail 0.50s" },
        { "True zero", [&] { click (a.trueZeroButton); }, "|  True Zero" },
        { "Short tail", [&] { click (a.shortTailButton); }, "Short Tail 0.50s" },
        { "X-ray", [&] { click (a.xrayButton); }, "Algo X-ray" },
        { "algorithm chooser", [&] { a.loopAlgorithmCombo.setSelectedId (1, juce::sendNotificationSync); }, "Algo Flux" },
        { "One Shot", [&] { click (a.oneShotButton); }, "|  One Shot  |" },
        { "Zone Smoothing", [&] { click (a.zoneSmoothingToggle); }, "|  Zone smoothing  |" },
        { "Legacy MIDI", [&] { click (a.legacyMidiToggle); }, "Offline MIDI (legacy 0.95)" },
        { "Extended Gap", [&] { click (a.extendedGapToggle); }, "|  Slow player spacing" },
        { "velocity layers", [&] { click (a.velocityLayersToggle); }, "3 notes x 4 vel  =  12 samples" },
        { "velocity list", [&] { a.velocityListEditor.setText ("127, 100;64 100", true); pump (5); }, "3 notes x 3 vel  =  9 samples" },
        { "separator", [&] { a.separatorCombo.setSelectedId (2, juce::sendNotificationSync); }, "3 notes x 3 vel" },
        { "suffix", [&] { a.suffixCombo.setSelectedId (2, juce::sendNotificationSync); }, "3 notes x 3 vel" },
        { "name", [&] { a.nameEditor.setText ("Pad", true); pump (5); }, "3 notes x 3 vel" },
    };
    for (const auto& step : steps)
    {
        // The marker proves the rewrite: separator, suffix and name do not show in the summary, so
        // without it their steps would pass on the text left by the step before.
        a.statusLabel.setText ("stale", juce::dontSendNotification);
        step.change();
        EXPECT_TRUE (s.status().contains (step.expected)) << step.what << ": " << s.status();
    }
    // The full line catches what the fragments let through, such as a missing segment or a wrong
    // order.
    EXPECT_EQ (s.status(), "3 notes x 3 vel  =  9 samples  |  2.0s sustain  |  Algo Flux  |  One Shot  |  Short Tail 0.50s  |  "
                           "Zone smoothing  |  Offline MIDI (legacy 0.95)  |  Slow player spacing");
    EXPECT_EQ (a.summaryLabel.getText(), "c3 - e3  (MIDI 60 - 64)");
    // The keyboard takes its highlight from the same settings: 60 to 64 from the range step and 3
    // from the spacing step.
    EXPECT_EQ (a.keyboard.highlightLow, 60);
    EXPECT_EQ (a.keyboard.highlightHigh, 64);
    EXPECT_EQ (a.keyboard.highlightStep, 3);
    EXPECT_EQ (a.endNoteCombo.getText(), "e") << "the range slider sets the pickers";

    // The hardware source drops the plugin-only spacing note; a set status waits for the next change.
    a.selectSource (true);
    pump();
    EXPECT_FALSE (s.status().contains ("Slow player spacing")) << s.status();
}

TEST (AutosamplerActions, PreviewsPlayAtTheFirstListedVelocity)
{
    ActionsScreen s (false);
    auto& a = s.screen;
    struct Case { bool layers; const char* list; double slider; int velocity; };
    // With layers on, the first listed velocity is used and brought into 1 to 127: 0 becomes 1 and
    // 300 becomes 127. With layers off, or with an empty list, the slider decides, giving 97 and
    // 64.
    for (auto c : { Case { true, "30,60,90,110", 110.0, 30 }, Case { false, "30,60,90,110", 97.0, 97 }, Case { true, "0, 200", 50.0, 1 },
                    Case { true, "", 64.0, 64 }, Case { true, "300", 64.0, 127 } })
    {
        // Notifications are off for all three controls, so no handler runs and previewVelocity()
        // has to read their present values itself.
        a.velocityLayersToggle.setToggleState (c.layers, juce::dontSendNotification);
        a.velocityListEditor.setText (c.list, false);
        a.velocitySlider.setValue (c.slider, juce::dontSendNotification);
        EXPECT_EQ (a.previewVelocity(), c.velocity) << c.list << " layers " << c.layers;
    }
}

TEST (AutosamplerActions, ReturnOrEscapeInAnEditorKeepsTheTextAndLeavesTheKeysToTheScreen)
{
    ActionsScreen s (false);
    auto& a = s.screen;
    EXPECT_TRUE (a.getWantsKeyboardFocus()) << "the screen takes the computer-keyboard preview keys";
    for (auto* editor : { &a.nameEditor, &a.velocityListEditor })
    {
        // Asserted rather than expected, because calling an empty std::function below would throw
        // instead of failing the test.
        ASSERT_TRUE (editor->onReturnKey != nullptr);
        ASSERT_TRUE (editor->onEscapeKey != nullptr);
        editor->setText ("Pad 7", false);
        editor->onReturnKey();
        editor->onEscapeKey();
        EXPECT_EQ (editor->getText(), "Pad 7") << "the text stays as typed";
        // Passing true counts focus held by a child of the editor as well.
        EXPECT_FALSE (editor->hasKeyboardFocus (true));
    }
}

// Each case starts on a fresh screen with nothing loaded and no device chosen, presses one of the
// two buttons through its handler and expects the reason in the status line.
TEST (AutosamplerActions, CalibrateAndNoiseFloorRefuseWithTheirReasons)
{
    // The calibrate field picks the handler: true calls onCalibrateClicked(), false calls
    // onNoiseFloorClicked().
    struct Case { const char* what; bool hardware; bool calibrate; const char* status; };
    for (const Case c : { Case { "calibrate without a plugin", false, true, "Load an instrument plugin first." },
                          Case { "input check without a MIDI output", true, true, "Select a valid MIDI output device first." },
                          Case { "noise floor without an input", true, false, "Select a valid audio input device first." },
                          Case { "noise floor with the plugin source", false, false, "untouched" } })
    {
        SCOPED_TRACE (c.what);
        ActionsScreen s (false);
        auto& a = s.screen;
        if (c.hardware)
        {
            a.selectSource (true);
            pump();
        }
        EXPECT_EQ (a.calibrateButton.getButtonText(), c.hardware ? "Input Check" : "Calibrate v127");
        // The marker tells a refusal with a reason from a silent one: the noise floor with the
        // plugin source must return without writing to the line.
        a.statusLabel.setText ("untouched", juce::dontSendNotification);
        if (c.calibrate)
            a.onCalibrateClicked();
        else
            a.onNoiseFloorClicked();
        pump();
        EXPECT_EQ (s.status(), c.status);
        // A refused start must not leave a running flag behind, since the busy lock follows these
        // flags and would keep the controls disabled with no worker to release them.
        EXPECT_FALSE (a.calibrationRunning.load());
        EXPECT_FALSE (a.noiseFloorRunning.load());
        EXPECT_FALSE (a.isBusyLocked());
    }
}

TEST (AutosamplerActions, ButtonsAndLockFollowTheEngineWorkers)
{
    ActionsScreen s (false);
    auto& a = s.screen;
    a.selectSource (true);
    pump();
    // The engine is dereferenced below, so a null pointer has to end the test here.
    ASSERT_NE (a.engine, nullptr);
    EXPECT_EQ (a.noiseFloorButton.getButtonText(), "Noise floor");
    EXPECT_TRUE (a.noiseFloorButton.isEnabled());

    // A worker's flag change reaches the screen on the next timer tick: captions, enablement, lock.
    struct Case { bool calibration, noise; const char* calibrate; bool calibrateEnabled; const char* noiseCaption; bool noiseEnabled; };
    // One worker at a time: the running one's button turns into an enabled "Stop" and the other is
    // disabled. The last case clears both flags and must bring back the idle captions and
    // enablement.
    for (auto c : { Case { false, true, "Input Check", false, "Stop", true }, Case { true, false, "Stop", true, "Noise floor", false },
                    Case { false, false, "Input Check", true, "Noise floor", true } })
    {
        // Written on the engine and not on the screen: the screen's own flags, checked below, may
        // change only through the timer call.
        a.engine->calibrationRunning = c.calibration;
        a.engine->noiseFloorRunning = c.noise;
        a.timerCallback();
        EXPECT_EQ (a.calibrationRunning.load(), c.calibration);
        EXPECT_EQ (a.noiseFloorRunning.load(), c.noise);
        EXPECT_EQ (a.calibrateButton.getButtonText(), c.calibrate);
        EXPECT_EQ (a.calibrateButton.isEnabled(), c.calibrateEnabled);
        EXPECT_EQ (a.noiseFloorButton.getButtonText(), c.noiseCaption);
        EXPECT_EQ (a.noiseFloorButton.isEnabled(), c.noiseEnabled);
        EXPECT_EQ (a.isBusyLocked(), c.calibration || c.noise);
        // Stands for the controls under the busy lock: disabled while either worker runs, enabled
        // again when both have ended.
        EXPECT_EQ (a.refreshDevicesButton.isEnabled(), ! (c.calibration || c.noise));
    }
    EXPECT_FALSE (a.tailStrictnessSlider.isEnabled()) << "the tail strictness control stays off";

    // The calibration result text reaches the input gain line.
    a.engine->applyCalibrationResult ({ 0.5f, 1.78f, 3, true, 12, false });
    // The expected text is made from the gain the engine stored, so this checks that the line
    // follows the engine and not how the gain is worked out.
    EXPECT_EQ (a.inputGainLabel.getText(), AutosampleEngine::inputGainText (a.engine->calibrationGain.load()));
    EXPECT_TRUE (s.status().startsWith ("Input check done across 3 notes.")) << s.status();
}

TEST (AutosamplerActions, InputMeterEveryEighthTickWithTheHardwareSource)
{
    // Levels are 20 * log10 of the value: 0.5 gives -6.0, 0.1 gives -20.0 and a gain of 2 gives
    // +6.0 dB. Zero, and a negative gain such as -1, have no logarithm and show the floor of
    // -100.0.
    struct Case { float peak, rms; int channels; float gain; const char* text; };
    for (auto c : { Case { 0.0f, 0.0f, 0, 0.0f, "Input meter: peak -100.0 dBFS, rms -100.0 dBFS, ch 0 | cal -100.0 dB" },
                    Case { 0.5f, 0.1f, 2, 2.0f, "Input meter: peak -6.0 dBFS, rms -20.0 dBFS, ch 2 | cal 6.0 dB" },
                    Case { 1.0f, 1.0f, 1, -1.0f, "Input meter: peak 0.0 dBFS, rms 0.0 dBFS, ch 1 | cal -100.0 dB" } })
        EXPECT_EQ (AutosamplerComponent::inputMeterText (c.peak, c.rms, c.channels, c.gain), c.text);

    ActionsScreen s (false);
    auto& a = s.screen;
    a.realtime->inputPeak = 0.5f;
    a.realtime->inputRms = 0.1f;
    a.realtime->inputMeterChannel = 2;
    // Sixteen ticks are two full rounds of eight, so a meter update would have shown by now if the
    // plugin source allowed one.
    for (int i = 0; i < 16; ++i)
        a.timerCallback();
    EXPECT_EQ (a.inputGainLabel.getText(), "Input gain: 0.0 dB (x1.00)") << "the plugin source keeps the calibration line";
    a.selectSource (true);
    pump();
    // The ticks above and any timer run during the pump have moved the counter, so it is set to a
    // known start before seven ticks are counted.
    a.inputMeterTick = 0;
    for (int i = 0; i < 7; ++i)
        a.timerCallback();
    EXPECT_EQ (a.inputGainLabel.getText(), "Input gain: 0.0 dB (x1.00)");
    // The eighth tick is the first that may replace the calibration line with the meter. A gain of
    // x1.00 reads as "cal 0.0 dB" there.
    a.timerCallback();
    EXPECT_EQ (a.inputGainLabel.getText(), "Input meter: peak -6.0 dBFS, rms -20.0 dBFS, ch 2 | cal 0.0 dB");
}

TEST (AutosamplerActions, PathBadgeFollowsTheSourceOnTheTimer)
{
    ActionsScreen s;
    auto& a = s.screen;
    EXPECT_EQ (a.pathStatusLabel.getText(), "Path: No Plugin");
    EXPECT_EQ (a.pathStatusLabel.findColour (juce::Label::textColourId), juce::Colour (0xff6b6b68));
    a.selectSource (true);
    pump();
    // The badge is rewritten by the timer, so each change of source or flag below is followed by
    // one tick before the text is read.
    a.timerCallback();
    EXPECT_EQ (a.pathStatusLabel.getText(), "Path: Hardware Active");
    EXPECT_EQ (a.pathStatusLabel.findColour (juce::Label::textColourId), juce::Colour (0xff1f5ca6));
    a.selectSource (false);
    pump();
    // The plugin source is back with nothing loaded, so this flag alone must turn "No Plugin" into
    // "UI Opening", and clearing it must turn it back.
    a.realtime->pluginUiOpening = true;
    a.timerCallback();
    EXPECT_EQ (a.pathStatusLabel.getText(), "Path: UI Opening");
    a.realtime->pluginUiOpening = false;
    a.timerCallback();
    EXPECT_EQ (a.pathStatusLabel.getText(), "Path: No Plugin");
}

TEST (AutosamplerActions, HardwareRowAndCalloutFigures)
{
    // A monitor label whose text measures exactly 100 px: the group asks for 278 and leaves 714.
    juce::Label label;
    label.setText ("Monitor", juce::dontSendNotification);
    // Font widths differ between machines, so the text is measured at size 10 and the size scaled
    // from that. Aiming at 99.5 px leaves half a pixel on either side before the rounded-up width
    // stops being 100.
    const float widthAtTen = juce::Font (10.0f).getStringWidthFloat ("Monitor");
    label.setFont (juce::Font (10.0f * 99.5f / widthAtTen));
    // The figures below hold only for a width of 100, so the test ends here if the scaling missed
    // it.
    ASSERT_EQ ((int) std::ceil (label.getFont().getStringWidthFloat ("Monitor")), 100);
    EXPECT_EQ (monitorGroupPreferredWidth (label), 278);
    int left = 0, right = 0;
    computeHardwareRowSplit (1000, label, left, right);
    EXPECT_EQ (right, 278);
    // 1000 - 278 - 714 leaves 8 px that belong to neither side.
    EXPECT_EQ (left, 714);

    struct Callout { int comboWidth, width; };
    // The callout takes the chooser's width, held between 220 and 520: 180 is raised, 300 passes
    // through and 600 is cut.
    for (auto c : { Callout { 180, 220 }, Callout { 300, 300 }, Callout { 600, 520 } })
        EXPECT_EQ (pluginChooserCalloutSize (c.comboWidth, 1080, 100).getWidth(), c.width) << c.comboWidth;
}

TEST (AutosamplerActions, TextPutInBeforeTheStylesIsDrawnDark)
{
    ActionsScreen s (false);
    auto& a = s.screen;
    // The velocity list has to be laid out with a size before it can be drawn, which the bounds
    // check in the loop confirms.
    click (a.velocityLayersToggle);
    ASSERT_FALSE (a.scanPathsEditor.getText().isEmpty()) << "the default search folders are listed";
    for (auto* editor : { &a.velocityListEditor, &a.scanPathsEditor })
    {
        ASSERT_FALSE (editor->getBounds().isEmpty());
        const auto image = editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.0f);
        screentest::writeImage (image, "actions-editor-" + juce::String (editor == &a.scanPathsEditor ? "scan-paths" : "velocities"));
        int dark = 0;
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
            {
                const auto c = image.getPixelAt (x, y);
                // A pixel counts as dark only if all three channels are below 0x70, so a strongly
                // coloured pixel such as a blue one does not count as text.
                if (c.getRed() < 0x70 && c.getGreen() < 0x70 && c.getBlue() < 0x70)
                    ++dark;
            }
        // The threshold asks for more than a few stray dark pixels. The editor's text is printed
        // on failure to show what should have been visible.
        EXPECT_GT (dark, 15) << editor->getText();
    }
}
