// Test-only program: answers questions about the autosampler's rules, one JSON object a line on
// standard input, one JSON answer a line on standard output. An outside judge
// (autosample_rules_judge.py) draws the questions from seeded random families and checks every
// answer against its own reading of the rules, so nothing here decides what is right.
//
// Each question has an "op" and its arguments; audio travels as lists of floats per channel.
// The "job" question runs a whole job on the isolated path with a scripted helper render (no
// plugin, no sleeping), and reads each sample's name back with the import's name readers.

#include "autosampler/engine/AutosampleEngine.h"
#include "autosampler/engine/AutosampleJob.h"
#include "autosampler/engine/JobHelpers.h"
#include "autosampler/engine/NoteRenderHelpers.h"
#include "autosampler/engine/RoundRobin.h"
#include "tests/autosampler/TestPluginLayers.h"

#include "autosampler/engine/OfflineRenderLog.h"
#include "model/ExportNames.h"
#include "model/NoteNames.h"
#include "pluginhost/CorvantaClapPluginFormat.h"

#include <cstdlib>
#include <iostream>
#include <string>

namespace
{
// An empty optional becomes a void var, which JSON writes as null, so "nothing was read" stays
// distinct from a real 0.
juce::var optionalInt (const std::optional<int>& v) { return v ? juce::var (*v) : juce::var(); }

// An empty vector gives an empty JSON list, not null.
juce::var intList (const std::vector<int>& values)
{
    juce::Array<juce::var> list;
    for (int v : values)
        list.add (v);
    return list;
}

// The buffer is as long as the shortest channel, so the copy loop stays inside each list: channels
// of 5 and 3 values give 2 channels of 3 samples, and the last 2 values of the first are dropped.
juce::AudioBuffer<float> bufferFrom (const juce::var& channels)
{
    const int numChannels = channels.size();
    // The channel count is tested before the first channel is read, so a question with no channels
    // gives an empty buffer.
    int length = numChannels > 0 ? channels[0].size() : 0;
    for (int ch = 1; ch < numChannels; ++ch)
        length = juce::jmin (length, channels[ch].size());
    juce::AudioBuffer<float> b (numChannels, length);
    for (int ch = 0; ch < numChannels; ++ch)
        for (int i = 0; i < length; ++i)
            b.setSample (ch, i, (float) (double) channels[ch][i]);
    return b;
}

// The caller picks how many frames go out, which lets a job or a shortened tail send less than the
// whole buffer. `length` must not pass the buffer's own length, as getSample does no range check
// in a release build. Widening each float to double loses nothing.
juce::var channelsOf (const juce::AudioBuffer<float>& b, int length)
{
    juce::Array<juce::var> channels;
    for (int ch = 0; ch < b.getNumChannels(); ++ch)
    {
        juce::Array<juce::var> samples;
        samples.ensureStorageAllocated (length);
        for (int i = 0; i < length; ++i)
            samples.add ((double) b.getSample (ch, i));
        channels.add (samples);
    }
    return channels;
}

// The result has two slots whatever the question holds. A missing slot keeps the defaults of
// RoundRobinSlot, entries past the second are ignored, and a property left out of a given slot
// takes the fallback written here.
std::array<RoundRobinSlot, 2> slotsFrom (const juce::var& list)
{
    std::array<RoundRobinSlot, 2> slots;
    for (int i = 0; i < 2 && i < list.size(); ++i)
    {
        const auto& v = list[i];
        auto& s = slots[(size_t) i];
        s.parameterIndex = v.getProperty ("parameterIndex", -1);
        s.clapMapped = v.getProperty ("clapMapped", false);
        // An integer id above the int range survives the two casts because its low 32 bits are
        // kept: 4294967295 becomes -1 as an int and 4294967295 again as a uint32_t.
        s.clapParamId = (uint32_t) (int) v.getProperty ("clapParamId", 0);
        s.clapPlainMin = v.getProperty ("clapPlainMin", 0.0);
        s.clapPlainMax = v.getProperty ("clapPlainMax", 1.0);
        s.midiFrom = v.getProperty ("midiFrom", 0);
        s.midiTo = v.getProperty ("midiTo", 127);
        s.steps = v.getProperty ("steps", 1);
        s.hardwareMidiCc = v.getProperty ("hardwareMidiCc", -1);
        s.targetLayer = v.getProperty ("targetLayer", 1);
    }
    return slots;
}

// A flag missing from the question counts as false, so a question needs to name just the
// conditions it turns on.
RoundRobinPluginContext pluginContextFrom (const juce::var& v)
{
    RoundRobinPluginContext c;
    c.roundRobinOn = v.getProperty ("roundRobinOn", false);
    c.hardwareSource = v.getProperty ("hardwareSource", false);
    c.isolatedHostInUse = v.getProperty ("isolatedHostInUse", false);
    c.layer1Loaded = v.getProperty ("layer1Loaded", false);
    c.dualLayerActive = v.getProperty ("dualLayerActive", false);
    return c;
}

// Writes one variation's parameter touches in their order. It serves both the parameter plan and
// the preview sequence, so the two answers have the same shape.
juce::var touchesOf (const std::vector<RoundRobinParamTouch>& touches)
{
    juce::Array<juce::var> list;
    for (const auto& t : touches)
    {
        auto* o = new juce::DynamicObject();
        o->setProperty ("isClap", t.isClap);
        o->setProperty ("parameterIndex", t.parameterIndex);
        // Widened to int64 because a var has no unsigned 32-bit type. As a plain int, an id above
        // 2147483647 would come out negative.
        o->setProperty ("clapParamId", (juce::int64) t.clapParamId);
        o->setProperty ("clapPlainMin", t.clapPlainMin);
        o->setProperty ("clapPlainMax", t.clapPlainMax);
        o->setProperty ("value", (double) t.value);
        o->setProperty ("targetLayer", t.targetLayer);
        // The var takes a counted reference to the new object, so the list owns it from here and
        // nothing has to delete it.
        list.add (juce::var (o));
    }
    return list;
}

// Reads the nested form of a plan: the outer list is the variations, each inner list the touches
// to make for that variation. A missing plan has size 0 and gives an empty result.
RoundRobinParamPlan paramPlanFrom (const juce::var& plan)
{
    RoundRobinParamPlan result;
    for (int k = 0; k < plan.size(); ++k)
    {
        std::vector<RoundRobinParamTouch> variation;
        for (int t = 0; t < plan[k].size(); ++t)
        {
            RoundRobinParamTouch touch;
            touch.isClap = plan[k][t].getProperty ("isClap", false);
            touch.parameterIndex = plan[k][t].getProperty ("parameterIndex", 0);
            touch.clapParamId = (uint32_t) (int) plan[k][t].getProperty ("clapParamId", 0);
            touch.clapPlainMin = plan[k][t].getProperty ("clapPlainMin", 0.0);
            touch.clapPlainMax = plan[k][t].getProperty ("clapPlainMax", 1.0);
            touch.value = (float) (double) plan[k][t].getProperty ("value", 0.0);
            variation.push_back (touch);
        }
        // A variation without touches is still added, so a position in the plan keeps matching the
        // variation's number and the plan's size stays the number of variations.
        result.push_back (variation);
    }
    return result;
}

// Declared ahead because answerJob uses it before its definition further down.
std::unique_ptr<juce::AudioPluginInstance> loadInstance (const juce::String& path, double rate, int block);

// Builds the layers, the settings and the callbacks from the question, runs the job to its end on
// this thread, then turns each sample's metadata into an object. Most fields have a fallback, so a
// question can state just what it varies: by default one note, 60, with a 0.1 second sustain.
juce::var answerJob (const juce::var& q)
{
    corvanta::test::TestLayers layers;
    layers.rate = q.getProperty ("rate", 48000.0);
    layers.block = q.getProperty ("block", 512);
    // With a plugin file the job renders in process; otherwise the scripted helper below renders.
    if (q.hasProperty ("plugin"))
    {
        // The rate and block size must already be in `layers`, since the instance is created with
        // them. If loading fails, the whole answer is a plain string instead of an object.
        layers.layer1 = loadInstance (q["plugin"].toString(), layers.rate, layers.block);
        if (layers.layer1 == nullptr)
            return juce::var ("cannot load " + q["plugin"].toString());
    }
    else
    {
        layers.hostId = "probe.helper";
        layers.hostRunning = true;
    }
    // The helper's note: `level` through the sustain, then a release falling linearly from
    // `releaseStart` to 0 over the tail it returns (its length capped by the job's tail request).
    const float level = (float) (double) q.getProperty ("level", 0.5);
    const float releaseStart = (float) (double) q.getProperty ("releaseStart", 0.5);
    const int tailLength = q.getProperty ("tailLength", 100);
    // The settings are captured by value, so the render depends on nothing that might change
    // during the job. The unnamed arguments are ignored: notes that ask for the same sustain and
    // tail get identical audio, and differences between the samples come from the job itself.
    layers.isolatedRender = [=] (int, int, int sustain, int tailCap, juce::AudioBuffer<float>& out, int)
    {
        // The shorter length wins: a scripted tail of 100 frames with a cap of 40 returns 40, and
        // the release is then stretched over those 40 frames, not cut off part way.
        const int tail = juce::jmin (tailLength, tailCap);
        out.setSize (2, sustain + tail);
        for (int i = 0; i < sustain + tail; ++i)
        {
            // With a release start of 0.5 and a tail of 100, the first tail frame is 0.5, frame 50
            // is 0.25 and the last is 0.005, one step short of zero. The jmax keeps the divisor
            // above zero; with no tail the release branch isn't reached.
            const float v = i < sustain ? level : releaseStart * (1.0f - (float) (i - sustain) / (float) juce::jmax (1, tail));
            out.setSample (0, i, v);
            // The right channel is the left one negated, so swapped channels would show as a
            // changed sign and a mix to mono would cancel to silence.
            out.setSample (1, i, -v);
        }
        return true;
    };

    AutosampleJobSettings s;
    s.rangeStart = q.getProperty ("rangeStart", 60);
    s.rangeEnd = q.getProperty ("rangeEnd", 60);
    s.noteStep = q.getProperty ("noteStep", 1);
    // Cleared first so that the defaults of the settings don't mix with the question's list. A
    // question without velocities therefore runs with an empty list.
    s.velocities.clear();
    for (int i = 0; i < q["velocities"].size(); ++i)
        s.velocities.push_back (q["velocities"][i]);
    s.sustainSeconds = q.getProperty ("sustainSeconds", 0.1);
    s.shortTail = q.getProperty ("shortTail", true);
    s.fadeSeconds = q.getProperty ("fadeSeconds", 0.05);
    s.baseName = q.getProperty ("baseName", "").toString();
    s.separator = q.getProperty ("separator", " ").toString();
    s.midiNumberSuffix = q.getProperty ("midiNumberSuffix", false);
    s.velocityLayersEnabled = q.getProperty ("velocityLayersEnabled", false);
    s.middleCIsC3 = q.getProperty ("middleCIsC3", true);
    s.roundRobinParamPlan = paramPlanFrom (q["roundRobinParamPlan"]);
    // Derived from the plan, not asked for separately: a plan of 0 or 1 variations leaves round
    // robin off, and 2 or more turn it on.
    s.roundRobinActive = s.roundRobinParamPlan.size() > 1;
    s.extendedGap = q.getProperty ("extendedGap", false);

    AutosampleScreenSnapshot screen;
    screen.calibrationGain = (float) (double) q.getProperty ("calibrationGain", 1.0);

    // Declared before the context, whose callbacks hold references to them, so both arrays outlive
    // the callbacks.
    juce::Array<juce::var> progress, sleeps;
    AutosampleJobContext context;
    context.layers = &layers;
    // Notes the requested wait and returns at once, so the answer shows which pauses the job asked
    // for without spending the time.
    context.sleepMs = [&sleeps] (int ms) { sleeps.add (ms); };
    context.progress = [&] (const AutosampleProgress& p)
    {
        progress.add (AutosampleEngine::progressText (p));
    };
    const auto result = runOfflineAutosampleJob (s, screen, context);

    juce::Array<juce::var> samples;
    // Audio is off unless asked for, since it adds one number per frame and channel to the answer.
    const bool withAudio = q.getProperty ("withAudio", false);
    for (const auto& m : result.samples)
    {
        auto* o = new juce::DynamicObject();
        o->setProperty ("fileName", m.fileName);
        o->setProperty ("exportName", m.exportName);
        o->setProperty ("format", m.format);
        o->setProperty ("sampleRate", m.sampleRate);
        o->setProperty ("length", (juce::int64) m.length);
        o->setProperty ("rootNote", m.rootNote);
        o->setProperty ("noteNameMiddleCIs3", m.noteNameMiddleCIs3);
        o->setProperty ("sustain", m.autosampleSustainSamples);
        o->setProperty ("locked", m.autosampleLockedOutputSamples);
        o->setProperty ("velocity", m.autosampleVelocity);
        o->setProperty ("usedVelocityLayers", m.autosampleUsedVelocityLayers);
        o->setProperty ("roundRobinIndex", m.autosampleRoundRobinIndex);
        o->setProperty ("importRoundRobinIndex", m.importRoundRobinIndex);
        o->setProperty ("importUsedRoundRobinLayers", m.importUsedRoundRobinLayers);
        // The readers work on the export name, not the file name, and the note is read with the
        // sample's own middle C convention, because the same text means notes an octave apart
        // under the two conventions. A reader that finds nothing gives null.
        o->setProperty ("readNote", optionalInt (parseNoteFromName (m.exportName, m.noteNameMiddleCIs3)));
        o->setProperty ("readVelocity", optionalInt (parseVelocityFromName (m.exportName)));
        o->setProperty ("readRoundRobin", optionalInt (parseRoundRobinIndexFromName (m.exportName)));
        // The object isn't in the list yet, so samples.size() is this sample's index from zero: 0
        // for the first, 1 for the second.
        o->setProperty ("exportVelocity", exportVelocityForSample (m, samples.size()));
        if (withAudio)
            o->setProperty ("audio", channelsOf (m.audio.get(), (int) m.length));
        samples.add (juce::var (o));
    }
    auto* o = new juce::DynamicObject();
    o->setProperty ("samples", samples);
    o->setProperty ("progress", progress);
    o->setProperty ("sleeps", sleeps);
    o->setProperty ("failed", result.failed);
    o->setProperty ("planned", result.planned);
    return juce::var (o);
}

// The file ending picks the format, whatever its case; a path that doesn't end in .clap is tried
// as VST3. The first plugin described in the file is used. A null result means either that no
// plugin was found or that creating it failed, and the error text isn't passed on.
std::unique_ptr<juce::AudioPluginInstance> loadInstance (const juce::String& path, double rate, int block)
{
    std::unique_ptr<juce::AudioPluginFormat> format;
    if (path.endsWithIgnoreCase (".clap"))
        format = createClapPluginFormat();
    else
        format = std::make_unique<juce::VST3PluginFormat>();
    juce::OwnedArray<juce::PluginDescription> types;
    format->findAllTypesForFile (types, path);
    // Checked before types[0] is dereferenced, which would be a null pointer for an empty list.
    if (types.isEmpty())
        return {};
    juce::String error;
    return format->createInstanceFromDescription (*types[0], rate, block, error);
}

/** A synthesizer that records at once: its note-on fills the whole armed capture with a scripted
    recording (`zeros` frames of digital silence, a faint hiss up to `onset`, then the note at
    `level`, a linear release of `release` frames after `sustain` frames, then silence), so the
    job's waits and tail watch end without waiting and the sample's shape is all that is left. */
struct InstantSynth final : AutosampleHardwareIo
{
    // Holds a reference, so the capture must outlive the synth; answerHardwareJob declares the
    // capture first for this.
    explicit InstantSynth (AutosampleCapture& c) : capture (c) {}
    AutosampleCapture& capture;
    // `zeros` and `onset` are positions from the start of the capture, while `sustain` and
    // `release` are lengths. With 10, 50, 100 and 40, frames 0 to 9 are silent, 10 to 49 hiss, 50
    // to 149 hold the note, 150 to 189 release, and the rest is silent. If `zeros` reaches `onset`
    // there is no hiss.
    int zeros = 0, onset = 0, sustain = 0, release = 0;
    float level = 0.5f;
    juce::Array<juce::var> notes;

