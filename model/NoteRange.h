#pragma once

// The MIDI note range the grouping and the export names accept.

namespace corvanta::noterange
{
/** True for a MIDI note number, 0..127. */
inline bool isValidNote (int note) { return note >= 0 && note <= 127; }
} // namespace corvanta::noterange
