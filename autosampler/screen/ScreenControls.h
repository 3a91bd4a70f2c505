#pragma once

// Small control-state helpers the Autosampler screen's files share.

#include <juce_gui_basics/juce_gui_basics.h>

namespace corvanta::autosamplerscreen
{
/** The alpha of a control that is shown but not available yet. */
inline constexpr float dimmedAlpha = 0.55f;

/** True when the component and every parent up to the top are enabled. */
inline bool enabledWithParents (const juce::Component& c)
{
    for (auto* p = &c; p != nullptr; p = p->getParentComponent())
        if (! p->isEnabled())
            return false;
    return true;
}
} // namespace corvanta::autosamplerscreen
