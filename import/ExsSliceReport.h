#pragma once

// A diagnostic for EXS instruments that play every zone from one long "consolidated" file: the
// zones' slice bounds read five ways from their raw position fields, and for each way where the
// loudest point of each slice lies (a correct reading puts it near the slice start). Written as a
// text file to the Desktop when the environment variable CORVANTA_DEBUG_EXS_SLICES is set; the
// import itself never depends on it.

#include "import/ExsReader.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include <cstdint>
#include <vector>

/** True when CORVANTA_DEBUG_EXS_SLICES is set to a value other than blank, "0" or "false". */
bool exsSliceReportRequested();

/** The slice start and end of strategy 1..5 (any other number reads as 1), clamped into a
    source of sourceLength frames. */
void exsZoneBoundsStrategy (int64_t sourceLength, const ExsZone& zone, int strategy, int& start, int& end);

/** "S1 start=u16 end=base+u120" ... "S5 start=base end=u24 (loopEnd)", "S?" for other numbers. */
juce::String exsSliceStrategyLabel (int strategy);

/** Where the peak of channel 0 lies within the slice, as a fraction 0..1 of its length (1 for a
    silent slice or one of 32 frames or fewer). */
double exsSliceAttackFraction (const juce::AudioBuffer<float>& audio, int64_t start, int64_t length);

/** The folder the report goes to: the Desktop, or the per-user data folder when there is none. */
juce::File exsSliceReportFolder();

/** Writes "corvanta-exs-slice-report-<instrument>.txt" (CR LF line ends) for at least 32 zones
    of a non-empty source; does nothing otherwise. A failed write is not reported. */
void writeExsSliceReport (const juce::String& instrumentPath, const juce::String& sourcePath,
                          const std::vector<ExsZone>& zones, const juce::AudioBuffer<float>& audio,
                          int64_t sourceLength);
