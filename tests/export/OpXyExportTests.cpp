/*
 * Pins the patch text that writeOpXyPatch builds from a list of region records, and the string
 * escaping used inside it. A test makes its records with opxy, compares the returned text with a
 * literal or with fragments of one, then passes it to checkedPatch, which stores it in the test's
 * TempFolder and hands back the file for jq queries. The text comparisons come before the skip for
 * a missing jq, so they run on a machine without that tool. The TempFolder has to outlive the
 * queries, since they read the file from disk.
 */
#include "export/OpXyExport.h"

#include "ExportTestSupport.h"

// Every patch is parsed by jq; the values that matter are read back through it.

using namespace corvanta::test;

namespace
{
// Builds an unlooped record with its key range already filled in, because the writer prints lokey
// and hikey as it gets them. The defaults describe half a second of audio: 11025 frames at 22050
// Hz.
juce::var opxy (const juce::String& sample, int pitch, int lokey, int hikey, int frames = 11025, int rate = 22050, int bits = 16, int channels = 1)
{
    return region ({ { "sample", sample }, { "pitch", pitch }, { "loopEnabled", false }, { "framecount", frames }, { "sampleRate", rate },
                     { "bitDepth", bits }, { "channels", channels }, { "lokey", lokey }, { "hikey", hikey } });
}

// Takes the last frame of the loop, not the one after it, so a loop to the end of 48000 frames is
// given as 47999. A juce::var refers to a shared object, so the caller's record changes too,
// although r is passed by value. r must hold an object, or getDynamicObject returns null.
juce::var loopedInclusive (juce::var r, int start, int endInclusive)
{
    r.getDynamicObject()->setProperty ("loopEnabled", true);
    r.getDynamicObject()->setProperty ("loopStart", start);
    r.getDynamicObject()->setProperty ("loopEndInclusive", endInclusive);
    return r;
}

/** Writes the patch, checks that jq parses it and returns the file for queries. */
juce::File checkedPatch (const TempFolder& folder, const juce::String& text)
{
    auto file = writeText (folder, "patch.json", text);
    // Without jq the file is still written and returned; the caller must skip before its first
    // query.
    if (findTool ("jq").isNotEmpty())
    {
        const auto parsed = runTool ("jq", { "-e", ".", file.getFullPathName() }, true);
        // EXPECT rather than ASSERT, because gtest's ASSERT macros only work in functions that
        // return void. On failure the patch itself is printed beside jq's message.
        EXPECT_EQ (parsed.exitCode, 0) << parsed.output << "\n" << text;
    }
    return file;
}

// Strings come back without their JSON quotes because of -r. Only the line ends at the very end
// are trimmed, so a filter with two results keeps the break between them, as in "10\n20".
juce::String jq (const juce::File& file, const juce::String& filter)
{
    return runTool ("jq", { "-r", filter, file.getFullPathName() }).output.trimCharactersAtEnd ("\n");
}

// Everything the writer puts before the first region. It is compared as raw text, so member order,
// indentation and number format all count, not just the JSON values. The literal ends with the
// line break after the opening bracket of regions, so a region's own indentation can follow
// directly.
const char* const head = R"({
  "engine": {
    "bendrange": 8191,
    "highpass": 0,
    "playmode": "poly",
    "transpose": 0,
    "portamento.amount": 0,
    "portamento.type": 32767,
    "tuning.root": 0,
    "tuning.scale": 0,
    "velocity.sensitivity": 19660,
    "volume": 18348,
    "width": 0,
    "modulation": {
      "aftertouch": { "amount": 16383, "target": 0 },
      "modwheel": { "amount": 16383, "target": 0 },
      "pitchbend": { "amount": 16383, "target": 0 },
      "velocity": { "amount": 16383, "target": 0 }
    },
    "params": [16384,16384,16384,16384,16384,16384,16384,16384]
  },
  "envelope": {
    "amp": { "attack": 0, "decay": 20152, "sustain": 32767, "release": 32767 },
    "filter": { "attack": 0, "decay": 32767, "sustain": 32767, "release": 32767 }
  },
  "fx": {
    "active": true,
    "type": "ladder",
    "params": [18185,0,14991,17858,0,32767,4915,9830]
  },
  "lfo": {
    "active": false,
    "params": [20309,5679,19114,15807,0,0,0,12287],
    "type": "random"
  },
  "octave": 0,
  "platform": "OP-XY",
  "type": "multisampler",
  "version": 4,
  "regions": [
)";
} // namespace

