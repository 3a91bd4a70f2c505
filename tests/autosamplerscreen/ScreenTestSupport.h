/*
 * Gives window tests a private set of user folders, drives the message loop so posted work takes
 * effect, and records a screen as a PNG or as JSON that jq filters can query. Snapshots and dumps
 * share one folder under the test binary directory, and a later write under the same name replaces
 * the earlier one. A dump pairs a map from control address to member name with a walk of the
 * component tree. Both kinds of record capture the state at the moment of the call, so messages
 * still queued must be pumped first.
 */
#pragma once

// Shared helpers of the Autosampler screen's window tests: a screen at a size, snapshots and the
// JSON dump of every child control.

#include "autosampler/screen/AutosamplerComponent.h"

#include "base/Settings.h"
#include "common/TestSupport.h"
#include "import/HomeRedirect.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <map>

namespace screentest
{
/** A fresh HOME (where the catalogue finds ~/.vst3 and ~/.clap) and per-user data folder for one
    screen: its plugin files, host flags and quarantine never reach the user's own, nor the next test. */
struct HermeticUserFolders
{
    // Runs after the members are built, so the data folder override is already in place when the
    // directory itself is created.
    HermeticUserFolders() { temp.file ("data").createDirectory(); }

    juce::File home() const { return temp.folder; }
    juce::File dataFolder() const { return temp.file ("data"); }

