/*
 * Sets up the plugin catalogue at start-up and holds its timer and screen plumbing. Start-up
 * registers the plugin formats, assigns the data file paths, then runs the loading steps in a
 * fixed order and ends by refreshing the chooser. Status texts and list refreshes go out through
 * the hooks pointer, which is never null.
 */
#include "plugins/PluginCatalogue.h"

#include "base/Settings.h"
#include "pluginhost/CorvantaClapPluginFormat.h"

// Without a screen, the catalogue's own default hooks object stands in, so calls through the
// pointer need no null check. A passed object is not owned and must outlive its use here.
PluginCatalogue::PluginCatalogue (PluginScreenHooks* screenHooks)
    : hooks (screenHooks != nullptr ? screenHooks : &defaultHooks)
{
}

PluginCatalogue::~PluginCatalogue()
{
    // Stopped first, so no validation tick arrives while members are being destroyed.
    stopTimer();
    folderChooser.reset();
}

void PluginCatalogue::startUp()
{
    ensureClapFormatRegistered();
    // Assigns the file members, which are empty until then, so it precedes the loading steps.
    initPluginDataFiles();
    loadKnownPluginListCache();
    validateStoredPlugins();
    // The first tick comes a minute later, hence the direct validation just before.
    startTimer (60000);
    applyPersistedQuarantineToKnownPluginList();
    loadPluginStability();
    loadPluginFormatPreferences();
    loadPluginHostFlags();
    recoverFromPreviousPluginCrash();
    useDefaultPluginSearchFolders();
    hooks->refreshPluginChooser();
}

void PluginCatalogue::timerCallback()
{
    validateStoredPlugins();
}

void PluginCatalogue::setStatus (const juce::String& text)
{
    hooks->setStatusText (text);
}

void PluginCatalogue::ensureClapFormatRegistered()
{
    // A repeated call must not add the same formats twice.
    if (clapFormatRegistered)
        return;
    formatManager.addDefaultFormats();
    // The format manager takes ownership of the released pointer.
    formatManager.addFormat (createClapPluginFormat().release());
    clapFormatRegistered = true;
}

void PluginCatalogue::initPluginDataFiles()
{
    const auto folder = getUserDataFolder();
    folder.createDirectory();

    quarantineListFile = folder.getChildFile ("plugin-quarantine.txt");
    quarantineDescriptionsFile = folder.getChildFile ("plugin-quarantine-descriptions.xml");
    scanStateFile = folder.getChildFile ("plugin-scan-state.txt");
    pluginCacheFile = folder.getChildFile ("plugin-cache.xml");
    pluginStabilityFile = folder.getChildFile ("plugin-stability.xml");
    pluginFormatPreferencesFile = folder.getChildFile ("plugin-format-preferences.xml");
    pluginHostFlagsFile = folder.getChildFile ("plugin-host-flags.xml");
    hostDiagnosticsLogFile = folder.getChildFile ("plugin-host-diagnostics.log");
    pluginLiveTraceFile = folder.getChildFile ("plugin-host-live-trace.log");
    pluginRuntimeStateFile = folder.getChildFile ("plugin-runtime-state.txt");
    runtimeHostStateFile = folder.getChildFile ("plugin-runtime-host-state.txt");
    runtimeHostCommandFile = folder.getChildFile ("plugin-runtime-host-command.txt");
    isolatedHostListFile = folder.getChildFile ("plugin-isolated-host-list.txt");
    nativeUiAllowListFile = folder.getChildFile ("plugin-native-ui-allow-list.txt");

    // The host lists are read through the paths set above.
    ensureIsolatedHostListFile();
    ensureNativeUiAllowListFile();
    loadQuarantineList();
    if (scanStateFile.existsAsFile())
        scanStateFile.deleteFile();
    hooks->refreshQuarantineWindowList();
}

void PluginCatalogue::ensureScanFailureListFile()
{
    // An already assigned path is kept, so repeated calls change nothing.
    if (scanFailureListFile != juce::File())
        return;
    const auto folder = getUserDataFolder();
    folder.createDirectory();
    scanFailureListFile = folder.getChildFile ("plugin-scan-failures.txt");
}
