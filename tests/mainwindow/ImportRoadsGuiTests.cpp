// The import walked as a user walks it, on material like a real instrument's: a dropped folder of
// 88 piano notes with release tails in WAV, AIFF and FLAC at four rates and bit depths, named with
// a decomposed accent inside a Cyrillic folder, with stray files beside them; a drum kit of
// velocity layers and round robins. Each road runs on through the import-mode dialog, the
// analysis and the finish to an export whose archive is read back by tests/export/tools/
// read_export.py (a sampler's reading, without the program's code); another drops the folder
// again while the first analysis runs, and once more into the filled editor.

#include "common/TestSupport.h"
#include "export/ExportSettings.h"
#include "import/ImportEntry.h"
#include "import/PresetNaming.h"
#include "mainwindow/MainComponent.h"
#include "mainwindow/MainWindowResources.h"
#include "mainwindow/MainWindowTestSupport.h"
#include "tests/export/ExportTestSupport.h"
#include "model/NoteNames.h"
#include "tests/export/ExportReadBackSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <dirent.h>
#include <sys/stat.h>
#include <chrono>
#include <map>
#include <set>
#include <thread>

namespace
{
using corvanta::test::importDialogContent;
using corvanta::test::pumpUntilTrue;

bool pumpRoad (const std::function<bool()>& done, int boundMs = 180000)
{
    const auto until = juce::Time::getMillisecondCounter() + (juce::uint32) boundMs;
    while (! done() && juce::Time::getMillisecondCounter() < until)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    return done();
}

enum class Container
{
    wav16At44k,
    aiff24At48k,
    flac24At96k,
    wavFloatAt88k
};

/** A struck string: a few harmonics with a fast attack, a decay into a held part, a release tail
    that fades to digital silence, and some silence after it. */
juce::AudioBuffer<float> struckNote (int midi, double rate, double seconds, int channels)
{
    const int frames = (int) (rate * seconds);
    const double hz = 440.0 * std::pow (2.0, (midi - 69) / 12.0);
    const int releaseAt = (int) (frames * 0.6), silentFrom = (int) (frames * 0.9);
    juce::AudioBuffer<float> audio (channels, frames);
    for (int i = 0; i < frames; ++i)
    {
        const double t = i / rate;
        double env = std::min (1.0, t / 0.004) * (0.55 + 0.45 * std::exp (-t * 6.0));
        if (i >= releaseAt)
            env *= std::exp (-(i - releaseAt) / (rate * 0.04));
        if (i >= silentFrom)
            env = 0.0;
        const double v = env * (0.5 * std::sin (2.0 * juce::MathConstants<double>::pi * hz * t)
                                + 0.2 * std::sin (4.0 * juce::MathConstants<double>::pi * hz * t)
                                + 0.08 * std::sin (6.0 * juce::MathConstants<double>::pi * hz * t));
        for (int ch = 0; ch < channels; ++ch)
            audio.setSample (ch, i, (float) (v * (ch == 0 ? 1.0 : 0.9)));
    }
    return audio;
}

/** Writes the audio in the container; a WAV may carry a forward loop in its smpl chunk. */
bool writeNote (const juce::File& file, const juce::AudioBuffer<float>& audio, double rate, Container container,
                int loopStart = -1, int loopEnd = -1, int unityNote = -1)
{
    file.deleteFile();
    std::unique_ptr<juce::AudioFormat> format;
    int bits = 24;
    switch (container)
    {
        case Container::wav16At44k: format = std::make_unique<juce::WavAudioFormat>(); bits = 16; break;
        case Container::wavFloatAt88k: format = std::make_unique<juce::WavAudioFormat>(); bits = 32; break;
        case Container::aiff24At48k: format = std::make_unique<juce::AiffAudioFormat>(); break;
        case Container::flac24At96k: format = std::make_unique<juce::FlacAudioFormat>(); break;
    }
    juce::StringPairArray metadata;
    if (loopStart >= 0 && loopEnd > loopStart)
    {
        // The smpl chunk names its unity note; without one JUCE writes 60.
        metadata.set ("MidiUnityNote", juce::String (unityNote));
        metadata.set ("NumSampleLoops", "1");
        metadata.set ("Loop0Type", "0");
        metadata.set ("Loop0Start", juce::String (loopStart));
        metadata.set ("Loop0End", juce::String (loopEnd));
    }
    auto stream = std::make_unique<juce::FileOutputStream> (file);
    if (stream->failedToOpen())
        return false;
    std::unique_ptr<juce::AudioFormatWriter> writer (
        format->createWriterFor (stream.get(), rate, (unsigned) audio.getNumChannels(), bits, metadata, 0));
    if (writer == nullptr)
        return false;
    stream.release();
    return writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
}

Container containerFor (int index)
{
    static const Container order[] = { Container::wav16At44k, Container::aiff24At48k, Container::flac24At96k, Container::wavFloatAt88k };
    return order[index % 4];
}

double rateOf (Container c)
{
    switch (c)
    {
        case Container::wav16At44k: return 44100.0;
        case Container::aiff24At48k: return 48000.0;
        case Container::flac24At96k: return 96000.0;
        case Container::wavFloatAt88k: return 88200.0;
    }
    return 44100.0;
}

const char* extensionOf (Container c)
{
    switch (c)
    {
        case Container::aiff24At48k: return ".aif";
        case Container::flac24At96k: return ".flac";
        default: return ".wav";
    }
}

struct ImportRoads : ::testing::Test
{
    corvanta::test::TempFolder temp;
    ScopedUserDataFolderForTesting dataFolder { temp.file ("Corvanta") };

