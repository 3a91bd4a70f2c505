// The judge of a placed loop: how it plays (rendered as its mode plays it), whether a step may
// keep its change, and the sample-level rules every path shares (the sustain end, the attack's end).

#include "loop/LoopAcceptance.h"

#include "loop/HelixSearch.h"
#include "loop/JudgeMeasures.h"
#include "loop/LoopEngine.h"
#include "loop/LoopRender.h"
#include "loop/RegionMath.h"
#include "loop/SearchMemo.h"
#include "loop/SearchPrimitives.h"
#include "loop/SeamQuality.h"
#include "loop/SeamScoring.h"
#include "loop/SoundRegions.h"
#include "loop/SteadyPart.h"
#include "model/SampleModel.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

using corvanta::regionmath::roundSat;
using corvanta::regionmath::toFrameIndex;

namespace corvanta
{
using namespace judging;

LoopJudge::LoopJudge (const juce::AudioBuffer<float>& a, double rate, int root, bool hard, int end)
    : audio (a), sampleRate (rate), rootNote (root), hardSeam (hard), sustainEnd (end)
{
    foundPeriod = rootNotePeriod (root >= 0 ? std::optional<int> (root) : std::nullopt, rate);
    if (! periodCounts (foundPeriod) && searchableRate (rate) && a.getNumSamples() > 0)
    {
        const auto region = findLoopRegion (a, rate, -1);
        foundPeriod = estimatePitchPeriod (mixToMono (a), region.first, region.second, rate);
    }
    // A period longer than the sound (an absurd rate) cannot move anything by whole periods.
    if (! periodCounts (foundPeriod) || ! searchableRate (rate) || ! (*foundPeriod < (float) a.getNumSamples()))
        foundPeriod.reset();
}

const std::vector<float>& LoopJudge::mix() const
{
    if (const auto* known = mixAtHand())
        return *known;
    mono = mixToMono (audio);
    mixed = true;
    return mono;
}

const std::vector<float>* LoopJudge::mixAtHand() const
{
    if (mixed)
        return &mono;
    // A road judges the sound its searches mixed: that mix is of the very same frames, so a long
    // note is not mixed again.
    if (searchedMix == nullptr)
        searchedMix = searchmemo::heldMixOf (audio);
    return searchedMix.get();
}

float LoopJudge::soundPeak() const
{
    if (! peakOfSound.has_value())
        peakOfSound = peakMagnitude (audio, audio.getNumSamples());
    return *peakOfSound;
}

int LoopJudge::keepPhase (int found, int placed, int lo, int hi) const
{
    if (found == placed || ! foundPeriod.has_value())
        return placed;
    return alignToFoundPhase (mix(), found, placed, lo, hi, foundPeriod);
}

LoopJudge::LoopJudge (const SampleModel& sample)
    : LoopJudge (sample.audio.get(), sample.sampleRate, sample.rootNote, sample.fluxMode, sustainEndOf (sample))
{
    playback = LoopPlayback::of (sample);
}

namespace
{
struct ScopedRenderRoom
{
    int scopes = 0;
    juce::AudioBuffer<float> room;
};

ScopedRenderRoom& scopedRenderRoom() noexcept
{
    thread_local ScopedRenderRoom kept;
    return kept;
}

} // namespace

juce::AudioBuffer<float>& judging::roomForRenders (juce::AudioBuffer<float>& own) noexcept
{
    auto& kept = scopedRenderRoom();
    return kept.scopes > 0 ? kept.room : own;
}

JudgeRenderScope::JudgeRenderScope() noexcept
{
    ++scopedRenderRoom().scopes;
}

JudgeRenderScope::~JudgeRenderScope()
{
    auto& kept = scopedRenderRoom();
    if (--kept.scopes == 0)
        kept.room = juce::AudioBuffer<float>();
}

LoopPlayback LoopPlayback::xray (int crossfade, const juce::String& curve)
{
    LoopPlayback p;
    p.kind = Kind::xray;
    p.crossfade = std::max (0, crossfade);
    p.curve = curve;
    return p;
}

LoopPlayback LoopPlayback::helix (int assistPercent, int blendPreset)
{
    LoopPlayback p;
    p.kind = Kind::helix;
    p.helixAssistPercent = assistPercent;
    p.helixBlendPreset = blendPreset;
    return p;
}

LoopPlayback LoopPlayback::of (const SampleModel& sample)
{
    if (sample.fluxMode)
        return {};
    if (sample.helixMode || sample.helixManualPending)
        return helix (sample.helixAssistPercent, sample.helixBlendPreset);
    if (sample.crossfadeSamples > 0)
        return xray (sample.crossfadeSamples, sample.crossfadeCurve);
    return {};
}

LoopJudge::Played LoopJudge::played (LoopSpan loop) const
{
    for (const auto& [span, known] : renderedLoops)
        if (span.start == loop.start && span.end == loop.end)
            return known;
    const auto m = render (loop);
    if (renderedLoops.size() >= 8)
        renderedLoops.erase (renderedLoops.begin());
    renderedLoops.emplace_back (loop, m);
    return m;
}

int LoopJudge::playedCrossfade (LoopSpan loop) const
{
    const int n = audio.getNumSamples();
    if (playback.kind == LoopPlayback::Kind::seam || loop.start < 0 || loop.end > n || loop.end <= loop.start + 2)
        return 0;
    const bool helix = playback.kind == LoopPlayback::Kind::helix;
    return LoopEngine::effectiveCrossfadeLength (loop.start, loop.end, playback.crossfade, n, sampleRate, rootNote,
                                                 helix ? "helix" : "algo1", playback.helixAssistPercent);
}

LoopJudge::Played LoopJudge::render (LoopSpan loop) const
{
    Played m;
    const int n = audio.getNumSamples();
    if (playback.kind == LoopPlayback::Kind::seam || loop.start < 0 || loop.end > n || loop.end <= loop.start + 2)
        return m;
    const bool helix = playback.kind == LoopPlayback::Kind::helix;
    const char* tag = helix ? "helix" : "algo1";
    const int xf = playedCrossfade (loop);
    // Only the stretch the render reads and the measures look at is rendered: the lead-in before
    // the start must hold the crossfade (its length depends on the room before the start), the
    // request and the level window.
    const auto stretch = stretchFor (audio, loop.start, loop.end, std::max (xf, playback.crossfade));
    const auto& part = stretch.audio;
    const int s = loop.start - stretch.offset, e = loop.end - stretch.offset;

    juce::String curve = playback.curve;
    if (! helix && curve.isEmpty() && xf > 0)
        curve = correlationOfStretches (part, e - xf, s - xf, xf, mixAtHand(), stretch.offset) >= 0.5f ? "linear" : "equal";
    // Rendered into the room its road keeps (or the judge's own): it renders several loops of one
    // sound.
    auto& rendered = roomForRenders (renderRoom);
    if (! helix)
    {
        // An X-ray render changes the sound only in its crossfade, before the jump; the measures
        // read the rest of it from the sound itself, so only the crossfade is rendered (unless the
        // render's peak limit scales it all, or the measured crossfade reaches before it).
        const int x = renderXrayCrossfadeOnly (rendered, part, s, e, playback.crossfade, sampleRate, rootNote,
                                               curve.isEmpty() ? juce::String ("equal") : curve, soundPeak());
        if (x == 0 || (x > 0 && xf <= x))
            return measureCrossfadeOnly (part, s, e, xf, rendered, x);
    }
    renderCrossfadedLoopInto (rendered, part, s, e, playback.crossfade, sampleRate, rootNote, tag,
                              curve.isEmpty() ? juce::String ("equal") : curve, playback.helixAssistPercent,
                              playback.helixBlendPreset);
    m.crossfade = xf;
    if (xf > 0)
        m.dipDb = (float) crossfadeDipDb (part, rendered, s, e, xf, sampleRate);
    std::vector<float> steps;
    for (int ch = 0; ch < rendered.getNumChannels(); ++ch)
    {
        m.levelStepDb = std::max (m.levelStepDb, (float) channelLevelStepDb (rendered, e, part, s, ch));
        if (e <= s + 1)
            continue;
        const float* r = rendered.getReadPointer (ch);
        const float worst = std::max (largestStepBesideJump (r, s, e), std::abs (r[s] - r[e - 1]));
        // The score counts only a ratio above kScoredStepRatio: below it, that bound is all a
        // decision needs, and it takes no sort of the loop's steps.
        const bool withinScored = bodyStepReaches (r, s, e, worst / kScoredStepRatio);
        m.seamStepRatio = std::max (m.seamStepRatio, withinScored ? kScoredStepRatio
                                                                  : worst / bodyStep (r, s, e, steps));
    }
    return m;
}

LoopJudge::Played LoopJudge::measureCrossfadeOnly (const juce::AudioBuffer<float>& part, int s, int e, int xf,
                                                   const juce::AudioBuffer<float>& crossfade, int x) const
{
    // The render is the sound but for [e - x, e), which `crossfade` holds: every measure below
    // reads the frames render() reads, in the same order, from where they are.
    Played m;
    const int tailFrom = e - x;
    m.crossfade = xf;
    if (xf > 0)
        m.dipDb = (float) (x > 0 ? crossfadeDipDb (part, crossfade, s, e, xf, sampleRate, tailFrom)
                                 : crossfadeDipDb (part, part, s, e, xf, sampleRate));
    std::vector<float> steps;
    for (int ch = 0; ch < part.getNumChannels(); ++ch)
    {
        const float* p = part.getReadPointer (ch);
        const float* c = x > 0 ? crossfade.getReadPointer (ch) : nullptr;
        const auto r = [p, c, tailFrom, e] (int i) { return c != nullptr && i >= tailFrom && i < e ? c[i - tailFrom] : p[i]; };

        // channelLevelStepDb of the render's 1024 frames before the jump, its sum taken in order
        // across the two pieces.
        const int from = std::max (0, e - kLevelWindow), to = std::min (part.getNumSamples(), e);
        double sum = 0.0;
        if (to > from)
        {
            const int split = c != nullptr ? std::min (to, std::max (from, tailFrom)) : to;
            if (split > from)
                sum = sumOfFiniteSquares (p + from, split - from);
            for (int i = split; i < to; ++i)
                if (const float v = c[i - tailFrom]; std::isfinite (v))
                    sum += (double) v * v;
        }
        const double atEnd = std::sqrt (sum / (double) std::max (1, to - from));
        const double atStart = channelRms (part, ch, s - kLevelWindow, s);
        m.levelStepDb = std::max (m.levelStepDb, (float) (atEnd > 1.0e-9 && atStart > 1.0e-9
                                                              ? std::abs (20.0 * std::log10 (atEnd / atStart))
                                                              : 0.0));
        if (e <= s + 1)
            continue;
        const float worst = std::max (largestStepBesideJump (r, s, e), std::abs (r (s) - r (e - 1)));
        const bool withinScored = bodyStepReaches (r, s, e, worst / kScoredStepRatio);
        m.seamStepRatio = std::max (m.seamStepRatio, withinScored ? kScoredStepRatio : worst / bodyStep (r, s, e, steps));
    }
    return m;
}

LoopJudge::Played LoopJudge::playedHardSeam (LoopSpan loop) const
{
    Played m;
    const int n = audio.getNumSamples();
    if (loop.start < 0 || loop.end > n || loop.end <= loop.start + 2)
        return m;
    std::vector<float> steps;
    for (int ch = 0; ch < audio.getNumChannels(); ++ch)
    {
        m.levelStepDb = std::max (m.levelStepDb, (float) channelLevelStepDb (audio, loop.end, audio, loop.start, ch));
        const float* x = audio.getReadPointer (ch);
        const float worst = std::max (std::abs (x[loop.start] - x[loop.end - 1]), largestStepBesideJump (x, loop.start, loop.end));
        m.seamStepRatio = std::max (m.seamStepRatio, worst / bodyStep (x, loop.start, loop.end, steps));
    }
    return m;
}

std::vector<int> LoopJudge::wholePeriodMoves (int found, int lo, int hi, int maxPoints) const
{
    std::vector<int> points;
    if (! foundPeriod.has_value() || hi < lo)
        return points;
    const double p = (double) *foundPeriod;
    const auto& x = mix();
    const int first = (int) std::ceil ((lo - found) / p - 0.5), last = (int) std::floor ((hi - found) / p + 0.5);
    // A long note of a high pitch holds tens of thousands of periods: every stride-th one (the
    // found point among them) still covers the whole stretch.
    const int stride = std::max (1, (int) std::ceil ((double) (last - first + 1) / std::max (1, maxPoints)));
    for (int k = first; k <= last; ++k)
    {
        if (k % stride != 0)
            continue;
        const int placed = found + roundSat (k * p);
        const int point = k == 0 ? found : alignToFoundPhase (x, found, placed, lo, hi, foundPeriod);
        if (point >= lo && point <= hi && (points.empty() || point > points.back()))
            points.push_back (point);
    }
    return points;
}

float LoopJudge::levelStepDb (LoopSpan loop) const
{
    const float atEnd = monoRms (audio, loop.end - kLevelWindow, loop.end);
    const float atStart = monoRms (audio, loop.start - kLevelWindow, loop.start);
    if (atEnd <= 1.0e-9f || atStart <= 1.0e-9f)
        return 0.0f;
    return std::abs (20.0f * std::log10 (atEnd / atStart));
}

float LoopJudge::score (LoopSpan loop) const
{
    return scoreAround (loop, loop);
}

float LoopJudge::scoreAround (LoopSpan loop, LoopSpan other) const
{
    // The note's variation is measured only when a fixed tolerance is passed.
    if (playback.kind != LoopPlayback::Kind::seam)
        if (const auto m = played (loop); m.crossfade > 0)
            return playedScore (m, m.levelStepDb > 0.5f || m.dipDb > 0.3f ? variationAround (loop, other, false) : CycleVariation {});
    const float q = measureSeamQuality (audio, loop.start, loop.end, sampleRate, rootNote, 0, hardSeam);
    const float step = levelStepDb (loop);
    const float tolerance = step > kLevelToleranceDb ? variationAround (loop, other, false).hardSeamLevelToleranceDb() : kLevelToleranceDb;
    return q - kPointsPerDb * std::max (0.0f, step - tolerance);
}

bool LoopJudge::acceptable (LoopSpan candidate, LoopSpan current) const
{
    if (candidate.end <= candidate.start + 2 || ! endsInSustain (candidate))
        return false;
    if (! endsInSustain (current) || current.end <= current.start + 2)
        return true;
    if (playback.kind != LoopPlayback::Kind::seam)
    {
        // A loop played against itself scores the same on both sides: no need to render it.
        if (candidate.start == current.start && candidate.end == current.end && playedCrossfade (candidate) > 0)
            return true;
        // The current loop is rendered only when the decision needs it: a render's crossfade is
        // the one playedCrossfade gives, and no loop scores above 100 as played, so a candidate
        // whose score without the note's variation (which only ever adds tolerance) is within the
        // tolerance of 100 is not worse, whatever the current loop's render would show.
        const auto a = played (candidate);
        if (a.crossfade > 0 && playedCrossfade (current) > 0)
        {
            if (playedScore (a, CycleVariation {}) >= 100.0f - kPlayedTolerance)
                return true;
            return scoreAround (candidate, current) >= scoreAround (current, candidate) - kPlayedTolerance;
        }
    }
    constexpr float slack = 1.0e-3f;
    if (hardSeam)
    {
        // As played first: a seam that joins is better than one that ticks, whatever the measure,
        // and one that also differs from its continuation by no more than the note's own cycles
        // do is better than one that does not.
        const int candidateJoins = joinRank (candidate), currentJoins = joinRank (current);
        if (candidateJoins != currentJoins)
            return candidateJoins > currentJoins;
    }
    const float margin = scoreAround (candidate, current) - (scoreAround (current, candidate) - slack);
    if (margin >= 0.0f || ! hardSeam)
        return margin >= 0.0f;
    // Between two alike, a jump that differs by less than one cycle of the note differs from the
    // next is no worse: on a real recording the measure moves that much from frame to frame. The
    // note's variation is measured only for a candidate the measure alone would refuse.
    return margin + kPointsPerJump * variationAround (candidate, current).sampleSpread >= 0.0f;
}

float LoopJudge::playedScore (const Played& m, const CycleVariation& variation)
{
    const float levelTolerance = std::max (0.5f, variation.levelDb);
    const float dipTolerance = std::max (0.3f, variation.dipDb);
    return std::max (0.0f, 100.0f - kPointsPerDb * std::max (0.0f, m.levelStepDb - levelTolerance)
                               - kPointsPerDb * std::max (0.0f, m.dipDb - dipTolerance)
                               - kPointsPerDb * std::max (0.0f, m.seamStepRatio - kScoredStepRatio));
}

LoopSpan LoopJudge::fitBeforeSustainEnd (LoopSpan loop, int earliestStart) const
{
    if (loop.end <= sustainEnd || sustainEnd <= 3)
        return loop;
    const int over = loop.end - sustainEnd;
    const double p = foundPeriod.has_value() ? (double) *foundPeriod : 1.0;
    const int periods = (int) std::ceil (over / p);
    const int shift = roundSat (periods * p);
    const auto& x = mix();
    const int lo = std::max (0, std::min (earliestStart, sustainEnd - 3));

    LoopSpan moved = loop;
    if ((int64_t) loop.start - shift >= lo)
    {
        // The whole loop moves earlier by whole periods: its length, and so its seam, stays.
        moved.start = alignToFoundPhase (x, loop.start, loop.start - shift, lo, sustainEnd - 3, foundPeriod);
        moved.end = moved.start + (loop.end - loop.start);
        if (moved.end > sustainEnd)
            moved.end = alignToFoundPhase (x, loop.end, loop.end - shift, moved.start + 3, sustainEnd, foundPeriod);
    }
    else
    {
        // No room before it: the loop gets shorter by whole periods until it fits between the
        // earliest start and the sustain end, and sits as late as it can.
        const int length = loop.end - loop.start;
        const int room = std::max (3, sustainEnd - lo);
        int shorter = length;
        if (length > room)
        {
            const int cut = roundSat (std::ceil ((length - room) / p) * p);
            shorter = length - cut >= std::max (3, roundSat (2.0 * p)) ? length - cut : room;
        }
        moved.start = alignToFoundPhase (x, loop.start, std::max (lo, sustainEnd - shorter), lo,
                                         std::max (lo, sustainEnd - shorter), foundPeriod);
        moved.end = moved.start + shorter;
    }
    moved.end = std::min (moved.end, sustainEnd);
    if (moved.end <= moved.start + 2)
        moved.start = std::max (0, moved.end - 3);
    return moved;
}

std::optional<float> rootPeriodOf (const SampleModel& sample)
{
    return rootNotePeriod (sample.rootNote >= 0 ? std::optional<int> (sample.rootNote) : std::nullopt, sample.sampleRate);
}

int sustainEndOf (const SampleModel& sample)
{
    const auto& audio = sample.audio.get();
    const int n = std::max (2, std::min (audio.getNumSamples(), toFrameIndex (sample.length)));
    int end = std::min (n, findLoopRegion (audio, sample.sampleRate, -1).second + 1);
    if (sample.autosampleSustainSamples > 0)
        end = std::min (end, std::max (3, sample.autosampleSustainSamples + 1));
    return std::max (3, end);
}

int attackEndOf (const SampleModel& sample)
{
    const auto region = findLoopRegion (sample.audio.get(), sample.sampleRate, -1);
    const int skip = sample.sampleRate > 1000.0 ? roundSat (kAttackSkipSeconds * sample.sampleRate) : 0;
    return std::min (region.first + skip, std::max (0, region.second - 3));
}

bool keepLoopWhenNotWorse (SampleModel& sample, LoopSpan before)
{
    if (sample.loopBoundsAuthority != 0 || ! sample.hasExistingLoop || sample.loopEnd <= sample.loopStart
        || sample.audio.get().getNumSamples() < 8)
        return false;
    const LoopJudge judge (sample);
    const LoopSpan now { toFrameIndex (sample.loopStart), toFrameIndex (sample.loopEnd) };
    LoopSpan kept = now;
    if ((now.start != before.start || now.end != before.end) && before.end > before.start + 2
        && ! judge.acceptable (now, before))
        kept = before;
    LoopRoom room;
    room.earliestStart = attackEndOf (sample);
    room.mendHardSeam = room.holdBlendLevel = false;
    kept = finalLoopPlacement (judge, kept, room);
    sample.loopStart = kept.start;
    sample.loopEnd = kept.end;
    sample.hasExistingLoop = kept.end > kept.start;
    return kept.start != now.start || kept.end != now.end;
}

LoopSpan loopKeepingCrossfadeLength (const SampleModel& sample, int startHi, int endHi)
{
    const LoopSpan now { toFrameIndex (sample.loopStart), toFrameIndex (sample.loopEnd) };
    const auto& audio = sample.audio.get();
    const int n = audio.getNumSamples();
    const int length = now.end - now.start;
    if (sample.fluxMode || sample.loopBoundsAuthority != 0 || ! sample.hasExistingLoop || length <= 2 || now.start < 0
        || now.end > n || n < 8 || length > std::numeric_limits<int>::max() / 2)
        return now;
    const bool helix = sample.helixMode || sample.helixManualPending;
    if (! helix && sample.crossfadeSamples <= 0)
        return now;
    // The crossfade the loop asks for where the room before its start does not limit it.
    const char* tag = helix ? "helix" : "algo1";
    const int wanted = LoopEngine::effectiveCrossfadeLength (length, 2 * length, sample.crossfadeSamples, 2 * length,
                                                             sample.sampleRate, sample.rootNote, tag, sample.helixAssistPercent);
    const int earliest = attackEndOf (sample);
    const int64_t needed = (int64_t) earliest + wanted;
    if (wanted <= 0 || now.start >= needed || needed > startHi)
        return now;
    const LoopJudge judge (sample);
    const int shift = (int) (needed - now.start);
    const double p = judge.period().has_value() ? (double) *judge.period() : 1.0;
    const int placed = now.start + roundSat (std::ceil (shift / p) * p);
    const int start = judge.keepPhase (now.start, placed, (int) needed, startHi);
    const LoopSpan later { start, start + length };
    if (later.start < needed || later.start > startHi || later.end > std::min (endHi, n) || ! judge.acceptable (later, now))
        return now;
    return later;
}
} // namespace corvanta
