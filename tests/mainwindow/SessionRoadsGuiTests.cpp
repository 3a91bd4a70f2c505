// Roads one over from the session commands: a session saved, reopened in a new window and then
// exported gives what the editor it came from exported (read back by tests/export/tools/
// read_export.py, a sampler's reading without the program's code); and a session saved while a
// loop job changes the loops holds, for every sample, a loop the editor really had.

#include "base/MainMenuCommand.h"
#include "base/Settings.h"
#include "common/FileSizeLimit.h"
#include "common/TestSupport.h"
#include "tests/export/ExportReadBackSupport.h"
#include "export/ExportSettings.h"
#include "mainwindow/MainWindowTestSupport.h"
#include "tests/loop/LoopFixtures.h"
#include "mainwindow/MainComponent.h"
#include "session/SessionArchive.h"

#include <gtest/gtest.h>

namespace
{
const bool standaloneForRoads = [] {
    juce::JUCEApplicationBase::createInstance = [] () -> juce::JUCEApplicationBase* { return nullptr; };
    return true;
}();

using corvanta::test::pumpUntilTrue;

bool pumpRoadUntil (const std::function<bool()>& done, int boundMs = 120000)
{
    const auto until = juce::Time::getMillisecondCounter() + (juce::uint32) boundMs;
    while (! done() && juce::Time::getMillisecondCounter() < until)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    return done();
}

struct SessionRoads : ::testing::Test
{
    corvanta::test::TempFolder temp;
    ScopedUserDataFolderForTesting dataFolder { temp.file ("Corvanta") };

    void TearDown() override { corvanta::test::dismissAllAlerts(); }

    static void fill (MainComponent& mc, std::vector<SampleModel> samples)
    {
        mc.setSize (1400, 900);
        mc.samples = std::move (samples);
        mc.selectedSampleIndex = 0;
        mc.rebuildSampleCards();
        mc.resized();
        pumpUntilTrue ([&] { return ! mc.isBusy(); });
    }

    /** Exports the window's samples to `name`.zip and reads the archive back as a sampler would. */
    corvanta::test::ReadBack exportAndRead (MainComponent& mc, const juce::String& name)
    {
        const auto zip = temp.file (name + ".zip");
        EXPECT_TRUE (corvanta::test::exportZipAndWait (mc, zip));
        EXPECT_TRUE (zip.existsAsFile()) << mc.headerHintLabel.getText();
        const auto unpacked = temp.file (name + "-unpacked");
        EXPECT_TRUE (corvanta::test::unpackArchive (zip, unpacked));
        return corvanta::test::readUnpacked (unpacked, exportTargetIdString (mc.exportTargetCombo.getSelectedId()));
    }
};
} // namespace

TEST_F (SessionRoads, ASessionSavedReopenedAndExportedExportsWhatItsEditorDid)
{
    SKIP_WITHOUT_TOOL ("python3");
    SKIP_WITHOUT_TOOL ("unzip");
    const auto wide = juce::String::fromUTF8 ("Fl\xc3\xbcgel \xf0\x9f\x8e\xb9");
    std::vector<SampleModel> samples;
    samples.push_back (corvanta::test::loopedSineSample (wide + " C2", 48, 30000, 48000.0, 3000, 27000));
    samples.push_back (corvanta::test::loopedSineSample (wide + " C3", 60, 24000, 44100.0, 2000, 20000));
    samples.push_back (corvanta::test::loopedSineSample ("Pad C4", 72, 20000, 48000.0, 0, 0)); // a one-shot
    samples[1].crossfadeSamples = 300;

    MainComponent first;
    fill (first, samples);
    first.nameEditor.setText ("Road", false);
    const auto before = exportAndRead (first, "from-editor");
    EXPECT_TRUE (before.problems.isEmpty()) << before.problems.joinIntoString ("\n");
    ASSERT_FALSE (before.zones.isEmpty());

    const auto session = temp.file (juce::String::fromUTF8 ("\xf0\x9d\x84\x9e road"));
    ASSERT_TRUE (corvanta::test::saveSessionAndWait (first, session)) << first.headerHintLabel.getText();

    MainComponent second;
    second.setSize (1400, 900);
    ASSERT_EQ (corvanta::test::loadSessionAndWait (second, session), "");
    ASSERT_TRUE (pumpUntilTrue ([&] { return ! second.isBusy(); }));
    ASSERT_EQ (second.samples.size(), 3u);
    EXPECT_EQ (second.nameEditor.getText(), "Road");
    EXPECT_EQ (second.exportTargetCombo.getSelectedId(), first.exportTargetCombo.getSelectedId());
    const auto after = exportAndRead (second, "from-session");
    EXPECT_TRUE (after.problems.isEmpty()) << after.problems.joinIntoString ("\n");

    // The same files with the same formats, loops and zones.
    EXPECT_EQ (juce::JSON::toString (after.wavs, true), juce::JSON::toString (before.wavs, true));
    ASSERT_EQ (after.zones.size(), before.zones.size());
    for (int i = 0; i < before.zones.size(); ++i)
        EXPECT_EQ (juce::JSON::toString (after.zones[i], true), juce::JSON::toString (before.zones[i], true)) << i;
}

