// SFZ and EXS mappings that come from outside, imported the way the window does (plan, then
// decode): each hostile mapping is answered with the text the user sees, or imports with each
// distinct audio file decoded once, within a second of CPU and 64 MB beyond its honest content.

#include "import/ImportPasses.h"
#include "import/SfzReader.h"

#include "ExsFixtures.h"
#include "ImportTestAudio.h"
#include "common/ResourceBound.h"
#include "common/TestSupport.h"
#include "model/AudioFileLoading.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace corvanta::test;

namespace
{
// Writes SFZ and EXS files into a temporary folder, many of them oversized, malformed or
// contradictory, and runs them through planImport and decodeImportPlan. importMapping wraps both
// passes in one measurement and returns an Imported, which pairs the decode result with the
// resources used, so that a table row can check error text, sample count, CPU time and peak memory
// together. The remaining tests call a stage themselves: the SFZ parser, the budget counter, or
// the two passes with a smaller budget.
struct Imported
{
    ImportDecodeResult result;
    ResourceUse use;
};

// The lambda fills the result by reference while measureResources returns the use, so planning,
// the format manager and decoding all count towards the bounds. The choice memory is new on each
// call, so nothing carries over from one table row to the next.
Imported importMapping (const juce::File& mapping)
{
    Imported imported;
    imported.use = measureResources ([&] {
        ImportChoiceMemory memory;
        auto plan = planImport ({ mapping }, memory);
        auto manager = createSampleFormatManager();
        imported.result = decodeImportPlan (plan, *manager, nullptr, {});
    });
    return imported;
}

// Writes exactly text.size() bytes, so an embedded NUL does not end the file early and Latin-1
// bytes are not converted. A failed ASSERT leaves only this helper; the calling test goes on.
void writeRawText (const juce::File& file, const std::string& text)
{
    ASSERT_TRUE (file.replaceWithData (text.data(), text.size()));
}

// Keys run from 36 to 95 and then repeat, so 300 regions put five on each key.
std::string regions (int count, const std::string& sample = "one.wav")
{
    std::string text;
    for (int i = 0; i < count; ++i)
        text += "<region> sample=" + sample + " key=" + std::to_string (36 + i % 60) + "\n";
    return text;
}
} // namespace

