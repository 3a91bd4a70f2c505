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
    const int latest = judge.sustainEndFrame() - (int) std::ceil (*judge.period()) - 1;
    if (latest < earliest)
        return pitched;
    return wholeCycleFrom (judge, pitched, std::clamp (pitched.start, earliest, latest));
}
} // namespace

LoopSpan finalLoopPlacement (const LoopJudge& judge, LoopSpan loop, const LoopRoom& room)
{
    // Before the release, then the pitch: every loop a join weighs below keeps it too.
    const auto fitted = judge.keepPitch (judge.fitBeforeSustainEnd (loop, room.earliestStart));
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
        return holdHelixBlendLevel (judge, pitched, std::max (room.endLo, pitched.start + shortest), room.endHi,
                                    room.mayLeaveWindows ? room.earliestStart : room.startLo, room.earliestStart);
    }
    if (mendsHardSeam)
    {
        const auto mended = joinHardSeamCleanly (judge, pitched, room.earliestStart, minLength, room.startLo, room.startHi,
                                                 room.endLo, room.endHi, room.mayLeaveWindows);
        if (judge.joinRank (mended) == 2)
            return mended;
        if (const auto fromStretch = joinHardSeamInSwell (judge, pitched, room); judge.joinRank (fromStretch) == 2)
            return fromStretch;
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
                    judge.joinRank (shorter) == 2)
                    return shorter;
            }
            if (shortest <= floorLength)
                break;
        }
        return mended;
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
