#pragma once

// The card's seam score: how well the current loop joins, 0..99, or exactly 100 for a seam that
// cannot be heard. A cheap deterministic heuristic over a few hundred frames around the seam, so
// the card can recompute it at every drag step on the message thread.
//
// The seam is judged by what plays last before the jump back (frame loopEnd - 1) against what
// naturally precedes the loop start (frame loopStart - 1): a loop of whole periods of a steady tone
// then matches exactly, and a loop one frame too long or short does not.

#include "model/SampleModel.h"

#include <juce_core/juce_core.h>

namespace corvanta
{
/** Seam score 0..100 of the sample's current loop; reads the sample and writes nothing. The Helix
    rendered loop buffer is judged when the sample is in Helix mode and that buffer holds more than
    8 frames, else the source audio; fewer than 8 frames score 0. */
float computeSeamQuality (const SampleModel& sample);

/** The highest seam score (0..100) the sample's loop may have as it plays (its rendered loop when
    the card has one for its audio, else the audio): below "Great" for a level step across the jump
    above 1 dB or, when larger, above what the recording's own level varies by around the loop, and
    one band lower for every 2 dB more; and, for a jump that
    steps more than twice the loop's own 99.5th-percentile step (a tick that rises above the note's
    own variation), below "Great" and one band lower for every two times more. The card's word and
    the editor header's word both take it, so the two agree. */
float seamCapAsPlayed (const SampleModel& sample);

/** The word shown for a score 0..1 ("Great", "Good", "Fair", "Poor") and its colour. */
struct SeamWord
{
    juce::String text;
    juce::uint32 colour = 0;
};
SeamWord seamWordForScore (float score01);
} // namespace corvanta