TEST (HostileMappings, EachSfzIsAnsweredWithinBounds)
{
    TempFolder temp;
    ASSERT_TRUE (writeSineWav (temp.file ("one.wav"), 48000));
    const auto fifo = temp.file ("fifo.sfz");
    // Opening a FIFO for reading waits until something opens it for writing, which nothing here
    // does. A reader that opened it as an ordinary file would hang the test rather than fail it.
    ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);

    // Ten files, each including the next ten times: 10^6 leaves of three regions each.
    for (int level = 0; level < 6; ++level)
    {
        std::string text;
        for (int i = 0; i < 10; ++i)
            text += "#include \"fan" + std::to_string (level + 1) + ".sfz\"\n";
        writeRawText (temp.file ("fan" + std::to_string (level) + ".sfz"), text);
    }
    // The row that starts from fan0.sfz expects the expansion size message and not the region
    // count message, although the leaves add up to far more than 100,000 regions. The size limit
    // therefore has to act while the includes are being expanded.
    writeRawText (temp.file ("fan6.sfz"), regions (3));

    // Each region inherits the opcodes of its group. Copying all 20,000 labels into each of 20,000
    // regions would make 400 million entries, so this row holds the reader to a cheaper way of
    // inheriting while still importing every region.
    std::string bigGroup = "<group>";
    for (int i = 0; i < 20000; ++i)
        bigGroup += " label_cc" + std::to_string (i) + "=x";
    bigGroup += "\n" + regions (20000);

    std::string tooMany;
    for (int i = 0; i < 150000; ++i)
        tooMany += "<region>sample=one.wav key=60\n";
    // The same limit holds within one line: the reader stops at the region past it.
    std::string oneLine;
    // This makes about 23 MB of text with a single line break, so a check made only between lines
    // would come after a million regions had been collected.
    for (int i = 0; i < 1000000; ++i)
        oneLine += "<region>sample=one.wav ";
    oneLine += "\n";

    struct Case
    {
        const char* name;
        std::string text;
        const char* error; // empty: imports
        int samples = 0;
    };
    // On Linux a file under /proc reports no useful size, so that row needs a limit on the bytes
    // really read. In the NUL row, index 23 is the space after "one.wav"; the byte is set
    // afterwards because a string built from a literal would end at an embedded NUL. In the
    // Latin-1 row, 0xfc is not valid UTF-8 by itself, yet the file must import.
    const Case cases[] = {
        { "300 regions on one file", regions (300), "", 300 },
        { "include of /proc", "#include \"/proc/self/pagemap\"\n" + regions (1), "SFZ file too large after #include expansion: hostile.sfz" },
        { "include of a FIFO", "#include \"fifo.sfz\"\n" + regions (1), "SFZ #include not found: fifo.sfz (from hostile.sfz)" },
        { "include of a device", "#include \"/dev/zero\"\n" + regions (1), "SFZ #include not found: /dev/zero (from hostile.sfz)" },
        { "three million regions by include fan-out", "#include \"fan0.sfz\"\n", "SFZ file too large after #include expansion: hostile.sfz" },
        { "150,000 regions in one file", tooMany, "SFZ file has more than 100000 regions: hostile.sfz" },
        { "1,000,000 regions on one line", oneLine, "SFZ file has more than 100000 regions: hostile.sfz" },
        { "20,000-opcode group before 20,000 regions", bigGroup, "", 20000 },
        { "NUL byte", [] { std::string s = "<region> sample=one.wav key=60\n"; s[23] = '\0'; return s; }(), "SFZ file is not a text file: hostile.sfz" },
        { "Latin-1 text", "// Fl\xfcgel\n<region> sample=one.wav key=60\n", "", 1 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Each row overwrites the same file, because the expected messages contain the name
        // hostile.sfz.
        const auto sfz = temp.file ("hostile.sfz");
        writeRawText (sfz, c.text);
        const auto imported = importMapping (sfz);
        EXPECT_LT (imported.use.cpuSeconds, hostileCpuSeconds);
        EXPECT_LT (imported.use.peakGrowthBytes, hostileMemoryBytes);
        ASSERT_EQ ((int) imported.result.samples.size(), c.samples) << imported.result.errorText;
        // An empty expected text means that the message is not compared, not that it has to be
        // empty.
        if (juce::String (c.error).isNotEmpty())
            EXPECT_EQ (imported.result.errorText, c.error);
        // Each region gets its own sample entry, but the audio behind the entries must be one
        // block. One channel of 48,000 floats takes 192,000 bytes, so 20,000 separate copies would
        // need more than 3.8 GB.
        for (const auto& s : imported.result.samples)
            EXPECT_TRUE (s.audio.sharesStorageWith (imported.result.samples.front().audio));
    }
}

