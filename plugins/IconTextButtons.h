#pragma once

// The two icon buttons of the plugin rows and the chooser callout: a magnifier and a round clear
// cross. Both are text buttons whose caption is never drawn.

#include <juce_gui_basics/juce_gui_basics.h>

class SearchIconTextButton : public juce::TextButton
{
public:
    explicit SearchIconTextButton (const juce::String& caption = "Search") : juce::TextButton (caption) {}
    void paintButton (juce::Graphics& g, bool highlighted, bool down) override;
};

class ClearIconTextButton : public juce::TextButton
{
public:
    ClearIconTextButton() : juce::TextButton (juce::String()) {}
    void paintButton (juce::Graphics& g, bool highlighted, bool down) override;
};

/** The framework's brighter / darker on red, green and blue, alpha unchanged (truncating). */
juce::Colour iconButtonBrighter (juce::Colour colour, float amount);
juce::Colour iconButtonDarker (juce::Colour colour, float amount);
