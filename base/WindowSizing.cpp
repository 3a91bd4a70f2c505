/*
 * Works out how large the main window starts, how small it may become and where it may lie. The
 * functions in the namespace compute from display areas passed in, while the global ones feed them
 * the stored settings and the desktop's current displays. Default sizes serve both as resize
 * minimums and as the size that placement grows a window to. During moves and resizes the
 * constrainer applies JUCE's own limits first, then rescues a rectangle that ended up on no
 * display.
 */
#include "base/WindowSizing.h"

#include "base/Arithmetic.h"
#include "base/Settings.h"

#include <algorithm>

namespace corvanta
{
std::optional<Area> primaryDisplayUserArea()
{
    for (const auto& d : juce::Desktop::getInstance().getDisplays().displays)
        if (d.isMain)
            return d.userArea;
    return std::nullopt;
}

juce::Array<Area> displayUserAreas()
{
    juce::Array<Area> areas;
    for (const auto& d : juce::Desktop::getInstance().getDisplays().displays)
        areas.add (d.userArea);
    return areas;
}

std::optional<float> globalScaleCorrection (const juce::Array<juce::Displays::Display>& displays)
{
    // Only the first main display counts: at scale 1.5 it gives about 0.667, at 1.0 nothing, and
    // later entries are not looked at.
    for (const auto& d : displays)
        if (d.isMain)
            return d.scale > 1.005 ? std::optional<float> ((float) (1.0 / d.scale)) : std::nullopt;
    return std::nullopt;
}

int defaultMainWindowWidthFor (float textScaleFactor)
{
    // The exact comparison works because 1.25 has an exact float form; a factor of 1.2 would still
    // get 1200.
    return textScaleFactor == 1.25f ? 1500 : 1200;
}

int defaultMainWindowHeightFor (float textScaleFactor, double uiScalePct, std::optional<Area> primaryUserArea)
{
    const float scale = (float) clampLowWins (uiScalePct, 75.0, 125.0) / 100.0f;
    // Scales under 100 % do not lower the height. At 125 % with text factor 1.25 it is 1.25 x 1.25
    // x 740, rounded to 1156.
    const float h = std::max (scale, 1.0f) * std::max (textScaleFactor, 1.0f) * 740.0f;
    int height = std::max (roundToInt ((double) h), 740);
    // The cap comes after the 740 floor and can undercut it: a user area 1080 high allows 756, one
    // 600 high allows 480.
    if (primaryUserArea)
        height = std::min (height, std::max (primaryUserArea->getHeight() * 70 / 100, 480));
    return height;
}

void applyWindowSizeLimits (juce::ComponentBoundsConstrainer& constrainer, int minWidth, int minHeight, int maxHeight,
                            const juce::Array<Area>& userAreas)
{
    // These starting values stand in for an empty display list, and smaller displays count as this
    // size too. Width and height are maximised separately, so they may come from different
    // displays.
    int largestWidth = 1024, largestHeight = 768;
    for (const auto& a : userAreas)
    {
        largestWidth = std::max (largestWidth, a.getWidth());
        largestHeight = std::max (largestHeight, a.getHeight());
    }
    minWidth = std::min (minWidth, largestWidth - 40);
    minHeight = std::min (minHeight, largestHeight - 40);

    const int minimumWidth = clampLowWins (minWidth, 320, 3840);
    // The minimum gives way to the maximum but not below 280, and the maximum is then raised to
    // match: 740 and 200 end as 280 and 280.
    const int minimumHeight = std::max (280, std::min (minHeight, maxHeight));
    constrainer.setSizeLimits (minimumWidth, minimumHeight, 3840, std::max (minimumHeight, maxHeight));
}

Area initialMainWindowBounds (Area primary, int defaultWidth, int defaultHeight)
{
    const int w = primary.getWidth(), h = primary.getHeight();

    int width = defaultWidth;
    // The display's share is used only when it reaches the default. On 1920 x 1080 with defaults
    // of 1200 x 740 the window is 1344 x 799, placed at 288, 140 from the area's corner.
    if (const int a = roundToInt (0.7 * w); a >= defaultWidth)
        width = std::min (a, 1680);

    int height = defaultHeight;
    if (const int b = roundToInt (0.74 * h); b >= defaultHeight)
        height = std::min (b, 1040);

    // Leaves 32 pixels free in total, yet the 320 and 280 floors win on a tiny display.
    width = std::max (320, std::min (std::max (w - 32, 1), width));
    height = std::max (280, std::min (std::max (h - 32, 1), height));
    return { primary.getX() + (w - width) / 2, primary.getY() + (h - height) / 2, width, height };
}

Area placedMainWindowBounds (Area current, Area displayUserArea, int defaultWidth, int defaultHeight)
{
    const auto area = displayUserArea.reduced (10);
    // The size is settled before the position, since the right and bottom clamps below subtract
    // it. In a 1920 wide area starting at 0, a 1344 wide window at x 1000 moves to 1910 - 1344 =
    // 566.
    const int width = std::min (area.getWidth(), std::max (defaultWidth, current.getWidth()));
    const int height = std::min (area.getHeight(), std::max (defaultHeight, current.getHeight()));
    const int x = std::max (area.getX(), std::min (current.getX(), area.getRight() - width));
    const int y = std::max (area.getY(), std::min (current.getY(), area.getBottom() - height));
    return { x, y, width, height };
}

bool intersectsAnyDisplay (Area r, const juce::Array<Area>& areas)
{
    // A shared edge is not an overlap, but a single shared pixel is enough.
    if (r.getWidth() <= 0 || r.getHeight() <= 0)
        return false;
    return std::any_of (areas.begin(), areas.end(), [r] (const Area& a) { return ! a.isEmpty() && r.intersects (a); });
}

Area pullOntoDisplays (Area r, const juce::Array<Area>& allAreas, std::optional<Area> primaryUserArea,
                       int minimumWidth, int minimumHeight)
{
    if (r.getWidth() <= 0 || r.getHeight() <= 0)
        return r;

    juce::Array<Area> areas;
    // Empty areas are dropped so that none can become the fallback target.
    for (const auto& a : allAreas)
        if (! a.isEmpty())
            areas.add (a);
    // A partly visible window is left exactly as it is, and so is any window when no display is
    // known.
    if (areas.isEmpty() || intersectsAnyDisplay (r, areas))
        return r;

    const auto target = primaryUserArea ? *primaryUserArea : areas.getFirst();

    // Only a side over the limit changes. With a target 1000 wide and a minimum of 1200, the limit
    // is 976 but the width becomes 1200.
    if (const int limit = std::max (target.getWidth() - 24, 1); r.getWidth() > limit)
        r.setWidth (std::max (limit, minimumWidth));
    if (const int limit = std::max (target.getHeight() - 24, 1); r.getHeight() > limit)
        r.setHeight (std::max (limit, minimumHeight));

    // Uses the width settled above: a 1200 wide window at x 3000 lands at 720 on a 1920 wide
    // target starting at 0.
    r.setX (r.getX() < target.getX() ? target.getX() : std::min (r.getX(), target.getRight() - r.getWidth()));
    r.setY (r.getY() < target.getY() ? target.getY() : std::min (r.getY(), target.getBottom() - r.getHeight()));

    if (! intersectsAnyDisplay (r, areas))
        r.setPosition (target.getX() + target.getWidth() / 2 - r.getWidth() / 2,
                       target.getY() + target.getHeight() / 2 - r.getHeight() / 2);
    return r;
}
} // namespace corvanta