TEST (HostileMappings, SfzNumbersSaturateAndKeepTheLoop)
{
    TempFolder temp;
    const auto sfz = temp.file ("n.sfz");
    // No a.wav is written, since only the text is parsed here. 12345678901234567890 is already
    // above the largest signed 64-bit value, about 9.22 * 10^18, and the runs of nines are above
    // the unsigned one as well, so a plain conversion would overflow.
    writeRawText (sfz, "<region> sample=a.wav loop_start=12345678901234567890 loop_end=99999999999999999999 "
                    "lovel=-99999999999999999999 hivel=99999999999999999999 seq_position=99999999999999999999 seq_length=2 "
                    "tune=-99999999999999999999 pitch_keycenter=99999999999999999999\n"
                    "<region> sample=a.wav loop_start=100 loop_end=99999999999999999999 loop_mode=loop_continuous\n");
    juce::String error;
    const auto read = parseSfzFile (sfz, error);
    // The checks below index both regions, so a wrong count has to end the test here.
    ASSERT_EQ (read.size(), 2u) << error;
    EXPECT_EQ (read[0].loopStart, maxSfzInteger);
    EXPECT_EQ (read[0].loopEnd, maxSfzInteger);
    // Each opcode is then held to its own range: velocities and key to 0 to 127, and tune to 2400
    // cents downwards. The sequence position stops at 1,000,000 and is not reduced to the
    // seq_length of 2.
    EXPECT_EQ (read[0].lovel, 0);
    EXPECT_EQ (read[0].hivel, 127);
    EXPECT_EQ (read[0].seqPosition, 1000000);
    EXPECT_EQ (read[0].tune, -2400);
    EXPECT_EQ (read[0].pitchKeycenter, 127);

    // Applied to a 1000-frame sample, the second region's loop runs to the end instead of being lost.
    SampleModel sample;
    // The length has to be set before the region is applied, because the saturated loop end is cut
    // back to it.
    sample.length = 1000;
    applySfzRegionToSample (read[1], sample);
    EXPECT_TRUE (sample.hasExistingLoop);
    EXPECT_EQ (sample.loopStart, 100);
    EXPECT_EQ (sample.loopEnd, 1000);
}

TEST (HostileMappings, AThousandZoneExsDecodesItsFileOnce)
{
    TempFolder temp;
    ASSERT_TRUE (writeSineWav (temp.file ("one.wav"), 96000));
    std::vector<ExportedExsZone> zones;
    for (int i = 0; i < 1000; ++i)
    {
        // Each zone covers all 96,000 frames of the same file. A decode per zone would hold at
        // least 384 MB in floats, well past the memory bound.
        ExportedExsZone z;
        z.sampleFile = "one.wav";
        z.root = 36 + i % 60;
        z.keyLow = z.keyHigh = z.root;
        z.frameCount = 96000;
        zones.push_back (z);
    }
    const auto exs = temp.file ("Thousand.exs");
    const auto bytes = exportLayoutExs ("Thousand", zones);
    ASSERT_TRUE (exs.replaceWithData (bytes.data(), bytes.size()));

    const auto imported = importMapping (exs);
    EXPECT_LT (imported.use.cpuSeconds, hostileCpuSeconds);
    EXPECT_LT (imported.use.peakGrowthBytes, hostileMemoryBytes);
    // The sharing loop below would pass without checking anything on an empty list, so at least
    // one sample is required first. The exact number is left open.
    ASSERT_FALSE (imported.result.samples.empty()) << imported.result.errorText;
    for (const auto& s : imported.result.samples)
        EXPECT_TRUE (s.audio.sharesStorageWith (imported.result.samples.front().audio));
}

