/*
 * Works out the numbers a plugin window is built from and keeps one rectangle per plugin key in an
 * XML file. choosePluginUiLayout settles the layout and scale, and its simpleEmbed flag is the
 * kind of input that picks the branch in computePluginUiWindowLayout. Loading and saving go
 * through the same reader, so a save rewrites the entries it found together with the changed one.
 * The CLAP functions build on each other: a content size is derived from the editor, then shrunk
 * in passes against limits taken from the main window. No state is held between calls.
 */
#include "plugins/PluginWindowLayout.h"

#include "plugins/CatalogueXml.h"
#include "plugins/PluginLoadPolicy.h"

#include "base/AtomicFileWriter.h"
#include "base/SaveFailureNotices.h"
#include "base/BoundedText.h"

#include <algorithm>
#include <vector>

namespace
{
const char* const sizesRootTag = "PLUGIN_UI_SIZES";
const char* const sizesPluginTag = "PLUGIN";

/** One remembered window: its plugin key, the name shown for it and its bounds. */
struct RememberedSize
{
    juce::String id, name;
    juce::Rectangle<int> bounds;
};

/** Every "PLUGIN" entry of the file, in its order; none for a missing or unreadable file. */
std::vector<RememberedSize> readRememberedSizes (const juce::File& sizesFile)
{
    std::vector<RememberedSize> sizes;
    bool isSizes = false;
    const bool read = readOwnFlatXmlFile (sizesFile, [&] (int depth, const FlatXmlElement& element) {
        // The root arrives first and decides for the whole walk: under another root tag the
        // entries are passed over and the list stays empty.
        if (depth == 0)
            isSizes = element.hasTag (sizesRootTag);
        else if (isSizes && element.hasTag (sizesPluginTag))
            sizes.push_back ({ element.getString ("id"), element.getString ("name"),
                               { element.getInt ("x", 0), element.getInt ("y", 0), element.getInt ("w", 0), element.getInt ("h", 0) } });
        return true;
    });
    if (! read)
        sizes.clear(); // what a walk that failed part-way gathered counts for nothing
    return sizes;
}
} // namespace

PluginUiWindowLayout computePluginUiWindowLayout (bool simpleEmbed, bool useGenericEditor, bool editorResizable,
                                                  int editorWidth, int editorHeight, bool persistBounds,
                                                  juce::Rectangle<int> remembered)
{
    // An editor reporting 0 or a negative size counts as 1 x 1, so no size or limit below is ever
    // zero by accident.
    const int w = juce::jmax (1, editorWidth);
    const int h = juce::jmax (1, editorHeight);
    PluginUiWindowLayout layout;

    if (simpleEmbed)
    {
        // A simple-embed window is laid out by the program; a remembered size too small to show
        // anything (a collapsed window) is not worth restoring.
        if (persistBounds && remembered.getWidth() >= 120 && remembered.getHeight() >= 80)
            layout.rememberedBounds = remembered;

        layout.hasLimits = true;
        if (useGenericEditor)
        {
            layout.resizable = false;
            // Equal minimum and maximum pin the window, and the size set below uses the same
            // floors so that it meets them. A 200 x 500 editor gives 280 x 500 for all three.
            layout.minWidth = layout.maxWidth = juce::jmax (280, w);
            layout.minHeight = layout.maxHeight = juce::jmax (200, h);
            layout.width = juce::jmax (280, w);
            layout.height = juce::jmax (200, h);
        }
        else
        {
            layout.resizable = editorResizable;
            layout.cornerResizer = editorResizable;
            // A resizable editor may shrink to 360 x 240, while a fixed one has its own size as
            // the minimum. The opening size has the 360 x 240 floor in both cases: a fixed 300 x
            // 150 editor has that as its minimum but opens at 360 x 240.
            layout.minWidth = editorResizable ? 360 : w;
            layout.minHeight = editorResizable ? 240 : h;
            layout.maxWidth = 2200;
            layout.maxHeight = 1600;
            layout.width = juce::jmax (360, w);
            layout.height = juce::jmax (240, h);
        }
        return layout;
    }

    // hasLimits stays false in this layout, so the zero minimum and maximum are not limits to
    // apply.
    layout.resizable = editorResizable;
    layout.useDecorator = true;
    // Any non-empty rectangle is accepted here: 100 x 60 is restored, though the simple-embed
    // branch would ignore it.
    if (persistBounds && remembered.getWidth() > 0 && remembered.getHeight() > 0)
        layout.rememberedBounds = remembered;
    layout.width = w;
    layout.height = h;
    return layout;
}

