#pragma once

// The file-name vocabulary: note names, round-robin tokens, velocity tokens and their vetoes,
// dynamics marks, the grouping stem and the "consolidated" suffix that audio editors append.
//
// Every function is a pure text function and safe to call from any thread at the same time; the
// few regular expressions are compiled once on first use and then only read. Names are passed with
// or without their extension exactly as each caller needs: the rules look at exactly the text given
// ("Strings v2" has no velocity, "Strings v2.wav" has velocity 2).
//
// Conventions: note names use sharps only; middleCIs3 true means MIDI note 60 is "C3" (note 0 is
// "C-2"), false means 60 is "C4". A velocity is 1..127, a round-robin index 1..999.

#include <juce_core/juce_core.h>

#include <optional>

/** "C", "C#", ... "B" followed by the octave; empty for a note outside 0..127. */
juce::String midiNoteNameUpper (int note, bool middleCIs3);
/** The same in lower case ("c#3"). */
juce::String midiNoteNameLower (int note, bool middleCIs3);

/** One token such as "C3", "Ab3", "g#4", "E2X": pitch class, optional "#" or "b", octave.
    The accidental moves the pitch class only, never the octave ("Cb4" is B4, "B#3" is C3). */
std::optional<int> parseNoteNameToken (const juce::String& token, bool middleCIs3);

/** Note number from a name: the range form "Name_N_0_127", a leading number, or the last token
    that reads as a note name (tokens split at space, "_" and "-"). */
std::optional<int> parseNoteFromName (const juce::String& name, bool middleCIs3);
/** parseNoteFromName of the trimmed name. */
std::optional<int> parseNoteFromTrimmedName (const juce::String& name, bool middleCIs3);

/** Index of the last round-robin token ("rr2", "RR 12", "_rr3.") with a value of 1..999. */
std::optional<int> parseRoundRobinIndexFromName (const juce::String& name);
/** The text without its last round-robin token (of any value) and the separator before it. */
juce::String removeLastRoundRobinToken (const juce::String& text);
/** True when a velocity-layer marker v1..v4 stands right before a round-robin token. */
bool parseLayerBeforeRoundRobin (const juce::String& name);
/** The number 1..4 of that marker ("Pad_C3_v2_rr1" gives 2): a layer number, not a velocity. */
std::optional<int> layerNumberBeforeRoundRobin (const juce::String& name);
/** A name prepared for the export name: when it holds a round-robin token it is lower-cased and
    a layer token v1..v4 right before that token is removed ("Pad v2 rr1" gives "pad rr1");
    otherwise it is only trimmed. */
juce::String removeLayerBeforeRoundRobin (const juce::String& name);

/** "Strings v2", "Keys v12": a trailing word version (v1..v24 after a blank and a word of at least
    three ASCII letters), which is not a velocity. */
bool hasWordVersionSuffix (const juce::String& text);
/** "Piano_C3_v2", "60 v4": a trailing layer number v1..v32 after a note, which is not a velocity. */
bool hasNoteLayerSuffix (const juce::String& text);

/** Velocity found by the three velocity patterns (a later pattern's valid match wins, and within
    one pattern the rightmost valid match); none when the pattern engine fails. */
std::optional<int> findVelocityByPatterns (const juce::String& text);
/** Velocity 1..127 written in a name ("v100", "_v90", "vel 64"), honouring both vetoes. */
std::optional<int> parseVelocityFromName (const juce::String& name);

/** pp 26, p 42, mp 62, mf 82, f 112, ff 124 (trimmed, any case); none for anything else. */
std::optional<int> velocityForDynamicsMark (const juce::String& token);
/** The dynamics mark a name starts with, or "p"/"mf"/"f" right before a final round-robin token;
    returned in lower case. */
std::optional<juce::String> parseDynamicsLayerFromName (const juce::String& name);

/** Lower-case key that groups samples into velocity layers and round robins: the name without its
    round-robin and velocity tokens. */
juce::String nameStemForGrouping (const juce::String& name);

/** The name without "_consolidated", "-consolidated" or " consolidated" (any case) and the
    separators left trailing. */
juce::String stripConsolidatedSuffix (const juce::String& name);
