/*
 * Checks how loop points and root notes are taken from WAV, AIFF and FLAC files and how they reach
 * a sample. Small files are built in memory from chunk fixtures, then read along two routes: the
 * metadata keys of JUCE's readers, and raw chunk readers that walk the bytes themselves. Where a
 * file serves both routes, their answers must agree. The later tests carry the results on into
 * applyFileLoopMetadata and the full audio loader. Loop ends are exclusive in all results, though
 * the smpl chunk stores the last frame played, and a loop needs at least three frames.
 */
#include "model/AiffMarkers.h"
#include "model/AudioFileLoading.h"
#include "model/FileMetadata.h"
#include "model/SmplChunk.h"

#include "ChunkFixtures.h"
#include "common/TestSupport.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <memory>

#include <sys/stat.h>

using namespace corvanta::test;

namespace
{
using OptInt = std::optional<int>;

juce::StringPairArray metadataOf (std::initializer_list<std::pair<const char*, const char*>> pairs)
{
    // StringPairArray compares keys without regard to case by default, so two keys that differ
    // just in case would overwrite one another here. It also keeps insertion order, which the
    // tests about the first matching key depend on.
    juce::StringPairArray m;
    for (auto& [k, v] : pairs)
        m.set (k, v);
    return m;
}

/** The metadata JUCE's own reader reports for a file. */
juce::StringPairArray readerMetadata (const juce::File& file)
{
    // The formats are registered by hand so that the keys come from JUCE's own readers, not from
    // the program's format manager. A file that none of them can open gives an empty array, which
    // looks the same as a file without metadata; callers that need the keys assert their presence
    // first.
    juce::AudioFormatManager formats;
    formats.registerFormat (new juce::WavAudioFormat(), false);
    formats.registerFormat (new juce::AiffAudioFormat(), false);
    formats.registerFormat (new juce::FlacAudioFormat(), false);
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
    return reader != nullptr ? reader->metadataValues : juce::StringPairArray();
}

SampleModel sampleOfLength (int64_t length)
{
    // The crossfade, root note and helix values are markers for fields that reading a loop must
    // leave alone. Root note 64 differs from the 60 stored in most fixtures, so a note copied by
    // mistake would show. No loop is set here; tests that need an earlier one add it themselves.
    SampleModel s;
    s.length = length;
    s.crossfadeSamples = 77;
    s.crossfadeCurve = "smooth";
    s.rootNote = 64;
    s.helixMode = true;
    return s;
}

// ---- text helpers -----------------------------------------------------------------------------

TEST (FileMetadata, ParseLeadingIntegerTable)
{
    // Parsing stops at the first character that is no digit, so "0x1F" gives 0 and "12abc" gives
    // 12. A signed zero counts as no number while a plain "0" is one, and "- 3" fails because the
    // sign must touch its digits. Values too large for an int are held at its limits instead of
    // wrapping round.
    const std::pair<const char*, OptInt> cases[] = {
        { "abc", std::nullopt }, { "-0", std::nullopt }, { "+0", std::nullopt }, { "", std::nullopt },
        { "   ", std::nullopt }, { "0", 0 },             { "0x1F", 0 },          { "007", 7 },
        { "12 frames", 12 },     { "12abc", 12 },        { "-3", -3 },           { "  +42 ", 42 },
        { "- 3", std::nullopt }, { "99999999999999", INT_MAX }, { "-99999999999999", INT_MIN },
    };
    for (auto& [text, expected] : cases)
        EXPECT_EQ (parseLeadingInteger (text), expected) << "'" << text << "'";
}

TEST (FileMetadata, FindMetadataNumberTakesTheFirstParsableKeyHoldingBothWords)
{
    // The first key holds both words, but "n/a" is no number, so the search moves on to the second
    // key and returns 1200. The third key would also match with 5 and must lose by its place in
    // the order. An empty second word matches any key, so the "loop" search alone ends at 1200 as
    // well.
    const auto m = metadataOf ({ { "SomeLoopStartText", "n/a" }, { "MyLOOPstartPos", "1200" }, { "LoopStart2", "5" } });
    EXPECT_EQ (findMetadataNumber (m, "Loop", "START"), OptInt (1200));
    EXPECT_EQ (findMetadataNumber (m, "loop", ""), OptInt (1200));
    EXPECT_EQ (findMetadataNumber (m, "unity", "note"), std::nullopt);
    EXPECT_EQ (findMetadataNumber ({}, "loop", "start"), std::nullopt);
}

TEST (FileMetadata, MarkerPositionIsResolvedThroughTheCueTable)
{
    // Identifier 7 is matched against the CueNIdentifier values, found at Cue1, and answered with
    // Cue1Offset, 300. Identifier 9 does exist at Cue3, but Cue2 is absent and the numbering is
    // followed from 0 until a number is missing, so it stays unresolved.
    const auto m = metadataOf ({ { "Loop0StartIdentifier", "7" }, { "Loop0EndIdentifier", "9" }, { "Loop1StartIdentifier", "x" },
                                 { "Cue0Identifier", "5" }, { "Cue0Offset", "100" },
                                 { "Cue1Identifier", "7" }, { "Cue1Offset", "300" },
                                 { "Cue3Identifier", "9" }, { "Cue3Offset", "900" } });
    EXPECT_EQ (readMetadataMarkerPosition (m, "Loop0StartIdentifier"), OptInt (300));
    EXPECT_EQ (readMetadataMarkerPosition (m, "Loop0EndIdentifier"), std::nullopt); // the table stops at the gap
    EXPECT_EQ (readMetadataMarkerPosition (m, "Loop1StartIdentifier"), std::nullopt);
    EXPECT_EQ (readMetadataMarkerPosition (m, "Missing"), std::nullopt);
}

// ---- loop and root-note lookups over metadata ---------------------------------------------------

struct LoopLookupCase
{
    // Printed when an expectation fails, as the loop over the table gives no other hint of which
    // row was at fault.
    const char* what;
    juce::StringPairArray metadata;
    // A file extension without its dot, in the form in which the lookup expects it.
    const char* format;
    // Empty means that the lookup must report no such point. The two are independent, since a
    // start or an end may be found alone.
    std::optional<int64_t> start, end;
};

TEST (FileMetadata, LoopLookupTable)
{
    // An empty path leaves the raw chunk reader nothing to open, so the results below can come
    // from the metadata alone even though that reader is allowed in the call.
    const juce::File noFile;
    // Numbered Loop0 keys hold an inclusive end, so 1999 becomes 2000, while plain LoopEnd keys
    // are taken unchanged. Length is judged after that step: 1000 to 1002 is two frames and
    // dropped, 1000 to 1003 is three and kept. Marker identifiers must go through the cue table:
    // with Loop0Type 1, identifiers 1 and 2 lead to offsets 4410 and 8820, but with type 0 the raw
    // numbers 100 and 2000 must not pass for frame positions.
    const LoopLookupCase cases[] = {
        { "smpl keys: end made exclusive", metadataOf ({ { "Loop0Start", "1000" }, { "Loop0End", "1999" } }), "wav", 1000, 2000 },
        { "plain keys used as they stand", metadataOf ({ { "LoopStart", "10" }, { "LoopEnd", "500" } }), "wav", 10, 500 },
        { "keys match ignoring case", metadataOf ({ { "loop0start", "10" }, { "LOOP0END", "499" } }), "flac", 10, 500 },
        { "generic word search", metadataOf ({ { "MyLoopStartPos", "64" }, { "MyLoopEndPos", "640" } }), "wav", 64, 640 },
        { "identifier keys are no positions",
          metadataOf ({ { "Loop0StartIdentifier", "100" }, { "Loop0EndIdentifier", "2000" }, { "Loop0Type", "0" },
                        { "Cue0Identifier", "100" }, { "Cue0Offset", "4410" }, { "Cue1Identifier", "2000" }, { "Cue1Offset", "8820" } }),
          "aif", std::nullopt, std::nullopt },
        { "sustain markers resolved when the sustain loop is on",
          metadataOf ({ { "Loop0StartIdentifier", "1" }, { "Loop0EndIdentifier", "2" }, { "Loop0Type", "1" },
                        { "Cue0Identifier", "1" }, { "Cue0Offset", "4410" }, { "Cue1Identifier", "2" }, { "Cue1Offset", "8820" } }),
          "aiff", 4410, 8820 },
        { "type, count and fraction keys are no positions",
          metadataOf ({ { "Loop0Type", "1" }, { "LoopStartFraction", "5" }, { "LoopEndCount", "9" } }), "wav", std::nullopt, std::nullopt },
        { "start above end gives no loop", metadataOf ({ { "LoopStart", "1000" }, { "LoopEnd", "800" } }), "wav", std::nullopt, std::nullopt },
        { "a two-frame loop is no loop", metadataOf ({ { "LoopStart", "1000" }, { "LoopEnd", "1002" } }), "wav", std::nullopt, std::nullopt },
        { "a three-frame loop stays", metadataOf ({ { "LoopStart", "1000" }, { "LoopEnd", "1003" } }), "wav", 1000, 1003 },
        { "end alone", metadataOf ({ { "LoopEnd", "5000" } }), "wav", std::nullopt, 5000 },
        { "start alone", metadataOf ({ { "LoopStart", "5000" } }), "wav", 5000, std::nullopt },
        { "unparsable value passed over", metadataOf ({ { "Loop0Start", "abc" }, { "LoopStart", "12" }, { "LoopEnd", "99" } }), "wav", 12, 99 },
        { "nothing", {}, "wav", std::nullopt, std::nullopt },
    };
    for (const auto& c : cases)
    {
        const auto points = findFileLoopPoints (c.metadata, noFile, c.format, true);
        EXPECT_EQ (points.loopStart, c.start) << c.what;
        EXPECT_EQ (points.loopEnd, c.end) << c.what;
    }
}

// Exact key names and looser names that contain the words both lead to a note. A value that does
// not parse is passed over in favour of the next candidate, and a number outside the MIDI range is
// pulled to its nearest end, so 200 becomes 127 and -5 becomes 0.
TEST (FileMetadata, RootNoteLookupTable)
{
    const std::pair<juce::StringPairArray, OptInt> cases[] = {
        { metadataOf ({ { "MidiUnityNote", "60" } }), 60 },
        { metadataOf ({ { "rootnote", "61" } }), 61 },
        { metadataOf ({ { "SamplerUnityNoteValue", "62" } }), 62 },
        { metadataOf ({ { "MyRootNote", "63" }, { "UnityNote", "abc" } }), 63 },
        { metadataOf ({ { "MidiUnityNote", "200" } }), 127 },
        { metadataOf ({ { "RootNote", "-5" } }), 0 },
        { metadataOf ({ { "MidiUnityNote", "x" }, { "RootNote", "48" } }), 48 },
        { {}, std::nullopt },
    };
    for (const auto& [metadata, expected] : cases)
        EXPECT_EQ (findFileRootNote (metadata), expected) << metadata.getDescription();
}

// ---- WAV fixtures ---------------------------------------------------------------------------------

TEST (FileMetadata, SmplLoopEndIsInclusiveOnDisk)
{
    // The fixture loop runs from frame 1000 through frame 1999, which is 1000 frames. Every route
    // below has to turn that into 1000 and 2000; a route that forgot the added one would play a
    // frame too few, and one that added it twice a frame too many.
    TempFolder temp;
    const auto file = temp.file ("Loop.wav");
    ASSERT_TRUE (writeBytes (file, wavFile (4000, { riffChunk ("smpl", smplData (60, { { 1000, 1999 } })) })));

    // Through the audio reader's metadata keys.
    const auto metadata = readerMetadata (file);
    // Without this check a reader that reported no keys would make the next expectations fail for
    // a misleading reason.
    ASSERT_TRUE (metadata.containsKey ("Loop0End"));
    // The last argument is false to keep the raw reader out, so the loop can have come from the
    // keys alone.
    const auto viaKeys = findFileLoopPoints (metadata, file, "wav", false);
    EXPECT_EQ (viaKeys.loopStart, std::optional<int64_t> (1000));
    EXPECT_EQ (viaKeys.loopEnd, std::optional<int64_t> (2000));
    EXPECT_EQ (findFileRootNote (metadata), OptInt (60));

    // Through the raw reader when the keys are missing.
    const auto viaRaw = findFileLoopPoints ({}, file, "wav", true);
    EXPECT_EQ (viaRaw.loopStart, std::optional<int64_t> (1000));
    EXPECT_EQ (viaRaw.loopEnd, std::optional<int64_t> (2000));
    // With neither keys nor permission for the raw reader there is no source left, which shows
    // that the flag really governs the second route.
    EXPECT_FALSE (findFileLoopPoints ({}, file, "wav", false).loopStart.has_value());

    // Called directly, the raw readers already deliver the exclusive end. The caller must not add
    // one again.
    const auto smpl = readWavSmplLoop (file);
    ASSERT_TRUE (smpl.has_value());
    EXPECT_EQ (smpl->loopStart, 1000);
    EXPECT_EQ (smpl->loopEnd, 2000);
    EXPECT_EQ (readWavSmplUnityNote (file), OptInt (60));

    // The slice start is 0 and the sample as long as the file, so neither shifting nor clamping
    // alters the points here.
    auto sample = sampleOfLength (4000);
    applyFileLoopMetadata (sample, file, 0);
    EXPECT_TRUE (sample.hasExistingLoop);
    EXPECT_EQ (sample.loopStart, 1000);
    EXPECT_EQ (sample.loopEnd, 2000);
    // Nothing else changes.
    EXPECT_EQ (sample.crossfadeSamples, 77);
    EXPECT_EQ (sample.crossfadeCurve, juce::String ("smooth"));
    EXPECT_EQ (sample.rootNote, 64);
    EXPECT_TRUE (sample.helixMode);
}

TEST (FileMetadata, SmplChunkCasesTable)
{
    struct Case
    {
        // Names the row in failure messages.
        const char* what;
        corvanta::test::Bytes bytes;
        std::optional<int64_t> start, end;
        // Empty when the file has no readable smpl chunk. A chunk whose loop is rejected still
        // gives its note, so this is set in rows without a loop.
        OptInt unity;
    };
    const Bytes junkOdd { 1, 2, 3 };
    // The smpl chunk is appended last, so cutting bytes off the end damages that chunk and leaves
    // the audio before it whole.
    Bytes truncatedSmpl = wavFile (3000, {});
    append (truncatedSmpl, riffChunk ("smpl", smplData (60, { { 100, 199 } })));
    truncatedSmpl.resize (truncatedSmpl.size() - 10); // the chunk's declared size runs past the end

    // The stored end is inclusive: 5000 to 5001 is two frames and rejected, 5000 to 5002 is three
    // and comes out as 5000 and 5003. RIFF pads chunks of odd size to an even offset; a walk that
    // skipped just the declared 3 bytes of "junk" would land one byte early and miss smpl. The
    // unity note is cut to its lowest byte and then limited, so 0x0100 + 45 gives 45 and 200 gives
    // 127.
    const Case cases[] = {
        { "start equal to end", wavFile (8000, { riffChunk ("smpl", smplData (60, { { 5000, 5000 } })) }), std::nullopt, std::nullopt, 60 },
        { "start above end", wavFile (8000, { riffChunk ("smpl", smplData (60, { { 5000, 4000 } })) }), std::nullopt, std::nullopt, 60 },
        { "two frames are too short", wavFile (8000, { riffChunk ("smpl", smplData (60, { { 5000, 5001 } })) }), std::nullopt, std::nullopt, 60 },
        { "three frames", wavFile (8000, { riffChunk ("smpl", smplData (60, { { 5000, 5002 } })) }), 5000, 5003, 60 },
        { "no loops", wavFile (8000, { riffChunk ("smpl", smplData (72, {})) }), std::nullopt, std::nullopt, 72 },
        { "first loop decides", wavFile (8000, { riffChunk ("smpl", smplData (60, { { 10, 99 }, { 200, 299 } })) }), 10, 100, 60 },
        { "odd chunk before smpl is padded", wavFile (8000, { riffChunk ("junk", junkOdd), riffChunk ("smpl", smplData (61, { { 10, 99 } })) }), 10, 100, 61 },
        { "smpl after an odd-sized data chunk", wavFile (3001, {}, { riffChunk ("smpl", smplData (62, { { 10, 99 } })) }), 10, 100, 62 },
        { "unity note above 127", wavFile (800, { riffChunk ("smpl", smplData (200, {})) }), std::nullopt, std::nullopt, 127 },
        { "unity note uses the lowest byte", wavFile (800, { riffChunk ("smpl", smplData (0x0100 + 45, {})) }), std::nullopt, std::nullopt, 45 },
        { "truncated smpl", truncatedSmpl, std::nullopt, std::nullopt, std::nullopt },
        { "no smpl", wavFile (800, {}), std::nullopt, std::nullopt, std::nullopt },
    };

    for (const auto& c : cases)
    {
        // The stream refers to the bytes without copying them, which works because the table
        // outlives the loop body. The note is read through a second stream below, since the first
        // one has already been moved by the loop reader.
        juce::MemoryInputStream loopStream (c.bytes.data(), c.bytes.size(), false);
        const auto loop = readWavSmplLoop (loopStream);
        // Turns a missing loop into a missing start, so that one comparison covers both "no loop"
        // and "wrong position".
        EXPECT_EQ (loop ? std::optional<int64_t> (loop->loopStart) : std::nullopt, c.start) << c.what;
        EXPECT_EQ (loop ? std::optional<int64_t> (loop->loopEnd) : std::nullopt, c.end) << c.what;
        juce::MemoryInputStream noteStream (c.bytes.data(), c.bytes.size(), false);
        EXPECT_EQ (readWavSmplUnityNote (noteStream), c.unity) << c.what;
    }
}

TEST (FileMetadata, EmptyChunksOfAnyKindHideNeitherAudioNorLoop)
{
    // A zero-length chunk is legal RIFF; the platform's WAV reader stopped its walk at one it did
    // not know, so a file with an empty "PAD " before its data loaded without frames, and a smpl
    // after an empty chunk gave neither loop nor note.
    struct Case
    {
        const char* what;
        Bytes bytes;
        int64_t frames;
        bool loop;
        // The root note expected after loading; -1 stands for none.
        int root;
    };
    // Named so that the zero-length payload is easy to spot in the rows below.
    const Bytes none;
    const auto smpl = riffChunk ("smpl", smplData (64, { { 100, 1099 } }));
    // The empty chunk is tried before the data, behind it, and directly in front of smpl, as each
    // place could end a chunk walk early in a different way. The odd-sized "abcd" chunk adds a pad
    // byte after an empty one, so both special cases have to work in the same walk.
    const Case cases[] = {
        { "empty chunk before the data", wavFile (3000, { riffChunk ("PAD ", none) }), 3000, false, -1 },
        { "empty JUNK and an odd chunk before the data", wavFile (3000, { riffChunk ("JUNK", none), riffChunk ("abcd", { 1, 2, 3 }) }), 3000, false, -1 },
        { "smpl after an empty chunk behind the data", wavFile (3000, {}, { riffChunk ("junk", none), smpl }), 3000, true, 64 },
        { "smpl before and after an empty chunk", wavFile (3000, { riffChunk ("PAD ", none), smpl }), 3000, true, 64 },
    };

    TempFolder temp;
    const auto formats = createSampleFormatManager();
    for (const auto& c : cases)
    {
        // The name holds no note, so a root note other than -1 must have come from the smpl chunk.
        // Reusing one name makes each case overwrite the file of the case before.
        const auto file = temp.file ("Empty.wav");
        ASSERT_TRUE (writeBytes (file, c.bytes)) << c.what;
        juce::String error;
        const auto sample = loadAudioFileIntoSample (*formats, file, &error);
        ASSERT_TRUE (sample.has_value()) << c.what << ": " << error;
        EXPECT_EQ (sample->length, c.frames) << c.what;
        EXPECT_EQ (sample->hasExistingLoop, c.loop) << c.what;
        if (c.loop)
        {
            EXPECT_EQ (sample->loopStart, 100) << c.what;
            // The inclusive end 1099 from the fixture, plus one.
            EXPECT_EQ (sample->loopEnd, 1100) << c.what;
        }
        EXPECT_EQ (sample->rootNote, c.root) << c.what;
        // The plain decoding path has to find the same number of frames as the sample loader, or
        // loop points checked against one length would be used on audio of another.
        const auto decoded = decodeAudioFile (file, error, true);
        ASSERT_TRUE (decoded.has_value()) << c.what << ": " << error;
        EXPECT_EQ (decoded->lengthInSamples, c.frames) << c.what;
    }
}

TEST (FileMetadata, ChunksCutOffOrTooShortForTheirNoteGiveNoNote)
{
    // A recording cut off just after a chunk's identifier, or an instrument or sampler chunk too
    // short for its fields: the readers filled what was missing with zeros and reported root note
    // 0, so the sample lost the note its name gives.
    const auto cutAfter = [] (Bytes bytes, const char* id, size_t keepOfHeader)
    {
        // Searches from the end so that the last match wins; the chunks to be cut sit behind the
        // audio data, and equal bytes earlier in the file must not be hit. The first 12 bytes are
        // the container header and are left out. If the identifier is not found, the bytes come
        // back unchanged.
        for (size_t i = bytes.size() - 4; i > 12; --i)
            if (std::memcmp (bytes.data() + i, id, 4) == 0)
            {
                // The count starts at the identifier's first byte: 4 keeps the identifier alone,
                // while 5 and 6 also keep one or two bytes of the four-byte size field.
                bytes.resize (i + keepOfHeader);
                break;
            }
        return bytes;
    };
    auto aiff = aiffFile (3000, {});
    append (aiff, aiffChunk ("INST", instData (40, {}, {})));
    // The INST chunk was appended after the file had been built, so the FORM size has to be
    // written anew. It counts all bytes but the first eight and is stored big-endian: a file of
    // 6060 bytes would get 6052, or 0x17A4, written as 0, 0, 0x17, 0xA4. The cuts are made later,
    // from this complete file.
    const auto formSize = (uint32_t) aiff.size() - 8;
    aiff[4] = uint8_t (formSize >> 24);
    aiff[5] = uint8_t (formSize >> 16);
    aiff[6] = uint8_t (formSize >> 8);
    aiff[7] = uint8_t (formSize);

    struct Case
    {
        const char* name;
        Bytes bytes;
    };
    const auto shortSmpl = [] (size_t bytes)
    {
        // Builds a full chunk with note 40 and then shortens it. The unity note lies 12 bytes into
        // the smpl data, so neither 0 nor 8 bytes reach it.
        auto d = smplData (40, {});
        d.resize (bytes);
        return riffChunk ("smpl", d);
    };
    // Three notes can be told apart in the result: 62 comes from "D3" in the file name, 40 from
    // the damaged chunk, and 0 from missing bytes read as zeros. The chunks are tried both before
    // and after the audio, and the inst identifier in both spellings.
    const Case cases[] = {
        // Chunks too short for the fields they should hold: the reader filled them with zeros.
        { "EmptyInst_D3.wav", wavFile (3000, { riffChunk ("inst", {}) }) },
        { "EmptySmpl_D3.wav", wavFile (3000, { shortSmpl (0) }) },
        { "ShortSmpl_D3.wav", wavFile (3000, {}, { shortSmpl (8) }) },
        { "CutInst_D3.wav", cutAfter (wavFile (3000, {}, { riffChunk ("inst", { 40, 0, 0, 0, 127, 1, 127 }) }), "inst", 5) },
        { "CutInstId_D3.wav", cutAfter (wavFile (3000, {}, { riffChunk ("INST", { 40, 0, 0, 0, 127, 1, 127 }) }), "INST", 4) },
        { "CutInst_D3.aif", cutAfter (aiff, "INST", 4) },
        { "CutInstSize_D3.aif", cutAfter (aiff, "INST", 6) },
    };

    TempFolder temp;
    const auto formats = createSampleFormatManager();
    for (const auto& c : cases)
    {
        const auto file = temp.file (c.name);
        ASSERT_TRUE (writeBytes (file, c.bytes)) << c.name;
        juce::String error;
        const auto sample = loadAudioFileIntoSample (*formats, file, &error);
        ASSERT_TRUE (sample.has_value()) << c.name << ": " << error;
        // The damaged chunk must not cost any audio either.
        EXPECT_EQ (sample->length, 3000) << c.name;
        // D3, taken from the file name because the chunk offers no usable note.
        EXPECT_EQ (sample->rootNote, 62) << c.name;
        EXPECT_EQ (sample->exportName, file.getFileNameWithoutExtension()) << c.name;
    }
}

TEST (FileMetadata, RawReadersRejectOtherFiles)
{
    // Each raw reader is given the other container type, and then a path with no regular file
    // behind it. All of these must give an empty result, since callers try the readers on files
    // that may be anything.
    TempFolder temp;
    const auto aiff = temp.file ("a.aif");
    writeBytes (aiff, aiffFile (100, {}));
    EXPECT_FALSE (readWavSmplLoop (aiff).has_value());
    EXPECT_FALSE (readWavSmplUnityNote (aiff).has_value());
    const auto wav = temp.file ("a.wav");
    writeBytes (wav, wavFile (100, {}));
    const auto markers = readAiffLoopMarkers (wav);
    // The tests are for presence, not value, so a position or note of 0 would count as found and
    // fail here.
    EXPECT_FALSE (markers.loopStart || markers.loopEnd || markers.baseNote);
    EXPECT_FALSE (readWavSmplLoop (temp.file ("missing.wav")).has_value());
    // The folder itself is passed where a file is expected.
    EXPECT_FALSE (readAiffLoopMarkers (temp.folder).loopStart.has_value());
}

// ---- AIFF fixtures --------------------------------------------------------------------------------

Bytes sustainAiff (InstLoopFields sustain, InstLoopFields release, const char* formType = "AIFF", uint8_t baseNote = 60)
{
    // The loop fields are play mode, begin marker and end marker, so { 1, 1, 2 } is a loop that is
    // on and runs from 4410 to 8820. Markers 3 and 4 serve the release loop. Markers 100 and 2000
    // have identifiers that could pass for frame positions, which lets a test tell an identifier
    // from the position it stands for. The marker names differ in length, one being empty, so the
    // reader must step over each string correctly to find the next marker.
    return aiffFile (20000,
                     { aiffChunk ("MARK", markData ({ { 1, 4410, "beg loop" }, { 2, 8820, "end" }, { 3, 100, "r1" }, { 4, 900, "" },
                                                      { 100, 2500, "x" }, { 2000, 12000, "y" } })),
                       aiffChunk ("INST", instData (baseNote, sustain, release)) },
                     formType);
}

TEST (FileMetadata, AiffSustainLoopRunsFromBeginMarkerToEndMarker)
{
    TempFolder temp;
    // AIFC differs from AIFF in its form type, and both must be accepted by the raw reader and by
    // the metadata route.
    for (const char* formType : { "AIFF", "AIFC" })
    {
        const auto file = temp.file (juce::String ("Sustain-") + formType + ".aif");
        ASSERT_TRUE (writeBytes (file, sustainAiff ({ 1, 1, 2 }, {}, formType)));

        // Markers lie between frames: the loop covers frames 4410 .. 8819.
        const auto markers = readAiffLoopMarkers (file);
        EXPECT_EQ (markers.loopStart, OptInt (4410)) << formType;
        EXPECT_EQ (markers.loopEnd, OptInt (8820)) << formType;
        EXPECT_EQ (markers.baseNote, OptInt (60)) << formType;

        // The metadata path (marker identifiers resolved through the cue table) agrees.
        const auto metadata = readerMetadata (file);
        // Makes sure that the identifier keys exist, so that the agreement below is a real second
        // reading of the loop.
        ASSERT_TRUE (metadata.containsKey ("Loop0StartIdentifier")) << formType;
        // No file and no raw reading: the points can come from the reader's keys alone. Unlike the
        // smpl end, the marker position 8820 is already exclusive and gets nothing added.
        const auto viaMetadata = findFileLoopPoints (metadata, juce::File(), "aif", false);
        EXPECT_EQ (viaMetadata.loopStart, std::optional<int64_t> (4410)) << formType;
        EXPECT_EQ (viaMetadata.loopEnd, std::optional<int64_t> (8820)) << formType;

        auto sample = sampleOfLength (20000);
        applyFileLoopMetadata (sample, file, 0);
        EXPECT_TRUE (sample.hasExistingLoop);
        EXPECT_EQ (sample.loopStart, 4410);
        EXPECT_EQ (sample.loopEnd, 8820);
    }
}

TEST (FileMetadata, AiffPlayModeZeroMarkerIdsNeverBecomeALoop)
{
    TempFolder temp;
    const auto file = temp.file ("Off.aiff");
    // Both loops switched off, but their marker identifiers (100 and 2000) are set and the
    // markers exist: a search that took the identifiers or the markers as positions would find a loop.
    ASSERT_TRUE (writeBytes (file, sustainAiff ({ 0, 100, 2000 }, { 0, 100, 2000 })));

    const auto markers = readAiffLoopMarkers (file);
    EXPECT_FALSE (markers.loopStart.has_value());
    EXPECT_FALSE (markers.loopEnd.has_value());
    EXPECT_EQ (markers.baseNote, OptInt (60));

    const auto metadata = readerMetadata (file);
    // Shows that the reader does report the identifier, so the missing loop below is due to play
    // mode 0 and not to absent keys. Resolved through their markers, 100 and 2000 would give 2500
    // to 12000; taken as positions, 100 to 2000.
    ASSERT_EQ (metadata.getValue ("Loop0StartIdentifier", {}), juce::String ("100"));
    const auto points = findFileLoopPoints (metadata, file, "aiff", true);
    EXPECT_FALSE (points.loopStart.has_value());
    EXPECT_FALSE (points.loopEnd.has_value());

    auto sample = sampleOfLength (20000);
    // Gives the sample a loop beforehand, since a file without a usable loop must not clear what
    // is already there.
    sample.hasExistingLoop = true;
    sample.loopStart = 10;
    sample.loopEnd = 500;
    applyFileLoopMetadata (sample, file, 0);
    EXPECT_EQ (sample.loopStart, 10); // the loop it had stays
    EXPECT_EQ (sample.loopEnd, 500);
}

TEST (FileMetadata, AiffReleaseLoopStandsInWhenTheSustainLoopIsOff)
{
    TempFolder temp;
    const auto file = temp.file ("Release.aif");
    // The sustain loop names valid markers but has play mode 0, so it is passed over. The release
    // loop is on and names markers 3 and 4, which lie at 100 and 900.
    ASSERT_TRUE (writeBytes (file, sustainAiff ({ 0, 1, 2 }, { 1, 3, 4 })));
    const auto markers = readAiffLoopMarkers (file);
    EXPECT_EQ (markers.loopStart, OptInt (100));
    EXPECT_EQ (markers.loopEnd, OptInt (900));

    auto sample = sampleOfLength (20000);
    applyFileLoopMetadata (sample, file, 0);
    EXPECT_EQ (sample.loopStart, 100);
    EXPECT_EQ (sample.loopEnd, 900);
}

TEST (FileMetadata, AiffMarkerEdgeCasesTable)
{
    struct Case
    {
        const char* what;
        Bytes bytes;
        // All three are judged separately: a file whose loop is rejected still gives its base
        // note.
        OptInt start, end, note;
    };
    // INST may come before MARK, so identifiers can be resolved only once both chunks have been
    // read. Of two markers with identifier 1, at 10 and then 20, the later one gives the start,
    // and a position of -50 is raised to 0. Play mode 2 counts as on, just like 1. Markers without
    // an INST chunk make no loop, whatever they are called.
    const Case cases[] = {
        { "base note above 127", sustainAiff ({ 1, 1, 2 }, {}, "AIFF", 200), 4410, 8820, 127 },
        { "sustain loop names a missing marker", sustainAiff ({ 1, 1, 77 }, {}), std::nullopt, std::nullopt, 60 },
        { "negative marker position reads as 0",
          aiffFile (5000, { aiffChunk ("MARK", markData ({ { 1, -50, "a" }, { 2, 300, "b" } })), aiffChunk ("INST", instData (48, { 1, 1, 2 }, {})) }),
          0, 300, 48 },
        { "later marker with the same id wins",
          aiffFile (5000, { aiffChunk ("MARK", markData ({ { 1, 10, "a" }, { 2, 300, "b" }, { 1, 20, "c" } })), aiffChunk ("INST", instData (48, { 1, 1, 2 }, {})) }),
          20, 300, 48 },
        { "INST before MARK",
          aiffFile (5000, { aiffChunk ("INST", instData (50, { 2, 1, 2 }, {})), aiffChunk ("MARK", markData ({ { 1, 10, "a" }, { 2, 300, "b" } })) }),
          10, 300, 50 },
        { "end marker before begin marker", sustainAiff ({ 1, 2, 1 }, {}), std::nullopt, std::nullopt, 60 },
        // A sustain loop that is on decides, even when it is too short to keep: the release loop
        // stands in only for a sustain loop that is off or names a missing marker.
        { "short sustain loop does not fall back to the release loop", sustainAiff ({ 1, 2, 1 }, { 1, 3, 4 }), std::nullopt, std::nullopt, 60 },
        { "sustain loop naming a missing marker falls back", sustainAiff ({ 1, 1, 77 }, { 1, 3, 4 }), 100, 900, 60 },
        { "no INST", aiffFile (5000, { aiffChunk ("MARK", markData ({ { 1, 10, "a" }, { 2, 300, "b" } })) }), std::nullopt, std::nullopt, std::nullopt },
    };
    for (const auto& c : cases)
    {
        juce::MemoryInputStream in (c.bytes.data(), c.bytes.size(), false);
        const auto markers = readAiffLoopMarkers (in);
        EXPECT_EQ (markers.loopStart, c.start) << c.what;
        EXPECT_EQ (markers.loopEnd, c.end) << c.what;
        EXPECT_EQ (markers.baseNote, c.note) << c.what;
    }
}

TEST (FileMetadata, AnAiffLoopWithoutAValidEndMarkerIsNoLoopAtAll)
{
    // The sample record's rule: no loop means start and end 0, never a start without a loop.
    TempFolder temp;
    struct Case
    {
        const char* what;
        Bytes bytes;
    };
    // In the first three rows the begin marker resolves to 4410, so a lone start is at hand and
    // must be thrown away. In the last row both markers resolve, but to 8820 and 4410, the wrong
    // way round.
    const Case cases[] = {
        { "end marker names no marker", sustainAiff ({ 1, 1, 77 }, {}) },
        { "end marker id 0", sustainAiff ({ 1, 1, 0 }, {}) },
        { "no end marker in the table",
          aiffFile (20000, { aiffChunk ("MARK", markData ({ { 1, 4410, "beg loop" } })), aiffChunk ("INST", instData (60, { 1, 1, 2 }, {})) }) },
        { "end marker before the start", sustainAiff ({ 1, 2, 1 }, {}) },
    };
    const auto formats = createSampleFormatManager();
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // One name for all cases; each case overwrites the file before it is loaded.
        const auto file = temp.file ("Cello C3.aif");
        ASSERT_TRUE (writeBytes (file, c.bytes));
        juce::String error;
        const auto sample = loadAudioFileIntoSample (*formats, file, &error);
        ASSERT_TRUE (sample.has_value()) << error;
        // The metadata lookup may report a start without an end, so it is the loading step that
        // has to drop the half-found loop and keep all three fields in agreement.
        EXPECT_FALSE (sample->hasExistingLoop);
        EXPECT_EQ (sample->loopStart, 0);
        EXPECT_EQ (sample->loopEnd, 0);
    }
}

