// The EXS slice diagnostics: strategy bounds, attack fractions, the report text and where it goes.

#include "import/ExsSliceReport.h"

#include "HomeRedirect.h"
#include "base/Settings.h"
#include "common/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace corvanta::test;

namespace
{
// This is a multiple of the 64-frame step at which the attack is measured, so a click at a slice's
// start always falls on a measured frame.
constexpr int sliceFrames = 4096;

/** Silence with a full-scale click at the start of every 4096-frame slice. */
juce::AudioBuffer<float> clickAudio (int slices)
{
    juce::AudioBuffer<float> audio (1, slices * sliceFrames);
    audio.clear();
    for (int i = 0; i < slices; ++i)
        audio.setSample (0, i * sliceFrames, 1.0f);
    return audio;
}

/** Zone i slices [i * 4096, (i + 1) * 4096); its sample end field points 1024 frames into the
    slice, past the click, so the strategies that start there measure silence. */
std::vector<ExsZone> slicedZones (int count)
{
    std::vector<ExsZone> zones;
    for (int i = 0; i < count; ++i)
    {
        ExsZone z;
        // The notes alternate, so 32 zones give 16 for each of the two notes in the report.
        z.rootNote = i % 2 == 0 ? 60 : 62;
        z.sliceStart = i * sliceFrames;
        z.sliceEnd = (i + 1) * sliceFrames;
        z.rawSampleStart = i * sliceFrames;
        z.rawSampleEnd = i * sliceFrames + 1024;
        z.rawSliceLength = sliceFrames;
        // With a loop end of 0, the two strategies that end there get no usable length, which is
        // why the report says "(no data)" for them.
        z.rawLoopEnd = 0;
        zones.push_back (z);
    }
    return zones;
}

// Sets an environment variable for the length of a scope, or removes it when the value is null.
// The destructor leaves it unset and does not restore an earlier value. Only the name's pointer is
// kept, so the string must outlive the object.
class EnvironmentValue
{
public:
    EnvironmentValue (const char* name, const char* value) : name (name)
    {
        if (value != nullptr)
            ::setenv (name, value, 1);
        else
            ::unsetenv (name);
    }
    ~EnvironmentValue() { ::unsetenv (name); }

private:
    const char* name;
};

// The folder is declared first because the two members after it are built from its paths, and
// members are destroyed in reverse order, so it also goes last. No Desktop folder is created here;
// a test that wants one adds it.
struct ReportFixture
{
    TempFolder temp;
    HomeRedirect home { temp.file ("home") };
    ScopedUserDataFolderForTesting data { temp.file ("data") };

    ReportFixture()
    {
        temp.file ("home").createDirectory();
        temp.file ("data").createDirectory();
    }
};
} // namespace

TEST (ExsSliceReport, StrategyBoundsAreClampedIntoTheSource)
{
    ExsZone z;
    z.rawSampleStart = 1000;
    z.rawSampleEnd = 3000;
    z.rawSliceLength = 5000;
    z.rawLoopEnd = 9000;
    struct Case
    {
        int strategy;
        int64_t length;
        int start, end;
    };
    // Strategy 1 runs from the sample end field, 3000, to 1000 + 5000 = 6000; strategy 2 reads
    // 5000 as an absolute end. The unknown 9 behaves like 1. In a source of 5000 frames the end is
    // held at 4999, and in one of 500 the start drops to 498 to leave room for an end at 499.
    const Case cases[] = {
        { 1, 100000, 3000, 6000 }, { 2, 100000, 3000, 5000 }, { 3, 100000, 1000, 6000 }, { 4, 100000, 3000, 9000 },
        { 5, 100000, 1000, 9000 }, { 9, 100000, 3000, 6000 }, { 4, 5000, 3000, 4999 }, { 3, 500, 498, 499 },
    };
    for (const auto& c : cases)
    {
        int start = -1, end = -1;
        exsZoneBoundsStrategy (c.length, z, c.strategy, start, end);
        EXPECT_EQ (start, c.start) << c.strategy << " " << c.length;
        EXPECT_EQ (end, c.end) << c.strategy << " " << c.length;
    }

    // An end that does not lie after the start is moved to two frames past it, here from 700 to
    // 702.
    ExsZone empty;
    empty.rawSampleEnd = 700;
    empty.rawLoopEnd = -5;
    int start = 0, end = 0;
    exsZoneBoundsStrategy (100000, empty, 2, start, end);
    EXPECT_EQ (end - start, 2); // a slice length field of 0
    exsZoneBoundsStrategy (100000, empty, 4, start, end);
    EXPECT_EQ (end - start, 2); // a negative loop end
    empty.rawSampleEnd = -50;
    exsZoneBoundsStrategy (100000, empty, 1, start, end);
    EXPECT_EQ (start, 0);

    EXPECT_EQ (exsSliceStrategyLabel (3), "S3 start=base end=base+u120");
    EXPECT_EQ (exsSliceStrategyLabel (0), "S?");
}

TEST (ExsSliceReport, AttackFractionFindsThePeakEvery64Frames)
{
    // The fraction is the peak's distance from the start divided by the length, so a peak at 2048
    // of 4096 gives 0.5. Sign does not matter, as the -2.0 shows. Silence, missing audio and a
    // range as short as 32 frames give 1.0.
    auto audio = clickAudio (2);
    EXPECT_DOUBLE_EQ (exsSliceAttackFraction (audio, 0, 4096), 0.0);
    EXPECT_DOUBLE_EQ (exsSliceAttackFraction (audio, 1024, 3072), 1.0); // silent
    EXPECT_DOUBLE_EQ (exsSliceAttackFraction (audio, 0, 32), 1.0);
    EXPECT_DOUBLE_EQ (exsSliceAttackFraction (audio, 0, 8192), 0.0); // first of equal peaks
    audio.setSample (0, 2048, -2.0f);
    EXPECT_DOUBLE_EQ (exsSliceAttackFraction (audio, 0, 4096), 0.5);
    EXPECT_DOUBLE_EQ (exsSliceAttackFraction (juce::AudioBuffer<float>(), 0, 4096), 1.0);
    EXPECT_DOUBLE_EQ (exsSliceAttackFraction (audio, 6000, 100000), 1.0); // stops at the audio's end
}

