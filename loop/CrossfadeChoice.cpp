// The crossfade: a Helix blend that holds its level, and the X-ray crossfade's length and curve.

#include "loop/LoopAcceptance.h"

#include "loop/HelixSearch.h"
#include "loop/JudgeMeasures.h"
#include "loop/LoopEngine.h"
#include "loop/LoopRender.h"
#include "loop/RegionMath.h"
#include "loop/SearchMemo.h"
#include "loop/SearchPrimitives.h"
#include "loop/SoundRegions.h"
#include "loop/XraySearch.h"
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
/** How many times (each a quarter longer) an X-ray crossfade may grow to join the cycle's shape. */
constexpr int kMaxCrossfadeGrowths = 8;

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
std::pair<int, juce::String> lengthenToJoinCycles (const juce::AudioBuffer<float>& audio, int loopStart, int loopEnd,
                                                   double sampleRate, int rootNote, std::pair<int, juce::String> chosen,
                                                   float soundPeak, const std::vector<float>* soundMix);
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
    const float soundPeak = peakMagnitude (audio, n);
    const auto levelHeld = chooseCrossfadeOfStretch (part, s, e, loopStart, loopEnd, n, sampleRate, rootNote, requested,
                                                     soundPeak, soundMix.get(), stretch.offset);
    const auto answer = lengthenToJoinCycles (audio, loopStart, loopEnd, sampleRate, rootNote, levelHeld, soundPeak,
                                              soundMix.get());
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

