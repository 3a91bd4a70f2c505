#include "loop/LoopEngine.h"

#include "base/Arithmetic.h"
#include "loop/HelixSearch.h"
#include "loop/LoopAcceptance.h"
#include "loop/SeamScoring.h"
#include "loop/SearchMemo.h"
#include "loop/SearchPrimitives.h"
#include "loop/SteadyPart.h"

#include <juce_events/juce_events.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <new>
#include <optional>
#include <vector>

namespace corvanta
{
bool hasValidLoopHint (const FindLoopOptions& options) noexcept
{
    return options.loopStartHint.has_value() && options.loopEndHint.has_value()
           && static_cast<long long> (*options.loopEndHint) > static_cast<long long> (*options.loopStartHint) + 2;
}

std::optional<std::pair<int, int>> resolveUsableRegion (const FindLoopOptions& options, int numSamples, int moreThan) noexcept
{
    if (! options.regionStart.has_value() || ! options.regionEnd.has_value() || numSamples < 4)
        return std::nullopt;
    if (static_cast<long long> (*options.regionEnd) <= static_cast<long long> (*options.regionStart) + moreThan)
        return std::nullopt;
    const int lo = clampLowWins (*options.regionStart, 0, numSamples - 2);
    const int hi = std::max (lo + 2, std::min (*options.regionEnd, numSamples - 1));
    return std::make_pair (lo, hi);
}

namespace
{
void limitCrossfadeToHalfLoop (LoopSearchResult& result) noexcept
{
    result.crossfadeSamples = std::max (0, std::min (result.crossfadeSamples,
                                                     std::max (1, result.loopEnd - result.loopStart) / 2));
}

/** The quantities both sustain rules share for a region [a, b). */
struct SustainLimits
{
    int minimumSpan;   // S
    int endThreshold;  // E
    int stretchTarget; // T
    int startLimit;    // L
};

SustainLimits sustainLimits (int a, int b, bool preferLongLoop) noexcept
{
    const double r = static_cast<double> (b) - static_cast<double> (a);
    SustainLimits limits;
    limits.minimumSpan = std::max (256, static_cast<int> (std::floor (0.45 * r)));
    limits.endThreshold = a + static_cast<int> (std::ceil (0.88 * r));
    limits.stretchTarget = a + roundToInt ((preferLongLoop ? 0.96 : 0.9) * r);
    limits.startLimit = a + static_cast<int> (std::floor ((preferLongLoop ? 0.42 : 0.5) * r));
    return limits;
}

/** Step 2 of the force rule: a loop that already fits keeps its start (and, with preferLongLoop,
    stretches its end towards the stretch target). */
void keepFittingLoop (LoopSearchResult& result, int s, int e, int b, const SustainLimits& limits,
                      bool preferLongLoop) noexcept
{
    if (preferLongLoop)
        e = std::max (e, std::min (limits.stretchTarget, b));
    result.loopStart = s;
    result.loopEnd = std::max (s + 2, std::min (e, b));
    limitCrossfadeToHalfLoop (result);
}
} // namespace

void clampLoopToRegion (LoopSearchResult& result, int lo, int hi) noexcept
{
    result.loopStart = std::max (lo, std::min (result.loopStart, hi - 2));
    result.loopEnd = std::max (result.loopStart + 2, std::min (result.loopEnd, hi));
    limitCrossfadeToHalfLoop (result);
}

void forceLoopToSustainRegion (LoopSearchResult& result, int a, int b, bool preferLongLoop) noexcept
{
    if (static_cast<long long> (b) <= static_cast<long long> (a) + 32)
        return;

    const auto limits = sustainLimits (a, b, preferLongLoop);
    const int S = limits.minimumSpan;
    const int E = limits.endThreshold;
    const int L = limits.startLimit;

    int s = clampLowWins (result.loopStart, a, b - 2);
    int e = std::max (a + 2, std::min (result.loopEnd, b));

    if (e >= E && e - s >= S && s <= L)
    {
        keepFittingLoop (result, s, e, b, limits, preferLongLoop);
        return;
    }

    s = std::max (a, std::min (s, L));
    e = std::max (e, std::min (E, b));
    if (preferLongLoop)
        e = std::max (e, std::min (limits.stretchTarget, b));
    if (e - s < S)
    {
        s = e - S;
        if (s < a)
        {
            s = a;
            e = std::min (a + S, b);
        }
    }
    if (e < E)
        e = std::min (std::max (E, s + S), b);
    if (e - s < S)
        s = std::max (a, e - S);
    s = std::max (a, std::min (L, s));
    if (e < s + S)
        e = std::min (s + S, b);
    int t = E;
    if (s + 2 > t)
        t = s + 2;
    if (t > b)
        t = b;
    e = std::max (e, t);
    if (e - s < S)
    {
        // The region cannot hold both the minimum span and the start limit: take its end.
        e = b;
        s = std::max (a, b - S);
    }
    result.loopStart = std::max (a, std::min (b - 2, s));
    result.loopEnd = std::max (result.loopStart + 2, std::min (e, b));
    limitCrossfadeToHalfLoop (result);
}

void fitLoopToSustainRegion (LoopSearchResult& result, int a, int b, bool preferLongLoop) noexcept
{
    if (static_cast<long long> (b) <= static_cast<long long> (a) + 32)
        return;

    const auto limits = sustainLimits (a, b, preferLongLoop);
    const int e = std::max (a + 2, std::min (result.loopEnd, b));
    const bool endLateEnough = e >= limits.endThreshold;

    if (endLateEnough)
    {
        const int s = clampLowWins (result.loopStart, a, b - 2);
        if (e - s >= limits.minimumSpan && s <= limits.startLimit)
        {
            keepFittingLoop (result, s, e, b, limits, preferLongLoop);
            return;
        }
    }

    auto forced = result;
    forceLoopToSustainRegion (forced, a, b, preferLongLoop);
    if (endLateEnough && forced.loopEnd < e)
        forced.loopEnd = e;
    result = forced;
}

namespace
{
/** The region rules move loop points to satisfy the region, which cuts through the phase the
    search matched between start and end. Each moved point is moved on instead by whole periods
    (of the root note, else of the period found in the region) to the frame next to where the rule
    put it, on the side that keeps the rule satisfied, whose waveform matches where the search had
    it. */
void keepFoundPhase (const juce::AudioBuffer<float>& buffer, double sampleRate, const FindLoopOptions& options,
                     const LoopSearchResult& found, LoopSearchResult& placed, int lo, int hi)
{
    // Under a road's sharing scope the search has mixed this buffer already.
    const auto mixed = searchmemo::mixOf (buffer);
    const auto& x = *mixed;
    auto period = rootNotePeriod (options.rootNote, sampleRate);
    if (! period.has_value() && searchableRate (sampleRate))
        period = estimatePitchPeriod (x, lo, hi, sampleRate);
    if (! periodCounts (period))
        return;
    const int width = static_cast<int> (std::ceil (*period)) + 1;

    // A point the rule moved later may only move later still, one moved earlier only earlier:
    // the rules set lower bounds (start of the region, end threshold, minimum span) and upper
    // bounds (start limit, end of the region) that way.
    const auto realign = [&] (int from, int to, int low, int high)
    {
        if (to == from)
            return to;
        return to > from ? alignToFoundPhase (x, from, to, to, std::min (high, to + width), period)
                         : alignToFoundPhase (x, from, to, std::max (low, to - width), to, period);
    };
    const int s = realign (found.loopStart, placed.loopStart, lo, hi - 2);
    const int e = realign (found.loopEnd, placed.loopEnd, s + 2, hi);
    if (e > s + 2)
    {
        placed.loopStart = s;
        placed.loopEnd = e;
        placed.crossfadeSamples = std::max (0, std::min (placed.crossfadeSamples, std::max (1, e - s) / 2));
    }
}
} // namespace

//==================================================================================================
LoopEngine::LoopEngine (int numThreads) : poolThreads (std::max (1, numThreads)) {}

LoopEngine::~LoopEngine() = default;

juce::ThreadPool& LoopEngine::asyncPool()
{
    // Started on first use. A pool that never ran a job still has to stop its idle threads when the
    // engine goes, and JUCE gives a thread half a second to notice before it kills it by force (and
    // aborts the program); on a machine busy enough that the thread is not scheduled in time, every
    // short-lived engine would risk that for nothing.
    const std::lock_guard<std::mutex> guard (poolLock);
    if (pool == nullptr)
        pool = std::make_unique<juce::ThreadPool> (poolThreads);
    return *pool;
}

LoopSearchResult LoopEngine::findBestLoop (const juce::AudioBuffer<float>& buffer, double sampleRate,
                                           const FindLoopOptions& options)
{
    LoopSearchResult result;
    switch (options.algorithm)
    {
        case FindLoopOptions::Algorithm::Flux: result = findLoopFlux (buffer, sampleRate, options); break;
        case FindLoopOptions::Algorithm::Xray: result = findLoopXray (buffer, sampleRate, options); break;
        case FindLoopOptions::Algorithm::Helix:
        default: result = findLoopHelix (buffer, sampleRate, options); break;
    }

    const auto found = result;
    const auto region = resolveUsableRegion (options, buffer.getNumSamples());
    if (region)
        clampLoopToRegion (result, region->first, region->second);

    // An out-of-range algorithm value runs Helix but is not region-fitted.
    const int algorithmValue = static_cast<int> (options.algorithm);
    const bool knownAlgorithm = algorithmValue >= 0 && algorithmValue <= 2;
    if (options.fitLoopToRegion && ! hasValidLoopHint (options) && knownAlgorithm && region)
        forceLoopToSustainRegion (result, region->first, region->second, options.preferLongLoop);

    if (region && (result.loopStart != found.loopStart || result.loopEnd != found.loopEnd))
        keepFoundPhase (buffer, sampleRate, options, found, result, region->first, region->second);

    // Whatever a search returned, the loop handed on must lie inside the buffer: a search may place
    // an end past the buffer when the region cannot hold its minimum length.
    const int n = buffer.getNumSamples();
    if (result.loopStart < 0 || result.loopEnd > n || result.loopEnd < result.loopStart || result.crossfadeSamples < 0)
    {
        if (n >= 2)
            clampLoopToRegion (result, 0, n);
        else
        {
            result.loopStart = 0;
            result.loopEnd = std::max (0, n);
            result.crossfadeSamples = 0;
        }
    }
    return result;
}

namespace
{
/** A hash of every sample's bits, the shape and the rate: two buffers that hash alike hold the
    same sound for any purpose a search has. Four lanes, so the multiplies do not wait on each other. */
uint64_t soundHash (const juce::AudioBuffer<float>& buffer, double sampleRate)
{
    constexpr uint64_t prime = 0x100000001b3ull;
    uint64_t lanes[4] = { 0xcbf29ce484222325ull, 0x84222325cbf29ce4ull, 0x9e3779b97f4a7c15ull, 0x7f4a7c159e3779b9ull };
    const int n = buffer.getNumSamples();
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
    {
        const float* d = buffer.getReadPointer (ch);
        int i = 0;
        for (; i + 4 <= n; i += 4)
            for (int k = 0; k < 4; ++k)
            {
                uint32_t bits = 0;
                std::memcpy (&bits, d + i + k, sizeof bits);
                lanes[k] = (lanes[k] ^ bits) * prime;
            }
        for (; i < n; ++i)
        {
            uint32_t bits = 0;
            std::memcpy (&bits, d + i, sizeof bits);
            lanes[0] = (lanes[0] ^ bits) * prime;
        }
    }
    uint64_t rateBits = 0;
    std::memcpy (&rateBits, &sampleRate, sizeof rateBits);
    uint64_t h = (uint64_t) n * 0x9e3779b97f4a7c15ull ^ (uint64_t) buffer.getNumChannels() ^ rateBits;
    for (const auto lane : lanes)
        h = (h ^ lane) * prime + (h >> 29);
    return h;
}

bool sameSearch (const FindLoopOptions& a, const FindLoopOptions& b) noexcept
{
    return a.correlationWeight == b.correlationWeight && a.rootNote == b.rootNote && a.regionStart == b.regionStart
           && a.regionEnd == b.regionEnd && a.loopStartHint == b.loopStartHint && a.loopEndHint == b.loopEndHint
           && a.referenceLoopStart == b.referenceLoopStart && a.referencePeriod == b.referencePeriod
           && a.helixAssistPercent == b.helixAssistPercent && a.searchFraction == b.searchFraction
           && a.refineNearHint == b.refineNearHint && a.preferLongLoop == b.preferLongLoop
           && a.fitLoopToRegion == b.fitLoopToRegion && a.algorithm == b.algorithm;
}

/** The searches this thread ran last: values only, nothing that points into a buffer. */
struct SearchMemo
{
    struct Entry
    {
        bool used = false;
        bool copied = false; ///< `sound` numbers the copy below, else it is a hash
        uint64_t sound = 0;
        int frames = 0, channels = 0;
        double rate = 0.0;
        FindLoopOptions options;
        LoopSearchResult result;
    };
    Entry entries[4];
    int next = 0;

