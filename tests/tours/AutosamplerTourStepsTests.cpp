// The Expert Autosampler walkthrough's steps: every title and text by source, in screen order, and
// a group left out exactly when its spotlight is empty at the moment the list is built.

#include "tours/AutosamplerTourSteps.h"

#include <gtest/gtest.h>

#include <set>

namespace
{
using T = AutosamplerTourTarget;

// One expected step with its wording for both sources. The hardware and plugin strings stand side
// by side even where they are equal, so a change to shared wording has to be made in both columns.
// They differ in three rows: DevicesOrPluginFilters, ChannelOrInstrumentList and
// MeteringOrCalibration. The place of a row in the array is part of the expectation too: one test
// compares by index, the other filters the array to get its expected order.
struct Row
{
    // Held as the enum, while a built step carries its target as a plain int, so the comparisons
    // below cast this value to int first.
    T target;
    const char *hardwareTitle, *hardwareText, *pluginTitle, *pluginText;
};

// Screen order: Loop / One Shot before the loop finder, zone smoothing before velocity.
const Row rows[] = {
        { T::WorkflowMode, "Workflow mode", "Easy keeps the layout small. Expert shows every Autosampler option.\nUse Expert when you need dual layers, velocity layers, tail modes, zone smoothing, and the full summary row.",
          "Workflow mode", "Easy keeps the layout small. Expert shows every Autosampler option.\nUse Expert when you need dual layers, velocity layers, tail modes, zone smoothing, and the full summary row." },
        { T::InputSource, "Input source", "Hardware sends MIDI to your synth and records audio back through an interface.\nPlugin loads a virtual instrument inside Corvanta (in-process, or isolated if the plugin requires it).\nChoose the source first so the right row of controls stays visible.",
          "Input source", "Hardware sends MIDI to your synth and records audio back through an interface.\nPlugin loads a virtual instrument inside Corvanta (in-process, or isolated if the plugin requires it).\nChoose the source first so the right row of controls stays visible." },
        { T::DevicesOrPluginFilters, "MIDI and audio devices", "First row on the hardware strip: pick the MIDI output port and the audio input you want to record from.\nConfirm drivers and permissions before a long run.",
          "Format filters, scan, quarantine", "Same row as the source toggle, left to right: CLAP, VST3, and AU filters limit what the picker lists.\nScan plugins opens the scan area below. Quarantine selected hides a broken list entry." },
        { T::ChannelOrInstrumentList, "Channel, monitor, test", "Second hardware row: MIDI channel, monitor, refresh devices, and test the path.\nUse Test after cable or interface changes.",
          "Instrument list and search", "The combo lists every scanned instrument; the magnifier filters the list without changing your selection until you pick a row.\nChoose the instrument here before Load." },
        { T::LoadAndShowUi, "Load and Show UI", "Load instantiates the selected plugin for autosampling.\nShow UI opens the plugin window for patches, MIDI learn, and meters. It stays gray until a plugin is loaded.",
          "Load and Show UI", "Load instantiates the selected plugin for autosampling.\nShow UI opens the plugin window for patches, MIDI learn, and meters. It stays gray until a plugin is loaded." },
        { T::SecondLayerAndMix, "Second layer and mix levels", "Second Layer adds a second hosted instrument row. Useful only after Layer 1 has a stable, loaded plugin.\nThe Layer 1 mix sets how much of layer 1 is baked into the render. When Second Layer is on, Layer 2 mix does the same for layer 2.\nBoth layers share the same incoming MIDI.",
          "Second layer and mix levels", "Second Layer adds a second hosted instrument row. Useful only after Layer 1 has a stable, loaded plugin.\nThe Layer 1 mix sets how much of layer 1 is baked into the render. When Second Layer is on, Layer 2 mix does the same for layer 2.\nBoth layers share the same incoming MIDI." },
        { T::Layer2Row, "Layer 2 instrument row", "Visible when Second Layer is enabled - same controls as layer 1 (list, search, Load, Show UI) for the second patch.\nBalance the two layers with the mix sliders on the row above.",
          "Layer 2 instrument row", "Visible when Second Layer is enabled - same controls as layer 1 (list, search, Load, Show UI) for the second patch.\nBalance the two layers with the mix sliders on the row above." },
        { T::MeteringOrCalibration, "Input metering", "Path shows Hardware Synth vs Plugin routing. The line below reports peak and RMS from your audio input while hardware capture is armed.\nUse Calibrate velocity when you need consistent levels across notes on this path.",
          "Calibration", "Path shows which plugin Corvanta is using. The line below reports input gain and calibration state.\nCalibrate velocity runs the level helper for the current plugin (or dual-layer mix)." },
        { T::ScanAndPluginFolders, "Scan and plugin folders", "When the scan area is expanded, this block runs rescans, edits extra search paths, and manages the quarantine list.\nThis step is skipped when the scan panel is closed.",
          "Scan and plugin folders", "When the scan area is expanded, this block runs rescans, edits extra search paths, and manages the quarantine list.\nThis step is skipped when the scan panel is closed." },
        { T::SampleName, "Sample name", "The base name prefixes every rendered file and every velocity take.\nKeep it short, unique, and filesystem-safe.",
          "Sample name", "The base name prefixes every rendered file and every velocity take.\nKeep it short, unique, and filesystem-safe." },
        { T::NoteStride, "Note stride (Every)", "Sets the spacing in semitones between captured keys (e.g. whole tone, minor third).\nSmaller steps mean more files and longer jobs.",
          "Note stride (Every)", "Sets the spacing in semitones between captured keys (e.g. whole tone, minor third).\nSmaller steps mean more files and longer jobs." },
        { T::MiddleC, "Middle C in filenames", "C3 = 60 vs C4 = 60 only affects how MIDI numbers map to pitch names in filenames.\nMatch the convention your sampler or DAW expects before exporting.",
          "Middle C in filenames", "C3 = 60 vs C4 = 60 only affects how MIDI numbers map to pitch names in filenames.\nMatch the convention your sampler or DAW expects before exporting." },
        { T::Sustain, "Sustain time", "How long each note is held at full level before note-off in the offline render.\nLonger sustains capture more steady-state tone but make the render slower.",
          "Sustain time", "How long each note is held at full level before note-off in the offline render.\nLonger sustains capture more steady-state tone but make the render slower." },
        { T::LoopOrOneShot, "Loop vs One Shot (capture)", "Loop - every captured note is searched for a seamless loop (pads, sustained tones).\nOne Shot - one natural decay per key, no loop search (drums, plucks, short hits).\nPick the mode that matches your sampler mapping.",
          "Loop vs One Shot (capture)", "Loop - every captured note is searched for a seamless loop (pads, sustained tones).\nOne Shot - one natural decay per key, no loop search (drums, plucks, short hits).\nPick the mode that matches your sampler mapping." },
        { T::LoopFind, "Loop Find (algorithms)", "This row picks how Corvanta searches for loops after capture: Flux, X-ray, or Helix.\nHelix is a good first try for most sounds. Set this before Start so the imports match what you expect.",
          "Loop Find (algorithms)", "This row picks how Corvanta searches for loops after capture: Flux, X-ray, or Helix.\nHelix is a good first try for most sounds. Set this before Start so the imports match what you expect." },
        { T::ZoneSmoothing, "Zone smoothing", "Optional offline pass that gently aligns level and tone across neighboring zones in a multisample.\nLeave off unless you need it. Enable before Start so the job includes this step.",
          "Zone smoothing", "Optional offline pass that gently aligns level and tone across neighboring zones in a multisample.\nLeave off unless you need it. Enable before Start so the job includes this step." },
        { T::Velocity, "Velocity", "Velocity Layers captures multiple dynamics per key in one job.\nSingle velocity uses one level for every note. Layers expect a comma-separated list of MIDI velocities (e.g. 30, 60, 90, 110).",
          "Velocity", "Velocity Layers captures multiple dynamics per key in one job.\nSingle velocity uses one level for every note. Layers expect a comma-separated list of MIDI velocities (e.g. 30, 60, 90, 110)." },
        { T::RoundRobin, "Round Robin", "Optional multi-pass variation of plugin parameters (or hardware MIDI CCs) so repeated keys are not identical.\nFor plugins, this needs the in-process host with learnable parameters. Enable before Start if you need it.",
          "Round Robin", "Optional multi-pass variation of plugin parameters (or hardware MIDI CCs) so repeated keys are not identical.\nFor plugins, this needs the in-process host with learnable parameters. Enable before Start if you need it." },
        { T::ReleaseTail, "Release tail", "True zero trims tightly at the detected release. Short tail keeps a short ring-out.\nFade softens the edge of a short tail to reduce clicks.",
          "Release tail", "True zero trims tightly at the detected release. Short tail keeps a short ring-out.\nFade softens the edge of a short tail to reduce clicks." },
        { T::RangeAndKeyboard, "Range and keyboard", "Drag the range control to set the first and last MIDI notes. The keyboard previews coverage.\nNarrow ranges finish faster.",
          "Range and keyboard", "Drag the range control to set the first and last MIDI notes. The keyboard previews coverage.\nNarrow ranges finish faster." },
        { T::JobSummary, "Job summary", "Live totals for notes, velocities, Round Robin passes, sustain, algorithm, tail mode, and offline MIDI policy.\nUse it to sanity-check the scope before committing to a long render.",
          "Job summary", "Live totals for notes, velocities, Round Robin passes, sustain, algorithm, tail mode, and offline MIDI policy.\nUse it to sanity-check the scope before committing to a long render." },
        { T::Start, "Start Autosampling", "Runs the offline multisample job with the settings above. Click again while running to stop.\nThe editor opens when the job completes. Run Calibrate first if the summary or levels look off.",
          "Start Autosampling", "Runs the offline multisample job with the settings above. Click again while running to stop.\nThe editor opens when the job completes. Run Calibrate first if the summary or levels look off." },
};

// Builds the step list as if the groups in `empty` had nothing on screen. The decision is made
// through the spotlight callback alone, so no Autosampler component is needed: a target in the set
// gets an empty rectangle and the others get one with area. An empty set therefore stands for a
// window where all groups are visible, and a set of all targets for one where none is.
std::vector<AutosamplerOnboardingTourStep> stepsWithEmpty (bool hardware, const std::set<T>& empty)
{
    // The callback holds `empty` by reference. That is enough here because the list comes back
    // finished from this call, and the caller's set, even a temporary `{}`, lives until the full
    // expression ends.
    return appendAutosamplerTourSteps (hardware, [&] (int target)
    {
        // The callback receives the target as an int, so it is cast back to T for the lookup. A
        // default rectangle has zero width and height and counts as empty. The 30 x 40 size of the
        // other one matters only in that it is not zero; its position is not checked by these
        // tests.
        return empty.count ((T) target) > 0 ? juce::Rectangle<int>() : juce::Rectangle<int> (10, 20, 30, 40);
    });
}
} // namespace

