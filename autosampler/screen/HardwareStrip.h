#pragma once

// The hardware strip's remembered devices and its two 32 px rows: the device row (MIDI output and
// audio input) and the control row (channel, Monitor, Mono, Refresh, Test and the monitor group).

#include <juce_gui_basics/juce_gui_basics.h>

void saveHardwareMidiOutIdentifier (const juce::String& identifier);
juce::String loadHardwareMidiOutIdentifier();
void saveHardwareAudioInputSelection (const juce::String& type, const juce::String& device);
std::pair<juce::String, juce::String> loadHardwareAudioInputSelection();

void layoutHardwareDeviceRow (juce::Rectangle<int> row, juce::Component& midiOutCombo, juce::Component& audioInputCombo);
int monitorGroupPreferredWidth (const juce::Label& monitorLabel);
void computeHardwareRowSplit (int rowWidth, const juce::Label& monitorLabel, int& leftWidth, int& rightWidth);
void layoutHardwareButtons (juce::Rectangle<int> row, juce::Component& midiChannelCombo, juce::Component& monitorToggle,
                            juce::Component& monoToggle, juce::Component& refreshDevicesButton, juce::Component& testMidiAudioButton);
void layoutMonitorGroup (juce::Rectangle<int> row, juce::Label& monitorLabel, juce::Slider& monitorVolumeSlider);
void layoutHardwareControlRow (juce::Rectangle<int> row, juce::Component& midiChannelCombo, juce::Component& monitorToggle,
                               juce::Component& monoToggle, juce::Component& refreshDevicesButton, juce::Component& testMidiAudioButton,
                               juce::Label& monitorLabel, juce::Slider& monitorVolumeSlider);

/** Caption, tooltip and colours of the calibration button for the source. */
void setCalibrateButtonTextForSource (juce::Button& button, bool hardware);
