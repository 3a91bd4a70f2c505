#include "export/ExportSettings.h"

#include "base/Arithmetic.h"
#include "export/ExportSet.h"
#include "export/WavExport.h"
#include "loop/LoopEngine.h"
#include "model/ExportNames.h"
#include "model/SampleGrouping.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <numeric>

namespace
{
struct TargetRow
{
    int id;
    const char* text;
    const char* idString;
};

// In the order the EXPORT list shows them.
constexpr TargetRow targetRows[] = {
    { exportTargetBento, "Bento", "bento" },
    { exportTargetDecentSampler, "Decent Sampler", "decent" },
    { exportTargetExs, "Logic EXS", "exs" },
    { exportTargetOpXy, "OP-XY", "op-xy" },
    { exportTargetSfz, "SFZ", "other" },
    { exportTargetTonverk, "Tonverk", "tonverk" },
    { exportTargetTonverkPlus, "Tonverk+ (1 elmulti & 1 wav file)", "tonverk_cv" },
    { exportTargetWav, "WAV", "wav" },
};

const TargetRow* findTarget (int id)
{
    for (const auto& row : targetRows)
        if (row.id == id)
            return &row;
    return nullptr;
}

struct FormatRow
{
    int id;
    const char* text;
};

constexpr FormatRow formatRows[] = {
    { 1, "44.1kHz / 16 Bit" },  { 5, "44.1kHz / 24 Bit" },   { 2, "48kHz / 24 Bit" },
    { 3, "48kHz / 16 Bit" },    { 7, "22.05kHz / 16 Bit" },  { 8, "11.025kHz / 16 Bit" },
    { exportFormatOriginal, "Original (import file)" },
};

bool isLoopedForTrims (const SampleModel& s)
{
    return s.hasExistingLoop && s.loopStart < s.loopEnd && ! s.oneShot;
}

juce::String loopModeTag (const SampleModel& s)
{
    return s.fluxMode ? "flux" : (s.helixMode ? "helix" : "algo1");
}
} // namespace

std::vector<ExportChoice> exportTargetChoices()
{
    std::vector<ExportChoice> list;
    for (const auto& row : targetRows)
        list.push_back ({ row.id, row.text });
    return list;
}

juce::String exportTargetText (int targetId)
{
    const auto* row = findTarget (targetId);
    return row != nullptr ? juce::String (row->text) : juce::String();
}

juce::String exportTargetIdString (int targetId)
{
    const auto* row = findTarget (targetId);
    return row != nullptr ? juce::String (row->idString) : juce::String ("other");
}

std::vector<ExportChoice> exportFormatChoices (bool originalAllowed, bool targetIsOpXy)
{
    std::vector<ExportChoice> list;
    for (const auto& row : formatRows)
    {
        if ((row.id == 7 || row.id == 8) && ! targetIsOpXy)
            continue;
        if (row.id == exportFormatOriginal && ! originalAllowed)
            continue;
        list.push_back ({ row.id, row.text });
    }
    return list;
}

juce::String exportFormatText (int formatId)
{
    for (const auto& row : formatRows)
        if (row.id == formatId)
            return row.text;
    return {};
}

double exportFormatSampleRate (int formatId)
{
    switch (formatId)
    {
        case 2:
        case 3: return 48000.0;
        case 7: return 22050.0;
        case 8: return 11025.0;
        default: return 44100.0;
    }
}

int sourceBitDepthForExport (const SampleModel& sample)
{
    if (! sample.importDirectFromLosslessUpload)
        return 24;
    const int bits = sample.importSourceFileBitsPerSample;
    if (bits <= 0)
        return 24;
    return std::clamp (bits, 8, 32);
}

int exportFormatBitDepth (int formatId, const SampleModel& sample)
{
    if (formatId == exportFormatOriginal && sample.importDirectFromLosslessUpload)
        return sourceBitDepthForExport (sample);
    return (formatId == exportFormatOriginal || formatId == 2 || formatId == 5) ? 24 : 16;
}

bool isOriginalExportFormatAllowed (const std::vector<SampleModel>& samples)
{
    bool anyLossless = false;
    for (const auto& s : samples)
    {
        if (s.autosampleLockedOutputSamples > 0)
            return false;
        anyLossless = anyLossless || s.importDirectFromLosslessUpload;
    }
    return anyLossless;
}

int validExportFormatForTarget (int formatId, bool originalAllowed, bool targetIsOpXy)
{
    if (formatId == exportFormatOriginal)
        return originalAllowed ? exportFormatOriginal : 2;
    if (formatId == 6)
        return 2;
    if ((formatId == 7 || formatId == 8) && ! targetIsOpXy)
        return 1;
    if (formatId <= 0 || formatId > 8)
        return 2;
    return formatId;
}

