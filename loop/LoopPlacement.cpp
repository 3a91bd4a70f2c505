/*
 * Loop bounds are corrected here against limits taken from a sustain span: the span is looked up,
 * fractions of it become frame positions, and the loop is shifted or widened to fit.
 * constrainLoopToSustainRegion and ensureMinimumLoopSpan work like a transaction: they remember
 * the old bounds and crossfade, let a rule overwrite the sample, then pass both to
 * keepRuleChangeWhenNotWorse, which can put them back. limitLateLoopStart and seedHelixEasyLoop,
 * called directly, write their result without that comparison. The working state is the sample
 * itself, so the order of the rules matters: a later one starts from the bounds an earlier one
 * wrote.
 */
#include "loop/LoopPlacement.h"

#include "loop/LoopAcceptance.h"
#include "loop/RegionMath.h"
#include "loop/SearchPrimitives.h"
#include "loop/SoundRegions.h"
#include "loop/SteadyPart.h"
#include "model/SampleModel.h"

#include <algorithm>

using corvanta::regionmath::clampInt;
using corvanta::regionmath::roundSat;
using corvanta::regionmath::toFrameIndex;
using corvanta::regionmath::truncSat;

namespace corvanta
{
namespace
{
/** The sustain span of a sample with where it came from, for the guard the rules apply. */
struct SustainSpan
{
    enum class Source
    {
        autosampledSustain,
        activeRegion,
        wholeSample
    };

    int zs = 0;
    int ze = 0;
    // A whole-sample span never fails guardFails(), so callers that need a minimum length there
    // check it themselves.
    Source source = Source::wholeSample;