    void TearDown() override { corvanta::test::dismissAllAlerts(); }

    // "Flügel" with the umlaut as u + combining diaeresis, as macOS file systems store it.
    const juce::String grand = juce::String::fromUTF8 ("Flu\xcc\x88gel");

    /** The 88 keys A0..C8 of `grand` in a Cyrillic folder ("Рояль"), containers and rates by turn;
        every tenth WAV carries a loop in its sustain. Beside them: files no import takes, a WAV
        that is not one, and an empty one. */
    juce::File pianoFolder (int& loopedFiles)
    {
        auto folder = temp.folder.getChildFile (juce::String::fromUTF8 ("\xd0\xa0\xd0\xbe\xd1\x8f\xd0\xbb\xd1\x8c"));
        folder.createDirectory();
        loopedFiles = 0;
        for (int midi = 21; midi <= 108; ++midi)
        {
            const auto container = containerFor (midi);
            const double rate = rateOf (container);
            const auto audio = struckNote (midi, rate, 0.25, 2);
            const bool looped = midi % 10 == 0 && juce::String (extensionOf (container)) == ".wav";
            // Names with middle C as C3, as the import reads them.
            const auto name = grand + "_" + midiNoteNameUpper (midi, true) + extensionOf (container);
            EXPECT_TRUE (writeNote (folder.getChildFile (name), audio, rate, container, looped ? (int) (rate * 0.05) : -1,
                                    looped ? (int) (rate * 0.12) : -1, midi))
                << name;
            loopedFiles += looped ? 1 : 0;
        }
        folder.getChildFile (".DS_Store").replaceWithData ("\0\0\0\1Bud1", 8);
        folder.getChildFile ("readme.txt").replaceWithText ("Recorded at home.");
        folder.getChildFile ("cover.jpg").replaceWithData ("\xff\xd8\xff\xe0", 4);
        folder.getChildFile ("take.wave").replaceWithText ("not taken: .wave is no extension of ours");
        folder.getChildFile ("Notes.WAV.txt").replaceWithText ("x");
        folder.getChildFile ("broken.wav").replaceWithText ("RIFF....WAVEjunk");
        folder.getChildFile ("empty.flac").create();
        return folder;
    }

    /** Exports to name.zip as the SFZ target and reads the unpacked archive back. */
    corvanta::test::ReadBack exportAndRead (MainComponent& mc, const juce::String& name)
    {
        mc.exportTargetCombo.setSelectedId (4, juce::sendNotificationSync);
        const auto zip = temp.file (name + ".zip");
        EXPECT_TRUE (corvanta::test::exportZipAndWait (mc, zip));
        EXPECT_TRUE (zip.existsAsFile()) << mc.headerHintLabel.getText();
        const auto unpacked = temp.file (name + "-unpacked");
        EXPECT_TRUE (corvanta::test::unpackArchive (zip, unpacked));
        return corvanta::test::readUnpacked (unpacked, exportTargetIdString (4));
    }