// ---- applyFileLoopMetadata ----------------------------------------------------------------------

TEST (FileMetadata, ApplyFileLoopShiftsBySliceStart)
{
    TempFolder temp;
    const auto file = temp.file ("Long.wav");
    ASSERT_TRUE (writeBytes (file, wavFile (30000, { riffChunk ("smpl", smplData (60, { { 12000, 19999 } })) })));
    auto sample = sampleOfLength (5000);
    // The file's loop is 12000 to 20000 with its end made exclusive. Less the slice start of 10000
    // that is 2000 to 10000, and the end is then cut to the slice's 5000 frames.
    applyFileLoopMetadata (sample, file, 10000);
    EXPECT_TRUE (sample.hasExistingLoop);
    EXPECT_EQ (sample.loopStart, 2000);
    EXPECT_EQ (sample.loopEnd, 5000);

    const auto shortFile = temp.file ("Short.wav");
    // The inclusive end 10001 becomes 10002, which lies 2 frames into the slice, while the start
    // falls at -1000 and is raised to 0. Length has to be judged after this, because the loop in
    // the file is long enough.
    ASSERT_TRUE (writeBytes (shortFile, wavFile (30000, { riffChunk ("smpl", smplData (60, { { 9000, 10001 } })) })));
    auto untouched = sampleOfLength (5000);
    applyFileLoopMetadata (untouched, shortFile, 10000); // shifted loop 0..2 is too short
    EXPECT_FALSE (untouched.hasExistingLoop);
    EXPECT_EQ (untouched.loopEnd, 0);

    auto beyond = sampleOfLength (5000);
    // Shifted by 25000, even the end at 20000 turns negative, so nothing of the loop is left.
    applyFileLoopMetadata (beyond, file, 25000); // the loop lies before the slice
    EXPECT_FALSE (beyond.hasExistingLoop);
}

