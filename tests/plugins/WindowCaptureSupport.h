#pragma once

// Shared by the window tests of this folder: running the message loop, and pictures of windows,
// either JUCE's own snapshot (snapshots/) or the X server's pixels with every child window, a
// plugin's included (screenshots/).

#include <juce_gui_basics/juce_gui_basics.h>

// GoogleTest before Xlib: Xlib's macros (None, Bool, Status) would rename GoogleTest's own names.
#include <gtest/gtest.h>

#include "common/XServerPixels.h"
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#undef KeyPress // an X11 event macro that hides juce::KeyPress

namespace corvanta::test
{
inline void pump (int ms)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (ms);
}

/** Writes `image` as <build>/<folder>/<name>.png. */
inline void writePng (const juce::Image& image, const juce::String& folderName, const juce::String& name)
{
    auto folder = juce::File (CORVANTA_TEST_BINARY_DIR).getChildFile (folderName);
    folder.createDirectory();
    auto file = folder.getChildFile (name + ".png");
    file.deleteFile();
    juce::PNGImageFormat png;
    if (auto out = file.createOutputStream())
        png.writeImageToStream (image, *out);
}

/** The X window of a component's peer (0 without one). */
inline Window xWindowOf (juce::Component& c)
{
    auto* peer = c.getPeer();
    return peer != nullptr ? (Window) reinterpret_cast<uintptr_t> (peer->getNativeHandle()) : 0;
}

inline juce::Rectangle<int> xWindowBounds (Display* display, Window w)
{
    XWindowAttributes a {};
    if (XGetWindowAttributes (display, w, &a) == 0)
        return {};
    return { a.x, a.y, a.width, a.height };
}

/** The window's pixels as the X server holds them, child windows included (JUCE's own snapshot
    misses a plugin's child window); also written to <build>/screenshots/<name>.png. */
inline juce::Image grabFromServer (Display* display, Window w, const juce::String& name)
{
    const auto size = xWindowBounds (display, w);
    if (size.isEmpty())
        return {};
    auto image = readXServerPixels (display, w, size.withZeroOrigin());
    if (! image.isValid())
        return {};
    writePng (image, "screenshots", name);
    return image;
}
} // namespace corvanta::test
