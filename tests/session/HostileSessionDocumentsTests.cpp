// Sessions and profiles that come from outside, as the user opens them: each hostile document is
// answered with the text the user sees (or loads with its values made safe), within a second of CPU
// and 64 MB beyond its honest content, and writes nothing: an archive is read straight into memory.

#include "RawZip.h"
#include "SessionTestSupport.h"
#include "common/ResourceBound.h"
#include "session/ProfileDocument.h"
#include "session/SessionArchive.h"
#include "session/SessionUiState.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace corvanta::test;

namespace
{
/** A WAV of `frames` 24-bit stereo frames of a quiet tone, as bytes. */
std::string wavBytes (int frames)
{
    // Declared outside the inner scope because the stream writes into it and it is read after the
    // stream has gone.
    juce::MemoryBlock block;
    {
        // The inner scope ends the writer before the block is read. The writer owns the stream,
        // and only their destruction completes the WAV header and trims the block to the bytes
        // written. 480 frames give 480 * 2 * 3 = 2880 bytes of audio after the header.
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (
            wav.createWriterFor (new juce::MemoryOutputStream (block, false), 48000.0, 2, 24, {}, 0));
        juce::AudioBuffer<float> audio (2, frames);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < frames; ++i)
                audio.setSample (ch, i, 0.25f * (float) std::sin (0.05 * i));
        writer->writeFromAudioSampleBuffer (audio, 0, frames);
    }
    return std::string (static_cast<const char*> (block.getData()), block.getSize());
}

// Builds one sample object by plain joining, without escaping. extraKeys must therefore start with
// a comma, as in ", \"length\": 1". The object has three members before any extra ones, a number
// that wideSample below counts on.
std::string sampleJson (const std::string& extraKeys = {}, const std::string& audioFile = "audio/sample-0001.wav")
{
    return "{\"audioFile\": \"" + audioFile + "\", \"loopStart\": 10, \"loopEnd\": 400" + extraKeys + "}";
}

// Takes ready-made JSON: samples is a comma-separated list of objects, and an empty string gives
// an empty array. Nothing is checked, so tests can pass in elements of the wrong type.
std::string sessionJson (const std::string& samples, const std::string& ui = "{}")
{
    return "{\"formatVersion\": 2, \"ui\": " + ui + ", \"samples\": [" + samples + "]}";
}

// One archive and the answer expected of it. A case without entries makes the loop write a plain
// text file in place of a ZIP.
struct ArchiveCase
{
    const char* name;
    std::vector<RawZipEntry> entries;
    const char* errorPrefix;   // empty: the session loads
    int samples = -1;          // samples expected when it loads (-1: not checked)
    const char* otherErrorPrefix = nullptr; // where libzip itself may refuse the archive first
};

// What one read gave: a session or an error text, together with the CPU time and memory it took.
struct Loaded
{
    std::optional<LoadedSession> session;
    juce::String error;
    ResourceUse use;
};

/** Reads the archive as the window does, with the system's temporary folder pointed at `reads`. */
Loaded openArchive (const juce::File& archive, const juce::File& reads)
{
    Loaded result;
    // Must stand before the read and last through it, so that a temporary file the reader made
    // would land in `reads`, where the tests look for it.
    ScopedTemporaryFolder redirected (reads);
    // The read alone is measured; the cost of building the archive stays out of the figures.
    result.use = measureResources ([&] { result.session = readSessionArchive (archive, result.error); });
    return result;
}
} // namespace

