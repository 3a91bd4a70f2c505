#pragma once

// The snapshot folder of the GUI test programs and its PNG writer, shared so every program saves
// its pictures the same way under <build>/tests/.../snapshots.

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <set>

namespace corvanta::test
{
inline juce::File snapshotFolder()
{
    auto folder = juce::File (CORVANTA_TEST_BINARY_DIR).getChildFile ("snapshots");
    folder.createDirectory();
    return folder;
}

/** How many different colours a 24 x 24 grid of sample points finds in `image`. */
inline int distinctSampledColours (const juce::Image& image)
{
    std::set<juce::uint32> seen;
    if (! image.isValid())
        return 0;
    for (int gy = 0; gy < 24; ++gy)
        for (int gx = 0; gx < 24; ++gx)
            seen.insert (image.getPixelAt ((image.getWidth() - 1) * gx / 23, (image.getHeight() - 1) * gy / 23).getARGB());
    return (int) seen.size();
}

/** Writes `image` as snapshots/<name>.png. A picture of one flat colour (nothing painted, a
    window not yet laid out) fails the test that took it: a snapshot shows something. */
inline void writeSnapshotImage (const juce::Image& image, const juce::String& name)
{
    EXPECT_TRUE (image.isValid() && image.getWidth() > 0 && image.getHeight() > 0) << name << ": no picture";
    EXPECT_GE (distinctSampledColours (image), 3) << name << ": the picture is blank";
    const auto file = snapshotFolder().getChildFile (name + ".png");
    file.deleteFile();
    juce::FileOutputStream out (file);
    ASSERT_TRUE (out.openedOk());
    ASSERT_TRUE (juce::PNGImageFormat().writeImageToStream (image, out));
}
/** The component as it paints, written to the snapshot folder as `name`.png. */
inline void writeComponentSnapshot (juce::Component& c, const juce::String& name)
{
    writeSnapshotImage (c.createComponentSnapshot (c.getLocalBounds(), true, 1.0f), name);
}
} // namespace corvanta::test