// Compares the full list with the table by index, once for each source. Since target, title and
// text are checked at the same position, a swapped pair of steps fails even if both are present
// with the right words. Adding a step to the walkthrough means adding a row here at its place on
// screen, otherwise the size check stops the test.
TEST (AutosamplerTourSteps, EveryGroupOnScreenGivesItsTitleAndTextBySourceInScreenOrder)
{
    // Both sources go through the same rows, so the set of targets and their order must not depend
    // on the source when all spotlights have area; only the wording may.
    for (bool hardware : { true, false })
    {
        // The trace is attached to failures inside this pass of the loop, which is what tells a
        // hardware mismatch from a plugin one, as the expectations below are the same lines for
        // both.
        SCOPED_TRACE (hardware ? "hardware" : "plugin");
        const auto steps = stepsWithEmpty (hardware, {});
        // This has to be an ASSERT and has to come before the loop: the loop runs to steps.size()
        // and reads rows[i], so a longer list would read past the end of the table. On a mismatch
        // the test body returns here, and a failure for hardware means the plugin pass is not run.
        ASSERT_EQ (steps.size(), std::size (rows));
        for (size_t i = 0; i < steps.size(); ++i)
        {
            // Counts from 1, so "step 14" in a failure message is rows[13], the Loop / One Shot
            // row.
            SCOPED_TRACE ("step " + std::to_string (i + 1));
            EXPECT_EQ (steps[i].target, (int) rows[i].target);
            // The source picks the column. At index 2, for example, hardware must give "MIDI and
            // audio devices" and plugin "Format filters, scan, quarantine", both for the target
            // DevicesOrPluginFilters.
            EXPECT_EQ (steps[i].title, hardware ? rows[i].hardwareTitle : rows[i].pluginTitle);
            EXPECT_EQ (steps[i].text, hardware ? rows[i].hardwareText : rows[i].pluginText);
        }
    }
}

