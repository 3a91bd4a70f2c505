#pragma once

// Window painting whose path fills cost what the path covers, not what the paint covers.
//
// JUCE's software renderer fills a path (a rounded rectangle, a stroke, an ellipse) through an
// edge table as tall as the whole clip: a fill of a 48-pixel icon in a picture of the whole window
// builds and walks a thousand lines, and the table's stride grows with the path's complexity (a
// dashed outline takes about 1.5 kB a line). Those tables are fresh memory, above the heap's mapping
// threshold; right after a set was let go of, every page of them is faulted in anew. The first
// start-screen picture after an import spent most of its 20-35 ms of message-thread CPU there.
// This renderer builds the table over the rows and columns the path can touch (its bounds, one
// pixel wider, within the clip): the same coverage line by line, so the same pixels.

#include <juce_gui_basics/juce_gui_basics.h>

namespace corvanta
{
class BoundedPathRenderer final : public juce::LowLevelGraphicsSoftwareRenderer
{
public:
    using juce::LowLevelGraphicsSoftwareRenderer::LowLevelGraphicsSoftwareRenderer;

    void fillPath (const juce::Path& path, const juce::AffineTransform& transform) override;
};

/** JUCE's own look of a top-level window (its title bar and frame), painted through
    BoundedPathRenderer, each picture sent to the display as soon as it is painted
    (`sendDrawnWindowsAfterThisMessage`): the look-and-feel a window that shows the program's
    content uses, since JUCE asks the window's own look-and-feel for the context every picture
    is painted into. */
class WindowLookAndFeel : public juce::LookAndFeel_V4
{
public:
    std::unique_ptr<juce::LowLevelGraphicsContext> createGraphicsContext (const juce::Image& imageToRenderOn,
                                                                          juce::Point<int> origin,
                                                                          const juce::RectangleList<int>& initialClip) override;
};
} // namespace corvanta
