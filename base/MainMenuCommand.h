#pragma once

/** Ids of the menu items, shared by the menu bar and the main window's content. */
enum MainMenuCommand
{
    NewSession = 1001,
    OpenSession = 1002,
    SaveSession = 1003,
    SaveSessionAs = 1004,
    NewUpload = 1005,
    NewAutosample = 1006,
    ExportZip = 1007,
    Quit = 1008,
    LoadProfile = 1009,
    SaveProfile = 1010,
    ManageProfiles = 1011,
    Preferences = 1012,
    About = 1013,
    ContactSupport = 1014,
    PluginLoadTest = 1017,
    CheckForUpdates = 1018,
};