    // This and the input setup below report success without opening a device, so the job can go on
    // with no hardware present.
    bool ensureHardwareMidiOutputOpen() override { return true; }
    bool setupHardwareAudioInput() override { return true; }
    double inputSampleRate() override { return rate; }
    void sendMidiNow (const juce::MidiMessage& m) override
    {
        // Other messages are dropped, so a note-off adds no audio. JUCE's isNoteOn also says no to
        // a note-on of velocity 0, which therefore counts as a note-off here.
        if (! m.isNoteOn())
            return;
        notes.add (juce::Array<juce::var> { m.getChannel(), m.getNoteNumber(), (int) m.getVelocity() });
        // The recording is as long as the capture buffer is at this moment, so the buffer has to
        // be sized before the note-on is sent.
        const int length = capture.captureBuffer.getNumSamples();
        std::vector<float> left ((size_t) length), right ((size_t) length);
        for (int i = 0; i < length; ++i)
        {
            // The tests below run from the latest part of the recording to the earliest, so each
            // needs just its lower bound. Moving one up would let it swallow the parts after it.
            float v = 0.0f;
            if (i >= onset + sustain + release)
                v = 0.0f;
            else if (i >= onset + sustain)
                v = level * (1.0f - (float) (i - onset - sustain) / (float) juce::jmax (1, release));
            else if (i >= onset)
                v = level;
            else if (i >= zeros)
                v = (i % 2 == 0 ? 1.0e-4f : -1.0e-4f);
            left[(size_t) i] = v;
            right[(size_t) i] = -v;
        }
        // The whole recording arrives in one call, inside sendMidiNow, so the capture already
        // holds it when the sender gets control back.
        capture.append (left.data(), right.data(), length);
    }
    double rate = 8000.0;
};

// Unlike the other job questions, this one has no fallbacks: a field left out reads as 0 or false,
// so a question should give them all. It runs a single note at a single velocity through the
// hardware path.
juce::var answerHardwareJob (const juce::var& q)
{
    AutosampleCapture capture;
    InstantSynth synth (capture);
    synth.rate = q["rate"];
    synth.zeros = q["zeros"];
    synth.onset = q["onset"];
    // The length of the recorded note is separate from the job's sustainSeconds, so a question can
    // make the note end before or after the sustain the job expects.
    synth.sustain = q["noteFrames"];
    synth.release = q["release"];
    synth.level = (float) (double) q["level"];
    corvanta::test::TestLayers layers;
    layers.block = q["block"];

    AutosampleJobSettings s;
    s.hardwareSource = true;
    s.rangeStart = s.rangeEnd = q["note"];
    s.velocities = { (int) q["vel"] };
    s.sustainSeconds = q["sustainSeconds"];
    s.shortTail = q["shortTail"];
    s.fadeSeconds = q["fadeSeconds"];
    s.extendedGap = q["extendedGap"];
    AutosampleScreenSnapshot screen;
    screen.hardwareLatencySamples = q["latency"];
    screen.calibrationGain = (float) (double) q["calibrationGain"];
    // The job gets a pointer to this, so it must stay alive until the run has returned.
    std::atomic<int> channel { (int) q["channel"] };

    juce::Array<juce::var> sleeps;
    AutosampleJobContext context;
    context.layers = &layers;
    context.hardware = &synth;
    context.capture = &capture;
    context.midiChannel = &channel;
    context.sleepMs = [&sleeps] (int ms) { sleeps.add (ms); };
    const auto result = runOfflineAutosampleJob (s, screen, context);

    auto* o = new juce::DynamicObject();
    o->setProperty ("notes", synth.notes);
    o->setProperty ("sleeps", sleeps);
    // The sample's fields are added when the job gave exactly one sample. Otherwise the answer
    // holds just the notes and sleeps, and the missing "length" tells the asker so.
    if (result.samples.size() == 1)
    {
        const auto& m = result.samples[0];
        o->setProperty ("length", (juce::int64) m.length);
        o->setProperty ("sustain", m.autosampleSustainSamples);
        o->setProperty ("sampleRate", m.sampleRate);
        o->setProperty ("audio", channelsOf (m.audio.get(), (int) m.length));
    }
    return juce::var (o);
}

/** A job whose offline log and host diagnostics lines are the answer: the isolated path with a
    scripted helper (that may fail), or in process with a plugin file, or with none loaded. */
juce::var answerJobLog (const juce::var& q)
{
    corvanta::test::TestLayers layers;
    layers.rate = q.getProperty ("rate", 48000.0);
    layers.block = q.getProperty ("block", 512);
    const auto source = q["source"].toString();
    // The prefix catches both "isolated" and "isolatedFail", and just the second makes the helper
    // fail. A source that is neither isolated nor "plugin" leaves the layers with nothing loaded.
    if (source.startsWith ("isolated"))
    {
        layers.hostId = "probe.helper";
        layers.hostRunning = true;
        const bool fail = source == "isolatedFail";
        const int tailLength = q.getProperty ("tailLength", 100);
        layers.isolatedRender = [=] (int, int, int sustain, int tailCap, juce::AudioBuffer<float>& out, int)
        {
            // The buffer is sized and silenced even when the render is to fail, so the return
            // value is the sole difference between the two cases.
            out.setSize (2, sustain + juce::jmin (tailLength, tailCap));
            out.clear();
            return ! fail;
        };
    }
    else if (source == "plugin")
    {
        // The VST3 test synth reads its misbehaviour when an instance is made.
        setenv ("CORVANTA_TEST_SYNTH_MODE", q.getProperty ("mode", "").toString().toRawUTF8(), 1);
        layers.layer1 = loadInstance (q["path"].toString(), layers.rate, layers.block);
        // Unset straight after loading and before the early return below, so a failed load can't
        // leave its mode behind for a later question in the same process.
        unsetenv ("CORVANTA_TEST_SYNTH_MODE");
        if (layers.layer1 == nullptr)
            return juce::var ("cannot load " + q["path"].toString());
    }

    AutosampleJobSettings s;
    s.rangeStart = q.getProperty ("rangeStart", 60);
    s.rangeEnd = q.getProperty ("rangeEnd", 60);
    s.noteStep = q.getProperty ("noteStep", 1);
    s.velocities.clear();
    for (int i = 0; i < q["velocities"].size(); ++i)
        s.velocities.push_back (q["velocities"][i]);
    s.sustainSeconds = q.getProperty ("sustainSeconds", 0.1);
    s.shortTail = q.getProperty ("shortTail", true);
    s.fadeSeconds = q.getProperty ("fadeSeconds", 0.05);
    s.extendedGap = q.getProperty ("extendedGap", false);

    const int cancelAt = q.getProperty ("cancelAt", 0); // the sample (from 1) whose start asks for a stop
    AutosampleJobContext context;
    context.layers = &layers;
    context.sleepMs = [] (int) {};
    // A copy of the handle, pointing at the same flag as the context's own, so what the progress
    // callback writes is what the job sees. The callback needs no reference to the context that
    // stores it.
    auto cancel = context.cancel;
    context.progress = [cancel, cancelAt] (const AutosampleProgress& p)
    {
        if (p.done == cancelAt)
            *cancel = true;
    };
    const auto result = runOfflineAutosampleJob (s, {}, context);

    auto* o = new juce::DynamicObject();
    // Read after the job has returned, so the lines it wrote last are in the answer too.
    o->setProperty ("log", offlineRenderLogPath().loadFileAsString());
    o->setProperty ("logPath", offlineRenderLogPath().getFullPathName());
    juce::Array<juce::var> host;
    for (const auto& line : layers.diagnostics)
        host.add (line);
    o->setProperty ("host", host);
    juce::Array<juce::var> lengths;
    for (const auto& m : result.samples)
        lengths.add ((juce::int64) m.length);
    o->setProperty ("lengths", lengths);
    o->setProperty ("failed", result.failed);
    o->setProperty ("failureMessage", result.failureMessage);
    // The name and format appear when a plugin was loaded in process; the isolated and empty cases
    // leave them out.
    if (layers.layer1 != nullptr)
    {
        o->setProperty ("pluginName", layers.layer1Description().name);
        o->setProperty ("pluginFormat", layers.layer1Description().pluginFormatName);
    }
    return juce::var (o);
}

// Picks the branch by "op" and fills one shared answer object. The job questions return their own
// answer instead.
juce::var answer (const juce::var& q)
{
    const auto op = q["op"].toString();
    auto* o = new juce::DynamicObject();
    // The var owns the object from the start, so the branches that return early free it without
    // further care.
    juce::var out (o);
    if (op == "name")
    {
        const auto name = buildAutosampleFileName (q["base"].toString(), q["sep"].toString(), q["midi"], q["note"], q["layers"],
                                                   q["vel"], q["c3"], q["rr"]);
        o->setProperty ("name", name);
    }
    else if (op == "velocities")
    {
        const auto list = parseVelocityLayerValues (q["on"], q["text"].toString(), q["slider"]);
        o->setProperty ("list", intList (list));
        // The first value is taken from the list just parsed, with the same slider value handed to
        // both calls, so the two answers describe one state of the controls.
        o->setProperty ("first", firstVelocityLayerValue (list, q["slider"]));
    }
    else if (op == "notes")
        o->setProperty ("list", intList (autosampleNoteList (q["start"], q["end"], q["step"])));
    else if (op == "summary")
    {
        AutosampleSummaryInputs in;
        in.rangeLow = q["rangeLow"];
        in.rangeHigh = q["rangeHigh"];
        in.stepId = q["stepId"];
        in.sustainSeconds = q["sustain"];
        in.middleCIsC3 = q["c3"];
        in.shortTail = q["shortTail"];
        in.loopMode = q["loop"];
        in.algorithmText = q["algo"].toString();
        in.fadeSeconds = q["fade"];
        // The defaults are removed first, so the summary counts just the question's velocities.
        in.velocities.clear();
        for (int i = 0; i < q["velocities"].size(); ++i)
            in.velocities.push_back (q["velocities"][i]);
        in.roundRobinVariations = q["rr"];
        in.expertWorkflow = q["expert"];
        in.zoneSmoothing = q["zone"];
        in.legacyMidi = q["legacy"];
        in.pluginSource = q["plugin"];
        in.extendedGap = q["gap"];
        const auto s = buildAutosampleSummary (in);
        o->setProperty ("status", s.statusText);
        o->setProperty ("range", s.rangeText);
        o->setProperty ("total", s.total);
        o->setProperty ("notes", s.notes);
    }
    else if (op == "scale")
    {
        const float scale = (float) (double) q["scale"];
        o->setProperty ("length", scaleUiLength (scale, q["length"]));
    }
    else if (op == "normalize" || op == "headroom" || op == "limit")
    {
        // The three operations change the buffer in place, and the answer is the whole buffer
        // afterwards at its original length.
        auto b = bufferFrom (q["audio"]);
        if (op == "normalize")
            normalizeBufferPeak (b, q["n"], (float) (double) q["db"]);
        else if (op == "headroom")
            applyTwoLayerHeadroom (b, (float) (double) q["g1"], (float) (double) q["g2"]);
        else
            limitBufferPeak (b, (float) (double) q["ceiling"]);
        o->setProperty ("audio", channelsOf (b, b.getNumSamples()));
    }
    else if (op == "shortTail")
    {
        auto b = bufferFrom (q["audio"]);
        // The returned length, not the buffer's size, decides how much audio goes into the answer.
        const int length = applyFixedShortTail (b, q["writePos"], q["mark"], q["fade"], q["shortTail"]);
        o->setProperty ("length", length);
        o->setProperty ("audio", channelsOf (b, length));
    }
    else if (op == "releaseJump")
    {
        auto b = bufferFrom (q["audio"]);
        smoothReleaseLevelJump (b, q["written"], q["sustainEnd"], q["rate"]);
        o->setProperty ("audio", channelsOf (b, b.getNumSamples()));
    }
    else if (op == "onset")
        o->setProperty ("onset", findOnsetSample (bufferFrom (q["audio"])));
    else if (op == "paramPlan" || op == "ccPlan")
    {
        const auto slots = slotsFrom (q["slots"]);
        juce::Array<juce::var> plan;
        if (op == "paramPlan")
            for (const auto& v : buildRoundRobinParamPlan (slots, pluginContextFrom (q["context"])))
                plan.add (touchesOf (v));
        else
            for (const auto& v : buildRoundRobinCcPlan (slots, q["on"], q["hardware"], q["midiOut"]))
            {
                // Each controller change becomes a two-value list of controller number and value,
                // kept in the plan's order.
                juce::Array<juce::var> pairs;
                for (const auto& [cc, value] : v)
                    pairs.add (juce::Array<juce::var> { cc, value });
                plan.add (pairs);
            }
        o->setProperty ("plan", plan);
    }
    else if (op == "preview")
    {
        const auto slots = slotsFrom (q["slots"]);
        const auto context = pluginContextFrom (q["context"]);
        // One variable goes through all the calls and its final value is answered too, so the
        // asker can check where the cycle stopped as well as the touches on the way.
        int index = q["index"];
        juce::Array<juce::var> sequence;
        for (int i = 0; i < (int) q["count"]; ++i)
            sequence.add (touchesOf (nextPreviewRoundRobinTouches (slots, context, index)));
        o->setProperty ("sequence", sequence);
        o->setProperty ("index", index);
    }
    else if (op == "noiseFloor")
    {
        const auto r = AutosampleEngine::measureNoiseFloor (bufferFrom (q["audio"]), q["n"]);
        o->setProperty ("rms", (double) r.rms);
        o->setProperty ("peak", (double) r.peak);
        o->setProperty ("text", AutosampleEngine::noiseFloorResultText (r));
    }
    else if (op == "calibration")
    {
        AutosampleEngine::CalibrationResult r;
        r.peak = (float) (double) q["peak"];
        // The gain comes from the peak and is stored before the texts are made, so the gain, its
        // text and the result text agree.
        r.gain = AutosampleEngine::calibrationGainForPeak (r.peak);
        r.count = q["count"];
        r.hardware = q["hardware"];
        r.latency = q["latency"];
        o->setProperty ("gain", (double) r.gain);
        o->setProperty ("gainText", AutosampleEngine::inputGainText (r.gain));
        o->setProperty ("text", AutosampleEngine::calibrationResultText (r));
        AutosampleEngine::CalibrationRequest request;
        request.hardwareSource = q["hardware"];
        request.rangeLow = q["rangeLow"];
        request.rangeHigh = q["rangeHigh"];
        request.stepId = q["stepId"];
        o->setProperty ("notes", intList (AutosampleEngine::calibrationNotes (request)));
    }
    else if (op == "noteName")
        o->setProperty ("name", midiNoteName (q["note"], q["c3"]));
    else if (op == "midi")
    {
        juce::Array<juce::var> messages;
        for (const auto& m : { makeNoteOnMessage (q["note"], q["vel"], q["channel"]), makeNoteOffMessage (q["note"], q["channel"]),
                               makeNoteOffAsNoteOnZero (q["note"], q["channel"]) })
        {
            // The raw bytes are answered, which tells a true note-off from a note-on of velocity
            // 0; comparing by meaning would treat them alike.
            juce::Array<juce::var> bytes;
            for (int i = 0; i < m.getRawDataSize(); ++i)
                bytes.add ((int) m.getRawData()[i]);
            messages.add (bytes);
        }
        o->setProperty ("messages", messages);
    }
    else if (op == "pluginRate")
        o->setProperty ("rate", clampPluginSampleRate (q["rate"]));
    else if (op == "layerVelocities")
    {
        // Events as [status, data1, data2, position].
        juce::MidiBuffer in, out;
        for (int i = 0; i < q["events"].size(); ++i)
        {
            const auto& e = q["events"][i];
            // MidiBuffer keeps events sorted by position, and in insertion order where positions
            // are equal. Events given at 10 and then 0 are therefore handed on as 0 and then 10.
            in.addEvent (juce::MidiMessage ((int) e[0], (int) e[1], (int) e[2]), (int) e[3]);
        }
        scaleLayerMidiVelocities (out, in, (float) (double) q["gain"], (float) (double) q["maxGain"]);
        juce::Array<juce::var> events;
        for (const auto meta : out)
        {
            const auto* d = meta.data;
            events.add (juce::Array<juce::var> { (int) d[0], (int) d[1], (int) d[2], meta.samplePosition });
        }
        o->setProperty ("events", events);
    }
    else if (op == "tailLimits")
    {
        const auto limits = hardwareTailQuietLimits ((float) (double) q["rms"], (float) (double) q["peak"], (float) (double) q["strictness"]);
        o->setProperty ("rms", (double) limits.rms);
        o->setProperty ("peak", (double) limits.peak);
    }
    else if (op == "progress")
    {
        AutosampleProgress p;
        p.done = q["done"];
        p.total = q["total"];
        p.note = q["note"];
        p.velocity = q["vel"];
        p.middleCIsC3 = q["c3"];
        p.roundRobinIndex = q["rr"];
        p.roundRobinCount = q["count"];
        o->setProperty ("text", AutosampleEngine::progressText (p));
    }
    else if (op == "job")
        return answerJob (q);
    else if (op == "jobLog")
        return answerJobLog (q);
    else if (op == "hardwareJob")
        return answerHardwareJob (q);
    else
        o->setProperty ("error", "unknown op " + op);
    return out;
}
} // namespace

int main()
{
    // Keeps JUCE's message manager alive until main returns, which plugin loading relies on. The
    // variable shares its name with the namespace, but a name before :: ignores variables, so
    // juce::JSON below still resolves.
    juce::ScopedJuceInitialiser_GUI juce;
    std::string line;
    while (std::getline (std::cin, line))
    {
        // Text that isn't valid JSON, a blank line included, parses to a void var. Its "op" is
        // then empty and the answer is the unknown op error, so each line read still gets one line
        // back.
        const auto question = juce::JSON::parse (juce::String::fromUTF8 (line.c_str()));
        // The `true` keeps the JSON on one line, as the protocol needs. The flush matters because
        // the asker may wait for this answer before sending the next question, and a buffered
        // answer would leave both sides waiting.
        std::cout << juce::JSON::toString (answer (question), true).toStdString() << "\n" << std::flush;
    }
    return 0;
}
