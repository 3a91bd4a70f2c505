// The arithmetic of the plugin editor windows without a window: layout table, remembered bounds,
// placement on the displays and the CLAP window's sizing.

#include "plugins/PluginWindowLayout.h"

#include "common/TestSupport.h"

#include <gtest/gtest.h>

// The remembered area is 100 wide and 300 high. LayoutTable expects 360 x 240 as the smallest size
// of a resizable embed, so the width alone is too small here, and that is enough to turn the whole
// rectangle down.
TEST (PluginWindowLayout, RememberedBoundsTooSmallForSimpleEmbedAreUsedByDecorated)
{
    const juce::Rectangle<int> remembered (50, 60, 100, 300);

    const auto simple = computePluginUiWindowLayout (true, false, true, 500, 400, true, remembered);
    // With the remembered bounds refused, the size falls back to the editor's own 500 x 400.
    EXPECT_FALSE (simple.rememberedBounds.has_value());
    EXPECT_EQ (simple.width, 500);
    EXPECT_EQ (simple.height, 400);

    const auto decorated = computePluginUiWindowLayout (false, false, true, 500, 400, true, remembered);
    // Stops the test before the next line reads an empty optional.
    ASSERT_TRUE (decorated.rememberedBounds.has_value());
    EXPECT_EQ (*decorated.rememberedBounds, remembered);

    // Without persistence nothing remembered applies.
    EXPECT_FALSE (computePluginUiWindowLayout (false, false, true, 500, 400, false, remembered).rememberedBounds.has_value());
    // 800 x 600 is large enough for the embed, so only the persistence argument, false here, can
    // be what refuses it.
    EXPECT_FALSE (computePluginUiWindowLayout (true, false, true, 500, 400, false, { 0, 0, 800, 600 }).rememberedBounds.has_value());
}

// Runs each kind of window with persistence on but nothing remembered, so the sizes expected come
// from the editor's size and the limits alone.
TEST (PluginWindowLayout, LayoutTable)
{
    // Inputs come first, expected values after them. The minimum and maximum are compared only
    // where `limits` is true; the zeros in the decorated rows are fillers.
    struct Case
    {
        const char* what;
        bool simpleEmbed, generic, editorResizable;
        int w, h;
        bool resizable, corner, decorator, limits;
        int minW, minH, maxW, maxH, width, height;
    };
    // A generic embed gets equal minimum and maximum, at least 280 x 200, and stays fixed even
    // when the editor is resizable. A resizable embed of 100 x 100 is raised to 360 x 240. The
    // fixed embed of 500 x 100 opens 240 high although its minimum height is 100. Decorated
    // windows have no limits, and an editor of 0 x 0 opens as 1 x 1.
    const Case cases[] = {
        { "generic, small editor", true, true, true, 100, 50, false, false, false, true, 280, 200, 280, 200, 280, 200 },
        { "generic, large editor", true, true, false, 640, 480, false, false, false, true, 640, 480, 640, 480, 640, 480 },
        { "embed, resizable", true, false, true, 100, 100, true, true, false, true, 360, 240, 2200, 1600, 360, 240 },
        { "embed, fixed", true, false, false, 500, 100, false, false, false, true, 500, 100, 2200, 1600, 500, 240 },
        { "decorated, resizable", false, false, true, 700, 500, true, false, true, false, 0, 0, 0, 0, 700, 500 },
        { "decorated, fixed", false, true, false, 0, 0, false, false, true, false, 0, 0, 0, 0, 1, 1 },
    };
    for (auto& c : cases)
    {
        const auto l = computePluginUiWindowLayout (c.simpleEmbed, c.generic, c.editorResizable, c.w, c.h, true, {});
        // Adds the row's name to each failure message below, which would otherwise show only two
        // values.
        SCOPED_TRACE (c.what);
        EXPECT_EQ (l.resizable, c.resizable);
        EXPECT_EQ (l.cornerResizer, c.corner);
        EXPECT_EQ (l.useDecorator, c.decorator);
        EXPECT_EQ (l.hasLimits, c.limits);
        if (c.limits)
        {
            EXPECT_EQ (l.minWidth, c.minW);
            EXPECT_EQ (l.minHeight, c.minH);
            EXPECT_EQ (l.maxWidth, c.maxW);
            EXPECT_EQ (l.maxHeight, c.maxH);
        }
        EXPECT_EQ (l.width, c.width);
        EXPECT_EQ (l.height, c.height);
    }
}