    // Must stay the first member: the two below are built from its path, and reverse destruction
    // ends both redirects before the folder object goes.
    corvanta::test::TempFolder temp;
    corvanta::test::HomeRedirect homeRedirect { temp.folder };
    ScopedUserDataFolderForTesting data { temp.file ("data") };
};

inline juce::File snapshotFolder()
{
    auto folder = juce::File (CORVANTA_TEST_BINARY_DIR).getChildFile ("snapshots");
    folder.createDirectory();
    return folder;
}

inline void writeImage (const juce::Image& image, const juce::String& name)
{
    auto file = snapshotFolder().getChildFile (name + ".png");
    // FileOutputStream appends to an existing file, so without this delete a new PNG would land
    // behind the old one's bytes.
    file.deleteFile();
    juce::FileOutputStream out (file);
    juce::PNGImageFormat().writeImageToStream (image, out);
}

inline juce::Image snapshot (juce::Component& c, const juce::String& name)
{
    auto image = c.createComponentSnapshot (c.getLocalBounds(), true, 1.0f);
    writeImage (image, name);
    return image;
}

/** Runs pending asynchronous messages (the screen posts its restyle and source switches). */
inline void pump (int milliseconds = 30)
{
    // Call on the message thread. It dispatches for the given time, so messages posted by other
    // messages also run if they fall inside it.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds);
}

/** A click as the user makes it: JUCE delivers triggerClick through the message loop. */
inline void click (juce::Button& b)
{
    b.triggerClick();
    // Without this the button's handler would not have run on return. A handler that posts longer
    // work may need a further pump().
    pump (5);
}

inline juce::String describe (juce::Component& c)
{
    if (auto* b = dynamic_cast<juce::Button*> (&c))
        return b->getButtonText();
    if (auto* l = dynamic_cast<juce::Label*> (&c))
        return l->getText();
    // Id 0 means no item is selected; the placeholder is then reported, as that is what the user
    // sees.
    if (auto* cb = dynamic_cast<juce::ComboBox*> (&c))
        return cb->getSelectedId() > 0 ? cb->getText() : cb->getTextWhenNothingSelected();
    if (auto* e = dynamic_cast<juce::TextEditor*> (&c))
        return e->getText();
    // Other kinds, such as sliders, give an empty string, so their rows carry no value.
    return {};
}

/** Every child below `root` (name = the control's member name where known) as a JSON array. */
inline juce::var dumpChildren (juce::Component& root, const std::map<const juce::Component*, juce::String>& names)
{
    juce::Array<juce::var> rows;
    std::function<void (juce::Component&)> walk = [&] (juce::Component& parent)
    {
        for (auto* c : parent.getChildren())
        {
            // Lookup is by address. A component missing from the map gets no row, though its
            // children are still walked.
            auto it = names.find (c);
            if (it != names.end())
            {
                auto* row = new juce::DynamicObject();
                row->setProperty ("name", it->second);
                row->setProperty ("visible", c->isVisible());
                // "visible" is the control's own flag, while "showing" also needs visible parents
                // and a window on the desktop. A control on a hidden page is visible but not
                // showing.
                row->setProperty ("showing", c->isShowing());
                row->setProperty ("enabled", c->isEnabled());
                row->setProperty ("alpha", (double) c->getAlpha());
                // getBounds() is relative to the direct parent, so it is converted to root's
                // space: a control at (10, 5) in a panel at (100, 200) is listed at (110, 205).
                const auto b = root.getLocalArea (c->getParentComponent(), c->getBounds());
                row->setProperty ("bounds", juce::Array<juce::var> { b.getX(), b.getY(), b.getWidth(), b.getHeight() });
                row->setProperty ("text", describe (*c));
                // Present for buttons only; a filter reading it from another row gets null.
                if (auto* button = dynamic_cast<juce::Button*> (c))
                    row->setProperty ("toggled", button->getToggleState());
                if (auto* tip = dynamic_cast<juce::SettableTooltipClient*> (c))
                    row->setProperty ("tooltip", tip->getTooltip());
                // The var takes a counted reference to the raw object, which frees it with the
                // last copy.
                rows.add (juce::var (row));
            }
            // Outside the name check on purpose, so a named control inside an unnamed container is
            // still found.
            walk (*c);
        }
    };
    walk (root);
    return rows;
}
// Each entry must be a component member held by value and reachable from here, as its address is
// taken; a renamed member stops the build. A control left out gets no row in the dumps.
#define SCREEN_CONTROLS(X)                                                                                                             \
    X (backToEditorButton) X (titleLabel) X (sourceTabs) X (hardwareSourceButton) X (pluginSourceButton) X (easyWorkflowButton)       \
    X (expertWorkflowButton) X (pathStatusLabel) X (statusLabel) X (summaryLabel) X (progressBar) X (midiOutCombo) X (audioInputCombo) \
    X (midiChannelCombo) X (monitorToggle) X (monoToggle) X (refreshDevicesButton) X (monitorLabel) X (monitorVolumeSlider)           \
    X (testMidiAudioButton) X (pluginSearchEditor) X (pluginSearchCloseButton) X (pluginSearchButton) X (layer2SearchButton)          \
    X (pluginChooser) X (pluginChooserButton) X (layer1Label) X (layer2Label) X (secondLayerToggle) X (layer2Chooser)                 \
    X (layer2ChooserButton) X (loadPluginButton) X (loadLayer2Button) X (showPluginUiButton) X (showLayer2UiButton)                   \
    X (layer1MixSlider) X (layer2MixSlider) X (quarantineSelectedButton) X (filterVst3Toggle) X (filterAuToggle) X (filterClapToggle) \
    X (filterVst2Toggle) X (clapUiHalfScaleToggle) X (minimalAuToggle) X (scanPanelToggleButton) X (scanPluginsButton)                \
    X (retryQuarantinedButton) X (skipScanButton) X (scanVst3Toggle) X (scanAuToggle) X (scanClapToggle) X (scanVst2Toggle)           \
    X (scanPanelCloseButton) X (pluginScanHeaderLabel) X (scanFormatsLabel) X (scanPathsEditor) X (addFolderButton)                   \
    X (useDefaultFoldersButton) X (showQuarantineButton) X (clearQuarantineButton) X (noteSpacingLabel) X (noteSpacingCombo)          \
    X (semitonesLabel) X (middleCLabel) X (middleCCombo) X (middleCButtonsLabel) X (middleCC3Button) X (middleCC4Button)              \
    X (sustainLabel) X (sustainSlider) X (velocityLabel) X (velocitySlider) X (velocityLayersToggle) X (velocityListLabel)             \
    X (velocityListEditor) X (multipleVelocityRoundsLabel) X (randomizeVariationsLabel) X (nameLabel) X (nameEditor)                  \
    X (separatorLabel) X (separatorCombo) X (suffixLabel) X (suffixCombo) X (releaseTailLabel) X (shortTailButton) X (trueZeroButton)  \
    X (loopDetectionLabel) X (helixBlendLabel) X (fluxButton) X (xrayButton) X (helixButton) X (loopModeButton) X (oneShotButton)     \
    X (fadeLabel) X (fadeSlider) X (legacyMidiToggle) X (extendedGapToggle) X (startButton) X (calibrateButton) X (noiseFloorButton)  \
    X (tailStrictnessSlider) X (tailLabel) X (inputGainLabel) X (rangeStartLabel) X (rangeEndLabel) X (startNoteCombo)                \
    X (startOctaveCombo) X (endNoteCombo) X (endOctaveCombo) X (noteRangeSlider) X (keyboard) X (roundRobinToggle)                    \
    X (roundRobinSetupButton) X (zoneSmoothingToggle)

/** The member name of every control the dumps list. */
inline std::map<const juce::Component*, juce::String> controlNames (AutosamplerComponent& s)
{
    std::map<const juce::Component*, juce::String> names;
// The # turns the member into its own text: startButton becomes names[&s.startButton] =
// "startButton". The addresses hold only for this screen instance.
#define NAME_ENTRY(m) names[&s.m] = #m;
    SCREEN_CONTROLS (NAME_ENTRY)
#undef NAME_ENTRY
    return names;
}

/** Writes the dump of every named child of `screen` beside the snapshots and returns the file. */
inline juce::File writeControlDump (AutosamplerComponent& screen, const juce::String& name)
{
    auto file = snapshotFolder().getChildFile (name + ".json");
    file.replaceWithText (juce::JSON::toString (dumpChildren (screen, controlNames (screen))));
    return file;
}

/** jq's raw output of `filter` over `file` (with string arguments), trimmed; "<jq failed>" when jq
    could not run or rejected the filter. */
inline juce::String jq (const juce::File& file, const juce::String& filter, const juce::StringPairArray& args = {})
{
    // Passed as an array, not a shell line, so quotes, pipes and $ in a filter need no shell
    // escaping.
    juce::StringArray command { "jq", "-r" };
    // --argjson parses each value as JSON: 3 arrives as a number, and a string must carry its own
    // double quotes or jq rejects it.
    for (const auto& key : args.getAllKeys())
        command.addArray ({ "--argjson", key, args[key] });
    command.addArray ({ filter, file.getFullPathName() });
    juce::ChildProcess process;
    if (! process.start (command, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
        return "<jq failed>";
    // Read before waiting: jq could block on a full pipe if nobody drained it. This read ends when
    // the output closes; the ten seconds limit only the wait after it.
    const auto output = process.readAllProcessOutput();
    process.waitForProcessToFinish (10000);
    // A failure here adds jq's own message, caught through stderr, so test for the "<jq failed>"
    // prefix, not equality. A filter that yields false still exits with 0 and returns "false".
    return process.getExitCode() == 0 ? output.trim() : "<jq failed> " + output.trim();
}
} // namespace screentest
