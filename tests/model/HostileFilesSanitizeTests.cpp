#include "model/AiffMarkers.h"
#include "model/AudioFileLoading.h"
#include "model/CheckedAudioStream.h"
#include "model/FileMetadata.h"
#include "model/SmplChunk.h"

#include "ChunkFixtures.h"
#include "common/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <sys/resource.h>

// Hostile WAV and AIFF files built byte by byte: chunks that claim more bytes than the file
// holds, entry counts their chunk cannot hold, malformed UTF-8 in XML chunks, cut-off format
// chunks. Every reader of the model must come back quickly with the audio and the loop of the
// valid parts, or with its error text; the CPU time and the growth of the resident set are
// measured with getrusage (the sanitize build runs the same table under ASan and UBSan).

using namespace corvanta::test;

namespace
{
struct Usage
{
    double cpuSeconds = 0;
    long maxResidentKb = 0;
};

Usage currentUsage()
{
    rusage u {};
    getrusage (RUSAGE_SELF, &u);
    const auto seconds = [] (const timeval& t) { return (double) t.tv_sec + (double) t.tv_usec / 1e6; };
    return { seconds (u.ru_utime) + seconds (u.ru_stime), u.ru_maxrss };
}

/** Runs the work and checks that it stayed within 1 s of CPU and 64 MB of new resident memory. */
void expectBounded (const std::string& what, const std::function<void()>& work)
{
    const auto before = currentUsage();
    work();
    const auto after = currentUsage();
    EXPECT_LT (after.cpuSeconds - before.cpuSeconds, 1.0) << what;
    EXPECT_LT (after.maxResidentKb - before.maxResidentKb, 64 * 1024) << what;
}

Bytes withLe32At (Bytes b, size_t offset, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[offset + (size_t) i] = (uint8_t) (v >> (8 * i));
    return b;
}

Bytes withBe16At (Bytes b, size_t offset, uint32_t v)
{
    b[offset] = (uint8_t) (v >> 8);
    b[offset + 1] = (uint8_t) v;
    return b;
}

/** A chunk header that claims `declared` bytes, followed by only the bytes given. */
Bytes overlongChunk (const char* id, uint32_t declared, const Bytes& present, bool bigEndian = false)
{
    Bytes b;
    appendId (b, id);
    if (bigEndian)
        be32 (b, declared);
    else
        le32 (b, declared);
    append (b, present);
    return b;
}

Bytes text (const std::string& s) { return Bytes (s.begin(), s.end()); }

constexpr uint32_t frames = 40;
const Bytes validSmpl = riffChunk ("smpl", smplData (60, { { 10, 29 } })); // loop 10..30, root 60

struct Expect
{
    bool loads = true;
    int64_t length = frames;
    std::optional<std::pair<int64_t, int64_t>> loop; // from loadAudioFileIntoSample
    std::optional<int> root;
    juce::String errorPrefix;
};

struct Case
{
    std::string name;
    std::string extension;
    Bytes bytes;
    Expect expect;
};

std::vector<Case> hostileCases()
{
    std::vector<Case> cases;
    const auto wav = [&] (std::string name, std::vector<Bytes> before, std::vector<Bytes> after, Expect e)
    { cases.push_back ({ std::move (name), ".wav", wavFile (frames, before, after), e }); };

    const Expect plain {};
    const Expect withLoop { true, frames, std::pair<int64_t, int64_t> { 10, 30 }, 60, {} };

    // A LIST/adtl chunk whose size runs past the end of the file: the WAV reader spun forever.
    for (uint32_t declared : { 0x100u, 0x7ffffff0u, 0xfffffff0u })
    {
        wav ("LIST/adtl claims " + std::to_string (declared), { validSmpl }, { overlongChunk ("LIST", declared, text ("adtl")) }, withLoop);
        wav ("adtl label claims " + std::to_string (declared), { validSmpl },
             { riffChunk ("LIST", [&] { auto d = text ("adtl"); append (d, overlongChunk ("labl", declared, text ("ab"))); return d; }()) }, withLoop);
    }
    wav ("adtl label shorter than its identifier", { validSmpl },
         { riffChunk ("LIST", [] { auto d = text ("adtl"); append (d, riffChunk ("labl", text ("ab"))); return d; }()) }, withLoop);

    // Malformed UTF-8 in the XML chunks: JUCE's parser read past its buffer.
    for (const auto* body : { "<BWFXML>\xc3</BWFXML>", "<BWFXML>\xed\xa0\x80</BWFXML>", "\xf8\x88\x80\x80\x80<a/>", "<a>\xe2\x82" })
    {
        wav (std::string ("iXML with ") + body, { validSmpl, riffChunk ("iXML", text (body)) }, {}, withLoop);
        wav (std::string ("axml with ") + body, { riffChunk ("axml", text (body)), validSmpl }, {}, withLoop);
    }

    // XML the parser would recurse on until the stack runs out: deep nesting, a self-naming entity.
    {
        std::string deep;
        for (int i = 0; i < 100000; ++i)
            deep += "<a>";
        wav ("iXML nested 100000 deep", { validSmpl, riffChunk ("iXML", text (deep)) }, {}, withLoop);
        wav ("axml with a recursive entity", { validSmpl, riffChunk ("axml", text ("<!DOCTYPE a [<!ENTITY x \"&x;&x;\">]><a>&x;</a>")) }, {}, withLoop);
        wav ("iXML with comments and CDATA", { validSmpl, riffChunk ("iXML", text ("<?xml version=\"1.0\"?><!-- c --><BWFXML><A><![CDATA[<b>]]></A><B/></BWFXML>")) }, {}, withLoop);
    }

    // Huge smpl / cue / bext / inst sizes in a file of a few hundred bytes.
    for (uint32_t declared : { 0x10000u, 0x7ffffff0u, 0xfffffff0u })
    {
        const auto smplBody = withLe32At (smplData (60, { { 10, 29 } }), 28, 0x0aaaaaaa);
        wav ("smpl claims " + std::to_string (declared), {}, { overlongChunk ("smpl", declared, smplBody) }, plain);
        wav ("cue claims " + std::to_string (declared), { validSmpl }, { overlongChunk ("cue ", declared, Bytes (28, 0xff)) }, withLoop);
        wav ("bext claims " + std::to_string (declared), { validSmpl }, { overlongChunk ("bext", declared, Bytes (858, 'b')) }, withLoop);
        wav ("inst claims " + std::to_string (declared), { validSmpl }, { overlongChunk ("inst", declared, Bytes (7, 60)) }, withLoop);
        wav ("iXML claims " + std::to_string (declared), { validSmpl }, { overlongChunk ("iXML", declared, text ("<a>")) }, withLoop);
    }

    {
        // The RIFF size ends inside the header of a smpl chunk that claims 2 GB.
        auto bytes = wavFile (frames, { validSmpl });
        const auto riffSize = (uint32_t) bytes.size() - 8 + 4;
        append (bytes, overlongChunk ("smpl", 0x7ffffff0u, Bytes (40, 0xff)));
        cases.push_back ({ "smpl straddling the RIFF end claims 2 GB", ".wav", withLe32At (bytes, 4, riffSize), withLoop });
    }

    // Counts the chunk cannot hold, inside chunks whose sizes fit: the reader skips the chunk,
    // the program's own smpl reader still finds the first loop.
    wav ("smpl with a loop count past its size", { riffChunk ("smpl", withLe32At (smplData (60, { { 10, 29 } }), 28, 0x0fffffff)) }, {},
         Expect { true, frames, std::pair<int64_t, int64_t> { 10, 30 }, 60, {} });
    wav ("smpl with 5000 loops that fit", { riffChunk ("smpl", [] {
             std::vector<std::pair<uint32_t, uint32_t>> loops (5000, { 10, 29 });
             return smplData (60, loops);
         }()) }, {}, withLoop);
    wav ("cue with a point count past its size", { validSmpl, riffChunk ("cue ", withLe32At (Bytes (28, 0), 0, 0x7fffffff)) }, {}, withLoop);

    // A data chunk cut off by a truncated recording is merely odd: the frames it holds load.
    {
        auto bytes = wavFile (frames, { validSmpl });
        bytes.resize (bytes.size() - 20); // 10 frames gone
        cases.push_back ({ "data cut off", ".wav", bytes, Expect { true, frames - 10, std::pair<int64_t, int64_t> { 10, 30 }, 60, {} } });
    }
    {
        auto bytes = wavFile (frames, {});
        const size_t dataSize = bytes.size() - frames * 2 - 4;
        cases.push_back ({ "data claims 4 GB", ".wav", withLe32At (bytes, dataSize, 0xfffffff0u), plain });
    }

    // A format chunk that is cut off or too short cannot describe audio: refused.
    {
        Bytes b;
        appendId (b, "RIFF");
        le32 (b, 200);
        appendId (b, "WAVE");
        append (b, overlongChunk ("fmt ", 0x7ffffff0u, Bytes { 1, 0, 1, 0, 0x44, 0xac, 0, 0 }));
        cases.push_back ({ "fmt cut off", ".wav", b, Expect { false, 0, {}, {}, "Unsupported or unreadable file: " } });
    }
    {
        Bytes fmtShort { 1, 0, 1, 0, 0x44, 0xac, 0, 0 };
        Bytes b;
        appendId (b, "RIFF");
        le32 (b, 0);
        appendId (b, "WAVE");
        append (b, riffChunk ("fmt ", fmtShort));
        append (b, riffChunk ("data", Bytes (80, 1)));
        b = withLe32At (b, 4, (uint32_t) b.size() - 8);
        cases.push_back ({ "fmt of 8 bytes", ".wav", b, Expect { false, 0, {}, {}, "Unsupported or unreadable file: " } });
    }

    // AIFF: marker and comment counts far beyond what a 300-byte file holds.
    {
        Bytes marks = markData ({ { 1, 11, "a" }, { 2, 31, "b" } });
        const auto inst = aiffChunk ("INST", instData (48, { 1, 1, 2 }, {}));
        // Markers 1 at 11 and 2 at 31 with the sustain loop between them: loop 11..31, note 48.
        const Expect aiffLoop { true, frames, std::pair<int64_t, int64_t> { 11, 31 }, 48, {} };
        cases.push_back ({ "MARK claims 65535 markers", ".aif", aiffFile (frames, { aiffChunk ("MARK", withBe16At (marks, 0, 65535)), inst }), aiffLoop });
        Bytes comments;
        be16 (comments, 65535);
        for (int i = 0; i < 30; ++i)
        {
            be32 (comments, 0);
            be16 (comments, 0);
            be16 (comments, 0);
        }
        cases.push_back ({ "COMT claims 65535 comments", ".aif",
                           aiffFile (frames, { aiffChunk ("MARK", marks), aiffChunk ("COMT", comments), inst }), aiffLoop });
        cases.push_back ({ "COMT of 0 bytes before text", ".aif",
                           aiffFile (frames, { aiffChunk ("MARK", marks), aiffChunk ("COMT", {}), aiffChunk ("APPL", text ("mpl<mpl<")), inst }), aiffLoop });
        {
            // 65535 markers that all fit: a consistent chunk, but more than the reader may see.
            std::vector<std::tuple<uint32_t, int32_t, std::string>> many { { 1, 11, "a" }, { 2, 31, "b" } };
            for (uint32_t i = 3; i <= 65535; ++i)
                many.emplace_back (i, (int32_t) i, "m");
            cases.push_back ({ "MARK with 65535 markers that fit", ".aif", aiffFile (frames, { aiffChunk ("MARK", markData (many)), inst }), aiffLoop });
        }
        cases.push_back ({ "INST straddling the FORM end claims 800 MB", ".aif", [&] {
                              auto b = aiffFile (frames, { aiffChunk ("MARK", marks), inst });
                              const auto formSize = (uint32_t) b.size() - 8 + 4; // ends inside the next header
                              append (b, overlongChunk ("INST", 0x32323232u, Bytes (20, 0x32), true));
                              for (int i = 0; i < 4; ++i)
                                  b[4 + (size_t) i] = (uint8_t) (formSize >> (24 - 8 * i));
                              return b;
                          }(),
                          aiffLoop });
        cases.push_back ({ "MARK claims 2 GB", ".aif", [&] {
                              auto b = aiffFile (frames, { aiffChunk ("MARK", marks), inst });
                              append (b, overlongChunk ("MARK", 0x7ffffff0u, withBe16At (marks, 0, 65535), true));
                              const auto formSize = (uint32_t) b.size() - 8;
                              for (int i = 0; i < 4; ++i)
                                  b[4 + (size_t) i] = (uint8_t) (formSize >> (24 - 8 * i));
                              return b;
                          }(),
                          aiffLoop });
    }
    {
        Bytes commShort;
        be16 (commShort, 1);
        be32 (commShort, frames);
        cases.push_back ({ "COMM of 6 bytes", ".aif", [&] {
                              Bytes body = text ("AIFF");
                              append (body, aiffChunk ("COMM", commShort));
                              Bytes b = text ("FORM");
                              be32 (b, (uint32_t) body.size());
                              append (b, body);
                              return b;
                          }(),
                          Expect { false, 0, {}, {}, "Unsupported or unreadable file: " } });
    }
    {
        // An extensible format naming 300 channels: the reader's channel layout would need channel
        // types past the last one there is.
        Bytes fmt;
        le16 (fmt, 0xfffe);
        le16 (fmt, 300);
        le32 (fmt, 44100);
        le32 (fmt, 44100 * 600);
        le16 (fmt, 600);
        le16 (fmt, 16);
        le16 (fmt, 22);
        le16 (fmt, 16);
        le32 (fmt, 3); // front left and right only: the rest would be made up
        const uint8_t pcm[16] = { 1, 0, 0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xaa, 0, 0x38, 0x9b, 0x71 };
        fmt.insert (fmt.end(), pcm, pcm + 16);
        Bytes body = text ("WAVE");
        append (body, riffChunk ("fmt ", fmt));
        append (body, riffChunk ("data", Bytes (600 * 4, 0)));
        Bytes b = text ("RIFF");
        le32 (b, (uint32_t) body.size());
        append (b, body);
        cases.push_back ({ "extensible format of 300 channels", ".wav", b, Expect { false, 0, {}, {}, "Unsupported or unreadable file: " } });
    }
    {
        // SSND whose offset field points before its own data.
        auto b = aiffFile (frames, {});
        const size_t ssnd = b.size() - frames * 2 - 16;
        b[ssnd + 8] = 0xff;
        b[ssnd + 9] = 0xff;
        b[ssnd + 10] = 0xff;
        b[ssnd + 11] = 0xf0;
        cases.push_back ({ "SSND offset negative", ".aif", b, Expect { false, 0, {}, {}, "Unsupported or unreadable file: " } });
    }
    return cases;
}
} // namespace

