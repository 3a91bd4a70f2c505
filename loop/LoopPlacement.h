#pragma once

// Rules that move a found, placed or recalled loop into the part of a sample where a loop sounds
// natural: not too late in the note, not too short, inside the Helix Easy band of the sustain span
// and, for autosampled notes, towards the end of the sustain. Each rule changes the loop of one
// SampleModel in place (or narrows a set of search windows), never writes a loop of two frames or
// less, and leaves alone a loop the user placed by hand (loopBoundsAuthority != 0).
//
// Threads: a rule changes only the sample it is given and reads the Helix Easy range through the
// shared settings accessor; the workers call them on their own threads, one sample per thread.

#include <optional>
#include <utility>
#include <vector>

struct SampleModel;

namespace corvanta
{
/** A loop may not start later than 12 points after the Easy start percentage of the sustain span
    (never above 95 %); a later start is moved back to that limit and the loop grows. activeRegion,
    when given, is the sample's findActiveRegion (audio, sampleRate, -1), already computed. With the
    sample's mono mix the start moves by whole periods (period, or one found in the audio) to the
    frame at or before the limit whose waveform matches the old start's, so the seam survives. */
void limitLateLoopStart (SampleModel& sample, int length, const std::pair<int, int>* activeRegion = nullptr,
                         const std::vector<float>* mono = nullptr, std::optional<float> period = std::nullopt);

/** Moves an existing loop into the Helix Easy band of the sustain span, keeping its length where
    it can and growing it to at least 35 % of the span. */
void seedHelixEasyLoop (SampleModel& sample, int length);

/** Replaces the windows by the Helix Easy windows of an autosampled note (start from the Easy
    start percentage to 18 points above it, end in the last 10 points below the Easy end). */
void constrainLoopToEasyWindows (const SampleModel* sample, int length,
                                 int& startLo, int& startHi, int& endLo, int& endHi);

/** Lengthens a loop that is too short for the windows it was searched in. */
void ensureMinimumLoopSpan (SampleModel& sample, int startLo, int startHi, int endLo, int endHi, double sampleRate);

/** The import's final placement of a found loop: Easy windows, late-start limit, minimum span,
    a late end, an early-start raise and, for locked autosampled notes, the Easy band.
    analysisLength <= 0 analyses the sample as a whole. */
void constrainLoopToSustainRegion (SampleModel& sample, int length,
                                   int startLo, int startHi, int endLo, int endHi, int analysisLength);

/** After a loop change of a crossfaded (X-ray) loop: the crossfade grows to at least 20 % of the
    loop and never exceeds half of it. Flux and Helix loops keep their crossfade. */
void applyWideningCrossfadeCap (SampleModel& sample);
} // namespace corvanta
