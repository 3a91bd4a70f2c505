#include "loop/SteadyPart.h"

#include "loop/LevelChunks.h"
#include "loop/PartialBeats.h"
#include "loop/RegionMath.h"
#include "loop/ReleaseStart.h"
#include "loop/SearchMemo.h"
#include "loop/SoundRegions.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <deque>
#include <vector>

using corvanta::regionmath::clampInt;
using corvanta::regionmath::roundSat;

namespace corvanta
{
namespace
{
using namespace levels;

constexpr double kSmoothingSeconds = 0.2;  // the envelope that vibrato, tremolo and noise cannot cut short
constexpr double kShortSeconds = 0.02;     // the short-term level the exact end is taken on
constexpr double kHopSeconds = 0.005;
constexpr double kAttackSeconds = 0.1;     // skipped before the sustain's level is taken
constexpr float kSustainToleranceDb = 1.0f;
constexpr float kEdgeToleranceDb = 0.25f;  // the 20 ms level against the level just before it
constexpr float kHoldSpreadDb = 2.0f;      // wider spread (10th to 90th percentile): the note decays throughout
constexpr float kFadeRangeDb = 0.6f;       // a fading note's loop region changes level by less than this
constexpr double kLoudRangeDb = 10.0;      // a note sounds loud within this of its loudest level
constexpr double kReleaseDropDb = 3.0;      // a fall after a fading note's flattest stretch that is a release
constexpr double kSlowReleaseDbPerChunk = 0.25; // per 5 ms: 50 dB/s
constexpr double kBeatReboundDb = 1.0;      // a level that rises this much again after it left its top beats
constexpr double kPartialCheckSwingDb = 0.3;  // a level that moves this much up to the part's end is read by its partials
constexpr double kPartialCheckAfterSeconds = 0.6; // and so is this much of the sound after it
constexpr double kPartialCheckFallSeconds = 0.1;  // unless the level over this long, half as long after the end,
constexpr double kPartialCheckFallDb = 3.0;       // lies this far below the level over this long before it

/** Mean power (over frames and channels) of chunks of `hop` frames from frame a. */
std::vector<double> chunkPowers (const juce::AudioBuffer<float>& buffer, int a, int endExclusive, int hop)
{
    const int count = std::max (0, (endExclusive - a) / hop);
    std::vector<double> power ((size_t) count, 0.0);
    const int channels = buffer.getNumChannels();
    // Each chunk's sum is its own, so several are summed side by side.
    std::vector<const float*> starts ((size_t) count);
    std::vector<double> sums ((size_t) count);
    for (int ch = 0; ch < channels; ++ch)
    {
        const float* d = buffer.getReadPointer (ch);
        for (int k = 0; k < count; ++k)
            starts[(size_t) k] = d + a + k * hop;
        finiteSquareSumsSideBySide (starts.data(), count, hop, sums.data());
        for (int k = 0; k < count; ++k)
            power[(size_t) k] += sums[(size_t) k];
    }
    const double scale = 1.0 / std::max (1.0, (double) channels * (double) hop);
    for (auto& p : power)
        p *= scale;
    return power;
}

/** The longest run [i, j] of `level` whose values stay within `rangeDb` of each other; the
    earlier (louder) one on a tie. */
std::pair<int, int> longestFlatRun (const std::vector<double>& level, int from, int to, double rangeDb)
{
    std::deque<int> mins, maxs;
    std::pair<int, int> best { from, from };
    int i = from;
    for (int j = from; j <= to; ++j)
    {
        while (! mins.empty() && level[(size_t) mins.back()] >= level[(size_t) j])
            mins.pop_back();
        mins.push_back (j);
        while (! maxs.empty() && level[(size_t) maxs.back()] <= level[(size_t) j])
            maxs.pop_back();
        maxs.push_back (j);
        while (level[(size_t) maxs.front()] - level[(size_t) mins.front()] > rangeDb)
        {
            ++i;
            if (mins.front() < i)
                mins.pop_front();
            if (maxs.front() < i)
                maxs.pop_front();
        }
        if (j - i > best.second - best.first)
            best = { i, j };
    }
    return best;
}

/** How long a sound stays loud (its level within 10 dB of its loudest 20 ms), and the attack skip
    and smoothing scaled to it. */
struct LoudSpan
{
    int shortChunks = 1;
    int half = 1;
    int attack = 0;
    double scale = 1.0;
    bool click = true; ///< loud for less than two 20 ms stretches: not a note
};

LoudSpan loudSpanOf (const PowerPrefix& prefix, int count, int hop, double sampleRate)
{
    LoudSpan span;
    // A short note gets an attack skip and a smoothing scaled to how long it sounds loud:
    // otherwise the two alone outlast its held part, and its release would be taken for its sustain.
    span.shortChunks = std::max (1, roundSat (kShortSeconds * sampleRate / hop));
    int loudFirst = -1, loudLast = -1;
    double loudest = -1.0e300;
    std::vector<double> level ((size_t) std::max (0, count));
    for (int k = 0; k < count; ++k)
        loudest = std::max (loudest, level[(size_t) k] = prefix.levelDb (k - span.shortChunks + 1, k));
    for (int k = 0; k < count; ++k)
        if (level[(size_t) k] >= loudest - kLoudRangeDb)
        {
            loudLast = k;
            if (loudFirst < 0)
                loudFirst = k;
        }
    span.click = loudLast - loudFirst + 1 < 2 * span.shortChunks;
    const double fullHalf = 0.5 * kSmoothingSeconds * sampleRate / hop, fullAttack = kAttackSeconds * sampleRate / hop;
    span.scale = std::min (1.0, (double) (loudLast - loudFirst + 1) / (fullAttack + 6.0 * fullHalf));
    span.half = std::max (1, roundSat (span.scale * fullHalf));
    span.attack = roundSat (span.scale * fullAttack);
    span.shortChunks = std::max (1, std::min (span.shortChunks, span.half));
    return span;
}

/** The steady part of the chunks [0, count) of a sound that starts at frame a; `part` holds the
    active region and is narrowed in place. `beforeRelease`: the chunks end where the release
    begins (found already), so a held note's part ends there; otherwise its end is looked for on
    the level. */
void findHeldPart (const PowerPrefix& prefix, int count, int a, int hop, double sampleRate, bool beforeRelease,
                   SteadyPart& part)
{
    const auto span = loudSpanOf (prefix, count, hop, sampleRate);
    if (span.click)
        return; // a click, not a note
    const int half = span.half, attack = span.attack, shortChunks = span.shortChunks;
    const int bodyFrom = attack + half;
    if (count < bodyFrom + 4 * half)
        return; // too short a sound to tell a sustain from a release

    std::vector<double> smooth ((size_t) count);
    for (int k = 0; k < count; ++k)
        smooth[(size_t) k] = prefix.levelDb (k - half, k + half);

    const int last = count - 1;
    // The sustain's level: high in the body's levels, so a long release cannot pull it down. A
    // short note's release can outlast its held part: there the quiet end of the release (more
    // than 10 dB down) does not count at all.
    std::vector<double> body (smooth.begin() + bodyFrom, smooth.end());
    if (span.scale < 1.0)
    {
        const double loudest = *std::max_element (body.begin(), body.end());
        body.erase (std::remove_if (body.begin(), body.end(), [loudest] (double l) { return l < loudest - kLoudRangeDb; }),
                    body.end());
    }
    const double ref = percentileOf (body, 0.7);

    // The smoothed envelope's last point within the tolerance of the sustain's level.
    int kEnd = -1;
    for (int k = last; k >= bodyFrom; --k)
        if (smooth[(size_t) k] >= ref - kSustainToleranceDb)
        {
            kEnd = k;
            break;
        }
    if (kEnd < 0)
        return;

    // Both ends of the spread from one copy of the levels: the 90th percentile first, then the
    // 10th among the values it leaves below it.
    std::vector<double> held (smooth.begin() + bodyFrom, smooth.begin() + kEnd + 1);
    const auto upper = held.begin() + percentileIndex (held.size(), 0.9);
    const auto lower = held.begin() + percentileIndex (held.size(), 0.1);
    std::nth_element (held.begin(), upper, held.end());
    std::nth_element (held.begin(), lower, upper);
    const double spread = *upper - *lower;
    part.measured = true;
    int runStart = bodyFrom;
    // Two voices beating: the level swings, but holds over every whole beat up to the release.
    if (int period = 0; spread > kHoldSpreadDb && beforeRelease
                        && holdsOverWholeBeats (prefix, attack, count - 1, shortChunks,
                                                roundSat (kBeatSlowestSeconds * sampleRate / hop), kBeatHeldWithinDb, period))
        return;
    if (spread > kHoldSpreadDb)
    {
        // No steady part: the longest stretch whose level changes by less than the tolerance,
        // among the levels whose window lies wholly in the sound (one cut at the end of the sound
        // averages only what came before and so looks flatter than the decay is).
        const int lastWhole = std::max (bodyFrom, last - half);
        const auto [i, j] = longestFlatRun (smooth, bodyFrom, lastWhole, kFadeRangeDb);
        part.holdsLevel = false;
        part.start = a + i * hop;
        part.end = std::max (part.start + 2, a + (j + 1) * hop - 1);
        if (beforeRelease)
            return;
        // Where a release follows that stretch (its level falls far faster after it than in it:
        // a note whose release outlasts its held part), the end is taken on the 20 ms level as
        // a held note's is.
        const int after = std::min (lastWhole, j + std::max (2 * half, (j - i) / 2));
        if (j - i < 2 * half || smooth[(size_t) j] - smooth[(size_t) after] < kReleaseDropDb)
            return;
        kEnd = j;
        runStart = i;
    }

    if (beforeRelease)
        return;

    // The exact end on the 20 ms level: walking back from kEnd, the first chunk whose short level
    // has not yet fallen below the level of the 150 ms before it.
    int k = kEnd;
    for (; k > std::max (bodyFrom, runStart); --k)
    {
        const double shortLevel = prefix.levelDb (k - shortChunks + 1, k);
        const double before = prefix.levelDb (k - shortChunks - 2 * half + 1, k - shortChunks - half / 2);
        if (shortLevel >= before - kEdgeToleranceDb)
            break;
    }
    // A slow release (under 50 dB/s: one that outlasts a short held part) takes a while to fall
    // by the tolerance, and a 20 ms level averages half of it: the end moves back by as long as
    // its fall over the next 20 ms says (at most 40 ms), since the release began that much
    // earlier. Only where the level never comes back after it (a beat's trough does).
    if (k < last)
    {
        const double atEdge = prefix.levelDb (k - shortChunks + 1, k);
        const int later = std::min (last, k + shortChunks);
        const double fall = (atEdge - prefix.levelDb (later - shortChunks + 1, later)) / std::max (1, later - k);
        bool comesBack = false;
        for (int j = k + 2 * shortChunks; j <= last && ! comesBack; ++j)
            comesBack = prefix.levelDb (j - shortChunks + 1, j) > atEdge - 0.5 * kSustainToleranceDb;
        if (! comesBack && fall > 1.0e-3 && fall < kSlowReleaseDbPerChunk * hop / (kHopSeconds * sampleRate))
            k = std::max (std::max (bodyFrom, runStart),
                          k - std::min (2 * shortChunks, (int) std::ceil (kEdgeToleranceDb / fall + 0.5 * shortChunks)));
    }
    // The end is where that 20 ms stretch begins: the release may already start inside it.
    if (k < last)
        part.end = std::max (part.start + 2, std::min (part.end, a + (k - shortChunks + 1) * hop - 1));
}

/** Ends a part found on the total level where the note's partials say the release began, when
    that is earlier: two voices whose beat outlasts the note lift or lower the total level through
    the hold and on under the release, so that a flat stretch inside the release looks held (see
    PartialBeats). Only where the short level moved by kPartialCheckSwingDb or more up to the
    part's end: a level that holds still has no beat to hide a release in, and is not read again.
    A beat of under a hertz moves a hold of a few tenths of a second by less than half a dB, yet
    bends the knee on the total level several milliseconds into the release. */
void endWherePartialsRelease (const juce::AudioBuffer<float>& buffer, double sampleRate, const PowerPrefix& prefix, int count,
                              const LoudSpan& span, int a, int hop, SteadyPart& part)
{
    const int endChunk = std::min (count - 1, (part.end - a) / hop);
    const int from = span.attack, width = span.shortChunks;
    if (endChunk - width + 1 <= from || levelRangeOf (prefix, from, endChunk - width + 1, width).spread() < kPartialCheckSwingDb)
        return;
    // Nor where the level falls fast just after the part's end: a release that fast shows on the
    // total level, beat or none (a beat hides one of a few dB/s). Unless the level rises again
    // after that fall by kBeatReboundDb: then the fall was a beat's swing down, whose trough the
    // knee found on the total level lies in, and a slower release may have begun a beat before it.
    const int wide = std::max (width, roundSat (kPartialCheckFallSeconds * sampleRate / hop));
    const int afterChunks = roundSat (kPartialCheckAfterSeconds * sampleRate / hop);
    auto reboundsAfter = [&] {
        double lowest = 1.0e300;
        for (int k = endChunk + 1; k + wide - 1 <= std::min (count - 1, endChunk + afterChunks); ++k)
        {
            const double level = prefix.levelDb (k, k + wide - 1);
            lowest = std::min (lowest, level);
            if (level - lowest >= kBeatReboundDb)
                return true;
        }
        return false;
    };
    if (prefix.levelDb (endChunk + wide / 2 + 1, endChunk + wide / 2 + wide) < prefix.levelDb (endChunk - wide + 1, endChunk) - kPartialCheckFallDb
        && ! reboundsAfter())
        return;
    const int last = a + count * hop;
    const int to = std::min (last, part.end + 1 + roundSat (kPartialCheckAfterSeconds * sampleRate));
    const auto found = findReleaseUnderPartialBeats (buffer, sampleRate, a + from * hop, to, part.end + 1);
    if (found.frame < 0)
        return;
    // The partials held before their release: a part taken for the slowest stretch of a note
    // that holds no level (a flat stretch down the release, or a sliver of the hold before it)
    // gives way to that hold.
    const bool downTheRelease = ! part.holdsLevel || part.start >= found.frame - 2;
    if (downTheRelease)
        part = { a, a, true, true, part.releaseStart };
    part.releaseStart = part.releaseStart < 0 ? found.frame : std::min (part.releaseStart, found.frame);
    part.end = std::max (part.start, downTheRelease ? found.frame - 1 : std::min (part.end, found.frame - 1));
}
} // namespace

SteadyPart findSteadyPart (const juce::AudioBuffer<float>& buffer, double sampleRate, int maxLength,
                           std::pair<int, int> activeRegion)
{
    const int frames = buffer.getNumSamples();
    const int n = maxLength >= 1 ? std::max (2, std::min (maxLength, frames)) : std::max (2, frames);
    SteadyPart part;
    part.start = clampInt (activeRegion.first, 0, std::max (0, n - 2));
    part.end = std::max (part.start, std::min (activeRegion.second, std::min (n, frames) - 1));
    // Rates outside what a recording can have (the searches' own limit) are not analysed.
    if (! std::isfinite (sampleRate) || sampleRate < 1000.0 || sampleRate > 1.0e7 || buffer.getNumChannels() <= 0
        || frames < 4)
        return part;

    // A hop never spans more than the buffer, whatever rate the caller claims.
    const int hop = std::clamp (roundSat (kHopSeconds * sampleRate), 16, std::max (16, frames));
    const int a = part.start;
    const auto power = chunkPowers (buffer, a, part.end + 1, hop);
    const int count = (int) power.size();
    const PowerPrefix prefix (power);
    const auto span = loudSpanOf (prefix, count, hop, sampleRate);
    if (span.click)
        return part;

    // The release is found first, on the whole sound; the steady part is then looked for only in
    // what comes before it, so a release that outlasts a short held part is never taken for a
    // note that fades throughout.
    WindowLevels levels (prefix, count);
    const auto found = findReleasePastBeatTroughs (levels, prefix, span.attack, hop, sampleRate);
    const int release = found.chunk;
    // A flat stretch further down a release is no steady part, nor is the level after the held
    // one ended: where the level held after the attack and then fell for good, the part ends
    // where the held level did, also where no knee was found (a beat bends the release so that
    // none fits) or the part found lies in what the knee took for the hold.
    auto endWithHeldLevel = [&] {
        // A part that holds its level ends only by a fall from a level that held steadily: the
        // fall after the top of a beat's swing is the beat's. One down a release ends wherever
        // the level left its top.
        const double heldWithin = part.holdsLevel ? kReleaseMinFallDb : kReleaseFitRangeDb;
        int held = findHeldLevelEnd (prefix, count, span.attack, hop, sampleRate, heldWithin, (part.end - a) / hop);
        // A beat that turns up under the release breaks its steady fall; a held level that left
        // its top, rose again on the way down and fell far soon after ended there all the same.
        if (held < 0 && part.holdsLevel)
        {
            const auto leftTop = findWhereLevelLeftItsTop (prefix, count, span.attack, hop, sampleRate, count - 1);
            if (leftTop.reboundDb >= kBeatReboundDb)
                held = leftTop.left;
        }
        const int heldEnd = held < 0 ? -1 : a + std::max (0, held - 1) * hop;
        if (heldEnd < 0 || part.end < heldEnd)
            return;
        if (! part.holdsLevel && part.start >= heldEnd - 2)
            part = { a, a, true, true, part.releaseStart };
        part.releaseStart = part.releaseStart < 0 ? heldEnd : std::min (part.releaseStart, heldEnd);
        part.end = std::max (part.start, heldEnd - 1);
    };
    // A part that holds no level (the flattest stretch of a level a beat swings by several dB)
    // lies down the release where it reaches the point from which the level stays below its top,
    // a crest of the beat: a release that begins on the beat's way down from a crest is hidden by
    // the swing, and the flattest stretch then takes in the crest and the start of the fall, or
    // lies wholly in the release where the beat's crests fall with it. The note held from the
    // attack to the crest the level last fell from, or to where the fall from its top says it
    // left it, whichever is earlier.
    auto endAtCrest = [&] (const LevelLeftTop& leftTop) {
        if (leftTop.left < 0 || ! leftTop.crest)
            return;
        const int heldEnd = a + std::max (0, std::min (leftTop.left, leftTop.lastCrest) - 1) * hop;
        if (part.end < a + std::max (0, leftTop.fell - 2) * hop)
            return;
        part = { a, heldEnd, true, true, part.releaseStart < 0 ? heldEnd : std::min (part.releaseStart, heldEnd) };
        part.end = std::max (part.start, heldEnd - 1);
    };
    if (release < 0)
    {
        findHeldPart (prefix, count, a, hop, sampleRate, false, part);
        if (part.measured)
        {
            if (! part.holdsLevel)
                endAtCrest (findWhereLevelLeftItsTop (prefix, count, span.attack, hop, sampleRate, count - 1));
            endWithHeldLevel();
            endWherePartialsRelease (buffer, sampleRate, prefix, count, span, a, hop, part);
        }
        return part;
    }
    // The knee lies on a chunk's centre; the release may begin anywhere in the chunk before it.
    part.releaseStart = a + std::max (0, release - 1) * hop;
    part.end = std::max (part.start, std::min (part.end, part.releaseStart - 1));
    const PowerPrefix held (std::vector<double> (power.begin(), power.begin() + release));
    findHeldPart (held, release, a, hop, sampleRate, true, part);
    // Where the knee cannot be placed to the chunk (a level that jitters from cycle to cycle),
    // the steady part ends that much before it: a loop that ends a little early on such a note
    // costs nothing audible, one that runs into the release repeats a level the note only had
    // while it faded.
    part.end = std::max (part.start, std::min (part.end, part.releaseStart - 1 - found.scatter * hop));
    // A beat that swings the level faster than the release falls moves the knee: where the level
    // left its top for good before the knee, fell on and rose again on the way (the beat lifting
    // it under the release, so the knee landed down the release), and the sound fell far soon
    // after, the release began no later than where the level left its top.
    {
        const auto leftTop = findWhereLevelLeftItsTop (prefix, count, span.attack, hop, sampleRate, release);
        const bool bentByBeat = leftTop.fell < release && leftTop.reboundDb >= kBeatReboundDb;
        if (leftTop.left >= 0 && bentByBeat)
        {
            const int heldEnd = a + std::max (0, leftTop.left - 1) * hop;
            // A slowest stretch that lies in what the knee took for the hold, after the held
            // level ended, is down the release: the part is the held level.
            if (! part.holdsLevel && part.start >= heldEnd - 2)
                part = { a, heldEnd, true, true, part.releaseStart };
            part.releaseStart = std::min (part.releaseStart, heldEnd);
            part.end = std::max (part.start, std::min (part.end, part.releaseStart - 1));
        }
        if (part.measured && ! part.holdsLevel)
            endAtCrest (leftTop);
    }
    if (part.measured)
        endWherePartialsRelease (buffer, sampleRate, prefix, count, span, a, hop, part);
    return part;
}

SteadyPart findSteadyPart (const juce::AudioBuffer<float>& buffer, double sampleRate, int maxLength)
{
    return findSteadyPart (buffer, sampleRate, maxLength, findActiveRegion (buffer, sampleRate, maxLength));
}

namespace
{
/** The regions this thread found last. One note's road asks for its loop region a few dozen
    times (every window builder and placement rule); the key holds the buffer's storage, shape,
    rate, analysed length and a fingerprint of its content, so a changed buffer is analysed anew. */
struct RegionMemo
{
    struct Entry
    {
        const float* data = nullptr;
        int frames = -1, channels = -1, maxLength = 0;
        double rate = 0.0;
        double fingerprint = 0.0;
        uint64_t held = 0; ///< the holding (searchmemo::heldSoundNumber) it was last found under
        std::pair<int, int> region;
    };
    Entry entries[4];
    int next = 0;
};

double contentFingerprint (const juce::AudioBuffer<float>& buffer)
{
    double sum = 0.0;
    const int frames = buffer.getNumSamples();
    if (frames <= 0)
        return 0.0;
    const int step = std::max (1, frames / 257);
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
    {
        const float* d = buffer.getReadPointer (ch);
        for (int i = 0, k = 1; i < frames; i += step, ++k)
            if (std::isfinite (d[i]))
                sum += (double) d[i] * (double) k * (ch + 1);
    }
    return sum;
}

std::pair<int, int> computeLoopRegion (const juce::AudioBuffer<float>& buffer, double sampleRate, int maxLength)
{
    const auto active = findActiveRegion (buffer, sampleRate, maxLength);
    const auto part = findSteadyPart (buffer, sampleRate, maxLength, active);
    if (! part.measured)
    {
        // Too short to tell a steady part, but a release found still ends the region.
        if (part.releaseStart >= 0)
            return { active.first, std::max (active.first + 2, part.end) };
        return active;
    }
    // The onset rule keeps deciding where a held note's loop region starts.
    const int start = part.holdsLevel ? active.first : std::max (active.first, part.start);
    return { start, std::max (start + 2, std::min (active.second, part.end)) };
}

RegionMemo& regionMemo() noexcept
{
    thread_local RegionMemo memo;
    return memo;
}
} // namespace

std::pair<int, int> findLoopRegion (const juce::AudioBuffer<float>& buffer, double sampleRate, int maxLength)
{
    if (buffer.getNumChannels() <= 0 || buffer.getNumSamples() <= 0)
        return computeLoopRegion (buffer, sampleRate, maxLength);
    auto& memo = regionMemo();
    const float* data = buffer.getReadPointer (0);
    const int frames = buffer.getNumSamples(), channels = buffer.getNumChannels();
    const int key = maxLength >= 1 ? maxLength : 0;
    auto sameShape = [&] (const RegionMemo::Entry& e) {
        return e.data == data && e.frames == frames && e.channels == channels && e.maxLength == key && e.rate == sampleRate;
    };
    // The frames of a sound never change while it is held: a region found under this holding is
    // answered without taking the fingerprint again (a road asks a few dozen times).
    const uint64_t held = searchmemo::heldSoundNumber (buffer);
    if (held != 0)
        for (const auto& e : memo.entries)
            if (sameShape (e) && e.held == held)
                return e.region;
    const double fingerprint = contentFingerprint (buffer);
    for (auto& e : memo.entries)
        if (sameShape (e) && e.fingerprint == fingerprint)
        {
            e.held = held;
            return e.region;
        }
    auto& slot = memo.entries[memo.next];
    memo.next = (memo.next + 1) % 4;
    slot = { data, frames, channels, key, sampleRate, fingerprint, held, computeLoopRegion (buffer, sampleRate, maxLength) };
    return slot.region;
}

void forgetLoopRegions() noexcept { regionMemo() = {}; }

void forgetBeatFitBases() { levels::forgetBeatFits(); }

int sustainEndFrame (const juce::AudioBuffer<float>& buffer, double sampleRate, int maxLength)
{
    return findLoopRegion (buffer, sampleRate, maxLength).second + 1;
}
} // namespace corvanta