    static juce::StringArray fileNames (const MainComponent& mc)
    {
        juce::StringArray names;
        for (const auto& s : mc.samples)
            names.add (s.fileName);
        return names;
    }
};

/** Every zone's file is in the archive, every WAV of the archive is played by a zone, and within
    each velocity band no key sounds two files. Returns the keys the bands cover. */
std::set<int> expectEveryWavPlayedOnce (const corvanta::test::ReadBack& back, int wavCount)
{
    EXPECT_TRUE (back.problems.isEmpty()) << back.problems.joinIntoString ("; ");
    std::set<juce::String> zoneFiles;
    std::map<std::pair<int, int>, std::set<int>> keysByBand;
    std::set<int> keys;
    for (const auto& z : back.zones)
    {
        const auto file = z["file"].toString();
        zoneFiles.insert (file);
        EXPECT_TRUE (back.wavs.hasProperty (juce::Identifier (file))) << "zone names a missing file: " << file;
        auto& band = keysByBand[{ (int) z["lovel"], (int) z["hivel"] }];
        for (int k = (int) z["lokey"]; k <= (int) z["hikey"]; ++k)
        {
            if (z["seq"].isVoid() || z["seq"].isUndefined() || z["seq"].size() == 0)
                EXPECT_TRUE (band.insert (k).second) << "key " << k << " sounds two files in one band: " << file;
            keys.insert (k);
        }
    }
    int wavs = 0;
    if (auto* o = back.wavs.getDynamicObject())
        for (const auto& p : o->getProperties())
        {
            ++wavs;
            EXPECT_EQ (zoneFiles.count (p.name.toString()), 1u) << "no zone plays " << p.name.toString();
        }
    EXPECT_EQ (wavs, wavCount);
    return keys;
}
} // namespace

TEST_F (ImportRoads, APianoFolderWithStrayFilesComesInInKeyOrderAndExportsEveryKey)
{
    SKIP_WITHOUT_TOOL ("python3");
    SKIP_WITHOUT_TOOL ("unzip");
    int looped = 0;
    const auto folder = pianoFolder (looped);
    ASSERT_GT (looped, 0);

    MainComponent mc;
    mc.setSize (1400, 900);
    mc.filesDropped ({ folder.getFullPathName() }, 10, 10);
    ASSERT_TRUE (pumpRoad ([&] { return importDialogContent<ImportModeDialogComponent> (mc) != nullptr; }))
        << mc.headerHintLabel.getText();
    auto* dialog = importDialogContent<ImportModeDialogComponent> (mc);
    EXPECT_EQ (mc.importDialog->getName(), "Loop Metadata Found");
    EXPECT_EQ (dialog->titleLabel.getText(), "Import Options");
    EXPECT_TRUE (dialog->keepExistingButton.isVisible());
    corvanta::test::writeComponentSnapshot (*dialog, "import-road-piano-dialog");
    dialog->keepExistingButton.triggerClick();

    ASSERT_TRUE (pumpRoad ([&] { return mc.samples.size() == 88 && ! mc.isBusy() && ! mc.importJobRunning; }))
        << mc.samples.size() << " " << mc.headerHintLabel.getText();
    // Keep Existing runs with the editor's algorithm for the notes without a loop (Helix at
    // first), so the summary asks for a loop range.
    EXPECT_EQ (mc.headerHintLabel.getText(),
               "Imported 88 file(s). Select your loop range, then click Find loop to apply Helix to all samples.");
    EXPECT_EQ (mc.importLoopModeCombo.getSelectedId(), 1);
    EXPECT_TRUE (mc.loopModeEnabled);
    EXPECT_EQ (mc.nameEditor.getText(), grand) << "the set's stem names the preset";
    EXPECT_TRUE (mc.lastImportedPositions.empty()) << "Keep Existing starts no batch Find loop";

    // Lowest key first; the three lowest names ("A-1", "A#-1", "B-1" with middle C as C3) carry no
    // note the import reads, and notes without a root come last. The files that carried loops
    // kept them.
    std::set<int> roots;
    int keptLoops = 0, rootless = 0;
    for (size_t i = 0; i < mc.samples.size(); ++i)
    {
        const auto& s = mc.samples[i];
        if (s.rootNote < 0)
            ++rootless;
        else
            roots.insert (s.rootNote);
        if (i > 0 && s.rootNote >= 0)
            EXPECT_LT (mc.samples[i - 1].rootNote, s.rootNote) << s.fileName;
        if (i > 0 && mc.samples[i - 1].rootNote < 0)
            EXPECT_LT (s.rootNote, 0) << s.fileName << " sorts after a note without a root";
        EXPECT_TRUE (s.fileName.startsWith (grand)) << s.fileName;
        EXPECT_GT (s.length, 0);
        if (s.preserveExistingLoop)
        {
            ++keptLoops;
            EXPECT_TRUE (s.hasExistingLoop && s.loopStart < s.loopEnd) << s.fileName;
        }
    }
    EXPECT_EQ (roots.size(), 85u);
    EXPECT_EQ (rootless, 3);
    EXPECT_EQ (keptLoops, looped);
    EXPECT_EQ (mc.cards.size(), mc.samples.size());
    corvanta::test::writeComponentSnapshot (mc, "import-road-piano-editor");

    const auto back = exportAndRead (mc, "piano");
    const auto keys = expectEveryWavPlayedOnce (back, (int) mc.samples.size());
    for (int k = 24; k <= 108; ++k)
        EXPECT_EQ (keys.count (k), 1u) << "key " << k << " is silent";
}