PluginUiLayoutChoice choosePluginUiLayout (const juce::String& name, const juce::String& manufacturer,
                                           const juce::String& fileOrIdentifier, const juce::String& loadedName,
                                           const juce::String& loadedIdentifier, bool policySimpleUiEmbed, bool uiHalf)
{
    PluginUiLayoutChoice c;
    c.vitalSimpleEmbed = name.containsIgnoreCase ("Vital") || loadedName.containsIgnoreCase ("Vital");
    const bool roland = manufacturer.containsIgnoreCase ("Roland") || fileOrIdentifier.containsIgnoreCase ("jp.co.roland")
                        || loadedIdentifier.containsIgnoreCase ("jp.co.roland");
    juce::StringArray parts { name, fileOrIdentifier };
    // Both texts are left out when empty, since joining empty strings would put extra blanks into
    // the text that is matched.
    if (loadedName.isNotEmpty() || loadedIdentifier.isNotEmpty())
        parts.addArray (juce::StringArray { loadedName, loadedIdentifier });
    parts.add (manufacturer);
    // Both tests must pass: a product-list match alone does not count without a sign of the maker,
    // nor the maker without a match.
    c.rolandMinimalHostUi = roland && matchesRolandProductList (parts.joinIntoString (" ").toLowerCase());
    c.simpleEmbed = c.vitalSimpleEmbed || c.rolandMinimalHostUi || policySimpleUiEmbed;
    c.uiScale = c.simpleEmbed ? 1.0f : (uiHalf ? 0.5f : 1.0f);
    return c;
}

juce::Rectangle<int> loadPluginUiSizes (const juce::File& sizesFile, const juce::String& pluginKey)
{
    if (pluginKey.isEmpty())
        return {};
    // The comparison is exact, including case, and the first of duplicate ids wins. Saving updates
    // that same first entry, so a load sees what was saved last.
    for (const auto& size : readRememberedSizes (sizesFile))
        if (size.id == pluginKey)
            return size.bounds;
    return {};
}

bool savePluginUiSize (const juce::File& sizesFile, const juce::String& pluginKey, juce::Rectangle<int> bounds)
{
    if (pluginKey.isEmpty())
        return false;

    auto sizes = readRememberedSizes (sizesFile);
    auto entry = std::find_if (sizes.begin(), sizes.end(), [&pluginKey] (const RememberedSize& size) { return size.id == pluginKey; });
    // Inserting may move the vector's storage, so the iterator is taken anew from insert. A known
    // key is updated where it stands, which means file order follows the first save of each key,
    // not the latest.
    if (entry == sizes.end())
        entry = sizes.insert (sizes.end(), { pluginKey, {}, {} });
    // The name is the part before the first "@@": "Synth@@42" is shown as "Synth", and a key
    // without the marker is used whole.
    const int cut = pluginKey.indexOf ("@@");
    entry->name = cut >= 0 ? pluginKey.substring (0, cut) : pluginKey;
    entry->bounds = bounds;

    // JUCE's default text format: default header, CRLF line ends, wrap at 60.
    FlatXmlWriter document (sizesRootTag, sizes.size() * 160);
    for (const auto& size : sizes)
    {
        document.beginChild (sizesPluginTag);
        document.attribute ("id", size.id);
        document.attribute ("name", size.name);
        document.attribute ("x", juce::String (size.bounds.getX()));
        document.attribute ("y", juce::String (size.bounds.getY()));
        document.attribute ("w", juce::String (size.bounds.getWidth()));
        document.attribute ("h", juce::String (size.bounds.getHeight()));
        document.endChild();
    }
    // No more than its reader takes: the windows remembered longest ago go first.
    keepWithinPluginFileLimits (document, LeaveOutOrder::firstEntriesFirst);
    return document.writeAtomically (sizesFile);
}

juce::Array<PluginWindowDisplay> currentPluginWindowDisplays()
{
    juce::Array<PluginWindowDisplay> result;
    for (auto& d : juce::Desktop::getInstance().getDisplays().displays)
        result.add ({ d.totalArea, d.userArea });
    return result;
}

std::optional<juce::Rectangle<int>> primaryDisplayUserArea()
{
    for (auto& d : juce::Desktop::getInstance().getDisplays().displays)
        if (d.isMain)
            return d.userArea;
    return std::nullopt;
}

