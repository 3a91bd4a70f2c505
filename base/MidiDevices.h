#pragma once

// The MIDI ports of the system, asked for only where a MIDI system exists: without the ALSA
// sequencer's device node (containers, CI machines) ALSA would only print its failure to stderr
// each time a list is refreshed.

#include <juce_audio_devices/juce_audio_devices.h>

namespace corvanta
{
bool midiSystemAvailable();
juce::Array<juce::MidiDeviceInfo> availableMidiInputDevices();
juce::Array<juce::MidiDeviceInfo> availableMidiOutputDevices();
} // namespace corvanta
