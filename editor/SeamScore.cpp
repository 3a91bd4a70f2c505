#include "editor/SeamScore.h"

#include "base/Arithmetic.h"
#include "loop/HelixSearch.h"
#include "loop/LoopAcceptance.h"
#include "loop/SeamQuality.h"
#include "loop/SeamScoring.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

namespace corvanta
{
namespace
{
/** Channel mean of a buffer, 0 outside it; a frame that is not finite counts 0 (as monoSampleAt
    reads the sample's buffer). */
struct MeanReader
{
    const LoopPreviewAudio& buffer;
    int n = 0;
    int channels = 0;

    float operator() (int i) const noexcept
    {
        if (i < 0 || i >= n || channels <= 0)
            return 0.0f;
        float sum = 0.0f;
        for (int ch = 0; ch < channels; ++ch)
            if (const float v = buffer.channel (ch)[i]; std::isfinite (v))
                sum += v;
        return sum / (float) channels;
    }
};

/** The largest level step across the jump of the loop as played, in dB over all channels: the RMS
    of the 1024 frames that play last before the jump against the 1024 frames that precede the loop
    start. A repeat that comes back louder or softer is heard however well the waveform joins. */
float playedLevelStepDb (const LoopPreviewAudio& played, int start, int end) noexcept
{
    constexpr int window = 1024;
    float worst = 0.0f;
    for (int ch = 0; ch < played.getNumChannels(); ++ch)
    {
        const auto d = played.channel (ch);
        auto rms = [d, n = played.getNumSamples()] (int a, int b) {
            a = std::max (0, a);
            b = std::min (n, b);
            double sum = 0.0;
            for (int i = a; i < b; ++i)
                if (std::isfinite (d[i]))
                    sum += (double) d[i] * d[i];
            return std::sqrt (sum / (double) std::max (1, b - a));
        };
        const double before = rms (end - window, end);
        const double lead = rms (start - window, start);
        if (before > 1.0e-7 && lead > 1.0e-7)
            worst = std::max (worst, (float) std::abs (20.0 * std::log10 (before / lead)));
    }
    return worst;
}

/** The largest step a listener meets at the jump of the loop as played (the 64 frames before
    it, the jump itself and the 64 after the start) over the loop's own 99.5th-percentile step:
    the note's own variation from one frame to the next, its noise and its cycle-to-cycle drift
    included, so a real recording's seam is judged against what the recording already plays. The
    body is read up to 16384 frames on each side of the seam (the card asks at every drag step). */
float playedSeamStepRatio (const LoopPreviewAudio& played, int start, int end)
{
    constexpr int reach = 16384;
    float worst = 0.0f;
    std::vector<float> steps;
    for (int ch = 0; ch < played.getNumChannels(); ++ch)
    {
        const auto d = played.channel (ch);
        auto stepAt = [&d] (int i) { return std::abs (d[i + 1] - d[i]); };
        steps.clear();
        for (int i = start; i + 1 < std::min (end, start + reach); ++i)
            steps.push_back (stepAt (i));
        for (int i = std::max (start + reach, end - reach); i + 1 < end; ++i)
            steps.push_back (stepAt (i));
        steps.erase (std::remove_if (steps.begin(), steps.end(), [] (float v) { return ! std::isfinite (v); }), steps.end());
        if (steps.empty())
            continue;
        auto at = steps.begin() + (std::ptrdiff_t) std::floor (0.995 * (double) (steps.size() - 1));
        std::nth_element (steps.begin(), at, steps.end());
        const float typical = std::max (1.0e-9f, *at);
        float jump = std::abs (d[start] - d[end - 1]);
        for (int i = std::max (start, end - 64); i + 1 < end; ++i)
            jump = std::max (jump, stepAt (i));
        for (int i = start; i + 1 < std::min (end, start + 64); ++i)
            jump = std::max (jump, stepAt (i));
        if (std::isfinite (jump))
            worst = std::max (worst, jump / typical);
    }
    return worst;
}

/** The highest score a loop whose jump steps this many times its own steps can have: no limit up
    to twice them, then below "Great" and one band lower for every two more. */
float seamStepCap (float ratio) noexcept
{
    if (ratio <= 2.0f)
        return 100.0f;
    return std::max (0.0f, 79.0f - 15.0f * (ratio - 2.0f) / 2.0f);
}

/** The highest score a loop with this level step can have: no limit up to `toleranceDb` (1 dB, or
    what the note's own level varies by from one stretch of cycles to the next), then below
    "Great" and one band lower for every 2 dB more. */
float levelStepCap (float stepDb, float toleranceDb) noexcept
{
    if (stepDb <= toleranceDb)
        return 100.0f;
    return std::max (0.0f, 79.0f - 15.0f * (stepDb - toleranceDb));
}

/** The level step the recording's own variation covers around the loop (at least 1 dB). The card
    asks at every drag step: the variation is read over at most the last 65536 frames of the loop
    and the level window before it. */
float levelToleranceAround (const juce::AudioBuffer<float>& audio, std::optional<float> rootPeriod, int start, int end)
{
    constexpr int reach = 65536, levelWindow = 1024;
    return cycleVariationOf (audio, 0.0, rootPeriod, std::max (start - levelWindow, end - reach), end).hardSeamLevelToleranceDb();
}
} // namespace

bool isRenderOfCurrentLoop (const SampleModel& sample, const RenderedLoopStamp& render)
{
    return loopPreviewIsCurrent (sample, render, loopPreviewStampFor (sample, render.releaseTail));
}

float computeSeamQuality (const SampleModel& sample, const RenderedLoopStamp& render)
{
    const bool current = isRenderOfCurrentLoop (sample, render);
    const auto preview = current ? sample.loopPreviewAudio() : LoopPreviewAudio (sample.audio.get());
    const bool useRendered = sample.helixMode && preview.hasStretch() && preview.getNumChannels() >= 1 && preview.getNumSamples() > 8;
    const auto buffer = useRendered ? preview : LoopPreviewAudio (sample.audio.get());
    const MeanReader s { buffer, buffer.getNumSamples(), buffer.getNumChannels() };
    const int n = s.n;
    if (n < 8)
        return 0.0f;

    const int start = (int) std::max<int64_t> (std::min<int64_t> (sample.loopStart, n - 3), 2);
    const int end = (int) std::max<int64_t> (std::min<int64_t> (sample.loopEnd, n - 3), 2);
    // The loop engine's seam measure (measureSeamQuality's, which its placements keep clear of
    // opposite slopes), over what plays: one rule for the card's word and the header's.
    const auto terms = seamquality::seamTermsOf (s, n, start, end);
    const float cap = seamCapAsPlayed (sample, current ? render : RenderedLoopStamp {});
    if (terms.valueJump <= 0.0005f && terms.slopeJump <= 0.0008f && ! terms.opposite && terms.correlation >= 0.999)
        return std::min (100.0f, cap);
    const auto pitch = seamPitchForRootNote (sample.rootNote, sample.sampleRate, end - start, sample.fluxMode);
    const float q = seamquality::seamQualityOf (terms, pitch, sample.crossfadeSamples, sample.fluxMode);
    return std::min ({ q, 99.0f, cap });
}

namespace
{
/** One played loop: the audio (by identity), the loop, and, when it plays from a render, the
    inputs of that render up to the loop end. Judged on the audio, the render's inputs are left
    at their defaults, so every setting of the same loop shares one judgement. */
struct PlayedLoopKey
{
    const void* audioAddress = nullptr;
    std::weak_ptr<const juce::AudioBuffer<float>> audio;
    int64_t loopStart = 0, loopEnd = 0;
    int rootNote = -1;
    double sampleRate = 0.0;
    bool rendered = false;
    int crossfadeSamples = 0;
    juce::String crossfadeCurve, loopModeTag;
    int helixAssistPercent = 0, helixBlendPreset = 0;

