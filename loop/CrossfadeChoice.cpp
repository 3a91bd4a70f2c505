// The crossfade: a Helix blend that holds its level, and the X-ray crossfade's length and curve.

#include "loop/LoopAcceptance.h"

#include "loop/JudgeMeasures.h"
#include "loop/LoopEngine.h"
#include "loop/LoopRender.h"
#include "loop/RegionMath.h"
#include "loop/SearchMemo.h"
#include "loop/SearchPrimitives.h"
#include "loop/SoundRegions.h"
#include "model/SampleModel.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

using corvanta::regionmath::roundSat;
using corvanta::regionmath::toFrameIndex;

namespace corvanta
{
using namespace judging;

LoopSpan holdHelixBlendLevel (const LoopJudge& judge, LoopSpan loop, int endLo, int endHi, int startLo, int earliestStart)
{
    const auto period = judge.period();
    if (! period.has_value() || loop.end <= loop.start + 2)
        return loop;
    const auto now = judge.played (loop);
    if (now.crossfade <= 0 || (now.levelStepDb <= kLevelToleranceDb && now.dipDb <= kLevelToleranceDb))
        return loop;
    // The two blended sides of a loop of whole cycles are in phase, and moving its end by part of
    // a cycle would detune it. The end moves by whole cycles instead (in the windows, by the
    // sustain end): where the loop is longer its blend's dip lies further before the jump. The one
    // that plays best, when one plays better.
    const int lo = std::max (endLo, loop.start + 3);
    const int hi = std::min (endHi, judge.sustainEndFrame());
    LoopSpan best = loop;
    float bestScore = judge.score (loop);
    auto weigh = [&] (LoopSpan candidate) {
        if (const float score = judge.score (candidate); score > bestScore)
        {
            best = candidate;
            bestScore = score;
        }
    };
    auto weighEndsFrom = [&] (int end) {
        for (const int e : judge.wholePeriodMoves (end, lo, hi, kMaxBlendMoves))
        {
            if (e == loop.end)
                continue;
            const LoopSpan candidate = judge.keepPitch ({ loop.start, e });
            if (candidate.end != loop.end && candidate.end >= lo && candidate.end <= hi)
                weigh (candidate);
        }
    };
    weighEndsFrom (loop.end);
    // A long loop keeps its pitch up to a fraction of a cycle off whole cycles (a cent of it), and
    // every move above keeps that fraction: half a cycle off, the blend mixes its sides in
    // opposite phase and dips, wherever the end goes. The ends whole cycles after the start, by
    // the loop's end and whole periods from there, blend in phase.
    const int halfCycle = std::max (1, roundSat (0.5 * (double) *period));
    const auto inPhase = judge.wholePeriodMoves (loop.start, std::max (lo, loop.end - halfCycle),
                                                 std::min (hi, loop.end + halfCycle), kMaxBlendMoves);
    if (! inPhase.empty())
    {
        const int nearest = *std::min_element (inPhase.begin(), inPhase.end(), [&loop] (int a, int b) {
            return std::abs (a - loop.end) < std::abs (b - loop.end);
        });
        if (nearest != loop.end)
            weighEndsFrom (nearest);
    }
    // Still stepping: the loop grows at its start by whole cycles (its end kept), which lengthens
    // the blend with it and moves its dip away from the jump, as far as the blend's lead-in still
    // starts after the attack.
    const int firstStart = std::max (startLo, 0);
    if (firstStart < loop.start && judge.played (best).levelStepDb > kLevelToleranceDb)
        for (const int st : judge.wholePeriodMoves (loop.start, firstStart, loop.start - 1, kMaxBlendMoves))
        {
            const LoopSpan candidate = judge.keepPitch ({ st, loop.end });
            if (candidate.end < lo || candidate.end > hi || candidate.start - judge.played (candidate).crossfade < earliestStart)
                continue;
            weigh (candidate);
        }
    return best;
}

namespace
{
/** What a crossfade choice depends on besides the stretch of sound it renders. */
struct CrossfadeQuestion
{
    int loopStart, loopEnd, requested, frames, rootNote;
    double sampleRate;
    int offset;

