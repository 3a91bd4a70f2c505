/*
 * Builds display strings from a sample's fields and changes nothing. The list row and the info
 * panel are independent of each other; the panel takes its seam verdict from the same word
 * function callers can use directly, so both always agree.
 */
#include "mainwindow/SampleListText.h"

#include "editor/SeamScore.h"
#include "model/NoteNames.h"

#include <algorithm>

juce::String seamQualityWord (float score)
{
    return corvanta::seamWordForScore (score).text;
}

juce::String sampleListRowText (const SampleModel& sample)
{
    // The dot lies outside ASCII, so its two bytes are passed explicitly as UTF-8; a plain char
    // literal would be misread.
    const juce::String dot (juce::CharPointer_UTF8 ("\xc2\xb7"));
    juce::String notePart;
    // A root outside 0..127 counts as unknown and shows a bare "?" without a number.
    if (sample.rootNote >= 0 && sample.rootNote <= 127)
    {
        auto name = midiNoteNameLower (sample.rootNote, sample.noteNameMiddleCIs3);
        if (name.isEmpty())
            name = "?";
        notePart = " " + dot + " " + name + " (" + juce::String (sample.rootNote) + ")";
    }
    else
    {
        notePart = " " + dot + " ?";
    }
    return juce::String (sample.includeInExport ? "[x] " : "[ ] ") + sample.fileName + notePart;
}

juce::String sampleInfoPanelText (const SampleModel& sample, const SampleInfoPanelFlags& flags)
{
    juce::StringArray lines;
    lines.add ("File: " + sample.fileName);
    lines.add ("Format: " + sample.format);
    // Two decimals are fixed, so 44100 reads "44100.00 Hz".
    lines.add ("Sample Rate: " + juce::String (sample.sampleRate, 2) + " Hz");
    lines.add ("Channels: " + juce::String (sample.numberOfChannels));
    lines.add ("Length: " + juce::String (sample.length) + " samples");
    lines.add (juce::String ("Has Existing Loop: ") + (sample.hasExistingLoop ? "Yes" : "No"));
    lines.add ("Loop Start: " + juce::String (sample.loopStart));
    lines.add ("Loop End: " + juce::String (sample.loopEnd));
    lines.add ("Crossfade Samples: " + juce::String (sample.crossfadeSamples) + " (" + sample.crossfadeCurve + ")");
    // This line appears only while active, so later lines have no fixed index.
    if (flags.releaseTailActive)
        lines.add ("Release tail: on (header)");
    lines.add ("Root Note: " + juce::String (sample.rootNote));
    lines.add (juce::String ("Mode: ") + (flags.keepExistingLoopMode ? "Keep Existing Loop" : "Find New Loop"));
    // Without a score the panel shows "--", keeping "not searched" distinct from "Poor".
    lines.add ("Seamless Match: " + (flags.seamScore.has_value() ? seamQualityWord (*flags.seamScore) : juce::String ("--")));
    return lines.joinIntoString ("\n");
}