// Collects all cases first, then runs each through the same loop, so a new case needs no more than
// another push_back and gets the bounds and the nothing-written checks with it.
TEST (HostileSessions, EachArchiveIsAnsweredWithinBounds)
{
    // 480 frames reach past the loopEnd of 400 that sampleJson writes, so the loop points fit the
    // audio.
    const auto wav = wavBytes (480);
    const auto oneSample = sessionJson (sampleJson());
    std::string named2000;
    for (int i = 0; i < 2000; ++i)
        named2000 += (i > 0 ? ", " : "") + sampleJson();
    // The brackets balance, so this is well-formed JSON. A parser that calls itself for each level
    // would go 100,000 calls deep and could run out of stack.
    std::string nested (100000, '[');
    nested += std::string (100000, ']');

    std::vector<ArchiveCase> cases;
    cases.push_back ({ "100,000 nested arrays", { { "session.json", nested } }, "Invalid session.json." });
    cases.push_back ({ "top level is an array", { { "session.json", "[" + sampleJson() + "]" }, { "audio/sample-0001.wav", wav } },
                       "Invalid session.json." });
    // The byte 0xff occurs nowhere in valid UTF-8, so the text must be refused before its keys
    // matter.
    cases.push_back ({ "session.json not UTF-8", { { "session.json", "{\"samples\": \"\xff\"}" } }, "Invalid session.json." });
    // Entries no sample names are passed over unread, whatever their names: nothing escapes.
    cases.push_back ({ "parent entry", { { "session.json", oneSample }, { "audio/sample-0001.wav", wav }, { "../x", "escaped" } }, "", 1 });
    // The path is a fixed one outside the test's folder, so the loop can check after each case
    // that it was not created.
    cases.push_back ({ "absolute entry", { { "session.json", oneSample }, { "audio/sample-0001.wav", wav }, { "/tmp/corvanta-hostile-x", "escaped" } },
                       "", 1 });
    // On Linux a backslash is an ordinary character in a name. A reader that turned it into a
    // slash would get audio/../../x and leave its folder.
    cases.push_back ({ "backslash parent entry",
                       { { "session.json", oneSample }, { "audio/sample-0001.wav", wav }, { "audio\\..\\..\\x", "escaped" } }, "", 1 });
    // Unlike the stray entries above, this one is named by a sample and so cannot be passed over:
    // the path itself has to be refused, although the entry exists and holds a good WAV.
    cases.push_back ({ "a sample names a parent entry", { { "session.json", sessionJson (sampleJson ({}, "../x")) }, { "../x", wav } },
                       "Audio read failed: ../x (outside the session)" });
    // 0120777 is the Unix mode of a symbolic link, and the entry's bytes are its target. Followed,
    // the link would lead to a file outside the archive.
    cases.push_back ({ "symbolic link entry", { { "session.json", oneSample }, { "audio/sample-0001.wav", "/etc/passwd", 0, -1, false, 0120777 } },
                       "Could not open session archive: symbolic link entry" });
    // 010644 is the Unix mode of a FIFO with permissions 0644.
    cases.push_back ({ "FIFO entry", { { "session.json", oneSample }, { "audio/sample-0001.wav", "", 0, -1, false, 010644 } },
                       "Could not open session archive: " });
    // Four ways to break UTF-8: bytes that never occur in it, a slash encoded in two bytes instead
    // of one, a three-byte character cut off after two, and an encoded surrogate. Two answers are
    // accepted: the sample's file is not found, or the archive is refused as it is opened.
    for (const char* bad : { "audio/\xff\xfe.wav", "audio/\xc0\xaf.wav", "audio/x\xe2\x82", "\xed\xa0\x80/a.wav" })
        cases.push_back ({ "entry name not UTF-8", { { "session.json", oneSample }, { bad, wav } },
                           "Audio read failed: sample-0001.wav (", -1, "Could not open session archive: " });
    // The entry declares 100 bytes but holds a WAV of more than 2880. The declared size cannot be
    // relied on for a buffer, and the mismatch must refuse the archive.
    cases.push_back ({ "lying size, stored", { { "session.json", oneSample }, { "audio/sample-0001.wav", wav, 0, 100 } },
                       "Could not open session archive: " });
    cases.push_back ({ "lying size, deflated", { { "session.json", oneSample }, { "audio/sample-0001.wav", wav, 0, 100, true } },
                       "Could not open session archive: " });
    // The cast comes first because 3 << 30 does not fit a 32-bit int. The document itself is
    // small; the declared size is what gets it refused.
    cases.push_back ({ "session.json declares 3 GB", { { "session.json", oneSample, 0, int64_t (3) << 30, true } },
                       "Could not open session archive: " });
    // Two entries of one name leave open which one the sample means, so the archive is refused
    // even though both hold the same bytes here.
    cases.push_back ({ "one member stored twice", { { "session.json", oneSample }, { "audio/sample-0001.wav", wav }, { "audio/sample-0001.wav", wav } },
                       "Could not open session archive: " });
    cases.push_back ({ "missing member", { { "session.json", oneSample } }, "Audio read failed: sample-0001.wav (" });
    cases.push_back ({ "no session.json", { { "audio/sample-0001.wav", wav } }, "session.json missing." });
    // The empty entry list makes the loop write plain text. The user sees the same message as for
    // a ZIP without a session.json.
    cases.push_back ({ "not a ZIP at all", {}, "session.json missing." });
    // A small archive whose sample's WAV declares 2 GB (deflated zeros): refused before a byte of
    // it is inflated, since a sample of 400 frames needs nowhere near that.
    const std::string zeros (1 << 20, '\0');
    // The entry really holds 1 MB of zeros (1 << 20) and declares 2 << 30 = 2147483648 bytes, the
    // number the message must show. The declared length of 400 frames gives the reader the measure
    // for what is too large.
    cases.push_back ({ "WAV entry declaring 2 GB of deflated zeros",
                       { { "session.json", sessionJson (sampleJson (", \"length\": 400")) },
                         { "audio/sample-0001.wav", zeros, 0, int64_t (2) << 30, true } },
                       "Could not open session archive: entry audio/sample-0001.wav is too large (2147483648 bytes)" });
    // The same oversized entry, but no sample names it. It is never read, so its size does not
    // stop the session from loading.
    cases.push_back ({ "unnamed entry declaring 2 GB of deflated zeros",
                       { { "session.json", oneSample }, { "audio/sample-0001.wav", wav }, { "audio/extra.wav", zeros, 0, int64_t (2) << 30, true } },
                       "", 1 });
    {
        // Both lists start with a good session, so the extra entries add nothing but the cost of
        // going through the archive's directory.
        std::vector<RawZipEntry> many { { "session.json", oneSample }, { "audio/sample-0001.wav", wav } };
        for (int i = 0; i < 10000; ++i)
            many.push_back ({ "audio/unused-" + std::to_string (i) + ".wav", "RIFF" });
        cases.push_back ({ "10,000 entries no sample names", many, "", 1 });
        std::vector<RawZipEntry> empty { { "session.json", oneSample }, { "audio/sample-0001.wav", wav } };
        // With the two real entries this makes 99,992, more than the 65,535 that the 16-bit entry
        // count of a plain ZIP can express.
        for (int i = 0; i < 99990; ++i)
            empty.push_back ({ "e/" + std::to_string (i), "" });
        cases.push_back ({ "99,990 empty entries", empty, "", 1 });
    }
    {
        // Objects of thousands of members: each member used to cost a walk over all earlier ones.
        // Refused at the first member past the limit; an object at the limit still loads.
        auto wideSample = [] (int members) {
            // sampleJson already writes three members, so members - 3 are added here: 4,096 takes
            // 4,093 extra keys and 256 takes 253. The number in each key keeps them distinct, so
            // each one counts as a member of its own.
            std::string keys;
            for (int k = 0; k < members - 3; ++k)
                keys += ", \"unknownKey" + std::to_string (k) + "\": " + std::to_string (k);
            return sampleJson (keys);
        };
        std::string wide;
        // 100 such objects hold 409,600 members in all, enough for a cost that grows with the
        // square of an object's size to show in the CPU time.
        for (int i = 0; i < 100; ++i)
            wide += (i > 0 ? ", " : "") + wideSample (4096);
        cases.push_back ({ "100 objects of 4,096 members", { { "session.json", sessionJson (wide) }, { "audio/sample-0001.wav", wav } },
                           "Invalid session.json." });
        cases.push_back ({ "an object of 256 members", { { "session.json", sessionJson (wideSample (256)) }, { "audio/sample-0001.wav", wav } },
                           "", 1 });
    }
    // The file should be decoded once and shared by its 2,000 samples; the loop below checks this
    // through sharesStorageWith.
    cases.push_back ({ "one member named 2,000 times", { { "session.json", sessionJson (named2000) }, { "audio/sample-0001.wav", wav } }, "", 2000 });
    // The array, the number, the text and the null in the list are dropped and the one real object
    // stays, so one sample is expected. The wrong types of ui and loopSnapshots do not stop the
    // load either.
    cases.push_back ({ "elements of the wrong type",
                       { { "session.json", "{\"ui\": [1, 2], \"samples\": [[1], 7, \"x\", null, " + sampleJson (", \"loopSnapshots\": {\"a\": 1}") + "]}" },
                         { "audio/sample-0001.wav", wav } },
                       "", 1 });

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // A new folder for each case, so that a file found afterwards can only come from this
        // archive.
        TempFolder temp;
        const auto reads = temp.file ("reads");
        reads.createDirectory();
        const auto archive = temp.file ("hostile.corvanta");
        if (c.entries.empty())
            ASSERT_TRUE (archive.replaceWithText ("this is not a zip archive"));
        else
            ASSERT_TRUE (writeRawZip (archive, c.entries));

        const auto loaded = openArchive (archive, reads);
        // The bounds hold for refused and loaded archives alike: a refusal that comes late or
        // costs much memory is a failure too.
        EXPECT_LT (loaded.use.cpuSeconds, hostileCpuSeconds);
        EXPECT_LT (loaded.use.peakGrowthBytes, hostileMemoryBytes);
        if (juce::String (c.errorPrefix).isEmpty())
        {
            ASSERT_TRUE (loaded.session.has_value()) << loaded.error;
            if (c.samples >= 0)
                EXPECT_EQ ((int) loaded.session->samples.size(), c.samples);
            // No case names more than one audio file, so each sample must share its storage with
            // the first. Separate copies would still have the right count and the right sound.
            for (const auto& s : loaded.session->samples)
                EXPECT_TRUE (s.audio.sharesStorageWith (loaded.session->samples.front().audio));
        }
        else
        {
            EXPECT_FALSE (loaded.session.has_value());
            // Only the start is compared, since the rest of a message may give details that these
            // cases do not pin down.
            EXPECT_TRUE (loaded.error.startsWith (c.errorPrefix)
                         || (c.otherErrorPrefix != nullptr && loaded.error.startsWith (c.otherErrorPrefix)))
                << loaded.error;
        }
        EXPECT_TRUE (folderListing (reads).isEmpty()) << folderListing (reads).joinIntoString (",");
        EXPECT_FALSE (juce::File ("/tmp/corvanta-hostile-x").exists());
        // This is where an entry named ../x would land if it were unpacked into a folder directly
        // inside the test's own, such as `reads`.
        EXPECT_FALSE (temp.file ("x").exists());
    }
}

