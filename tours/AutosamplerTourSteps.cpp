/*
 * Holds the wording of the Expert Autosampler walkthrough, turns it into the list of steps that
 * make sense for the screen as it stands, and merges component rectangles for spotlights. The
 * caller says which source is selected and passes a callback that returns a rectangle for a
 * control group. The table is walked from top to bottom, rows whose group has no area are dropped,
 * and the rest get the hardware or the plugin wording. Nothing is kept between calls, so a list
 * fits the layout at the moment it was built and has to be built again after a change.
 */
#include "tours/AutosamplerTourSteps.h"

namespace
{
// One row of the walkthrough. The text pointers refer to string literals, so a row owns nothing.
// Fill `pluginTitle` and `pluginText` together: the title alone decides which pair is used, so a
// title without a text would take its body from a null pointer.
struct StepText
{
    // The place in the table sets the order of the steps, not the enum's number: LoopOrOneShot is
    // 14 and still comes before LoopFind, which is 13.
    AutosamplerTourTarget target;
    const char* title;
    const char* text;
    const char* pluginTitle = nullptr; // the plugin source's title and text where they differ
    const char* pluginText = nullptr;
};

using T = AutosamplerTourTarget;

// In screen order: Loop / One Shot stands above the loop finder, zone smoothing above velocity.
const StepText stepTexts[] = {
    { T::WorkflowMode, "Workflow mode",
      "Easy keeps the layout small. Expert shows every Autosampler option.\nUse Expert when you need dual layers, velocity layers, tail modes, zone smoothing, and the full summary row." },
    { T::InputSource, "Input source",
      "Hardware sends MIDI to your synth and records audio back through an interface.\nPlugin loads a virtual instrument inside Corvanta (in-process, or isolated if the plugin requires it).\nChoose the source first so the right row of controls stays visible." },
    { T::DevicesOrPluginFilters, "MIDI and audio devices",
      "First row on the hardware strip: pick the MIDI output port and the audio input you want to record from.\nConfirm drivers and permissions before a long run.",
      "Format filters, scan, quarantine",
      "Same row as the source toggle, left to right: CLAP, VST3, and AU filters limit what the picker lists.\nScan plugins opens the scan area below. Quarantine selected hides a broken list entry." },
    { T::ChannelOrInstrumentList, "Channel, monitor, test",
      "Second hardware row: MIDI channel, monitor, refresh devices, and test the path.\nUse Test after cable or interface changes.",
      "Instrument list and search",
      "The combo lists every scanned instrument; the magnifier filters the list without changing your selection until you pick a row.\nChoose the instrument here before Load." },
    { T::LoadAndShowUi, "Load and Show UI",
      "Load instantiates the selected plugin for autosampling.\nShow UI opens the plugin window for patches, MIDI learn, and meters. It stays gray until a plugin is loaded." },
    { T::SecondLayerAndMix, "Second layer and mix levels",
      "Second Layer adds a second hosted instrument row. Useful only after Layer 1 has a stable, loaded plugin.\nThe Layer 1 mix sets how much of layer 1 is baked into the render. When Second Layer is on, Layer 2 mix does the same for layer 2.\nBoth layers share the same incoming MIDI." },
    { T::Layer2Row, "Layer 2 instrument row",
      "Visible when Second Layer is enabled - same controls as layer 1 (list, search, Load, Show UI) for the second patch.\nBalance the two layers with the mix sliders on the row above." },
    { T::MeteringOrCalibration, "Input metering",
      "Path shows Hardware Synth vs Plugin routing. The line below reports peak and RMS from your audio input while hardware capture is armed.\nUse Calibrate velocity when you need consistent levels across notes on this path.",
      "Calibration",
      "Path shows which plugin Corvanta is using. The line below reports input gain and calibration state.\nCalibrate velocity runs the level helper for the current plugin (or dual-layer mix)." },
    { T::ScanAndPluginFolders, "Scan and plugin folders",
      "When the scan area is expanded, this block runs rescans, edits extra search paths, and manages the quarantine list.\nThis step is skipped when the scan panel is closed." },
    { T::SampleName, "Sample name",
      "The base name prefixes every rendered file and every velocity take.\nKeep it short, unique, and filesystem-safe." },
    { T::NoteStride, "Note stride (Every)",
      "Sets the spacing in semitones between captured keys (e.g. whole tone, minor third).\nSmaller steps mean more files and longer jobs." },
    { T::MiddleC, "Middle C in filenames",
      "C3 = 60 vs C4 = 60 only affects how MIDI numbers map to pitch names in filenames.\nMatch the convention your sampler or DAW expects before exporting." },
    { T::Sustain, "Sustain time",
      "How long each note is held at full level before note-off in the offline render.\nLonger sustains capture more steady-state tone but make the render slower." },
    { T::LoopOrOneShot, "Loop vs One Shot (capture)",
      "Loop - every captured note is searched for a seamless loop (pads, sustained tones).\nOne Shot - one natural decay per key, no loop search (drums, plucks, short hits).\nPick the mode that matches your sampler mapping." },
    { T::LoopFind, "Loop Find (algorithms)",
      "This row picks how Corvanta searches for loops after capture: Flux, X-ray, or Helix.\nHelix is a good first try for most sounds. Set this before Start so the imports match what you expect." },
    { T::ZoneSmoothing, "Zone smoothing",
      "Optional offline pass that gently aligns level and tone across neighboring zones in a multisample.\nLeave off unless you need it. Enable before Start so the job includes this step." },
    { T::Velocity, "Velocity",
      "Velocity Layers captures multiple dynamics per key in one job.\nSingle velocity uses one level for every note. Layers expect a comma-separated list of MIDI velocities (e.g. 30, 60, 90, 110)." },
    { T::RoundRobin, "Round Robin",
      "Optional multi-pass variation of plugin parameters (or hardware MIDI CCs) so repeated keys are not identical.\nFor plugins, this needs the in-process host with learnable parameters. Enable before Start if you need it." },
    { T::ReleaseTail, "Release tail",
      "True zero trims tightly at the detected release. Short tail keeps a short ring-out.\nFade softens the edge of a short tail to reduce clicks." },
    { T::RangeAndKeyboard, "Range and keyboard",
      "Drag the range control to set the first and last MIDI notes. The keyboard previews coverage.\nNarrow ranges finish faster." },
    { T::JobSummary, "Job summary",
      "Live totals for notes, velocities, Round Robin passes, sustain, algorithm, tail mode, and offline MIDI policy.\nUse it to sanity-check the scope before committing to a long render." },
    { T::Start, "Start Autosampling",
      "Runs the offline multisample job with the settings above. Click again while running to stop.\nThe editor opens when the job completes. Run Calibrate first if the summary or levels look off." },
};
} // namespace

