// One input is the text of an .elmulti mapping beside a small pooled WAV ("kit.wav", 3000 frames)
// and a dropped AIFF ("Drop.aif"): the parser and the whole slice import see it.

#include "FuzzSupport.h"

#include "model/ElmultiImport.h"
#include "model/ElmultiMapping.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>

namespace
{
// Writes the same two-channel tone in whichever format it is handed, and aborts if no writer can
// be made, so the fuzz run never starts without its audio.
void writeTone (const juce::File& file, juce::AudioFormat& format)
{
    juce::AudioBuffer<float> buffer (2, 3000);
    for (int i = 0; i < buffer.getNumSamples(); ++i)
    {
        // The decay restarts every 1000 frames, so the 3000 frames hold three bursts, each falling
        // to about 0.04 of its start.
        const float decay = std::exp (-(float) (i % 1000) / 300.0f);
        buffer.setSample (0, i, 0.5f * decay * std::sin (0.05f * (float) i));
        buffer.setSample (1, i, 0.4f * decay * std::sin (0.07f * (float) i));
    }
    std::unique_ptr<juce::OutputStream> out (file.createOutputStream());
    std::unique_ptr<juce::AudioFormatWriter> writer (format.createWriterFor (out.get(), 44100.0, 2, 16, {}, 0));
    if (writer == nullptr)
        std::abort();
    // Once made, the writer owns the stream. Releasing it any earlier would leak it if the writer
    // were null, and keeping it would delete it twice.
    out.release();
    writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples());
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    // Runs once per process: the audio is written for the first input and reused, while
    // map.elmulti is rewritten for each one.
    static const auto folder = []
    {
        auto f = corvanta::fuzz::scratchFolder();
        juce::WavAudioFormat wav;
        juce::AiffAudioFormat aiff;
        writeTone (f.getChildFile ("kit.wav"), wav);
        f.getChildFile ("sub").createDirectory();
        writeTone (f.getChildFile ("sub").getChildFile ("Drop.aif"), aiff);
        return f;
    }();

    const auto mapping = folder.getChildFile ("map.elmulti");
    corvanta::fuzz::writeInput (mapping, data, size);

    juce::String error;
    (void) parseElmultiMapping (mapping.getFullPathName(), error);
    juce::Array<juce::File> dropped { folder.getChildFile ("sub").getChildFile ("Drop.aif") };
    (void) importElmultiFile (mapping, dropped, error);

    const auto text = juce::String::createStringFromData (data, (int) size);
    (void) parseElmultiString (text);
    (void) parseElmultiInteger (text);
    return 0;
}