TEST (FileMetadata, ApplyFileLoopClampsToTheFile)
{
    TempFolder temp;
    const auto file = temp.file ("Clamp.wav");
    ASSERT_TRUE (writeBytes (file, wavFile (3000, { riffChunk ("smpl", smplData (60, { { 1000, 99999 } })) })));
    auto sample = sampleOfLength (3000);
    // The stored end would be 100000 once made exclusive and is cut to 3000. The start lies inside
    // the audio, so the loop is shortened and not rejected.
    applyFileLoopMetadata (sample, file, 0);
    EXPECT_EQ (sample.loopStart, 1000);
    EXPECT_EQ (sample.loopEnd, 3000);
}

TEST (FileMetadata, ApplyFileLoopLeavesSamplesAloneWhenItMustNotRead)
{
    TempFolder temp;
    // The same bytes give a loop of 1000 to 2000 under an ordinary name and a sample length of
    // 4000, so in the first two cases below it is the name or the length that holds the loop back.
    const auto bytes = wavFile (4000, { riffChunk ("smpl", smplData (60, { { 1000, 1999 } })) });
    const auto consolidated = temp.file ("Pad_Consolidated.wav");
    writeBytes (consolidated, bytes);
    const auto plain = temp.file ("Pad.wav");
    writeBytes (plain, bytes);

    auto a = sampleOfLength (4000);
    applyFileLoopMetadata (a, consolidated, 0);
    EXPECT_FALSE (a.hasExistingLoop);

    // Two frames cannot hold the shortest loop allowed.
    auto tiny = sampleOfLength (2);
    applyFileLoopMetadata (tiny, plain, 0);
    EXPECT_FALSE (tiny.hasExistingLoop);

    auto folder = sampleOfLength (4000);
    applyFileLoopMetadata (folder, temp.folder, 0);
    EXPECT_FALSE (folder.hasExistingLoop);

    auto missing = sampleOfLength (4000);
    applyFileLoopMetadata (missing, temp.file ("missing.wav"), 0);
    EXPECT_FALSE (missing.hasExistingLoop);

    // Opening a FIFO blocks until a writer appears; a source path restored from a session may
    // name one, and the analysis worker must not hang on it.
    const auto fifo = temp.file ("pipe.wav");
    // Nothing ever writes to this pipe, so code that opened it would hang the test run instead of
    // failing an expectation. The file type has to be checked before opening.
    ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);
    auto pipe = sampleOfLength (4000);
    applyFileLoopMetadata (pipe, fifo, 0);
    EXPECT_FALSE (pipe.hasExistingLoop);

    const auto notAudio = temp.file ("text.wav");
    // The first four bytes match a real WAV header, so the reader has to look further than those
    // to turn the file down.
    notAudio.replaceWithText ("RIFF but not really");
    auto garbage = sampleOfLength (4000);
    applyFileLoopMetadata (garbage, notAudio, 0);
    EXPECT_FALSE (garbage.hasExistingLoop);
}