TEST (HostileFiles, EveryReaderReturnsQuicklyWithTheValidPartsOrItsErrorText)
{
    TempFolder temp;
    const auto manager = createSampleFormatManager();
    int index = 0;
    for (const auto& c : hostileCases())
    {
        SCOPED_TRACE (c.name);
        const auto file = temp.file ("hostile" + juce::String (index++) + c.extension);
        ASSERT_TRUE (writeBytes (file, c.bytes));

        std::optional<SampleModel> sample;
        juce::String loadError;
        expectBounded (c.name + " / load", [&] { sample = loadAudioFileIntoSample (*manager, file, &loadError); });

        std::optional<DecodedAudioFile> decoded;
        juce::String decodeError;
        expectBounded (c.name + " / decode", [&] { decoded = decodeAudioFile (file, decodeError, false); });

        SampleModel target;
        target.length = 1000;
        expectBounded (c.name + " / metadata", [&]
                       {
                           applyFileLoopMetadata (target, file, 0);
                           (void) readWavSmplLoop (file);
                           (void) readWavSmplUnityNote (file);
                           (void) readAiffLoopMarkers (file);
                       });

        if (! c.expect.loads)
        {
            EXPECT_FALSE (sample.has_value());
            EXPECT_EQ (loadError, c.expect.errorPrefix + file.getFullPathName());
            EXPECT_FALSE (decoded.has_value());
            EXPECT_EQ (decodeError, "Unsupported or unreadable source file: " + file.getFullPathName());
            EXPECT_FALSE (target.hasExistingLoop);
            continue;
        }

        ASSERT_TRUE (sample.has_value()) << loadError;
        EXPECT_EQ (sample->length, c.expect.length);
        EXPECT_EQ (sample->audio.getNumSamples(), c.expect.length);
        EXPECT_EQ (sample->hasExistingLoop, c.expect.loop.has_value());
        if (c.expect.loop)
        {
            EXPECT_EQ (sample->loopStart, c.expect.loop->first);
            EXPECT_EQ (sample->loopEnd, c.expect.loop->second);
            EXPECT_TRUE (target.hasExistingLoop);
            EXPECT_EQ (target.loopStart, c.expect.loop->first);
            EXPECT_EQ (target.loopEnd, c.expect.loop->second);
        }
        if (c.expect.root)
        {
            EXPECT_EQ (sample->rootNote, *c.expect.root);
        }

        ASSERT_TRUE (decoded.has_value()) << decodeError;
        EXPECT_EQ (decoded->lengthInSamples, c.expect.length);
        EXPECT_EQ (decoded->audio.getNumChannels(), 2);
    }
}

