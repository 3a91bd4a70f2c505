#pragma once

// Pictures read back from the X server's pixels: what the screen shows, a plugin's child window
// and windows over the area included. JUCE's own snapshot paints what a component should show,
// not what the screen holds. A test file that includes this header includes Xlib itself too, so
// that the build keeps it out of the unity batches its macros would leak into.

#include "common/SnapshotSupport.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdlib>

// GoogleTest and JUCE before Xlib: its macros (None, Bool, Status, KeyPress) rename their names.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#undef KeyPress

namespace corvanta::test
{
/** `area` of `drawable` (in the drawable's own coordinates) as the X server holds it once every
    request of `display` has been handled; an invalid image when the server gives none. */
inline juce::Image readXServerPixels (Display* display, Drawable drawable, juce::Rectangle<int> area)
{
    XSync (display, False);
    XImage* x = XGetImage (display, drawable, area.getX(), area.getY(), (unsigned) area.getWidth(),
                           (unsigned) area.getHeight(), AllPlanes, ZPixmap);
    if (x == nullptr)
        return {};
    juce::Image image (juce::Image::RGB, area.getWidth(), area.getHeight(), false);
    for (int y = 0; y < area.getHeight(); ++y)
        for (int xx = 0; xx < area.getWidth(); ++xx)
        {
            const auto p = XGetPixel (x, xx, y);
            image.setPixelAt (xx, y, juce::Colour ((juce::uint8) (p >> 16), (juce::uint8) (p >> 8), (juce::uint8) p));
        }
    XDestroyImage (x);
    return image;
}

/** What the screen shows where `c` is (windows over it included), read from the root window: a
    window's own contents are undefined where another window covers it. Also written to the
    snapshot folder as `name` when a name is given and the server gave a picture. */
inline juce::Image grabScreenArea (Display* display, juce::Component& c, const juce::String& name)
{
    auto image = readXServerPixels (display, DefaultRootWindow (display), c.getScreenBounds());
    if (image.isValid() && name.isNotEmpty())
        writeSnapshotImage (image, name);
    return image;
}

/** How many pixels of `area` (within both pictures) differ between `a` and `b` by more than
    `tolerance` in a colour channel, counting only those at which `counts (x, y)` holds. */
template <typename Counts>
int pixelsApart (const juce::Image& a, const juce::Image& b, int tolerance, juce::Rectangle<int> area, Counts&& counts)
{
    const auto apart = [tolerance] (juce::Colour p, juce::Colour q) {
        return std::abs (p.getRed() - q.getRed()) > tolerance || std::abs (p.getGreen() - q.getGreen()) > tolerance
               || std::abs (p.getBlue() - q.getBlue()) > tolerance;
    };
    int count = 0;
    area = area.getIntersection (a.getBounds()).getIntersection (b.getBounds());
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (counts (x, y) && apart (a.getPixelAt (x, y), b.getPixelAt (x, y)))
                ++count;
    return count;
}
} // namespace corvanta::test
