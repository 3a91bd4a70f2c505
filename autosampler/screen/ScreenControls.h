#pragma once

// Small control-state helpers the Autosampler screen's files share.

#include <juce_gui_basics/juce_gui_basics.h>

namespace corvanta::autosamplerscreen
{
/** The alpha of a control that is shown but not available yet. */
inline constexpr float dimmedAlpha = 0.55f;
} // namespace corvanta::autosamplerscreen