// Checks how the name, the loaded name, the policy and the half-size setting combine. Simple embed
// wins over half size: the scale is 0.5 only where the window is decorated and `uiHalf` is set.
TEST (PluginWindowLayout, VitalAndRolandProductsTakeSimpleEmbedAtFullScale)
{
    struct Case
    {
        const char* name;
        const char* maker;
        const char* file;
        const char* loadedName;
        bool policySimple, uiHalf, simpleEmbed;
        float scale;
    };
    // The second row has "VITAL" in the loaded name only, so a match there must work by itself and
    // in capitals. Rows three to five share their texts and differ only in the two flags: half
    // size alone gives 0.5, neither flag gives 1.0, and the policy with half size gives an embed
    // at 1.0.
    const Case cases[] = {
        { "vital", "Matt", "/p/vital.vst3", "", false, true, true, 1.0f },
        { "Synth", "Matt", "/p/s.vst3", "VITAL", false, true, true, 1.0f },
        { "Synth", "Matt", "/p/s.vst3", "", false, true, false, 0.5f },
        { "Synth", "Matt", "/p/s.vst3", "", false, false, false, 1.0f },
        { "Synth", "Matt", "/p/s.vst3", "", true, true, true, 1.0f },
    };
    for (auto& c : cases)
    {
        const auto choice = choosePluginUiLayout (c.name, c.maker, c.file, c.loadedName, {}, c.policySimple, c.uiHalf);
        EXPECT_EQ (choice.simpleEmbed, c.simpleEmbed) << c.name << " / " << c.loadedName;
        EXPECT_FLOAT_EQ (choice.uiScale, c.scale) << c.name << " / " << c.loadedName;
    }
}

// Two keys that differ only after "@@" must keep separate entries, while both entries carry the
// part before it as their name.
TEST (PluginWindowLayout, SizesFileKeepsPluginsApartByIdAndSharesTheirName)
{
    corvanta::test::TempFolder temp;
    const auto file = temp.file ("plugin-ui-sizes.xml");
    const juce::String a = "VST3-Synth-1a2b@@aaaa", b = "VST3-Synth-1a2b@@bbbb";

    // No file exists yet, and that reads as an empty rectangle.
    EXPECT_TRUE (loadPluginUiSizes (file, a).isEmpty());
    ASSERT_TRUE (savePluginUiSize (file, a, { 10, 20, 300, 200 }));
    ASSERT_TRUE (savePluginUiSize (file, b, { 30, 40, 500, 400 }));
    // Saving a key again must replace its entry. The count of two children below would be three if
    // it were appended.
    ASSERT_TRUE (savePluginUiSize (file, a, { 11, 21, 301, 201 }));

    EXPECT_EQ (loadPluginUiSizes (file, a), juce::Rectangle<int> (11, 21, 301, 201));
    EXPECT_EQ (loadPluginUiSizes (file, b), juce::Rectangle<int> (30, 40, 500, 400));

    auto xml = juce::XmlDocument::parse (file);
    ASSERT_NE (xml, nullptr);
    EXPECT_TRUE (xml->hasTagName ("PLUGIN_UI_SIZES"));
    ASSERT_EQ (xml->getNumChildElements(), 2);
    for (auto* child : xml->getChildIterator())
    {
        EXPECT_EQ (child->getStringAttribute ("name"), "VST3-Synth-1a2b");
        // The order of the attributes is fixed as well: id first, then name.
        EXPECT_EQ (child->getAttributeName (0), "id");
        EXPECT_EQ (child->getAttributeName (1), "name");
    }
    EXPECT_TRUE (file.loadFileAsString().contains ("\r\n"));

    // An empty key is refused on saving and finds nothing on loading.
    EXPECT_FALSE (savePluginUiSize (file, {}, { 1, 2, 3, 4 }));
    EXPECT_TRUE (loadPluginUiSizes (file, {}).isEmpty());
}

