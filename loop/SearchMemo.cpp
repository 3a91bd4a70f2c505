#include "loop/SearchMemo.h"

#include <array>
#include <cstring>
#include <new>

namespace corvanta::searchmemo
{
namespace
{
struct Lag
{
    std::vector<float> window;
    int minLag = 0, maxLag = 0;
    std::pair<int, double> answer;
};

struct Shared
{
    int depth = 0;
    // The road measures one period window per sound; a few cover the searches of one note.
    std::vector<Lag> lags;
    // The mix the seam evaluations were measured on: a copy compared sample for sample, or, for a
    // mix too long to keep a copy of, its fingerprint.
    std::shared_ptr<const std::vector<float>> seamMix;
    uint64_t seamMixFingerprint = 0;
    size_t seamMixSize = 0;
    std::optional<float> seamPeriod;
    bool seamUsed = false;
    SeamEvaluations seams;
    // The buffer the open scope searches, and the mix of the sound it holds.
    const juce::AudioBuffer<float>* searched = nullptr;
    uint64_t mixSound = 0;
    std::shared_ptr<const std::vector<float>> mix;
    // The holding (heldNumber) of the sound the mix was made of, when it was made of the held
    // storage itself; 0 otherwise.
    uint64_t mixHeld = 0;
    // The sound a remembered search was handed as shared storage, and the peaks taken of it (by
    // the frames they cover).
    std::shared_ptr<const juce::AudioBuffer<float>> heldSound;
    uint64_t heldNumber = 0, lastHeldNumber = 0;
    std::array<std::pair<int, float>, 2> heldPeaks { { { -1, 0.0f }, { -1, 0.0f } } };
    size_t nextHeldPeak = 0;
    // Its soundHash, once taken, and the rate it was taken at.
    std::optional<uint64_t> heldHash;
    double heldHashRate = 0.0;
    // The seam mismatch rooms taken on the held sound, by channel, loop and period.
    struct SeamRoom
    {
        int channel = -1, start = 0, end = 0;
        bool periodic = false;
        float period = 0.0f, room = 0.0f;
    };
    std::array<SeamRoom, 16> heldSeamRooms {};
    size_t nextHeldSeamRoom = 0;
};

Shared& shared()
{
    thread_local Shared s;
    return s;
}

constexpr size_t kLagsKept = 4;
// A bound on what one mix's evaluations may hold (a polish takes a few thousand).
constexpr size_t kSeamsKept = 1u << 18;
// A bound on the starts whose shape ranks are kept (a polish ranks the ends of a few).
constexpr size_t kShapeStartsKept = 64;
// A bound on the points whose neighbourhood cost runs are kept (a polish fixes a handful).
constexpr size_t kCostPointsKept = 256;
// The longest mix kept as a copy (16 MB); a longer one is told apart by its fingerprint.
constexpr size_t kMixCopyKept = 1u << 22;

bool sameSamples (const std::vector<float>* a, const std::vector<float>& b) noexcept
{
    if (a == nullptr || a->size() != b.size())
        return false;
    // The shared mix is never changed once made: the same vector holds the same samples.
    return a == &b || b.empty() || std::memcmp (a->data(), b.data(), sizeof (float) * b.size()) == 0;
}

bool samePeriod (std::optional<float> a, std::optional<float> b) noexcept
{
    if (a.has_value() != b.has_value())
        return false;
    return ! a.has_value() || std::memcmp (&*a, &*b, sizeof (float)) == 0;
}
} // namespace

SharingScope::SharingScope() noexcept { ++shared().depth; }
SharingScope::~SharingScope()
{
    // An outer scope's searches mix their buffer themselves from here on: the buffer named
    // last may be an inner scope's, and gone.
    --shared().depth;
    shared().searched = nullptr;
}

bool sharing() noexcept { return shared().depth > 0; }

void forget() noexcept
{
    auto& s = shared();
    s.lags.clear();
    s.seams.clear();
    s.seamUsed = false;
    s.seamMix = {};
    s.heldSound = {};
    s.heldNumber = 0;
    s.heldPeaks = { { { -1, 0.0f }, { -1, 0.0f } } };
    s.heldHash.reset();
    s.heldSeamRooms.fill ({});
    // The mix stays until the next sound's replaces it (no number names it any more), so that its
    // memory is handed straight to the next mix.
    s.mixSound = 0;
}

uint64_t fingerprintOf (const float* data, size_t count) noexcept
{
    // Four independent lanes keep the pass quick; every sample's bits count.
    uint64_t lane[4] = { 0x9e3779b97f4a7c15ull, 0xc2b2ae3d27d4eb4full, 0x165667b19e3779f9ull, 0x27d4eb2f165667c5ull };
    size_t i = 0;
    auto mixIn = [] (uint64_t h, uint32_t v) {
        h ^= v;
        h *= 0x100000001b3ull;
        return h ^ (h >> 29);
    };
    for (; i + 4 <= count; i += 4)
        for (size_t j = 0; j < 4; ++j)
        {
            uint32_t v;
            std::memcpy (&v, data + i + j, sizeof v);
            lane[j] = mixIn (lane[j], v);
        }
    for (; i < count; ++i)
    {
        uint32_t v;
        std::memcpy (&v, data + i, sizeof v);
        lane[0] = mixIn (lane[0], v);
    }
    uint64_t h = count;
    for (const auto l : lane)
        h = (h ^ l) * 0x9e3779b97f4a7c15ull;
    return h ^ (h >> 31);
}

std::optional<std::pair<int, double>> knownLag (const float* base, int window, int minLag, int maxLag) noexcept
{
    if (! sharing() || window <= 0)
        return std::nullopt;
    for (const auto& l : shared().lags)
        if (l.minLag == minLag && l.maxLag == maxLag && (int) l.window.size() == window
            && std::memcmp (l.window.data(), base, sizeof (float) * (size_t) window) == 0)
            return l.answer;
    return std::nullopt;
}

void rememberLag (const float* base, int window, int minLag, int maxLag, std::pair<int, double> answer) noexcept
{
    if (! sharing() || window <= 0)
        return;
    auto& lags = shared().lags;
    if (lags.size() >= kLagsKept)
        lags.erase (lags.begin());
    try
    {
        lags.push_back ({ std::vector<float> (base, base + window), minLag, maxLag, answer });
    }
    catch (const std::bad_alloc&)
    {
    }
}

SeamEvaluations* sharedSeamEvaluations (const std::vector<float>& mix, std::optional<float> period)
{
    if (! sharing())
        return nullptr;
    auto& s = shared();
    // Comparing with a copy reads the mix once; a fingerprint costs a multiply per sample.
    const bool copied = mix.size() <= kMixCopyKept;
    const uint64_t f = copied ? 0 : fingerprintOf (mix.data(), mix.size());
    const bool sameMix = copied ? sameSamples (s.seamMix.get(), mix)
                                : s.seamMix == nullptr && s.seamMixFingerprint == f;
    if (! s.seamUsed || ! sameMix || s.seamMixSize != mix.size() || ! samePeriod (s.seamPeriod, period)
        || s.seams.byLoop.size() > kSeamsKept || s.seams.shapeRanks.size() > kShapeStartsKept
        || s.seams.endCosts.size() + s.seams.startCosts.size() > kCostPointsKept)
    {
        s.seams.clear();
        s.seamUsed = false;
        try
        {
            if (! copied)
                s.seamMix = {};
            else if (s.mix != nullptr && s.mix.get() == &mix)
                s.seamMix = s.mix;
            else
                s.seamMix = std::make_shared<const std::vector<float>> (mix);
        }
        catch (const std::bad_alloc&)
        {
            return nullptr; // this search measures on its own
        }
        s.seamMixFingerprint = f;
        s.seamMixSize = mix.size();
        s.seamPeriod = period;
        s.seamUsed = true;
    }
    return &s.seams;
}

void searchSound (const juce::AudioBuffer<float>& buffer, uint64_t sound) noexcept
{
    if (! sharing())
        return;
    auto& s = shared();
    if (s.mixSound != sound)
    {
        s.mix = {};
        s.mixSound = sound;
        s.mixHeld = 0;
    }
    s.searched = &buffer;
}

void holdSound (std::shared_ptr<const juce::AudioBuffer<float>> sound) noexcept
{
    auto& s = shared();
    if (s.heldSound == sound)
        return;
    s.heldSound = std::move (sound);
    s.heldNumber = s.heldSound != nullptr ? ++s.lastHeldNumber : 0;
    s.heldPeaks = { { { -1, 0.0f }, { -1, 0.0f } } };
    s.heldHash.reset();
    s.heldSeamRooms.fill ({});
}

uint64_t heldSoundNumber (const juce::AudioBuffer<float>& buffer) noexcept
{
    const auto& s = shared();
    return s.heldSound != nullptr && s.heldSound.get() == &buffer ? s.heldNumber : 0;
}

std::optional<uint64_t> knownSoundHash (const juce::AudioBuffer<float>& buffer, double sampleRate) noexcept
{
    const auto& s = shared();
    if (s.heldSound == nullptr || s.heldSound.get() != &buffer || s.heldHashRate != sampleRate)
        return std::nullopt;
    return s.heldHash;
}

void rememberSoundHash (const juce::AudioBuffer<float>& buffer, double sampleRate, uint64_t hash) noexcept
{
    auto& s = shared();
    if (s.heldSound == nullptr || s.heldSound.get() != &buffer)
        return;
    s.heldHash = hash;
    s.heldHashRate = sampleRate;
}

std::optional<float> knownPeak (const juce::AudioBuffer<float>& buffer, int frames) noexcept
{
    const auto& s = shared();
    if (s.heldSound == nullptr || s.heldSound.get() != &buffer)
        return std::nullopt;
    for (const auto& [covered, peak] : s.heldPeaks)
        if (covered == frames)
            return peak;
    return std::nullopt;
}

void rememberPeak (const juce::AudioBuffer<float>& buffer, int frames, float peak) noexcept
{
    auto& s = shared();
    if (s.heldSound == nullptr || s.heldSound.get() != &buffer || frames < 0)
        return;
    s.heldPeaks[s.nextHeldPeak] = { frames, peak };
    s.nextHeldPeak = (s.nextHeldPeak + 1) % s.heldPeaks.size();
}

namespace
{
/** The held sound's channel that `channel` reads, or -1. */
int heldChannelOf (const Shared& s, const float* channel, int frames) noexcept
{
    if (s.heldSound == nullptr || channel == nullptr || frames != s.heldSound->getNumSamples())
        return -1;
    for (int ch = 0; ch < s.heldSound->getNumChannels(); ++ch)
        if (s.heldSound->getReadPointer (ch) == channel)
            return ch;
    return -1;
}

bool samePeriodAs (bool periodic, float period, std::optional<float> other) noexcept
{
    return periodic == other.has_value() && (! periodic || std::memcmp (&period, &*other, sizeof (float)) == 0);
}
} // namespace

std::optional<float> knownSeamRoom (const float* channel, int frames, int start, int end, std::optional<float> period) noexcept
{
    const auto& s = shared();
    const int ch = heldChannelOf (s, channel, frames);
    if (ch < 0)
        return std::nullopt;
    for (const auto& r : s.heldSeamRooms)
        if (r.channel == ch && r.start == start && r.end == end && samePeriodAs (r.periodic, r.period, period))
            return r.room;
    return std::nullopt;
}

void rememberSeamRoom (const float* channel, int frames, int start, int end, std::optional<float> period, float room) noexcept
{
    auto& s = shared();
    const int ch = heldChannelOf (s, channel, frames);
    if (ch < 0)
        return;
    s.heldSeamRooms[s.nextHeldSeamRoom] = { ch, start, end, period.has_value(), period.value_or (0.0f), room };
    s.nextHeldSeamRoom = (s.nextHeldSeamRoom + 1) % s.heldSeamRooms.size();
}

std::shared_ptr<const std::vector<float>> keptMixOf (uint64_t sound) noexcept
{
    const auto& s = shared();
    if (sound == 0 || s.mixSound != sound)
        return {};
    return s.mix;
}

std::shared_ptr<const std::vector<float>> mixOf (const juce::AudioBuffer<float>& buffer)
{
    auto& s = shared();
    if (! sharing() || s.searched != &buffer)
        return std::make_shared<const std::vector<float>> (mixToMono (buffer));
    if (s.mix == nullptr)
    {
        s.mix = std::make_shared<const std::vector<float>> (mixToMono (buffer));
        s.mixHeld = s.heldSound != nullptr && s.heldSound.get() == &buffer ? s.heldNumber : 0;
    }
    return s.mix;
}

std::shared_ptr<const std::vector<float>> heldMixOf (const juce::AudioBuffer<float>& buffer) noexcept
{
    const auto& s = shared();
    const uint64_t held = heldSoundNumber (buffer);
    if (held == 0 || s.mixHeld != held)
        return {};
    return s.mix;
}
} // namespace corvanta::searchmemo
