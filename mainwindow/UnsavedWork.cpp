#include "mainwindow/UnsavedWork.h"

namespace
{
bool sameSnapshot (const LoopSnapshot& a, const LoopSnapshot& b)
{
    if (a.valid != b.valid)
        return false;
    if (! a.valid)
        return true;
    return a.loopStart == b.loopStart && a.loopEnd == b.loopEnd && a.crossfadeSamples == b.crossfadeSamples
           && a.crossfadeCurve == b.crossfadeCurve && a.fluxMode == b.fluxMode && a.helixMode == b.helixMode
           && a.helixAssistPercent == b.helixAssistPercent && a.helixBlendPreset == b.helixBlendPreset;
}
} // namespace

bool sameKeptContent (const SampleModel& a, const SampleModel& b)
{
    // The audio by identity: every edit of the audio gives the sample a new buffer.
    if (&a.audio.get() != &b.audio.get() || a.length != b.length || a.sampleRate != b.sampleRate
        || a.numberOfChannels != b.numberOfChannels)
        return false;
    if (a.loopStart != b.loopStart || a.loopEnd != b.loopEnd || a.hasExistingLoop != b.hasExistingLoop
        || a.loopBoundsAuthority != b.loopBoundsAuthority || a.crossfadeSamples != b.crossfadeSamples
        || a.crossfadeCurve != b.crossfadeCurve)
        return false;
    if (a.trimStartPreview != b.trimStartPreview || a.trimEndPreview != b.trimEndPreview
        || a.trimStartUseFade != b.trimStartUseFade || a.trimEndUseFade != b.trimEndUseFade)
        return false;
    if (a.rootNote != b.rootNote || a.includeInExport != b.includeInExport || a.exportName != b.exportName
        || a.fileName != b.fileName || a.oneShot != b.oneShot)
        return false;
    if (a.fluxMode != b.fluxMode || a.helixMode != b.helixMode || a.helixAssistPercent != b.helixAssistPercent
        || a.helixBlendPreset != b.helixBlendPreset || a.helixManualPending != b.helixManualPending)
        return false;
    if (a.autosampleVelocity != b.autosampleVelocity || a.autosampleRoundRobinIndex != b.autosampleRoundRobinIndex
        || a.importRoundRobinIndex != b.importRoundRobinIndex || a.importDynamicsLayer != b.importDynamicsLayer)
        return false;
    for (size_t i = 0; i < a.loopSnapshots.size(); ++i)
        if (! sameSnapshot (a.loopSnapshots[i], b.loopSnapshots[i]))
            return false;
    return true;
}

bool UnsavedWorkTracker::hasUnsavedWork (const std::vector<SampleModel>& samples) const
{
    if (samples.empty())
        return false;
    if (samples.size() != kept.size())
        return true;
    for (size_t i = 0; i < samples.size(); ++i)
        if (! sameKeptContent (samples[i], kept[i]))
            return true;
    return false;
}
