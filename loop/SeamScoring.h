#pragma once

// Seam measures of the editor and the import. A loop [s, e) plays to e - 1 and jumps back to s, so
// the frame at e (the one that would have followed) is replaced by the frame at s: the seam is good
// when the audio around e matches the audio around s. These measures work on the sample's own
// channel mean and are independent of the loop engine's search measures.
//
// Threads: pure functions of their arguments; the editor calls them on the message thread and the
// workers on their own threads.

#include "loop/SeamQuality.h"

#include <juce_audio_basics/juce_audio_basics.h>

namespace corvanta
{
/** The rating of one candidate seam. Lower scores are better; an accepted seam beats any
    rejected one. */
struct SeamScoreResult
{
    bool accepted = false;
    float score = 9999.0f;

    /** Better: accepted while the other is not, or the same acceptance and a strictly lower
        score. Ties keep the earlier result. */
    bool isBetterThan (const SeamScoreResult& other) const noexcept
    {
        if (accepted != other.accepted)
            return accepted;
        return score < other.score;
    }
};

/** What one snap shares between its scores: the audio, the level below which a seam is too quiet to
    judge, and the radius that turns a move in frames into a cost. */
struct SeamScoreContext
{
    const juce::AudioBuffer<float>& buffer;
    float levelFloor = 0.0035f;
    float radius = 1.0f;
    /** The channel mean of the frames around the starts and around the ends a snap may pick,
        taken once: it scores thousands of seams over the same frames. Frames outside both are
        mixed as needed. */
    struct MonoFrames
    {
        const float* mono = nullptr;
        int from = 0;
        int count = 0;
    };
    MonoFrames starts, ends;
    /** Set when a score read a frame outside both (a snap that did is not remembered). */
    bool* readOutside = nullptr;
};

/** Rates the seam (start, end) by value, slope and curvature mismatch and by its distance from the
    reference loop (refStart, refEnd). */
SeamScoreResult seamScore (int start, int end, int refStart, int refEnd, const SeamScoreContext& context) noexcept;

/** Moves loopStart and loopEnd within the windows to the best-scoring seam near them: an end
    search, a start search, then a second end search. */
void snapLoopToBestSeam (const juce::AudioBuffer<float>& buffer, int& loopStart, int& loopEnd,
                         int startLo, int startHi, int endLo, int endHi);

/** Empties this thread's memory of recent snaps (a snap reads the frames it depends on anew
    before it uses one, so this only matters to a measurement of the first snap). */
void forgetRememberedSnaps() noexcept;

/** How a sample's root note (-1 for none; only a note of the MIDI range counts) enters the seam
    quality of a loop of loopLength frames: measureSeamQuality's pitch terms, for a measure that
    reads another channel mean than the sample's buffer (the card's, over a render). */
seamquality::Pitch seamPitchForRootNote (int rootNote, double sampleRate, int loopLength, bool hardSeam) noexcept;

/** Seam quality 0..100 of a finished loop. hardSeam marks a loop without crossfade (Flux). */
float measureSeamQuality (const juce::AudioBuffer<float>& buffer, int loopStart, int loopEnd, double sampleRate,
                          int rootNote, int crossfadeSamples, bool hardSeam);

/** 440 x 2^((note - 69) / 12) in single precision; 0 outside 0..127. */
float midiNoteToFrequency (int note) noexcept;
} // namespace corvanta
