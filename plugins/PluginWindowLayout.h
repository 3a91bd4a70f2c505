#pragma once

// The arithmetic behind the plugin editor windows, apart from any window: the layout of a
// JUCE-hosted editor window, the remembered bounds in plugin-ui-sizes.xml, where a new window
// goes on the displays, and how a CLAP editor's content area follows the editor's size.
// Everything here is a pure function of its arguments (the two file functions read or write
// only the file they are given), so each rule is tested without a window.

#include <juce_gui_basics/juce_gui_basics.h>

#include <optional>

// ---- Layout of a JUCE-hosted editor window ----------------------------------------------------

/** How a layer-1 or layer-2 editor window is sized and what it lets the user do. */
struct PluginUiWindowLayout
{
    bool resizable = false;
    bool cornerResizer = false;   // a resizer in the corner (simple embed) instead of the border
    bool useDecorator = false;    // the window border constrainer (decorated layout)
    bool hasLimits = false;
    int minWidth = 0, minHeight = 0, maxWidth = 0, maxHeight = 0;
    /** The remembered whole-window bounds, when they apply; then no positioning follows. */
    std::optional<juce::Rectangle<int>> rememberedBounds;
    /** Otherwise the window's size, then it is positioned. */
    int width = 0, height = 0;
};

/** The layout table of a PluginUiWindow (and, with persistBounds false, of a Layer2DocWindow).
    `editorWidth` and `editorHeight` are the editor's size, each at least 1. The row follows the
    policy's generic-editor flag, not the kind of editor actually made: an editor the plugin could
    not make is replaced by a generic one under the rules of the row without the flag. */
PluginUiWindowLayout computePluginUiWindowLayout (bool simpleEmbed, bool useGenericEditor, bool editorResizable,
                                                  int editorWidth, int editorHeight, bool persistBounds,
                                                  juce::Rectangle<int> remembered);

/** Which layout an editor window takes and at what scale. */
struct PluginUiLayoutChoice
{
    bool vitalSimpleEmbed = false;
    bool rolandMinimalHostUi = false;
    bool simpleEmbed = false;
    float uiScale = 1.0f;
};

/** Layer 1 looks at the description and at the loaded plugin's name and identifier; layer 2
    (both texts empty) at the description only. Every substring test ignores case. "UI 50%"
    halves only a decorated window. */
PluginUiLayoutChoice choosePluginUiLayout (const juce::String& name, const juce::String& manufacturer,
                                           const juce::String& fileOrIdentifier, const juce::String& loadedName,
                                           const juce::String& loadedIdentifier, bool policySimpleUiEmbed, bool uiHalf);

// ---- plugin-ui-sizes.xml ------------------------------------------------------------------------

/** The remembered whole-window bounds of one plugin key; empty when the key is empty, the file is
    missing, unparsable or of another root tag, or holds no PLUGIN element with that id. A missing
    attribute reads 0. */
juce::Rectangle<int> loadPluginUiSizes (const juce::File& sizesFile, const juce::String& pluginKey);

/** Stores the bounds under the key (elements are removed only when the file would pass the
    plugin files' limits, those remembered longest ago first; an unreadable file is replaced by one
    holding only this plugin) and rewrites the file through a temporary file. False when the key is
    empty or the write failed. */
bool savePluginUiSize (const juce::File& sizesFile, const juce::String& pluginKey, juce::Rectangle<int> bounds);

// ---- Where a new window goes --------------------------------------------------------------------

/** One display as the window placement sees it. */
struct PluginWindowDisplay
{
    juce::Rectangle<int> totalArea;
    juce::Rectangle<int> userArea;
};

/** The displays of the desktop, in logical coordinates. */
juce::Array<PluginWindowDisplay> currentPluginWindowDisplays();

/** The user area of the first display marked as the main one; none when there is none. */
std::optional<juce::Rectangle<int>> primaryDisplayUserArea();

/** The provider's point kept inside the user area of the display it falls on: the display that
    contains it, else the nearest one (as juce::Displays::getDisplayForPoint picks it), so a window
    is never placed off every screen. x is limited to [left, max(left, right - width)], y alike.
    Unchanged when there is no display; empty when the provider gave nothing. */
std::optional<juce::Point<int>> clampPluginWindowPosition (std::optional<juce::Point<int>> point, int width, int height,
                                                           const juce::Array<PluginWindowDisplay>& displays);

// ---- CLAP editor window sizing ------------------------------------------------------------------

/** Used where no main display is known. */
juce::Rectangle<int> fallbackPrimaryUserArea();

/** The CLAP window's content size before the editor is attached: user width - 48 within
    480..1280, user height - 48 within 360..900. */
juce::Point<int> initialClapContentSize (std::optional<juce::Rectangle<int>> primaryUserArea);

/** Step 1 of applyEditorSize: 400 x 300 for an editor below 80 in either direction, otherwise the
    editor size kept within the user area less 40 (never below 120 x 100). */
juce::Point<int> clapContentSizeForEditor (int editorWidth, int editorHeight, std::optional<juce::Rectangle<int>> primaryUserArea);

/** The main window's size as the limit of a CLAP window: at least 160 x 120. */
juce::Point<int> clapWindowLimits (juce::Point<int> mainWindowSize);

/** One pass of the shrink into the main window: the new content size, or none when the window
    already fits or nothing can shrink any more (never below 120 x 80). */
std::optional<juce::Point<int>> nextClapShrinkStep (juce::Point<int> contentSize, juce::Point<int> windowSize, juce::Point<int> limits);

/** The passes one after another with a fixed border (window size - content size): at most 4. */
juce::Point<int> shrinkClapContentIntoLimits (juce::Point<int> contentSize, juce::Point<int> border, juce::Point<int> limits,
                                              int* passesTaken = nullptr);

/** The point that centres a window of this size on the area's centre. */
juce::Point<int> centredWindowPosition (juce::Rectangle<int> area, int width, int height);