namespace
{
/** The cycle that plays before the jump of the X-ray render of [s, e) of `part` with a crossfade
    of `request` frames and `curve`, against the cycle that plays after it (cycleJumpOf, cycles of
    `cycle` frames). Only the frames the crossfade writes are rendered: the last cycle before the
    jump and the first after it are laid side by side as the loop plays them. */
double renderedCycleJump (const juce::AudioBuffer<float>& part, int s, int e, int request, double sampleRate, int rootNote,
                          const juce::String& curve, double cycle, juce::AudioBuffer<float>& room, float partPeakAtMost)
{
    const int n = part.getNumSamples(), channels = part.getNumChannels();
    const int x = renderXrayCrossfadeOnly (room, part, s, e, request, sampleRate, rootNote, curve, partPeakAtMost);
    // A render the peak limit scales (x < 0) is rendered whole.
    if (x < 0)
        renderCrossfadedLoopInto (room, part, s, e, request, sampleRate, rootNote, "algo1", curve, 0, 1);
    const int w = (int) std::ceil (cycle) + 4;
    std::vector<float> played ((size_t) (2 * (w + 8)), 0.0f);
    auto renderedAt = [&] (int frame) {
        if (frame < 0 || frame >= n || channels == 0)
            return 0.0f;
        const bool crossfaded = x > 0 && frame >= e - x && frame < e;
        float sum = 0.0f;
        for (int ch = 0; ch < channels; ++ch)
            sum += x < 0 ? room.getSample (ch, frame)
                         : (crossfaded ? room.getSample (ch, frame - (e - x)) : part.getSample (ch, frame));
        return sum / (float) channels;
    };
    // The first cycle after the jump, then the last one before it: frames s - 4 .. s + w + 4 and
    // e - w - 4 .. e + 4, so the loop reads as [4, 2w + 12).
    for (int i = 0; i < w + 8; ++i)
    {
        played[(size_t) i] = renderedAt (s - 4 + i);
        played[(size_t) (w + 8 + i)] = renderedAt (e - w - 4 + i);
    }
    return cycleJumpOf (played.data(), (int) played.size(), { 4, 2 * w + 12 }, cycle);
}

std::pair<int, juce::String> lengthenToJoinCycles (const juce::AudioBuffer<float>& audio, int loopStart, int loopEnd,
                                                   double sampleRate, int rootNote, std::pair<int, juce::String> chosen,
                                                   float soundPeak, const std::vector<float>* soundMix)
{
    // Two voices a few cents apart (or partials that drift) change the cycle's shape over a loop
    // of a dozen cycles or more: the cycle before the jump is the loop end's, the one after it the
    // start's. A crossfade makes the frames before the jump flow from those before the start, and
    // the longer it is, the more of the last cycle is theirs. Where the chosen crossfade leaves
    // the cycle's shape jumping by more than the note's own cycles change, it grows, as long as
    // its render still holds the level, to the shortest length at which the shapes join.
    const int n = audio.getNumSamples();
    const auto period = rootNotePeriod (rootNote >= 0 ? std::optional<int> (rootNote) : std::nullopt, sampleRate);
    const int length = loopEnd - loopStart;
    if (! periodCounts (period) || loopStart < 0 || loopEnd > n || length < 4.0f * *period)
        return chosen;
    const int firstXf = LoopEngine::effectiveCrossfadeLength (loopStart, loopEnd, chosen.first, n, sampleRate, rootNote, "algo1", 0);
    const int cap = std::min (loopStart, longestXrayCrossfade (length));
    if (firstXf <= 0 || firstXf >= cap)
        return chosen;
    const double cycle = length / std::max (1.0, std::round (length / (double) *period));
    const auto stretch = stretchFor (audio, loopStart, loopEnd, cap);
    const auto& part = stretch.audio;
    const int s = loopStart - stretch.offset, e = loopEnd - stretch.offset;
    juce::AudioBuffer<float> ownRoom;
    auto& room = roomForRenders (ownRoom);
    juce::AudioBuffer<float> cycleRoom;
    auto jumpOf = [&] (int request, const juce::String& curve) {
        return renderedCycleJump (part, s, e, request, sampleRate, rootNote, curve, cycle, cycleRoom, soundPeak);
    };
    // The note's own change from one cycle to the next over the loop (the crossfade hardly moves it).
    std::optional<double> own;
    auto ownChange = [&] {
        if (! own.has_value())
        {
            std::vector<float> mixed;
            const float* x = nullptr;
            if (soundMix != nullptr && (int) soundMix->size() >= stretch.offset + part.getNumSamples())
                x = soundMix->data() + stretch.offset;
            else
            {
                mixed = mixToMono (part);
                x = mixed.data();
            }
            own = cycleSeamOf (x, part.getNumSamples(), { s, e }, cycle, part.getNumSamples()).own;
        }
        return std::max (*own, CycleSeam::kInaudible);
    };
    auto joins = [&] (double jump) {
        return jump <= CycleSeam::kOwnTimes * CycleSeam::kInaudible || jump / ownChange() <= CycleSeam::kOwnTimes;
    };
    const double chosenJump = jumpOf (chosen.first, chosen.second);
    if (joins (chosenJump))
        return chosen;
    std::optional<double> dipLimit;
    auto holdsLevel = [&] (int request, int xf, const juce::String& curve) {
        const double dip = renderedDipDb (part, s, e, request, xf, sampleRate, rootNote, curve, room, soundPeak);
        if (dip <= 0.9)
            return true;
        if (! dipLimit.has_value())
            dipLimit = crossfadeDipLimitDb (part, s, e, sampleRate, rootNote);
        return dip <= *dipLimit;
    };
    auto best = chosen;
    double bestJump = chosenJump;
    int lastXf = firstXf;
    for (int step = 1; step <= kMaxCrossfadeGrowths; ++step)
    {
        const int request = std::min (cap, roundSat (firstXf * std::pow (1.25, step)));
        const int xf = LoopEngine::effectiveCrossfadeLength (loopStart, loopEnd, request, n, sampleRate, rootNote, "algo1", 0);
        if (xf <= lastXf)
        {
            if (request >= cap)
                break;
            continue;
        }
        lastXf = xf;
        // In phase: a linear fade keeps the level; uncorrelated: equal power does.
        const bool inPhase = correlationOfStretches (part, e - xf, s - xf, xf, soundMix, stretch.offset) >= 0.5f;
        for (const char* curve : { inPhase ? "linear" : "equal", inPhase ? "equal" : "linear" })
        {
            const double jump = jumpOf (request, curve);
            if (jump >= bestJump || ! holdsLevel (request, xf, curve))
                continue;
            if (joins (jump))
                return { request, curve };
            best = { request, curve };
            bestJump = jump;
        }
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
