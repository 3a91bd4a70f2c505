// Test-only program: runs one autosampling job on a plugin file and writes every rendered
// SampleModel as a 32-bit float WAV named by its fileName, plus samples.json with its fields.
//
//   corvanta_autosample_dump <plugin.clap|plugin.vst3> <output folder> [--true-zero] [--layers 30,60,90,110]
//                            [--rr] [--range 36 96 6] [--sustain 4]
//
// The job runs with the screen's defaults (36..96 every 6, velocity 110, 4 s sustain, Short tail
// 0.25 s) at 48000 Hz, block 512, on the calling thread. --rr varies the plugin's "level" parameter
// in three steps (From 32 To 64). Exit code 0 on success.

#include "autosampler/engine/AutosampleJob.h"
#include "autosampler/engine/JobHelpers.h"
#include "tests/autosampler/TestPluginLayers.h"

#include "base/AtomicFileWriter.h"
#include "pluginhost/CorvantaClapPluginFormat.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <iostream>

namespace
{
using DumpLayers = corvanta::test::TestLayers;

// Returns null both when the file holds no plugin and when creation fails; run() turns either into
// exit code 1.
std::unique_ptr<juce::AudioPluginInstance> load (const juce::String& path)
{
    std::unique_ptr<juce::AudioPluginFormat> format;
    // The extension alone picks the format, ignoring case: whatever doesn't end in .clap is
    // scanned as VST3.
    if (path.endsWithIgnoreCase (".clap"))
        format = createClapPluginFormat();
    else
        format = std::make_unique<juce::VST3PluginFormat>();
    juce::OwnedArray<juce::PluginDescription> types;
    format->findAllTypesForFile (types, path);
    if (types.isEmpty())
        return {};
    juce::String error;
    // Only the first type found in the file is used. The rate and block size here must match the
    // rate and block defaults of TestLayers, which the job reads as the prepared values.
    return format->createInstanceFromDescription (*types[0], 48000.0, 512, error);
}

// Encodes the whole WAV in memory first, so a failed encode returns false before the target file
// is touched.
bool writeWav (const juce::File& file, const SampleModel& m)
{
    juce::MemoryBlock bytes;
    {
        // The writer takes over this stream and deletes it along with itself. The inner scope
        // matters: only when both are gone is the WAV header final and the block trimmed to the
        // bytes written, so getData() and getSize() must not be read earlier.
        auto* stream = new juce::MemoryOutputStream (bytes, false);
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (
            wav.createWriterFor (stream, m.sampleRate, (unsigned int) m.numberOfChannels, 32, {}, 0));
        if (writer == nullptr)
            return false;
        // A 32-bit WAV writer of JUCE writes floats when handed float data.
        const auto& audio = m.audio.get();
        if (! writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples()))
            return false;
    }
    return corvanta::writeFileAtomically (file, bytes.getData(), bytes.getSize(), nullptr, false);
}

juce::var fieldsOf (const SampleModel& m)
{
    // The var returned at the end holds the reference count that keeps this object alive. The
    // int64 casts select one of var's integer types explicitly, wide enough for long sample
    // positions.
    auto* o = new juce::DynamicObject();
    o->setProperty ("fileName", m.fileName);
    o->setProperty ("format", m.format);
    o->setProperty ("sampleRate", m.sampleRate);
    o->setProperty ("numberOfChannels", m.numberOfChannels);
    o->setProperty ("length", (juce::int64) m.length);
    o->setProperty ("rootNote", m.rootNote);
    o->setProperty ("noteNameMiddleCIs3", m.noteNameMiddleCIs3);
    o->setProperty ("autosampleSustainSamples", m.autosampleSustainSamples);
    o->setProperty ("autosampleLockedOutputSamples", m.autosampleLockedOutputSamples);
    o->setProperty ("autosampleVelocity", m.autosampleVelocity);
    o->setProperty ("autosampleUsedVelocityLayers", m.autosampleUsedVelocityLayers);
    o->setProperty ("autosampleRoundRobinIndex", m.autosampleRoundRobinIndex);
    o->setProperty ("importRoundRobinIndex", m.importRoundRobinIndex);
    o->setProperty ("importUsedRoundRobinLayers", m.importUsedRoundRobinLayers);
    o->setProperty ("alreadyNormalizedToMinus3Db", m.alreadyNormalizedToMinus3Db);
    o->setProperty ("exportName", m.exportName);
    o->setProperty ("loopStart", (juce::int64) m.loopStart);
    o->setProperty ("loopEnd", (juce::int64) m.loopEnd);
    o->setProperty ("crossfadeCurve", m.crossfadeCurve);
    o->setProperty ("helixAssistPercent", m.helixAssistPercent);
    o->setProperty ("helixBlendPreset", m.helixBlendPreset);
    o->setProperty ("includeInExport", m.includeInExport);
    return juce::var (o);
}

