#pragma once

// Size and placement rules of the main window. The pure functions take the display areas as
// arguments so they can be checked without a desktop; the no-argument forms read the settings
// and the desktop's display list.

#include <juce_gui_basics/juce_gui_basics.h>

#include <optional>

namespace corvanta
{
using Area = juce::Rectangle<int>;

/** The user area of the first display flagged as main, if any. */
std::optional<Area> primaryDisplayUserArea();

/** The user areas of all displays. */
juce::Array<Area> displayUserAreas();

/** The desktop scale factor that undoes the primary display's own scale (1 / scale) when the
    first display flagged as main has a scale above 1.005; nothing when there is no such display
    or its scale is at most 1.005. Sizes are then worked out in pixels of scale 1 until the
    user's UI scale is applied. */
std::optional<float> globalScaleCorrection (const juce::Array<juce::Displays::Display>& displays);

/** 1500 with the 1.25 text factor, else 1200. */
int defaultMainWindowWidthFor (float textScaleFactor);

/** 740 times the UI scale (75..125 %, never below 100 %) and the text factor, capped at 70 % of
    the primary display's user-area height (but at least 480). */
int defaultMainWindowHeightFor (float textScaleFactor, double uiScalePct, std::optional<Area> primaryUserArea);

/** Size limits from the requested minimum and maximum, kept within the largest display. */
void applyWindowSizeLimits (juce::ComponentBoundsConstrainer& constrainer, int minWidth, int minHeight, int maxHeight,
                            const juce::Array<Area>& userAreas);

/** Bounds of a newly built main window on the primary display (W x H the default size). */
Area initialMainWindowBounds (Area primaryUserArea, int defaultWidth, int defaultHeight);

/** Keeps a window inside `displayUserArea` shrunk by 10 pixels, at least at the default size
    where it fits, moved only as far as needed. */
Area placedMainWindowBounds (Area current, Area displayUserArea, int defaultWidth, int defaultHeight);

/** True when the rectangle has a positive size and shares interior with an area of positive size. */
bool intersectsAnyDisplay (Area r, const juce::Array<Area>& areas);

/** Pulls a rectangle that lies on no display back onto the target (primary, else first) area:
    narrowed to the target less 24 (not below the minimum size), clamped in, centred if needed. */
Area pullOntoDisplays (Area r, const juce::Array<Area>& areas, std::optional<Area> primaryUserArea,
                       int minimumWidth, int minimumHeight);
} // namespace corvanta

/** Default window width from the settings' text size. */
int defaultMainWindowWidth();

/** Default window height from the settings' UI scale and text size and the primary display. */
int defaultMainWindowHeight();

/** applyWindowSizeLimits over the desktop's current displays. */
void applyWindowSizeLimits (juce::ComponentBoundsConstrainer& constrainer, int minWidth, int minHeight, int maxHeight);

/** Moves and sizes the window to lie inside its display (see placedMainWindowBounds); null does nothing. */
void placeMainWindow (juce::Component* window);

/** The main window's bounds constrainer: keeps 80 pixels on screen and pulls a window that
    lies on no display back onto the primary one. */
class CorvantaWindowConstrainer : public juce::ComponentBoundsConstrainer
{
public:
    CorvantaWindowConstrainer();
    ~CorvantaWindowConstrainer() override;

    void checkBounds (juce::Rectangle<int>& bounds, const juce::Rectangle<int>& previousBounds,
                      const juce::Rectangle<int>& limits, bool isStretchingTop, bool isStretchingLeft,
                      bool isStretchingBottom, bool isStretchingRight) override;
};
