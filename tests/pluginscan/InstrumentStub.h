#pragma once

// The parts of a juce::AudioProcessor that a test instrument for the runtime host leaves as they
// are: no editor, one program, no state. Derived classes render in processBlock.

#include <juce_audio_processors/juce_audio_processors.h>

namespace corvanta::test
{
class InstrumentStub : public juce::AudioProcessor
{
public:
    explicit InstrumentStub (const juce::AudioChannelSet& output = juce::AudioChannelSet::stereo())
        : AudioProcessor (BusesProperties().withOutput ("Out", output))
    {
    }

    const juce::String getName() const override { return "InstrumentStub"; }
    void prepareToPlay (double, int) override {}
    void releaseResources() override {}
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return true; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock&) override {}
    void setStateInformation (const void*, int) override {}
};
} // namespace corvanta::test
