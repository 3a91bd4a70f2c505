#include "loop/SteadyPart.h"

#include "loop/RegionMath.h"
#include "loop/SoundRegions.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <vector>

using corvanta::regionmath::clampInt;
using corvanta::regionmath::roundSat;

namespace corvanta
{
namespace
{
constexpr double kSmoothingSeconds = 0.2;  // the envelope that vibrato, tremolo and noise cannot cut short
constexpr double kShortSeconds = 0.02;     // the short-term level the exact end is taken on
constexpr double kHopSeconds = 0.005;
constexpr double kAttackSeconds = 0.1;     // skipped before the sustain's level is taken
constexpr float kSustainToleranceDb = 1.0f;
constexpr float kEdgeToleranceDb = 0.25f;  // the 20 ms level against the level just before it
constexpr float kHoldSpreadDb = 2.0f;      // wider spread (10th to 90th percentile): the note decays throughout
constexpr float kFadeRangeDb = 0.6f;       // a fading note's loop region changes level by less than this

double toDb (double power) { return 10.0 * std::log10 (std::max (power, 1.0e-18)); }

/** Mean power (over frames and channels) of chunks of `hop` frames from frame a. */
std::vector<double> chunkPowers (const juce::AudioBuffer<float>& buffer, int a, int endExclusive, int hop)
{
    const int count = std::max (0, (endExclusive - a) / hop);
    std::vector<double> power ((size_t) count, 0.0);
    const int channels = buffer.getNumChannels();
    for (int ch = 0; ch < channels; ++ch)
    {
        const float* d = buffer.getReadPointer (ch);
        for (int k = 0; k < count; ++k)
        {
            const int from = a + k * hop;
            power[(size_t) k] += sumOfFiniteSquares (d + from, hop);
        }
    }
    const double scale = 1.0 / std::max (1.0, (double) channels * (double) hop);
    for (auto& p : power)
        p *= scale;
    return power;
}

/** Level in dB of the mean power over chunks [from, to] (clipped to the list). */
struct PowerPrefix
{
    explicit PowerPrefix (const std::vector<double>& power) : sums (power.size() + 1, 0.0)
    {
        for (size_t k = 0; k < power.size(); ++k)
            sums[k + 1] = sums[k] + power[k];
    }
    double levelDb (int from, int to) const
    {
        const int n = (int) sums.size() - 1;
        from = std::max (0, from);
        to = std::min (n - 1, to);
        if (to < from)
            return toDb (0.0);
        return toDb ((sums[(size_t) to + 1] - sums[(size_t) from]) / (double) (to - from + 1));
    }
    std::vector<double> sums;
};

double percentile (std::vector<double> values, double fraction)
{
    if (values.empty())
        return 0.0;
    std::sort (values.begin(), values.end());
    const auto index = (size_t) clampInt (roundSat (fraction * (double) (values.size() - 1)), 0, (int) values.size() - 1);
    return values[index];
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
    const int half = std::max (1, roundSat (0.5 * kSmoothingSeconds * sampleRate / hop));
    const int shortChunks = std::max (1, roundSat (kShortSeconds * sampleRate / hop));
    const int attack = roundSat (kAttackSeconds * sampleRate / hop);
    const int bodyFrom = attack + half;
    if (count < bodyFrom + 4 * half)
        return part; // too short a sound to tell a sustain from a release

    const PowerPrefix prefix (power);
    std::vector<double> smooth ((size_t) count);
    for (int k = 0; k < count; ++k)
        smooth[(size_t) k] = prefix.levelDb (k - half, k + half);

    const int last = count - 1;
    // The sustain's level: high in the body's levels, so a long release cannot pull it down.
    const double ref = percentile (std::vector<double> (smooth.begin() + bodyFrom, smooth.end()), 0.7);

    // The smoothed envelope's last point within the tolerance of the sustain's level.
    int kEnd = -1;
    for (int k = last; k >= bodyFrom; --k)
        if (smooth[(size_t) k] >= ref - kSustainToleranceDb)
        {
            kEnd = k;
            break;
        }
    if (kEnd < 0)
        return part;

    const double spread = percentile (std::vector<double> (smooth.begin() + bodyFrom, smooth.begin() + kEnd + 1), 0.9)
                          - percentile (std::vector<double> (smooth.begin() + bodyFrom, smooth.begin() + kEnd + 1), 0.1);
    part.measured = true;
    if (spread > kHoldSpreadDb)
    {
        // No steady part: the longest stretch whose level changes by less than the tolerance.
        const auto [i, j] = longestFlatRun (smooth, bodyFrom, last, kFadeRangeDb);
        part.holdsLevel = false;
        part.start = a + i * hop;
        part.end = std::max (part.start + 2, a + (j + 1) * hop - 1);
        return part;
    }

    // The exact end on the 20 ms level: walking back from kEnd, the first chunk whose short level
    // has not yet fallen below the level of the 150 ms before it.
    int k = kEnd;
    for (; k > bodyFrom; --k)
    {
        const double shortLevel = prefix.levelDb (k - shortChunks + 1, k);
        const double before = prefix.levelDb (k - shortChunks - 2 * half + 1, k - shortChunks - half / 2);
        if (shortLevel >= before - kEdgeToleranceDb)
            break;
    }
    // The end is where that 20 ms stretch begins: the release may already start inside it.
    if (k < last)
        part.end = std::max (part.start + 2, std::min (part.end, a + (k - shortChunks + 1) * hop - 1));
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
        return active;
    // The onset rule keeps deciding where a held note's loop region starts.
    const int start = part.holdsLevel ? active.first : std::max (active.first, part.start);
    return { start, std::max (start + 2, std::min (active.second, part.end)) };
}
} // namespace

std::pair<int, int> findLoopRegion (const juce::AudioBuffer<float>& buffer, double sampleRate, int maxLength)
{
    if (buffer.getNumChannels() <= 0 || buffer.getNumSamples() <= 0)
        return computeLoopRegion (buffer, sampleRate, maxLength);
    thread_local RegionMemo memo;
    const float* data = buffer.getReadPointer (0);
    const int frames = buffer.getNumSamples(), channels = buffer.getNumChannels();
    const int key = maxLength >= 1 ? maxLength : 0;
    const double fingerprint = contentFingerprint (buffer);
    for (const auto& e : memo.entries)
        if (e.data == data && e.frames == frames && e.channels == channels && e.maxLength == key
            && e.rate == sampleRate && e.fingerprint == fingerprint)
            return e.region;
    auto& slot = memo.entries[memo.next];
    memo.next = (memo.next + 1) % 4;
    slot = { data, frames, channels, key, sampleRate, fingerprint, computeLoopRegion (buffer, sampleRate, maxLength) };
    return slot.region;
}

int sustainEndFrame (const juce::AudioBuffer<float>& buffer, double sampleRate, int maxLength)
{
    return findLoopRegion (buffer, sampleRate, maxLength).second + 1;
}
} // namespace corvanta