    bool operator== (const PlayedLoopKey& o) const noexcept
    {
        return audioAddress == o.audioAddress && ! audio.owner_before (o.audio) && ! o.audio.owner_before (audio)
               && loopStart == o.loopStart && loopEnd == o.loopEnd && rootNote == o.rootNote && sampleRate == o.sampleRate
               && rendered == o.rendered && crossfadeSamples == o.crossfadeSamples && crossfadeCurve == o.crossfadeCurve
               && loopModeTag == o.loopModeTag && helixAssistPercent == o.helixAssistPercent
               && helixBlendPreset == o.helixBlendPreset;
    }
};

struct PlayedLoopKeyHash
{
    size_t operator() (const PlayedLoopKey& k) const noexcept
    {
        size_t h = std::hash<const void*>() (k.audioAddress);
        for (const auto v : { (uint64_t) k.loopStart, (uint64_t) k.loopEnd, (uint64_t) (int64_t) k.crossfadeSamples,
                              (uint64_t) k.rendered })
            h ^= std::hash<uint64_t>() (v) + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2);
        return h;
    }
};

/** The judgements made so far, shared by the cards (message thread) and the loop jobs' workers. It
    holds no audio: an entry whose audio is gone can never match again and goes at the next sweep. */
class PlayedSeamJudgements
{
public:
    std::optional<float> find (const PlayedLoopKey& key)
    {
        const std::lock_guard<std::mutex> lock (mutex);
        const auto it = kept.find (key);
        if (it == kept.end() || it->first.audio.expired())
            return std::nullopt;
        return it->second;
    }

