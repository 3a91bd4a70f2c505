#include "model/CodePoints.h"
#include "model/ExportNames.h"
#include "model/NoteNames.h"
#include "model/StereoPairing.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

// The name grammar counts letters and digits of any script and lower-cases whole code points,
// whatever locale the process runs in (JUCE's own character functions only know ASCII in the
// "C" locale). Names of any length are handled in time linear in their length.

namespace
{
juce::String utf8 (const char* text) { return juce::String::fromUTF8 (text); }

double cpuSeconds()
{
    rusage u {};
    getrusage (RUSAGE_SELF, &u);
    return (double) u.ru_utime.tv_sec + (double) u.ru_utime.tv_usec / 1e6 + (double) u.ru_stime.tv_sec + (double) u.ru_stime.tv_usec / 1e6;
}

SampleModel monoSample (const juce::String& name, float seed)
{
    SampleModel s;
    s.sourceFile = juce::File ("/lib").getChildFile (name);
    s.fileName = name;
    s.sampleRate = 44100.0;
    s.numberOfChannels = 2;
    s.length = 500;
    auto& audio = s.audio.edit();
    audio.setSize (2, 500);
    for (int i = 0; i < 500; ++i)
        audio.setSample (0, i, std::sin (seed * (float) i)), audio.setSample (1, i, std::sin (seed * (float) i));
    return s;
}
} // namespace

TEST (CodePointNames, LettersAndCaseOfAnyScript)
{
    EXPECT_TRUE (isLetterCodePoint (0xe9));    // é
    EXPECT_TRUE (isLetterCodePoint (0x416));   // Ж
    EXPECT_TRUE (isLetterCodePoint (0x3042));  // あ
    EXPECT_FALSE (isLetterCodePoint ('_'));
    EXPECT_FALSE (isLetterCodePoint (0x20ac)); // €
    EXPECT_TRUE (isLetterOrDigitCodePoint ('7'));
    EXPECT_EQ (toLowerCodePoint (0xc9), (juce::juce_wchar) 0xe9);   // É -> é
    EXPECT_EQ (toLowerCodePoint (0x416), (juce::juce_wchar) 0x436); // Ж -> ж
    EXPECT_EQ (toLowerCaseText (utf8 ("\xc3\x89" "cho-L")), utf8 ("\xc3\xa9" "cho-l"));
}

TEST (CodePointNames, VelocityTokenAfterANonAsciiLetterIsPartOfTheWord)
{
    // "év100": the "v" follows a letter, so it is no velocity token and the stem keeps it.
    EXPECT_EQ (nameStemForGrouping (utf8 ("Piano\xc3\xa9v100")), utf8 ("piano\xc3\xa9v100"));
    EXPECT_EQ (nameStemForGrouping (utf8 ("Piano v100")), juce::String ("piano"));
    EXPECT_EQ (nameStemForGrouping (utf8 ("\xc3\x89" "cho v2")), utf8 ("\xc3\xa9" "cho"));
}

TEST (CodePointNames, MonoPairsMatchIgnoringCaseOfAnyScript)
{
    std::vector<SampleModel> samples;
    samples.push_back (monoSample (utf8 ("\xc3\x89" "cho-L.wav"), 0.01f));
    samples.push_back (monoSample (utf8 ("\xc3\xa9" "cho-R.wav"), 0.03f));
    EXPECT_EQ (mergeMonoLeftRightPairs (samples, 0, false), 1);
    EXPECT_EQ (samples.size(), 1u);
}

TEST (CodePointNames, LongNamesTakeTimeLinearInTheirLength)
{
    // A 256 KB name, as a mapping file can carry: every name function returns within a second
    // of CPU (appending one character at a time took half a minute).
    juce::String name;
    {
        std::string bytes;
        for (int i = 0; i < 16384; ++i)
            bytes += "Pad  \xc3\xa9:v1 rr1 ";
        name = juce::String::fromUTF8 (bytes.data(), (int) bytes.size());
    }
    const auto before = cpuSeconds();
    const auto sanitized = sanitizeFileName (name);
    const auto stem = nameStemForGrouping (name);
    const auto prepared = removeLayerBeforeRoundRobin (name);
    const auto stripped = stripConsolidatedSuffix (name);
    const auto lower = toLowerCaseText (name);
    EXPECT_LT (cpuSeconds() - before, 1.0);

    EXPECT_FALSE (sanitized.contains ("  "));
    EXPECT_FALSE (sanitized.containsChar (':'));
    EXPECT_TRUE (sanitized.startsWith (utf8 ("Pad \xc3\xa9_v1 rr1 Pad")));
    EXPECT_FALSE (prepared.contains ("  "));
    EXPECT_EQ (lower.length(), name.length());
    EXPECT_TRUE (stem.isNotEmpty());
    EXPECT_TRUE (stripped.isNotEmpty());
}

TEST (CodePointNames, SanitizeFileNameTable)
{
    const std::pair<const char*, const char*> table[] = {
        { "a/b\\c:d*e?f\"g<h>i|j", "a_b_c_d_e_f_g_h_i_j" },
        { "  Tab\there\nand\r\nbreaks  ", "Tab here and breaks" },
        { "many     blanks", "many blanks" },
        { "\xc3\x89" "cho", "\xc3\x89" "cho" },
        { "", "" },
    };
    for (const auto& [in, out] : table)
        EXPECT_EQ (sanitizeFileName (utf8 (in)), utf8 (out)) << in;
}
