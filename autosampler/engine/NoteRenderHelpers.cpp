/*
 * Measures and reshapes rendered audio, recognises plugins by the text that describes them, and
 * builds the MIDI and the clock for offline renders. The release smoothing compares two stretches
 * through maxChannelRms and rewrites only samples after the note end. The free functions keep
 * nothing between calls; the play head does, so its caller sets the rate and advances the position
 * for the reported time to move.
 */
#include "autosampler/engine/NoteRenderHelpers.h"

#include "base/Arithmetic.h"

#include <cmath>

float maxChannelRms (const juce::AudioBuffer<float>& buffer, int writtenLength, int from, int to)
{
    // The start is clamped first because it is the lower limit for the end. The buffer length
    // comes last and can push the end below the start, which the test below turns into 0.
    from = juce::jlimit (0, juce::jmax (0, writtenLength), from);
    to = juce::jlimit (from, juce::jmax (from, writtenLength), to);
    to = juce::jmin (to, buffer.getNumSamples());
    if (to <= from || buffer.getNumChannels() <= 0)
        return 0.0f;
    float best = 0.0f;
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
    {
        const float* data = buffer.getReadPointer (ch);
        double sum = 0.0;
        for (int i = from; i < to; ++i)
            sum += (double) data[i] * (double) data[i];
        best = juce::jmax (best, (float) std::sqrt (sum / (double) (to - from)));
    }
    return best;
}

void smoothReleaseLevelJump (juce::AudioBuffer<float>& buffer, int writtenLength, int sustainEnd, double sampleRate)
{
    writtenLength = juce::jmin (writtenLength, buffer.getNumSamples());
    if (sustainEnd + 256 >= writtenLength || sustainEnd < 256 || sampleRate < 1000.0)
        return;
    // A quarter of the sustain, so 48000 samples give 12000, cut to 9600. With at least 256
    // samples of sustain here, the window never begins before sample 0.
    const int windowBefore = juce::jlimit (256, 9600, sustainEnd / 4);
    const int windowAfter = juce::jmin (writtenLength - sustainEnd, 640);
    if (windowAfter < 128)
        return;
    const float before = maxChannelRms (buffer, writtenLength, sustainEnd - windowBefore, sustainEnd);
    const float after = maxChannelRms (buffer, writtenLength, sustainEnd, sustainEnd + windowAfter);
    if (before < 1.0e-6f || after <= 1.12f * before)
        return;
    // At 48000 Hz with a 640-sample window this is max(1920, 4800) = 4800 samples, cut to what was
    // written after the note end.
    const int ramp = juce::jmin (juce::jmax (3 * windowAfter, corvanta::roundToInt (0.1 * sampleRate)), writtenLength - sustainEnd);
    if (ramp < 64)
        return;
    // Levels of 0.1 before and 0.2 after give a start gain of 0.5; the floor of 0.22 limits how
    // far a much louder release is pulled down.
    const float g0 = juce::jlimit (0.22f, 1.0f, before / (after + 1.0e-9f));
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
    {
        float* data = buffer.getWritePointer (ch);
        for (int j = 0; j < ramp; ++j)
        {
            const float t = (float) j / (float) (ramp - 1);
            // The gain is g0 at t = 0 and 1 at t = 1, so the ramp joins the untouched samples
            // without a step; with g0 = 0.5 the midpoint is 0.75.
            data[sustainEnd + j] *= g0 + (1.0f - g0) * (3.0f - 2.0f * t) * t * t;
        }
    }
}

int findOnsetSample (const juce::AudioBuffer<float>& buffer)
{
    const int n = buffer.getNumSamples();
    if (n <= 0 || buffer.getNumChannels() <= 0)
        return 0;
    float peak = 0.0f;
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        peak = juce::jmax (peak, buffer.getMagnitude (ch, 0, n));
    if (peak <= 1.0e-7f)
        return 0;
    // A peak of 0.5 gives 0.015, while a peak of 0.01 is raised from 0.0003 to 0.0008. A peak
    // below 0.0008 cannot reach the threshold, so the search ends with 0.
    const float threshold = juce::jmax (0.03f * peak, 8.0e-4f);
    for (int i = 0; i < n; ++i)
        for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
            if (std::abs (buffer.getSample (ch, i)) >= threshold)
                return i;
    return 0;
}

bool isOfflineMidiPolicyFormat (const juce::String& formatName)
{
    for (auto* word : { "VST3", "CLAP", "AudioUnit", "VST" })
        if (formatName.containsIgnoreCase (word))
            return true;
    return false;
}

bool isDexedOfflineQuirkPlugin (const juce::String& formatName, const juce::String& fileOrIdentifier, const juce::String& name)
{
    const bool format = formatName.containsIgnoreCase ("VST3") || formatName.containsIgnoreCase ("CLAP")
                        || formatName.containsIgnoreCase ("VST");
    return format && (name.containsIgnoreCase ("dexed") || fileOrIdentifier.containsIgnoreCase ("dexed"));
}

