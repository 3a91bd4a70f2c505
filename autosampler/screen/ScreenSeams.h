#pragma once

// The grey "already loaded" marker of the load buttons.

#include <juce_gui_basics/juce_gui_basics.h>


namespace autosamplerscreen
{
inline void markSecondaryGrey (juce::Button& button, bool on)
{
    static const juce::Identifier property ("corvantaSecondaryGreyVisual");
    auto& props = button.getProperties();
    const bool before = props.contains (property) && (bool) props[property];
    if (on)
        props.set (property, true);
    else
        props.remove (property);
    if (before != on)
        button.repaint();
}

} // namespace autosamplerscreen
