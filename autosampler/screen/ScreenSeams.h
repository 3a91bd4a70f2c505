#pragma once

// Small helpers the screen needs from the plugin libraries that are still being finished: the icon
// buttons and the grey "already loaded" marker.
// Each keeps the behaviour the screen relies on; the plugin libraries' own forms replace them.

#include <juce_gui_basics/juce_gui_basics.h>


namespace autosamplerscreen
{
/** A text button whose caption is never drawn; the plugin library's icon buttons replace it. */
class IconTextButton : public juce::TextButton
{
public:
    explicit IconTextButton (const juce::String& caption = {}) : juce::TextButton (caption) {}
    void paintButton (juce::Graphics& g, bool highlighted, bool down) override
    {
        getLookAndFeel().drawButtonBackground (g, *this, findColour (buttonColourId), highlighted, down);
    }
};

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