std::optional<juce::Point<int>> clampPluginWindowPosition (std::optional<juce::Point<int>> point, int width, int height,
                                                           const juce::Array<PluginWindowDisplay>& displays)
{
    if (! point.has_value())
        return std::nullopt;

    // The same choice as juce::Displays::getDisplayForPoint: the containing display, else the
    // one whose centre is nearest (the last of equals).
    const PluginWindowDisplay* found = nullptr;
    // Starting from the largest int lets the first display measured be taken, so `found` stays
    // null only for an empty list.
    auto minDistance = std::numeric_limits<int>::max();
    for (auto& d : displays)
    {
        // The total area is tested, not the user area, so a point under a taskbar still belongs to
        // its display and is moved into the user area below.
        if (d.totalArea.contains (*point))
        {
            found = &d;
            break;
        }
        const auto distance = d.totalArea.getCentre().getDistanceFrom (*point);
        if (distance <= minDistance)
        {
            minDistance = distance;
            found = &d;
        }
    }
    if (found == nullptr)
        return point;

    const auto area = found->userArea;
    // The inner jmax keeps the range valid for a window wider than the area. With an area from 0
    // to 1920, width 800 allows x up to 1120, so 1500 becomes 1120; width 2500 leaves only 0,
    // which keeps the left edge on screen.
    const int x = juce::jlimit (area.getX(), juce::jmax (area.getX(), area.getRight() - width), point->x);
    const int y = juce::jlimit (area.getY(), juce::jmax (area.getY(), area.getBottom() - height), point->y);
    return juce::Point<int> (x, y);
}

juce::Rectangle<int> fallbackPrimaryUserArea()
{
    return { 80, 80, 1200, 800 };
}

juce::Point<int> initialClapContentSize (std::optional<juce::Rectangle<int>> primaryUserArea)
{
    const auto area = primaryUserArea.value_or (fallbackPrimaryUserArea());
    // The fallback area gives 1152 x 752 and a 1920 x 1040 area gives 1280 x 900. The lower bounds
    // hold even when the area itself is smaller.
    return { juce::jlimit (480, 1280, area.getWidth() - 48), juce::jlimit (360, 900, area.getHeight() - 48) };
}

juce::Point<int> clapContentSizeForEditor (int editorWidth, int editorHeight, std::optional<juce::Rectangle<int>> primaryUserArea)
{
    // One small side replaces both: 79 x 600 becomes 400 x 300.
    if (editorWidth < 80 || editorHeight < 80)
        return { 400, 300 };

    const auto area = primaryUserArea.value_or (fallbackPrimaryUserArea());
    // The cap itself never drops below 120, even on a tiny area. With the fallback area, 1500 x 90
    // becomes 1160 x 100.
    const int w = editorWidth < 120 ? 120 : juce::jmin (editorWidth, juce::jmax (120, area.getWidth() - 40));
    const int h = editorHeight < 100 ? 100 : juce::jmin (editorHeight, juce::jmax (100, area.getHeight() - 40));
    return { w, h };
}

juce::Point<int> clapWindowLimits (juce::Point<int> mainWindowSize)
{
    return { juce::jmax (160, mainWindowSize.x), juce::jmax (120, mainWindowSize.y) };
}

std::optional<juce::Point<int>> nextClapShrinkStep (juce::Point<int> contentSize, juce::Point<int> windowSize, juce::Point<int> limits)
{
    if (windowSize.x <= limits.x && windowSize.y <= limits.y)
        return std::nullopt;

    const int excessW = juce::jmax (0, windowSize.x - limits.x);
    const int excessH = juce::jmax (0, windowSize.y - limits.y);
    // Each axis loses only its own excess. Content 1000 x 700 in a 1016 x 740 window with limits
    // 900 x 720 is over by 116 and 20, so it becomes 884 x 680.
    const juce::Point<int> next (juce::jmax (120, contentSize.x - excessW), juce::jmax (80, contentSize.y - excessH));
    // An unchanged size means the floors hold it, and reporting another step would only repeat it.
    if (next == contentSize)
        return std::nullopt;
    return next;
}

juce::Point<int> shrinkClapContentIntoLimits (juce::Point<int> contentSize, juce::Point<int> border, juce::Point<int> limits,
                                              int* passesTaken)
{
    int passes = 0;
    for (; passes < 4; ++passes)
    {
        // The window size is rebuilt from the current content each time. In the example above one
        // pass is enough, and the next finds a fit and ends the loop with a count of 1.
        const auto next = nextClapShrinkStep (contentSize, contentSize + border, limits);
        if (! next.has_value())
            break;
        contentSize = *next;
    }
    if (passesTaken != nullptr)
        *passesTaken = passes;
    return contentSize;
}

juce::Point<int> centredWindowPosition (juce::Rectangle<int> area, int width, int height)
{
    const auto c = area.getCentre();
    // Nothing is clamped here: a window 1000 wide centred on an area from 0 to 800 starts at x =
    // -100.
    return { c.x - width / 2, c.y - height / 2 };
}
