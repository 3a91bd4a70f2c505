#include "export/ZipExport.h"

#include "base/Arithmetic.h"
#include "base/AtomicFileWriter.h"
#include "export/BentoExport.h"
#include "export/DecentSamplerExport.h"
#include "export/ExportAudio.h"
#include "export/ExportRegion.h"
#include "export/ExportSettings.h"
#include "export/ExsExport.h"
#include "export/LoopReplacement.h"
#include "export/OpXyExport.h"
#include "export/SfzExport.h"
#include "export/TonverkExport.h"
#include "export/WavExport.h"
#include "loop/LoopEngine.h"
#include "model/ExportNames.h"
#include "model/NoteNames.h"
#include "model/SampleGrouping.h"
#include "model/ZipArchiveWriter.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>

namespace
{
/** One rendered sample waiting for the Tonverk+ pool. */
struct PooledExportEntry
{
    juce::AudioBuffer<float> audio;
    bool hasLoop = false;
    int loopStart = 0;
    int loopEnd = 0;           // exclusive
    int crossfadeSamples = 0;
    int rootNote = 60;         // raw, -1 for none
    int velocity = 127;
    int rrIndex = 0;
    int sampleRate = 48000;
    int bitDepth = 24;
    bool autosampleUsedVelocityLayers = false;
    float levelGain = 1.0f;    // applied as the entry is copied into the pool
};

/** The temporary WAVs of one export, removed when it ends on every path. */
struct TemporaryWavs
{
    juce::Array<juce::File> files;
    ~TemporaryWavs()
    {
        for (const auto& f : files)
            f.deleteFile();
    }
};

juce::File newTemporaryWav (const juce::File& folder, const char* prefix)
{
    return folder.getChildFile (juce::String (prefix) + juce::Uuid().toString() + ".wav");
}

/** Keeps the first L frames (silence where the audio is shorter) and fades the frames after the
    loop end down to zero. The fade never reaches into the loop: a fade inside it would dip on
    every pass of a sampler that plays the loop as it is. */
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

juce::String exportNameFor (const juce::String& targetId, const SampleModel& s, int k, const juce::String& base,
                            bool layers, bool roundRobins)
{
    if (targetId == "exs")
        return exportNameForExs (s, k, base, layers, roundRobins);
    if (targetId == "wav")
        return exportNameForWav (s, k, base, layers, roundRobins);
    if (targetId == "other" || targetId == "decent")
        return exportNameForDecentOrOther (s, k, base, layers, roundRobins);
    return exportNameForDeviceTarget (s, k, targetId, base, layers, roundRobins);
}

juce::String loopOnlyHint (bool loopOnly)
{
    return loopOnly ? " Loop-only mode skips samples without a valid loop." : "";
}

/** The ZIP's entries in the order they are added; the archive is written at the end. */
struct PlannedEntry
{
    juce::String path;
    juce::File file;            // a file on disk, or
    juce::MemoryBlock bytes;    // the bytes themselves
    bool audio = false;         // stored; everything else deflated
};

/** Queues a finished WAV under `path`. Held in memory, its bytes are written once, straight into
    the archive; past the budget it is written to a temporary file that the archive reads. False
    (with the reason) when that file cannot be written. */
bool queueWav (std::vector<PlannedEntry>& entries, TemporaryWavs& temporaries, int64_t& heldBytes, int64_t budget,
               const juce::String& path, juce::MemoryBlock&& wav, const juce::File& tempFolder, const char* prefix,
               juce::String& reason)
{
    if (heldBytes + (int64_t) wav.getSize() <= budget)
    {
        heldBytes += (int64_t) wav.getSize();
        entries.push_back ({ path, {}, std::move (wav), true });
        return true;
    }
    const auto temporary = newTemporaryWav (tempFolder, prefix);
    // A scratch file, zipped and deleted: whole is enough, only the ZIP itself is synced.
    if (! corvanta::writeFileAtomically (temporary, wav.getData(), wav.getSize(), &reason, false))
    {
        reason = "its temporary file in " + tempFolder.getFullPathName() + ": " + reason;
        return false;
    }
    temporaries.files.add (temporary);
    entries.push_back ({ path, temporary, {}, true });
    return true;
}

/** Share of the progress bar the rendering takes; writing the archive takes the rest. */
constexpr double renderProgressShare = 0.8;
} // namespace

