/*
 * Copies a SampleModel into a record for rendering and evaluates the seam crossfade's fade-in.
 * fromModel resolves the curve name to an enum, so playbackFadeInGain compares no strings. The
 * getters turn a null buffer pointer into an empty buffer, which lets loopPreviewAudio pass
 * references without checking.
 */
#include "playback/PlaybackSample.h"

#include <algorithm>
#include <cmath>

PlaybackFadeCurve playbackFadeCurveFromName (const juce::String& name)
{
    const auto lower = name.toLowerCase();
    if (lower == "linear")
        return PlaybackFadeCurve::linear;
    if (lower == "smooth")
        return PlaybackFadeCurve::smooth;
    if (lower == "late")
        return PlaybackFadeCurve::late;
    return PlaybackFadeCurve::equalPower;
}

float playbackFadeInGain (PlaybackFadeCurve curve, float t) noexcept
{
    t = std::clamp (t, 0.0f, 1.0f);
    switch (curve)
    {
        case PlaybackFadeCurve::linear: return t;
        // Flat at both ends: t = 0.25 gives 2.5 * 0.0625 = 0.156.
        case PlaybackFadeCurve::smooth: return (3.0f - 2.0f * t) * t * t;
        case PlaybackFadeCurve::late: return std::pow (t, 3.6f);
        case PlaybackFadeCurve::equalPower: break;
    }
    // Midway this gives about 0.707, so a mirrored fade-out keeps the summed power at 1.
    return std::sin (t * juce::MathConstants<float>::halfPi);
}

namespace
{
const juce::AudioBuffer<float>& emptyBuffer() noexcept
{
    // Static because callers keep the reference after the return; a local would dangle.
    static const juce::AudioBuffer<float> empty;
    return empty;
}
} // namespace

const PlaybackSample::Buffer& PlaybackSample::getAudio() const noexcept
{
    return audio != nullptr ? *audio : emptyBuffer();
}

const PlaybackSample::Buffer& PlaybackSample::getRenderedLoopBuffer() const noexcept
{
    return renderedLoopBuffer != nullptr ? *renderedLoopBuffer : emptyBuffer();
}

PlaybackSample PlaybackSample::fromModel (const SampleModel& s)
{
    PlaybackSample r;
    r.sampleRate = s.sampleRate;
    r.length = s.length;
    r.hasExistingLoop = s.hasExistingLoop;
    r.loopStart = s.loopStart;
    r.loopEnd = s.loopEnd;
    r.crossfadeSamples = s.crossfadeSamples;
    r.crossfadeCurve = playbackFadeCurveFromName (s.crossfadeCurve);
    r.oneShot = s.oneShot;
    r.includeInExport = s.includeInExport;
    r.rootNote = s.rootNote;
    r.importSfzTransposeSemitones = s.importSfzTransposeSemitones;
    r.importSfzTuneCents = s.importSfzTuneCents;
    r.autosampleVelocity = s.autosampleVelocity;
    r.autosampleUsedVelocityLayers = s.autosampleUsedVelocityLayers;
    r.audio = s.audio.share();
    r.renderedLoopBuffer = s.renderedLoopBuffer.share();
    // Belongs to the rendered buffer above: loopPreviewAudio places that buffer by this value, so
    // both must come from the same model state.
    r.renderedLoopFrom = s.renderedLoopFrom;
    return r;
}
