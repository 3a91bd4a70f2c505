#pragma once

// What the searches of one road share. A note's road runs several searches on one sound (the
// import's search, its guided re-search around the answer, the batch's): each measures the same
// period window and polishes seams around the same loop. Under a sharing scope (opened by
// LoopEngine::findBestLoopRemembered) a search reuses those measures instead of taking them again;
// each is keyed by exactly what it reads, so a reused answer is bit for bit the one it replaces.
// Outside a scope nothing is shared, so a lone findBestLoop measures everything itself.
//
// Threads: everything here is per thread.

#include "loop/SearchPrimitives.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

namespace corvanta::searchmemo
{
/** Searches on this thread share their measures while one is alive (scopes nest). */
class SharingScope
{
public:
    SharingScope() noexcept;
    ~SharingScope();
    SharingScope (const SharingScope&) = delete;
    SharingScope& operator= (const SharingScope&) = delete;
};

bool sharing() noexcept;

/** Empties what this thread shares. */
void forget() noexcept;

/** A fingerprint of every sample's bits. */
uint64_t fingerprintOf (const float* data, size_t count) noexcept;

/** The strongest autocorrelation lag of a window measured before under a scope, when the window's
    samples and the lag range are exactly the same. */
std::optional<std::pair<int, double>> knownLag (const float* base, int window, int minLag, int maxLag) noexcept;
/** Keeps an answer for knownLag (nothing when memory runs out: the next search measures again). */
void rememberLag (const float* base, int window, int minLag, int maxLag, std::pair<int, double> answer) noexcept;

/** Seam evaluations of one mix and one period, by loop. */
struct SeamEvaluations
{
    std::unordered_map<uint64_t, SeamEvaluation> byLoop;

    /** A seam search around one loop point, by what decides its pick: the point held fixed, the
        centre it keeps nearest on ties, the first and last candidate it tries (its radius and
        bounds count only through these) and the shortest loop it lets a candidate make. The
        polishes of a road's searches that meet at one loop ask the same questions with different
        regions: each answer is taken once. */
    struct PickSearch
    {
        int fixed, centre, first, last, span;
        bool operator< (const PickSearch& o) const noexcept
        {
            return std::tie (fixed, centre, first, last, span) < std::tie (o.fixed, o.centre, o.first, o.last, o.span);
        }
    };
    /** The ends the seam searches picked (by their start), the starts (by their end), each with
        its whole evaluation, and the ends the shape searches picked. */
    std::map<PickSearch, std::pair<int, SeamEvaluation>> endPicks, startPicks;
    std::map<PickSearch, int> byShape;

    /** The shape ranks (shapeAcceptable and shapePenaltyOf of seamJumps) of a run of ends from
        `first` on, for one start: the shape searches and the end searches around it read them. */
    struct ShapeRank
    {
        bool acceptable;
        float penalty;
    };
    struct ShapeRanks
    {
        int first = 0;
        std::vector<ShapeRank> ranks;
    };
    std::map<int, ShapeRanks> shapeRanks;

    /** The neighbourhood costs (seamNeighbourhoodCost) of one point with a run of points on the
        other side, from `first` on. A polish's end searches around one start (its rounds, its
        wide search) and those of a road's later searches that meet at the same start try
        overlapping runs of ends: each pairing is measured once. */
    struct CostRun
    {
        int first = 0;
        std::vector<float> costs;
    };
    /** The runs of ends, by their start, and of starts, by their end. */
    std::map<int, CostRun> endCosts, startCosts;

    /** Forgets everything measured. */
    void clear() noexcept
    {
        byLoop.clear();
        endPicks.clear();
        startPicks.clear();
        byShape.clear();
        shapeRanks.clear();
        endCosts.clear();
        startCosts.clear();
    }

    static uint64_t keyOf (int start, int end) noexcept
    {
        return (static_cast<uint64_t> (static_cast<uint32_t> (start)) << 32) | static_cast<uint32_t> (end);
    }
};

/** The evaluations shared for this mix and period (a different mix or period starts them anew);
    nullptr outside a scope. */
SeamEvaluations* sharedSeamEvaluations (const std::vector<float>& mix, std::optional<float> period);

/** Names the buffer the open scope searches and the sound it holds (`sound` is the same number
    exactly when the samples are the same, as the caller has checked), so that the searches under
    the scope mix it once between them. */
void searchSound (const juce::AudioBuffer<float>& buffer, uint64_t sound) noexcept;

/** mixToMono of the buffer: the mix made before for the same sound when the buffer is the one the
    open scope searches, else made now. Never changed once made, so a search may hold it. */
std::shared_ptr<const std::vector<float>> mixOf (const juce::AudioBuffer<float>& buffer);

/** Holds the sound a remembered search was handed as shared storage (the one a road's steps read
    after it), so that its peak is taken once: storage that someone else holds is never written. */
void holdSound (std::shared_ptr<const juce::AudioBuffer<float>> sound) noexcept;

/** The peak magnitude of the first `frames` frames of `buffer`, when it is the sound held and that
    peak was remembered. */
std::optional<float> knownPeak (const juce::AudioBuffer<float>& buffer, int frames) noexcept;
/** Remembers a peak for knownPeak (only for the sound held). */
void rememberPeak (const juce::AudioBuffer<float>& buffer, int frames, float peak) noexcept;

/** A number that names this holding of the sound held when `buffer` is that sound, else 0. The
    sound's frames never change while it is held, and no two holdings share a number, so an answer
    kept with it describes the frames it read without a copy of them. */
uint64_t heldSoundNumber (const juce::AudioBuffer<float>& buffer) noexcept;

/** The soundHash of `buffer` at `sampleRate`, when it is the sound held and that hash was
    remembered: a road places its loop and then asks for it on the same storage. */
std::optional<uint64_t> knownSoundHash (const juce::AudioBuffer<float>& buffer, double sampleRate) noexcept;
/** Remembers a hash for knownSoundHash (only for the sound held). */
void rememberSoundHash (const juce::AudioBuffer<float>& buffer, double sampleRate, uint64_t hash) noexcept;

/** The mismatch room (seamMismatchTolerance) of one channel of the sound held, for one loop and
    period, when it was remembered: `channel` and `frames` must be a channel of the held sound and
    its length. The import and the batch that follows judge the seam of the same placed loop. */
std::optional<float> knownSeamRoom (const float* channel, int frames, int start, int end, std::optional<float> period) noexcept;
/** Remembers a mismatch room for knownSeamRoom (only for a channel of the sound held). */
void rememberSeamRoom (const float* channel, int frames, int start, int end, std::optional<float> period, float room) noexcept;

/** The mix kept for the sound named `sound` by searchSound, when one was made and no other sound
    has been named since (nothing otherwise); it stays valid for as long as the caller holds it. */
std::shared_ptr<const std::vector<float>> keptMixOf (uint64_t sound) noexcept;
/** The mix (mixToMono) a search made of the sound held, when `buffer` is that sound's storage and
    the mix is still kept (nothing otherwise): the road's later steps read the mix of the same
    frames. It stays valid for as long as the caller holds it. */
std::shared_ptr<const std::vector<float>> heldMixOf (const juce::AudioBuffer<float>& buffer) noexcept;
} // namespace corvanta::searchmemo
