// The seam: whether a hard seam joins as played, and the mend that moves one that does not to
// the nearest loop that does.

#include "loop/LoopAcceptance.h"

#include "loop/CycleKernels.h"
#include "loop/JudgeMeasures.h"
#include "loop/RegionMath.h"
#include "loop/SearchMemo.h"
#include "loop/SearchPrimitives.h"
#include "loop/SoundRegions.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <unordered_map>
#include <vector>

using corvanta::cycles::cycleDifference;
using corvanta::regionmath::roundSat;

namespace corvanta
{
using namespace judging;

float hardSeamMismatch (const float* x, int n, int start, int end) noexcept
{
    // A hard seam plays x[end - 2], x[end - 1], x[start], x[start + 1]: the two frames before the
    // jump stand where the start's own past stood, the two after it where the end's future would.
    float worst = 0.0f;
    for (int j = -2; j < 2; ++j)
    {
        const int a = end + j, b = start + j;
        if (a >= 0 && a < n && b >= 0 && b < n)
        {
            const float d = std::abs (x[a] - x[b]);
            if (std::isnan (d))
                return d; // a jump from or to a sample that is not a number is no join
            worst = std::max (worst, d);
        }
    }
    return worst;
}

namespace
{
/** What the note differs by from one cycle to the next over the frames a seam's end closes. */
float seamVariationBefore (const float* x, int n, int end, std::optional<float> period)
{
    return cycleVariationOf (x, n, 0.0, period, end - kSeamVariationReach, end).sampleSpread;
}

/** What the note differs by from one cycle to the next over the frames a seam's start opens. */
float seamVariationAfter (const float* x, int n, int start, std::optional<float> period)
{
    return cycleVariationOf (x, n, 0.0, period, start, start + kSeamVariationReach).sampleSpread;
}
} // namespace

float seamMismatchTolerance (const float* x, int n, LoopSpan loop, std::optional<float> period)
{
    // A road judges the seam of the loop it placed again after the import: the room taken then
    // on the same held sound is the same.
    if (const auto known = searchmemo::knownSeamRoom (x, n, loop.start, loop.end, period))
        return *known;
    // What the note plays just before the end and just after the start, where the ear compares.
    const float room = std::max ({ kInaudibleSeamStep, seamVariationBefore (x, n, loop.end, period),
                                   seamVariationAfter (x, n, loop.start, period) });
    searchmemo::rememberSeamRoom (x, n, loop.start, loop.end, period, room);
    return room;
}

namespace
{
/** The frames around a hard seam's jump differ from the audio they replace by no more than the
    note's own cycles do near it. The note's variation is measured only for a difference that
    could be heard at all. */
bool seamMatchesCycles (const float* x, int n, LoopSpan loop, std::optional<float> period)
{
    const float mismatch = hardSeamMismatch (x, n, loop.start, loop.end);
    return mismatch <= kInaudibleSeamStep || mismatch <= seamMismatchTolerance (x, n, loop, period);
}

/** hardSeamJoinsCleanly; without `withMismatch` only its level and its steps beside the jump. */
bool hardSeamJoins (const juce::AudioBuffer<float>& audio, LoopSpan loop, std::optional<float> period, bool withMismatch)
{
    const int n = audio.getNumSamples();
    if (loop.start < 0 || loop.end > n || loop.end <= loop.start + 2)
        return false;
    // The note's own level variation is measured only for a step above the fixed 1 dB, which a
    // steady note's loop never reaches.
    std::optional<float> levelTolerance;
    for (int ch = 0; ch < audio.getNumChannels(); ++ch)
    {
        if (const double step = channelLevelStepDb (audio, loop.end, audio, loop.start, ch); step > kLevelToleranceDb)
        {
            if (! levelTolerance.has_value())
                levelTolerance = cycleVariationOf (audio, 0.0, period, loop.start - kLevelWindow, loop.end, false)
                                     .hardSeamLevelToleranceDb();
            if (step > *levelTolerance)
                return false;
        }
        const float* x = audio.getReadPointer (ch);
        if (withMismatch && ! seamMatchesCycles (x, n, loop, period))
            return false;
        // The jump is at most twice the body's 99.5th-percentile step.
        const float worst = std::max (std::abs (x[loop.start] - x[loop.end - 1]), largestStepBesideJump (x, loop.start, loop.end));
        const float half = worst / kSeamStepTolerance;
        if (half <= 1.0e-9f)
            continue;
        if (! bodyStepReaches (x, loop.start, loop.end, half))
            return false;
    }
    return true;
}
} // namespace

namespace
{
// A cycle is read at one point per frame, at most this many (a low note's cycle at 96 kHz spans
// thousands of frames, and its shape shows as well in a few hundred of them).
constexpr int kMostCyclePoints = 256;
// The note's own cycles are compared at most this many times, spread over the stretch.
constexpr int kOwnCyclePairs = 32;
// The counts of cycles a landing measures the jump of: those whose length the note's cycle puts
// nearest a frame.
constexpr size_t kLandingsMeasured = 32;

int cyclePoints (double period) noexcept
{
    return std::clamp ((int) std::lround (period), 16, kMostCyclePoints);
}
} // namespace

double cycleJumpOf (const float* x, int n, LoopSpan loop, double period)
{
    if (x == nullptr || loop.start < 0 || loop.end > n || loop.end <= loop.start + 2 || ! (period >= 2.0))
        return 0.0;
    // As played, the frame after loop.end - 1 is loop.start: the cycle before the jump is read
    // back from the end, the one after it on from the start.
    return cycleDifference (x, n, loop.end - period, (double) loop.start, period, cyclePoints (period));
}

CycleSeam cycleSeamOf (const float* x, int n, LoopSpan loop, double period, int sustainEnd)
{
    CycleSeam seam;
    if (x == nullptr || loop.start < 0 || loop.end > n || loop.end <= loop.start + 2 || ! (period >= 2.0))
        return seam;
    seam.jump = cycleJumpOf (x, n, loop, period);
    // The note's own neighbouring cycles: over the loop, or about a loop too short to hold enough.
    const int length = loop.end - loop.start;
    int from = loop.start, to = loop.end;
    if (length < 4.0 * period)
    {
        from = std::max (0, (int) (0.5 * (loop.start + loop.end) - 8.0 * period));
        to = std::min ({ n, sustainEnd > loop.start ? sustainEnd : n, from + (int) (16.0 * period) + 4 });
    }
    const int pairs = (int) std::floor ((to - from - 2.0 * period - 3.0) / period);
    if (pairs < 1)
        return seam;
    const int points = cyclePoints (period);
    const int taken = std::min (pairs, kOwnCyclePairs);
    double firsts[kOwnCyclePairs + 1], seconds[kOwnCyclePairs];
    bool consecutive = true;
    for (int i = 0; i < taken; ++i)
    {
        firsts[i] = from + 1.0 + std::floor ((double) i * pairs / taken) * period;
        seconds[i] = firsts[i] + period;
        consecutive = consecutive && (i == 0 || firsts[i] == seconds[i - 1]);
    }
    std::vector<double> differences ((size_t) taken);
    // Where each pair's second cycle is the next pair's first (every pair of a short stretch,
    // read at a period of whole or half frames), each cycle is read once.
    if (consecutive)
    {
        firsts[taken] = seconds[taken - 1];
        cycles::cycleDifferencesAlong (x, n, firsts, taken, period, points, differences.data());
    }
    else
        cycles::cycleDifferences (x, n, firsts, seconds, taken, period, points, differences.data());
    auto upper = differences.begin() + (std::ptrdiff_t) std::lround (0.9 * (double) (differences.size() - 1));
    std::nth_element (differences.begin(), upper, differences.end());
    seam.own = *upper;
    return seam;
}

bool hardSeamJoinsCleanly (const juce::AudioBuffer<float>& audio, LoopSpan loop, std::optional<float> period)
{
    if (! hardSeamJoins (audio, loop, period, true))
        return false;
    if (! periodCounts (period))
        return true;
    const auto x = mixToMono (audio);
    const double p = (double) *period;
    const int length = loop.end - loop.start;
    return cycleSeamOf (x.data(), (int) x.size(), loop, length / std::max (1.0, std::round (length / p)), (int) x.size()).joins();
}

bool LoopJudge::joinsCleanly (LoopSpan loop) const
{
    return joinRank (loop) == 2;
}

CycleSeam LoopJudge::cycleSeam (LoopSpan loop) const
{
    if (! foundPeriod.has_value() || loop.end <= loop.start + 2)
        return {};
    const auto& x = mix();
    const int length = loop.end - loop.start;
    const double cycle = length / std::max (1.0, std::round (length / (double) *foundPeriod));
    return cycleSeamOf (x.data(), (int) x.size(), loop, cycle, sustainEnd);
}

int LoopJudge::joinRankByFrames (LoopSpan loop) const
{
    for (const auto& [span, known] : rankedLoops)
        if (span.start == loop.start && span.end == loop.end)
            return known;
    int rank = 0;
    if (hardSeamJoins (audio, loop, foundPeriod, false))
    {
        rank = 2;
        for (int ch = 0; ch < audio.getNumChannels() && rank == 2; ++ch)
            if (! seamMatchesCycles (audio.getReadPointer (ch), audio.getNumSamples(), loop, foundPeriod))
                rank = 1;
    }
    if (rankedLoops.size() >= 8)
        rankedLoops.erase (rankedLoops.begin());
    rankedLoops.emplace_back (loop, rank);
    return rank;
}

int LoopJudge::joinRank (LoopSpan loop) const
{
    const int byFrames = joinRankByFrames (loop);
    if (byFrames < 2)
        return byFrames;
    for (const auto& [span, joins] : cycleJoins)
        if (span.start == loop.start && span.end == loop.end)
            return joins ? 2 : 1;
    const bool joins = cycleSeam (loop).joins();
    if (cycleJoins.size() >= 8)
        cycleJoins.erase (cycleJoins.begin());
    cycleJoins.emplace_back (loop, joins);
    return joins ? 2 : 1;
}

float hardSeamPlayedExcess (const float* x, int n, LoopSpan loop, std::optional<float> period)
{
    if (x == nullptr || loop.start < 0 || loop.end > n || loop.end <= loop.start + 2)
        return std::numeric_limits<float>::max();
    std::vector<float> steps;
    const float worst = std::max (std::abs (x[loop.start] - x[loop.end - 1]), largestStepBesideJump (x, loop.start, loop.end));
    const float stepExcess = worst / bodyStep (x, loop.start, loop.end, steps) / kSeamStepTolerance;
    auto levelBefore = [x] (int at) {
        const int from = std::max (0, at - kLevelWindow);
        return std::sqrt (sumOfFiniteSquares (x + from, at - from) / (double) std::max (1, at - from));
    };
    const double atEnd = levelBefore (loop.end), atStart = levelBefore (loop.start);
    float levelExcess = 0.0f;
    if (atEnd > 1.0e-9 && atStart > 1.0e-9)
    {
        const float step = (float) std::abs (20.0 * std::log10 (atEnd / atStart));
        const float tolerance = step > kLevelToleranceDb
                                    ? cycleVariationOf (x, n, 0.0, period, loop.start - kLevelWindow, loop.end, false)
                                          .hardSeamLevelToleranceDb()
                                    : kLevelToleranceDb;
        levelExcess = step / tolerance;
    }
    const float mismatch = hardSeamMismatch (x, n, loop.start, loop.end);
    const float mismatchExcess = mismatch <= kInaudibleSeamStep ? mismatch / kInaudibleSeamStep
                                                                : mismatch / seamMismatchTolerance (x, n, loop, period);
    // A jump from or to a sample that is not a number is not a join.
    if (std::isnan (stepExcess) || std::isnan (levelExcess) || std::isnan (mismatchExcess))
        return std::numeric_limits<float>::max();
    return std::max ({ stepExcess, levelExcess, mismatchExcess });
}

namespace
{
/** A loop whose level and steps join, moved to one whose frames around the jump also match the
    note's cycles. A note whose partials drift apart a little over the loop plays its seam cleanly
    only where the drift crosses zero, at some phases of the cycle, and on a long loop nowhere: the
    start goes to every phase of a cycle at or after where it is and at up to `anchors` places whole
    periods later (never nearer the attack), its end in [endLo, endHi], at least minLength on, a
    whole number of the note's cycles after the start within the pitch's tolerance, the loop's own
    count first and then counts further from it. The nearest that the judge finds joins cleanly as
    it keeps its pitch, or the loop. Only the frames around each jump are compared, one channel of
    them first, and at most a few million of them. With `earlier` the starts lie before the loop's
    own instead, from startLo up to it, at up to `anchors` places whole periods apart (nearest it
    first by distance), each at every phase of a cycle. `anchors` is eight unless a caller asks for
    more places. */
LoopSpan matchSeamToCycles (const LoopJudge& judge, LoopSpan loop, int startLo, int startHi, int endLo, int endHi,
                            int minLength, bool earlier = false, int anchors = 8)
{
    const auto& audio = judge.audioOf();
    const int n = audio.getNumSamples(), channels = audio.getNumChannels();
    if (! judge.period().has_value() || channels <= 0 || loop.end <= loop.start + 2)
        return loop;
    const double p = (double) *judge.period();
    // The note's own cycle over the loop, whose length keeps its pitch: ends that keep it lie a
    // whole number of these after a start.
    const int length = loop.end - loop.start;
    const int cycles = std::max (1, roundSat (length / p));
    const double own = (double) length / cycles;
    // The judge allows a seam what the note varies by around that seam (seamMismatchTolerance),
    // not around the loop it was moved from: a decaying note varies less further on, and a louder
    // stretch more. The candidates are first screened by the loop's own room, which costs nothing
    // more per candidate and finds a clean seam near a loop on most notes; where none of them joins
    // cleanly, they are screened again each by its own. Measuring that at every candidate would
    // cost more than the search, so it is read from stretches of the seam's reach that begin every
    // kRoomGrid frames: each side's stretch lies between two of them (shifted by at most an eighth
    // of its length), and the larger of the two stands for it. The judge decides exactly on the
    // nearest candidates in the end.
    constexpr int kRoomGrid = kSeamVariationReach / 8;
    const auto period = judge.period();
    std::vector<std::unordered_map<int, float>> gridRooms ((size_t) channels);
    auto roomFrom = [&] (int ch, int from) {
        auto& known = gridRooms[(size_t) ch];
        auto at = [&] (int g) {
            if (const auto it = known.find (g); it != known.end())
                return it->second;
            const float v = seamVariationAfter (audio.getReadPointer (ch), n, g * kRoomGrid, period);
            known.emplace (g, v);
            return v;
        };
        const int g = (int) std::floor (from / (double) kRoomGrid);
        return std::max (at (g), at (g + 1));
    };
    std::vector<float> loopRoom ((size_t) channels);
    for (int ch = 0; ch < channels; ++ch)
        loopRoom[(size_t) ch] = seamMismatchTolerance (audio.getReadPointer (ch), n, loop, period);
    bool ownRooms = false;
    auto roomOf = [&] (int ch, int s, int e) {
        return ownRooms ? std::max ({ kInaudibleSeamStep, roomFrom (ch, s), roomFrom (ch, e - kSeamVariationReach) })
                        : loopRoom[(size_t) ch];
    };
    struct Candidate
    {
        int64_t distance;
        LoopSpan loop;
    };
    auto before = [] (const Candidate& a, const Candidate& b) {
        return a.distance != b.distance ? a.distance < b.distance
                                        : (a.loop.start != b.loop.start ? a.loop.start < b.loop.start : a.loop.end < b.loop.end);
    };
    // Candidates the judge decides on, nearest first: a few on the first pass, which on most notes
    // holds one that joins; more on the second, whose nearest can all be ones that keepPitch moves
    // by a frame off the seam that passed (a short loop keeps its pitch within a frame or two,
    // and the candidates lie whole cycles of the loop it started from apart, which may be off the
    // note's own cycle by as much).
    constexpr size_t kTries = 16, kMoreTries = 128;
    size_t tries = kTries;
    constexpr int kPhases = 128;            // starts weighed within one cycle (every frame of a shorter one)
    constexpr int64_t kMostEnds = 4000000;  // ends compared at most
    std::vector<Candidate> nearest;
    const float* first = audio.getReadPointer (0);
    const int cycleFrames = std::max (1, (int) std::ceil (p));
    const int phaseStep = std::max (1, cycleFrames / kPhases);
    // The starts weighed lie in [firstStart, lastStart]: at and after the loop's own start, or,
    // `earlier`, before it.
    const int firstStart = earlier ? startLo : loop.start;
    const int lastStart = earlier ? std::min (startHi, loop.start - 1) : startHi;
    std::vector<int> starts;
    // Whole periods away from the loop's start (the start itself only when weighing onwards),
    // each with the phases of one cycle after it.
    const int direction = earlier ? -1 : 1;
    const int periodsAway = std::max (0, (int) std::floor ((earlier ? loop.start - startLo : startHi - loop.start) / p));
    const int stride = std::max (1, (periodsAway + anchors - 1) / std::max (1, anchors));
    for (int j = earlier ? 1 : 0; j <= periodsAway; j += stride)
        for (int s = loop.start + direction * roundSat (j * p), last = s + cycleFrames; s < last; s += phaseStep)
            if (s >= std::max (2, startLo) && s <= lastStart)
                starts.push_back (s);
    if (starts.empty())
        return loop;
    const int fewest = std::max (1, (int) std::floor ((std::max (endLo, firstStart + minLength) - lastStart) / own));
    const int most = (int) std::ceil ((std::min (endHi, n - 2) - firstStart) / own);
    for (const bool eachOwn : { false, true })
    {
        ownRooms = eachOwn;
        tries = eachOwn ? kMoreTries : kTries;
        nearest.clear();
        int64_t compared = 0;
        // Counts nearest the loop's own first: a farther count cannot give a nearer loop than those
        // kept once its ends lie further off than they do.
        for (int offset = 0; compared < kMostEnds; ++offset)
        {
            if (cycles - offset < fewest && cycles + offset > most)
                break;
            if (nearest.size() == tries && (double) offset * own - 2.0 * cycleFrames > (double) nearest.back().distance)
                break;
            for (int side = offset == 0 ? 1 : 0; side < 2; ++side)
            {
                const int k = side == 0 ? cycles - offset : cycles + offset;
                if (k < fewest || k > most)
                    continue;
                for (const int s : starts)
                {
                    const int from = std::max (endLo, s + minLength), to = std::min (endHi, n - 2);
                    const int whole = s + roundSat (k * own);
                    const int reachOfPitch = pitchToleranceFrames (whole - s) + 1;
                    const int a = std::max (from, whole - reachOfPitch), b = std::min (to, whole + reachOfPitch);
                    if (b < a)
                        continue;
                    compared += b - a + 1;
                    const float lead = first[s - 1];
                    // The first channel's room, for the ends in one stretch of the grid at a time.
                    const float roomAfter = ownRooms ? roomFrom (0, s) : loopRoom[0];
                    int roomFromEnd = 0, roomToEnd = 0; // the ends [from, to) the room below holds for
                    float screenRoomNow = 0.0f;
                    auto screenRoom = [&] (int e) {
                        if (e < roomFromEnd || e >= roomToEnd)
                        {
                            const int g = (int) std::floor ((e - kSeamVariationReach) / (double) kRoomGrid);
                            roomFromEnd = g * kRoomGrid + kSeamVariationReach;
                            roomToEnd = roomFromEnd + kRoomGrid;
                            screenRoomNow = ownRooms ? std::max ({ kInaudibleSeamStep, roomAfter,
                                                                   roomFrom (0, e - kSeamVariationReach) })
                                                     : roomAfter;
                        }
                        return screenRoomNow;
                    };
                    for (int e = a; e <= b; ++e)
                    {
                        if (! (std::abs (first[e - 1] - lead) <= screenRoom (e)))
                            continue;
                        const Candidate c { (int64_t) std::abs (s - loop.start) + std::abs (e - loop.end), { s, e } };
                        if (nearest.size() == tries && ! before (c, nearest.back()))
                            continue;
                        bool fits = hardSeamMismatch (first, n, s, e) <= screenRoom (e) && ! seamSlopesFlip (audio, s, e);
                        for (int ch = 1; ch < channels && fits; ++ch)
                            fits = hardSeamMismatch (audio.getReadPointer (ch), n, s, e) <= roomOf (ch, s, e);
                        if (! fits)
                            continue;
                        nearest.insert (std::upper_bound (nearest.begin(), nearest.end(), c, before), c);
                        if (nearest.size() > tries)
                            nearest.pop_back();
                    }
                }
            }
        }
        for (const auto& c : nearest)
            if (const auto pitched = judge.keepPitch (c.loop); judge.joinRankByFrames (pitched) == 2)
                return pitched;
    }
    return loop;
}
} // namespace

namespace
{
/** The note's own cycle to a fraction of a frame, over a loop of about `count` of them whose cycle
    jumps by `jumpNow`: the end about the loop's whose cycle jumps least, moved between its
    neighbours to where a parabola through their squared jumps is least (the jump grows with the
    distance from whole cycles, its square as a parabola). */
double ownCycleOver (const float* x, int n, LoopSpan loop, int count, double jumpNow)
{
    const auto jumpAt = [&] (int s, int e) { return cycleJumpOf (x, n, { s, e }, (double) (e - s) / count); };
    int nearest = loop.end;
    double nearestJump = jumpNow;
    for (int e = std::max (loop.start + 3, loop.end - 2); e <= std::min (n - 3, loop.end + 2); ++e)
        if (const double j = jumpAt (loop.start, e); j < nearestJump)
        {
            nearestJump = j;
            nearest = e;
        }
    double fraction = 0.0;
    if (nearest - 1 >= loop.start + 3 && nearest + 1 <= n - 3)
    {
        const double below = std::pow (jumpAt (loop.start, nearest - 1), 2.0), at = nearestJump * nearestJump,
                     above = std::pow (jumpAt (loop.start, nearest + 1), 2.0);
        const double curve = below - 2.0 * at + above;
        if (curve > 0.0)
            fraction = std::clamp (0.5 * (below - above) / curve, -0.5, 0.5);
    }
    return (nearest + fraction - loop.start) / count;
}

/** The ends in [firstEnd, lastEnd] whose cycle before them matches the cycle from `start` in
    shape, the sine between them (as cycleDifference measures it, read at whole frames, at most
    32 points a cycle) at most `within`: in each stretch of a cycle about whole cycles of `cycle`
    from the start, the end that matches best. The ends are weighed a sixteenth of a cycle apart
    and the best of each stretch then frame by frame about it (the match changes smoothly over
    so short a step for any cycle whose shape its lower partials carry). */
std::vector<int> endsMatchingStartsCycle (const float* x, int n, int start, double cycle, int firstEnd, int lastEnd, double within)
{
    std::vector<int> ends;
    const int c = roundSat (cycle);
    if (c < 4 || start < 0 || start + c > n || firstEnd < c || lastEnd > n || lastEnd < firstEnd)
        return ends;
    constexpr int kMostPoints = 32;
    const int points = std::min (c, kMostPoints);
    int offsets[kMostPoints];
    double opening[kMostPoints];
    double oo = 0.0;
    for (int k = 0; k < points; ++k)
    {
        offsets[k] = (int) ((int64_t) k * c / points);
        opening[k] = x[start + offsets[k]];
        oo += opening[k] * opening[k];
    }
    if (! (oo > 0.0))
        return ends;
    // The squared sine between the start's cycle and the one before e (2 where e's is silent).
    auto mismatch = [&] (int e) {
        const float* closing = x + e - c;
        double ab = 0.0, bb = 0.0;
        for (int k = 0; k < points; ++k)
        {
            const double v = closing[offsets[k]];
            ab += opening[k] * v;
            bb += v * v;
        }
        return bb > 0.0 ? 1.0 - ab * ab / (oo * bb) : 2.0;
    };
    const int stride = std::max (1, c / 16);
    const double limit = within * within;
    int bucket = std::numeric_limits<int>::min(), bestEnd = -1;
    double best = std::numeric_limits<double>::max();
    auto keep = [&] {
        if (bestEnd < 0)
            return;
        int refined = bestEnd;
        for (int e = std::max (firstEnd, bestEnd - stride + 1); e <= std::min (lastEnd, bestEnd + stride - 1); ++e)
            if (e != bestEnd)
                if (const double m = mismatch (e); m < best)
                {
                    best = m;
                    refined = e;
                }
        if (best <= limit)
            ends.push_back (refined);
    };
    for (int e = firstEnd; e <= lastEnd; e += stride)
    {
        const int count = (int) std::floor ((e - start) / cycle + 0.5);
        if (count != bucket)
        {
            keep();
            bucket = count;
            best = std::numeric_limits<double>::max();
            bestEnd = -1;
        }
        if (const double m = mismatch (e); m < best)
        {
            best = m;
            bestEnd = e;
        }
    }
    keep();
    return ends;
}
} // namespace

LoopSpan LoopJudge::landOnWholeCycles (LoopSpan loop, int startLo, int endLo, int endHi, int minLength) const
{
    if (! foundPeriod.has_value() || loop.start < 0 || loop.end <= loop.start + 2)
        return loop;
    const auto now = cycleSeam (loop);
    if (now.joins())
        return loop;
    const auto& x = mix();
    const int n = (int) x.size(), length = loop.end - loop.start;
    const int count = std::max (1, roundSat (length / (double) *foundPeriod));
    const auto jumpAt = [&] (int s, int e, int cycles) { return cycleJumpOf (x.data(), n, { s, e }, (double) (e - s) / cycles); };

    const double cycle = ownCycleOver (x.data(), n, loop, count, now.jump);

    const int hi = std::min ({ endHi, sustainEnd, n - 3 });
    const int shortest = std::max (3, minLength);
    // The loop's own start is always allowed (a path may have placed it before the room's).
    startLo = std::max (1, std::min (startLo, loop.start));
    if (! (cycle > 2.0) || hi - startLo < shortest)
        return loop;
    // Every count of cycles that fits: its loop from the loop's start, or, where it would end
    // too late, from whole cycles earlier (as late as it fits), no earlier than startLo. Its
    // length lies off a frame by as much as its whole cycles do: the counts whose cycles land
    // nearest a frame (the fraction the cycle found puts them at, a count and its distance from
    // the loop breaking ties) have their jump measured, each at the frame about its whole cycles
    // whose cycle jumps least.
    struct Landing
    {
        LoopSpan loop;
        double offFrame = 0.0;
        double jump = 2.0;
    };
    const double within = CycleSeam::kOwnTimes * std::max (now.own, CycleSeam::kInaudible);
    std::vector<Landing> landings;
    const int fewest = std::max (1, (int) std::ceil (shortest / cycle)), most = (int) std::floor ((hi - startLo) / cycle);
    for (int k = fewest; k <= most; ++k)
    {
        const double exact = k * cycle;
        const int whole = roundSat (exact);
        int s = loop.start;
        if (s + whole > hi)
            s -= roundSat (std::ceil ((s + whole - hi) / cycle) * cycle);
        if (s < startLo || s + whole < endLo || whole < shortest)
            continue;
        landings.push_back ({ { s, s + whole }, std::abs (exact - whole) });
    }
    const auto distance = [&loop] (const Landing& l) { return std::abs (l.loop.start - loop.start) + std::abs (l.loop.end - loop.end); };
    const size_t measured = std::min (landings.size(), kLandingsMeasured);
    std::partial_sort (landings.begin(), landings.begin() + (std::ptrdiff_t) measured, landings.end(),
                       [&] (const Landing& a, const Landing& b) {
                           const int qa = (int) std::floor (a.offFrame * 50.0), qb = (int) std::floor (b.offFrame * 50.0);
                           return qa != qb ? qa < qb : distance (a) < distance (b);
                       });
    auto measure = [&] (Landing& l) {
        const int s = l.loop.start, k = std::max (1, roundSat ((l.loop.end - s) / cycle));
        l.jump = jumpAt (s, l.loop.end, k);
        // Within a few times the note's own change, a frame either side may land nearer.
        if (l.jump <= 4.0 * within)
            for (const int e : { l.loop.end - 1, l.loop.end + 1 })
                if (e >= std::max (endLo, s + shortest) && e <= hi)
                    if (const double j = jumpAt (s, e, k); j < l.jump)
                    {
                        l.jump = j;
                        l.loop.end = e;
                    }
    };
    // The note's own change about the loop stands for every count's: those within it are weighed
    // nearest the loop first (one that keeps the loop's end, or reaches past it, before one that
    // cuts it short: the search put the end where the note held best).
    const auto nearestFirst = [&] (std::vector<Landing>::iterator from, std::vector<Landing>::iterator to) {
        std::stable_sort (from, to, [&] (const Landing& a, const Landing& b) {
            const bool shortensA = a.loop.end < loop.end, shortensB = b.loop.end < loop.end;
            return shortensA != shortensB ? ! shortensA : distance (a) < distance (b);
        });
    };
    const auto joinAmong = [&] (std::vector<Landing>::iterator from, std::vector<Landing>::iterator to) -> std::optional<LoopSpan> {
        int tried = 0;
        for (auto l = from; l != to; ++l)
        {
            if (l->jump > within || (l->loop.start == loop.start && l->loop.end == loop.end))
                continue;
            if (const auto pitched = keepPitch (l->loop); cycleSeam (pitched).joins())
                return pitched;
            if (++tried >= 8)
                break;
        }
        return std::nullopt;
    };
    const auto firstRest = landings.begin() + (std::ptrdiff_t) measured;
    for (auto l = landings.begin(); l != firstRest; ++l)
        measure (*l);
    nearestFirst (landings.begin(), firstRest);
    if (const auto joined = joinAmong (landings.begin(), firstRest))
        return *joined;
    // A note whose voices or partials drift against each other changes its cycle's shape over a
    // loop, and by more the longer the loop, until the drift comes round again (two voices a few
    // cents apart: a whole beat later, and over it the cycle is the louder voice's, not the one
    // about the loop). Such a loop joins only where it spans whole turns of the drift, at an end
    // that whole counts of the loop's cycle miss: where none of the counts that land nearest a
    // frame joins, the ends whose cycle matches the start's in shape are looked for directly.
    landings.resize (measured);
    const int earliestFrom = loop.start - roundSat (std::floor ((loop.start - startLo) / cycle) * cycle);
    for (const int from : { loop.start, earliestFrom })
    {
        if (from == earliestFrom && from == loop.start)
            continue;
        for (const int e : endsMatchingStartsCycle (x.data(), n, from, cycle, std::max (endLo, from + shortest), hi, 4.0 * within))
        {
            Landing l { { from, e } };
            measure (l);
            landings.push_back (l);
        }
    }
    nearestFirst (landings.begin() + (std::ptrdiff_t) measured, landings.end());
    if (const auto joined = joinAmong (landings.begin() + (std::ptrdiff_t) measured, landings.end()))
        return *joined;
    // Where none joins, the one that jumps least.
    const auto least = std::min_element (landings.begin(), landings.end(),
                                         [] (const Landing& a, const Landing& b) { return a.jump < b.jump; });
    if (least != landings.end() && least->jump < now.jump)
        if (const auto pitched = keepPitch (least->loop); cycleSeam (pitched).jump < now.jump)
            return pitched;
    return loop;
}

namespace
{
/** The note's cycle as the sixteen cycles about `centre` repeat, to a fraction of a frame: the
    lag nearest eight cycles of `guess` at which the stretch matches itself best (normalised), over
    eight, as a parabola through the best lag and its neighbours places it. Zero where the
    stretch does not fit in the audio, or no best lag lies within 10 cents of the guess. */
double repeatingCycleAbout (const float* x, int n, double centre, double guess)
{
    constexpr int kCycles = 16, kLagCycles = 8;
    const int lagGuess = roundSat (kLagCycles * guess);
    const int from = roundSat (centre - 0.5 * kCycles * guess), to = from + roundSat ((kCycles - kLagCycles) * guess);
    if (from < 0 || to + lagGuess + 3 > n || to - from < 4)
        return 0.0;
    // The best lag is looked for uphill from the guess, up to 10 cents either way.
    const int reach = std::max (2, (int) std::ceil (0.006 * lagGuess));
    // The lags within reach are matched side by side, a block of consecutive ones when the walk
    // first asks for one of them (it mostly asks for a few about the guess); a lag whose stretch
    // would run past the end of the sound does not fit.
    constexpr int kMostKept = 512;
    const int lowest = lagGuess - reach, highest = std::min (lagGuess + reach, n - to);
    const int kept = highest - lowest + 1;
    double known[kMostKept];
    bool have[kMostKept] = {};
    bool fits = true;
    auto match = [&] (int lag) {
        if (lag > highest || lag < 1)
        {
            fits = false;
            return 0.0;
        }
        if (kept > kMostKept)
            return cycles::selfMatch (x, from, to, lag);
        const int at = lag - lowest;
        if (! have[at])
        {
            // A block of lanes placed so that it ends where the stretch still fits.
            const int first = std::max (lowest, std::min (lag - cycles::kSelfMatchLanes / 2 + 1,
                                                          highest - cycles::kSelfMatchLanes + 1));
            if (first >= lowest && first + cycles::kSelfMatchLanes - 1 <= highest)
            {
                double lanes[cycles::kSelfMatchLanes];
                cycles::selfMatches (x, from, to, first, lanes);
                for (int l = 0; l < cycles::kSelfMatchLanes; ++l)
                {
                    known[first - lowest + l] = lanes[l];
                    have[first - lowest + l] = true;
                }
            }
            else
            {
                known[at] = cycles::selfMatch (x, from, to, lag);
                have[at] = true;
            }
        }
        return known[at];
    };
    int best = lagGuess;
    double bestMatch = match (best);
    for (int step : { -1, 1 })
        for (int lag = best + step; std::abs (lag - lagGuess) <= reach; lag += step)
        {
            const double m = match (lag);
            if (! fits)
                return 0.0;
            if (m <= bestMatch)
                break;
            best = lag;
            bestMatch = m;
        }
    if (std::abs (best - lagGuess) >= reach)
        return 0.0; // no peak within reach: the guess is not the note's cycle here
    const double below = match (best - 1), above = match (best + 1), curve = below - 2.0 * bestMatch + above;
    if (! fits)
        return 0.0;
    const double fraction = curve < 0.0 ? std::clamp (0.5 * (below - above) / curve, -0.5, 0.5) : 0.0;
    return (best + fraction) / kLagCycles;
}

/** repeatingCycleAbout, where the cycle holds about `centre`: read four cycles before and four
    after, the two agree within half the pitch tolerance. Zero where they do not (in a beat's
    trough the cycle swings by many cents within a few of them, and a loop of a few there plays
    whichever it caught). */
double steadyCycleAbout (const float* x, int n, double centre, double guess)
{
    const double here = repeatingCycleAbout (x, n, centre, guess);
    if (! (here > 2.0))
        return 0.0;
    const double before = repeatingCycleAbout (x, n, centre - 4.0 * here, here), after = repeatingCycleAbout (x, n, centre + 4.0 * here, here);
    const double halfTolerance = 0.5 * (std::pow (2.0, kPitchToleranceCents / 1200.0) - 1.0);
    if (! (before > 2.0 && after > 2.0) || std::abs (before - after) > halfTolerance * here)
        return 0.0;
    return here;
}

/** Two voices a few cents apart, or a struck string's drifting partials, change the cycle's shape
    by as much with every cycle: a hard seam over k cycles jumps about k times the note's own
    change, so only a loop of one or two cycles joins, and only where its length lands on a frame.
    The note's cycle is not the same all along: under a beat it is shortest in the trough and
    longest at the crest, where the shape also changes least and the pitch is nearest what the
    two voices weigh to. So positions through the room are weighed, each with the cycle read
    about it, for a few counts of cycles whose length lands within the pitch tolerance there;
    of those that join by the cycle's shape, the loudest place first where the level rises and
    falls in the room (a beat's crest), then the smallest jump, then the latest end. The first that joins cleanly as it
    keeps the pitch; nothing where none does. With `leastJump` (where no loop joins) also loops
    whose jump is up to twice what a clean one may be, the smallest jump first wherever the level
    lies, the first that keeps the pitch and joins by its level and steps. */
std::optional<LoopSpan> joinAtLandingPlaces (const LoopJudge& judge, const std::vector<float>& mono, LoopSpan loop, double across,
                                             int startLo, int startHi, int endLo, int hi, int sustainEnd, bool leastJump = false)
{
    constexpr int kPlaces = 64;       // positions weighed through the room
    constexpr int kJudged = 8;        // loops the judge decides on
    constexpr double kLevelBandDb = 1.0;
    constexpr double kJumpBand = 0.25; // jumps (against the note's own change) this close weigh alike
    const float* x = mono.data();
    const int n = (int) mono.size();
    const double pitchRatio = std::pow (2.0, kPitchToleranceCents / 1200.0) - 1.0;
    const int first = std::max ({ startLo, 1, roundSat (4.0 * across) });
    const int last = std::min (startHi, hi - 3);
    if (last < first || ! (across > 2.0))
        return std::nullopt;
    struct Few
    {
        LoopSpan loop;
        double level; ///< the mean square of the cycle at the place
        double ratio;
    };
    std::vector<Few> joining;
    const int places = std::min (kPlaces, std::max (1, (int) ((last - first) / across) + 1));
    const int c = std::max (1, roundSat (across));
    auto placeAt = [&] (int p) { return places == 1 ? last : last - (int) ((int64_t) (last - first) * p / (places - 1)); };
    // The level at every place first: it decides which places are weighed at all.
    std::vector<double> levels ((size_t) places, -1.0);
    double loudest = 0.0, latestLevel = -1.0, earliestLevel = -1.0;
    for (int p = 0; p < places; ++p)
    {
        const int s = placeAt (p);
        if (s + c > n)
            continue;
        const double level = sumOfFiniteSquares (x + s, c) / c;
        levels[(size_t) p] = level;
        loudest = std::max (loudest, level);
        if (latestLevel < 0.0)
            latestLevel = level;
        earliestLevel = level;
    }
    // The loudest place first where the level rises and falls in the room (a beat's crest: louder
    // than both of the room's ends by a band); elsewhere (a decay, a strike's transient, a beat's
    // slope) the level says nothing of the pitch. Where the level does not say, only the part the
    // search found the note held best in, from the loop's start on: nearer the attack a struck
    // note's transient may still sound.
    const double swell = std::pow (10.0, kLevelBandDb / 10.0);
    const bool byLevel = loudest > swell * std::max (latestLevel, earliestLevel);
    for (int p = 0; p < places; ++p)
    {
        const int s = placeAt (p);
        const double level = levels[(size_t) p];
        if (level < 0.0 || (! byLevel && s < loop.start))
            continue;
        // The cycle as the sixteen about the place repeat: a loop of a few cycles plays that
        // pitch, and it is the pitch heard there.
        const double here = steadyCycleAbout (x, n, s + 0.5 * across, across);
        if (! (here > 2.0) || std::abs (here - across) > 2.0 * pitchRatio * across || ! (level > 0.0))
            continue;
        // The note's own change about the place is read once, for the first count that lands
        // (each count's own would be read about its middle, a cycle or two on, over the same
        // sixteen cycles but for those): the seams of the others are weighed against it.
        double ownHere = -1.0, roughOwn = -1.0;
        for (int k = 1; k <= LoopJudge::kFewCycles; ++k)
        {
            const double exact = k * here;
            const int whole = roundSat (exact);
            const int end = s + whole;
            if (std::abs (exact - whole) > pitchRatio * exact || end < endLo || end > hi || whole < 3)
                continue;
            CycleSeam seam;
            seam.jump = cycleJumpOf (x, n, { s, end }, (double) whole / k);
            // A jump beyond three times the largest change of four cycles about the place (and
            // the inaudible change) is not weighed further.
            if (roughOwn < 0.0)
            {
                roughOwn = 0.0;
                const double cycle = (double) whole / k;
                double starts[5], differences[4];
                for (int i = -2; i <= 2; ++i)
                    starts[i + 2] = s + i * cycle;
                cycles::cycleDifferencesAlong (x, n, starts, 4, cycle, cyclePoints (cycle), differences);
                for (const double d : differences)
                    roughOwn = std::max (roughOwn, d);
            }
            if (seam.jump > 2.0 * CycleSeam::kOwnTimes * std::max (roughOwn, CycleSeam::kInaudible))
                continue;
            if (ownHere < 0.0)
                ownHere = cycleSeamOf (x, n, { s, end }, (double) whole / k, sustainEnd).own;
            seam.own = ownHere;
            if (seam.joins() || (leastJump && seam.ratio() <= 2.0 * CycleSeam::kOwnTimes))
                joining.push_back ({ { s, end }, level, seam.ratio() });
        }
    }
    // The loudest band of level first where the level says, then the smallest jump, and among
    // jumps alike the place nearest where the search ended the loop (furthest from the attack).
    auto bandOf = [&] (const Few& f) {
        return byLevel ? (int) std::floor (-10.0 * std::log10 (f.level) / kLevelBandDb) : 0;
    };
    // Where none joins, the smallest jump decides, wherever the level lies.
    std::sort (joining.begin(), joining.end(), [&] (const Few& a, const Few& b) {
        if (! leastJump && bandOf (a) != bandOf (b))
            return bandOf (a) < bandOf (b);
        const int ja = (int) std::floor (a.ratio / kJumpBand), jb = (int) std::floor (b.ratio / kJumpBand);
        return ja != jb ? ja < jb : a.loop.end > b.loop.end;
    });
    // Only a loop the pitch keeping leaves as it is: a loop of one or two cycles moved a frame off
    // the cycles about its place plays several cents off them, and every later step keeps the
    // pitch again.
    for (size_t i = 0; i < std::min (joining.size(), (size_t) kJudged); ++i)
    {
        const auto& few = joining[i].loop;
        const int rank = leastJump ? judge.joinRankByFrames (few) : judge.joinRank (few);
        if (const auto pitched = judge.keepPitch (few); pitched.start == few.start && pitched.end == few.end && rank == 2)
            return few;
    }
    return std::nullopt;
}
} // namespace

bool LoopJudge::fewCyclesLand (LoopSpan loop) const
{
    if (! foundPeriod.has_value() || loop.end <= loop.start + 2)
        return true;
    const int length = loop.end - loop.start;
    const int count = std::max (1, roundSat (length / (double) *foundPeriod));
    if (count > kFewCycles)
        return true;
    const auto& x = mix();
    const int n = (int) x.size();
    const double guess = (double) length / count, centre = loop.start + 0.5 * length;
    if (! (repeatingCycleAbout (x.data(), n, centre, guess) > 2.0))
        return true; // too near either end of the sound to read
    const double here = steadyCycleAbout (x.data(), n, centre, guess);
    if (! (here > 2.0))
        return false;
    const double pitchRatio = std::pow (2.0, kPitchToleranceCents / 1200.0) - 1.0;
    return std::abs (length - count * here) <= pitchRatio * count * here;
}

std::optional<double> LoopJudge::cycleOverLoop (LoopSpan loop) const
{
    if (! foundPeriod.has_value() || loop.start < 0 || loop.end <= loop.start + 2)
        return std::nullopt;
    const auto& x = mix();
    const int n = (int) x.size(), length = loop.end - loop.start;
    const int count = std::max (1, roundSat (length / (double) *foundPeriod));
    return ownCycleOver (x.data(), n, loop, count, cycleJumpOf (x.data(), n, loop, (double) length / count));
}

std::optional<LoopSpan> LoopJudge::joinOverFewCycles (LoopSpan loop, int startLo, int startHi, int endLo, int endHi) const
{
    // Counts of cycles weighed, from one on: past this many a drifting note's seam shows its drift
    // however well the length lands.
    constexpr int kFewestCounts = 16;
    constexpr int kJudged = 8;
    const auto overLoop = cycleOverLoop (loop);
    if (! overLoop.has_value())
        return std::nullopt;
    const double across = *overLoop;
    const auto& x = mix();
    const int n = (int) x.size();
    // The cycle as it repeats from one to the next about the start, read over a few of them: on
    // voices that beat it swings about the mean over the loop, and a short loop plays it.
    constexpr int kCyclesRead = 4;
    const LoopSpan read { loop.start, loop.start + roundSat (kCyclesRead * across) };
    const double cycle = read.end + 3 < n && across > 2.0
                             ? ownCycleOver (x.data(), n, read, kCyclesRead, cycleJumpOf (x.data(), n, read, across))
                             : across;
    // Never later than the loop ends, nor past the sustain end.
    const int hi = std::min ({ endHi, sustainEnd, n - 3, loop.end });
    const double pitchRatio = std::pow (2.0, kPitchToleranceCents / 1200.0) - 1.0;
    // Where the cycle about the start differs from the note's over the loop by more than half the
    // tolerance (voices that beat swing it), a loop of a few of them plays off the note's pitch:
    // only places where a few cycles land on the cycle about them are weighed.
    if (! (cycle > 2.0) || hi <= startLo)
        return std::nullopt;
    if (std::abs (cycle - across) > 0.5 * pitchRatio * across)
        return joinAtLandingPlaces (*this, x, loop, across, startLo, startHi, endLo, hi, sustainEnd);
    struct Few
    {
        LoopSpan loop;
        double ratio;
        int cycles;
    };
    std::vector<Few> joining;
    for (int k = 1; k <= kFewestCounts; ++k)
    {
        const double exact = k * cycle;
        const int whole = roundSat (exact);
        // A short loop keeps the pitch only where its length lands within the tolerance of whole
        // cycles (a long one always has an end that does): of the cycles about its start, which
        // it plays, and of the note's over the loop, which the note holds.
        // Nor shorter than the shortest loop that always keeps it: a cycle read about the start
        // is the note's to no better than that (on voices that beat, or a short hold's).
        if (whole < shortestLoopKeepingPitch() || std::abs (exact - whole) > pitchRatio * exact
            || std::abs (k * across - whole) > pitchRatio * k * across)
            continue;
        const int first = std::max (startLo, endLo - whole - 1), last = std::min (startHi, hi - whole - 1);
        if (last < first)
            continue;
        // It ends where the loop does (the search put the end where the note held best, the top
        // of a swell included), or as near as the room lets it.
        const int s = std::clamp (loop.end - whole, first, last);
        int end = s + whole;
        double jump = cycleJumpOf (x.data(), n, { s, end }, exact / k);
        for (const int e : { s + whole - 1, s + whole + 1 })
            if (e >= std::max (endLo, s + 3) && e <= hi)
                if (const double j = cycleJumpOf (x.data(), n, { s, e }, (double) (e - s) / k); j < jump)
                {
                    jump = j;
                    end = e;
                }
        if (end < endLo || end > hi)
            continue;
        const auto seam = cycleSeamOf (x.data(), n, { s, end }, (double) (end - s) / k, sustainEnd);
        if (seam.joins())
            joining.push_back ({ { s, end }, seam.ratio(), k });
    }
    // The one whose cycle matches across the jump best (the more cycles where two match alike).
    std::sort (joining.begin(), joining.end(), [] (const Few& a, const Few& b) {
        return a.ratio != b.ratio ? a.ratio < b.ratio : a.cycles > b.cycles;
    });
    for (size_t i = 0; i < std::min (joining.size(), (size_t) kJudged); ++i)
        if (const auto pitched = keepPitch (joining[i].loop); joinRank (pitched) == 2)
            return pitched;
    return joinAtLandingPlaces (*this, x, loop, across, startLo, startHi, endLo, hi, sustainEnd);
}

std::optional<LoopSpan> LoopJudge::leastJumpOverFewCycles (LoopSpan loop, int startLo, int startHi, int endLo, int endHi) const
{
    const auto overLoop = cycleOverLoop (loop);
    if (! overLoop.has_value())
        return std::nullopt;
    const double across = *overLoop;
    const auto& x = mix();
    const int n = (int) x.size();
    // Never later than the loop ends, nor past the sustain end.
    const int hi = std::min ({ endHi, sustainEnd, n - 3, loop.end });
    if (! (across > 2.0) || hi <= startLo)
        return std::nullopt;
    return joinAtLandingPlaces (*this, x, loop, across, startLo, startHi, endLo, hi, sustainEnd, true);
}

bool LoopJudge::cycleDriftsOverLongLoops (LoopSpan loop, int from, int to, int minLength) const
{
    constexpr int kPlaces = 3;      // places through the room the drift is read at, and the loop's start
    constexpr int kShiftSteps = 8;  // an end is found in steps an eighth of the last, down to an eighth of a frame
    constexpr double kMargin = 2.0; // the drift must exceed what a seam may jump this many times
    if (! foundPeriod.has_value() || ! (*foundPeriod > 2.0f))
        return false;
    const auto& x = mix();
    const int n = (int) x.size();
    from = std::max (from, 0);
    to = std::min (to, n - 3);
    const double guess = (double) *foundPeriod;
    if (minLength < roundSat (2.0 * guess) || to - from < minLength + roundSat (2.0 * guess))
        return false;
    bool readAny = false;
    for (int place = 0; place <= kPlaces; ++place)
    {
        // Starts spread over the part of the room that leaves the shortest loop after them.
        const int lastStart = to - minLength - roundSat (2.0 * guess);
        const int start = place == kPlaces ? std::clamp (loop.start, from, lastStart)
                                           : from + (int) ((int64_t) (lastStart - from) * place / std::max (1, kPlaces - 1));
        const double cycle = repeatingCycleAbout (x.data(), n, start + 8.0 * guess, guess);
        const double c = cycle > 2.0 ? cycle : guess;
        // The shape's drift shows in its lower partials: a few dozen points a cycle read it.
        const int points = std::min (cyclePoints (c), 64);
        auto differenceAt = [&] (double at) { return cycleDifference (x.data(), n, at, (double) start, c, points); };
        // The note's own change from one cycle to the next over a loop of `length` from the start
        // (as a seam's is weighed): the largest of a few neighbouring cycles' spread over it.
        constexpr int kOwnPairs = 8;
        auto roomOver = [&] (int length) {
            double firsts[kOwnPairs], seconds[kOwnPairs], differences[kOwnPairs];
            for (int k = 0; k < kOwnPairs; ++k)
            {
                firsts[k] = start + std::floor ((length - 2.0 * c) * k / (kOwnPairs - 1) / c) * c;
                seconds[k] = firsts[k] + c;
            }
            cycles::cycleDifferences (x.data(), n, firsts, seconds, kOwnPairs, c, points, differences);
            double own = 0.0;
            for (const double d : differences)
                own = std::max (own, d);
            return kMargin * CycleSeam::kOwnTimes * std::max (own, CycleSeam::kInaudible);
        };
        // The shape's change whole cycles on, where it matches best: the cycle read about the
        // start is the note's to a little of a frame, which whole cycles gather, so the end is
        // found over half a cycle either way, then about the best place in ever finer steps, and
        // between the finest by a parabola through the squares (the square of the sine grows
        // as the square of the distance from where the cycles match).
        auto driftOver = [&] (int length) {
            const double centre = start + std::max (1.0, std::round (length / c)) * c;
            double at = centre, best = differenceAt (centre);
            for (double reach = 0.5 * c;;)
            {
                const double stride = std::max (1.0 / kShiftSteps, reach / kShiftSteps);
                const double around = at;
                // The places about the best so far, side by side (the best itself is known).
                double places[2 * kShiftSteps], starts[2 * kShiftSteps], differences[2 * kShiftSteps];
                for (int step = -kShiftSteps, i = 0; step <= kShiftSteps; ++step)
                    if (step != 0)
                    {
                        places[i] = around + step * stride;
                        starts[i++] = (double) start;
                    }
                cycles::cycleDifferences (x.data(), n, places, starts, 2 * kShiftSteps, c, points, differences);
                for (int i = 0; i < 2 * kShiftSteps; ++i)
                    if (const double m = differences[i]; m < best)
                    {
                        best = m;
                        at = places[i];
                    }
                if (stride <= 1.0 / kShiftSteps)
                    break;
                reach = stride;
            }
            const double h = 1.0 / kShiftSteps, below = std::pow (differenceAt (at - h), 2.0), above = std::pow (differenceAt (at + h), 2.0);
            const double curve = below - 2.0 * best * best + above;
            if (curve > 0.0)
                best = std::sqrt (std::max (0.0, best * best - 0.125 * (below - above) * (below - above) / curve));
            return best;
        };
        // From the shortest loop through the room, a quarter longer each time, and the loop's
        // own length: the drift must exceed the room at each.
        bool read = false;
        for (int length = minLength; start + length + c < to && length <= std::numeric_limits<int>::max() / 2;
             length += std::max (1, length / 4))
        {
            if (driftOver (length) <= roomOver (length))
                return false;
            read = true;
        }
        if (const int length = loop.end - loop.start; start + length + c < to && length > minLength && driftOver (length) <= roomOver (length))
            return false;
        readAny = readAny || read;
    }
    return readAny;
}

namespace
{
/** A loop whose level and frames join while its cycle changes its shape across the jump (a
    level that swells and fades changes how a cycle rises or falls within it): it joins where the
    level moves alike at its two ends, about a crest of the swell. Loops of whole cycles from the
    shortest on, starting whole cycles from the loop's (its phase kept), whose cycle jumps within
    the note's own change, are weighed in the room, those whose level steps least first, nearest
    the loop among them; the first that joins cleanly as it keeps its pitch is taken. */
std::optional<LoopSpan> joinByCycleShape (const LoopJudge& judge, LoopSpan loop, int firstStart, int lastStart, int firstEnd,
                                          int lastEnd, int minLength)
{
    constexpr int kCounts = 8;            // counts of cycles weighed from the shortest on
    constexpr size_t kJudged = 16;        // loops the judge decides on
    constexpr double kLevelDb = 0.5;      // the largest level step across the jump weighed
    constexpr double kLevelStepDb = 0.05; // level steps this close are weighed alike
    if (lastStart < firstStart || lastEnd < firstEnd)
        return std::nullopt;
    const auto x = mixToMono (judge.audioOf());
    const int n = (int) x.size(), length = loop.end - loop.start;
    const double cycle = (double) length / std::max (1, roundSat (length / (double) *judge.period()));
    if (! (cycle > 2.0))
        return std::nullopt;
    const double within = CycleSeam::kOwnTimes * std::max (judge.cycleSeam (loop).own, CycleSeam::kInaudible);
    struct Found
    {
        int64_t distance;
        LoopSpan loop;
        int levelStep; ///< the level step across the jump, in steps of kLevelStepDb
    };
    std::vector<Found> found;
    const int fewest = std::max (1, (int) std::ceil (minLength / cycle));
    const int back = (int) std::floor ((loop.start - firstStart) / cycle), ahead = (int) std::floor ((lastStart - loop.start) / cycle);
    for (int j = -back; j <= ahead; ++j)
    {
        const int s = loop.start + roundSat (j * cycle);
        if (s < firstStart || s > lastStart)
            continue;
        for (int k = fewest; k < fewest + kCounts; ++k)
        {
            const int e = s + roundSat (k * cycle);
            if (e < firstEnd || e > std::min (lastEnd, n - 3))
                continue;
            // The level first (it costs least): a cycle either side of the jump.
            const int c = std::max (1, roundSat (cycle));
            const double before = sumOfFiniteSquares (x.data() + e - c, c), after = sumOfFiniteSquares (x.data() + s, c);
            if (! (before > 0.0 && after > 0.0))
                continue;
            const double stepDb = std::abs (10.0 * std::log10 (after / before));
            if (stepDb > kLevelDb)
                continue;
            if (cycleJumpOf (x.data(), n, { s, e }, (double) (e - s) / k) <= within)
                found.push_back ({ (int64_t) std::abs (s - loop.start) + std::abs (e - loop.end), { s, e },
                                   (int) std::floor (stepDb / kLevelStepDb) });
        }
    }
    // The frames about the jump join only where the level does: those whose level steps least
    // first, nearest the loop among them.
    std::sort (found.begin(), found.end(), [] (const Found& a, const Found& b) {
        if (a.levelStep != b.levelStep)
            return a.levelStep < b.levelStep;
        return a.distance != b.distance ? a.distance < b.distance : a.loop.start < b.loop.start;
    });
    for (size_t i = 0; i < std::min (found.size(), kJudged); ++i)
        if (const auto pitched = judge.keepPitch (found[i].loop); judge.joinRank (pitched) == 2)
            return pitched;
    return std::nullopt;
}

/** The mend by the level, the steps and the frames around the jump. */
LoopSpan joinHardSeamByFrames (const LoopJudge& judge, LoopSpan loop, int earliestStart, int minLength, int startLo,
                               int startHi, int endLo, int endHi, bool mayLeaveWindows)
{
    const auto& audio = judge.audioOf();
    const int n = audio.getNumSamples();
    const int channels = audio.getNumChannels();
    if (! judge.period().has_value() || loop.end <= loop.start + 2 || loop.start < 0 || loop.end > n || channels <= 0)
        return loop;
    const int rankNow = judge.joinRankByFrames (loop);
    if (rankNow == 2)
        return loop;

    const int lo = std::max (earliestStart, kLevelWindow);
    const int hi = std::min (judge.sustainEndFrame(), n);
    minLength = std::max (3, std::min (minLength, loop.end - loop.start));
    if (hi - lo < minLength)
        return loop;
    // A seam that joins by its level and steps, and only differs from its continuation by more
    // than the note's own cycles do, is matched to them inside the windows, nearest the loop
    // first. A note whose partials drift from whole periods of its fundamental (a struck string, a
    // detuned pair) gathers more of that drift the longer the loop, and a hard seam has no
    // crossfade to hide it: where none near the loop matches, the shortest loops from its start on
    // (never nearer the attack) are weighed, shortest first, in the windows and then, where the
    // path lets the loop leave them, in the whole steady part; where none of those matches,
    // before its start too, never before the earliest start (after the attack). Where none of
    // them matches either, the loop nearest it is kept.
    auto matchToCycles = [&] (LoopSpan joined) {
        const int sLo = std::max (lo, startLo), sHi = std::min (hi - minLength, startHi);
        const int eLo = std::max (lo + minLength, endLo), eHi = std::min (hi, endHi);
        const auto nearest = matchSeamToCycles (judge, joined, sLo, sHi, eLo, eHi, minLength);
        if (judge.joinRankByFrames (nearest) == 2)
            return nearest;
        // The note's own cycle as the loop keeps it, as many of them as the shortest loop needs.
        const int length = joined.end - joined.start;
        const double own = (double) length / std::max (1, roundSat (length / (double) *judge.period()));
        auto shortestFrom = [&] (int firstStart, int lastStart, int firstEnd, int lastEnd) -> std::optional<LoopSpan> {
            const int start = std::max (firstStart, std::min (joined.start, lastStart));
            const int floorEnd = std::max (firstEnd, start + minLength);
            const LoopSpan shortest { start, start + roundSat (std::ceil ((floorEnd - start) / own) * own) };
            if (shortest.end > lastEnd || shortest.end - shortest.start >= length)
                return std::nullopt;
            const auto matched = matchSeamToCycles (judge, shortest, start, lastStart, firstEnd, lastEnd, minLength, false,
                                                    kAnchorsAtAnyPhase);
            if (judge.joinRankByFrames (matched) == 2)
                return matched;
            return std::nullopt;
        };
        if (const auto inWindows = shortestFrom (sLo, sHi, eLo, eHi))
            return *inWindows;
        if (mayLeaveWindows)
            if (const auto anywhere = shortestFrom (lo, hi - minLength, lo + minLength, hi))
                return *anywhere;
        // A pair of voices a fraction of a cent apart drifts in phase over any loop, and the two
        // ends of a whole-period loop play alike only where the drift is symmetric about the
        // loop: a loop that lies about a crest of their beat. Where none from the
        // loop's start on joins, starts before it are weighed (never before the earliest start,
        // after the attack), nearest it first, with loops from the shortest on; in the windows,
        // then, where the path lets the loop leave them, in the whole steady part.
        auto earlierFrom = [&] (int firstStart, int firstEnd, int lastEnd) -> std::optional<LoopSpan> {
            if (firstStart >= joined.start)
                return std::nullopt;
            const LoopSpan shortest { joined.start, joined.start + roundSat (std::ceil (minLength / own) * own) };
            const auto matched = matchSeamToCycles (judge, shortest, firstStart, joined.start - 1, firstEnd, lastEnd,
                                                    minLength, true, kAnchorsAtAnyPhase);
            if (matched.start < joined.start && judge.joinRankByFrames (matched) == 2)
                return matched;
            return std::nullopt;
        };
        if (const auto inWindows = earlierFrom (sLo, eLo, eHi))
            return *inWindows;
        if (mayLeaveWindows)
            if (const auto anywhere = earlierFrom (lo, lo + minLength, hi))
                return *anywhere;
        return nearest;
    };
    if (rankNow == 1)
        return matchToCycles (loop);
    const bool leave = mayLeaveWindows;
    const int firstStart = leave ? lo : std::max (lo, startLo);
    const int lastStart = leave ? hi - minLength : std::min (hi - minLength, startHi);
    const int firstEnd = leave ? lo + minLength : std::max (lo + minLength, endLo);
    const int lastEnd = leave ? hi : std::min (hi, endHi);
    const auto starts = judge.wholePeriodMoves (loop.start, firstStart, lastStart, kMaxMoves);
    // Ends move from the found end; and, for a seam that no such move mends, from the start: the
    // end whole periods after a start, matched to the start's surroundings.
    auto ends = judge.wholePeriodMoves (loop.end, firstEnd, lastEnd, kMaxMoves);
    const size_t endsKeepingPhase = ends.size();
    for (int e : judge.wholePeriodMoves (loop.start, firstEnd, lastEnd, kMaxMoves))
        if (std::find (ends.begin(), ends.begin() + (std::ptrdiff_t) endsKeepingPhase, e) == ends.begin() + (std::ptrdiff_t) endsKeepingPhase)
            ends.push_back (e);
    // The moves above keep the phase the search found, so they land only where whole periods
    // from the loop reach: a loop placed from another note's windows (Apply to all) can lie
    // before a short steady part, further from it than whole periods reach into it, and a
    // decaying note whose partials drift apart may join at no point of the phase the search
    // found. Where none of them joins cleanly, a loop of the shortest length is weighed at
    // every phase of a cycle in the same room, from the loop's start on and then before it
    // (never before the earliest start), taken only when it joins cleanly as it keeps its pitch.
    auto atAnyPhase = [&]() -> std::optional<LoopSpan> {
        if (lastStart < firstStart || lastEnd < firstEnd)
            return std::nullopt;
        const double p = (double) *judge.period();
        // The shortest loop is as many whole cycles as minLength takes; where it would end before
        // the room's first end from the loop's start, it starts later, so that it still ends
        // there (a seed stretched back to the loop's start would weigh only longer loops).
        const int shortestWhole = (int) std::floor (std::max (1.0, std::ceil (minLength / p)) * p);
        const int from = std::max (firstStart, std::min (std::max (loop.start, firstEnd - shortestWhole), lastStart));
        const int floorEnd = std::max (firstEnd, from + minLength);
        const LoopSpan seed { from, from + roundSat (std::max (1.0, std::ceil ((floorEnd - from) / p)) * p) };
        if (seed.end > lastEnd)
            return std::nullopt;
        // Only a loop found in the room (the seed itself is what is returned when none is).
        auto inRoom = [&] (LoopSpan c) {
            return c.start >= firstStart && c.start <= lastStart && c.end >= firstEnd && c.end <= lastEnd
                   && c.end - c.start >= minLength && judge.joinRankByFrames (c) == 2;
        };
        if (const auto onwards = matchSeamToCycles (judge, seed, firstStart, lastStart, firstEnd, lastEnd, minLength, false,
                                                    kAnchorsAtAnyPhase);
            inRoom (onwards))
            return onwards;
        if (const auto earlier = matchSeamToCycles (judge, seed, firstStart, lastStart, firstEnd, lastEnd, minLength, true,
                                                    kAnchorsAtAnyPhase);
            earlier.start < seed.start && inRoom (earlier))
            return earlier;
        return std::nullopt;
    };
    if (starts.empty() || ends.empty())
    {
        if (const auto anyPhase = atAnyPhase())
            return *anyPhase;
        return loop;
    }

    // What every pair needs, once: the level before each point (running sums of squares), the
    // largest step on the loop's side of each point, and the steps of the steady part.
    // Levels are read from lo - kLevelWindow (lo is at least kLevelWindow) up to hi.
    const int base = lo - kLevelWindow;
    std::vector<std::vector<double>> energy ((size_t) channels);
    std::vector<float> typicalStep ((size_t) channels, 1.0e-9f);
    std::vector<float> steps;
    steps.reserve ((size_t) (hi - lo));
    for (int ch = 0; ch < channels; ++ch)
    {
        const float* x = audio.getReadPointer (ch);
        auto& e = energy[(size_t) ch];
        e.reserve ((size_t) (hi - base + 1));
        e.push_back (0.0);
        for (int i = base; i < hi; ++i)
            e.push_back (e.back() + (std::isfinite (x[i]) ? (double) x[i] * x[i] : 0.0));
        steps.clear();
        for (int i = lo; i + 1 < hi; ++i)
            steps.push_back (std::abs (x[i + 1] - x[i]));
        if (! steps.empty())
        {
            auto at = steps.begin() + (std::ptrdiff_t) std::floor (0.995 * (double) (steps.size() - 1));
            std::nth_element (steps.begin(), at, steps.end());
            typicalStep[(size_t) ch] = std::max (1.0e-9f, *at);
        }
    }
    auto levelBefore = [&energy, base] (int ch, int at) {
        const auto& e = energy[(size_t) ch];
        return (e[(size_t) (at - base)] - e[(size_t) (at - base - kLevelWindow)]) / kLevelWindow;
    };
    auto largestStepOf = [&audio, n] (int ch, int from, int to) {
        return largestStep (audio.getReadPointer (ch), std::max (0, from), std::min (to, n));
    };
    // The difference from its own continuation a seam may make: the note's cycle-to-cycle
    // difference over the steady part (the loop's own decides, for the few best pairs).
    std::vector<float> mismatchRoom ((size_t) channels);
    for (int ch = 0; ch < channels; ++ch)
        mismatchRoom[(size_t) ch] = std::max (kInaudibleSeamStep, cycleVariationOf (audio.getReadPointer (ch), n, 0.0,
                                                                                     judge.period(), base, hi).sampleSpread);
    std::vector<std::vector<float>> afterStart ((size_t) channels), beforeEnd ((size_t) channels);
    for (int ch = 0; ch < channels; ++ch)
    {
        for (int s : starts)
            afterStart[(size_t) ch].push_back (largestStepOf (ch, s, s + 64));
        for (int e : ends)
            beforeEnd[(size_t) ch].push_back (largestStepOf (ch, e - 64, e));
    }

    // Pairs that pass with some room, nearest the loop first. The room scales with the level
    // step the note's own variation covers (levels here are mean squares: dB / 10).
    const float tolerance = cycleVariationOf (audio, judge.sampleRateOf(), judge.period(), base, hi, false).hardSeamLevelToleranceDb();
    const double levelRoom = std::pow (10.0, 0.9 * tolerance / 10.0), levelSnug = std::pow (10.0, 0.5 * tolerance / 10.0);
    struct Pair
    {
        int64_t distance;
        LoopSpan loop;
        bool matches = false; ///< its frames around the jump pass the note's cycle difference over the steady part
    };
    auto before = [] (const Pair& a, const Pair& b) {
        return a.distance != b.distance ? a.distance < b.distance
                                        : (a.loop.start != b.loop.start ? a.loop.start < b.loop.start : a.loop.end < b.loop.end);
    };
    // The estimate uses the steps of the whole steady part; the loop's own decide, for the few
    // best pairs (kept in order as they come, nothing else stored).
    constexpr size_t kTries = 24;
    std::vector<Pair> best;
    best.reserve (kTries + 1);
    for (size_t i = 0; i < starts.size(); ++i)
        for (size_t j = 0; j < ends.size(); ++j)
        {
            const int s = starts[i], e = ends[j];
            if (e - s < minLength)
                continue;
            // Inside the windows before outside them; the found seam's phase before a new one;
            // a join with room to spare (half a dB) before one at the edge; then the nearest.
            const bool inWindows = s >= startLo && s <= startHi && e >= endLo && e <= endHi;
            const int64_t base = (int64_t) std::abs (s - loop.start) + std::abs (e - loop.end)
                                 + (inWindows ? 0 : (int64_t) n * 16) + (j < endsKeepingPhase ? 0 : (int64_t) n * 8);
            if (best.size() == kTries && base > best.back().distance)
                continue;
            bool ok = true, snug = true, matches = true;
            for (int ch = 0; ch < channels && ok; ++ch)
            {
                const double a = levelBefore (ch, e), b = levelBefore (ch, s);
                ok = a > 0.0 && b > 0.0 && a <= b * levelRoom && b <= a * levelRoom;
                snug = snug && a <= b * levelSnug && b <= a * levelSnug;
                if (ok)
                {
                    const float* x = audio.getReadPointer (ch);
                    const float jump = std::max ({ std::abs (x[s] - x[e - 1]), afterStart[(size_t) ch][i], beforeEnd[(size_t) ch][j] });
                    ok = jump <= 0.9f * kSeamStepTolerance * typicalStep[(size_t) ch];
                    snug = snug && jump <= 0.75f * kSeamStepTolerance * typicalStep[(size_t) ch];
                    matches = matches && hardSeamMismatch (x, n, s, e) <= 0.9f * mismatchRoom[(size_t) ch];
                }
            }
            if (! ok)
                continue;
            const Pair pair { base + (snug ? 0 : (int64_t) n * 4) + (matches ? 0 : (int64_t) n * 6), { s, e }, matches };
            if (best.size() == kTries && ! before (pair, best.back()))
                continue;
            best.insert (std::upper_bound (best.begin(), best.end(), pair, before), pair);
            if (best.size() > kTries)
                best.pop_back();
        }
    // A loop that joins cleanly as it keeps its pitch; else (for one that steps or ticks) one that
    // at least joins by its level and steps, matched to the note's cycles where it can be.
    std::optional<LoopSpan> flipping;
    for (const auto& pair : best)
        if (pair.matches)
            if (const auto pitched = judge.keepPitch (pair.loop); judge.joinRankByFrames (pitched) == 2)
            {
                // One whose slopes the seam measure reads as opposite only where none else joins.
                if (! seamSlopesFlip (audio, pitched.start, pitched.end))
                    return pitched;
                if (! flipping.has_value())
                    flipping = pitched;
            }
    if (flipping.has_value())
        return *flipping;
    std::optional<LoopSpan> byLevel;
    for (const auto& pair : best)
        if (const auto pitched = judge.keepPitch (pair.loop); hardSeamJoins (audio, pitched, judge.period(), false))
        {
            byLevel = matchToCycles (pitched);
            if (judge.joinRankByFrames (*byLevel) == 2)
                return *byLevel;
            break;
        }
    if (const auto anyPhase = atAnyPhase())
        return *anyPhase;
    return byLevel.value_or (loop);
}

} // namespace

LoopSpan joinHardSeamCleanly (const LoopJudge& judge, LoopSpan loop, int earliestStart, int minLength, int startLo,
                              int startHi, int endLo, int endHi, bool mayLeaveWindows)
{
    const auto joined = joinHardSeamByFrames (judge, loop, earliestStart, minLength, startLo, startHi, endLo, endHi, mayLeaveWindows);
    if (judge.joinRankByFrames (joined) != 2 || judge.joinRank (joined) == 2)
        return joined;
    // Level and frames join, the cycle's shape does not: in the windows, then, where the path
    // lets the loop leave them, in the whole steady part; else the loop the frames joined.
    const int n = judge.audioOf().getNumSamples();
    const int lo = std::max (earliestStart, kLevelWindow), hi = std::min (judge.sustainEndFrame(), n);
    minLength = std::max (3, std::min (minLength, joined.end - joined.start));
    if (hi - lo < minLength)
        return joined;
    if (const auto inWindows = joinByCycleShape (judge, joined, std::max (lo, startLo), std::min (hi - minLength, startHi),
                                                 std::max (lo + minLength, endLo), std::min (hi, endHi), minLength))
        return *inWindows;
    if (mayLeaveWindows)
        if (const auto anywhere = joinByCycleShape (judge, joined, lo, hi - minLength, lo + minLength, hi, minLength))
            return *anywhere;
    return joined;
}

int shortestMendedLoop (const LoopJudge& judge, int earliestStart)
{
    return std::max (512, std::min (roundSat (0.2 * judge.sampleRateOf()), (judge.sustainEndFrame() - earliestStart) / 2));
}
} // namespace corvanta