TEST (HostileSessions, NumbersOutOfRangeLoadClampedAndFinite)
{
    TempFolder temp;
    const auto archive = temp.file ("numbers.corvanta");
    // JSON has no literal for NaN or infinity, so they come in as text. 1e309 is a valid JSON
    // number but exceeds the largest double, about 1.8e308, and 99999999999999999999 exceeds a
    // 64-bit integer.
    const auto json = sessionJson (
        sampleJson (", \"rootNote\": 1e300, \"autosampleVelocity\": -5000, \"importRoundRobinIndex\": 1000000, "
                    "\"autosampleRoundRobinIndex\": 99999999999999999999, \"crossfadeSamples\": \"nan\", "
                    "\"helixAssistPercent\": 1e309, \"importSfzTuneCents\": -1e300, \"trimStartPreview\": \"inf\""),
        "{\"liveAttack\": \"nan\", \"liveRelease\": \"inf\", \"exportPeak\": 1e309, \"globalCrossfade\": \"-Infinity\", "
        "\"waveformZoom\": \"nan\", \"selectedSampleIndex\": 1e300, \"selectedHelixAssistPercent\": -1e300, "
        "\"midiInId\": 99999999999999999999}");
    ASSERT_TRUE (writeRawZip (archive, { { "session.json", json }, { "audio/sample-0001.wav", wavBytes (480) } }));

    juce::String error;
    const auto loaded = readSessionArchive (archive, error);
    ASSERT_TRUE (loaded.has_value()) << error;
    // Asserted, since the next line takes samples[0].
    ASSERT_EQ (loaded->samples.size(), 1u);
    const auto& s = loaded->samples[0];
    EXPECT_EQ (s.rootNote, 127);
    // The lower bound is -1 here, not 0, so -5000 ends at -1.
    EXPECT_EQ (s.autosampleVelocity, -1);
    EXPECT_EQ (s.importRoundRobinIndex, 128); // no more positions than takes a note can have
    EXPECT_EQ (s.autosampleRoundRobinIndex, 128);
    // Text that is not a finite number gives 0, as with trimStartPreview below. A number that is
    // too large is clamped to the nearest limit instead, as the 1e309 on the next line becomes
    // 100.
    EXPECT_EQ (s.crossfadeSamples, 0);
    EXPECT_EQ (s.helixAssistPercent, 100);
    EXPECT_EQ (s.importSfzTuneCents, -9600);
    EXPECT_EQ (s.trimStartPreview, 0);

    // The editor state the window applies: nothing that is not finite reaches a control.
    const auto ui = sessionUiRestoreFromVar (loaded->ui, 1, false);
    ASSERT_TRUE (ui.has_value());
    // For these optional fields a text like nan or inf leaves the value unset, so there is nothing
    // to apply to the control.
    EXPECT_FALSE (ui->liveAttack.has_value());
    EXPECT_FALSE (ui->liveRelease.has_value());
    // 1e309 was written as a number, not as text, so the field is set, but it must have been
    // brought back to a finite value.
    ASSERT_TRUE (ui->exportPeak.has_value());
    EXPECT_TRUE (std::isfinite (*ui->exportPeak));
    EXPECT_FALSE (ui->globalCrossfade.has_value());
    EXPECT_FALSE (ui->waveformZoom.has_value());
    // One sample was loaded, so 0 is the only index that exists and 1e300 ends there.
    EXPECT_EQ (ui->selectedSampleIndex, 0);
    EXPECT_EQ (ui->helixAssistPercent, 0);
    // The id has no narrower range than its type: a number too large for an int becomes the
    // largest int.
    EXPECT_EQ (ui->midiInId, std::numeric_limits<int>::max());
}