int exportFormatComboKey (bool originalAllowed, bool targetIsOpXy)
{
    return 2048 + (originalAllowed ? 1 : 0) + (targetIsOpXy ? 2 : 0);
}

std::optional<ExportTargetDefaults> exportTargetDefaults (int targetId)
{
    switch (targetId)
    {
        case exportTargetOpXy: return ExportTargetDefaults { 1, 1, true };
        case exportTargetTonverk:
        case exportTargetBento:
        case exportTargetDecentSampler:
        case exportTargetTonverkPlus: return ExportTargetDefaults { 2, 2, true };
        case exportTargetSfz:
        case exportTargetExs:
        case exportTargetWav: return ExportTargetDefaults { 2, 2, std::nullopt };
        default: return std::nullopt;
    }
}

bool isReleaseTailActiveForSample (const SampleModel& sample, bool releaseTailToggleOn, int loopCreatorAlgorithm)
{
    return releaseTailToggleOn && loopCreatorAlgorithm != 0 && ! sample.fluxMode && sample.hasExistingLoop
           && sample.loopStart < sample.loopEnd;
}

bool isSampleExportedLooped (const SampleModel& sample, bool loopModeEnabled)
{
    return sample.hasExistingLoop && sample.loopStart + 1 < sample.loopEnd && loopModeEnabled && ! sample.oneShot;
}

int pendingHelixRangeCount (const std::vector<SampleModel>& samples, bool loopModeEnabled)
{
    return (int) std::count_if (samples.begin(), samples.end(), [loopModeEnabled] (const SampleModel& s)
    { return s.includeInExport && s.helixManualPending && isSampleExportedLooped (s, loopModeEnabled); });
}

namespace
{
juce::String pendingRangesText (int count)
{
    return juce::String (count) + (count == 1 ? " sample has a pending Helix range" : " samples have a pending Helix range");
}
} // namespace

juce::String pendingHelixExportQuestion (int pendingCount)
{
    return pendingRangesText (pendingCount) + ": exported now, " + (pendingCount == 1 ? "its loop is" : "their loops are")
           + " the range as drawn and can jump at the wrap.\n\nApply Helix makes " + (pendingCount == 1 ? "it" : "them")
           + " loop cleanly.";
}

juce::String pendingHelixExportSkippedText (int pendingCount)
{
    return "Export skipped: " + pendingRangesText (pendingCount) + " (click Apply Helix to make " + (pendingCount == 1 ? "it" : "them")
           + " loop cleanly).";
}

std::vector<int> opXyKeptSelection (const ExportSet& set, const std::vector<int>& selection, int* skipped)
{
    // Per note the first take of its top layer as the set ranked the layers; of layers named by
    // one velocity, the first in the list.
    const auto louder = [] (const ExportSetMember& a, const ExportSetMember& b)
    {
        if (a.ownVelocity.has_value() && a.ownVelocity == b.ownVelocity)
            return false;
        return a.layer > b.layer;
    };
    std::map<int, const ExportSetMember*> keptForNote;
    for (const int i : selection)
    {
        const auto* m = set.memberFor (i);
        if (m == nullptr || m->take > 1)
            continue;
        auto& kept = keptForNote[m->pitch];
        if (kept == nullptr || louder (*m, *kept))
            kept = m;
    }
    std::vector<int> kept;
    for (const int i : selection)
        for (const auto& [note, member] : keptForNote)
            if (member->sampleIndex == i)
                kept.push_back (i);
    if (skipped != nullptr)
        *skipped = (int) (selection.size() - kept.size());
    return kept;
}

void applyExportNamesForTarget (std::vector<SampleModel>& samples, const juce::String& targetIdString,
                                const juce::String& baseName)
{
    for (auto& s : samples)
        applyVelocityFromName (s);
    normalizeSampleGrouping (samples);
    // The layers and takes as the export decides them (with the recorded levels that rank the
    // layers no name ranks), so the cards show the names it writes. No peaks: names need none.
    std::vector<int> all ((size_t) samples.size());
    std::iota (all.begin(), all.end(), 0);
    const auto set = decideExportSet (samples, all, ExportSetLevels::recorded);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i].exportName = exportEntryName (samples[i], set.memberFor ((int) i), (int) i, targetIdString, baseName, set);
}

//==================================================================================================

