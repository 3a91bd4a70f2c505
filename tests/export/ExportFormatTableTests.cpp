// The format list of the export strip row by row: its text, the rate and the depth each id writes,
// and the depth an "Original" export takes from its source file.

#include "export/ExportSettings.h"

#include <gtest/gtest.h>

// Sets the list offered to the user against the lookups by id, so text, rate and depth cannot
// drift apart. The ids are not in numeric order, and the order of the rows counts as well.
TEST (ExportFormatTable, EveryRowsTextRateAndDepth)
{
    struct FormatRow
    {
        int id;
        const char* text;
        double rate;
        int depth;              // for a recorded sample (not a direct lossless import)
    };
    const FormatRow rows[] = {
        { 1, "44.1kHz / 16 Bit", 44100.0, 16 },  { 5, "44.1kHz / 24 Bit", 44100.0, 24 },   { 2, "48kHz / 24 Bit", 48000.0, 24 },
        { 3, "48kHz / 16 Bit", 48000.0, 16 },    { 7, "22.05kHz / 16 Bit", 22050.0, 16 },  { 8, "11.025kHz / 16 Bit", 11025.0, 16 },
        { 4, "Original (import file)", 44100.0, 24 },
    };
    SampleModel recorded;
    // Not marked as a direct lossless import, so its 16 bits must be ignored: the "Original" row
    // expects 24.
    recorded.importSourceFileBitsPerSample = 16;

    juce::StringArray listed;
    for (const auto& c : exportFormatChoices (true, true))
        listed.add (juce::String (c.id) + " " + c.text);
    juce::StringArray expected;
    for (const auto& r : rows)
    {
        SCOPED_TRACE (r.text);
        expected.add (juce::String (r.id) + " " + r.text);
        EXPECT_EQ (exportFormatText (r.id), r.text);
        EXPECT_EQ (exportFormatSampleRate (r.id), r.rate);
        EXPECT_EQ (exportFormatBitDepth (r.id, recorded), r.depth);
    }
    EXPECT_EQ (listed, expected) << "the list is filled in table order";
    // An unknown id falls back to 44.1 kHz.
    EXPECT_EQ (exportFormatSampleRate (6), 44100.0) << "6 is no format";
}

// For a direct lossless import, a depth of 0 or less counts as unknown and gives 24; other values
// are limited to 8 to 32, so 1 becomes 8, 33 becomes 32 and 20 stays. Without that flag the result
// is 24 whatever the source says.
TEST (ExportFormatTable, TheSourceDepthOfAnOriginalExport)
{
    struct DepthRow
    {
        bool directLossless;
        int sourceBits;
        int depth;
    };
    const DepthRow rows[] = {
        { true, 0, 24 }, { true, -3, 24 }, { true, 1, 8 }, { true, 7, 8 }, { true, 8, 8 }, { true, 20, 20 },
        { true, 32, 32 }, { true, 33, 32 }, { false, 16, 24 }, { false, 8, 24 },
    };
    for (const auto& r : rows)
    {
        SampleModel s;
        s.importDirectFromLosslessUpload = r.directLossless;
        s.importSourceFileBitsPerSample = r.sourceBits;
        EXPECT_EQ (sourceBitDepthForExport (s), r.depth) << r.directLossless << " " << r.sourceBits;
        // The format lookup must agree with the direct call, as the "Original" id takes its depth
        // from the sample.
        EXPECT_EQ (exportFormatBitDepth (exportFormatOriginal, s), r.depth) << r.directLossless << " " << r.sourceBits;
    }
}
