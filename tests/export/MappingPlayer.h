#pragma once

// A small sampler for the export tests: it plays an unpacked export from the zones the independent
// reader found in its mapping file (tools/read_export.py), the way SFZ and DecentSampler players
// pick and play regions. A note-on at a key and velocity sounds every zone whose key and velocity
// ranges hold it and whose sequence position is the note's place in that key's cycle (the key
// counts its note-ons); each zone plays its WAV from the first frame, transposed from its root to
// the key, and repeats its loop (end inclusive) for as long as the note is held, past the end of
// the file. Velocity tracking is left out, so the samples' own levels come through unchanged.

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_core/juce_core.h>

#include <cmath>
#include <map>
#include <memory>
#include <vector>

namespace corvanta::test
{
struct PlayedZone
{
    juce::String file;                  // relative to the unpacked folder
    juce::String region;                // the file, and where in it the zone plays when it plays a part (a pool)
    juce::AudioBuffer<float> audio;     // what the zone rendered
    double rate = 0.0;                  // of its WAV
    int fileFrames = 0;                 // length of the WAV itself
};

class MappingPlayer
{
public:
    MappingPlayer (const juce::File& unpackedFolder, const juce::Array<juce::var>& zones)
        : folder (unpackedFolder), zoneList (zones)
    {
        formats.registerBasicFormats();
    }

    /** The zones one note-on sounds, each rendered for `frames` frames of its WAV's rate. */
    std::vector<PlayedZone> noteOn (int key, int velocity, int frames)
    {
        const int count = noteCounts[key]++;
        std::vector<PlayedZone> played;
        for (const auto& z : zoneList)
        {
            if (key < (int) z["lokey"] || key > (int) z["hikey"] || velocity < (int) z["lovel"] || velocity > (int) z["hivel"])
                continue;
            const auto seq = z["seq"];
            if (seq.isArray() && (int) seq[0] > 1 && (count % (int) seq[0]) + 1 != (int) seq[1])
                continue;
            played.push_back (render (z, key, frames));
        }
        return played;
    }

private:
    struct Wav
    {
        juce::AudioBuffer<float> audio;
        double rate = 0.0;
    };

    const Wav& wavFor (const juce::String& file)
    {
        auto& wav = wavs[file];
        if (wav.audio.getNumSamples() == 0)
            if (std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (folder.getChildFile (file))); reader != nullptr)
            {
                wav.rate = reader->sampleRate;
                wav.audio.setSize ((int) reader->numChannels, (int) reader->lengthInSamples);
                reader->read (&wav.audio, 0, (int) reader->lengthInSamples, 0, true, true);
            }
        return wav;
    }

    PlayedZone render (const juce::var& zone, int key, int frames)
    {
        PlayedZone p;
        p.file = zone["file"].toString();
        p.region = p.file;
        if (zone["trim"].isArray())
            p.region << " " << juce::JSON::toString (zone["trim"], true);
        const auto& wav = wavFor (p.file);
        p.rate = wav.rate;
        p.fileFrames = wav.audio.getNumSamples();
        const int n = wav.audio.getNumSamples();
        p.audio.setSize (std::max (1, wav.audio.getNumChannels()), frames);
        p.audio.clear();
        if (n == 0)
            return p;

        const auto loop = zone["loop"];
        const bool looped = loop.isArray() && (int) loop[1] >= (int) loop[0] && (int) loop[1] < n;
        const int loopStart = looped ? (int) loop[0] : 0;
        const int loopLength = looped ? (int) loop[1] - loopStart + 1 : 0;
        // The frame the voice reads at position i: inside the loop once it has passed its end.
        auto frameIndex = [&] (int64_t i) -> int64_t
        {
            if (looped && i > loopStart + loopLength - 1)
                return loopStart + (i - loopStart) % loopLength;
            return i;
        };
        const double step = std::pow (2.0, (key - (int) zone["root"]) / 12.0);
        for (int ch = 0; ch < p.audio.getNumChannels(); ++ch)
        {
            const float* data = wav.audio.getReadPointer (std::min (ch, wav.audio.getNumChannels() - 1));
            for (int i = 0; i < frames; ++i)
            {
                const double position = i * step;
                const auto whole = (int64_t) position;
                const auto a = frameIndex (whole), b = frameIndex (whole + 1);
                if (a >= n)
                    break;
                const float next = b < n ? data[b] : 0.0f;
                const auto t = (float) (position - (double) whole);
                p.audio.setSample (ch, i, data[a] + t * (next - data[a]));
            }
        }
        return p;
    }

    juce::File folder;
    juce::Array<juce::var> zoneList;
    juce::AudioFormatManager formats;
    std::map<juce::String, Wav> wavs;
    std::map<int, int> noteCounts;
};

/** The frequency of a held tone from its upward zero crossings (placed between frames) in
    channel 0 from frame `from` on; 0 when fewer than two are found. */
inline double heldFrequency (const juce::AudioBuffer<float>& audio, int from, double rate)
{
    const float* x = audio.getReadPointer (0);
    double first = -1.0, last = -1.0;
    int crossings = 0;
    for (int i = std::max (1, from); i < audio.getNumSamples(); ++i)
        if (x[i - 1] < 0.0f && x[i] >= 0.0f)
        {
            const double t = (i - 1) + (double) (-x[i - 1]) / (double) (x[i] - x[i - 1]);
            if (crossings == 0)
                first = t;
            last = t;
            ++crossings;
        }
    return crossings >= 2 ? (crossings - 1) * rate / (last - first) : 0.0;
}

inline double centsBetween (double a, double b)
{
    return 1200.0 * std::log2 (a / b);
}
} // namespace corvanta::test
