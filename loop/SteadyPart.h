#pragma once

// Where a note's steady part ends: not where its sound ends. A loop that runs into the release
// repeats a level the note only had while it was fading, so every repeat jumps back up; each
// search window and placement rule therefore ends before the release begins.
//
// The release is found first, as the knee where the level (in dB) turns from holding, or falling
// slowly, to a steady fall: an exponential release is a straight line in dB, whatever its rate,
// so the knee is where that line meets the held level, found by least squares and taken at its
// earliest plausible place. A release of 4 dB/s stays within a dB of the held level for a quarter
// of a second; a level threshold would end the steady part that far into it. A held level that
// rises steadily (two detuned voices beating over seconds) keeps rising under the release, which
// then falls that much slower: there the fall is taken against the rise, where the level turns
// sharply from a steady rise to a steady fall (the top of a swell turns slowly, and is no release).
// A faster beat swings the level up and down by more than a slow release falls (C7: 6 dB/s); the
// level is then fitted with the beat in it (a periodic shape of the beat's rate and multiples)
// and the release is the knee of what is left, where that comes earlier. A beat returns and a
// release does not: where the level held over whole beats, the release began where the level
// first stays below its own a beat earlier (a fast release that begins in a beat's trough is
// hidden by the beat's rise, and every knee fitted lies past the crest it cut short).
//
// The steady part is then looked for before the release only, on a smoothed envelope (mean power
// over 200 ms), so vibrato, tremolo and noise do not cut it short. A note without a release found
// ends where the 20 ms level last sits within about 1 dB of the sustain's level. Wherever the level
// held after the attack and then left its top for good (a release too slow for a knee, or one a
// beat bends so that none fits), the part ends where it left it, and a flat stretch further down
// is never the steady part. A note that
// decays throughout has no steady part: its loop region is then the longest stretch whose level
// changes by less than 0.6 dB, which lies where the decay is slowest; where a beat swings the
// level so that it holds none, and that stretch reaches the point from which the level stays
// below its top, the note held from the attack to the crest it last fell from.
//
// Two voices whose beat outlasts the note lift or lower the total level through the hold and on
// under the release, so that a flat stretch down the release looks held. Where the level moved
// up to the part's end, the note's first partials are read: a release lowers them together, a
// beat moves them against each other, and the part ends before the release they show.
//
// The steps live apart: the chunk levels in LevelChunks, where the release begins in ReleaseStart
// (under a beat in BeatingRelease, under a beat slower than the note in PartialBeats), the steady
// part before it and the loop region here.
//
// Threads: pure functions of their arguments, for any thread. findLoopRegion remembers its last
// few answers per thread (keyed by the buffer's storage, shape, rate and a content fingerprint, or
// while the buffer is the sound a road holds, that holding), since one note's road asks for the
// same region many times. The release search under a beat
// keeps, for every thread, the fit bases a set's notes share (they depend on no sound).

#include <juce_audio_basics/juce_audio_basics.h>

#include <utility>

namespace corvanta
{
/** The stretch of a sound a loop may occupy, both frames included. */
struct SteadyPart
{
    int start = 0;
    int end = 0;
    /** The note holds a level (false: it decays throughout and [start, end] is its slowest stretch). */
    bool holdsLevel = true;
    /** The analysis found a sustain (false: too short or too low a rate; [start, end] is the active region). */
    bool measured = false;
    /** The first frame of the release, -1 when the sound has none (it is held, or fades, to its
        end); the steady part always ends before it, and where the level jitters too much to
        place the release to the chunk, before it by that much. */
    int releaseStart = -1;
};

/** The steady part of the first maxLength frames (<= 0: all) of a buffer whose active region
    (findActiveRegion with the same maxLength) is `activeRegion`. Always inside the active region. */
SteadyPart findSteadyPart (const juce::AudioBuffer<float>& buffer, double sampleRate, int maxLength,
                           std::pair<int, int> activeRegion);

/** The same, finding the active region itself. */
SteadyPart findSteadyPart (const juce::AudioBuffer<float>& buffer, double sampleRate, int maxLength);

/** The region loop windows are built from: the active region, ending where the steady part ends
    (and, for a note that decays throughout, starting where its slowest stretch starts). */
std::pair<int, int> findLoopRegion (const juce::AudioBuffer<float>& buffer, double sampleRate, int maxLength);

/** Empties this thread's memory of loop regions (a region is keyed by the sound it was found on,
    so this only matters to a measurement of a note's first road). */
void forgetLoopRegions() noexcept;

/** Empties the fit bases the release search under a beat keeps for the notes after the first
    (they depend on no sound; a test that compares a first analysis with later ones). */
void forgetBeatFitBases();

/** The last frame a loop may end at (exclusive end) in a sample: the steady part's end + 1. */
int sustainEndFrame (const juce::AudioBuffer<float>& buffer, double sampleRate, int maxLength = -1);
} // namespace corvanta