TEST_F (ImportRoads, DroppedAgainDuringTheAnalysisAndOnceMoreIntoTheFilledEditor)
{
    int looped = 0;
    const auto folder = pianoFolder (looped);

    // The first analysis waits in its third note until the second drop has begun.
    struct Gate
    {
        std::atomic<int> entered { 0 };
        std::atomic<bool> open { false };
    };
    auto gate = std::make_shared<Gate>();
    MainComponent mc;
    mc.setSize (1400, 900);
    mc.importAnalysisWorkerCount = 1;
    mc.importAnalysisProbe = [gate] (const SampleModel&) {
        if (++gate->entered == 3)
            for (int i = 0; i < 1000 && ! gate->open; ++i)
                std::this_thread::sleep_for (std::chrono::milliseconds (10));
    };
    mc.filesDropped ({ folder.getFullPathName() }, 10, 10);
    ASSERT_TRUE (pumpRoad ([&] { return importDialogContent<ImportModeDialogComponent> (mc) != nullptr; }));
    auto* dialog = importDialogContent<ImportModeDialogComponent> (mc);
    dialog->findNewLoopButton.triggerClick();
    dialog->xrayButton.triggerClick();
    ASSERT_TRUE (pumpRoad ([&] { return gate->entered.load() >= 3; }));
    EXPECT_TRUE (mc.isBusy());
    EXPECT_EQ (mc.headerHintLabel.getText(), "Import running...");

    // The same folder dropped again: the running analysis ends, its notes are dropped, and the
    // new run asks again.
    mc.importAnalysisProbe = nullptr;
    mc.filesDropped ({ folder.getFullPathName() }, 10, 10);
    gate->open = true;
    ASSERT_TRUE (pumpRoad ([&] { return importDialogContent<ImportModeDialogComponent> (mc) != nullptr; }));
    importDialogContent<ImportModeDialogComponent> (mc)->oneShotButton.triggerClick();
    ASSERT_TRUE (pumpRoad ([&] { return ! mc.samples.empty() && ! mc.isBusy() && ! mc.importJobRunning; }));
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    ASSERT_EQ (mc.samples.size(), 88u) << "the first run left nothing behind";
    EXPECT_EQ (mc.headerHintLabel.getText(), "Imported 88 file(s) as One-Shot.");
    EXPECT_FALSE (mc.loopModeEnabled);
    EXPECT_EQ (mc.importLoopModeCombo.getSelectedId(), 2);
    for (const auto& s : mc.samples)
        EXPECT_FALSE (s.hasExistingLoop) << s.fileName;
    std::set<juce::String> unique;
    for (const auto& n : fileNames (mc))
        unique.insert (n);
    EXPECT_EQ (unique.size(), 88u);

    // Once more into the filled editor: the new notes come in beside their twins, the focused
    // note stays focused, and no batch Find loop starts after a one-shot import.
    mc.selectSample (40);
    const auto focusedKey = sampleIdentityKey (mc.samples[40]);
    const auto focusedName = mc.samples[40].fileName;
    mc.filesDropped ({ folder.getFullPathName() }, 10, 10);
    ASSERT_TRUE (pumpRoad ([&] { return importDialogContent<ImportModeDialogComponent> (mc) != nullptr; }));
    importDialogContent<ImportModeDialogComponent> (mc)->oneShotButton.triggerClick();
    ASSERT_TRUE (pumpRoad ([&] { return mc.samples.size() == 176 && ! mc.isBusy() && ! mc.importJobRunning; }));
    EXPECT_EQ (mc.headerHintLabel.getText(), "Imported 88 file(s) as One-Shot.");
    ASSERT_GE (mc.selectedSampleIndex, 0);
    EXPECT_EQ (mc.samples[(size_t) mc.selectedSampleIndex].fileName, focusedName);
    EXPECT_EQ (sampleIdentityKey (mc.samples[(size_t) mc.selectedSampleIndex]), focusedKey);
    for (size_t i = 0; i + 1 < mc.samples.size(); i += 2)
        EXPECT_EQ (mc.samples[i].fileName, mc.samples[i + 1].fileName) << "twins sit side by side";
    EXPECT_EQ (mc.cards.size(), mc.samples.size());
}

