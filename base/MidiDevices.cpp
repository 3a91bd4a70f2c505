/*
 * Both device lists pass one availability check and come back empty, without asking JUCE, when it
 * fails.
 */
#include "base/MidiDevices.h"

namespace corvanta
{
bool midiSystemAvailable()
{
#if JUCE_LINUX
    // Looked up on every call, so a node that appears later counts.
    return juce::File ("/dev/snd/seq").exists();
#else
    return true;
#endif
}

juce::Array<juce::MidiDeviceInfo> availableMidiInputDevices()
{
    return midiSystemAvailable() ? juce::MidiInput::getAvailableDevices() : juce::Array<juce::MidiDeviceInfo>();
}

juce::Array<juce::MidiDeviceInfo> availableMidiOutputDevices()
{
    return midiSystemAvailable() ? juce::MidiOutput::getAvailableDevices() : juce::Array<juce::MidiDeviceInfo>();
}
} // namespace corvanta
