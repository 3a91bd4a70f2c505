/*
 * Turns a sample's loop settings into a stamp, renders the loop from the audio and keeps just the
 * stretch of frames that the render changed. Control runs from loopPreviewStampFor through
 * renderLoopPreviewStretch to storeLoopPreview, whose returned stamp names the stored buffer.
 * loopPreviewIsCurrent later compares that stamp with a fresh one, so a new render input has to be
 * added to the stamp, its filling and its comparison alike.
 */
#include "editor/LoopPreview.h"

#include "loop/LoopEngine.h"

#include <algorithm>
#include <cstring>

namespace corvanta
{
namespace
{
template <typename T>
bool sameOwner (const std::weak_ptr<T>& a, const std::weak_ptr<T>& b)
{
    // Neither ordered before the other means one shared control block, which still holds after the
    // buffer is freed. Two empty references match as well, which is why sameLoopPreviewInputs also
    // asks for live audio.
    return ! a.owner_before (b) && ! b.owner_before (a);
}

juce::String loopModeTagOf (const SampleModel& s)
{
    // Flux wins when both mode flags are set.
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
    // An empty curve is stored as "equal", so that a sample with no curve and one set to "equal"
    // give matching stamps.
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
    // rendered and renderedFrom stay out of the comparison, since a freshly made stamp has
    // neither.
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
    // The stored stamp must name the very buffer held now; a different buffer fails here even when
    // the inputs are equal.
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
    // Runs after the loop render because it works on that buffer; a root outside 0 to 127 is
    // passed as -1.
    if (in.releaseTail)
        LoopEngine::renderReleaseTail (rendered, audio, (int) in.loopStart, (int) in.loopEnd, in.sampleRate,
                                       in.rootNote >= 0 && in.rootNote <= 127 ? in.rootNote : -1);
    return rendered;
}

LoopPreviewStretch cutLoopPreviewStretch (const juce::AudioBuffer<float>& audio, const juce::AudioBuffer<float>& rendered,
                                          int64_t loopEnd)
{
    const int channels = rendered.getNumChannels();
    const int64_t n = rendered.getNumSamples();
    LoopPreviewStretch out;
    if (channels < 1 || n < 1)
        return out;
    if (audio.getNumChannels() != channels || audio.getNumSamples() != n)
    {
        // Not a render of this audio: keep all of it, as a whole preview.
        out.frames = rendered;
        out.from = -1;
        return out;
    }

    // Bit patterns, not float equality: a -0 for a 0 or a NaN must stay where the render put it.
    const auto differs = [&] (int64_t i) {
        for (int ch = 0; ch < channels; ++ch)
            if (std::memcmp (audio.getReadPointer (ch) + i, rendered.getReadPointer (ch) + i, sizeof (float)) != 0)
                return true;
        return false;
    };
    int64_t first = 0;
    while (first < n && ! differs (first))
        ++first;
    int64_t from = 0, to = 0;
    // A loopEnd of 500 in 1000 frames gives frame 499; the clamp keeps a loopEnd of 0 or one past
    // the end inside the buffer.
    if (first == n)
    {
        // Nothing differs: one frame at the loop end stands for the render.
        from = std::clamp<int64_t> (loopEnd - 1, 0, n - 1);
        to = from + 1;
    }
    else
    {
        // Frame first is known to differ, so the backward scan stops there at the latest. With
        // differences at 400 and 899, from is 400 and to is 900: 500 frames, including equal ones
        // in between.
        int64_t last = n - 1;
        while (last > first && ! differs (last))
            --last;
        from = first;
        to = last + 1;
    }
    out.from = from;
    out.frames = SharedAudioBuffer::copyOfFrames (rendered, (int) from, (int) (to - from));
    return out;
}

LoopPreviewStretch renderLoopPreviewStretch (const juce::AudioBuffer<float>& audio, const RenderedLoopStamp& inputs)
{
    const auto whole = renderLoopPreview (audio, inputs);
    return cutLoopPreviewStretch (audio, whole, inputs.loopEnd);
}

RenderedLoopStamp storeLoopPreview (SampleModel& s, LoopPreviewStretch&& rendered, RenderedLoopStamp inputs)
{
    // Assigned as a new buffer, so copies that share the old one keep it whole.
    s.renderedLoopBuffer = std::move (rendered.frames);
    s.renderedLoopFrom = rendered.from;
    // Shared after the assignment, so the weak reference names the buffer the sample now holds,
    // the one loopPreviewIsCurrent looks for.
    inputs.rendered = s.renderedLoopBuffer.share();
    inputs.renderedFrom = s.renderedLoopFrom;
    return inputs;
}
} // namespace corvanta