TEST (FileMetadata, FlacFromTheSystemEncoderCarriesNoLoop)
{
    TempFolder temp;
    const auto wav = temp.file ("Src.wav");
    ASSERT_TRUE (writeBytes (wav, wavFile (4000, { riffChunk ("smpl", smplData (60, { { 1000, 1999 } })) })));
    const auto flac = temp.file ("Src.flac");

    juce::ChildProcess encoder;
    // The option for foreign metadata makes the encoder keep the WAV's smpl chunk inside the FLAC
    // file. Without it the loop would be lost in encoding, and the test would say nothing about
    // reading.
    if (! encoder.start (juce::StringArray { "flac", "--silent", "--keep-foreign-metadata", "-f", "-o",
                                             flac.getFullPathName(), wav.getFullPathName() }))
        GTEST_SKIP() << "the flac encoder is not installed";
    encoder.waitForProcessToFinish (30000);
    // Also catches an encoder that ran but failed, since the wait itself reports nothing here.
    ASSERT_TRUE (flac.existsAsFile());

    // JUCE's FLAC reader reports no metadata, and the raw smpl reader is for WAV files only: the
    // loop kept in the FLAC's foreign-metadata block is not read, and the sample keeps its own.
    EXPECT_EQ (findFileRootNote (readerMetadata (flac)), std::nullopt);
    // The loop set here, 5 to 3000, differs from the 1000 to 2000 in the source file, so a loop
    // read from the FLAC would be noticed.
    auto sample = sampleOfLength (4000);
    sample.hasExistingLoop = true;
    sample.loopStart = 5;
    sample.loopEnd = 3000;
    applyFileLoopMetadata (sample, flac, 0);
    EXPECT_EQ (sample.loopStart, 5);
    EXPECT_EQ (sample.loopEnd, 3000);
}
} // namespace
