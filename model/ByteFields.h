#pragma once

// Fixed-size integer fields of RIFF (little-endian) and AIFF (big-endian) chunk headers.

#include <cstdint>

namespace corvanta::bytefields
{
inline uint32_t littleEndian32 (const uint8_t* p) noexcept
{
    return (uint32_t) p[0] | ((uint32_t) p[1] << 8) | ((uint32_t) p[2] << 16) | ((uint32_t) p[3] << 24);
}

inline uint32_t bigEndian32 (const uint8_t* p) noexcept
{
    return ((uint32_t) p[0] << 24) | ((uint32_t) p[1] << 16) | ((uint32_t) p[2] << 8) | p[3];
}
} // namespace corvanta::bytefields