// Tries a cut-off file, a well-formed one with another root and plain text. The second holds an
// entry "k" with usable numbers, so it is the root's name that must rule it out.
TEST (PluginWindowLayout, UnreadableOrForeignSizesFileCountsAsAbsentAndIsReplaced)
{
    corvanta::test::TempFolder temp;
    const auto file = temp.file ("plugin-ui-sizes.xml");
    for (auto* content : { "<PLUGIN_UI_SIZES><PLUGIN id=\"k\" x=\"1\"", "<OTHER><PLUGIN id=\"k\" x=\"1\" y=\"2\" w=\"3\" h=\"4\"/></OTHER>",
                           "not xml at all" })
    {
        ASSERT_TRUE (file.replaceWithText (content));
        EXPECT_TRUE (loadPluginUiSizes (file, "k").isEmpty()) << content;
        // Saving over such a file has to start a new one: the single child counted below shows
        // that nothing of the old content was carried along.
        ASSERT_TRUE (savePluginUiSize (file, "new", { 5, 6, 700, 500 }));
        auto xml = juce::XmlDocument::parse (file);
        ASSERT_NE (xml, nullptr);
        EXPECT_EQ (xml->getNumChildElements(), 1) << content;
        EXPECT_EQ (loadPluginUiSizes (file, "new"), juce::Rectangle<int> (5, 6, 700, 500));
    }

    // A missing attribute reads 0.
    ASSERT_TRUE (file.replaceWithText ("<PLUGIN_UI_SIZES><PLUGIN id=\"k\" x=\"7\" w=\"300\" h=\"200\"/></PLUGIN_UI_SIZES>"));
    // The entry has no y, so 0 stands in its place while x, w and h keep their values.
    EXPECT_EQ (loadPluginUiSizes (file, "k"), juce::Rectangle<int> (7, 0, 300, 200));
}

// The requested point picks the display, and the window's size then decides how far the point is
// moved so that the window fits into that display's user area.
TEST (PluginWindowLayout, ProviderPointIsKeptInsideTheUserAreaOfItsDisplay)
{
    juce::Array<PluginWindowDisplay> displays;
    // Each display has its full bounds first and its user area second. The first loses 40 pixels
    // at the bottom, the second 24 at the top.
    displays.add ({ { 0, 0, 1920, 1080 }, { 0, 0, 1920, 1040 } });
    displays.add ({ { 1920, 0, 1280, 1024 }, { 1920, 24, 1280, 1000 } });
    struct Case
    {
        juce::Point<int> point;
        int w, h;
        juce::Point<int> expected;
    };
    // At 1800, 900 the window would reach into the second display, but the point lies on the
    // first: x becomes 1920 - 400 = 1520 and y becomes 1040 - 300 = 740. On the second display the
    // furthest position is 1920 + 1280 - 400 = 2800 across and 24 + 1000 - 300 = 724 down.
    const Case cases[] = {
        { { 100, 100 }, 400, 300, { 100, 100 } },
        { { 1800, 900 }, 400, 300, { 1520, 740 } },     // pushed back inside the first display
        { { 2000, 5 }, 400, 300, { 2000, 24 } },        // below the second display's top bar
        { { 3000, 900 }, 400, 300, { 2800, 724 } },
        { { 10, 10 }, 2500, 1500, { 0, 0 } },           // larger than the area: the left/top edge wins
        { { 9000, 9000 }, 400, 300, { 2800, 724 } },    // on no display: the nearest one
    };
    for (auto& c : cases)
    {
        const auto p = clampPluginWindowPosition (c.point, c.w, c.h, displays);
        ASSERT_TRUE (p.has_value());
        EXPECT_EQ (*p, c.expected) << c.point.toString();
    }
    // Without a point there is no position. Without displays there is nothing to fit into, so even
    // a negative point comes back unchanged.
    EXPECT_FALSE (clampPluginWindowPosition (std::nullopt, 100, 100, displays).has_value());
    EXPECT_EQ (*clampPluginWindowPosition (juce::Point<int> (-50, 7), 100, 100, {}), juce::Point<int> (-50, 7));
}