    void keep (const PlayedLoopKey& key, float cap)
    {
        const std::lock_guard<std::mutex> lock (mutex);
        if (kept.size() >= capacity)
        {
            for (auto it = kept.begin(); it != kept.end();)
                it = it->first.audio.expired() ? kept.erase (it) : std::next (it);
            // Still full of live entries (a long session of edits): start over; what is shown is
            // judged again once, at its next change.
            if (kept.size() >= capacity)
                kept.clear();
        }
        kept.insert_or_assign (key, cap);
    }

    void clear()
    {
        const std::lock_guard<std::mutex> lock (mutex);
        kept.clear();
    }

private:
    // A few states per note of a large instrument (its loops before and after the edits the undo
    // history holds, under each loop creator).
    static constexpr size_t capacity = 4096;
    std::mutex mutex;
    std::unordered_map<PlayedLoopKey, float, PlayedLoopKeyHash> kept;
};

PlayedSeamJudgements& playedSeamJudgements()
{
    static PlayedSeamJudgements judgements;
    return judgements;
}

/** One loop as it plays: its audio, the frames it plays (the audio, or the audio with the render
    of `inputs` over it) and its loop. */
struct PlayedLoop
{
    std::shared_ptr<const juce::AudioBuffer<float>> audio;
    LoopPreviewAudio played;
    const RenderedLoopStamp* renderInputs = nullptr; ///< the render's inputs; null when it plays from the audio
    int64_t loopStart = 0, loopEnd = 0;
    int rootNote = -1;
    double sampleRate = 0.0;
};

float measureSeamCapAsPlayed (const PlayedLoop& loop)
{
    const auto& played = loop.played;
    const int n = played.getNumSamples();
    if (n < 8)
        return 100.0f;
    const int start = (int) std::max<int64_t> (std::min<int64_t> (loop.loopStart, n - 3), 2);
    const int end = (int) std::max<int64_t> (std::min<int64_t> (loop.loopEnd, n - 3), 2);
    if (end <= start + 2)
        return 100.0f;
    const float step = playedLevelStepDb (played, start, end);
    const auto period = rootNotePeriod (loop.rootNote >= 0 ? std::optional<int> (loop.rootNote) : std::nullopt, loop.sampleRate);
    const float levelCap = step <= 1.0f ? 100.0f : levelStepCap (step, levelToleranceAround (*loop.audio, period, start, end));
    return std::min (levelCap, seamStepCap (playedSeamStepRatio (played, start, end)));
}

PlayedLoopKey keyOf (const PlayedLoop& loop)
{
    PlayedLoopKey key;
    key.audio = loop.audio;
    key.audioAddress = loop.audio.get();
    key.loopStart = loop.loopStart;
    key.loopEnd = loop.loopEnd;
    key.rootNote = loop.rootNote;
    key.sampleRate = loop.sampleRate;
    if (const auto* in = loop.renderInputs)
    {
        key.rendered = true;
        key.crossfadeSamples = in->crossfadeSamples;
        key.crossfadeCurve = in->crossfadeCurve;
        key.loopModeTag = in->loopModeTag;
        key.helixAssistPercent = in->helixAssistPercent;
        key.helixBlendPreset = in->helixBlendPreset;
    }
    return key;
}

/** The judgement of `loop`: the one kept for it, else measured now and kept. */
float judgePlayedLoop (const PlayedLoop& loop)
{
    // Without audio storage there is nothing to measure or keep.
    if (loop.audio == nullptr)
        return 100.0f;
    const auto key = keyOf (loop);
    if (const auto kept = playedSeamJudgements().find (key))
        return *kept;
    const float cap = measureSeamCapAsPlayed (loop);
    playedSeamJudgements().keep (key, cap);
    return cap;
}
} // namespace