// A usable factor is finite, above zero and not absurdly large; a number given as text counts too.
// Everything else reads 1 rather than being clamped: 0, -2 and 1e300 all give 1.0, not the nearest
// allowed gain.
TEST (HostileSessions, TheImportsLevelGainReadsOneUnlessItIsAUsableFactor)
{
    // A session saved before the key existed reads 1: its layers go by the audio as it is, as they
    // did then.
    const std::pair<const char*, double> rows[] = {
        { "", 1.0 },
        { ", \"importLevelGain\": 0.25", 0.25 },
        { ", \"importLevelGain\": 140.5", 140.5 },
        { ", \"importLevelGain\": \"12\"", 12.0 },
        { ", \"importLevelGain\": 0", 1.0 },
        { ", \"importLevelGain\": -2", 1.0 },
        { ", \"importLevelGain\": 1e300", 1.0 },
        { ", \"importLevelGain\": \"nan\"", 1.0 },
        { ", \"importLevelGain\": null", 1.0 },
        { ", \"importLevelGain\": [3]", 1.0 },
    };
    TempFolder temp;
    const auto wav = wavBytes (480);
    // The key is a piece of JSON pasted into the sample object, so the first row's empty text
    // means that the key is missing.
    for (const auto& [key, gain] : rows)
    {
        SCOPED_TRACE (key);
        const auto archive = temp.file ("gain.corvanta");
        ASSERT_TRUE (writeRawZip (archive, { { "session.json", sessionJson (sampleJson (key)) }, { "audio/sample-0001.wav", wav } }));
        juce::String error;
        const auto loaded = readSessionArchive (archive, error);
        ASSERT_TRUE (loaded.has_value()) << error;
        ASSERT_EQ (loaded->samples.size(), 1u);
        // Exact comparison of doubles works because 0.25, 140.5, 12 and 1 have exact binary forms.
        EXPECT_EQ (loaded->samples[0].importLevelGain, gain);
    }
}