// Checks that leaving groups out is a pure filter: what remains has the order of the full table,
// with no gap, placeholder or reordering. Wording is not compared here, since the test above
// covers it. The last part checks which rectangles count as empty, with a callback of its own.
TEST (AutosamplerTourSteps, AGroupWithAnEmptySpotlightIsLeftOutAndTheRestKeepTheirOrder)
{
    // One window state: `empty` names the groups without a spotlight, and `why` labels the failure
    // message. The number of steps is not stored but follows from the table, so a new row needs no
    // change to the cases, except to the one that hides every group.
    struct Case
    {
        const char* why;
        bool hardware;
        // A set, so the order in which a case names its targets has no effect; the "every group
        // hidden" case lists LoopFind before LoopOrOneShot, unlike the table, and still means the
        // same.
        std::set<T> empty;
    };
    // With 22 rows the cases leave 18, 20, 20 and 0 steps. The third removes both ends of the
    // list, where a mistake in handling the first or last entry would show, and the fourth expects
    // an empty list rather than a leftover step.
    const Case cases[] = {
        { "hardware: no plugin rows, no scan panel", true, { T::LoadAndShowUi, T::SecondLayerAndMix, T::Layer2Row, T::ScanAndPluginFolders } },
        { "plugin, second layer off, scan panel closed", false, { T::Layer2Row, T::ScanAndPluginFolders } },
        { "the first and the last", false, { T::WorkflowMode, T::Start } },
        { "every group hidden", false, { T::WorkflowMode, T::InputSource, T::DevicesOrPluginFilters, T::ChannelOrInstrumentList,
                                          T::LoadAndShowUi, T::SecondLayerAndMix, T::Layer2Row, T::MeteringOrCalibration,
                                          T::ScanAndPluginFolders, T::SampleName, T::NoteStride, T::MiddleC, T::Sustain, T::LoopFind,
                                          T::LoopOrOneShot, T::Velocity, T::RoundRobin, T::ZoneSmoothing, T::ReleaseTail,
                                          T::RangeAndKeyboard, T::JobSummary, T::Start } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.why);
        // The expected order is worked out from the table by dropping the rows named in the case.
        // For the second case this drops indexes 6 and 8, so MeteringOrCalibration follows
        // directly after SecondLayerAndMix, and SampleName comes next.
        std::vector<int> expected;
        for (const auto& r : rows)
            if (c.empty.count (r.target) == 0)
                expected.push_back ((int) r.target);
        std::vector<int> got;
        // The temporary list lives as long as the loop, so iterating over the returned value
        // directly is fine. Only targets are collected, which keeps the comparison below to order
        // and presence.
        for (const auto& s : stepsWithEmpty (c.hardware, c.empty))
            got.push_back (s.target);
        // Comparing whole vectors catches a missing, an extra and a misplaced step in one check,
        // and a failure prints both lists of target numbers.
        EXPECT_EQ (got, expected);
    }
    // A spotlight of no width or no height counts as empty.
    const auto thin = appendAutosamplerTourSteps (false, [] (int target)
    {
        // Sustain gets 0 x 30 and Start 30 x 0, so each is empty in one dimension only, and a
        // check that looked at just the width or just the height would let one of them through.
        // All other targets get 1 x 1, the smallest rectangle with area, which must still be
        // enough to keep a step.
        return target == (int) T::Sustain ? juce::Rectangle<int> (5, 5, 0, 30) : target == (int) T::Start ? juce::Rectangle<int> (5, 5, 30, 0)
                                                                                                             : juce::Rectangle<int> (0, 0, 1, 1);
    });
    // 22 rows less the two thin ones gives 20. The size alone would also fit if two other steps
    // had been dropped, so the loop below checks that the two missing ones are Sustain and Start.
    EXPECT_EQ (thin.size(), std::size (rows) - 2);
    for (const auto& s : thin)
        EXPECT_TRUE (s.target != (int) T::Sustain && s.target != (int) T::Start) << s.target;
}
