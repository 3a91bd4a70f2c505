#pragma once

// The block envelope analysis of the X-ray search, exposed for its tests.

#include <utility>
#include <vector>

namespace corvanta
{
/** Block envelopes of a mono mix: blocks of blockLength samples every hop samples. */
struct BlockFeatures
{
    int blockLength = 0;
    int hop = 0;
    int blockCount = 0;
    std::vector<float> rms;
    std::vector<float> rise;
    std::vector<float> zeroCrossingRate;
};

BlockFeatures computeBlockFeatures (const std::vector<float>& x, double sampleRate);

/** The sustained part (start, end) in samples, found from the block envelopes. */
std::pair<int, int> estimateSustainRange (const BlockFeatures& features, double sampleRate, int n);
} // namespace corvanta

namespace corvanta
{
/** The crossfade X-ray proposes for a seam: shorter the more confident the seam measures are
    (0 for a near-perfect seam), never more than a third of the loop. */
int proposeXrayCrossfade (float confidence, float seamStepValue, double sampleRate, int loopLength) noexcept;
} // namespace corvanta
