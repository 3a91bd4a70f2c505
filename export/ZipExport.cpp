#include "export/ZipExport.h"

#include "base/Arithmetic.h"
#include "base/ParallelFor.h"
#include "export/BentoExport.h"
#include "export/DecentSamplerExport.h"
#include "export/ExportAudio.h"
#include "export/ExportRegion.h"
#include "export/ExportSet.h"
#include "export/ExportSettings.h"
#include "export/ExsExport.h"
#include "export/LoopReplacement.h"
#include "export/OpXyExport.h"
#include "export/SfzExport.h"
#include "export/TonverkExport.h"
#include "export/WavExport.h"
#include "loop/LoopEngine.h"
#include "model/CodePoints.h"
#include "model/ExportNames.h"
#include "model/NoteNames.h"
#include "model/SampleGrouping.h"
#include "model/ZipArchiveWriter.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <set>

namespace
{
/** Keeps the first L = loop end + 32 frames (silence where the audio is shorter) and fades the
    frames after the loop end down to zero, into a new buffer. Runs on the finished loop points, after
    every step that can move them, so the fade never reaches into the loop: a fade inside it would dip
    on every pass of a sampler that plays the loop as it is. */
juce::AudioBuffer<float> cutTailAfterLoop (const juce::AudioBuffer<float>& audio, int loopStart, int& loopEnd,
                                           double sampleRate)
{
    const int n = audio.getNumSamples();
    const int length = std::max ({ 1, loopStart + 1, loopEnd + 32 });
    juce::AudioBuffer<float> cut (audio.getNumChannels(), length);
    cut.clear();
    for (int ch = 0; ch < audio.getNumChannels(); ++ch)
        cut.copyFrom (ch, 0, audio, ch, 0, std::min (n, length));

    loopEnd = std::min (loopEnd, length);
    const int fade = std::min (std::max (12, corvanta::roundToInt (sampleRate * 0.0025)), length - loopEnd);
    if (fade > 1)
        for (int ch = 0; ch < cut.getNumChannels(); ++ch)
        {
            float* data = cut.getWritePointer (ch);
            for (int j = 0; j < fade; ++j)
                data[length - fade + j] *= (float) std::cos ((double) j / (fade - 1) * juce::MathConstants<double>::halfPi);
        }
    return cut;
}

/** Before a cut tail, what lies far beyond the loop end is left out unfaded, so the conversions do
    not work on audio the cut removes anyway. The kept margin covers the 32 frames of the tail, the
    room the re-placed loop end may move and the interpolator's reach, at the export rate and after a
    transposition shortens the audio. */
int framesKeptBeforeCut (int loopEnd, double rateRatio, double transposeSemitones)
{
    const double shrink = std::max (1.0, 1.0 / std::max (1.0e-3, rateRatio)) * std::max (1.0, std::pow (2.0, transposeSemitones / 12.0));
    return loopEnd + 32 + 64 + (int) std::ceil (96.0 * shrink);
}

void extendWithSilence (juce::AudioBuffer<float>& audio, int length)
{
    if (audio.getNumSamples() >= length)
        return;
    juce::AudioBuffer<float> longer (audio.getNumChannels(), length);
    longer.clear();
    for (int ch = 0; ch < audio.getNumChannels(); ++ch)
        longer.copyFrom (ch, 0, audio, ch, 0, audio.getNumSamples());
    audio = std::move (longer);
}

void makeStereo (juce::AudioBuffer<float>& audio)
{
    if (audio.getNumChannels() != 1)
        return;
    juce::AudioBuffer<float> stereo (2, audio.getNumSamples());
    stereo.copyFrom (0, 0, audio, 0, 0, audio.getNumSamples());
    stereo.copyFrom (1, 0, audio, 0, 0, audio.getNumSamples());
    audio = std::move (stereo);
}

juce::String loopOnlyHint (bool loopOnly)
{
    return loopOnly ? " Loop-only mode skips samples without a valid loop." : "";
}

/** One rendered sample: what the steps made of it, and its WAV file when it gets one. Made on any
    thread from the sample alone; the batch's counters and records are filled in export order. */
struct RenderedSample
{
    bool present = false;           // false: no channels or frames, skipped without a message
    bool oneShot = false;
    bool loopOnlySkipped = false;
    bool looped = false;
    int loopStart = 0, loopEnd = 0, crossfade = 0;
    int frames = 0, channels = 0, rate = 0, bitDepth = 24;
    float levelGain = 1.0f;
    size_t wavBytes = 0;            // the WAV (Tonverk+: its stretch of the pool) is in the worker's buffer
    uint32_t wavCrc = 0;
    /** Tonverk+, when no step changed the sample's audio: a view of it, packed as it is written. */
    std::optional<juce::AudioBuffer<float>> unchangedAudio;
};

/** Frames packed at once where a sample's audio goes into the Tonverk+ pool as it is written. */
constexpr int poolFramesPerPiece = 1 << 16;

/** The audio as the Tonverk+ pool holds it: a mono sample in a stereo pool plays on both sides
    (its one channel twice, through `both`). */
const juce::AudioBuffer<float>& withPoolChannels (const juce::AudioBuffer<float>& audio, int poolChannels, float* both[2],
                                                  std::optional<juce::AudioBuffer<float>>& twice)
{
    if (audio.getNumChannels() >= poolChannels)
        return audio;
    both[0] = both[1] = const_cast<float*> (audio.getReadPointer (0));
    twice.emplace (both, 2, audio.getNumSamples());
    return *twice;
}

/** A WAV buffer reused from one sample to the next: touching fresh memory for every file cost
    more than packing its samples. */
struct WavBuffer
{
    juce::HeapBlock<uint8_t> bytes;
    size_t capacity = 0;