namespace
{
/** The sample's loop as it plays: the render of exactly this loop when the sample holds one, else
    the source. */
PlayedLoop playedLoopOf (const SampleModel& sample, const RenderedLoopStamp& render)
{
    const bool rendered = isRenderOfCurrentLoop (sample, render);
    PlayedLoop loop;
    loop.audio = sample.audio.share();
    loop.played = rendered ? sample.loopPreviewAudio() : LoopPreviewAudio (sample.audio.get());
    loop.renderInputs = rendered ? &render : nullptr;
    loop.loopStart = sample.loopStart;
    loop.loopEnd = sample.loopEnd;
    loop.rootNote = sample.rootNote;
    loop.sampleRate = sample.sampleRate;
    return loop;
}
} // namespace

float seamCapAsPlayed (const SampleModel& sample, const RenderedLoopStamp& render)
{
    return judgePlayedLoop (playedLoopOf (sample, render));
}

bool isSeamCapAsPlayedKept (const SampleModel& sample, const RenderedLoopStamp& render)
{
    const auto loop = playedLoopOf (sample, render);
    return loop.audio == nullptr || playedSeamJudgements().find (keyOf (loop)).has_value();
}

void judgeLoopPreview (const std::shared_ptr<const juce::AudioBuffer<float>>& audio, const LoopPreviewStretch& rendered,
                       const RenderedLoopStamp& inputs)
{
    if (audio == nullptr || inputs.audio.lock() != audio)
        return;
    PlayedLoop loop;
    loop.audio = audio;
    loop.played = LoopPreviewAudio::of (*audio, rendered.frames, rendered.from);
    // A render that does not fit its audio is never shown as one: nothing to judge ahead.
    if (! loop.played.hasStretch())
        return;
    loop.renderInputs = &inputs;
    loop.loopStart = inputs.loopStart;
    loop.loopEnd = inputs.loopEnd;
    loop.rootNote = inputs.rootNote;
    loop.sampleRate = inputs.sampleRate;
    judgePlayedLoop (loop);
}

void forgetPlayedSeamJudgements()
{
    playedSeamJudgements().clear();
}

bool SeamScoreKey::operator== (const SeamScoreKey& o) const noexcept
{
    const auto same = [] (const auto& a, const auto& b) { return ! a.owner_before (b) && ! b.owner_before (a); };
    return same (audio, o.audio) && ! audio.expired() && same (rendered, o.rendered) && loopStart == o.loopStart
           && loopEnd == o.loopEnd && crossfadeSamples == o.crossfadeSamples && rootNote == o.rootNote
           && sampleRate == o.sampleRate && fluxMode == o.fluxMode && helixMode == o.helixMode;
}

SeamScoreKey seamScoreKeyOf (const SampleModel& sample, const RenderedLoopStamp& render)
{
    SeamScoreKey key;
    key.audio = sample.audio.share();
    if (isRenderOfCurrentLoop (sample, render))
        key.rendered = sample.renderedLoopBuffer.share();
    key.loopStart = sample.loopStart;
    key.loopEnd = sample.loopEnd;
    key.crossfadeSamples = sample.crossfadeSamples;
    key.rootNote = sample.rootNote;
    key.sampleRate = sample.sampleRate;
    key.fluxMode = sample.fluxMode;
    key.helixMode = sample.helixMode;
    return key;
}

SeamWord seamWordForScore (float score01)
{
    const double score = juce::jlimit (0.0, 1.0, (double) score01);
    const int p = roundToInt (score * 100.0);
    if (p >= 80) return { "Great", 0xff16a34a };
    if (p >= 50) return { "Good", 0xff2563eb };
    if (p >= 30) return { "Fair", 0xffd97706 };
    return { "Poor", 0xffdc2626 };
}
} // namespace corvanta
