#pragma once

// Where a release begins under two voices that beat more slowly than the note lasts, read from
// the levels of the note's first partials rather than from its total level.
//
// Two voices a few cents apart beat in every partial, partial h at h times the fundamental's
// beat rate. When the fundamental's beat is longer than the note, its swing lifts or lowers the
// total level through the hold and on under the release, and the total level alone shows a
// flat stretch well inside the release or a hold that falls (a trough of the beat). The
// partials tell the two apart: a release lowers them all together, while a beat moves them
// against each other, each at its own multiple of one rate. So each partial's power (over
// windows of whole periods, at the note's own pitch) is fitted as one common envelope (held,
// then falling at a steady rate in dB from a knee) times a constant plus a sinusoid of its own
// multiple of one beat rate: in power two voices sum to exactly that. Beat rate, knee and
// release rate are tried on a grid; each partial's three constants follow by least squares from
// running sums, so a knee costs a few operations per partial.
//
// Internal to the loop engine's analysis (SteadyPart). Pure; any thread.

#include <juce_audio_basics/juce_audio_basics.h>

namespace corvanta::levels
{
/** What the partials' fit found: where the release begins and how the partials beat. */
struct PartialBeatRelease
{
    int frame = -1;           ///< the first frame of the release; -1: no release told from a beat
    double beatHz = 0.0;      ///< the fundamental's beat rate the fit chose (0: none)
    double dbPerSecond = 0.0; ///< the release's rate
};

/** The release of the sound's frames [from, to) (from: after the attack), found on the levels of
    its first partials as above, or none: only where the beat, the release and the hold before
    it each explain most of what the fit leaves without them (a fit without the beat or without
    the release misses the partials' levels by three times as much, and one that falls from the
    first point on, as a struck note decays, by nearly twice as much), the release falls at
    2.5-12 dB/s (a faster one shows on the total level, beat or none), and its knee lies before
    `latest` (a frame: the end of the part found on the total level). The answer lies 0.85 of a
    point (17 ms) before the knee (half a point for where between the points it lies, the rest
    for how far after the release a sharp fit still places it), and up to 0.65 of a point
    further back where the fit cannot tell earlier knees from it. A note without a pitch, or with fewer than two partials, has
    none. */
PartialBeatRelease findReleaseUnderPartialBeats (const juce::AudioBuffer<float>& buffer, double sampleRate, int from, int to,
                                                 int latest);
} // namespace corvanta::levels
