#pragma once

// The Help menu's tools and the updates dialog: the support contact box, the plugin load test
// (loads one VST3 file in this process and reports every phase with its timing), and the
// "Check for updates" dialog's content. Message thread only.

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <optional>

/** The support address and the downloads page (set when the program is built). */
juce::String supportEmailAddress();
juce::String downloadsPageAddress();

/** Opens `url` with the desktop's opener. False when no opener (xdg-open) is on PATH, since the
    framework reports success whenever it could start a process at all. */
bool launchInDefaultBrowserChecked (const juce::URL& url);

/** The opener program the launch uses when found on PATH. */
juce::File findDesktopOpener();

namespace corvanta_contact_ui
{
/** The asynchronous "You need help?" box; returns at once. */
void showSupportContactChooserAsync (juce::Component* parent);
}

/** The support box's callback: 1 launches the mail link, with a fallback box naming the address
    when the launch fails and the parent still exists. */
void onSupportContactChoice (int result, juce::Component::SafePointer<juce::Component> parent);

/** Whether the system's own file chooser can offer files and folders in one dialog. */
bool nativeChooserPicksFilesAndFolders();

/** The plugin load test's chooser: files and bundle folders. Where the system's chooser cannot
    pick both, JUCE's own browser is used even when `useNativeDialog` asks for the system's. */
std::unique_ptr<juce::FileChooser> makePluginLoadTestChooser (const juce::File& startFolder, bool useNativeDialog);

/** The folder the plugin load test's chooser opens in: ~/.vst3 when it exists, else home. */
juce::File pluginLoadTestStartFolder();

bool findInstrumentDescriptionForPath (const juce::String& path, juce::PluginDescription& outDescription, juce::String& outError);
std::optional<juce::PluginDescription> pickInstrumentDescription (const juce::OwnedArray<juce::PluginDescription>& found);

/** Scans, creates, prepares and releases one plugin file; one log line per phase. */
juce::String runPluginLoadProbe (const juce::String& path, double sampleRate);

/** The content of the "Check for updates" dialog. */
class UpdatesDialogContent : public juce::Component
{
public:
    UpdatesDialogContent();
    void resized() override;
    void openDownloadsPage();

    juce::Label titleLabel, bodyLabel;
    juce::TextButton openButton { "Open downloads & release notes" };
    juce::TextButton closeButton { "Close" };
};
