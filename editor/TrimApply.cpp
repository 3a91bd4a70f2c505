/*
 * Cuts or fades one end of a sample's in-memory audio and keeps its loop positions in step.
 * applyTrim takes one requested amount and the fade choice from the clicked sample, then hands
 * them to applyTrimToSample for that sample or for the whole list. There trimLimitForSample caps
 * the request per sample, and finishTreated drops state tied to the old audio. The outcome
 * collected on the way feeds trimStatusText.
 */
#include "editor/TrimApply.h"

#include "base/Arithmetic.h"
#include "loop/LoopEngine.h"

#include <algorithm>

namespace
{
// A one-shot sample counts as unlooped here even when it holds loop points, so its limits ignore
// them and finishTreated zeroes them.
bool isLooped (const SampleModel& s) noexcept
{
    return s.hasExistingLoop && s.loopStart < s.loopEnd && ! s.oneShot;
}

double rateOf (const SampleModel& s) noexcept
{
    return s.sampleRate > 1000.0 ? s.sampleRate : 48000.0;
}

juce::String algorithmTag (const SampleModel& s)
{
    return s.fluxMode ? "flux" : s.helixMode ? "helix" : "algo1";
}

void finishTreated (SampleModel& s, bool looped)
{
    // The render was made from the audio before the trim, so it is emptied; length is read only
    // now, after the new audio is in place.
    s.renderedLoopBuffer = juce::AudioBuffer<float>();
    s.length = s.audio.getNumSamples();
    if (looped)
        s.loopBoundsAuthority = 1;
    else
        s.loopStart = s.loopEnd = 0;
    s.trimStartPreview = 0;
    s.trimEndPreview = 0;
}
} // namespace

// At 48000 Hz the bounds are 144 and 336 frames and the result is 240. A cut leaving 100 frames
// gets 99, and the result is never below 1, which the caller treats as no fade.
int startCutFadeFrames (double sampleRate, int64_t newLength)
{
    const int lo = std::max (1, corvanta::roundToInt (sampleRate * 0.003));
    const int hi = corvanta::roundToInt (sampleRate * 0.007);
    int f = std::clamp (corvanta::roundToInt (sampleRate * 0.005), lo, std::max (lo, hi));
    return (int) std::min<int64_t> (f, std::max<int64_t> (1, newLength - 1));
}

int64_t trimLimitForSample (const SampleModel& s, TrimSide side)
{
    const int64_t n = s.audio.getNumSamples();
    const bool looped = isLooped (s);
    if (side == TrimSide::start)
    {
        // The other side's pending preview is left out of reach: 1000 frames with an end preview
        // of 300 allow 699.
        if (! looped)
            return std::max<int64_t> (n - s.trimEndPreview - 1, 0);
        // The crossfade reads frames before the loop start, so they must survive: a loop start of
        // 5000 with an effective crossfade of 1000 allows 4000.
        const int xf = corvanta::LoopEngine::effectiveCrossfadeLength ((int) s.loopStart, (int) s.loopEnd, s.crossfadeSamples, (int) n,
                                                                       rateOf (s), s.rootNote, algorithmTag (s), s.helixAssistPercent);
        return std::min<int64_t> (n - 2, std::max<int64_t> (s.loopStart - xf, 0));
    }
    if (! looped)
        return std::max<int64_t> (n - s.trimStartPreview - 1, 0);
    // Keeps 32 frames after the loop end; a loop ending closer than that to the end gives a
    // negative limit, and the sample is skipped.
    return n - s.loopEnd - 32;
}