    bool operator== (const CrossfadeQuestion& o) const noexcept
    {
        return loopStart == o.loopStart && loopEnd == o.loopEnd && requested == o.requested && frames == o.frames
               && rootNote == o.rootNote && std::memcmp (&sampleRate, &o.sampleRate, sizeof sampleRate) == 0
               && offset == o.offset;
    }
};

struct RememberedCrossfade
{
    bool known = true; ///< false once forgotten: only its memory is kept, for the next choice
    CrossfadeQuestion question;
    /** The holding of the sound the stretch lies in (searchmemo::heldSoundNumber), or 0 when the
        stretch's frames are kept instead. */
    uint64_t heldSound = 0;
    juce::AudioBuffer<float> stretch;
    std::pair<int, juce::String> answer;
};

std::vector<RememberedCrossfade>& rememberedCrossfades()
{
    thread_local std::vector<RememberedCrossfade> known;
    return known;
}

bool sameSamples (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    if (a.getNumChannels() != b.getNumChannels() || a.getNumSamples() != b.getNumSamples())
        return false;
    for (int ch = 0; ch < a.getNumChannels(); ++ch)
        if (std::memcmp (a.getReadPointer (ch), b.getReadPointer (ch), sizeof (float) * (size_t) a.getNumSamples()) != 0)
            return false;
    return true;
}

std::pair<int, juce::String> chooseCrossfadeOfStretch (const juce::AudioBuffer<float>& part, int s, int e, int loopStart,
                                                      int loopEnd, int n, double sampleRate, int rootNote, int requested,
                                                      float partPeakAtMost, const std::vector<float>* soundMix, int offset);
} // namespace

void forgetRememberedCrossfades()
{
    // The answers go; the memory their stretches took is kept for the next choices, as a thread
    // that goes on to its next sound keeps it (freeing and taking it anew makes fresh pages).
    for (auto& k : rememberedCrossfades())
        k.known = false;
}

std::pair<int, juce::String> chooseXrayCrossfade (const juce::AudioBuffer<float>& audio, double sampleRate, int rootNote,
                                                  int loopStart, int loopEnd, int requested)
{
    const int n = audio.getNumSamples();
    if (loopStart < 0 || loopEnd > n || loopEnd <= loopStart)
        return { requested, "linear" };
    const int firstXf = LoopEngine::effectiveCrossfadeLength (loopStart, loopEnd, requested, n, sampleRate, rootNote, "algo1", 0);
    const auto stretch = stretchFor (audio, loopStart, loopEnd, std::max (requested, firstXf));
    const auto& part = stretch.audio;
    const int s = loopStart - stretch.offset, e = loopEnd - stretch.offset;

    // One road chooses for the same loop several times (the import, its per-sample search, the
    // batch): the same stretch and question give the same answer.
    // On the sound a road's search holds, the question and the holding name the frames: nothing
    // of them is copied or compared.
    const CrossfadeQuestion question { loopStart, loopEnd, requested, n, rootNote, sampleRate, stretch.offset };
    const uint64_t held = searchmemo::heldSoundNumber (audio);
    auto& known = rememberedCrossfades();
    for (const auto& k : known)
        if (k.known && k.question == question && k.heldSound == held && (held != 0 || sameSamples (k.stretch, part)))
            return k.answer;
    // The stretch's frames are at most the sound's peak (taken once for a sound its search holds).
    // The mix its road's search made of this sound, when it holds it: the choice's correlations
    // read their stretches from it.
    const auto soundMix = searchmemo::heldMixOf (audio);
    const auto answer = chooseCrossfadeOfStretch (part, s, e, loopStart, loopEnd, n, sampleRate, rootNote, requested,
                                                  peakMagnitude (audio, n), soundMix.get(), stretch.offset);
    // Any other stretch refers to a sound that may change: what is remembered must be a copy of
    // its frames, made in the memory of the choice it replaces (a stretch of a long loop is a
    // large buffer to fault in).
    juce::AudioBuffer<float> frames;
    if (known.size() >= 2)
    {
        frames = std::move (known.front().stretch);
        known.erase (known.begin());
    }
    if (held == 0)
        frames.makeCopyOf (part, true);
    known.push_back ({ true, question, held, std::move (frames), answer });
    return answer;
}

namespace
{
std::pair<int, juce::String> chooseCrossfadeOfStretch (const juce::AudioBuffer<float>& part, int s, int e, int loopStart,
                                                      int loopEnd, int n, double sampleRate, int rootNote, int requested,
                                                      float partPeakAtMost, const std::vector<float>* soundMix, int offset)
{
    std::pair<int, juce::String> best { requested, "linear" };
    double bestDip = 1.0e9;
    juce::AudioBuffer<float> ownRoom;
    const auto correlation = [&part, soundMix, offset] (int a, int b, int length) {
        return correlationOfStretches (part, a, b, length, soundMix, offset);
    };
    std::optional<double> dipLimit;
    int request = requested;
    for (int round = 0; round < 8; ++round)
    {
        const int xf = LoopEngine::effectiveCrossfadeLength (loopStart, loopEnd, request, n, sampleRate, rootNote, "algo1", 0);
        if (xf <= 0)
            return best; // nothing (more) to render: the least dipping length found so far
        // In phase: a linear fade keeps the level; uncorrelated: equal power does.
        const float r = correlation (e - xf, s - xf, xf);
        const char* first = r >= 0.5f ? "linear" : "equal";
        const char* second = r >= 0.5f ? "equal" : "linear";
        for (const char* curve : { first, second })
        {
            const double dip = renderedDipDb (part, s, e, request, xf, sampleRate, rootNote, curve, roomForRenders (ownRoom),
                                              partPeakAtMost);
            if (dip < bestDip)
            {
                bestDip = dip;
                best = { request, curve };
            }
            if (dip <= 0.9)
                return { request, curve };
            // Measured once, and only for a dip the fixed limit refuses.
            if (! dipLimit.has_value())
                dipLimit = crossfadeDipLimitDb (part, s, e, sampleRate, rootNote);
            if (dip <= *dipLimit)
                return { request, curve };
        }
        request = xf / 2;
        if (request < 64)
            break;
    }
    return best;
}
} // namespace

void keepXrayCrossfadeLevel (SampleModel& sample)
{
    if (sample.fluxMode || sample.helixMode || sample.helixManualPending || ! sample.hasExistingLoop
        || sample.loopEnd <= sample.loopStart + 2 || sample.crossfadeSamples <= 0)
        return;
    const auto& audio = sample.audio.get();
    const int s = toFrameIndex (sample.loopStart), e = toFrameIndex (sample.loopEnd);
    const int xf = LoopEngine::effectiveCrossfadeLength (s, e, sample.crossfadeSamples, audio.getNumSamples(),
                                                         sample.sampleRate, sample.rootNote, "algo1", 0);
    if (xf <= 0)
        return;
    if (s < 0 || e > audio.getNumSamples())
        return;
    const auto stretch = stretchFor (audio, s, e, std::max (xf, sample.crossfadeSamples));
    const int ps = s - stretch.offset, pe = e - stretch.offset;
    juce::AudioBuffer<float> room;
    const double dip = renderedDipDb (stretch.audio, ps, pe, sample.crossfadeSamples, xf, sample.sampleRate, sample.rootNote,
                                      sample.crossfadeCurve, room);
    if (dip > 0.9 && dip > crossfadeDipLimitDb (stretch.audio, ps, pe, sample.sampleRate, sample.rootNote))
        chooseXrayCrossfadeFor (sample);
}

void chooseXrayCrossfadeFor (SampleModel& sample)
{
    if (sample.fluxMode || sample.helixMode || sample.helixManualPending || ! sample.hasExistingLoop
        || sample.loopEnd <= sample.loopStart + 2 || sample.crossfadeSamples <= 0)
        return;
    const auto [length, curve] = chooseXrayCrossfade (sample.audio.get(), sample.sampleRate, sample.rootNote,
                                                      toFrameIndex (sample.loopStart), toFrameIndex (sample.loopEnd),
                                                      sample.crossfadeSamples);
    sample.crossfadeSamples = length;
    sample.crossfadeCurve = curve;
}

namespace
{
/** The cycle seam of an X-ray sample's loop as its render with a crossfade of `length` frames and
    `curve` plays it: the rendered cycle before the jump against the cycle from the start, against
    the note's own neighbouring cycles. Nothing without a root note or a loop in the sound. */
std::optional<CycleSeam> renderedCycleSeam (const SampleModel& sample, int length, const juce::String& curve)
{
    const auto& audio = sample.audio.get();
    const int s = toFrameIndex (sample.loopStart), e = toFrameIndex (sample.loopEnd);
    const auto period = rootPeriodOf (sample);
    if (! period.has_value() || s < 0 || e > audio.getNumSamples() || e <= s + 2)
        return std::nullopt;
    const auto stretch = stretchFor (audio, s, e, length);
    juce::AudioBuffer<float> rendered;
    renderCrossfadedLoopInto (rendered, stretch.audio, s - stretch.offset, e - stretch.offset, length, sample.sampleRate,
                              sample.rootNote, "algo1", curve, 0, 1);
    const auto mono = mixToMono (rendered);
    const int n = (int) mono.size();
    return cycleSeamOf (mono.data(), n, { s - stretch.offset, e - stretch.offset }, (double) *period, n);
}
} // namespace

void keepXrayCrossfadeJoining (SampleModel& sample, int ownLength, const juce::String& ownCurve)
{
    if (sample.fluxMode || sample.helixMode || sample.helixManualPending || ! sample.hasExistingLoop
        || sample.loopEnd <= sample.loopStart + 2 || sample.crossfadeSamples <= 0 || ownLength <= sample.crossfadeSamples)
        return;
    const auto carried = renderedCycleSeam (sample, sample.crossfadeSamples, sample.crossfadeCurve);
    if (! carried.has_value() || carried->joins())
        return;
    if (const auto own = renderedCycleSeam (sample, ownLength, ownCurve); own.has_value() && own->ratio() < carried->ratio())
    {
        sample.crossfadeSamples = ownLength;
        sample.crossfadeCurve = ownCurve;
    }
}
} // namespace corvanta
