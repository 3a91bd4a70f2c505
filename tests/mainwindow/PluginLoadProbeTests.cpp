/*
 * Checks the text log that runPluginLoadProbe returns for a path and a sample rate, and the choice
 * pickInstrumentDescription makes among scanned descriptions. The log is read as a protocol: phase
 * lines in a fixed order, then a closing RESULT line. The cases go from a path that leads nowhere,
 * through files that fail the scan, to plugins that load and run. Elapsed times vary, so those
 * lines are matched by their start and end and not as a whole.
 */
#include "common/TestSupport.h"
#include "mainwindow/HelpTools.h"

#include <gtest/gtest.h>

namespace
{
juce::String testSynthPath()
{
    return juce::String (CORVANTA_TEST_BINARY_DIR) + "/tests/pluginhost/fixtures/vst3/bundles/VST3/CorvantaTestSynth.vst3";
}

juce::StringArray lines (const juce::String& log)
{
    // Without the trim, the log's closing newline would give an empty last entry and every line
    // count would be one too high.
    return juce::StringArray::fromLines (log.trimEnd());
}
} // namespace

TEST (PluginLoadProbe, MissingOrEmptyPathIsInvalid)
{
    // Compared as a whole, so the result line stands alone: a bad path ends the probe before any
    // scan_start line.
    EXPECT_EQ (runPluginLoadProbe ({}, 44100.0), "[probe] RESULT=INVALID_PATH\n");
    EXPECT_EQ (runPluginLoadProbe ("/nonexistent/Nothing.vst3", 44100.0), "[probe] RESULT=INVALID_PATH\n");
}

TEST (PluginLoadProbe, FilesThatAreNoPluginFailTheScanWithTheirReason)
{
    corvanta::test::TempFolder temp;
    const auto text = temp.file ("notes.txt");
    text.replaceWithText ("hello");
    // A bundle whose library is not a shared object.
    const auto fake = temp.file ("Fake.vst3");
    // A VST3 bundle keeps its Linux library under this folder, so the path has a plugin's shape
    // and only the content is wrong.
    const auto so = fake.getChildFile ("Contents/x86_64-linux/Fake.so");
    so.getParentDirectory().createDirectory();
    so.replaceWithText ("not a library");

    struct Case { juce::File file; juce::String error; };
    // The two reasons differ: the text file is turned down by its path, while the bundle gets as
    // far as a search that finds no candidate.
    for (const auto& c : { Case { text, "No plugin format accepts this path." },
                           Case { fake, "No matching plugin description (try format VST3 or AudioUnit). Found 0 candidate(s)." } })
    {
        const auto log = lines (runPluginLoadProbe (c.file.getFullPathName(), 44100.0));
        ASSERT_EQ (log.size(), 3) << log.joinIntoString ("|");
        EXPECT_EQ (log[0], "[probe] phase=scan_start path=" + c.file.getFullPathName());
        EXPECT_TRUE (log[1].startsWith ("[probe] phase=scan_end status=FAIL ms=")) << log[1];
        EXPECT_TRUE (log[1].endsWith (" err=" + c.error)) << log[1];
        EXPECT_EQ (log[2], "[probe] RESULT=SCAN_FAIL");
    }
}

TEST (PluginLoadProbe, TheTestInstrumentPassesEveryPhase)
{
    const auto log = runPluginLoadProbe (testSynthPath(), 44100.0);
    const auto l = lines (log);
    ASSERT_EQ (l.size(), 9) << log;
    // Checked on the raw log, since lines() has already dropped the final newline.
    EXPECT_TRUE (log.endsWithChar ('\n'));
    EXPECT_EQ (l[0], "[probe] phase=scan_start path=" + testSynthPath());
    EXPECT_TRUE (l[1].startsWith ("[probe] phase=scan_end status=OK ms=")) << l[1];
    EXPECT_TRUE (l[1].endsWith (" name=CorvantaTestSynth format=VST3")) << l[1];
    EXPECT_EQ (l[2], "[probe] phase=createPluginInstance_start sr=44100.0 block=512");
    EXPECT_TRUE (l[3].startsWith ("[probe] phase=createPluginInstance_end ms=")) << l[3];
    EXPECT_TRUE (l[3].endsWith (" instance=OK")) << l[3];
    EXPECT_EQ (l[4], "[probe] phase=setBusesLayout_prepare_start");
    EXPECT_TRUE (l[5].startsWith ("[probe] phase=prepareToPlay_end ms=")) << l[5];
    EXPECT_TRUE (l[6].startsWith ("[probe] phase=releaseResources ms=")) << l[6];
    EXPECT_EQ (l[7], "[probe] done OK");
    EXPECT_EQ (l[8], "[probe] RESULT=OK");

    // Every elapsed time is written with one decimal.
    for (int i : { 1, 3, 5, 6 })
    {
        // Takes "12.3" from "ms=12.3 name=..."; where nothing follows the time, the rest of the
        // line is taken.
        const auto ms = l[i].fromFirstOccurrenceOf ("ms=", false, false).upToFirstOccurrenceOf (" ", false, false);
        EXPECT_TRUE (ms.containsOnly ("0123456789.") && ms.fromLastOccurrenceOf (".", false, false).length() == 1) << l[i];
    }
}

TEST (PluginLoadProbe, AnEffectWithoutInstrumentFlagIsProbedAsTheFirstEntry)
{
    const juce::String zam ("/usr/lib/vst3/ZamComp.vst3");
    if (! juce::File (zam).exists())
        GTEST_SKIP() << "zam-plugins not installed";
    const auto l = lines (runPluginLoadProbe (zam, 48000.0));
    // Only a minimum, as the lines between the third and the last are left open here.
    ASSERT_GE (l.size(), 3);
    EXPECT_TRUE (l[1].contains ("status=OK")) << l[1];
    EXPECT_TRUE (l[1].contains (" name=ZamComp")) << l[1];
    EXPECT_EQ (l[2], "[probe] phase=createPluginInstance_start sr=48000.0 block=512");
    EXPECT_EQ (l[l.size() - 1], "[probe] RESULT=OK");
}

TEST (PluginLoadProbe, InstrumentFlagWinsThenKeywordsThenTheFirst)
{
    const auto make = [] (const char* name, bool instrument, const char* category) {
        auto* d = new juce::PluginDescription();
        d->name = name;
        d->isInstrument = instrument;
        d->category = category;
        return d;
    };
    // Owns the descriptions that make() allocates. Each new entry goes last yet wins, so position
    // alone cannot explain the pick.
    juce::OwnedArray<juce::PluginDescription> found;
    EXPECT_FALSE (pickInstrumentDescription (found).has_value());
    found.add (make ("Comp", false, "Fx|Dynamics"));
    EXPECT_EQ (pickInstrumentDescription (found)->name, "Comp");
    found.add (make ("Pad", false, "Fx|Synth"));
    EXPECT_EQ (pickInstrumentDescription (found)->name, "Pad");
    found.add (make ("Keys", true, "Fx"));
    EXPECT_EQ (pickInstrumentDescription (found)->name, "Keys");
}