// The area less 48 on each axis, capped at 1280 x 900 and never below 480 x 360: 800 x 600 gives
// 752 x 552, while 400 x 300 would give 352 x 252 and is raised, even beyond the area. With no
// area the result equals that of a 1200 x 800 one.
TEST (PluginWindowLayout, ClapInitialContentSize)
{
    EXPECT_EQ (initialClapContentSize (juce::Rectangle<int> (0, 0, 1920, 1040)), juce::Point<int> (1280, 900));
    EXPECT_EQ (initialClapContentSize (juce::Rectangle<int> (0, 0, 800, 600)), juce::Point<int> (752, 552));
    EXPECT_EQ (initialClapContentSize (juce::Rectangle<int> (0, 0, 400, 300)), juce::Point<int> (480, 360));
    EXPECT_EQ (initialClapContentSize (std::nullopt), juce::Point<int> (1152, 752));
}

// An editor reporting 79 or less on either side has both sides replaced by 400 x 300, so 79 x 500
// does not keep its 500. Other sizes are held between 120 x 100 and the area less 40 on each axis,
// here 1880 x 1000.
TEST (PluginWindowLayout, ClapContentFollowsTheEditorWithinTheUserArea)
{
    const juce::Rectangle<int> area (0, 0, 1920, 1040);
    struct Case
    {
        int w, h;
        juce::Point<int> expected;
    };
    const Case cases[] = {
        { 60, 60, { 400, 300 } },  { 79, 500, { 400, 300 } },   { 500, 79, { 400, 300 } },
        { 100, 90, { 120, 100 } }, { 640, 480, { 640, 480 } },  { 5000, 5000, { 1880, 1000 } },
    };
    for (auto& c : cases)
        EXPECT_EQ (clapContentSizeForEditor (c.w, c.h, area), c.expected) << c.w << "x" << c.h;
    // 1160 x 760 is again what an area of 1200 x 800 would allow.
    EXPECT_EQ (clapContentSizeForEditor (5000, 5000, std::nullopt), juce::Point<int> (1160, 760));
}

// Starts from the largest content the 1920 x 1040 area allows and fits content plus border into
// limits taken from the main window.
TEST (PluginWindowLayout, ClapWindowShrinksIntoTheMainWindowInAtMostFourPasses)
{
    const auto content = clapContentSizeForEditor (5000, 5000, juce::Rectangle<int> (0, 0, 1920, 1040));
    // The last row below expects exactly this size back, so the table rests on it.
    ASSERT_EQ (content, juce::Point<int> (1880, 1000));

    struct Case
    {
        juce::Point<int> border, mainWindow, expected;
    };
    // The border comes off the limits: 1200 - 8 = 1192 and 800 - 30 = 770. In the fourth row the
    // limit of 120 less a border of 60 leaves 60, which is raised to 80, so the window ends up
    // higher than its limit. The last row shows that content already inside the limits is not
    // enlarged to fill them.
    const Case cases[] = {
        { { 0, 0 }, { 1200, 800 }, { 1200, 800 } },
        { { 8, 30 }, { 1200, 800 }, { 1192, 770 } },
        { { 0, 0 }, { 100, 50 }, { 160, 120 } },   // limits never below 160 x 120
        { { 0, 60 }, { 100, 50 }, { 160, 80 } },   // content never below 120 x 80
        { { 0, 0 }, { 1900, 1000 }, { 1880, 1000 } },
    };
    for (auto& c : cases)
    {
        int passes = -1;
        const auto result = shrinkClapContentIntoLimits (content, c.border, clapWindowLimits (c.mainWindow), &passes);
        EXPECT_EQ (result, c.expected) << c.mainWindow.toString();
        EXPECT_LE (passes, 4);
        EXPECT_GE (result.x, 120);
        EXPECT_GE (result.y, 80);
    }

    // A border that keeps growing with the content never loops past four passes.
    int passes = 0;
    shrinkClapContentIntoLimits ({ 5000, 5000 }, { 0, 0 }, { 160, 120 }, &passes);
    EXPECT_LE (passes, 4);
}
