#pragma once

// Loop tests shared by the autosample import and its adoption of the recorded loops.

#include "model/SampleModel.h"

namespace corvanta::importrules
{
/** A loop of more than two frames: shorter ones are placeholders the recorder left. */
inline bool hasLongLoop (const SampleModel& s) { return s.hasExistingLoop && s.loopEnd > s.loopStart + 2; }
} // namespace corvanta::importrules