TEST_F (ImportRoads, LayersAndRoundRobinsOfMixedContainersExportEveryTake)
{
    SKIP_WITHOUT_TOOL ("python3");
    SKIP_WITHOUT_TOOL ("unzip");
    // A kit: three drums, two velocity layers, three round robins each, in every container.
    auto folder = temp.folder.getChildFile (juce::String::fromUTF8 ("Caf\xc3\xa9 Kit"));
    folder.createDirectory();
    const char* drums[] = { "C1", "D1", "F#1" };
    const int drumNotes[] = { 36, 38, 42 };
    int written = 0;
    for (int d = 0; d < 3; ++d)
        for (int layer : { 40, 110 })
            for (int rr = 1; rr <= 3; ++rr)
            {
                const auto container = containerFor (written);
                const double rate = rateOf (container);
                auto audio = struckNote (drumNotes[d] + 24, rate, 0.12, written % 3 == 0 ? 1 : 2);
                audio.applyGain (layer / 127.0f * (0.9f + 0.05f * (float) rr));
                const auto name = juce::String ("Kit_") + drums[d] + "_V" + juce::String (layer) + "_rr" + juce::String (rr)
                                  + extensionOf (container);
                ASSERT_TRUE (writeNote (folder.getChildFile (name), audio, rate, container)) << name;
                ++written;
            }

    MainComponent mc;
    mc.setSize (1400, 900);
    mc.filesDropped ({ folder.getFullPathName() }, 10, 10);
    ASSERT_TRUE (pumpRoad ([&] { return importDialogContent<ImportModeDialogComponent> (mc) != nullptr; }));
    EXPECT_EQ (mc.importDialog->getName(), "Import Mode");
    importDialogContent<ImportModeDialogComponent> (mc)->oneShotButton.triggerClick();
    ASSERT_TRUE (pumpRoad ([&] { return (int) mc.samples.size() == written && ! mc.isBusy() && ! mc.importJobRunning; }))
        << mc.samples.size() << " " << mc.headerHintLabel.getText();
    EXPECT_EQ (mc.headerHintLabel.getText(), "Imported " + juce::String (written) + " file(s) as One-Shot.");
    EXPECT_EQ (mc.nameEditor.getText(), "Kit");
    EXPECT_TRUE (mc.livePlayRoundRobinEnabled) << "round robins switch live play's RR on";
    EXPECT_TRUE (mc.roundRobinToggle.getToggleState());
    for (size_t i = 1; i < mc.samples.size(); ++i)
        EXPECT_LE (mc.samples[i - 1].rootNote, mc.samples[i].rootNote);
    std::set<juce::String> exportNames;
    for (const auto& s : mc.samples)
    {
        EXPECT_TRUE (s.exportName.isNotEmpty()) << s.fileName;
        exportNames.insert (s.exportName);
    }
    EXPECT_EQ ((int) exportNames.size(), written) << "every take has a name of its own";

    const auto back = exportAndRead (mc, "kit");
    expectEveryWavPlayedOnce (back, written);
}