// Returns 2 for missing arguments, 1 when loading, rendering or writing fails, and 0 otherwise.
int run (const juce::StringArray& args)
{
    if (args.size() < 2)
    {
        std::cerr << "usage: corvanta_autosample_dump <plugin> <output folder> [options]\n";
        return 2;
    }
    DumpLayers layers;
    layers.layer1 = load (args[0]);
    if (layers.layer1 == nullptr)
    {
        std::cerr << "cannot load " << args[0] << "\n";
        return 1;
    }
    const juce::File out (args[1]);
    out.createDirectory();

    AutosampleJobSettings settings;
    // Each option takes its values with ++i, so the loop resumes at the next option. An option
    // short of values is skipped: with "--range 36 96" at the end, i is 2 and size is 5, so i + 3
    // < 5 fails, the default range stays, and 36 and 96 then match no option.
    for (int i = 2; i < args.size(); ++i)
    {
        if (args[i] == "--true-zero")
            settings.shortTail = false;
        else if (args[i] == "--layers" && i + 1 < args.size())
        {
            settings.velocityLayersEnabled = true;
            settings.velocities = parseVelocityLayerValues (true, args[++i], 110.0);
        }
        else if (args[i] == "--range" && i + 3 < args.size())
        {
            settings.rangeStart = args[++i].getIntValue();
            settings.rangeEnd = args[++i].getIntValue();
            settings.noteStep = args[++i].getIntValue();
        }
        else if (args[i] == "--sustain" && i + 1 < args.size())
            settings.sustainSeconds = args[++i].getDoubleValue();
        else if (args[i] == "--rr")
        {
            RoundRobinSlot slot;
            // currentClapPlugin() is non-null only for a CLAP instance, whose parameter is
            // addressed by id with its plain range; a VST3 one is addressed by position. The
            // plugin must have the parameter to vary at that id or position.
            if (layers.currentClapPlugin() != nullptr)
            {
                slot.clapMapped = true;
                slot.clapParamId = 1;
                slot.clapPlainMin = 0.0;
                slot.clapPlainMax = 2.0;
            }
            else
                slot.parameterIndex = 0;
            slot.midiFrom = 32;
            slot.midiTo = 64;
            slot.steps = 3;
            RoundRobinPluginContext context;
            // Layer 1 is known to be loaded here, as run() has already returned if it was null.
            context.roundRobinOn = context.layer1Loaded = true;
            settings.roundRobinParamPlan = buildRoundRobinParamPlan ({ slot, RoundRobinSlot {} }, context);
            settings.roundRobinActive = true;
        }
    }

    AutosampleJobContext context;
    // The job gets a plain pointer, so layers has to outlive the call.
    context.layers = &layers;
    const auto result = runOfflineAutosampleJob (settings, {}, context);
    if (result.failed)
    {
        std::cerr << result.failureMessage << "\n";
        return 1;
    }
    juce::Array<juce::var> list;
    for (const auto& m : result.samples)
    {
        // A failed write ends the run before samples.json is written, though earlier WAVs stay in
        // the folder.
        if (! writeWav (out.getChildFile (m.fileName), m))
            return 1;
        list.add (fieldsOf (m));
    }
    return corvanta::writeTextFileAtomically (out.getChildFile ("samples.json"), juce::JSON::toString (juce::var (list))) ? 0 : 1;
}
} // namespace

int main (int argc, char** argv)
{
    // Must exist before a plugin is loaded and outlast run(), whose locals include the plugin
    // instance; it makes this thread JUCE's message thread.
    juce::ScopedJuceInitialiser_GUI juce;
    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add (juce::String::fromUTF8 (argv[i]));
    return run (args);
}