// The two keys count only as a pair: both present, both within 0 to 127, and low not above high.
// If one condition fails, both read -1. Nothing is clamped, so 1 to 128 gives no range, not 1 to
// 127.
TEST (HostileSessions, AnImportedVelocityRangeReadsNoneUnlessItIsARange)
{
    // A session saved before the keys existed reads none: its layers split as they did then.
    struct Row
    {
        // A piece of JSON for the sample object, starting with a comma unless it is empty.
        const char* keys;
        int low, high;
    };
    // Equal ends are a range of one velocity (40 to 40). Text and fractional notation are read as
    // numbers, so "41" and 127.0 give 41 and 127.
    const Row rows[] = {
        { "", -1, -1 },
        { ", \"importVelocityLow\": 21, \"importVelocityHigh\": 90", 21, 90 },
        { ", \"importVelocityLow\": 0, \"importVelocityHigh\": 127", 0, 127 },
        { ", \"importVelocityLow\": \"41\", \"importVelocityHigh\": 127.0", 41, 127 },
        { ", \"importVelocityLow\": 40, \"importVelocityHigh\": 40", 40, 40 },
        { ", \"importVelocityLow\": 41", -1, -1 },
        { ", \"importVelocityHigh\": 40", -1, -1 },
        { ", \"importVelocityLow\": 90, \"importVelocityHigh\": 21", -1, -1 },
        { ", \"importVelocityLow\": -5, \"importVelocityHigh\": 40", -1, -1 },
        { ", \"importVelocityLow\": 1, \"importVelocityHigh\": 128", -1, -1 },
        { ", \"importVelocityLow\": 1, \"importVelocityHigh\": 1e300", -1, -1 },
        { ", \"importVelocityLow\": [1], \"importVelocityHigh\": 40", -1, -1 },
    };
    TempFolder temp;
    const auto wav = wavBytes (480);
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.keys);
        const auto archive = temp.file ("range.corvanta");
        ASSERT_TRUE (writeRawZip (archive, { { "session.json", sessionJson (sampleJson (row.keys)) }, { "audio/sample-0001.wav", wav } }));
        juce::String error;
        const auto loaded = readSessionArchive (archive, error);
        ASSERT_TRUE (loaded.has_value()) << error;
        ASSERT_EQ (loaded->samples.size(), 1u);
        // Both ends are checked in each row, so a half-read pair, such as a low of 41 with no
        // high, does not pass.
        EXPECT_EQ (loaded->samples[0].importVelocityLow, row.low);
        EXPECT_EQ (loaded->samples[0].importVelocityHigh, row.high);
    }
}