TEST (HostileFiles, DroppedChunkLeavesAudioAndOtherMetadataIntact)
{
    // The same audio with and without a damaged LIST chunk decodes to the same samples.
    TempFolder temp;
    const auto clean = temp.file ("clean.wav");
    const auto damaged = temp.file ("damaged.wav");
    ASSERT_TRUE (writeBytes (clean, wavFile (frames, { validSmpl })));
    ASSERT_TRUE (writeBytes (damaged, wavFile (frames, { validSmpl }, { riffChunk ("LIST", text ("adtl")), overlongChunk ("LIST", 0x7ffffff0u, text ("adtl")) })));

    // Ordinary XML metadata (declaration, comment, CDATA, empty elements, UTF-8 text) passes.
    const auto withXml = temp.file ("xml.wav");
    ASSERT_TRUE (writeBytes (withXml, wavFile (frames, { validSmpl, riffChunk ("iXML", text ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!-- take 3 -->"
                                                                                       "<BWFXML><NOTE><![CDATA[a<b]]></NOTE><SCENE>\xc3\x89" "cho</SCENE><EMPTY/></BWFXML>")) })));
    EXPECT_FALSE (openCheckedAudioStream (withXml).droppedMetadata);

    const auto checked = openCheckedAudioStream (damaged);
    ASSERT_NE (checked.stream, nullptr);
    EXPECT_TRUE (checked.droppedMetadata);
    EXPECT_FALSE (openCheckedAudioStream (clean).droppedMetadata);

    juce::String error;
    const auto a = decodeAudioFile (clean, error, true);
    const auto b = decodeAudioFile (damaged, error, true);
    ASSERT_TRUE (a.has_value() && b.has_value());
    ASSERT_EQ (a->audio.getNumSamples(), b->audio.getNumSamples());
    for (int i = 0; i < a->audio.getNumSamples(); ++i)
        ASSERT_EQ (a->audio.getSample (0, i), b->audio.getSample (0, i)) << i;
}