TEST (OpXyExport, EmptyListGolden)
{
    TempFolder folder;
    const auto text = writeOpXyPatch ({}, "Keys");
    // The head already ends in a line break and the tail starts with another, so an empty list
    // leaves one blank line between the brackets.
    EXPECT_EQ (text, juce::String (head) + "\n  ],\n  \"rootFolderName\": \"Keys\"\n}\n");
    const auto file = checkedPatch (folder, text);
    SKIP_WITHOUT_TOOL ("jq");
    EXPECT_EQ (jq (file, ".regions | length"), "0");
    EXPECT_EQ (jq (file, ".rootFolderName"), "Keys");
}

// With 11025 frames sample.end is 11025 too: it is the frame count, not the index of the last
// frame. The loop.end checked in the next test does name a last frame.
TEST (OpXyExport, MonoOneShotRegionGolden)
{
    TempFolder folder;
    const auto text = writeOpXyPatch (regions ({ opxy ("Keys C3.wav", 60, 0, 127) }), "Keys");
    const char* const expectedRegion = R"(    {
      "sample": "Keys C3.wav",
      "pitch.keycenter": 60,
      "lokey": 0,
      "hikey": 127,
      "gain": 0,
      "tune": 0,
      "reverse": false,
      "sample.start": 0,
      "sample.end": 11025,
      "framecount": 11025,
      "sample.rate": 22050,
      "sample.bitdepth": 16,
      "sample.channels": 1
    })";
    EXPECT_EQ (text, juce::String (head) + expectedRegion + "\n  ],\n  \"rootFolderName\": \"Keys\"\n}\n");

    const auto file = checkedPatch (folder, text);
    SKIP_WITHOUT_TOOL ("jq");
    EXPECT_EQ (jq (file, ".regions[0][\"sample.end\"]"), "11025");
    EXPECT_EQ (jq (file, ".regions[0].framecount"), "11025");
    EXPECT_EQ (jq (file, ".regions[0][\"sample.rate\"]"), "22050");
    EXPECT_EQ (jq (file, ".regions[0][\"sample.bitdepth\"]"), "16");
    EXPECT_EQ (jq (file, ".regions[0][\"sample.channels\"]"), "1");
    // A one-shot leaves the loop members out altogether instead of writing them as zero or false.
    EXPECT_EQ (jq (file, ".regions[0] | has(\"loop.start\")"), "false");
}