namespace
{
juce::PropertiesFile* settings() { return sharedApplicationProperties().getUserSettings(); }
} // namespace

int defaultMainWindowWidth()
{
    return corvanta::defaultMainWindowWidthFor (uiTextScaleFactor (settings()));
}

int defaultMainWindowHeight()
{
    auto* s = settings();
    // Without a settings file the scale counts as 100 %.
    const double uiScalePct = s != nullptr ? s->getDoubleValue ("uiScalePct", 100.0) : 100.0;
    return corvanta::defaultMainWindowHeightFor (uiTextScaleFactor (s), uiScalePct, corvanta::primaryDisplayUserArea());
}

void applyWindowSizeLimits (juce::ComponentBoundsConstrainer& constrainer, int minWidth, int minHeight, int maxHeight)
{
    // The display list is read at the time of the call, so limits already set do not follow a
    // later display change.
    corvanta::applyWindowSizeLimits (constrainer, minWidth, minHeight, maxHeight, corvanta::displayUserAreas());
}

void placeMainWindow (juce::Component* window)
{
    if (window == nullptr)
        return;

    const auto current = window->getBounds();
    // The window's own bounds serve as the area only when neither its display nor a primary one is
    // found.
    corvanta::Area area = current;
    if (const auto* display = juce::Desktop::getInstance().getDisplays().getDisplayForRect (current))
        area = display->userArea;
    else if (const auto primary = corvanta::primaryDisplayUserArea())
        area = *primary;

    window->setBounds (corvanta::placedMainWindowBounds (current, area, defaultMainWindowWidth(), defaultMainWindowHeight()));
}

CorvantaWindowConstrainer::CorvantaWindowConstrainer()
{
    setMinimumOnscreenAmounts (80, 80, 80, 80);
}

CorvantaWindowConstrainer::~CorvantaWindowConstrainer() = default;

void CorvantaWindowConstrainer::checkBounds (juce::Rectangle<int>& bounds, const juce::Rectangle<int>& previousBounds,
                                             const juce::Rectangle<int>& limits, bool isStretchingTop, bool isStretchingLeft,
                                             bool isStretchingBottom, bool isStretchingRight)
{
    // Must run first: it measures the 80 pixels against `limits`, a single rectangle that can
    // include ground no display covers, so its result may still need the pull below.
    juce::ComponentBoundsConstrainer::checkBounds (bounds, previousBounds, limits, isStretchingTop, isStretchingLeft,
                                                   isStretchingBottom, isStretchingRight);
    bounds = corvanta::pullOntoDisplays (bounds, corvanta::displayUserAreas(), corvanta::primaryDisplayUserArea(),
                                         getMinimumWidth(), getMinimumHeight());
}