TEST_F (SessionRoads, ASessionSavedWhileALoopJobRunsHoldsLoopsTheEditorHad)
{
    // Apply to all moves every loop on a worker; a save chosen meanwhile stores, for each sample,
    // either the loop it had before the job or the one the job gave it - never half of each, and
    // never a loop no card showed.
    MainComponent mc;
    std::vector<SampleModel> samples;
    for (int i = 0; i < 4; ++i)
    {
        corvanta::test::PeriodicNoteSpec shape;
        shape.sampleRate = 48000.0;
        shape.sustainSeconds = 0.6 + 0.1 * i;
        shape.numChannels = 2;
        const auto note = corvanta::test::makePeriodicNote (shape);
        SampleModel s;
        s.sampleRate = note.sampleRate;
        s.numberOfChannels = 2;
        s.length = note.buffer.getNumSamples();
        s.audio = note.buffer;
        s.loopStart = s.length * 3 / 10 + 17;
        s.loopEnd = s.length * 6 / 10 + 31;
        s.hasExistingLoop = true;
        s.fileName = "Note" + juce::String (i + 1) + ".wav";
        samples.push_back (std::move (s));
    }
    fill (mc, samples);
    std::vector<std::pair<int64_t, int64_t>> beforeJob;
    for (const auto& s : mc.samples)
        beforeJob.emplace_back (s.loopStart, s.loopEnd);

    mc.applySelectedToAll (0, MainComponent::ApplyToAllRegionPolicy::useFocusedProportionally);
    ASSERT_TRUE (mc.editorJobRunning.load());
    const auto session = temp.file ("during-job");
    const bool saved = corvanta::test::saveSessionAndWait (mc, session);
    const auto statusAfterSave = mc.headerHintLabel.getText();
    ASSERT_TRUE (pumpRoadUntil ([&] { return ! mc.editorJobRunning.load(); }));
    ASSERT_TRUE (pumpUntilTrue ([&] { return ! mc.isBusy(); }));
    std::vector<std::pair<int64_t, int64_t>> afterJob;
    for (const auto& s : mc.samples)
        afterJob.emplace_back (s.loopStart, s.loopEnd);

    ASSERT_NE (afterJob, beforeJob) << "the job moved the loops";

    if (! saved)
    {
        // Refusing is allowed only with a word on the status line, and the next save works.
        EXPECT_TRUE (statusAfterSave.isNotEmpty());
        ASSERT_TRUE (corvanta::test::saveSessionAndWait (mc, session)) << mc.headerHintLabel.getText();
    }
    juce::String error;
    const auto read = readSessionArchive (withSessionExtension (session), error);
    ASSERT_TRUE (read.has_value()) << error;
    ASSERT_EQ (read->samples.size(), 4u);
    for (size_t i = 0; i < 4; ++i)
    {
        const std::pair<int64_t, int64_t> stored { read->samples[i].loopStart, read->samples[i].loopEnd };
        EXPECT_TRUE (stored == beforeJob[i] || stored == afterJob[i])
            << read->samples[i].fileName << ": " << stored.first << ".." << stored.second << " (before " << beforeJob[i].first << ".."
            << beforeJob[i].second << ", after " << afterJob[i].first << ".." << afterJob[i].second << ")";
    }
}

TEST_F (SessionRoads, AFailedSaveOrExportLeavesEachLastFolderFileAsItsRuleSays)
{
    // A session save that fails keeps session-browser-path.txt; a profile save that fails has
    // already changed profile-browser-path.txt; an export that fails after its ZIP was chosen has
    // already changed export-path.txt.
    MainComponent mc;
    fill (mc, { corvanta::test::loopedSineSample ("Pad C3", 60, 48000, 48000.0, 4000, 40000) });
    const auto earlier = temp.file ("Earlier");
    const auto chosen = temp.file ("Chosen");
    ASSERT_TRUE (earlier.createDirectory() && chosen.createDirectory());
    const auto pathFile = [] (const char* name) { return getUserDataFolder().getChildFile (name); };
    for (const char* name : { "session-browser-path.txt", "profile-browser-path.txt", "export-path.txt" })
        ASSERT_TRUE (pathFile (name).replaceWithText (earlier.getFullPathName()));

    struct Row
    {
        const char* what;
        std::function<void()> run;
        const char* pathFileName;
        bool changed;
        const char* statusStart;
    };
    const Row rows[] = {
        { "session save", [&] { EXPECT_FALSE (corvanta::test::saveSessionAndWait (mc, chosen.getChildFile ("mix"))); },
          "session-browser-path.txt", false, "Session save failed: " },
        { "profile save", [&] { mc.onProfileSaveChosen (chosen.getChildFile ("kit.profile")); }, "profile-browser-path.txt", true,
          "Profile save failed: " },
        { "export", [&] { corvanta::test::exportZipAndWait (mc, chosen.getChildFile ("kit.zip")); }, "export-path.txt", true, nullptr },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        {
            // Writes past 600 bytes fail: the session, the profile and the ZIP, not the short path files.
            corvanta::test::FileSizeLimit limit (600);
            row.run();
        }
        pumpUntilTrue ([&] { return ! mc.isBusy(); });
        EXPECT_EQ (pathFile (row.pathFileName).loadFileAsString(), (row.changed ? chosen : earlier).getFullPathName());
        if (row.statusStart != nullptr)
            EXPECT_TRUE (mc.headerHintLabel.getText().startsWith (row.statusStart)) << mc.headerHintLabel.getText();
    }
    EXPECT_FALSE (chosen.getChildFile ("mix.corvanta").exists());
    EXPECT_FALSE (chosen.getChildFile ("kit.zip").existsAsFile() && chosen.getChildFile ("kit.zip").getSize() > 600);
}