TEST (HostileFiles, DecodeBeyondTheMemoryBudgetIsRefusedBeforeAllocating)
{
    // A sparse 4 GB 16-bit mono WAV just under the frame limit: held as two float channels it
    // would need 17 GB.
    TempFolder temp;
    const auto file = temp.file ("huge.wav");
    auto header = wavFile (0, {});
    const uint32_t dataBytes = 0xffffffd0u;
    header = withLe32At (header, header.size() - 4, dataBytes);
    header = withLe32At (header, 4, (uint32_t) (header.size() - 8 + dataBytes));
    ASSERT_TRUE (writeBytes (file, header));
    std::error_code ec;
    std::filesystem::resize_file (file.getFullPathName().toStdString(), header.size() + dataBytes, ec);
    if (ec)
        GTEST_SKIP() << "no sparse files here";

    const auto manager = createSampleFormatManager();
    juce::String loadError, decodeError;
    expectBounded ("huge", [&]
                   {
                       EXPECT_FALSE (loadAudioFileIntoSample (*manager, file, &loadError).has_value());
                       EXPECT_FALSE (decodeAudioFile (file, decodeError, false).has_value());
                   });
    EXPECT_EQ (loadError, "Failed to read audio data: " + file.getFullPathName());
    EXPECT_EQ (decodeError, "Failed to read audio data: " + file.getFullPathName());
}

TEST (HostileFiles, Utf8CheckAcceptsWellFormedTextOnly)
{
    const std::pair<std::string, bool> table[] = {
        { "", true },
        { "plain <xml/>", true },
        { "\xc3\xa9\xe2\x82\xac\xf0\x9f\x8e\xb9", true }, // é € 🎹
        { "\xc3", false },                               // cut off
        { "\xc0\xaf", false },                           // overlong "/"
        { "\xed\xa0\x80", false },                       // surrogate
        { "\xf4\x90\x80\x80", false },                   // past U+10FFFF
        { "\x80", false },                               // continuation without lead
        { "\xe2\x28\xa1", false },                       // bad continuation
    };
    for (const auto& [bytes, ok] : table)
        EXPECT_EQ (isWellFormedUtf8 ((const uint8_t*) bytes.data(), bytes.size()), ok) << juce::String::toHexString (bytes.data(), (int) bytes.size());
}
