// The sample list's rows, the info panel text and the seam-quality word.

#include "mainwindow/SampleListText.h"

#include <gtest/gtest.h>

TEST (SampleListText, SeamQualityWordRoundsToAWholePercentFirst)
{
    struct Case { float score; const char* word; };
    // The score becomes a whole percent before it is compared, with 80, 50 and 30 as the lower
    // bounds. 0.795 is 79.5 %, rounds to 80 and reads Great, while 0.7949 rounds to 79 and stays
    // Good. 1.7 and -2.0 lie outside 0..1 and still get the words at the two ends.
    for (const auto& c : { Case { 0.795f, "Great" }, Case { 0.8f, "Great" }, Case { 1.7f, "Great" }, Case { 0.7949f, "Good" },
                           Case { 0.5f, "Good" }, Case { 0.495f, "Good" }, Case { 0.3f, "Fair" }, Case { 0.2951f, "Fair" },
                           Case { 0.294f, "Poor" }, Case { 0.0f, "Poor" }, Case { -2.0f, "Poor" } })
        EXPECT_EQ (seamQualityWord (c.score), c.word) << c.score;
}

TEST (SampleListText, RowShowsExportMarkFileNameAndNote)
{
    SampleModel piano;
    piano.fileName = "Piano_C3.wav";
    piano.rootNote = 60;
    piano.noteNameMiddleCIs3 = true;
    // The dot is the UTF-8 pair c2 b7, so the literal goes through CharPointer_UTF8; a plain char
    // literal given to juce::String must be ASCII.
    EXPECT_EQ (sampleListRowText (piano), juce::String (juce::CharPointer_UTF8 ("[x] Piano_C3.wav \xc2\xb7 c3 (60)")));

    SampleModel unknown;
    unknown.fileName = "name.wav";
    unknown.includeInExport = false;
    // The first values on either side of the MIDI range 0..127: both must show a question mark,
    // not a note name.
    for (const int root : { -1, 128 })
    {
        unknown.rootNote = root;
        EXPECT_EQ (sampleListRowText (unknown), juce::String (juce::CharPointer_UTF8 ("[ ] name.wav \xc2\xb7 ?")));
    }
}

TEST (SampleListText, InfoPanelListsTheFocusedSampleWithoutAFinalLineEnd)
{
    SampleModel s;
    s.fileName = "Pad.wav";
    s.format = "wav";
    s.sampleRate = 44100.0;
    s.numberOfChannels = 2;
    s.length = 96000;
    s.hasExistingLoop = true;
    s.loopStart = 1200;
    s.loopEnd = 64000;
    s.crossfadeSamples = 480;
    s.crossfadeCurve = "equal";
    s.rootNote = 57;

    SampleInfoPanelFlags flags;
    // seamScore is left unset here, which is what gives the two dashes at the end.
    flags.keepExistingLoopMode = true;
    EXPECT_EQ (sampleInfoPanelText (s, flags),
               "File: Pad.wav\nFormat: wav\nSample Rate: 44100.00 Hz\nChannels: 2\nLength: 96000 samples\n"
               "Has Existing Loop: Yes\nLoop Start: 1200\nLoop End: 64000\nCrossfade Samples: 480 (equal)\n"
               "Root Note: 57\nMode: Keep Existing Loop\nSeamless Match: --");

    flags.releaseTailActive = true;
    flags.keepExistingLoopMode = false;
    flags.seamScore = 0.294f;
    // Unlike the list row, the panel prints an unknown root as the plain number.
    s.rootNote = -1;
    s.hasExistingLoop = false;
    const auto text = sampleInfoPanelText (s, flags);
    EXPECT_TRUE (text.contains ("(equal)\nRelease tail: on (header)\nRoot Note: -1\n")) << text;
    EXPECT_TRUE (text.contains ("Has Existing Loop: No\n"));
    EXPECT_TRUE (text.endsWith ("Mode: Find New Loop\nSeamless Match: Poor"));
}
