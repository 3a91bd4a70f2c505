#pragma once

// A hash for text keys that come from files (plugin paths, identifiers, stability keys), for the
// hash maps that index them. juce::String::hash is a plain polynomial over the characters with a
// fixed multiplier: keys that differ in a pair of characters chosen for it collide, so a file of
// many near-identical paths can turn every lookup into a walk through one bucket. This is
// SipHash-1-3 over the UTF-8 bytes, keyed once per process from the system's random source, so
// no file can be made to collide on purpose and near-identical keys spread over the buckets.

#include <juce_core/juce_core.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <utility>

namespace corvanta
{
namespace detail
{
struct SipKey
{
    uint64_t k0 = 0, k1 = 0;
};

inline const SipKey& processSipKey()
{
    static const SipKey key = [] {
        std::random_device device;
        SipKey k;
        k.k0 = ((uint64_t) device() << 32) ^ device();
        k.k1 = ((uint64_t) device() << 32) ^ device();
        return k;
    }();
    return key;
}

inline uint64_t rotl (uint64_t x, int b) noexcept { return (x << b) | (x >> (64 - b)); }

inline void sipRound (uint64_t& v0, uint64_t& v1, uint64_t& v2, uint64_t& v3) noexcept
{
    v0 += v1; v1 = rotl (v1, 13); v1 ^= v0; v0 = rotl (v0, 32);
    v2 += v3; v3 = rotl (v3, 16); v3 ^= v2;
    v0 += v3; v3 = rotl (v3, 21); v3 ^= v0;
    v2 += v1; v1 = rotl (v1, 17); v1 ^= v2; v2 = rotl (v2, 32);
}
} // namespace detail

/** SipHash-1-3 of `size` bytes under the process key. */
inline uint64_t keyedHash (const void* data, size_t size) noexcept
{
    const auto& key = detail::processSipKey();
    uint64_t v0 = 0x736f6d6570736575ULL ^ key.k0, v1 = 0x646f72616e646f6dULL ^ key.k1;
    uint64_t v2 = 0x6c7967656e657261ULL ^ key.k0, v3 = 0x7465646279746573ULL ^ key.k1;
    const auto* bytes = static_cast<const unsigned char*> (data);
    const size_t whole = size & ~(size_t) 7;
    for (size_t i = 0; i < whole; i += 8)
    {
        uint64_t m = 0;
        std::memcpy (&m, bytes + i, 8);
        v3 ^= m;
        detail::sipRound (v0, v1, v2, v3);
        v0 ^= m;
    }
    uint64_t last = (uint64_t) size << 56;
    for (size_t i = whole; i < size; ++i)
        last |= (uint64_t) bytes[i] << (8 * (i - whole));
    v3 ^= last;
    detail::sipRound (v0, v1, v2, v3);
    v0 ^= last;
    v2 ^= 0xff;
    for (int i = 0; i < 3; ++i)
        detail::sipRound (v0, v1, v2, v3);
    return v0 ^ v1 ^ v2 ^ v3;
}

/** For std::unordered_map<juce::String, T, KeyedStringHash>. */
struct KeyedStringHash
{
    size_t operator() (const juce::String& text) const noexcept
    {
        const auto* utf8 = text.toRawUTF8();
        return (size_t) keyedHash (utf8, std::strlen (utf8));
    }
};

/** A text key that carries its keyed hash, for maps of a hundred thousand keys: a lookup compares
    the stored hashes first and reads a stored key's text only when they agree, where a plain
    juce::String key is read (a cache miss) for every key met in the bucket.
    Use as std::unordered_map<HashedStringKey, T, HashedStringKey::Hash>. */
struct HashedStringKey
{
    juce::String text;
    size_t hash;

    explicit HashedStringKey (juce::String t) : text (std::move (t)), hash (KeyedStringHash() (text)) {}
    bool operator== (const HashedStringKey& other) const noexcept { return hash == other.hash && text == other.text; }

    struct Hash
    {
        size_t operator() (const HashedStringKey& key) const noexcept { return key.hash; }
    };
};
} // namespace corvanta