ExportFrameEstimate exportFrameEstimate (const SampleModel& sample, bool loopModeEnabled, int formatId, bool cutTail,
                                         bool loopOnly, const juce::String& targetIdString,
                                         const std::optional<ExportTrimOverride>& trimOverride)
{
    const auto& audio = sample.audio.get();
    const int64_t n = audio.getNumSamples();
    if (n <= 0 || audio.getNumChannels() <= 0)
        return {};

    const bool startFromOverride = trimOverride.has_value() && trimOverride->startBatch;
    const bool endFromOverride = trimOverride.has_value() && trimOverride->endBatch;
    const int64_t startTrim = startFromOverride ? trimOverride->trimStart : sample.trimStartPreview;
    const bool startFade = startFromOverride ? trimOverride->startUseFade : sample.trimStartUseFade;
    const int64_t endTrim = endFromOverride ? trimOverride->trimEnd : sample.trimEndPreview;
    const bool endFade = endFromOverride ? trimOverride->endUseFade : sample.trimEndUseFade;

    const bool loopedForTrims = isLoopedForTrims (sample);
    int64_t largestStart = 0;
    if (n > 1)
    {
        if (loopedForTrims)
        {
            const double rate = sample.sampleRate > 1000.0 ? sample.sampleRate : 48000.0;
            const int lead = corvanta::LoopEngine::effectiveCrossfadeLength (
                (int) sample.loopStart, (int) sample.loopEnd, sample.crossfadeSamples, (int) n, rate,
                sample.rootNote, loopModeTag (sample), sample.helixAssistPercent);
            largestStart = std::clamp<int64_t> (sample.loopStart - lead, 0, n - 2);
        }
        else
        {
            largestStart = std::max<int64_t> (0, n - endTrim - 1);
        }
    }
    const int64_t startCut = (startFade || startTrim < 0) ? 0 : std::min (largestStart, startTrim);

    int64_t largestEnd = 0;
    if (n > 1)
        largestEnd = std::max<int64_t> (0, loopedForTrims ? n - (sample.loopEnd + 32) : n - startCut - 1);
    const int64_t endCut = (endFade || endTrim < 0) ? 0 : std::min (largestEnd, endTrim);

    int64_t trimmed = n - startCut - endCut;
    if (trimmed < 2)
        trimmed = 1;
    int64_t loopStart = sample.loopStart < startCut ? 0 : std::min (sample.loopStart - startCut, trimmed < 3 ? 0 : trimmed - 2);
    int64_t loopEnd = std::min (std::max (sample.loopEnd - startCut, loopStart + 1), trimmed);

    const bool looped = isSampleExportedLooped (sample, loopModeEnabled);
    const double sourceRate = sample.sampleRate > 0.0 ? sample.sampleRate : 44100.0;
    const double exportRate = formatId == exportFormatOriginal ? sourceRate : exportFormatSampleRate (formatId);
    const int bitDepth = exportWrittenBitDepth (exportFormatBitDepth (formatId, sample));

    int64_t length = trimmed;
    if (std::abs (exportRate - sourceRate) > 0.001)
    {
        const double r = exportRate / sourceRate;
        length = std::max<int64_t> (1, (int64_t) std::floor ((double) length * r));
        loopStart = std::max<int64_t> (0, (int64_t) std::floor ((double) loopStart * r));
        loopEnd = std::min (std::max ((int64_t) std::floor ((double) loopEnd * r), loopStart + 1), length);
    }
    // The export cuts the tail at the export rate, after the loop has its final points.
    if (cutTail && looped)
    {
        length = std::min (length, std::max (loopStart + 1, loopEnd + 32));
        loopEnd = std::min (loopEnd, length);
    }

    int channels = audio.getNumChannels();
    if (channels == 1 && (targetIdString == "other" || targetIdString == "exs"))
        channels = 2;
    channels = std::clamp (channels, 1, 64);

    if (looped && ! loopOnly)
        length = std::max (length, std::max (loopStart + 1, loopEnd + 32));
    else if (looped && loopOnly)
        length = std::max<int64_t> (1, loopEnd - loopStart) + 32;

    return { std::min (length, trimmed), channels, bitDepth };
}

std::optional<ExportTrimOverride> activeTrimOverride (const ExportTrimOverride& focusedCard)
{
    if (focusedCard.startBatch || focusedCard.endBatch)
        return focusedCard;
    return std::nullopt;
}