TEST (OpXyExport, SeparatorsAndLoopMembers)
{
    TempFolder folder;
    auto withoutKey = opxy ("b.wav", 64, 63, 127, 48000, 48000, 24, 2);
    // A missing loopEnabled is not the same as false: with both loop points present, this record
    // is still written as a loop, as the has("loop.enabled") query below shows for the second
    // region.
    withoutKey.getDynamicObject()->removeProperty ("loopEnabled");
    withoutKey.getDynamicObject()->setProperty ("loopStart", 10);
    withoutKey.getDynamicObject()->setProperty ("loopEndInclusive", 20);

    juce::Array<juce::var> list;
    list.add (loopedInclusive (opxy ("a.wav", 60, 0, 62, 48000, 48000, 24, 2), 1200, 47999));
    list.add (juce::var (7)); // not an object: no region, no separator
    list.add (withoutKey);
    list.add (opxy ("c.wav", 72, 68, 127));
    const auto text = writeOpXyPatch (list, "Keys");

    // The entry that is not an object stood between these two, so exactly one comma here shows
    // that separators follow the regions written and not the positions in the list.
    EXPECT_TRUE (text.contains ("      \"sample.channels\": 2\n    },\n    {\n      \"sample\": \"b.wav\""));
    EXPECT_TRUE (text.contains ("      \"sample.channels\": 1\n    }\n  ],\n"));
    // The loop members sit between hikey and gain, and the inclusive end is printed unchanged.
    EXPECT_TRUE (text.contains ("      \"hikey\": 62,\n      \"loop.start\": 1200,\n      \"loop.end\": 47999,\n      \"loop.enabled\": true,\n"
                                "      \"loop.onrelease\": true,\n      \"loop.crossfade\": 0,\n      \"gain\": 0,\n"));

    const auto file = checkedPatch (folder, text);
    SKIP_WITHOUT_TOOL ("jq");
    EXPECT_EQ (jq (file, ".regions | length"), "3");
    EXPECT_EQ (jq (file, "[.regions[] | has(\"loop.enabled\")] | map(tostring) | join(\",\")"), "true,true,false");
    EXPECT_EQ (jq (file, ".regions[1][\"loop.start\"], .regions[1][\"loop.end\"]"), "10\n20");
    // The second and third ranges overlap, 63 to 127 and 68 to 127, and both come out as given:
    // the writer does not rearrange key ranges.
    EXPECT_EQ (jq (file, "[.regions[] | .lokey, .hikey] | map(tostring) | join(\",\")"), "0,62,63,127,68,127");
}

TEST (OpXyExport, ControlCharactersAreEscapedAndReadBackExactly)
{
    TempFolder folder;
    // 0x1f is the last character JSON requires to be escaped as a control character. The accented
    // letter goes through fromUTF8 because juce::String expects plain ASCII from an ordinary
    // literal.
    const auto nameUtf8 = juce::String ("odd") + juce::String::charToString (1) + "name" + juce::String::charToString (0x1f)
                          + juce::String::fromUTF8 ("\xc3\xa9.wav");
    const auto text = writeOpXyPatch (regions ({ opxy (nameUtf8, 60, 0, 127) }), juce::String ("Folder") + juce::String::charToString (2));
    EXPECT_TRUE (text.contains ("\"odd\\u0001name\\u001f"));
    // The folder name needs the same escaping as the sample names, or a control character in it
    // would make the whole patch invalid JSON.
    EXPECT_TRUE (text.contains ("\"rootFolderName\": \"Folder\\u0002\""));

    const auto file = checkedPatch (folder, text);
    SKIP_WITHOUT_TOOL ("jq");
    // jq -j prints the raw string without a line end: compare bytes.
    const auto sample = runTool ("jq", { "-j", ".regions[0].sample", file.getFullPathName() }).output;
    EXPECT_EQ (sample, nameUtf8);
    const auto folderName = runTool ("jq", { "-j", ".rootFolderName", file.getFullPathName() }).output;
    EXPECT_EQ (folderName, juce::String ("Folder") + juce::String::charToString (2));
}

// The function returns only the content, without surrounding quotes. Quote and backslash get a
// backslash in front; 0x7f stays as it is, since JSON demands escapes only below 0x20. Tab and
// line feed take the four-digit form in lower-case hex, not the short \t and \n, so a change to
// the short form would fail here though it is equally valid JSON.
TEST (OpXyExport, JsonStringEscapes)
{
    EXPECT_EQ (escapeJsonStringContent ("plain name.wav"), "plain name.wav");
    EXPECT_EQ (escapeJsonStringContent ("a\"b\\c"), "a\\\"b\\\\c");
    EXPECT_EQ (escapeJsonStringContent (juce::String::charToString (0x7f)), juce::String::charToString (0x7f));
    EXPECT_EQ (escapeJsonStringContent ("\t\n"), "\\u0009\\u000a");
}