bool isUheOfflineQuirkPlugin (const juce::String& formatName, const juce::String& manufacturer,
                              const juce::String& fileOrIdentifier, const juce::String& name)
{
    // The text VST3 is required here, so a plain VST format name does not match, unlike in the
    // Dexed test.
    if (! (formatName.containsIgnoreCase ("VST3") || formatName.containsIgnoreCase ("CLAP")))
        return false;
    return name.containsIgnoreCase ("Zebralette") || name.containsIgnoreCase ("Diva")
           || manufacturer.containsIgnoreCase ("u-he") || manufacturer.containsIgnoreCase ("uhe")
           || fileOrIdentifier.containsIgnoreCase ("u-he");
}

void scaleLayerMidiVelocities (juce::MidiBuffer& out, const juce::MidiBuffer& in, float layerGain, float maxGain)
{
    // Clearing first means that out and in have to be different buffers.
    out.clear();
    const bool silent = layerGain < 1.0e-5f;
    // A layer at 0.5 beside a louder one at 1.0 turns velocity 100 into 50. A near-zero maximum is
    // replaced by 1 to keep the division finite.
    const float factor = juce::jlimit (0.0f, 2.0f, layerGain) / (maxGain < 1.0e-6f ? 1.0f : maxGain);
    for (const auto meta : in)
    {
        const auto message = meta.getMessage();
        if (message.isNoteOn() && message.getVelocity() > 0)
        {
            if (silent)
                continue;
            const float scaled = (float) message.getVelocity() * factor;
            if (scaled < 0.5f)
                continue;
            const int velocity = juce::jlimit (1, 127, corvanta::roundToInt (scaled));
            out.addEvent (juce::MidiMessage::noteOn (message.getChannel(), message.getNoteNumber(), (juce::uint8) velocity),
                          meta.samplePosition);
            continue;
        }
        // Note-offs pass even when their note-on was dropped or the layer is silent, as do
        // controllers and note-ons of velocity 0.
        out.addEvent (message, meta.samplePosition);
    }
}

// Channel 3 becomes 2, the low four bits of the status byte. Without the clamp, channel 17 would
// add 16 and turn 0x90 into 0xA0, another message type.
static int statusChannel (int channel) { return juce::jlimit (1, 16, channel) - 1; }

juce::MidiMessage makeNoteOnMessage (int note, int velocity, int channel)
{
    return juce::MidiMessage (0x90 + statusChannel (channel), juce::jlimit (0, 127, note), juce::jlimit (1, 127, velocity), 0.0);
}

juce::MidiMessage makeNoteOffMessage (int note, int channel)
{
    return juce::MidiMessage (0x80 + statusChannel (channel), juce::jlimit (0, 127, note), 0, 0.0);
}

juce::MidiMessage makeNoteOffAsNoteOnZero (int note, int channel)
{
    return juce::MidiMessage (0x90 + statusChannel (channel), juce::jlimit (0, 127, note), 0, 0.0);
}

juce::String midiNoteName (int note, bool middleCIsC3)
{
    static const char* names[] = { "c", "c#", "d", "d#", "e", "f", "f#", "g", "g#", "a", "a#", "b" };
    const int remainder = note % 12;
    const char* name = remainder < 0 ? "c" : names[remainder];
    const int octave = note / 12 - 1 - (middleCIsC3 ? 1 : 0);
    return juce::String (name) + juce::String (octave);
}

juce::Optional<juce::AudioPlayHead::PositionInfo> AutosamplerOfflinePlayHead::getPosition() const
{
    PositionInfo info;
    info.setTimeSignature (juce::AudioPlayHead::TimeSignature { 4, 4 });
    const double seconds = (double) position / sampleRate;
    info.setTimeInSamples (position);
    info.setTimeInSeconds (seconds);
    // 120 bpm is two quarter notes per second, so 48000 samples at 48 kHz give position 2.0.
    info.setPpqPosition (2.0 * seconds);
    info.setPpqPositionOfLastBarStart (0.0);
    info.setBpm (120.0);
    info.setBarCount (0);
    info.setIsPlaying (true);
    info.setIsRecording (false);
    info.setIsLooping (false);
    return info;
}

void AutosamplerOfflinePlayHead::setSampleRate (double rate)
{
    // The rate divides the position in getPosition, so zero, negative, infinite and NaN values
    // fall back to 44100.
    sampleRate = (rate > 0.0 && std::isfinite (rate)) ? rate : 44100.0;
}

void AutosamplerOfflinePlayHead::advance (int samples)
{
    if (samples > 0)
        position += samples;
}