namespace
{
bool overrideCutsStart (const std::optional<ExportTrimOverride>& o)
{
    return o.has_value() && o->startBatch && ! o->startUseFade && o->trimStart > 0;
}

bool overrideCutsEnd (const std::optional<ExportTrimOverride>& o)
{
    return o.has_value() && o->endBatch && ! o->endUseFade && o->trimEnd >= 1;
}
} // namespace

ExportSizeEstimate estimateExportSize (const std::vector<SampleModel>& samples, const ExportEstimateSettings& settings,
                                       const std::optional<ExportTrimOverride>& trimOverride)
{
    ExportSizeEstimate result;
    for (const auto& s : samples)
        if (s.includeInExport
            && ((s.trimStartPreview > 0 && ! s.trimStartUseFade) || (s.trimEndPreview >= 1 && ! s.trimEndUseFade)))
            result.cutTrimPending = true;
    result.cutTrimPending = result.cutTrimPending || overrideCutsStart (trimOverride) || overrideCutsEnd (trimOverride);

    std::vector<int> selection;
    for (size_t i = 0; i < samples.size(); ++i)
        if (samples[i].includeInExport)
            selection.push_back ((int) i);
    if (selection.empty())
        return result;
    if (settings.targetId == exportTargetOpXy)
        // One sample per note: which of a note's samples is kept hardly changes the size, so no
        // audio is read to rank its layers.
        selection = opXyKeptSelection (decideExportSet (samples, selection, ExportSetLevels::none), selection);

    const auto targetIdString = exportTargetIdString (settings.targetId);
    std::vector<ExportFrameEstimate> estimates;
    for (const int i : selection)
    {
        const auto& s = samples[(size_t) i];
        if (settings.loopOnly && ! isSampleExportedLooped (s, settings.loopModeEnabled))
            continue;
        estimates.push_back (exportFrameEstimate (s, settings.loopModeEnabled, settings.formatId, settings.cutTail,
                                                  settings.loopOnly, targetIdString, trimOverride));
    }

    if (settings.targetId == exportTargetTonverkPlus)
    {
        int channels = 1, depth = 16;
        int64_t frames = 0;
        for (const auto& e : estimates)
        {
            channels = std::max (channels, e.channels);
            depth = std::max (depth, e.bitDepth);
            frames += e.frames;
        }
        if (estimates.size() > 1)
            frames += (int64_t) tonverkPoolGapFrames * (int64_t) (estimates.size() - 1);
        result.bytes = frames * channels * (depth / 8) + 100864;
        return result;
    }

    int64_t bytes = 0;
    for (const auto& e : estimates)
        bytes += (int64_t) (e.bitDepth / 8) * e.channels * e.frames + 2560;
    result.bytes = bytes + 256 * (3 * (int64_t) selection.size() + 384);
    return result;
}

juce::String exportSizeEstimateText (int sampleCount, const ExportSizeEstimate& estimate)
{
    juce::String text (sampleCount);
    text << (sampleCount == 1 ? " Sample" : " Samples") << " | ~"
         << juce::String (corvanta::formatOneDecimal ((double) estimate.bytes / 1048576.0)) << " MB";
    if (estimate.cutTrimPending)
        text << " | cut preview";
    return text;
}

juce::String exportSizeEstimateTooltip (const SampleModel* focused, const ExportSizeEstimate& estimate,
                                        const std::optional<ExportTrimOverride>& trimOverride)
{
    juce::String tip;
    if (focused != nullptr && focused->importDirectFromLosslessUpload && focused->sampleRate > 1000.0
        && focused->importSourceFileBitsPerSample > 0)
    {
        const double khz = focused->sampleRate / 1000.0;
        const bool whole = std::abs (khz - std::round (khz)) < 0.01;
        tip << (whole ? juce::String ((int) std::round (khz)) : juce::String (corvanta::formatOneDecimal (khz)))
            << " kHz / " << focused->importSourceFileBitsPerSample << " bit (focused layer)\n";
    }
    tip << "Estimated size of uncompressed audio in the export bundle (PCM inside the WAV files). Roughly how much "
           "RAM the samples use after load in a sampler, not the often smaller ZIP on disk.";
    if (estimate.cutTrimPending)
    {
        tip << "\nCut trim sliders (not yet Apply) shorten the estimated buffer length; fade trims do not change "
               "sample count.";
        if (overrideCutsStart (trimOverride))
            tip << " Start \"Batch\" uses the focused card's cut value for every export sample (each clamped to its "
                   "own max), matching Apply.";
        if (overrideCutsEnd (trimOverride))
            tip << " End \"Batch\" uses the focused card's cut value for every export sample (each clamped to its "
                   "own max), matching Apply.";
    }
    return tip;
}