// Because hidden groups are left out, a step's index in the result says nothing about its group.
// Each step therefore carries its target number, which the tour later uses to ask for a fresh
// rectangle.
std::vector<AutosamplerOnboardingTourStep> appendAutosamplerTourSteps (bool hardwareSource,
                                                                      const std::function<juce::Rectangle<int> (int target)>& boundsOf)
{
    std::vector<AutosamplerOnboardingTourStep> steps;
    for (const auto& s : stepTexts)
    {
        const int target = (int) s.target;
        // Calling an empty std::function throws, so it is tested first. Without a callback each
        // row gets an empty rectangle and the result is an empty list.
        const auto r = boundsOf ? boundsOf (target) : juce::Rectangle<int>();
        if (r.getWidth() <= 0 || r.getHeight() <= 0)
            continue;
        // A row without its own plugin wording, such as the input source, keeps its general text
        // for both sources.
        const bool plugin = ! hardwareSource && s.pluginTitle != nullptr;
        steps.push_back ({ target, juce::String (plugin ? s.pluginTitle : s.title), juce::String (plugin ? s.pluginText : s.text) });
    }
    return steps;
}

// Works by converting each part from its own coordinates to those of `relativeTo` and growing one
// rectangle around them. Parts at x 10 and x 50, both 20 wide and on one line, give a rectangle
// from 10 to 70 that includes the gap. Null entries are allowed, and the result is empty when no
// part qualifies.
juce::Rectangle<int> uniteVisibleTourBounds (juce::Component& relativeTo, std::initializer_list<const juce::Component*> parts)
{
    juce::Rectangle<int> result;
    for (const auto* c : parts)
    {
        // isVisible() reads the component's own flag, so a hidden parent does not exclude a part
        // here.
        if (c == nullptr || ! c->isVisible())
            continue;
        const auto r = relativeTo.getLocalArea (c, c->getLocalBounds());
        if (r.isEmpty())
            continue;
        // The first part is taken as it is. A union with the empty starting rectangle would
        // stretch the result to the origin at 0, 0.
        result = result.isEmpty() ? r : result.getUnion (r);
    }
    return result;
}
