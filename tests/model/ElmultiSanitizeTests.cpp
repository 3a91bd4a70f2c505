// Hostile ".elmulti" mappings: slots that name devices, FIFOs or folders, absurd numbers and
// truncated or garbled text. Each case ends in a clear error or a sane result without blocking
// (this file also runs under AddressSanitizer and UBSan).

#include "model/ElmultiImport.h"

#include "AudioLoadingFixtures.h"
#include "common/TestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace corvanta::test;

namespace
{
// Puts the sample name between quotes as it is, so paths such as /dev/zero reach the importer
// unchanged. Lines in extra need their own line feed.
juce::String slotWith (const juce::String& sample, const juce::String& extra = {})
{
    return "[[key-zones.velocity-layers.sample-slots]]\nsample = '" + sample + "'\n" + extra;
}
} // namespace

TEST (ElmultiSanitize, SlotsNamingDevicesFifosOrFoldersAreNotFound)
{
    TempFolder temp;
    // Opening a FIFO for reading waits until something opens it for writing. Nothing ever does
    // here, so an importer that opened it would hang the test instead of failing it.
    ASSERT_EQ (::mkfifo (temp.file ("pipe.wav").getFullPathName().toRawUTF8(), 0600), 0);
    temp.file ("folder.wav").createDirectory();

    // These are offered to the importer beside the mapping, so a target is tried both by its path
    // and among the files handed in. Neither way may accept something that is not a regular file.
    const auto dropped = juce::Array<juce::File> { temp.file ("pipe.wav"), temp.file ("folder.wav"), juce::File ("/dev/zero") };

    for (const auto* target : { "/dev/zero", "/dev/urandom", "pipe.wav", "folder.wav", "/dev" })
    {
        SCOPED_TRACE (target);
        const auto mapping = temp.file ("m.elmulti");
        mapping.replaceWithText (slotWith (target));
        juce::String error;
        EXPECT_FALSE (importElmultiFile (mapping, dropped, error).has_value());
        EXPECT_EQ (error, "Sample from .elmulti not found: " + juce::String (target));
    }
}

// The pitch stands before the first slot and so applies to all three, cut to 127. In the first and
// third slots the end lies before the start, which still leaves one frame instead of an empty or
// negative length.
TEST (ElmultiSanitize, AbsurdTrimsAndPitchesStayInsideTheAudio)
{
    TempFolder temp;
    WavSpec spec;
    spec.frames = 3000;
    writeBytes (temp.file ("a.wav"), wavBytes (spec));

    const auto mapping = temp.file ("m.elmulti");
    mapping.replaceWithText ("pitch = 99999999999999999999999\n"
                             + slotWith ("a.wav", "trim-start = 99999999999999999999\ntrim-end = -99999999999999999999\n")
                             + slotWith ("a.wav", "trim-start = -5\ntrim-end = 99999999999999999999\n")
                             + slotWith ("a.wav", "trim-start = 2999\ntrim-end = 1\n"));
    juce::String error;
    const auto result = importElmultiFile (mapping, {}, error);
    ASSERT_TRUE (result.has_value()) << error;
    ASSERT_EQ (result->samples.size(), 3u);
    for (const auto& s : result->samples)
    {
        EXPECT_EQ (s.rootNote, 127);
        EXPECT_GE (s.length, 1);
        EXPECT_LE (s.length, 3000);
        EXPECT_EQ (s.audio.getNumSamples(), s.length);
    }
    EXPECT_EQ (result->samples[0].length, 1);
    EXPECT_EQ (result->samples[1].length, 2999); // ends where the third slotWith starts
    EXPECT_EQ (result->samples[2].length, 1);
}

TEST (ElmultiSanitize, GarbledAndTruncatedMappingsNeverCrash)
{
    TempFolder temp;
    WavSpec spec;
    spec.frames = 2000;
    writeBytes (temp.file ("a.wav"), wavBytes (spec));

    const juce::String good = "name = \"Kit\"\n[[key-zones]]\npitch = 60\n[[key-zones.velocity-layers]]\n"
                              "velocity = 0.75\nstrategy = 'RandomNoRepeat'\n"
                              + slotWith ("a.wav", "trim-start = 100\ntrim-end = 900\n")
                              + slotWith ("a.wav", "trim-start = 1000\n");
    const auto mapping = temp.file ("m.elmulti");

    // Accepts either outcome but no mixture: a result needs usable lengths and root notes, a
    // failure needs a text to show. No files are handed in, so a.wav is found beside the mapping.
    const auto check = [&] (const juce::String& text)
    {
        mapping.replaceWithText (text);
        juce::String error;
        if (const auto result = importElmultiFile (mapping, {}, error))
        {
            for (const auto& s : result->samples)
            {
                EXPECT_GE (s.length, 1);
                EXPECT_EQ (s.audio.getNumSamples(), s.length);
                EXPECT_TRUE (s.rootNote >= 0 && s.rootNote <= 127);
            }
        }
        else
        {
            EXPECT_TRUE (error.isNotEmpty());
        }
    };

    // Runs from the empty text up to and including the complete mapping, so the cut falls once
    // inside every header, key, quote and number.
    for (int cut = 0; cut <= good.length(); ++cut)
        check (good.substring (0, cut));

    // The characters that carry meaning in the format, plus a minus sign and one letter outside
    // ASCII.
    const juce::juce_wchar replacements[] = { '=', '[', ']', '\'', '"', '\n', '#', '-', 0x00e9 };
    // Each character is replaced in turn and the rest stays whole, which gives nine imports for
    // every position in the text.
    for (int i = 0; i < good.length(); ++i)
        for (auto r : replacements)
            check (good.substring (0, i) + juce::String::charToString (r) + good.substring (i + 1));
}
