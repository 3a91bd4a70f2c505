#pragma once

// The per-user data folder and the one settings store of the process.
//
// Threads: `sharedApplicationProperties` configures and opens the settings file once, on its
// first call (normally the message thread during start-up), guarded by the static initialiser.
// After that any thread may read and write single keys: each juce::PropertiesFile guards its
// key/value set with its own lock. Saving runs on the thread that calls saveSettingsIfNeeded, or
// on the message thread 3000 ms after the last change.

#include <juce_data_structures/juce_data_structures.h>

/** The folder "Corvanta" in the user's application-data folder (~/.config/Corvanta),
    created when missing. Plugin records, logs, the crash database and the settings file
    all live here. Safe on any thread. */
juce::File getUserDataFolder();

/** The process-wide settings: `Corvanta.settings` in `getUserDataFolder()`, XML, saved
    3000 ms after a change (saveSettingsIfNeeded). There is exactly one in-memory copy per process; never open a
    second properties object on the same file. `getUserSettings()` may return nullptr when the
    file cannot be opened: readers then return their default and writers do nothing. */
juce::ApplicationProperties& sharedApplicationProperties();

/** Writes `Corvanta.settings` now when it has unsaved changes (it is also written 3000 ms after
    each change). The file is written whole through a temporary beside it. Returns false when the
    write failed: the user is told once why (SaveFailureNotices.h), the changes stay in memory,
    marked unsaved, and go with the next save. Call it instead of the properties' saveIfNeeded.
    Any thread. */
bool saveSettingsIfNeeded();

/** The same for the given settings (the shared user settings, as a caller holds them). */
bool saveSettingsIfNeeded (juce::PropertiesFile& settings);

/** Closes the settings file at the end of the process, after a last saveSettingsIfNeeded. */
void closeSettingsFile();

/** The text scale factor of the settings: 1.25 when `uiTextScalePct` / 100 is at least 1.125,
    else 1.0 (also 1.0 without a settings object). */
float uiTextScaleFactor (juce::PropertiesFile* settings);

/** Points the data folder, and the settings file with it, at another folder (an empty File
    restores the real one). Pending settings changes are saved and the settings are reopened
    from the new folder. Tests use it so that nothing touches the user's real ~/.config; call
    it only while no other thread uses the settings. */
void setUserDataFolderForTesting (const juce::File& folder);

/** Scoped form of setUserDataFolderForTesting: restores the real data folder when it goes. */
struct ScopedUserDataFolderForTesting
{
    explicit ScopedUserDataFolderForTesting (const juce::File& folder) { setUserDataFolderForTesting (folder); }
    ~ScopedUserDataFolderForTesting() { setUserDataFolderForTesting ({}); }
    ScopedUserDataFolderForTesting (const ScopedUserDataFolderForTesting&) = delete;
    ScopedUserDataFolderForTesting& operator= (const ScopedUserDataFolderForTesting&) = delete;
};