    /** Too short a span to place a loop in: an autosampled sustain ending before frame 64, or an
        active region under 64 frames. */
    bool guardFails() const noexcept
    {
        // The autosampled case tests where the span ends, not how long it is: 50 to 100 passes
        // with only 50 frames. constrainLoopToEasyWindows therefore tests the length as well.
        return (source == Source::autosampledSustain && ze < 64) || (source == Source::activeRegion && ze - zs < 64);
    }
};

SustainSpan sustainSpanOf (const SampleModel& sample, int length, const std::pair<int, int>* activeRegion = nullptr)
{
    SustainSpan span;
    const auto p = sustainSpanForSample (&sample, &sample.audio.get(), sample.sampleRate, length, activeRegion);
    span.zs = p.first;
    span.ze = p.second;
    // The source is worked out from the sample's own fields, with the autosampled sustain taking
    // precedence over the rate. A rate of exactly 1000 still counts as wholeSample.
    if (sample.autosampleSustainSamples > 0)
        span.source = SustainSpan::Source::autosampledSustain;
    else if (sample.sampleRate > 1000.0)
        span.source = SustainSpan::Source::activeRegion;
    return span;
}

bool hasLoop (const SampleModel& sample) noexcept
{
    // Both tests are needed, because the flag can be set while the bounds are empty or reversed.
    return sample.hasExistingLoop && sample.loopEnd > sample.loopStart;
}

/** Step 4 of the minimum-span rule: grow the end first, then the start, then the end again. */
void widenToMinimum (int& s, int& e, int minSpan, int startLo, int endHi)
{
    // With s = 100, e = 200, minSpan = 300, startLo = 50 and endHi = 250, the end grows by 50 and
    // the start drops by 50, giving 50 to 250. The limits win over the minimum, so the result can
    // stay shorter than minSpan. If need is left over and e began beyond endHi, the last step
    // brings it back to endHi.
    int need = minSpan - (e - s);
    const int grow = std::min (std::max (0, endHi - e), need);
    e += grow;
    need -= grow;
    if (need > 0)
    {
        const int shrink = std::min (std::max (0, s - startLo), need);
        s -= shrink;
        need -= shrink;
        if (need > 0)
            e = std::min (e + need, endHi);
    }
}
} // namespace

void applyWideningCrossfadeCap (SampleModel& sample)
{
    if (sample.fluxMode || sample.helixMode)
        return;
    const int span = toFrameIndex (sample.loopEnd - sample.loopStart);
    // A loop of 1000 frames with a crossfade of 100 gets 200, and one with 700 is cut to 500. A
    // longer crossfade than 20 % is kept up to half the loop, and a negative result becomes 0.
    const int c = std::max (sample.crossfadeSamples, roundSat (0.2 * span));
    sample.crossfadeSamples = c < 0 ? 0 : std::min (c, span / 2);
}

void limitLateLoopStart (SampleModel& sample, int length, const std::pair<int, int>* activeRegion,
                         const std::vector<float>* mono, std::optional<float> period)
{
    if (sample.loopBoundsAuthority != 0 || length < 4 || sample.loopStart >= sample.loopEnd)
        return;

    const auto span = sustainSpanOf (sample, length, activeRegion);
    if (span.guardFails() || (span.source == SustainSpan::Source::wholeSample && length < 800))
        return;

    const double sf = helixEasyLoopStartFraction();
    // With an Easy start of 0.5 and a span from 1000 to 11000, the limit is 1000 + 0.62 * 10000 =
    // 7200. Starts at or before it are left as they are.
    const int limit = span.zs + truncSat (std::min (sf + 0.12, 0.95) * (span.ze - span.zs));
    if (sample.loopStart <= limit)
        return;

    // Both old bounds are read before loopStart is overwritten: the old start is the phase
    // reference for the alignment, and the old length is needed if the end has to move.
    const int oldStart = toFrameIndex (sample.loopStart);
    const int oldEnd = toFrameIndex (sample.loopEnd);
    sample.loopStart = limit;
    // Moved by whole periods (at or before the limit) where the audio tells them, so the start
    // keeps the phase that matched the end.
    if (mono != nullptr && limit + 2 < oldEnd)
        sample.loopStart = alignToFoundPhase (*mono, oldStart, limit, std::max (0, span.zs), limit, period);
    if (limit + 2 >= oldEnd)
        sample.loopEnd = std::min (limit + std::max (2, oldEnd - oldStart), span.ze);
    if (limit >= sample.loopEnd)
        sample.loopEnd = std::min (limit + 2, span.ze);
}

void seedHelixEasyLoop (SampleModel& sample, int length)
{
    if (sample.loopBoundsAuthority != 0 || ! hasLoop (sample) || length < 800)
        return;

    const auto span = sustainSpanOf (sample, length);
    if (span.guardFails())
        return;
    const int d = span.ze - span.zs;

    // The band is measured from the start of the span, not from frame 0, and its upper edge never
    // passes the end of the span.
    const int lo = span.zs + roundSat (d * helixEasyLoopStartFraction());
    const int hi = std::min (span.ze, span.zs + roundSat (d * helixEasyLoopEndFraction()));
    const int minSpan = std::max (256, truncSat (0.35 * d));

    int s = toFrameIndex (sample.loopStart);
    int e = toFrameIndex (sample.loopEnd);
    // An early loop slides right and a late one slides left, each by its overshoot, so the length
    // survives if the band has room. In a band of 1000 to 5000, 400 to 1400 becomes 1000 to 2000,
    // and 4800 to 6000 becomes 3800 to 5000.
    if (s < lo)
    {
        e = std::min (hi, e + (lo - s));
        s = lo;
    }
    if (e > hi)
    {
        s = std::max (lo, s - (e - hi));
        e = hi;
    }
    // The end takes up the missing frames first and the start takes the rest, neither leaving the
    // band. A band shorter than minSpan therefore gives a loop that fills it.
    if (e - s < minSpan)
    {
        int need = minSpan - (e - s);
        const int grow = std::min (std::max (0, hi - e), need);
        e += grow;
        need -= grow;
        if (need > 0)
            s -= std::min (std::max (0, s - lo), need);
    }

    // If the band is too narrow for more than two frames, the function returns before writing
    // anything, so the sample keeps its old loop.
    s = std::max (lo, std::min (s, hi - 2));
    e = std::min (hi, std::max (e, s + 2));
    if (e <= s + 2)
        return;

    sample.loopStart = s;
    sample.loopEnd = e;
    sample.hasExistingLoop = true;
    // Here the crossfade is only cut to fit half the new loop and is never lengthened, unlike in
    // applyWideningCrossfadeCap.
    if (! sample.helixMode)
        sample.crossfadeSamples = sample.crossfadeSamples < 0 ? 0 : std::min (sample.crossfadeSamples, std::max (1, e - s) / 2);
}

void constrainLoopToEasyWindows (const SampleModel* sample, int length,
                                 int& startLo, int& startHi, int& endLo, int& endHi)
{
    // On each early return the four windows keep the values the caller passed in.
    if (length < 800 || sample == nullptr)
        return;

    const auto span = sustainSpanOf (*sample, length);
    if (span.guardFails() || span.ze - span.zs < 64)
        return;
    const double d = span.ze - span.zs;
    const double sf = helixEasyLoopStartFraction();
    const double ef = helixEasyLoopEndFraction();
    const double x = std::min (sf + 0.18, ef - 0.01);

    // With a span from 0 to 10000, an Easy start of 0.5 and an Easy end of 0.9, the start window
    // is 5000 to 6800 and the end window 8000 to 9000. In a narrow band such as 0.6 to 0.65, the
    // order of the windows wins over the percentages: starts run from 6000 to 6400 and ends from
    // 6500 to 6501.
    startLo = span.zs + roundSat (d * sf);
    startHi = std::max (startLo + 1, span.zs + roundSat (d * x));
    endLo = std::max (startHi + 2, span.zs + roundSat (std::max (ef - 0.1, x + 0.01) * d));
    endHi = std::max (endLo + 1, std::min (span.zs + roundSat (d * ef), span.ze));

    startHi = std::max (startHi, startLo);
    endLo = std::max (endLo, startHi + 2);
    endHi = std::max (endHi, endLo);
}

namespace
{
/** After a placement rule moved the loop from `before`: a hard seam's points move on by whole
    periods from where its search put them (so its phase stays), then the change stands only when
    the loop as played is not worse and still ends before the release. The crossfade goes back
    with a loop that goes back. */
void keepRuleChangeWhenNotWorse (SampleModel& sample, LoopSpan before, int crossfadeBefore)
{
    if (! hasLoop (sample))
        return;
    int s = toFrameIndex (sample.loopStart), e = toFrameIndex (sample.loopEnd);
    if (sample.fluxMode && (s != before.start || e != before.end))
    {
        const LoopJudge judge (sample);
        if (const auto period = judge.period())
        {
            // The search reaches a rounded period plus one frame to either side, so a period of
            // 100.4 gives 101 frames each way. The outer bounds keep the start at least three
            // frames before the end of the sample and the end at least three frames after the new
            // start.
            const int p = roundSat (*period) + 1;
            const int n = std::max (3, toFrameIndex (sample.length));
            s = judge.keepPhase (before.start, s, std::max (0, s - p), std::min (n - 3, s + p));
            e = judge.keepPhase (before.end, e, std::max (s + 3, e - p), std::min (n, e + p));
            sample.loopStart = s;
            sample.loopEnd = e;
        }
    }
    keepLoopWhenNotWorse (sample, before);
    // The bounds are compared again because keepLoopWhenNotWorse may have restored them. The rules
    // can already have changed the crossfade, so it has to be put back separately.
    if (sample.loopStart == before.start && sample.loopEnd == before.end)
        sample.crossfadeSamples = crossfadeBefore;
    else
        applyWideningCrossfadeCap (sample);
    sample.hasExistingLoop = sample.loopEnd > sample.loopStart;
}

void applyMinimumSpanRule (SampleModel& sample, int startLo, int startHi, int endLo, int endHi, double sampleRate)
{

    const int len = std::max (2, toFrameIndex (sample.length));
    const int rateSpan = truncSat (std::round (0.4 * std::max (1.0, sampleRate)));
    // The longest of 45 % of the sample and 0.4 seconds is wanted, but never more than the windows
    // can hold. At 44100 Hz with 100000 frames that is 45000, which windows from 1000 to 40000
    // reduce to 38998.
    const int minSpan = std::max (3, std::min (std::max (3, endHi - startLo - 2),
                                               std::max ({ 3, truncSat (0.45 * len), rateSpan })));
    if (sample.loopEnd - sample.loopStart >= minSpan)
        return;

    int s = toFrameIndex (sample.loopStart);
    int e = toFrameIndex (sample.loopEnd);
    widenToMinimum (s, e, minSpan, startLo, endHi);

    // Widening looked only at startLo and endHi, so the start is now also held to startHi and the
    // end to at least endLo. If no more than two frames remain, the loop is left unchanged.
    const int s2 = clampInt (s, startLo, startHi);
    const int e2 = std::max (std::max (s2 + 2, endLo), std::min (std::max (e, s + 2), endHi));
    if (e2 <= s2 + 2)
        return;

    sample.loopStart = s2;
    sample.loopEnd = e2;
    sample.hasExistingLoop = true;
    applyWideningCrossfadeCap (sample);
}
} // namespace

void ensureMinimumLoopSpan (SampleModel& sample, int startLo, int startHi, int endLo, int endHi, double sampleRate)
{
    if (sample.loopBoundsAuthority != 0 || ! sample.hasExistingLoop || sample.loopStart >= sample.loopEnd)
        return;
    // The bounds and the crossfade are saved before the rule runs, since it overwrites all three
    // in the sample.
    const LoopSpan before { toFrameIndex (sample.loopStart), toFrameIndex (sample.loopEnd) };
    const int crossfade = sample.crossfadeSamples;
    applyMinimumSpanRule (sample, startLo, startHi, endLo, endHi, sampleRate);
    keepRuleChangeWhenNotWorse (sample, before, crossfade);
}

namespace
{
void applySustainPlacementRules (SampleModel& sample, int length,
                                 int startLo, int startHi, int endLo, int endHi, int analysisLength)
{

    // The analysed length: the caller's, the sustain part of a locked autosampled note, or the
    // sound without a long silent tail.
    const bool locked = sample.autosampleLockedOutputSamples > 0;
    int L = length;
    if (analysisLength > 0)
        L = std::max (4, std::min (analysisLength, length));
    else if (locked)
        L = effectiveSustainLength (sample, length);
    else
    {
        const auto region = findLoopRegion (sample.audio, sample.sampleRate, -1);
        // The tail is dropped only if more than 128 frames follow the region. For a length of
        // 10000, a region ending at 8000 gives 8001, while one ending at 9900 keeps the full
        // 10000. The 64-bit sum keeps the + 1 from overflowing.
        const int c = static_cast<int> (std::min<int64_t> (static_cast<int64_t> (region.second) + 1, length));
        L = c < length - 128 ? std::max (4, c) : length;
    }

    computeEasyLoopSearchRanges (&sample, &sample.audio.get(), sample.sampleRate, L, startLo, startHi, endLo, endHi);
    // The windows are this function's own copies, so the caller's stay unchanged. For a locked
    // note they are narrowed using the full length rather than L.
    if (locked)
        constrainLoopToEasyWindows (&sample, length, startLo, startHi, endLo, endHi);

    limitLateLoopStart (sample, L);

    // Crossfaded loops: long enough, ending late in the sustain. A Helix loop keeps its own shape.
    if (! sample.helixMode && hasLoop (sample))
    {
        const auto span = sustainSpanOf (sample, L);
        const int zspan = std::max (1, span.ze - span.zs);
        // The smallest of the three limits applies here, so this minimum is milder than the one in
        // applyMinimumSpanRule. With zspan = 10000, L = 20000 and ample windows it is 3500.
        const int minSpan = std::max (3, std::min ({ std::max (3, endHi - startLo - 2),
                                                     std::max (256, truncSat (0.35 * zspan)),
                                                     std::max (256, truncSat (0.45 * L)) }));
        int s = toFrameIndex (sample.loopStart);
        int e = toFrameIndex (sample.loopEnd);
        if (e - s < minSpan)
        {
            widenToMinimum (s, e, minSpan, startLo, endHi);
            e = std::max (e, s + 2);
        }

        const int target = std::min (std::max (endLo, span.zs + roundSat (0.82 * zspan)), endHi);
        if (e < target)
        {
            // The whole loop slides later with its length kept, as far as the tightest of the
            // three limits allows. With a target of 8200, startHi = 3500 and endHi = 9000, a loop
            // from 3000 to 7000 moves by 500 to 3500 to 7500. A start already at or past startHi
            // blocks the move.
            const int shift = std::min ({ startHi - s, endHi - e, target - e });
            if (shift > 0)
            {
                s += shift;
                e += shift;
            }
        }

        const int s2 = clampInt (s, startLo, startHi);
        const int e2 = std::max (std::max (s2 + 2, endLo), std::min (e, endHi));
        if (e2 > s2 + 1)
        {
            sample.loopStart = s2;
            sample.loopEnd = e2;
            sample.hasExistingLoop = true;
            applyWideningCrossfadeCap (sample);
        }
    }

    // A loop may not start before the Easy start percentage either.
    if (sample.loopBoundsAuthority == 0 && L >= 800 && sample.loopStart < sample.loopEnd)
    {
        const auto span = sustainSpanOf (sample, L);
        if (! span.guardFails())
        {
            const int target = span.zs + roundSat (helixEasyLoopStartFraction() * (span.ze - span.zs));
            if (sample.loopStart < target)
            {
                // The loop keeps its length while the span has room: with a target of 5000, 3000
                // to 6000 becomes 5000 to 8000, or 5000 to 7000 if the span ends at 7000.
                const int oldSpan = std::max (2, toFrameIndex (sample.loopEnd - sample.loopStart));
                sample.loopStart = target;
                if (sample.loopEnd < target + oldSpan)
                    sample.loopEnd = std::min (target + oldSpan, span.ze);
                if (sample.loopEnd <= target + 1)
                    sample.loopEnd = std::min (target + 2, span.ze);
            }
        }
    }

    // The limit is applied a second time because the slide, the clamp to the start window and the
    // raise above can each move the start later.
    limitLateLoopStart (sample, L);

    // This comes last so that a locked note ends up in the Easy band whatever the earlier steps
    // did. It measures the band on the full length, not on L.
    if (locked)
        seedHelixEasyLoop (sample, length);

    sample.hasExistingLoop = sample.loopEnd > sample.loopStart;
}
} // namespace

void constrainLoopToSustainRegion (SampleModel& sample, int length,
                                   int startLo, int startHi, int endLo, int endHi, int analysisLength)
{
    if (sample.loopBoundsAuthority != 0 || ! hasLoop (sample) || length < 4)
        return;

    // The rules move the loop towards where a loop usually sounds natural; the move stands only
    // when the loop as played is not worse for it and still ends before the release.
    const LoopSpan before { toFrameIndex (sample.loopStart), toFrameIndex (sample.loopEnd) };
    const int crossfade = sample.crossfadeSamples;
    applySustainPlacementRules (sample, length, startLo, startHi, endLo, endHi, analysisLength);
    keepRuleChangeWhenNotWorse (sample, before, crossfade);
}
} // namespace corvanta