juce::File withZipExtension (const juce::File& chosen)
{
    if (chosen.getFileExtension().toLowerCase() == ".zip")
        return chosen;
    return chosen.withFileExtension (".zip");
}

juce::String exportZipDefaultFileName (const juce::String& presetBaseName)
{
    auto name = sanitizeFileName (stripConsolidatedSuffix (presetBaseName.trim()));
    if (name.isEmpty())
        name = "Corvanta Export";
    return name + ".zip";
}

ZipExportOutcome runZipExport (const juce::File& zipFile, std::vector<SampleModel>& samples,
                               const ZipExportSettings& settings)
{
    ZipExportOutcome outcome;
    outcome.zipFile = zipFile;

    const int formatId = settings.formatId;
    const bool original = formatId == exportFormatOriginal;
    const bool cutTail = settings.tailModeId == 1;
    const juce::String targetId = exportTargetIdString (settings.targetId);
    const auto regionTarget = exportRegionTargetForId (targetId);
    const juce::String baseName = stripConsolidatedSuffix (settings.presetBaseName.trim());

    for (auto& s : samples)
        applyVelocityFromName (s);
    normalizeSampleGrouping (samples);

    // A base name that sanitises to nothing (".." for one) falls back like an empty one.
    const auto folderName = [&baseName] (const char* fallback)
    {
        const auto name = sanitizeFileName (baseName);
        return name.isEmpty() ? juce::String (fallback) : name;
    };
    const juce::String folderP = folderName ("preset");
    const juce::String folderOpXy = folderP + ".preset";
    const juce::String folderA = asciiExportName (baseName.isEmpty() ? juce::String ("preset") : baseName);
    const juce::String folderS = folderName ("samples");
    const juce::String wavFolder = targetId == "op-xy" ? folderOpXy
                                 : targetId == "exs"   ? folderA
                                 : targetId == "wav"   ? folderS
                                                       : folderP;

    std::vector<int> selection;
    for (size_t i = 0; i < samples.size(); ++i)
        if (samples[i].includeInExport)
            selection.push_back ((int) i);
    if (selection.empty())
    {
        outcome.status = "Export skipped: no samples selected (toggle Export on at least one sample).";
        return outcome;
    }

    const bool velocityLayers = hasVelocityLayerGroupsInSelection (samples, selection);
    const bool roundRobins = hasRoundRobinGroupsInSelection (samples, selection);
    const bool multiLayer = velocityLayers || roundRobins;
    const float exportPeak = (float) juce::jlimit (-3.0, -0.1, settings.exportPeakDb);

    int opXySkipped = 0;
    std::set<int> opXyKept;
    if (targetId == "op-xy")
        for (const int i : opXyKeptSelection (samples, selection, &opXySkipped))
            opXyKept.insert (i);

    const juce::File tempFolder = settings.temporaryFolder == juce::File()
                                      ? juce::File::getSpecialLocation (juce::File::tempDirectory)
                                      : settings.temporaryFolder;
    TemporaryWavs temporaries;
    std::vector<PlannedEntry> entries;
    juce::Array<juce::var> regions;
    std::vector<PooledExportEntry> pool;
    std::set<juce::String> bentoKeys;
    int bentoSkipped = 0, loopOnlySkipped = 0, oneShots = 0, wavCount = 0, k = 0;
    const int level = settings.zipCompressionLevel;

    // The batch's entry names are settled before anything is rendered: they depend only on the
    // samples and the settings, never on what an earlier export left in the samples' exportName,
    // and no two samples share an entry.
    std::vector<int> planned;
    {
        std::vector<juce::String> names;
        std::vector<const SampleModel*> named;
        int plannedIndex = 0;
        for (const int index : selection)
        {
            const auto& s = samples[(size_t) index];
            if (targetId == "op-xy" && opXyKept.count (index) == 0)
                continue;
            if (targetId == "bento" && roundRobins)
            {
                const auto key = juce::String (std::clamp (s.rootNote < 0 ? 60 : s.rootNote, 0, 127)) + "|"
                                 + juce::String (std::clamp (velocityFromNameOr110 (s), 0, 127)) + "|"
                                 + s.importDynamicsLayer.trim().toLowerCase() + "|"
                                 + s.importSfzArticulationSlug.trim().toLowerCase();
                if (! bentoKeys.insert (key).second)
                {
                    ++bentoSkipped;
                    continue;
                }
            }
            SampleModel unnamed (s);
            unnamed.exportName = {};
            names.push_back (exportNameFor (targetId, unnamed, plannedIndex, baseName, velocityLayers, roundRobins));
            named.push_back (&s);
            planned.push_back (index);
            if (s.audio.get().getNumChannels() > 0 && s.audio.get().getNumSamples() > 0)
                ++plannedIndex;
        }
        const auto unique = uniqueExportNames (names, named, targetId);
        for (size_t i = 0; i < planned.size(); ++i)
            samples[(size_t) planned[i]].exportName = unique[i];
    }

    int64_t heldWavBytes = 0;
    size_t rendered = 0;
    for (const int index : planned)
    {
        auto& s = samples[(size_t) index];
        if (settings.progress != nullptr)
        {
            const double done = renderProgressShare * (double) rendered / (double) planned.size();
            ++rendered;
            settings.progress (done, "Exporting " + juce::String ((int) rendered) + " of " + juce::String ((int) planned.size()));
        }
        const juce::String wavName = sanitizeFileName (s.exportName) + ".wav";

        const auto& source = s.audio.get();
        if (source.getNumChannels() <= 0 || source.getNumSamples() <= 0)
            continue;

        const int n = source.getNumSamples();
        int loopStart = (int) std::clamp<int64_t> (s.loopStart, 0, std::max (0, n - 2));
        int loopEnd = (int) std::clamp<int64_t> (s.loopEnd, loopStart + 1, n);
        int crossfade = s.crossfadeSamples;
        const bool looped = isSampleExportedLooped (s, settings.loopModeEnabled);

        const double sourceRate = s.sampleRate > 0.0 ? s.sampleRate : 44100.0;
        const double exportRate = original ? sourceRate : exportFormatSampleRate (formatId);
        const int bitDepth = exportWrittenBitDepth (exportFormatBitDepth (formatId, s));

        // No step writes into the audio it is given: each one that changes it (the tail cut, the
        // rate conversion, the crossfade, the transposition, the stereo copy, LOOP ONLY, the
        // guard) makes a new buffer, and the level is a gain applied as the samples are written.
        // So the audio starts as a view of the shared source, and nothing is copied that no step
        // changes.
        const bool rateChange = std::abs (exportRate - sourceRate) > 0.001;
        juce::AudioBuffer<float> audio;
        if (cutTail && looped)
            audio = cutTailAfterLoop (source, loopStart, loopEnd, sourceRate);
        else if (! rateChange)
            audio = juce::AudioBuffer<float> (const_cast<float* const*> (source.getArrayOfReadPointers()),
                                              source.getNumChannels(), source.getNumSamples());

        const int root = s.rootNote >= 0 && s.rootNote <= 127 ? s.rootNote : -1;
        // Whether the crossfade will be rendered into the audio; without it the seam is a hard cut.
        const auto crossfadeRendered = [&s] (int frames) { return s.helixMode || frames > 7; };

        if (rateChange)
        {
            audio = resampleBuffer (cutTail && looped ? audio : source, sourceRate, exportRate, settings.resampleWorkers);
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
                const juce::AudioBuffer<float> beforeCrossfade (audio);
                const juce::String mode = s.fluxMode ? "flux" : (s.helixMode ? "helix" : "algo1");
                audio = corvanta::LoopEngine::renderCrossfadedLoop (
                    beforeCrossfade, loopStart, loopEnd, crossfade, exportRate, root, mode,
                    s.crossfadeCurve.isEmpty() ? juce::String ("equal") : s.crossfadeCurve, s.helixAssistPercent,
                    s.helixBlendPreset);
                if (isReleaseTailActiveForSample (s, settings.releaseTailToggleOn, settings.loopCreatorAlgorithm))
                    corvanta::LoopEngine::renderReleaseTail (audio, beforeCrossfade, loopStart, loopEnd, exportRate, root);
            }
        }
        else
        {
            ++oneShots;
        }

        if (targetId != "other" && (s.importSfzTransposeSemitones != 0 || s.importSfzTuneCents != 0))
        {
            const int framesBefore = audio.getNumSamples(), startBefore = loopStart, endBefore = loopEnd;
            transposeSampleLoopPoints (audio, exportRate, loopStart, loopEnd, crossfade,
                                       s.importSfzTransposeSemitones + s.importSfzTuneCents / 100.0);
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

        if (targetId == "other" || targetId == "exs")
            makeStereo (audio);

        const float levelGain = multiLayer ? exportCeilingGain (audio) : exportPeakGain (audio, exportPeak);

        if (settings.loopOnly)
        {
            const int length = audio.getNumSamples();
            const int ls = std::clamp (loopStart, 0, length);
            const int le = std::clamp (loopEnd, 0, length);
            if (! looped || le - ls < 2)
            {
                ++loopOnlySkipped;
                continue;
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

        if (targetId == "tonverk_cv")
        {
            PooledExportEntry entry;
            entry.audio = std::move (audio);
            entry.hasLoop = looped;
            entry.loopStart = loopStart;
            entry.loopEnd = loopEnd;
            entry.crossfadeSamples = crossfade;
            entry.rootNote = s.rootNote;
            entry.velocity = std::clamp (exportVelocityForSample (s, k), 0, 127);
            entry.rrIndex = s.importRoundRobinIndex >= 1 ? s.importRoundRobinIndex : s.autosampleRoundRobinIndex;
            entry.sampleRate = corvanta::roundToInt (exportRate);
            entry.bitDepth = bitDepth;
            entry.autosampleUsedVelocityLayers = s.autosampleUsedVelocityLayers;
            entry.levelGain = levelGain;
            pool.push_back (std::move (entry));
            ++k;
            continue;
        }

        const int rate = corvanta::roundToInt (exportRate);
        auto wav = writeWavWithSmplChunk (audio, rate, bitDepth, loopStart, loopEnd, root < 0 ? 60 : root, looped, levelGain);
        const auto wavBytes = wav.getSize();
        juce::String reason;
        if (! queueWav (entries, temporaries, heldWavBytes, settings.heldWavBudgetBytes, wavFolder + "/" + wavName, std::move (wav), tempFolder,
                        "corvanta_export_", reason))
        {
            ++outcome.failedWavWrites;
            outcome.failedWavReason = wavName + ", " + reason;
            continue;
        }

        if (regionTarget.has_value())
        {
            auto facts = exportFactsFromSample (s, k);
            facts.wavName = wavName;
            facts.frames = audio.getNumSamples();
            facts.channels = audio.getNumChannels();
            facts.sampleRate = rate;
            facts.bitDepth = bitDepth;
            facts.looped = looped;
            facts.loopStart = loopStart;
            facts.loopEnd = loopEnd;
            facts.crossfadeSamples = crossfade;
            facts.wavBytes = (int) wavBytes;
            regions.add (buildExportRegion (*regionTarget, facts));
        }
        ++wavCount;
        ++k;
    }

    if (targetId == "tonverk_cv")
    {
        if (pool.empty())
        {
            outcome.status = "Export produced no pooled regions." + loopOnlyHint (settings.loopOnly);
            return outcome;
        }
        int channels = 1;
        for (const auto& e : pool)
        {
            if (e.audio.getNumChannels() > 2)
            {
                outcome.status = "Tonverk+ pool export: a sample has more than 2 channels (not supported).";
                return outcome;
            }
            channels = std::max (channels, e.audio.getNumChannels());
        }
        int64_t total = (int64_t) tonverkPoolGapFrames * (int64_t) (pool.size() - 1);
        for (auto& e : pool)
        {
            if (channels == 2)
                makeStereo (e.audio);
            if (e.sampleRate != pool.front().sampleRate || e.bitDepth != pool.front().bitDepth)
            {
                outcome.status = "Tonverk+ pool export failed: mixed sample rates or bit depths in one batch.";
                return outcome;
            }
            total += e.audio.getNumSamples();
        }
        if (total <= 0 || total > 2147483647)
        {
            outcome.status = "Tonverk+ pool export failed: invalid total audio length.";
            return outcome;
        }

        juce::AudioBuffer<float> pooled (channels, (int) total);
        pooled.clear();
        int offset = 0;
        const auto poolName = folderP + ".wav";
        for (size_t i = 0; i < pool.size(); ++i)
        {
            auto& e = pool[i];
            for (int ch = 0; ch < channels; ++ch)
                pooled.copyFrom (ch, offset, e.audio.getReadPointer (ch), e.audio.getNumSamples(), e.levelGain);
            ExportSampleFacts facts;
            facts.wavName = poolName;
            facts.frames = e.audio.getNumSamples();
            facts.channels = channels;
            facts.sampleRate = e.sampleRate;
            facts.bitDepth = e.bitDepth;
            facts.looped = e.hasLoop;
            facts.loopStart = e.loopStart;
            facts.loopEnd = e.loopEnd;
            facts.crossfadeSamples = e.crossfadeSamples;
            facts.rootNote = e.rootNote;
            facts.exportVelocity = e.velocity;
            facts.roundRobinIndex = e.rrIndex;
            facts.autosampleUsedVelocityLayers = e.autosampleUsedVelocityLayers;
            facts.poolOffset = offset;
            facts.lastInPool = i + 1 == pool.size();
            regions.add (buildExportRegion (ExportRegionTarget::tonverkPlus, facts));
            offset += e.audio.getNumSamples() + tonverkPoolGapFrames;
            e.audio.setSize (0, 0); // the pool holds it now
        }

        auto wav = writeWavWithSmplChunk (pooled, pool.front().sampleRate, pool.front().bitDepth, 0, 0, 60, false);
        pooled.setSize (0, 0); // the WAV holds it now
        juce::String reason;
        if (! queueWav (entries, temporaries, heldWavBytes, settings.heldWavBudgetBytes, folderP + "/" + poolName, std::move (wav), tempFolder,
                        "corvanta_export_pool_", reason))
        {
            outcome.status = "Tonverk+ pool export failed: could not write temporary WAV (" + reason + ").";
            return outcome;
        }
        wavCount = (int) pool.size();
    }

    if (wavCount == 0)
    {
        outcome.status = "Export produced no WAV files." + loopOnlyHint (settings.loopOnly);
        return outcome;
    }

    // Mapping file after the WAVs, in the target's folder.
    auto addText = [&entries] (const juce::String& text, const juce::String& path)
    {
        const auto* utf8 = text.toRawUTF8();
        entries.push_back ({ path, {}, juce::MemoryBlock (utf8, std::strlen (utf8)), false });
    };
    if (targetId == "tonverk")
        addText (writeElmultiMapping (regions, settings.loopOnRelease, baseName), folderP + "/" + folderP + ".elmulti");
    else if (targetId == "tonverk_cv")
        addText (writeElmultiMappingPooled (regions, settings.loopOnRelease, baseName), folderP + "/" + folderP + ".elmulti");
    else if (targetId == "op-xy")
    {
        assignOpXyKeyRanges (regions);
        addText (writeOpXyPatch (regions, sanitizeFileName (baseName)), folderOpXy + "/patch.json");
    }
    else if (targetId == "bento")
        addText (writeBentoPreset (regions, baseName), folderP + "/patch.xml");
    else if (targetId == "other")
    {
        const auto sfz = writeSfzMapping (regions);
        if (sfz.isNotEmpty())
            addText (sfz, folderP + "/" + folderP + ".sfz");
    }
    else if (targetId == "exs")
    {
        const auto exs = writeExsInstrument (folderA, regions);
        if (exs.getSize() > 0)
            entries.push_back ({ folderA + "/" + folderA + ".exs", {}, exs, false });
    }
    else if (targetId == "decent")
    {
        const bool withBackground = settings.decentBackgroundImage.existsAsFile();
        const auto preset = writeDecentSamplerPreset (regions, withBackground);
        if (preset.isNotEmpty())
        {
            addText (preset, folderP + "/" + folderP + ".dspreset");
            if (withBackground)
                entries.push_back ({ folderP + "/Images/ds_background.png", settings.decentBackgroundImage, {}, false });
        }
    }

    // The archive goes to a temporary file beside the target and replaces it only when complete;
    // the WAVs are read from their temporary files while it is written.
    {
        corvanta::ZipArchiveWriter zip (zipFile);
        if (! zip.isOpen())
        {
            outcome.status = "Export failed: could not write ZIP file " + zipFile.getFullPathName() + ": " + zip.getError() + ".";
            return outcome;
        }
        zip.setDeflateLevel (level);
        if (settings.progress != nullptr)
            zip.setProgressCallback ([&settings] (double done)
                                     { settings.progress (renderProgressShare + (1.0 - renderProgressShare) * done, "Writing ZIP"); });
        const auto now = juce::Time::getCurrentTime();
        bool added = true;
        for (auto& e : entries)
        {
            const auto compression = e.audio ? corvanta::ZipArchiveWriter::Compression::store
                                             : corvanta::ZipArchiveWriter::Compression::deflate;
            // In-memory bytes are handed over whole: the archive is the only place they are written.
            added = added
                    && (e.file != juce::File() ? zip.addFile (e.file, e.path, compression, e.file.getLastModificationTime())
                                               : zip.addData (std::move (e.bytes), e.path, compression, now));
        }
        if (! added || ! zip.commit())
        {
            outcome.status = "Export failed: ZIP write failed for " + zipFile.getFullPathName() + ": " + zip.getError() + ".";
            return outcome;
        }
    }

    outcome.zipWritten = true;
    outcome.pooled = targetId == "tonverk_cv";
    outcome.fileCount = wavCount;
    outcome.zipBytes = zipFile.getSize();
    outcome.presetName = baseName.isEmpty() ? juce::String ("preset") : baseName;

    juce::String status = outcome.failedWavWrites > 0
                              ? "Export incomplete (" + juce::String (outcome.failedWavWrites) + " sample(s) could not be written; last: "
                                    + outcome.failedWavReason + "): "
                              : juce::String ("Export done: ");
    if (outcome.pooled)
        status << "1 pooled WAV + .elmulti (" << wavCount << " region(s), gap " << tonverkPoolGapFrames << " samples)";
    else
        status << wavCount << " files";
    status << " in " << zipFile.getFullPathName() << "  |  One-Shots: " << oneShots;
    if (targetId == "op-xy" && opXySkipped > 0)
        status << "  |  OP-XY: " << opXySkipped << " velocity layers skipped (1 per note kept)";
    if (targetId == "bento" && bentoSkipped > 0)
        status << "  |  Bento: " << bentoSkipped << " round robin variants skipped (not supported).";
    if (settings.loopOnly && loopOnlySkipped > 0)
        status << "  |  Loop-only: " << loopOnlySkipped << " sample(s) skipped (no loop).";
    if (multiLayer)
        status << "  |  Export Peak disabled (multi-layer batch).";
    else
        status << "  |  Peak: " << juce::String (corvanta::formatOneDecimal (exportPeak)) << " dBFS";
    outcome.status = status;
    return outcome;
}