TEST_F (ImportRoads, AFolderNamedInLatin1IsNamedNotReadAndAnExportIntoItIsRefusedWithItsReason)
{
    // "Flügel" written by an older system: the folder's name holds the Latin-1 byte 0xfc.
    const auto base = temp.folder.getFullPathName().toStdString();
    const auto latin1 = base + "/Fl\xfcgel";
    ASSERT_EQ (::mkdir (latin1.c_str(), 0755), 0);
    auto staged = temp.folder.getChildFile ("staged");
    ASSERT_TRUE (staged.createDirectory());
    ASSERT_TRUE (writeNote (staged.getChildFile ("Piano_C3.wav"), struckNote (60, 48000.0, 0.2, 2), 48000.0, Container::wav16At44k));
    ASSERT_EQ (std::rename (staged.getChildFile ("Piano_C3.wav").getFullPathName().toRawUTF8(), (latin1 + "/Piano_C3.wav").c_str()), 0);
    // The path as a drop hands it over: the bytes as they are.
    const auto dropped = juce::String (juce::CharPointer_UTF8 (latin1.c_str()));

    MainComponent mc;
    mc.setSize (1400, 900);
    ASSERT_TRUE (mc.isInterestedInFileDrag ({ dropped }));
    mc.filesDropped ({ dropped }, 10, 10);
    ASSERT_TRUE (pumpUntilTrue ([&] { return mc.exportHintOverlay.isVisible(); }, 1500)) << "the folder was not named";
    EXPECT_EQ (mc.exportHintOverlay.title, "Files left out");
    EXPECT_TRUE (mc.exportHintOverlay.body.contains (juce::String::fromUTF8 ("Fl\xc3\xbcgel/"))) << mc.exportHintOverlay.body;
    EXPECT_TRUE (mc.samples.empty());
    EXPECT_FALSE (mc.isBusy());

    // A folder named in UTF-8 beside it imports; an export into the Latin-1 folder is refused
    // with its reason and leaves nothing there; one beside it is written.
    ASSERT_TRUE (writeNote (staged.getChildFile ("Piano_C3.wav"), struckNote (60, 48000.0, 0.2, 2), 48000.0, Container::aiff24At48k));
    ASSERT_TRUE (staged.getChildFile ("Piano_C3.wav").moveFileTo (staged.getChildFile ("Piano_C3.aif")));
    mc.filesDropped ({ staged.getFullPathName() }, 10, 10);
    ASSERT_TRUE (pumpRoad ([&] { return importDialogContent<ImportModeDialogComponent> (mc) != nullptr; }));
    importDialogContent<ImportModeDialogComponent> (mc)->oneShotButton.triggerClick();
    ASSERT_TRUE (pumpRoad ([&] { return mc.samples.size() == 1 && ! mc.isBusy() && ! mc.importJobRunning; }));

    const auto refusedZip = juce::File (juce::String (juce::CharPointer_UTF8 ((latin1 + "/Piano.zip").c_str())));
    corvanta::test::exportZipAndWait (mc, refusedZip);
    EXPECT_FALSE (mc.isBusy());
    const auto said = mc.headerHintLabel.getText() + " " + mc.exportHintOverlay.body;
    EXPECT_TRUE (said.contains ("not UTF-8")) << said;
    int leftInFolder = 0;
    if (auto* dir = ::opendir (latin1.c_str()))
    {
        while (auto* entry = ::readdir (dir))
            if (std::string (entry->d_name) != "." && std::string (entry->d_name) != "..")
                ++leftInFolder;
        ::closedir (dir);
    }
    EXPECT_EQ (leftInFolder, 1) << "only the WAV that was there";

    const auto zip = temp.file ("Piano.zip");
    ASSERT_TRUE (corvanta::test::exportZipAndWait (mc, zip));
    EXPECT_TRUE (zip.existsAsFile()) << mc.headerHintLabel.getText();
}
