#pragma once

// Unchecked reads for the searches' inner loops.

#include <cstddef>
#include <vector>

namespace corvanta
{
/** x[i] where the caller has already kept i inside x (no bounds check in the inner loops). */
inline float frameAt (const std::vector<float>& x, int i) noexcept { return x[static_cast<size_t> (i)]; }
} // namespace corvanta
