// The final placement, the last step of every path: before the release, the pitch, then the join
// as played.

#include "loop/LoopAcceptance.h"

#include "loop/FluxSearch.h"
#include "loop/JudgeMeasures.h"
#include "loop/RegionMath.h"
#include "loop/SoundRegions.h"
#include "loop/SteadyPart.h"
#include "model/SampleModel.h"

#include <algorithm>
#include <cmath>
#include <optional>

using corvanta::regionmath::roundSat;
using corvanta::regionmath::toFrameIndex;

namespace corvanta
{
using namespace judging;

LoopRoom LoopRoom::steadyPart (const LoopJudge& judge, int earliestStart)
{
    LoopRoom room;
    room.earliestStart = earliestStart;
    room.minLength = shortestMendedLoop (judge, earliestStart);
    room.startLo = earliestStart;
    room.endHi = judge.sustainEndFrame();
    room.startHi = std::max (room.startLo, room.endHi - room.minLength);
    room.endLo = std::min (room.endHi, room.startLo + room.minLength);
    return room;
}

namespace
{
/** A loop shorter than one of the note's cycles repeats part of a cycle and cannot keep the pitch:
    where a whole cycle from `start` ends before the sustain end, that cycle (kept to the note's
    own pitch) replaces it. Any other loop is returned as it is. */
bool shorterThanACycle (const LoopJudge& judge, LoopSpan loop)
{
    const auto period = judge.period();
    return period.has_value() && loop.end - loop.start < *period;
}

LoopSpan wholeCycleFrom (const LoopJudge& judge, LoopSpan loop, int start)
{
    if (! shorterThanACycle (judge, loop))
        return loop;
    const int cycle = (int) std::ceil (*judge.period());
    if (judge.sustainEndFrame() - start <= cycle)
        return loop;
    return judge.keepPitch ({ start, start + cycle });
}

/** Where a loop may start on a note that holds its level nowhere: at its steadiest stretch where
    that begins before the attack's skip (no attack lies in it), else at the earliest start. */
int earliestInSteadiestStretch (const SteadyPart& steady, int earliestStart)
{
    if (! steady.measured || steady.holdsLevel)
        return earliestStart;
    return std::max (0, std::min (steady.start, earliestStart));
}

/** A note that holds its level nowhere and swells (a bowed crescendo and its decay) loops in the
    stretch whose level changes least, about the top of the swell. No attack lies in that
    stretch, yet the earliest start skips one from its beginning: the rise before the top, where
    a hard seam meets on the fall the level it left, or the whole stretch when it is short. The
    windows were drawn after that skip, so the mend may leave them for the stretch. A note that
    only decays (a struck string) has no rise there to meet, but where the skip leaves no room
    for a loop at all, the stretch is weighed whether it rises or not. The loop mended from the
    stretch's start, or the loop itself when the note does not swell and has that room. */
LoopSpan joinHardSeamInSwell (const LoopJudge& judge, LoopSpan pitched, const LoopRoom& room)
{
    const auto& audio = judge.audioOf();
    const auto steady = findSteadyPart (audio, judge.sampleRateOf(), -1);
    const int from = earliestInSteadiestStretch (steady, room.earliestStart);
    if (from >= room.earliestStart)
        return pitched;
    // Where the skip leaves no room for even the shortest loop (a stretch shorter than the
    // skip), the stretch is the only place a loop can be, rise or not: no attack lies in it.
    const bool roomless = judge.sustainEndFrame() - room.earliestStart < shortestMendedLoop (judge, room.earliestStart);
    // It swells when its level somewhere before the earliest start lies above where the
    // stretch begins (by more than a tenth of a dB a decay's beating partials may wander by).
    const float atFrom = monoRms (audio, from, from + kLevelWindow);
    bool rises = false;
    for (int at = from + kLevelWindow / 2; at + kLevelWindow <= room.earliestStart && ! rises && ! roomless;
         at += kLevelWindow / 2)
        rises = monoRms (audio, at, at + kLevelWindow) > atFrom * 1.0116f;
    if (! rises && ! roomless)
        return pitched;
    // Half the stretch from the loop's own start (at most what the path asks): on a short
    // stretch that still rises to its end, only a short loop holds its level.
    const int ownShortest = shortestMendedLoop (judge, std::max (from, pitched.start));
    const int shortest = room.minLength > 0 ? std::min (room.minLength, ownShortest) : ownShortest;
    // Where the stretch holds a whole cycle, the mend starts from one at its start.
    const auto loop = wholeCycleFrom (judge, pitched, from);
    return joinHardSeamCleanly (judge, loop, from, shortest, std::min (room.startLo, from), room.startHi, room.endLo,
                                room.endHi, true);
}

/** A loop that starts in the note's attack, within the attack's skip of where the sound begins
    (a range mapped by fractions from another note whose steady part begins sooner, or a search
    guided by one), plays cycles the note does not hold: on two voices that beat, those of the
    beat's first trough, which turn at a pitch of their own, tens of cents off the note's. It
    moves later by whole cycles, keeping the phase of its start, to start at the earliest start
    (after the skip from the steady part's start); what then crosses the sustain end is fitted
    before it as any loop is. Any other loop, or a note with no room after the skip, is left where
    it is: one that starts after the attack, before a decaying note's slowest stretch, plays what
    the note plays there. */
LoopSpan outOfTheAttack (const LoopJudge& judge, LoopSpan loop, int earliestStart)
{
    const auto period = judge.period();
    const int sustainEnd = judge.sustainEndFrame();
    if (! period.has_value() || loop.start >= earliestStart || earliestStart + 3 > sustainEnd
        || loop.start >= findLoopRegion (judge.audioOf(), judge.sampleRateOf(), -1).first)
        return loop;
    const int onset = findActiveRegion (judge.audioOf(), judge.sampleRateOf(), -1).first;
    if (loop.start >= onset + roundSat (kAttackSkipSeconds * judge.sampleRateOf()))
        return loop;
    const double p = (double) *period;
    const int placed = loop.start + roundSat (std::ceil ((earliestStart - loop.start) / p) * p);
    const int start = judge.keepPhase (loop.start, placed, earliestStart, std::max (earliestStart, sustainEnd - 3));
    return { start, start + (loop.end - loop.start) };
}

/** A loop shorter than one cycle that no hard seam's mend weighs (an X-ray crossfade, a Helix
    blend, a loop kept as it is) becomes one whole cycle, as late as it can lie at or before its
    own start, ending before the sustain end and starting no earlier than the earliest start (or,
    on a note that holds its level nowhere, the steadiest stretch). Any other loop, or one with
    no such room, is returned as it is. */
LoopSpan wholeCycleBeforeSustainEnd (const LoopJudge& judge, LoopSpan pitched, const LoopRoom& room)
{
    if (! shorterThanACycle (judge, pitched))
        return pitched;
    const auto steady = findSteadyPart (judge.audioOf(), judge.sampleRateOf(), -1);
    const int earliest = earliestInSteadiestStretch (steady, room.earliestStart);
    const int cycle = (int) std::ceil (*judge.period());
    const int latest = judge.sustainEndFrame() - cycle - 1;
    if (latest < earliest)
    {
        // The attack's skip leaves less than a cycle before the sustain end (a low note whose
        // level stops holding soon after its attack): a loop of part of a cycle plays a pitch of
        // its own, semitones off the note. The one whole cycle that ends where the loop may end
        // starts in the skip instead, as long as it lies in the note's steady part.
        const int start = std::min (pitched.end, judge.sustainEndFrame()) - cycle - 1;
        if (! steady.measured || start < std::max (0, steady.start))
            return pitched;
        return wholeCycleFrom (judge, pitched, start);
    }
    return wholeCycleFrom (judge, pitched, std::clamp (pitched.start, earliest, latest));
}
/** A loop on a note with vibrato, over whole swings of it where the room holds one: a loop of
    part of a swing plays the mean pitch of that part over and over, sharp or flat of the note by
    as much as the swing's mean there differs from the whole's. It spans the count of swings
    nearest its own length (its own length where not one fits) and lies centred where the pitch
    passes its mean, nearest where it lay: there the mean of any part about it is the note's,
    and so is the mean a listener weighs towards the middle of a single swing (which is the
    swing's own mean only where the middle lies on the mean). Windows a path holds its loop to
    are kept unless it lets the loop leave them. The loop as it is on a note without vibrato,
    one that lies so already, or where nothing fits. */
LoopSpan onWholeVibratoSwings (const LoopJudge& judge, LoopSpan loop, const LoopRoom& room)
{
    const auto period = judge.period();
    const int sustainEnd = judge.sustainEndFrame();
    if (! period.has_value() || loop.end <= loop.start + 2 || sustainEnd - room.earliestStart < 8.0 * (double) *period)
        return loop;
    // A swing lasts up to a third of a second, longer than a short hold: it is measured on to the
    // end of the sound (the release goes on swinging), over at most three seconds.
    const int frames = judge.audioOf().getNumSamples();
    const auto vibrato = judge.vibratoOver (room.earliestStart,
                                            std::min (frames, room.earliestStart + roundSat (3.0 * judge.sampleRateOf())));
    if (! vibrato.has_value())
        return loop;
    const double swing = vibrato->period;
    const bool inWindows = ! room.mayLeaveWindows && room.endHi > room.startLo;
    const int lo = inWindows ? std::max (room.earliestStart, room.startLo) : room.earliestStart;
    const int hi = inWindows ? std::min (sustainEnd, room.endHi) : sustainEnd;
    const int swings = (int) std::floor ((hi - lo) / swing);
    const int length = loop.end - loop.start;
    const int count = swings >= 1 ? std::clamp (roundSat (length / swing), 1, swings) : 0;
    // Whole swings where no mean has room for them about it: the loop keeps its start where they
    // fit after it.
    auto onSwings = [&] (int swingsSpanned) {
        const int whole = roundSat (swingsSpanned * swing);
        const int start = std::clamp (loop.start, lo, hi - whole);
        if (std::abs (start - loop.start) <= roundSat (0.01 * swing) && std::abs (whole - length) <= roundSat (0.01 * swing))
            return loop;
        return judge.keepPitch ({ start, start + whole });
    };
    // The swings lie centred where the pitch passes its mean (twice a swing), nearest the loop's
    // middle, with room for them about it; where none has room, as whole swings from the loop's
    // start. A loop shorter than a swing shrinks about the mean in the room nearest its middle,
    // as far as it must (a third of its length at most).
    const int span0 = count >= 1 ? roundSat (count * swing) : length;
    const double half = 0.5 * swing, middle = 0.5 * (loop.start + loop.end);
    auto nearestMean = [&] (double from, double to) {
        double best = -1.0;
        for (double at = vibrato->meanAt + std::ceil ((from - vibrato->meanAt) / half) * half; at <= to; at += half)
            if (best < 0.0 || std::abs (at - middle) < std::abs (best - middle))
                best = at;
        return best;
    };
    int span = span0;
    double centre = nearestMean (lo + 0.5 * span, hi - 0.5 * span);
    if (centre < 0.0 && count >= 1)
        return onSwings (count);
    if (centre < 0.0 && swings < 1)
    {
        if (const double inRoom = nearestMean (lo, hi); inRoom >= 0.0)
            if (const int fits = 2 * (int) std::floor (std::min (inRoom - lo, hi - inRoom)); fits >= (2 * length) / 3)
            {
                span = fits;
                centre = inRoom;
            }
        // Where no mean does, the pitch holds steadiest about the top or bottom of a swing: a loop
        // there plays the mean of its own part, which lies below the top by as much as the swing
        // curves over it, and more the longer it is (a cent at most, at the length kept), less
        // what a listener weighing its middle hears there.
        if (centre < 0.0)
        {
            const double turn = vibrato->meanAt + 0.25 * swing, speed = juce::MathConstants<double>::twoPi / swing;
            const double steadiest = std::sqrt (39.5 / (vibrato->cents * speed * speed));
            double best = -1.0;
            for (double at = turn + std::ceil ((lo - turn) / half) * half; at <= hi; at += half)
                if (best < 0.0 || std::abs (at - middle) < std::abs (best - middle))
                    best = at;
            const int fits = best < 0.0 ? 0 : 2 * (int) std::floor (std::min (best - lo, hi - best));
            const int kept = std::min ({ length, fits, roundSat (steadiest) });
            if (kept >= 8.0 * (double) *period)
            {
                span = kept;
                centre = best;
            }
        }
    }
    if (centre < 0.0 || (std::abs (centre - middle) <= 0.01 * swing && std::abs (span - length) <= 0.01 * swing))
        return loop;
    const int start = std::max (lo, roundSat (centre - 0.5 * span));
    return judge.keepPitch ({ start, std::min (hi, start + span) });
}
} // namespace

LoopSpan finalLoopPlacement (const LoopJudge& judge, LoopSpan loop, const LoopRoom& room)
{
    // Out of the attack and before the release, then the pitch (over whole swings of a vibrato):
    // every loop a join weighs below keeps it too.
    const auto fromAttack = judge.fitBeforeSustainEnd (outOfTheAttack (judge, loop, room.earliestStart), room.earliestStart);
    const auto fitted = onWholeVibratoSwings (judge, judge.keepPitch (fromAttack), room);
    // A hard seam's mend weighs its own loops (a sub-cycle one from a whole cycle, in a swell's
    // stretch); any other loop shorter than a cycle becomes one here.
    const bool mendsHardSeam = judge.judgesHardSeams() && room.mendHardSeam;
    const auto pitched = mendsHardSeam ? fitted : wholeCycleBeforeSustainEnd (judge, fitted, room);
    const int minLength = room.minLength > 0 ? room.minLength : shortestMendedLoop (judge, room.earliestStart);
    if (judge.playbackKind() == LoopPlayback::Kind::helix)
    {
        if (! room.holdBlendLevel)
            return pitched;
        // Never shorter than a mended loop may be (nor than it is, when it is shorter).
        const int shortest = std::min (pitched.end - pitched.start, minLength);
        const auto held = holdHelixBlendLevel (judge, pitched, std::max (room.endLo, pitched.start + shortest), room.endHi,
                                               room.mayLeaveWindows ? room.earliestStart : room.startLo, room.earliestStart);
        // The pitch comes first: a blend held at its level by cycles enough to leave whole swings
        // of a vibrato goes back onto them, and holds its level there only by whole cycles that
        // keep it within a hundredth of a swing of them.
        if (held.start == pitched.start && held.end == pitched.end)
            return held;
        const auto swung = onWholeVibratoSwings (judge, held, room);
        if (swung.start == held.start && swung.end == held.end)
            return held;
        const auto vibrato = judge.vibratoOver (room.earliestStart, std::min (judge.audioOf().getNumSamples(),
                                                                              room.earliestStart + roundSat (3.0 * judge.sampleRateOf())));
        const int slack = vibrato.has_value() ? roundSat (0.01 * vibrato->period) : 0;
        return holdHelixBlendLevel (judge, swung, std::max (swung.start + 3, swung.end - slack),
                                    std::min (judge.sustainEndFrame(), swung.end + slack), swung.start, room.earliestStart);
    }
    if (mendsHardSeam)
    {
        // A note whose partials drift changes its cycle's shape over every cycle a hard seam
        // spans, so that no loop of the mend's length may join: a loop of a few cycles may, where
        // its length lands on whole cycles. Windows drawn for a long loop (the Easy editor's, a
        // guard band about a long loop) keep their start and end windows far apart, so that no
        // loop of a few cycles has both ends in them: on a note whose cycle drifts over every
        // long loop, where none lies in them, such a loop lies anywhere in the stretch they span
        // (elsewhere a long loop in them may still join).
        const int startLo = room.mayLeaveWindows ? room.earliestStart : std::max (room.startLo, room.earliestStart);
        const int startHi = room.mayLeaveWindows ? judge.sustainEndFrame() : room.startHi;
        const int endLo = room.mayLeaveWindows ? room.earliestStart : room.endLo;
        const int endHi = room.mayLeaveWindows ? judge.sustainEndFrame() : room.endHi;
        std::optional<bool> drifting;
        auto drifts = [&] {
            if (! drifting.has_value())
                drifting = judge.cycleDriftsOverLongLoops (pitched, startLo, judge.sustainEndFrame(), minLength);
            return *drifting;
        };
        auto joinOverFew = [&] (LoopSpan from) {
            auto few = judge.joinOverFewCycles (from, startLo, startHi, endLo, endHi);
            if (! few.has_value() && (startHi < endHi || endLo > startLo) && drifts())
                if (const auto spanned = judge.joinOverFewCycles (from, startLo, std::max (startHi, endHi), std::min (endLo, startLo), endHi);
                    spanned.has_value() && judge.fewCyclesLand (*spanned))
                    few = spanned;
            return few;
        };
        const auto placed = [&]() -> LoopSpan {
            // A loop a fraction of a frame off whole cycles plays its jump that fraction of a frame
            // out, wherever it lies: its count of cycles moves first to one whose length lands on a
            // frame (in the windows, then, where the path lets it, in the steady part), and only a
            // seam that still does not join is mended.
            // A note whose partials drift apart, or decay each at its own rate, changes its cycle's
            // shape over a long loop: where no count of the mend's shortest length joins, counts
            // down to sixteen cycles are weighed (a shorter loop plays its pitch less surely).
            const int shortestCycles = std::max (shortestLoopKeepingPitch(), roundSat (16.0 * (double) judge.period().value_or (1.0f)));
            auto land = [&] (LoopSpan from) {
                const int shortest = std::min (from.end - from.start, minLength);
                auto inWindows = judge.landOnWholeCycles (from, std::max (room.startLo, room.earliestStart), room.endLo,
                                                          room.endHi, shortest);
                if (judge.joinRank (inWindows) < 2 && shortestCycles < shortest)
                    inWindows = judge.landOnWholeCycles (inWindows, std::max (room.startLo, room.earliestStart), room.endLo,
                                                         room.endHi, shortestCycles);
                if (! room.mayLeaveWindows || judge.joinRank (inWindows) == 2)
                    return inWindows;
                auto anywhere = judge.landOnWholeCycles (inWindows, room.earliestStart, room.earliestStart + shortest,
                                                         judge.sustainEndFrame(), shortest);
                if (judge.joinRank (anywhere) < 2 && shortestCycles < shortest)
                    anywhere = judge.landOnWholeCycles (anywhere, room.earliestStart, room.earliestStart + shortestCycles,
                                                        judge.sustainEndFrame(), shortestCycles);
                return judge.joinRank (anywhere) >= judge.joinRank (inWindows) ? anywhere : inWindows;
            };
            const auto landed = land (pitched);
            if (judge.joinRank (landed) == 2)
                return landed;
            // Where the note's cycle changes its shape over every loop the mend would weigh (a
            // pair of voices held for less than a beat, a struck string), no mended loop joins
            // by its cycle: the loops of a few cycles that may are weighed first, and the mend,
            // which weighs thousands of loops, only where none of them joins.
            // Only a few that land on the cycle about them and lie within twice the pitch
            // tolerance of the note's own cycles: one found from a loop the landing left in a
            // beat's trough may hold that trough's cycle, many cents off the note's.
            auto nearTheNotesCycles = [&] (LoopSpan few) {
                const double p = (double) judge.period().value_or (0.0f);
                const int length = few.end - few.start;
                const double whole = std::max (1.0, std::round (length / std::max (1.0, p))) * p;
                return p > 2.0 && std::abs (length - whole) <= 2.0 * (std::pow (2.0, kPitchToleranceCents / 1200.0) - 1.0) * whole;
            };
            if (drifts())
                if (const auto few = joinOverFew (landed); few.has_value() && judge.fewCyclesLand (*few) && nearTheNotesCycles (*few))
                    return *few;
            // A mended loop that does not join shows its jump: where it shows plainly, a loop of a
            // few cycles that lands on the note's cycle may show far less. Two voices a few cents
            // apart held for less than one beat change their cycle's shape with every cycle, so a
            // seam over k cycles jumps about k times the note's own change, and no loop long
            // enough to span a beat fits the hold. Its start may lie from the mended loop's own
            // on, where the attack's skip leaves the room none.
            auto fewerWhereItShows = [&] (LoopSpan settled) {
                if (judge.joinRank (settled) == 2)
                    return settled;
                const double settledRatio = judge.cycleSeam (settled).ratio();
                if (! (settledRatio > 2.0 * CycleSeam::kOwnTimes))
                    return settled;
                // Within twice the pitch tolerance of the cycle the mended loop plays (it keeps the
                // note's pitch over its many cycles; a note played a few cents off its name plays
                // cycles that far off the name's).
                const int settledLength = settled.end - settled.start;
                const double p = (double) judge.period().value_or (0.0f);
                const double played = p > 2.0 ? settledLength / std::max (1.0, std::round (settledLength / p)) : 0.0;
                auto nearWhatItPlays = [&] (LoopSpan few) {
                    const int length = few.end - few.start;
                    const double whole = std::max (1.0, std::round (length / played)) * played;
                    return played > 2.0 && std::abs (length - whole) <= 2.0 * (std::pow (2.0, kPitchToleranceCents / 1200.0) - 1.0) * whole;
                };
                // Only where the jump grows with the cycles the loop spans (by a fifth of the note's
                // own change for each, or more), as the drift of a beat's phase makes it: a jump
                // that does not has another cause, which no loop of a few cycles mends.
                if (! (played > 2.0 && settledRatio >= 0.2 * settledLength / played))
                    return settled;
                const int fewFrom = std::min (startLo, settled.start);
                if (const auto few = judge.leastJumpOverFewCycles (settled, fewFrom, std::max (startHi, endHi), std::min (endLo, fewFrom), endHi);
                    few.has_value() && judge.fewCyclesLand (*few) && nearWhatItPlays (*few)
                    && judge.cycleSeam (*few).ratio() < 0.5 * settledRatio)
                    return *few;
                return settled;
            };
            // A loop the mend joins by its frames, on the count of cycles whose jump shows least,
            // where that joins no worse and neither steps nor ticks where the mend's did not.
            auto settle = [&] (LoopSpan joined) {
                const auto onCycles = land (joined);
                const bool steps = judge.joinRankByFrames (onCycles) == 0 && judge.joinRankByFrames (joined) > 0;
                return fewerWhereItShows (! steps && judge.joinRank (onCycles) >= judge.joinRank (joined) ? onCycles : joined);
            };
            const auto mended = joinHardSeamCleanly (judge, pitched, room.earliestStart, minLength, room.startLo, room.startHi,
                                                     room.endLo, room.endHi, room.mayLeaveWindows);
            if (judge.joinRankByFrames (mended) == 2)
                return settle (mended);
            if (const auto fromStretch = joinHardSeamInSwell (judge, pitched, room); judge.joinRankByFrames (fromStretch) == 2)
                return settle (fromStretch);
            // A struck note whose partials drift from whole periods of its fundamental, and decay
            // each at its own rate, gathers the more of that drift the longer the loop: it may join
            // nowhere over the shortest loop the mend makes, and cleanly over a shorter one. A Flux
            // search guided by a loop takes loops down to 60 % of it (fluxSearchWindow), and one
            // guided by such a loop as far again; so where none of the mend's own length joins, the
            // mend weighs loops as short as each of those in turn, longest first, as long as a loop
            // of whole cycles that short still keeps the pitch (the first, guided by the loop itself,
            // is weighed whatever its length).
            const int floorLength = shortestLoopKeepingPitch();
            int tried = std::min (minLength, pitched.end - pitched.start);
            int guide = pitched.end - pitched.start;
            for (bool first = true;; first = false)
            {
                FindLoopOptions guided;
                guided.loopStartHint = pitched.start;
                guided.loopEndHint = pitched.start + guide;
                const int windowShortest = fluxSearchWindow (0, judge.audioOf().getNumSamples(), judge.sampleRateOf(), guided).minLength;
                const int shortest = first ? windowShortest : std::max (floorLength, windowShortest);
                if (shortest >= guide)
                    break;
                guide = shortest;
                if (shortest < tried)
                {
                    tried = shortest;
                    if (const auto shorter = joinHardSeamCleanly (judge, pitched, room.earliestStart, shortest, room.startLo,
                                                                  room.startHi, room.endLo, room.endHi, room.mayLeaveWindows);
                        judge.joinRankByFrames (shorter) == 2)
                        return settle (shorter);
                }
                if (shortest <= floorLength)
                    break;
            }
            // Nothing joins cleanly: the mended loop, on the count of cycles whose jump shows least.
            return settle (mended);
        }();
        // Whatever the mend joins or not, it may leave part of a cycle (a loop it was handed that
        // short, on a note whose hold has room for little more): that plays a pitch of its own, so
        // it becomes a whole cycle as any other loop does.
        if (judge.joinRank (placed) == 2 && judge.fewCyclesLand (placed))
            return wholeCycleBeforeSustainEnd (judge, placed, room);
        // Where the mend joins by the frames only, the loops of a few cycles; never ending later
        // than the mended loop.
        if (const auto few = joinOverFew (placed))
            return *few;
        // A loop of a few cycles that does not land on the cycle about it (one carried over from
        // another note's few) plays off the pitch: the whole cycles that end where it ends and
        // always keep the pitch, where they fit.
        if (const auto period = judge.period(); period.has_value() && ! judge.fewCyclesLand (placed))
        {
            const int length = placed.end - placed.start;
            const int count = std::max (1, roundSat (length / (double) *period));
            const double cycle = (double) length / count;
            const int whole = roundSat (std::ceil (shortestLoopKeepingPitch() / cycle) * cycle);
            if (placed.end - whole >= startLo)
                return judge.keepPitch ({ placed.end - whole, placed.end });
            // Where they do not, a loop plainly off the note's cycles (twice the tolerance: one
            // laid on another note's attack by Apply to all, or a struck note's few that its
            // pitch keeping moved a frame) still becomes the fewest of the note's cycles that keep
            // the pitch: from the room's start or, where a struck note's short hold leaves less
            // room after the attack's skip, reaching back into the skip as far as the note's
            // steady part; on the count about them whose jump shows least.
            const int exact = roundSat (std::ceil (shortestLoopKeepingPitch() / (double) *period) * (double) *period);
            const int last = std::min (endHi, judge.sustainEndFrame());
            const double plainlyOff = 2.0 * (std::pow (2.0, kPitchToleranceCents / 1200.0) - 1.0);
            if (std::abs (length - count * (double) *period) > plainlyOff * count * (double) *period)
            {
                int lowest = startLo;
                if (room.mayLeaveWindows && last - startLo < exact)
                    if (const auto steady = findSteadyPart (judge.audioOf(), judge.sampleRateOf(), -1); steady.measured)
                        lowest = std::min (startLo, std::max (0, steady.start));
                const int start = std::max (lowest, std::min (placed.end, last) - exact);
                if (start + exact <= last)
                    return judge.landOnWholeCycles (judge.keepPitch ({ start, start + exact }), lowest, endLo, last, exact);
            }
        }
        return wholeCycleBeforeSustainEnd (judge, placed, room);
    }
    return pitched;
}

bool placeSampleLoopFinally (SampleModel& sample)
{
    if (sample.loopBoundsAuthority != 0 || ! sample.hasExistingLoop || sample.loopEnd <= sample.loopStart + 2
        || sample.audio.get().getNumSamples() < 8)
        return false;
    const LoopJudge judge (sample);
    const LoopSpan now { toFrameIndex (sample.loopStart), toFrameIndex (sample.loopEnd) };
    const auto placed = finalLoopPlacement (judge, now, LoopRoom::steadyPart (judge, attackEndOf (sample)));
    sample.loopStart = placed.start;
    sample.loopEnd = placed.end;
    sample.hasExistingLoop = placed.end > placed.start;
    return placed.start != now.start || placed.end != now.end;
}
} // namespace corvanta