    uint8_t* ensure (size_t size)
    {
        if (size > capacity)
        {
            bytes.malloc (size); // frees the smaller block first
            capacity = size;
        }
        return bytes.get();
    }
};
} // namespace

juce::File withZipExtension (const juce::File& chosen)
{
    if (chosen.getFileExtension().toLowerCase() == ".zip")
        return chosen;
    return chosen.withFileExtension (".zip");
}

juce::String exportZipDefaultFileName (const juce::String& presetBaseName)
{
    auto name = limitUtf8Bytes (sanitizeFileName (stripConsolidatedSuffix (presetBaseName.trim())), 255 - 4);
    if (name.isEmpty())
        name = "Corvanta Export";
    return name + ".zip";
}

namespace
{
/** Everything decided before the first sample is rendered: the folders, the set's structure, which
    samples each target keeps and every entry's name. */
struct ZipExportPlan
{
    juce::String targetId;
    juce::String baseName;
    juce::String folderP, folderOpXy, folderA, wavFolder;
    ExportSet set;
    std::vector<int> planned;           // the samples that get a WAV, in export order
    int opXySkipped = 0;
    int bentoSkipped = 0;
};

/** A path component of an archive is at most 255 bytes; the preset folder leaves room for the
    longest mapping extension (".dspreset"), a WAV name for ".wav". */
constexpr int maxFolderBytes = 255 - 9;
constexpr int maxWavStemBytes = 255 - 4;
/** The base name is shortened first so that the tokens after it (note, layer, take) survive; the
    rest of the room is left for the tokens the uniqueness pass may add. */
constexpr int wavStemBytesForBase = maxWavStemBytes - 16;

/** The sample's entry name for the target with the base name shortened, when needed, until the
    name fits the byte budget. */
juce::String fittedExportName (const SampleModel& sample, int index, const juce::String& targetId,
                               const juce::String& baseName, const ExportNameTokens& tokens)
{
    auto base = baseName;
    auto name = exportNameWithTokens (sample, index, targetId, base, tokens);
    for (int attempt = 0; attempt < 4 && base.isNotEmpty(); ++attempt)
    {
        const int excess = utf8ByteCount (sanitizeFileName (name)) - wavStemBytesForBase;
        if (excess <= 0)
            break;
        base = limitUtf8Bytes (base, std::max (0, utf8ByteCount (base) - excess));
        name = exportNameWithTokens (sample, index, targetId, base, tokens);
    }
    return name;
}

/** Reads the structure of the set once and names every entry. An empty selection gives no plan. */
std::optional<ZipExportPlan> planZipExport (std::vector<SampleModel>& samples, const ZipExportSettings& settings)
{
    ZipExportPlan plan;
    plan.targetId = exportTargetIdString (settings.targetId);
    // The preset name goes into the mapping texts as it is, so it carries only what UTF-8 can.
    plan.baseName = withEncodableCodePoints (stripConsolidatedSuffix (settings.presetBaseName.trim()));
    const auto& targetId = plan.targetId;

    for (auto& s : samples)
        applyVelocityFromName (s);
    normalizeSampleGrouping (samples);

    // A base name that sanitises to nothing (".." for one) falls back like an empty one.
    const auto folderName = [&plan] (const char* fallback)
    {
        const auto name = limitUtf8Bytes (sanitizeFileName (plan.baseName), maxFolderBytes);
        return name.isEmpty() ? juce::String (fallback) : name;
    };
    plan.folderP = folderName ("preset");
    plan.folderOpXy = plan.folderP + ".preset";
    plan.folderA = limitUtf8Bytes (asciiExportName (plan.baseName.isEmpty() ? juce::String ("preset") : plan.baseName), maxFolderBytes);
    plan.wavFolder = targetId == "op-xy" ? plan.folderOpXy
                   : targetId == "exs"   ? plan.folderA
                   : targetId == "wav"   ? folderName ("samples")
                                         : plan.folderP;

    std::vector<int> selection;
    for (size_t i = 0; i < samples.size(); ++i)
        if (samples[i].includeInExport)
            selection.push_back ((int) i);
    if (selection.empty())
        return std::nullopt;

    plan.set = decideExportSet (samples, selection);

    std::set<int> opXyKept;
    if (targetId == "op-xy")
        for (const int i : opXyKeptSelection (plan.set, selection, &plan.opXySkipped))
            opXyKept.insert (i);

    // The batch's entry names are settled before anything is rendered: they say the layer and the
    // take the set decided, never what an earlier export left in the samples' exportName, and no
    // two samples share an entry.
    std::vector<juce::String> names;
    std::vector<ExportNameTokens> tokens;
    int plannedIndex = 0;
    for (const int index : selection)
    {
        const auto& s = samples[(size_t) index];
        if (targetId == "op-xy" && opXyKept.count (index) == 0)
            continue;
        const auto* member = plan.set.memberFor (index);
        // Bento holds no takes: every layer keeps its first.
        if (targetId == "bento" && member != nullptr && member->take > 1)
        {
            ++plan.bentoSkipped;
            continue;
        }
        tokens.push_back (exportEntryTokens (member, targetId, plan.set));
        names.push_back (fittedExportName (s, plannedIndex, targetId, plan.baseName, tokens.back()));
        plan.planned.push_back (index);
        if (s.audio.get().getNumChannels() > 0 && s.audio.get().getNumSamples() > 0)
            ++plannedIndex;
    }
    const auto unique = limitExportNameBytes (uniqueExportNames (names, tokens, targetId), maxWavStemBytes);
    for (size_t i = 0; i < plan.planned.size(); ++i)
        samples[(size_t) plan.planned[i]].exportName = unique[i];
    return plan;
}

/** The target's mapping file (and the DecentSampler image), after the WAVs, in the target's folder.
    False when the archive refused one (its error says why). */
bool addMappingEntries (const ZipExportPlan& plan, juce::Array<juce::var>& regions, const ZipExportSettings& settings,
                        corvanta::ZipArchiveWriter& zip)
{
    const auto now = juce::Time::getCurrentTime();
    const auto addText = [&zip, &now] (const juce::String& text, const juce::String& path) { return zip.addText (text, path, now); };
    if (plan.targetId == "tonverk")
        return addText (writeElmultiMapping (regions, settings.loopOnRelease, plan.baseName), plan.folderP + "/" + plan.folderP + ".elmulti");
    if (plan.targetId == "tonverk_cv")
        return addText (writeElmultiMappingPooled (regions, settings.loopOnRelease, plan.baseName), plan.folderP + "/" + plan.folderP + ".elmulti");
    if (plan.targetId == "op-xy")
    {
        assignOpXyKeyRanges (regions);
        return addText (writeOpXyPatch (regions, sanitizeFileName (plan.baseName)), plan.folderOpXy + "/patch.json");
    }
    if (plan.targetId == "bento")
        return addText (writeBentoPreset (regions, plan.baseName), plan.folderP + "/patch.xml");
    if (plan.targetId == "other")
    {
        const auto sfz = writeSfzMapping (regions);
        return sfz.isEmpty() || addText (sfz, plan.folderP + "/" + plan.folderP + ".sfz");
    }
    if (plan.targetId == "exs")
    {
        const auto exs = writeExsInstrument (plan.folderA, regions);
        return exs.getSize() == 0
               || zip.addData (exs.getData(), exs.getSize(), plan.folderA + "/" + plan.folderA + ".exs",
                               corvanta::ZipArchiveWriter::Compression::deflate, now);
    }
    if (plan.targetId == "decent")
    {
        const bool withBackground = settings.decentBackgroundImage.existsAsFile();
        const auto preset = writeDecentSamplerPreset (regions, withBackground);
        if (preset.isEmpty())
            return true;
        return addText (preset, plan.folderP + "/" + plan.folderP + ".dspreset")
               && (! withBackground
                   || zip.addFile (settings.decentBackgroundImage, plan.folderP + "/Images/ds_background.png",
                                   corvanta::ZipArchiveWriter::Compression::deflate,
                                   settings.decentBackgroundImage.getLastModificationTime()));
    }
    return true;
}

/** The facts of the WAV a region plays (for Tonverk+ its stretch of the pool). */
void describeWav (ExportSampleFacts& facts, const juce::String& wavName, int frames, int channels, int rate, int bitDepth,
                  bool looped, int loopStart, int loopEnd, int crossfade)
{
    facts.wavName = wavName;
    facts.frames = frames;
    facts.channels = channels;
    facts.sampleRate = rate;
    facts.bitDepth = bitDepth;
    facts.looped = looped;
    facts.loopStart = loopStart;
    facts.loopEnd = loopEnd;
    facts.crossfadeSamples = crossfade;
}

/** What every sample of one export shares. */
struct RenderContext
{
    const ZipExportSettings& settings;
    const ZipExportPlan& plan;
    bool cutTail = false;
    bool multiLayer = false;
    float exportPeak = -0.1f;
    /** The channels of the Tonverk+ pool: its samples' most. */
    int poolChannels = 1;
};

double sourceRateOf (const SampleModel& s)
{
    return s.sampleRate > 0.0 ? s.sampleRate : 44100.0;
}

double exportRateOf (const SampleModel& s, const ZipExportSettings& settings)
{
    return settings.formatId == exportFormatOriginal ? sourceRateOf (s) : exportFormatSampleRate (settings.formatId);
}

/** The Tonverk+ pool as it is decided before any sample renders: its channels (its samples'
    most), its rate and depth (which every sample must share) and a bound of its length, which
    decides whether its archive entry needs ZIP64 sizes. A sample that Loop only skips for want of
    a loop does not count. */
struct PoolShape
{
    int channels = 1, rate = 0, bitDepth = 24;
    uint64_t mostBytes = 0;
    juce::String failure; // the status when the samples cannot share one pool
};

PoolShape poolShapeFor (const std::vector<SampleModel>& samples, const ZipExportPlan& plan, const ZipExportSettings& settings)
{
    PoolShape shape;
    bool moreThanTwo = false, mixed = false, first = true;
    double mostFrames = 0.0;
    for (const int index : plan.planned)
    {
        const auto& s = samples[(size_t) index];
        const auto& audio = s.audio.get();
        if (audio.getNumChannels() <= 0 || audio.getNumSamples() <= 0
            || (settings.loopOnly && ! isSampleExportedLooped (s, settings.loopModeEnabled)))
            continue;
        moreThanTwo = moreThanTwo || audio.getNumChannels() > 2;
        shape.channels = std::max (shape.channels, audio.getNumChannels());
        const double exportRate = exportRateOf (s, settings);
        const int rate = corvanta::roundToInt (exportRate);
        const int depth = exportWrittenBitDepth (exportFormatBitDepth (settings.formatId, s));
        if (first)
        {
            shape.rate = rate;
            shape.bitDepth = depth;
        }
        else
        {
            mostFrames += tonverkPoolGapFrames;
        }
        mixed = mixed || rate != shape.rate || depth != shape.bitDepth;
        first = false;
        // A rate change and a transposition down lengthen the audio; the tail and the guard after
        // the loop add a few frames.
        const double transpose = s.importSfzTransposeSemitones + s.importSfzTuneCents / 100.0;
        mostFrames += (double) audio.getNumSamples() * std::max (1.0, exportRate / sourceRateOf (s))
                          * std::max (1.0, std::pow (2.0, -transpose / 12.0))
                      + 256.0;
    }
    if (moreThanTwo)
        shape.failure = "Tonverk+ pool export: a sample has more than 2 channels (not supported).";
    else if (mixed)
        shape.failure = "Tonverk+ pool export failed: mixed sample rates or bit depths in one batch.";
    const double bytesPerFrame = shape.channels * (shape.bitDepth == 24 ? 3.0 : 2.0);
    shape.mostBytes = (uint64_t) std::min (1.0e19, mostFrames * bytesPerFrame + kExportWavDataStart + 4096.0);
    return shape;
}

/** Renders one sample as the target gets it: rate conversion, crossfade, transposition, tail cut,
    channels, level, LOOP ONLY and the guard after the loop; then its WAV file (for the Tonverk+
    pool its packed frames) into `wav`, with the CRC computed while the bytes are still in the cache. Reads
    the sample and nothing else the batch changes, so samples render on any thread. */
RenderedSample renderSample (const SampleModel& s, int index, const RenderContext& context, WavBuffer& wav)
{
    const auto& settings = context.settings;
    const auto& targetId = context.plan.targetId;
    const auto& set = context.plan.set;
    const bool cutTail = context.cutTail;
    RenderedSample out;

    const auto& source = s.audio.get();
    if (source.getNumChannels() <= 0 || source.getNumSamples() <= 0)
        return out;
    out.present = true;

    const int n = source.getNumSamples();
    int loopStart = (int) std::clamp<int64_t> (s.loopStart, 0, std::max (0, n - 2));
    int loopEnd = (int) std::clamp<int64_t> (s.loopEnd, loopStart + 1, n);
    int crossfade = s.crossfadeSamples;
    const bool looped = isSampleExportedLooped (s, settings.loopModeEnabled);

    const int formatId = settings.formatId;
    const double sourceRate = sourceRateOf (s);
    const double exportRate = exportRateOf (s, settings);
    const int bitDepth = exportWrittenBitDepth (exportFormatBitDepth (formatId, s));

    // No step writes into the audio it is given: each one that changes it (the rate conversion,
    // the crossfade, the transposition, the tail cut, the stereo copy, LOOP ONLY, the guard)
    // makes a new buffer, and the level is a gain applied as the samples are written. So the
    // audio starts as a view of the shared source, and nothing is copied that no step changes.
    // Under a cut tail the view ends where the cut will (framesKeptBeforeCut): the conversions
    // do not work on audio the cut removes anyway.
    const double transposeSemitones = targetId != "other" ? s.importSfzTransposeSemitones + s.importSfzTuneCents / 100.0 : 0.0;
    const bool rateChange = std::abs (exportRate - sourceRate) > 0.001;
    const int viewFrames = cutTail && looped
                               ? std::min (n, framesKeptBeforeCut (loopEnd, exportRate / sourceRate, transposeSemitones))
                               : n;
    juce::AudioBuffer<float> audio (const_cast<float* const*> (source.getArrayOfReadPointers()), source.getNumChannels(),
                                    viewFrames);

    const int root = s.rootNote >= 0 && s.rootNote <= 127 ? s.rootNote : -1;
    // Whether the crossfade will be rendered into the audio; without it the seam is a hard cut.
    const auto crossfadeRendered = [&s] (int frames) { return s.helixMode || frames > 7; };

    if (rateChange)
    {
        audio = resampleBuffer (audio, sourceRate, exportRate, settings.resampleWorkers);
        const double r = exportRate / sourceRate;
        crossfade = std::max (0, (int) std::floor (crossfade * r));
        if (looped && settings.seamPreservingConversion)
        {
            const auto placed = placeConvertedLoop (audio, r, loopStart, loopEnd, exportRate, root, crossfade,
                                                    ! crossfadeRendered (crossfade));
            loopStart = placed.loopStart;
            loopEnd = placed.loopEnd;
        }
        else
        {
            loopStart = std::max (0, (int) std::floor (loopStart * r));
            loopEnd = std::max (loopStart + 1, (int) std::floor (loopEnd * r));
        }
        loopEnd = std::min (loopEnd, audio.getNumSamples());
    }

    bool crossfadeBaked = false;
    if (looped)
    {
        crossfade = std::clamp (crossfade, 0, (loopEnd - loopStart) / 2);
        if (crossfadeRendered (crossfade))
        {
            crossfadeBaked = true;
            // The render is a new buffer: the audio before it stays as it was for the release tail.
            const juce::String mode = s.fluxMode ? "flux" : (s.helixMode ? "helix" : "algo1");
            auto withCrossfade = corvanta::LoopEngine::renderCrossfadedLoop (
                audio, loopStart, loopEnd, crossfade, exportRate, root, mode,
                s.crossfadeCurve.isEmpty() ? juce::String ("equal") : s.crossfadeCurve, s.helixAssistPercent,
                s.helixBlendPreset);
            if (isReleaseTailActiveForSample (s, settings.releaseTailToggleOn, settings.loopCreatorAlgorithm))
                corvanta::LoopEngine::renderReleaseTail (withCrossfade, audio, loopStart, loopEnd, exportRate, root);
            audio = std::move (withCrossfade);
        }
    }
    else
    {
        out.oneShot = true;
    }

    if (transposeSemitones != 0.0)
    {
        const int framesBefore = audio.getNumSamples(), startBefore = loopStart, endBefore = loopEnd;
        transposeSampleLoopPoints (audio, exportRate, loopStart, loopEnd, crossfade, transposeSemitones);
        // A hard seam is re-placed on the shifted audio like after a rate change; a rendered
        // crossfade is part of the audio now and moves with the scaled points.
        if (looped && settings.seamPreservingConversion && ! crossfadeBaked && audio.getNumSamples() != framesBefore)
        {
            const auto placed = placeConvertedLoop (audio, (double) audio.getNumSamples() / std::max (1, framesBefore),
                                                    startBefore, endBefore, exportRate, -1, crossfade, true);
            loopStart = placed.loopStart;
            loopEnd = placed.loopEnd;
        }
    }

    // The loop points are final now: the tail is cut and faded after them.
    if (cutTail && looped)
        audio = cutTailAfterLoop (audio, loopStart, loopEnd, exportRate);

    if (targetId == "other" || targetId == "exs")
        makeStereo (audio);

    // Layers and takes of a note share one gain, so their levels keep the source's ratios.
    const auto* member = set.memberFor (index);
    const float levelGain = context.multiLayer ? exportCeilingGain (audio, member != nullptr ? set.limiterGainFor (*member) : 1.0f)
                                               : exportPeakGain (audio, context.exportPeak);

    if (settings.loopOnly)
    {
        const int length = audio.getNumSamples();
        const int ls = std::clamp (loopStart, 0, length);
        const int le = std::clamp (loopEnd, 0, length);
        if (! looped || le - ls < 2)
        {
            out.loopOnlySkipped = true;
            return out;
        }
        juce::AudioBuffer<float> loopOnlyAudio (audio.getNumChannels(), le - ls);
        for (int ch = 0; ch < audio.getNumChannels(); ++ch)
            loopOnlyAudio.copyFrom (ch, 0, audio, ch, ls, le - ls);
        audio = std::move (loopOnlyAudio);
        loopStart = 0;
        loopEnd = le - ls;
        crossfade = std::min (crossfade, loopEnd / 2);
    }

    if (looped)
    {
        extendWithSilence (audio, std::max (loopStart + 1, loopEnd + 32));
        loopEnd = std::clamp (loopEnd, loopStart + 1, audio.getNumSamples());
    }

    out.looped = looped;
    out.loopStart = loopStart;
    out.loopEnd = loopEnd;
    out.crossfade = crossfade;
    out.frames = audio.getNumSamples();
    out.channels = audio.getNumChannels();
    out.rate = corvanta::roundToInt (exportRate);
    out.bitDepth = bitDepth;
    out.levelGain = levelGain;
    if (targetId == "tonverk_cv")
    {
        // Its stretch of the pooled WAV: the frames with the pool's channels and its own level.
        // Audio no step changed is still the sample's own: it is packed a stretch at a time as it
        // is written, and nothing is held for it meanwhile.
        const int bytesPerFrame = context.poolChannels * (bitDepth == 24 ? 3 : 2);
        out.wavBytes = (size_t) out.frames * (size_t) bytesPerFrame;
        if (audio.getReadPointer (0) == source.getReadPointer (0))
        {
            out.unchangedAudio.emplace (audio);
            return out;
        }
        auto* bytes = wav.ensure (out.wavBytes + 8); // the packing stores whole words
        float* both[2] = {};
        std::optional<juce::AudioBuffer<float>> twice;
        packExportWavFrames (bytes, withPoolChannels (audio, context.poolChannels, both, twice), 0, out.frames, bitDepth, levelGain);
        out.wavCrc = corvanta::ZipArchiveWriter::crc32 (bytes, out.wavBytes);
        return out;
    }
    out.wavBytes = exportWavByteCount (audio, bitDepth, looped);
    auto* bytes = wav.ensure (out.wavBytes);
    writeWavWithSmplChunkInto (bytes, audio, out.rate, bitDepth, loopStart, loopEnd, root < 0 ? 60 : root, looped, levelGain);
    out.wavCrc = corvanta::ZipArchiveWriter::crc32 (bytes, out.wavBytes);
    return out;
}

/** Samples rendered at once: a few per worker, so one slow sample does not leave the others idle
    while the finished ones are written. Each slot keeps its WAV buffer from one round to the next. */
int samplesPerRound (int workers)
{
    return std::max (1, workers) * 2;
}
} // namespace