// The counterpart of the lying sizes above: an entry that really is this large must unpack, within
// the same memory bound.
TEST (HostileSessions, AnHonestGigabyteEntryIsStreamedNotHeld)
{
    TempFolder temp;
    const auto unpacked = temp.file ("unpacked");
    const auto archive = temp.file ("large.corvanta");
    // 1100 << 20 is 1,153,433,600 bytes. The cast keeps the arithmetic in 64 bits, which 3 * size
    // below needs: it comes to about 3.5 billion.
    constexpr int64_t size = int64_t (1100) << 20;
    // The archive and its unpacked copy may each take the full size on disk; the third share is
    // headroom. With less space the test is skipped, not failed.
    if (temp.folder.getBytesFreeOnVolume() < 3 * size)
        GTEST_SKIP() << "not enough free space for a 1.1 GB entry";
    ASSERT_TRUE (writeRawZip (archive, { { "session.json", sessionJson ("") }, { "audio/large.bin", "", size } }));

    juce::String error;
    bool ok = false;
    // Calls the function that unpacks to disk, not readSessionArchive, which reads into memory.
    const auto use = measureResources ([&] { ok = unpackSessionArchive (archive, unpacked, error); });
    ASSERT_TRUE (ok) << error;
    // The full length must arrive, so the low memory use cannot come from stopping early.
    EXPECT_EQ (unpacked.getChildFile ("audio/large.bin").getSize(), size);
    // Streaming costs CPU in proportion to the honest bytes (read, checksum, write; how much depends
    // on the machine's load), but no memory beyond one buffer.
    EXPECT_LT (use.peakGrowthBytes, hostileMemoryBytes);
    // Gives the large files' disk space back as soon as the checks are done.
    unpacked.deleteRecursively();
    archive.deleteFile();
}

