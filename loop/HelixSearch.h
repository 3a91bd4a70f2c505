#pragma once

// The helpers of the Helix search (LoopEngine::findLoopHelix), exposed for its tests and benchmarks.
//
// Helix reads the level envelope of a note to find its sustained part, lets X-ray propose a loop
// there, then looks for a better pair of loop points among feature-matched candidates from the
// first and the second half of the sustain, refines and polishes the seam, and finally, when the
// Helix blend of the renderer will be long, moves the loop end to where that blend has the least
// to hide. Everything here is a pure function of its arguments (any thread, no shared state).

#include "loop/LoopEngine.h"

#include <optional>
#include <utility>
#include <vector>

namespace corvanta
{
/** The analysis blocks of the Helix envelope for a mono mix of numSamples samples: blocks of
    blockLength samples every hop samples (20 ms and 10 ms, limited), the skip from the onset to
    the earliest sustain start (180 ms) and the shortest sustain (200 ms), both in blocks. */
struct HelixBlockLayout
{
    int blockLength = 0;
    int hop = 0;
    int blockCount = 0;
    int onsetSkipBlocks = 0;
    int minimumSustainBlocks = 0;
};

HelixBlockLayout helixBlockLayout (double sampleRate, int numSamples) noexcept;

/** The level envelope of a mono mix over the blocks of helixBlockLayout, from which Helix and Flux
    both read the attack and the sustain. Per block: the RMS level in dB, the crest factor (peak /
    RMS) and the growth (mean rise of the magnitude against the same sample one hop earlier, 0 in
    the first block); then the level averaged over the block and two neighbours on each side, its
    change from the block before (0 in the first block) and the magnitude of that change. */
struct LevelEnvelope
{
    int blockLength = 0;
    int hop = 0;
    int blockCount = 0;
    std::vector<float> levelDb, crest, growth, smoothDb, slope, absSlope;
};

LevelEnvelope analyseLevelEnvelope (const std::vector<float>& x, double sampleRate);

/** Keeps a loop inside a buffer of numSamples samples: an end beyond the last sample moves to it
    (the start then keeps at least 3 frames in the loop) and the crossfade stays within a third of
    the loop. The minimum loop lengths of the searches (200 to 280 ms) do not fit short material,
    where the searches would otherwise place the end past the buffer. No change below 4 samples. */
void keepLoopInsideBuffer (LoopSearchResult& result, int numSamples) noexcept;

/** The pitch period sampleRate / frequency of a MIDI root note, as a float; empty when the note is
    missing or outside 0..127. */
std::optional<float> rootNotePeriod (std::optional<int> rootNote, double sampleRate) noexcept;

/** The radius of the first assist end search for a loop of loopLength samples:
    round((0.12 a + 0.06) x loopLength) with a = assistPercent / 100 (0..1), at least 64. */
int helixAssistRadius (int assistPercent, int loopLength) noexcept;

/** One possible loop point, described by the K samples that precede it. */
struct SeamCandidate
{
    int position = 0;
    float levelDb = 0.0f;
    float crest = 0.0f;
    float zeroCrossingRate = 0.0f;
    float growth = 0.0f;
    float tilt = 0.0f;
    float maxStep = 0.0f;
    float meanAbsChange = 0.0f;
    std::optional<float> period;
    float roughness = 0.0f;
};

/** The search context that collectSeamCandidates and candidatePairCost share within one call. */
struct SeamCandidateContext
{
    const std::vector<float>& x; ///< mono mix
    int contextLength;           ///< K: the samples before a position that describe it
    int positionStep;            ///< T: spacing of the positions tried
    int lo;                      ///< search range of the call
    int hi;
    double sampleRate;
};

/** Up to 28 candidates at from, from + T, ... <= to (each with K samples before it inside the
    range), the least rough first. withPeriods false leaves the pitch estimates (the dearest
    feature, which plays no part in the ranking) to the caller. */
std::vector<SeamCandidate> collectSeamCandidates (const SeamCandidateContext& context, int from, int to,
                                                  bool withPeriods = true);

/** Fills in the pitch estimate of a candidate collected without periods. */
void estimateCandidatePeriod (const SeamCandidateContext& context, SeamCandidate& candidate, std::vector<double>& scratch);

/** How badly the candidates a (as loop start) and b (as loop end) match; lower is better. The
    waveform term compares the K samples before each point, so it measures the seam itself. */
float candidatePairCost (const SeamCandidateContext& context, const SeamCandidate& a, const SeamCandidate& b);

/** The start and end candidate, an end more than minLength after its start, whose
    candidatePairCost + 0.24 start roughness + 0.2 end roughness is lowest; among equal costs the
    first in the order start by start, end by end. A candidate's pitch is estimated only when a pair
    of it could still win. Returns (start position, end position), or none without such a pair. */
std::optional<std::pair<int, int>> chooseSeamPair (const SeamCandidateContext& context,
                                                   std::vector<SeamCandidate>& startCandidates,
                                                   std::vector<SeamCandidate>& endCandidates, int minLength);

/** The refinement of a candidate pair (k0, m0): the same or earlier points only. Starts from k0
    down to max(lo, k0 - radius), for each the ends from min(m0, hi) down to the lowest allowed
    (minLength after the start, not below m0 - radius); the first pair in that order whose
    seamCost + 0.75 seamNeighbourhoodCost (+ 1.2 for opposite slopes) is lowest, when it is below
    combinedSeamCost of (k0, m0). Returns (start, end). */
std::pair<int, int> refineSeamPair (const std::vector<float>& x, int k0, int m0, int lo, int hi, int minLength,
                                    int radius, std::optional<float> period);

/** What the Helix blend of the renderer will have to hide for a loop: the differences between the
    blend length of samples before the loop start and before the loop end. */
struct HelixBlendMismatch
{
    float maxDifference = 0.0f;
    float meanDifference = 0.0f;
    int blendLength = 0; ///< 0 (and both floats the largest float) when the blend does not fit
};

HelixBlendMismatch helixBlendMismatch (const std::vector<float>& x, int loopStart, int loopEnd, int assistPercent);

/** The assist alignment's end search: with the loop start fixed, the end within radius of centre
    (limited to lowEnd..hi) whose blend mismatch and seam cost are lowest. Returns (end, cost);
    the cost is the largest float when the centre itself cannot be measured. */
struct AssistEndSearch
{
    const std::vector<float>& x;
    int loopStart;
    int centre;
    int lowEnd;
    int hi;
    int assistPercent;
    std::optional<float> period;
};

std::pair<int, float> searchAssistEnd (const AssistEndSearch& search, int radius);
} // namespace corvanta