bool prepareZipExport (std::vector<SampleModel>& samples, const ZipExportSettings& settings)
{
    return planZipExport (samples, settings).has_value();
}

ZipExportOutcome runZipExport (const juce::File& zipFile, std::vector<SampleModel>& samples,
                               const ZipExportSettings& settings)
{
    ZipExportOutcome outcome;
    outcome.zipFile = zipFile;

    const auto maybePlan = planZipExport (samples, settings);
    if (! maybePlan.has_value())
    {
        outcome.status = "Export skipped: no samples selected (toggle Export on at least one sample).";
        return outcome;
    }
    const auto& plan = *maybePlan;
    const auto& targetId = plan.targetId;
    const auto& baseName = plan.baseName;
    const auto& folderP = plan.folderP;
    const auto& set = plan.set;

    const auto regionTarget = exportRegionTargetForId (targetId);
    const bool multiLayer = set.isMultiLayer();
    // The Tonverk+ pool's shape is settled first: each sample's frames go into the archive as
    // soon as they are rendered, so the pool is never held.
    const bool pooled = targetId == "tonverk_cv";
    PoolShape pool;
    if (pooled)
    {
        pool = poolShapeFor (samples, plan, settings);
        if (pool.failure.isNotEmpty())
        {
            outcome.status = pool.failure;
            return outcome;
        }
    }
    const RenderContext context { settings, plan, settings.tailModeId == 1, multiLayer,
                                  (float) juce::jlimit (-3.0, -0.1, settings.exportPeakDb), pool.channels };

    juce::Array<juce::var> regions;
    // What the mapping says of each sample in the pool; which one is last is known at the end.
    std::vector<ExportSampleFacts> poolRegions;
    int64_t poolFrames = 0;
    const auto poolName = folderP + ".wav";
    const int poolBytesPerFrame = pool.channels * (pool.bitDepth == 24 ? 3 : 2);
    const std::vector<uint8_t> poolGap ((size_t) tonverkPoolGapFrames * (size_t) poolBytesPerFrame, 0);
    WavBuffer poolPiece;
    int loopOnlySkipped = 0, oneShots = 0, wavCount = 0;
    std::vector<int> written;

    // The archive is opened with the first file it gets: a batch that yields no WAV leaves no file,
    // and each WAV goes out as soon as it is made, so no batch holds all of its audio.
    std::unique_ptr<corvanta::ZipArchiveWriter> zip;
    const auto openArchive = [&zip, &zipFile, &settings, &outcome]
    {
        if (zip != nullptr)
            return true;
        zip = std::make_unique<corvanta::ZipArchiveWriter> (zipFile);
        if (! zip->isOpen())
        {
            outcome.status = "Export failed: could not write ZIP file " + zipFile.getFullPathName() + ": " + zip->getError() + ".";
            return false;
        }
        zip->setDeflateLevel (settings.zipCompressionLevel);
        return true;
    };
    const auto writeFailed = [&zip, &zipFile, &outcome]
    {
        outcome.status = "Export failed: ZIP write failed for " + zipFile.getFullPathName() + ": " + zip->getError() + ".";
        return outcome;
    };

    const int workers = settings.resampleWorkers > 0 ? settings.resampleWorkers : corvanta::defaultParallelWorkers();
    const int round = samplesPerRound (workers);
    std::vector<WavBuffer> buffers ((size_t) std::min<size_t> ((size_t) round, plan.planned.size()));
    std::vector<RenderedSample> rendered (buffers.size());
    const auto total = plan.planned.size();
    const auto reportProgress = [&settings, total] (size_t position)
    {
        if (settings.progress != nullptr)
            settings.progress ((double) position / (double) total,
                               "Exporting " + juce::String ((int) position + 1) + " of " + juce::String ((int) total));
    };
    const auto cancelled = [&settings, &outcome]
    {
        if (settings.cancel == nullptr || ! settings.cancel->load())
            return false;
        outcome.status = "Export cancelled.";
        return true;
    };
    for (size_t first = 0; first < total; first += (size_t) round)
    {
        // The archive is a temporary file until it is committed: stopped here, it goes with `zip`.
        if (cancelled())
            return outcome;
        const int count = (int) std::min<size_t> ((size_t) round, total - first);
        reportProgress (first); // the round renders before its first WAV is written
        corvanta::parallelFor (count, workers,
                               [&] (int j)
                               {
                                   const int index = plan.planned[first + (size_t) j];
                                   rendered[(size_t) j] = renderSample (samples[(size_t) index], index, context, buffers[(size_t) j]);
                               });

        for (int j = 0; j < count; ++j)
        {
            const size_t position = first + (size_t) j;
            reportProgress (position);
            const int index = plan.planned[position];
            auto& s = samples[(size_t) index];
            auto& r = rendered[(size_t) j];
            if (! r.present)
                continue;
            if (r.oneShot)
                ++oneShots;
            if (r.loopOnlySkipped)
            {
                ++loopOnlySkipped;
                continue;
            }
            // Every sample with audio is a member of the set.
            const auto* member = set.memberFor (index);
            jassert (member != nullptr);
            const ExportSetMember outside;
            const auto& place = member != nullptr ? *member : outside;

            if (pooled)
            {
                auto region = exportFactsFromSample (s, place);
                describeWav (region, poolName, r.frames, pool.channels, pool.rate, pool.bitDepth, r.looped, r.loopStart, r.loopEnd,
                             r.crossfade);

                // The pooled WAV's header holds its length: placeholders until the last sample is in.
                if (poolRegions.empty())
                {
                    if (! openArchive())
                        return outcome;
                    const uint8_t head[kExportWavDataStart] = {};
                    if (! zip->beginStoredEntryOfUnknownSize (folderP + "/" + poolName, pool.mostBytes, sizeof (head))
                        || ! zip->writeStoredPiece (head, sizeof (head)))
                        return writeFailed();
                }
                else if (! zip->writeStoredPiece (poolGap.data(), poolGap.size()))
                {
                    return writeFailed();
                }
                poolFrames += (poolRegions.empty() ? 0 : tonverkPoolGapFrames) + (int64_t) r.frames;
                if (poolFrames > 2147483647)
                {
                    outcome.status = "Tonverk+ pool export failed: invalid total audio length.";
                    return outcome;
                }
                region.poolOffset = (int) (poolFrames - r.frames);
                if (r.unchangedAudio.has_value())
                {
                    float* both[2] = {};
                    std::optional<juce::AudioBuffer<float>> twice;
                    const auto& audio = withPoolChannels (*r.unchangedAudio, pool.channels, both, twice);
                    auto* bytes = poolPiece.ensure ((size_t) poolFramesPerPiece * (size_t) poolBytesPerFrame + 8);
                    for (int at = 0; at < r.frames; at += poolFramesPerPiece)
                    {
                        const int frames = std::min (poolFramesPerPiece, r.frames - at);
                        packExportWavFrames (bytes, audio, at, frames, pool.bitDepth, r.levelGain);
                        if (! zip->writeStoredPiece (bytes, (size_t) frames * (size_t) poolBytesPerFrame))
                            return writeFailed();
                    }
                }
                else if (! zip->writeStoredPiece (buffers[(size_t) j].bytes.get(), r.wavBytes, r.wavCrc))
                {
                    return writeFailed();
                }
                poolRegions.push_back (region);
                written.push_back (index);
                continue;
            }

            const juce::String wavName = sanitizeFileName (s.exportName) + ".wav";
            if (! openArchive())
                return outcome;
            if (! zip->addStoredWithCrc (buffers[(size_t) j].bytes.get(), r.wavBytes, r.wavCrc, plan.wavFolder + "/" + wavName))
                return writeFailed();
            written.push_back (index);

            if (regionTarget.has_value())
            {
                auto facts = exportFactsFromSample (s, place);
                describeWav (facts, wavName, r.frames, r.channels, r.rate, r.bitDepth, r.looped, r.loopStart, r.loopEnd, r.crossfade);
                facts.wavBytes = (int) r.wavBytes;
                regions.add (buildExportRegion (*regionTarget, facts));
            }
            ++wavCount;
        }
    }
    buffers.clear();
    rendered.clear();

    if (pooled)
    {
        if (poolRegions.empty())
        {
            outcome.status = "Export produced no pooled regions." + loopOnlyHint (settings.loopOnly);
            return outcome;
        }
        poolRegions.back().lastInPool = true;
        for (const auto& facts : poolRegions)
            regions.add (buildExportRegion (ExportRegionTarget::tonverkPlus, facts));
        // The trailer after the last sample, and the header now that the length is known.
        uint8_t trailer[256], head[kExportWavDataStart];
        const auto trailerBytes = writeExportWavTrailer (trailer, pool.channels, (int) poolFrames, pool.rate, pool.bitDepth, 0, 0, 60, false);
        writeExportWavHeader (head, pool.channels, (int) poolFrames, pool.rate, pool.bitDepth, false);
        if (! zip->writeStoredPiece (trailer, trailerBytes) || ! zip->endStoredEntry (head))
            return writeFailed();
        wavCount = (int) poolRegions.size();
    }

    if (wavCount == 0)
    {
        outcome.status = "Export produced no WAV files." + loopOnlyHint (settings.loopOnly);
        return outcome;
    }

    if (settings.progress != nullptr)
        settings.progress (1.0, "Writing ZIP");
    if (cancelled())
        return outcome;
    if (! addMappingEntries (plan, regions, settings, *zip) || ! zip->commit())
        return writeFailed();
    zip.reset();

    outcome.zipWritten = true;
    outcome.writtenSamples = std::move (written);
    outcome.pooled = pooled;
    outcome.fileCount = wavCount;
    outcome.zipBytes = zipFile.getSize();
    outcome.presetName = baseName.isEmpty() ? juce::String ("preset") : baseName;

    juce::String status ("Export done: ");
    if (outcome.pooled)
        status << "1 pooled WAV + .elmulti (" << wavCount << " region(s), gap " << tonverkPoolGapFrames << " samples)";
    else
        status << wavCount << " files";
    status << " in " << zipFile.getFullPathName() << "  |  One-Shots: " << oneShots;
    if (targetId == "op-xy" && plan.opXySkipped > 0)
        status << "  |  OP-XY: " << plan.opXySkipped << " velocity layers skipped (1 per note kept)";
    if (targetId == "bento" && plan.bentoSkipped > 0)
        status << "  |  Bento: " << plan.bentoSkipped << " round robin variants skipped (not supported).";
    if (settings.loopOnly && loopOnlySkipped > 0)
        status << "  |  Loop-only: " << loopOnlySkipped << " sample(s) skipped (no loop).";
    if (multiLayer)
        status << "  |  Export Peak disabled (multi-layer batch).";
    else
        status << "  |  Peak: " << juce::String (corvanta::formatOneDecimal (context.exportPeak)) << " dBFS";
    outcome.status = status;
    return outcome;
}
