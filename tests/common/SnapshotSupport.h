#pragma once

// The snapshot folder of the GUI test programs and its PNG writer, shared so every program saves
// its pictures the same way under <build>/tests/.../snapshots.

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

namespace corvanta::test
{
inline juce::File snapshotFolder()
{
    auto folder = juce::File (CORVANTA_TEST_BINARY_DIR).getChildFile ("snapshots");
    folder.createDirectory();
    return folder;
}

/** Writes `image` as snapshots/<name>.png. */
inline void writeSnapshotImage (const juce::Image& image, const juce::String& name)
{
    const auto file = snapshotFolder().getChildFile (name + ".png");
    file.deleteFile();
    juce::FileOutputStream out (file);
    ASSERT_TRUE (out.openedOk());
    ASSERT_TRUE (juce::PNGImageFormat().writeImageToStream (image, out));
}
} // namespace corvanta::test