    // The sound searched last, kept as a copy: a road searches one sound several times, and
    // comparing its samples with the copy is both exact and cheaper than hashing them.
    std::vector<float> copy;
    int copyFrames = 0, copyChannels = 0;
    uint64_t copyNumber = 0;

    // The shared storage searched last, held so that it stays what it is (nothing writes storage
    // another holder sees) and its address is not reused; numbered like the copies.
    std::shared_ptr<const juce::AudioBuffer<float>> held;
    uint64_t heldNumber = 0;
};

// A sound of more samples than this (16 MB) is not copied; its searches are told apart by a hash.
constexpr int64_t kSoundCopyKept = 1 << 22;

/** Numbers the copies, never twice on a thread (so a forgotten copy's number never comes back). */
uint64_t nextCopyNumber() noexcept
{
    thread_local uint64_t last = 0;
    return ++last;
}

bool sameAsCopy (const SearchMemo& memo, const juce::AudioBuffer<float>& buffer) noexcept
{
    const int n = buffer.getNumSamples(), channels = buffer.getNumChannels();
    if (memo.copyNumber == 0 || n != memo.copyFrames || channels != memo.copyChannels)
        return false;
    for (int ch = 0; ch < channels; ++ch)
        if (n > 0
            && std::memcmp (memo.copy.data() + (size_t) ch * (size_t) n, buffer.getReadPointer (ch),
                            sizeof (float) * (size_t) n)
                   != 0)
            return false;
    return true;
}

/** Makes the buffer the remembered copy; false when memory runs out (nothing is then kept). */
bool keepCopyOf (SearchMemo& memo, const juce::AudioBuffer<float>& buffer)
{
    const int n = buffer.getNumSamples(), channels = buffer.getNumChannels();
    memo.copyNumber = 0;
    memo.copy.clear();
    try
    {
        memo.copy.reserve ((size_t) n * (size_t) channels);
    }
    catch (const std::bad_alloc&)
    {
        memo.copy = {};
        return false;
    }
    for (int ch = 0; ch < channels; ++ch)
        memo.copy.insert (memo.copy.end(), buffer.getReadPointer (ch), buffer.getReadPointer (ch) + n);
    memo.copyFrames = n;
    memo.copyChannels = channels;
    memo.copyNumber = nextCopyNumber();
    return true;
}

SearchMemo& searchMemo()
{
    thread_local SearchMemo memo;
    return memo;
}

/** soundHash, taken once for the storage this thread's remembered searches hold (nothing writes
    storage another holder sees, so its samples are those it was hashed with). */
uint64_t soundHashOf (const juce::AudioBuffer<float>& buffer, double sampleRate)
{
    if (const auto known = searchmemo::knownSoundHash (buffer, sampleRate))
        return *known;
    const uint64_t hash = soundHash (buffer, sampleRate);
    searchmemo::rememberSoundHash (buffer, sampleRate, hash);
    return hash;
}

/** Loops that callers placed after their searches, shared by every thread (an import's workers
    write them, a later Find loop's workers read them). The sound is known by its hash: a record
    holds no buffer, so it outlives any. */
struct PlacedLoops
{
    struct Record
    {
        bool used = false;
        uint64_t sound = 0;
        int frames = 0, channels = 0;
        double rate = 0.0;
        FindLoopOptions searched;
        LoopSearchResult found;
        int loopStart = 0, loopEnd = 0;
    };
    std::mutex lock;
    std::array<Record, 512> records;
    size_t next = 0;
};

PlacedLoops& placedLoops()
{
    static PlacedLoops loops;
    return loops;
}

/** Two searches of one sound are of the same kind when they would judge loops alike; where they
    look (region, hints, window width, a reference phase) is not part of it. */
bool sameKindOfSearch (const FindLoopOptions& a, const FindLoopOptions& b) noexcept
{
    return a.algorithm == b.algorithm && a.rootNote == b.rootNote && a.correlationWeight == b.correlationWeight
           && a.helixAssistPercent == b.helixAssistPercent && a.preferLongLoop == b.preferLongLoop;
}
} // namespace

void LoopEngine::forgetRememberedSearches()
{
    // What was found is forgotten; the room the copy of a sound took is kept for the next one, as
    // a thread that goes on to its next sound keeps it (freeing and taking it anew would make
    // fresh pages of it every time).
    auto& memo = searchMemo();
    auto room = std::move (memo.copy);
    room.clear();
    memo = {};
    memo.copy = std::move (room);
    searchmemo::forget();
    {
        auto& loops = placedLoops();
        const std::lock_guard<std::mutex> guard (loops.lock);
        loops.records.fill (PlacedLoops::Record {});
        loops.next = 0;
    }
    forgetRememberedSnaps();
    forgetRememberedCrossfades();
    forgetKeptPitches();
    forgetLoopRegions();
}

LoopSearchResult LoopEngine::findBestLoopRemembered (const juce::AudioBuffer<float>& buffer, double sampleRate,
                                                     const FindLoopOptions& options)
{
    std::shared_ptr<const std::vector<float>> unused;
    return findBestLoopRemembered (buffer, sampleRate, options, unused);
}

namespace
{
/** findBestLoopRemembered on `buffer`, which is `*held` when the caller holds it as shared storage. */
LoopSearchResult rememberedSearch (const juce::AudioBuffer<float>& buffer, double sampleRate,
                                   const FindLoopOptions& options, std::shared_ptr<const std::vector<float>>& mix,
                                   const std::shared_ptr<const juce::AudioBuffer<float>>* held)
{
    mix.reset();
    auto& memo = searchMemo();
    const int frames = buffer.getNumSamples(), channels = buffer.getNumChannels();
    bool copied = true;
    uint64_t sound = 0;
    if (held != nullptr)
    {
        if (memo.held != *held)
        {
            memo.held = *held;
            memo.heldNumber = nextCopyNumber();
            searchmemo::holdSound (*held);
        }
        sound = memo.heldNumber;
    }
    else
    {
        copied = (int64_t) frames * channels <= kSoundCopyKept;
        if (copied && ! sameAsCopy (memo, buffer))
            copied = keepCopyOf (memo, buffer);
        sound = copied ? memo.copyNumber : soundHash (buffer, sampleRate);
    }
    for (const auto& e : memo.entries)
        if (e.used && e.copied == copied && e.sound == sound && e.frames == frames && e.channels == channels
            && e.rate == sampleRate && sameSearch (e.options, options))
        {
            if (copied)
                mix = searchmemo::keptMixOf (sound);
            return e.result;
        }
    // A search not remembered may still reuse what the searches before it measured on this sound.
    const searchmemo::SharingScope sharingMeasures;
    if (copied)
        searchmemo::searchSound (buffer, sound);
    const auto result = LoopEngine::findBestLoop (buffer, sampleRate, options);
    memo.entries[memo.next] = { true, copied, sound, frames, channels, sampleRate, options, result };
    memo.next = (memo.next + 1) % 4;
    if (copied)
        mix = searchmemo::keptMixOf (sound);
    return result;
}
} // namespace

LoopSearchResult LoopEngine::findBestLoopRemembered (const juce::AudioBuffer<float>& buffer, double sampleRate,
                                                     const FindLoopOptions& options,
                                                     std::shared_ptr<const std::vector<float>>& mix)
{
    return rememberedSearch (buffer, sampleRate, options, mix, nullptr);
}

LoopSearchResult LoopEngine::findBestLoopRemembered (const std::shared_ptr<const juce::AudioBuffer<float>>& sound,
                                                     double sampleRate, const FindLoopOptions& options,
                                                     std::shared_ptr<const std::vector<float>>& mix)
{
    if (sound == nullptr)
    {
        const juce::AudioBuffer<float> none;
        return rememberedSearch (none, sampleRate, options, mix, nullptr);
    }
    return rememberedSearch (*sound, sampleRate, options, mix, &sound);
}


void LoopEngine::rememberPlacedLoop (const juce::AudioBuffer<float>& buffer, double sampleRate,
                                     const FindLoopOptions& searched, const LoopSearchResult& found, int loopStart,
                                     int loopEnd)
{
    if (buffer.getNumSamples() < 1 || buffer.getNumChannels() < 1 || loopEnd <= loopStart + 2)
        return;
    const PlacedLoops::Record record { true, soundHashOf (buffer, sampleRate), buffer.getNumSamples(),
                                       buffer.getNumChannels(), sampleRate, searched, found, loopStart, loopEnd };

    auto& loops = placedLoops();
    const std::lock_guard<std::mutex> guard (loops.lock);
    loops.records[loops.next] = record;
    loops.next = (loops.next + 1) % loops.records.size();
}

std::optional<LoopSearchResult> LoopEngine::placedLoopFor (const juce::AudioBuffer<float>& buffer, double sampleRate,
                                                           const FindLoopOptions& options)
{
    if (! hasValidLoopHint (options))
        return std::nullopt;
    const int frames = buffer.getNumSamples(), channels = buffer.getNumChannels();
    const auto fits = [&] (const PlacedLoops::Record& r)
    {
        return r.used && r.frames == frames && r.channels == channels && r.rate == sampleRate
               && r.loopStart == *options.loopStartHint && r.loopEnd == *options.loopEndHint
               && sameKindOfSearch (r.searched, options);
    };

    // The sound is hashed only when some record could be its own, and outside the lock.
    std::vector<PlacedLoops::Record> candidates;
    {
        auto& loops = placedLoops();
        const std::lock_guard<std::mutex> guard (loops.lock);
        for (size_t k = 1; k <= loops.records.size(); ++k)
        {
            // Newest first.
            const auto& r = loops.records[(loops.next + loops.records.size() - k) % loops.records.size()];
            if (fits (r))
                candidates.push_back (r);
        }
    }
    if (candidates.empty())
        return std::nullopt;
    const uint64_t sound = soundHashOf (buffer, sampleRate);
    for (const auto& r : candidates)
        if (r.sound == sound)
        {
            auto result = r.found;
            result.loopStart = r.loopStart;
            result.loopEnd = r.loopEnd;
            result.crossfadeSamples = std::max (0, std::min (result.crossfadeSamples, (r.loopEnd - r.loopStart) / 2));
            return result;
        }
    return std::nullopt;
}

namespace
{
/** The candidate list; shouldStop is asked between the five searches, so a job that the engine's
    destruction interrupts gives up after the search in progress instead of running all five. */
std::vector<LoopCandidate> findCandidates (const juce::AudioBuffer<float>& buffer, double sampleRate,
                                           const FindLoopOptions& options, const std::function<bool()>& shouldStop)
{
    std::vector<LoopCandidate> candidates;
    candidates.reserve (5);

    const auto base = LoopEngine::findBestLoop (buffer, sampleRate, options);
    candidates.push_back ({ base.loopStart, base.loopEnd, base.crossfadeSamples, base.quality });

    // Every re-run is guided by the first result, not by the previous one.
    for (const float offset : { -0.02f, -0.01f, 0.01f, 0.02f })
    {
        if (shouldStop && shouldStop())
            return {};
        auto guided = options;
        guided.searchFraction = std::max (0.01f, std::min (options.searchFraction + offset, 0.5f));
        guided.loopStartHint = base.loopStart;
        guided.loopEndHint = base.loopEnd;
        const auto r = LoopEngine::findBestLoop (buffer, sampleRate, guided);
        candidates.push_back ({ r.loopStart, r.loopEnd, r.crossfadeSamples, r.quality });
    }

    std::stable_sort (candidates.begin(), candidates.end(),
                      [] (const LoopCandidate& a, const LoopCandidate& b) { return a.score > b.score; });
    candidates.erase (std::unique (candidates.begin(), candidates.end(),
                                   [] (const LoopCandidate& a, const LoopCandidate& b)
                                   { return a.loopStart == b.loopStart && a.loopEnd == b.loopEnd; }),
                      candidates.end());
    if (candidates.size() > 5)
        candidates.resize (5);
    return candidates;
}
} // namespace

std::vector<LoopCandidate> LoopEngine::findLoopCandidates (const juce::AudioBuffer<float>& buffer, double sampleRate,
                                                           const FindLoopOptions& options)
{
    return findCandidates (buffer, sampleRate, options, {});
}

void LoopEngine::findLoopPointsAsync (const juce::AudioBuffer<float>& buffer, double sampleRate,
                                      const FindLoopOptions& options,
                                      std::function<void (std::vector<LoopCandidate>)> callback)
{
    // The job owns copies of everything, so it may outlive the caller's buffer.
    struct FindJob final : public juce::ThreadPoolJob
    {
        FindJob (const juce::AudioBuffer<float>& b, double rate, const FindLoopOptions& o,
                 std::function<void (std::vector<LoopCandidate>)> cb)
            : juce::ThreadPoolJob ("FindJob"), buffer (b), sampleRate (rate), options (o), callback (std::move (cb))
        {
        }

        JobStatus runJob() override
        {
            auto candidates = findCandidates (buffer, sampleRate, options, [this] { return shouldExit(); });
            if (callback && ! shouldExit())
            {
                auto cb = callback;
                juce::MessageManager::callAsync (
                    [cb, result = std::move (candidates)]() mutable { cb (std::move (result)); });
            }
            return jobHasFinished;
        }

        juce::AudioBuffer<float> buffer;
        double sampleRate;
        FindLoopOptions options;
        std::function<void (std::vector<LoopCandidate>)> callback;
    };

    asyncPool().addJob (new FindJob (buffer, sampleRate, options, std::move (callback)), true);
}
} // namespace corvanta