TEST (HostileSessions, AStoredEntryMayBeAsLargeAsItIsWhateverItsSampleDeclares)
{
    // The program writes WAVs stored, not deflated: their bytes are in the archive, so a sample
    // whose declared length is stale (or missing) still loads.
    TempFolder temp;
    const auto reads = temp.file ("reads");
    reads.createDirectory();
    const auto archive = temp.file ("stale.corvanta");
    const auto wav = wavBytes (200000); // 1.2 MB, more than a declared length of 1 allows
    // The length of 1 is far from the 200,000 frames stored. In a deflated entry the declared
    // length limits what is inflated, as in the 2 GB case above; a stored entry must not be
    // refused on that ground.
    ASSERT_TRUE (writeRawZip (archive, { { "session.json", sessionJson (sampleJson (", \"length\": 1")) }, { "audio/sample-0001.wav", wav } }));
    Loaded loaded = openArchive (archive, reads);
    ASSERT_TRUE (loaded.session.has_value()) << loaded.error;
    ASSERT_EQ (loaded.session->samples.size(), 1u);
    // The length is taken from the audio that was read, so the stale 1 does not survive loading.
    EXPECT_EQ (loaded.session->samples[0].length, 200000);
    EXPECT_TRUE (folderListing (reads).isEmpty());
}

TEST (HostileSessions, SessionFolderWhoseDocumentIsNotAFile)
{
    TempFolder temp;
    const auto fifoSession = temp.file ("fifo.corvanta");
    ASSERT_TRUE (fifoSession.createDirectory());
    // Opening a FIFO for reading normally blocks until someone opens it for writing, which nobody
    // does here. A reader that opened the document without first looking at its type would hang
    // the test.
    ASSERT_EQ (::mkfifo (fifoSession.getChildFile ("session.json").getFullPathName().toRawUTF8(), 0600), 0);
    const auto zeroSession = temp.file ("zero.corvanta");
    ASSERT_TRUE (zeroSession.createDirectory());
    // Reading /dev/zero never reaches an end, so reading it whole would go on until memory ran
    // out. The link also shows that it is the target's type that counts.
    ASSERT_TRUE (juce::File ("/dev/zero").createSymbolicLink (zeroSession.getChildFile ("session.json"), true));

    for (const auto& folder : { fifoSession, zeroSession })
    {
        SCOPED_TRACE (folder.getFileName());
        Loaded loaded = openArchive (folder, temp.file ("reads"));
        EXPECT_FALSE (loaded.session.has_value());
        // A document that is not a regular file gets the same answer as one that does not exist.
        EXPECT_EQ (loaded.error, "session.json missing.");
        EXPECT_LT (loaded.use.cpuSeconds, hostileCpuSeconds);
        EXPECT_TRUE (folder.isDirectory()); // a folder opened in place is never removed
    }
}

TEST (HostileProfiles, EachProfileIsAnsweredWithinBounds)
{
    // Objects within objects around a single 1, with as many closing braces as opening ones. The
    // text is well-formed, so its depth is the reason to refuse it.
    std::string nested;
    for (int i = 0; i < 100000; ++i)
        nested += "{\"a\":";
    nested += "1" + std::string (100000, '}');
    // One profile text and the exact message expected for it.
    struct Case
    {
        const char* name;
        std::string text;
        const char* error; // empty: reads
    };
    // The two version cases differ in kind: the text nan is no version and is refused, while the
    // number 1e300 is read without an error.
    const Case cases[] = {
        { "200 KB of nesting", nested, "Invalid profile file (not valid JSON)." },
        { "array at the top", "[{\"formatVersion\": 1}]", "Invalid profile file (not valid JSON)." },
        { "version as text nan", "{\"formatVersion\": \"nan\"}", "Unknown profile format version." },
        { "version 1e300", "{\"formatVersion\": 1e300, \"editor\": {}}", "" },
        { "not UTF-8", "{\"formatVersion\": 1, \"editor\": {\"namePrefix\": \"\xff\"}}", "Invalid profile file (not valid JSON)." },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        TempFolder temp;
        const auto file = temp.file ("p.profile");
        // Written as raw bytes with an explicit size, so that the invalid byte 0xff reaches the
        // file unchanged.
        ASSERT_TRUE (file.replaceWithData (c.text.data(), c.text.size()));
        juce::String error;
        std::optional<juce::var> read;
        const auto use = measureResources ([&] { read = readProfileDocument (file, error); });
        EXPECT_LT (use.cpuSeconds, hostileCpuSeconds);
        EXPECT_LT (use.peakGrowthBytes, hostileMemoryBytes);
        // A document is returned exactly when no error is expected; the next line compares the
        // whole message, not just its start.
        EXPECT_EQ (read.has_value(), juce::String (c.error).isEmpty());
        EXPECT_EQ (error, c.error);
    }

    TempFolder temp;
    const auto fifo = temp.file ("fifo.profile");
    // As with the session folder, opening this FIFO without checking its type would block for lack
    // of a writer. The answer is the one for invalid JSON.
    ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);
    juce::String error;
    EXPECT_FALSE (readProfileDocument (fifo, error).has_value());
    EXPECT_EQ (error, "Invalid profile file (not valid JSON).");
}

