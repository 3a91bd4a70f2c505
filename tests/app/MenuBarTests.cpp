#include "app/CorvantaApplication.h"
#include "base/MainMenuCommand.h"

#include <gtest/gtest.h>

#include <vector>

// The menu bar as the window shows it: the four menus, their items in order with their ids and
// separators, and what a chosen item does while there is no window to act on.

namespace
{
/** One entry of a built menu: an item (id and label) or a separator (id 0, empty label). */
struct Entry
{
    int id;
    juce::String label;

    bool operator== (const Entry& other) const { return id == other.id && label == other.label; }
};

std::ostream& operator<< (std::ostream& os, const Entry& e)
{
    return os << (e.id == 0 ? juce::String ("----") : juce::String (e.id) + " \"" + e.label + "\"");
}

const Entry separator { 0, {} };

std::vector<Entry> entriesOf (const juce::PopupMenu& menu)
{
    std::vector<Entry> entries;
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
    {
        const auto& item = it.getItem();
        entries.push_back (item.isSeparator ? separator : Entry { item.itemID, item.text });
    }
    return entries;
}

/** The application object serves as the menu-bar model; it builds no window until initialised. */
struct MenuBar : ::testing::Test
{
    CorvantaApplication app;
};
} // namespace

TEST_F (MenuBar, FourMenusInTheirOrder)
{
    EXPECT_EQ (app.getMenuBarNames(), juce::StringArray ({ "File", "Profile", "Settings", "Help" }));
}

TEST_F (MenuBar, EveryMenuHoldsItsItemsWithTheirIdsAndSeparators)
{
    struct Case
    {
        int index;
        std::vector<Entry> entries;
    };
    const Case cases[] = {
        { 0,
          { { 1001, "New Session" }, separator, { 1002, "Open Session..." }, { 1003, "Save Session" },
            { 1004, "Save Session As..." }, separator, { 1005, "New Upload..." }, { 1006, "New Autosample" }, separator,
            { 1007, "Export ZIP..." }, separator, { 1008, "Quit" } } },
        { 1, { { 1009, "Load Profile..." }, { 1010, "Save Profile..." }, { 1011, "Manage Profiles..." } } },
        { 2, { { 1012, "Preferences..." } } },
        // The plugin load test sits with the other diagnostics of the Help menu.
        { 3,
          { { 1013, "About Corvanta" }, { 1018, "Check for updates..." }, { 1017, "Plugin load test..." }, separator,
            { 1014, "Contact & Support" } } },
        { 4, {} },
        { -1, {} },
    };
    const auto names = app.getMenuBarNames();
    for (const auto& c : cases)
        EXPECT_EQ (entriesOf (app.getMenuForIndex (c.index, names[c.index])), c.entries) << "menu " << c.index;
}

TEST_F (MenuBar, IdsAreTheSharedCommandIds)
{
    const std::pair<int, int> ids[] = {
        { NewSession, 1001 },     { OpenSession, 1002 },   { SaveSession, 1003 }, { SaveSessionAs, 1004 },
        { NewUpload, 1005 },      { NewAutosample, 1006 }, { ExportZip, 1007 },   { Quit, 1008 },
        { LoadProfile, 1009 },    { SaveProfile, 1010 },   { ManageProfiles, 1011 }, { Preferences, 1012 },
        { About, 1013 },          { ContactSupport, 1014 }, { PluginLoadTest, 1017 }, { CheckForUpdates, 1018 },
    };
    for (auto [command, id] : ids)
        EXPECT_EQ (command, id);
}

TEST_F (MenuBar, EveryItemIsEnabledUntickedAndWithoutShortcutText)
{
    // Also while no sample is loaded: the commands themselves decide what they can do.
    for (int index = 0; index < 4; ++index)
        for (juce::PopupMenu::MenuItemIterator it (app.getMenuForIndex (index, {})); it.next();)
        {
            const auto& item = it.getItem();
            if (item.isSeparator)
                continue;
            EXPECT_TRUE (item.isEnabled) << item.text;
            EXPECT_FALSE (item.isTicked) << item.text;
            EXPECT_TRUE (item.shortcutKeyDescription.isEmpty()) << item.text;
            EXPECT_EQ (item.subMenu, nullptr) << item.text;
        }
}

TEST_F (MenuBar, CommandsWithoutAWindowDoNothing)
{
    // Quit is left out: it ends the message loop.
    for (int id = 1000; id <= 1019; ++id)
        if (id != Quit)
            app.menuItemSelected (id, 0);
    EXPECT_EQ (app.getMainWindow(), nullptr);
}