int applyTrimToSample (SampleModel& s, TrimSide side, int requested, bool fade)
{
    const auto& source = s.audio.get();
    const int n = source.getNumSamples();
    if (n < 2 || requested < 0)
        return 0;
    const bool looped = isLooped (s);
    const int amount = (int) std::min<int64_t> (requested, trimLimitForSample (s, side));
    if (amount <= 0)
        return 0;

    if (side == TrimSide::start)
    {
        if (fade)
        {
            auto& audio = s.audio.edit();
            // A ramp of one frame would divide by zero; five frames get gains 0, 0.25, 0.5, 0.75
            // and 1.
            if (amount > 1)
                for (int ch = 0; ch < audio.getNumChannels(); ++ch)
                    for (int i = 0; i < amount; ++i)
                        audio.setSample (ch, i, audio.getSample (ch, i) * (float) i / (float) (amount - 1));
        }
        else
        {
            const int newLength = n - amount;
            // An unlooped limit can reach n - 1, so a cut that would leave a single frame is
            // refused before anything is changed.
            if (newLength < 2)
                return 0;
            auto cut = SharedAudioBuffer::copyOfFrames (source, amount, newLength);
            const int f = startCutFadeFrames (rateOf (s), newLength);
            if (f > 1)
            {
                auto& faded = cut.edit(); // its only holder: faded in place
                for (int ch = 0; ch < faded.getNumChannels(); ++ch)
                    for (int i = 0; i < f; ++i)
                        faded.setSample (ch, i, faded.getSample (ch, i) * (float) i / (float) (f - 1));
            }
            // `source` refers to the buffer replaced here, so the copy must be complete first.
            s.audio = std::move (cut);
            if (looped)
            {
                // Both points move by the frames removed, which keeps the loop's length:
                // 5000..9000 cut by 1000 becomes 4000..8000.
                s.loopStart = std::max<int64_t> (s.loopStart - amount, 0);
                s.loopEnd = std::max<int64_t> (s.loopEnd - amount, s.loopStart + 1);
            }
        }
    }
    else
    {
        if (fade)
        {
            auto& audio = s.audio.edit();
            const int p = std::max (n - amount, 0);
            for (int ch = 0; ch < audio.getNumChannels(); ++ch)
                for (int j = 0; j < amount; ++j)
                {
                    const float g = amount > 1 ? 1.0f - (float) j / (float) (amount - 1) : 0.0f;
                    audio.setSample (ch, p + j, audio.getSample (ch, p + j) * g);
                }
        }
        else
        {
            const int newLength = n - amount;
            if (newLength < 2)
                return 0;
            s.audio = SharedAudioBuffer::copyOfFrames (source, 0, newLength);
            if (looped)
            {
                // Frames before the cut keep their positions, so the points are only clamped into
                // the new length.
                s.loopStart = std::clamp<int64_t> (s.loopStart, 0, std::max (newLength - 2, 0));
                s.loopEnd = std::clamp<int64_t> (s.loopEnd, s.loopStart + 1, std::max<int64_t> (s.loopStart + 1, newLength - 1));
            }
        }
    }
    finishTreated (s, looped);
    return amount;
}

TrimApplyOutcome applyTrim (std::vector<SampleModel>& samples, SampleModel& clicked, TrimSide side, int sliderValue,
                            bool allSamples)
{
    TrimApplyOutcome out;
    const bool startSide = side == TrimSide::start;
    // Read before any sample is treated, since finishTreated zeroes the previews. A slider at 200
    // with a preview of 350 requests 350 from every treated sample.
    out.requested = std::max (sliderValue, startSide ? clicked.trimStartPreview : clicked.trimEndPreview);
    const bool fade = startSide ? clicked.trimStartUseFade : clicked.trimEndUseFade;
    out.clickedLimit = (int) std::max<int64_t> (0, trimLimitForSample (clicked, side));

    auto treat = [&] (SampleModel& s) {
        if (const int amount = applyTrimToSample (s, side, out.requested, fade); amount > 0)
        {
            out.amount = amount;
            out.newLength = s.length;
            ++out.count;
        }
    };
    if (allSamples)
        for (auto& s : samples)
            treat (s);
    else
        treat (clicked);
    return out;
}

juce::String trimStatusText (TrimSide side, bool allSamples, bool fade, const TrimApplyOutcome& o)
{
    const bool startSide = side == TrimSide::start;
    if (o.count == 0)
        return juce::String (startSide ? "Start" : "End") + " trim not applied (requested " + juce::String (o.requested)
               + ", max allowed " + juce::String (o.clickedLimit) + ").";
    const juce::String what = startSide ? (fade ? "Start fade-in" : "Start trim") : (fade ? "End fade-out" : "End trim");
    if (allSamples)
        return what + " applied to " + juce::String (o.count) + " sample(s).";
    if (fade)
        return what + " applied: " + juce::String (o.amount) + " samples.";
    return what + " applied: " + juce::String (o.amount) + " samples (new len " + juce::String (o.newLength) + ").";
}