TEST (HostileProfiles, ArraysWhereObjectsBelongAndValuesThatAreNotFinite)
{
    TempFolder temp;
    const auto file = temp.file ("p.profile");
    // Mixes wrong types in the preset list with numbers out of range and with text that is not a
    // finite number, so one load shows that no bad field spoils the others.
    ASSERT_TRUE (file.replaceWithText (
        "{\"formatVersion\": 1, \"editor\": {\"keyboardPresets\": [[1, 2], {\"name\": \"ok\"}, [], 3], "
        "\"keyboardPresetLastSelectedListIndex\": 1e300, \"exportPeak\": \"nan\", \"liveAttack\": \"inf\", "
        "\"liveRelease\": 1e309, \"globalCrossfade\": \"-inf\", \"waveformZoom\": \"nan\", \"editorPreviewGain\": \"nan\", "
        "\"hardwareLivePreviewGain\": 1e300, \"midiInId\": -1e300, \"exportDeviceId\": 99999999999999999999}}"));
    juce::String error;
    const auto document = readProfileDocument (file, error);
    ASSERT_TRUE (document.has_value()) << error;
    const auto apply = profileEditorApplyFromVar ((*document)["editor"]);
    ASSERT_TRUE (apply.has_value());
    ASSERT_TRUE (apply->keyboardPresets.has_value());
    // Of the four elements the arrays and the number are dropped; the object named ok is left and
    // moves to index 0.
    ASSERT_EQ (apply->keyboardPresets->size(), 1);
    EXPECT_EQ ((*apply->keyboardPresets)[0]["name"].toString(), "ok");
    EXPECT_EQ (apply->keyboardPresetLastSelectedListIndex, std::numeric_limits<int>::max());
    // The stored index was brought down to the largest int, which is still far beyond the single
    // preset. The result is -1, not the last preset.
    EXPECT_EQ (keyboardPresetIndexAfterLoad (apply->keyboardPresetLastSelectedListIndex, 0, 1), -1);
    // These fields are plain doubles, not optionals as in the session's editor state, so a value
    // that cannot be used has to be replaced by a finite one.
    for (double v : { apply->exportPeak, apply->liveAttack, apply->liveRelease, apply->globalCrossfade, apply->editorPreviewGain,
                      apply->hardwareLivePreviewGain })
        EXPECT_TRUE (std::isfinite (v));
    EXPECT_EQ (apply->exportPeak, -1.0);
    EXPECT_EQ (apply->liveAttack, 8.0);
    EXPECT_EQ (apply->hardwareLivePreviewGain, 8.0);
    // The ids differ in their bounds: midiInId may go down to the smallest int, while the
    // oversized exportDeviceId ends at 8.
    EXPECT_EQ (apply->midiInId, std::numeric_limits<int>::min());
    EXPECT_EQ (apply->exportDeviceId, 8);
    // The profile gives a finite zoom for the text nan, whereas the session's editor state leaves
    // its zoom unset.
    ASSERT_TRUE (apply->waveformZoom.has_value());
    EXPECT_TRUE (std::isfinite (*apply->waveformZoom));

    // An editor object that is an array is no editor object.
    EXPECT_FALSE (profileEditorApplyFromVar (juce::var (juce::Array<juce::var> { 1 })).has_value());
}
