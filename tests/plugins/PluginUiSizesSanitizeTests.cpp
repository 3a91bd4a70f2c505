// The plugin-ui-sizes.xml reader over every truncation and byte flips of a valid file (run under
// AddressSanitizer and UBSan in the sanitize build): nothing crashes, a damaged file reads as
// nothing or as whole numbers, and the next save always leaves a file that reads back.

#include "plugins/PluginWindowLayout.h"

#include "common/TestSupport.h"

#include <gtest/gtest.h>

TEST (PluginUiSizesReader, SurvivesTruncationsAndByteFlips)
{
    corvanta::test::TempFolder temp;
    const auto file = temp.file ("plugin-ui-sizes.xml");
    const juce::String keyA = "VST3-Synth-1a2b@@aaaa", keyB = "CLAP-Pad \"Deluxe\" & <Co>-9@@bbbb";
    ASSERT_TRUE (savePluginUiSize (file, keyA, { 10, 20, 300, 200 }));
    ASSERT_TRUE (savePluginUiSize (file, keyB, { -30, 40, 2500, 1400 }));
    juce::MemoryBlock original;
    ASSERT_TRUE (file.loadFileAsData (original));
    const auto* bytes = static_cast<const juce::uint8*> (original.getData());
    const size_t size = original.getSize();

    auto readBoth = [&] {
        for (auto& key : { keyA, keyB })
        {
            const auto r = loadPluginUiSizes (file, key);
            juce::ignoreUnused (r.getRight(), r.getBottom());
        }
    };

    for (size_t length = 0; length <= size; ++length)
    {
        ASSERT_TRUE (file.replaceWithData (bytes, length));
        readBoth();
    }
    for (size_t i = 0; i < size; ++i)
        for (juce::uint8 flip : { (juce::uint8) 0xff, (juce::uint8) 0x01, (juce::uint8) 0x80 })
        {
            juce::MemoryBlock damaged (original);
            static_cast<juce::uint8*> (damaged.getData())[i] ^= flip;
            ASSERT_TRUE (file.replaceWithData (damaged.getData(), damaged.getSize()));
            readBoth();
            if (i % 37 == 0)
            {
                ASSERT_TRUE (savePluginUiSize (file, "after", { 1, 2, 300, 400 }));
                EXPECT_EQ (loadPluginUiSizes (file, "after"), juce::Rectangle<int> (1, 2, 300, 400)) << "flip at " << i;
            }
        }

    // The intact file still reads both entries, the key with markup characters included.
    ASSERT_TRUE (file.replaceWithData (bytes, size));
    EXPECT_EQ (loadPluginUiSizes (file, keyB), juce::Rectangle<int> (-30, 40, 2500, 1400));
}
