#pragma once

// Small stateless helpers of the autosampler's render paths, real-time callback, device preparation
// and calibration: release-jump smoothing, onset search, plugin preparation with the preferred output
// layout, the plugin lists that change the offline MIDI policy, per-layer velocity scaling, the MIDI
// builders, lower-case note names, the play head of offline renders and the rate / block size the
// plugins are prepared with (plugins/PluginPreparation.h). None takes a lock; all run on the caller's thread.

#include "plugins/PluginPreparation.h"

#include <juce_audio_processors/juce_audio_processors.h>

/** RMS of each channel over [from, to) (clamped to the written length), the largest of them. */
float maxChannelRms (const juce::AudioBuffer<float>& buffer, int writtenLength, int from, int to);

/** Softens a level jump right after the note end: when the release starts louder than the sustain
    ended, a smoothstep ramp brings it up from the sustain's level. */
void smoothReleaseLevelJump (juce::AudioBuffer<float>& buffer, int writtenLength, int sustainEnd, double sampleRate);

/** First sample where any channel reaches max(0.03 x peak, 8e-4); 0 for silence. */
int findOnsetSample (const juce::AudioBuffer<float>& buffer);

bool isOfflineMidiPolicyFormat (const juce::String& formatName);
bool isDexedOfflineQuirkPlugin (const juce::String& formatName, const juce::String& fileOrIdentifier, const juce::String& name);
bool isUheOfflineQuirkPlugin (const juce::String& formatName, const juce::String& manufacturer,
                              const juce::String& fileOrIdentifier, const juce::String& name);

/** The same MIDI for one layer of the dual-layer mix, note-on velocities scaled by the layer's level
    relative to the louder layer; a note-on that would fall below velocity 0.5 is left out. */
void scaleLayerMidiVelocities (juce::MidiBuffer& out, const juce::MidiBuffer& in, float layerGain, float maxGain);

juce::MidiMessage makeNoteOnMessage (int note, int velocity, int channel);
juce::MidiMessage makeNoteOffMessage (int note, int channel);
/** The note end of the offline policy: a note-on of velocity 0. */
juce::MidiMessage makeNoteOffAsNoteOnZero (int note, int channel);

/** "c3", "c#3", ...: middle C (60) is c3 when middleCIsC3, else c4. */
juce::String midiNoteName (int note, bool middleCIsC3);

/** The play head of one offline render: 4/4 at 120 bpm, playing, counted from the note's start. */
class AutosamplerOfflinePlayHead final : public juce::AudioPlayHead
{
public:
    ~AutosamplerOfflinePlayHead() override = default;
    juce::Optional<PositionInfo> getPosition() const override;

    void setSampleRate (double rate);
    void advance (int samples);
    void resetPosition() { position = 0; }

    int64_t position = 0;
    double sampleRate = 44100.0;
};
