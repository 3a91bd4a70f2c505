#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

class CorvantaApplication : public juce::JUCEApplication
{
public:
    const juce::String getApplicationName() override { return "Corvanta"; }
    const juce::String getApplicationVersion() override { return JUCE_APPLICATION_VERSION_STRING; }
    bool moreThanOneInstanceAllowed() override { return true; }
    void initialise (const juce::String& commandLine) override;
    void shutdown() override;
};
