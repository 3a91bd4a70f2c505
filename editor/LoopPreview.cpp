#include "editor/LoopPreview.h"

#include "loop/LoopEngine.h"

namespace corvanta
{
namespace
{
template <typename T>
bool sameOwner (const std::weak_ptr<T>& a, const std::weak_ptr<T>& b)
{
    return ! a.owner_before (b) && ! b.owner_before (a);
}

juce::String loopModeTagOf (const SampleModel& s)
{
    return s.fluxMode ? "flux" : (s.helixMode ? "helix" : "algo1");
}
} // namespace

RenderedLoopStamp loopPreviewStampFor (const SampleModel& s, bool releaseTail)
{
    RenderedLoopStamp stamp;
    stamp.audio = s.audio.share();
    stamp.loopStart = s.loopStart;
    stamp.loopEnd = s.loopEnd;
    stamp.crossfadeSamples = s.crossfadeSamples;
    stamp.crossfadeCurve = s.crossfadeCurve.isEmpty() ? juce::String ("equal") : s.crossfadeCurve;
    stamp.sampleRate = s.sampleRate;
    stamp.rootNote = s.rootNote;
    stamp.loopModeTag = loopModeTagOf (s);
    stamp.helixAssistPercent = s.helixAssistPercent;
    stamp.helixBlendPreset = s.helixBlendPreset;
    stamp.releaseTail = releaseTail;
    return stamp;
}

bool sameLoopPreviewInputs (const RenderedLoopStamp& a, const RenderedLoopStamp& b)
{
    return sameOwner (a.audio, b.audio) && ! a.audio.expired() && a.loopStart == b.loopStart && a.loopEnd == b.loopEnd
           && a.crossfadeSamples == b.crossfadeSamples && a.crossfadeCurve == b.crossfadeCurve && a.sampleRate == b.sampleRate
           && a.rootNote == b.rootNote && a.loopModeTag == b.loopModeTag && a.helixAssistPercent == b.helixAssistPercent
           && a.helixBlendPreset == b.helixBlendPreset && a.releaseTail == b.releaseTail;
}

bool loopPreviewIsCurrent (const SampleModel& s, const RenderedLoopStamp& stored, const RenderedLoopStamp& wanted)
{
    const auto held = s.renderedLoopBuffer.share();
    if (held == nullptr || held->getNumSamples() <= 0)
        return false;
    return sameOwner (stored.rendered, std::weak_ptr<const juce::AudioBuffer<float>> (held)) && sameLoopPreviewInputs (stored, wanted);
}

bool hasLoopToPreview (const SampleModel& s)
{
    return s.audio.get().getNumSamples() > 0 && s.hasExistingLoop && s.loopStart < s.loopEnd;
}

juce::AudioBuffer<float> renderLoopPreview (const juce::AudioBuffer<float>& audio, const RenderedLoopStamp& in)
{
    auto rendered = LoopEngine::renderCrossfadedLoop (audio, (int) in.loopStart, (int) in.loopEnd, in.crossfadeSamples,
                                                      in.sampleRate, in.rootNote, in.loopModeTag, in.crossfadeCurve,
                                                      in.helixAssistPercent, in.helixBlendPreset);
    if (in.releaseTail)
        LoopEngine::renderReleaseTail (rendered, audio, (int) in.loopStart, (int) in.loopEnd, in.sampleRate,
                                       in.rootNote >= 0 && in.rootNote <= 127 ? in.rootNote : -1);
    return rendered;
}

RenderedLoopStamp storeLoopPreview (SampleModel& s, juce::AudioBuffer<float>&& rendered, RenderedLoopStamp inputs)
{
    // Assigned as a new buffer, so copies that share the old one keep it whole.
    s.renderedLoopBuffer = std::move (rendered);
    inputs.rendered = s.renderedLoopBuffer.share();
    return inputs;
}
} // namespace corvanta