TEST (HostileMappings, EachExsIsAnsweredWithinBounds)
{
    TempFolder temp;
    ASSERT_TRUE (writeSineWav (temp.file ("one.wav"), 4800));
    // These files give a search for missing samples something to look through. Comparing 20,000
    // missing names with 200 files one by one would take 4 million comparisons, and that row must
    // still stay within the CPU bound.
    for (int i = 0; i < 200; ++i)
        temp.file ("Other " + juce::String (i) + ".txt").replaceWithText ("x");
    // With eachItsOwn set, no two zones name the same file, so an answer remembered for one
    // missing name does not help with the next. Roots run from 21 to 108 and repeat.
    auto zonesNaming = [] (int count, bool eachItsOwn) {
        std::vector<ExportedExsZone> zones;
        for (int i = 0; i < count; ++i)
        {
            ExportedExsZone z;
            z.sampleFile = eachItsOwn ? "Missing Violin " + std::to_string (i) + ".wav" : "one.wav";
            z.root = 21 + i % 88;
            z.keyLow = z.keyHigh = z.root;
            z.frameCount = 4800;
            zones.push_back (z);
        }
        return zones;
    };
    // The bytes are computed from their index, so each run tests the same content. The size is
    // written as size_t before the shift, and the 16 MB row reuses the beginning of this block.
    std::string garbage (size_t (100) << 20, '\0');
    for (size_t i = 0; i < garbage.size(); ++i)
        garbage[i] = (char) ((i * 2654435761u) >> 13);

    struct Case
    {
        const char* name;
        std::string bytes;
        const char* error; // empty: imports
        int samples = 0;
    };
    auto asText = [] (const ExsBytes& b) { return std::string (b.begin(), b.end()); };
    // The rows separate the file size limit from the zone count limit. The 100,000 exported zones
    // are refused for size, so the count row builds bare zones: 100,001 of them at under 200 bytes
    // each stay below about 20 MB and reach the zone counter. The 16 MB of garbage also gets past
    // the size check and has to fail for having no usable zones.
    const Case cases[] = {
        { "100,000 zones, every sample missing", asText (exportLayoutExs ("Missing", zonesNaming (100000, true))), "EXS file is too large: hostile.exs" },
        { "20,000 zones, every sample missing", asText (exportLayoutExs ("Missing", zonesNaming (20000, true))), "" },
        { "100,001 zones of one sample", [&] {
              // Bare 96-byte zones (under 200 bytes each with their header) behind one sample entry.
              std::string bytes = asText (exsChunk (0x00, 0, "Many", ExsBytes (40, 0)));
              bytes += asText (exsChunk (0x03, 0, "one.wav", ExsBytes (600, 0)));
              const auto zone = asText (exsChunk (0x01, 0, "zone", ExsBytes (96, 0)));
              for (int i = 0; i < 100001; ++i)
                  bytes += zone;
              return bytes;
          }(),
          "EXS file has more than 100000 zones: hostile.exs" },
        { "100 MB of garbage", garbage, "EXS file is too large: hostile.exs" },
        { "16 MB of garbage", garbage.substr (0, size_t (16) << 20), "No usable zones found in EXS file: hostile.exs" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto exs = temp.file ("hostile.exs");
        writeRawText (exs, c.bytes);
        const auto imported = importMapping (exs);
        EXPECT_LT (imported.use.cpuSeconds, hostileCpuSeconds);
        // The file's own bytes are its honest content.
        EXPECT_LT (imported.use.peakGrowthBytes, hostileMemoryBytes + (int64_t) c.bytes.size());
        EXPECT_EQ ((int) imported.result.samples.size(), c.samples) << imported.result.errorText;
        if (juce::String (c.error).isNotEmpty())
            EXPECT_EQ (imported.result.errorText, c.error);
        else
            EXPECT_TRUE (imported.result.errorText.isNotEmpty()); // the missing samples are told
    }
}

TEST (HostileMappings, TheImportStopsAtItsMemoryBudget)
{
    // The budget is counted in floats, and no audio is allocated here. The first call takes
    // exactly the whole budget and is accepted, so the limit is inclusive; one float more is
    // refused. A refusal also drops the samples already collected, so no partial import is left
    // behind.
    ImportDecodeResult result;
    result.samples.resize (3);
    EXPECT_TRUE (takeImportAudioBudget (result, decodedAudioBudgetBytes / (int64_t) sizeof (float)));
    EXPECT_EQ (result.samples.size(), 3u);
    EXPECT_FALSE (takeImportAudioBudget (result, 1));
    EXPECT_TRUE (result.budgetExceeded);
    EXPECT_TRUE (result.samples.empty());
    EXPECT_EQ (result.errorText, "Import stopped: these files need more than 4 GB of memory. Import fewer at a time.");
}

TEST (HostileMappings, PlainAudioSharesTheImportsMemoryBudget)
{
    // Each file decodes to 400,000 bytes (50,000 stereo frames as floats); the budget is 1 MiB.
    TempFolder temp;
    juce::Array<juce::File> wavs;
    for (auto name : { "a.wav", "b.wav", "c.wav" })
    {
        wavs.add (temp.file (name));
        ASSERT_TRUE (writeSineWav (wavs.getLast(), 50000));
    }
    writeRawText (temp.file ("one.sfz"), "<region> sample=a.wav key=60\n");
    // Two files make 800,000 bytes and fit into 1,048,576; three make 1,200,000 and do not.
    const int64_t budget = (int64_t) 1 << 20;
    const juce::String refusal = "Import stopped: these files need more than 1 MB of memory. Import fewer at a time.";

    struct Case
    {
        const char* what;
        juce::Array<juce::File> files;
        bool refused;
    };
    // The last row names a.wav twice, once through the SFZ and once directly. Counted twice it
    // would reach 1,200,000 bytes and be refused, so passing with two samples shows that it was
    // counted once.
    const std::vector<Case> cases {
        { "two files fit", { wavs[0], wavs[1] }, false },
        { "the third plain file is refused", wavs, true },
        { "an SFZ's audio counts against the same budget", { temp.file ("one.sfz"), wavs[1], wavs[2] }, true },
        { "a file the SFZ took is not counted twice", { temp.file ("one.sfz"), wavs[0], wavs[1] }, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        ImportChoiceMemory memory;
        auto plan = planImport (c.files, memory);
        // The plan carries the budget into the decode, so it has to be changed between the two
        // passes.
        plan.audioBudgetBytes = budget;
        auto manager = createSampleFormatManager();
        const auto result = decodeImportPlan (plan, *manager, nullptr, {});
        EXPECT_EQ (result.budgetExceeded, c.refused);
        if (c.refused)
        {
            EXPECT_TRUE (result.samples.empty());
            EXPECT_EQ (result.errorText, refusal);
            // Refused from the header, before the file's audio was held.
            EXPECT_GT (result.audioBytes, budget);
        }
        else
        {
            EXPECT_EQ (result.samples.size(), 2u);
            EXPECT_LE (result.audioBytes, budget);
        }
    }
}

TEST (HostileMappings, SfzInvertedVelocityRangeIsSkippedAndEveryProblemIsTold)
{
    TempFolder temp;
    ASSERT_TRUE (writeSineWav (temp.file ("a.wav"), 4800));
    // The group's hivel=0 under a region's lovel=127 inverts the range as much as one region does.
    writeRawText (temp.file ("x.sfz"), "<region> sample=a.wav key=60 lovel=127 hivel=0\n"
                                    "<group> hivel=0\n<region> sample=a.wav key=61 lovel=127\n"
                                    "<group>\n<region> sample=a.wav key=62 lovel=0 hivel=63\n"
                                    "<region> sample=gone1.wav key=63\n"
                                    "<region> sample=gone2.wav key=64\n"
                                    "<region> sample=a.wav key=65 lovel=64 hivel=64\n");
    const auto imported = importMapping (temp.file ("x.sfz"));
    ASSERT_EQ (imported.result.samples.size(), 2u) << imported.result.errorText;
    EXPECT_EQ (imported.result.samples[0].rootNote, 62);
    // The velocity is the middle of the range, rounded down: 0 to 63 gives 31, and 64 to 64 gives
    // 64.
    EXPECT_EQ (imported.result.samples[0].autosampleVelocity, 31);
    EXPECT_EQ (imported.result.samples[1].autosampleVelocity, 64); // a one-value range is not inverted
    // Missing files are told one by one in file order, while the inverted regions are gathered
    // into a single count at the end.
    EXPECT_EQ (imported.result.errorText, "SFZ sample not found: gone1.wav (from x.sfz)\n"
                                          "SFZ sample not found: gone2.wav (from x.sfz)\n"
                                          "2 SFZ regions skipped: lovel above hivel (from x.sfz)");
}