TEST (ExsSliceReport, TheEnvironmentSwitch)
{
    // The value is trimmed and compared without regard to case. Unset, blank, 0 and false mean
    // off, and other text means on, even 00.
    const std::pair<const char*, bool> cases[] = {
        { nullptr, false }, { "", false }, { "  ", false }, { "0", false }, { "False", false }, { "false", false },
        { " 1 ", true }, { "yes", true }, { "00", true },
    };
    for (const auto& [value, on] : cases)
    {
        EnvironmentValue env ("CORVANTA_DEBUG_EXS_SLICES", value);
        EXPECT_EQ (exsSliceReportRequested(), on) << (value == nullptr ? "(unset)" : value);
    }
}

TEST (ExsSliceReport, ReportGoesToTheDesktopWithCrLfLines)
{
    ReportFixture fixture;
    const auto desktop = fixture.temp.file ("home/Desktop");
    desktop.createDirectory();

    const auto zones = slicedZones (32);
    const auto audio = clickAudio (32);
    writeExsSliceReport ("/lib/My Strings.exs", "/lib/My Strings consolidated.caf", zones, audio, audio.getNumSamples());

    const auto report = desktop.getChildFile ("corvanta-exs-slice-report-My Strings.txt");
    ASSERT_TRUE (report.existsAsFile());
    const auto text = report.loadFileAsString();
    // Once the CR LF pairs are removed, a remaining LF would be a line ended without its CR.
    EXPECT_FALSE (text.replace ("\r\n", "").containsChar ('\n'));
    // Strategies 1 and 2 start 1024 frames into a slice, past its click, and so measure silence as
    // 1.000. Strategy 2 also ends at the absolute frame 4096, which lies after the start only for
    // zone 0, hence a single entry for note 60. Strategy 3 starts on the click and gives 0.000.
    EXPECT_EQ (text.replace ("\r\n", "\n"),
               "EXS: /lib/My Strings.exs\n"
               "CAF: /lib/My Strings consolidated.caf\n"
               "Zones: 32\n\n"
               "== S1 start=u16 end=base+u120 ==\n"
               "note 60 meanAttackFrac=1.000 lateCount=16/16\n"
               "note 62 meanAttackFrac=1.000 lateCount=16/16\n\n"
               "== S2 start=u16 end=u120 (abs) ==\n"
               "note 60 meanAttackFrac=1.000 lateCount=1/1\n\n"
               "== S3 start=base end=base+u120 ==\n"
               "note 60 meanAttackFrac=0.000 lateCount=0/16\n"
               "note 62 meanAttackFrac=0.000 lateCount=0/16\n\n"
               "== S4 start=u16 end=u24 (loopEnd) ==\n"
               "(no data)\n\n"
               "== S5 start=base end=u24 (loopEnd) ==\n"
               "(no data)\n\n");
    EXPECT_FALSE (fixture.temp.file ("data/corvanta-exs-slice-report-My Strings.txt").exists());
}

TEST (ExsSliceReport, WithoutADesktopTheReportGoesToTheDataFolder)
{
    ReportFixture fixture;
    const auto audio = clickAudio (32);
    writeExsSliceReport ("/lib/Pad.exs", "/lib/Pad consolidated.caf", slicedZones (32), audio, audio.getNumSamples());
    EXPECT_TRUE (fixture.temp.file ("data/corvanta-exs-slice-report-Pad.txt").existsAsFile());
}

TEST (ExsSliceReport, NothingIsWrittenForFewZonesOrNoAudio)
{
    ReportFixture fixture;
    const auto audio = clickAudio (32);
    // 31 zones is one fewer than the tests above use to get a report.
    writeExsSliceReport ("/lib/Few.exs", "/lib/Few.caf", slicedZones (31), audio, audio.getNumSamples());
    writeExsSliceReport ("/lib/NoAudio.exs", "/lib/NoAudio.caf", slicedZones (32), juce::AudioBuffer<float>(), 0);
    EXPECT_EQ (fixture.temp.file ("data").getNumberOfChildFiles (juce::File::findFiles, "corvanta-exs-slice-report-*"), 0);

    // Zones too short to measure leave every strategy without data.
    auto zones = slicedZones (32);
    for (auto& z : zones)
    {
        // With the sample end moved onto the sample start, no strategy can reach more than 2047
        // frames.
        z.rawSliceLength = 2047;
        z.rawSampleEnd = z.rawSampleStart;
        z.rawLoopEnd = z.rawSampleStart + 2047;
    }
    zones[0].sliceEnd = zones[0].sliceStart + 2; // not a slice: skipped entirely
    writeExsSliceReport ("/lib/Short.exs", "/lib/Short.caf", zones, audio, audio.getNumSamples());
    const auto text = fixture.temp.file ("data/corvanta-exs-slice-report-Short.txt").loadFileAsString();
    int count = 0;
    // Each search resumes one character after the last match, so the loop ends once all five
    // strategies' entries are counted.
    for (int at = text.indexOf ("(no data)"); at >= 0; at = text.indexOf (at + 1, "(no data)"))
        ++count;
    EXPECT_EQ (count, 5) << text;
}
