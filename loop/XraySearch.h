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
/** The sizes of X-ray's end alignment and autocorrelation at a sample rate: ends within endRadius
    of the seed, correlations of correlationLength samples (every correlationStep-th), and the
    pitch lags lagMin..lagMax over a window of periodWindow samples. */
struct XrayAnalysisSizes
{
    /** The widest end alignment, at any rate. */
    static constexpr int kMaxEndRadius = 42;

    int endRadius = 0;
    int correlationLength = 0;
    int correlationStep = 1;
    int periodWindow = 0;
    int lagMin = 0;
    int lagMax = 0;
};

XrayAnalysisSizes xrayAnalysisSizes (double sampleRate) noexcept;

/** The longest crossfade X-ray gives a loop of `loopLength` frames: a third of it. Longer, the
    crossfade replaces so much of the loop with the audio before its start that a note whose
    pitch swings plays another pitch contour over the loop than its own. */
inline int longestXrayCrossfade (int loopLength) noexcept { return loopLength / 3; }

/** The crossfade X-ray proposes for a seam: shorter the more confident the seam measures are
    (0 for a near-perfect seam), never more than longestXrayCrossfade. */
int proposeXrayCrossfade (float confidence, float seamStepValue, double sampleRate, int loopLength) noexcept;
} // namespace corvanta
