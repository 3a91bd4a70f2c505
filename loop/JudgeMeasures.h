#pragma once

// The measures the judges of a placed loop share: how a loop's level steps across its jump, how
// a hard seam steps beside it, how a crossfade dips, how a short stretch of a render is made and
// read, and the constants they are judged by. Internal to the loop engine's placement
// (LoopAcceptance, CycleVariation, HardSeam, LoopPitch, CrossfadeChoice, FinalPlacement).
//
// Threads: pure functions of their arguments; roomForRenders answers the calling thread's room.

#include "loop/LoopAcceptance.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

namespace corvanta::judging
{
constexpr int kLevelWindow = 1024;       // frames before the jump and before the loop start
constexpr float kLevelToleranceDb = 1.0f;
constexpr float kPointsPerDb = 10.0f;
constexpr float kSeamStepTolerance = 2.0f; // a hard seam's jump over the loop body's 99.5th-percentile step
constexpr float kScoredStepRatio = 1.2f;   // a crossfaded loop's score counts its seam step above this
// A hard seam whose frames around the jump differ from the audio they replace by no more than this
// (-66 dBFS) is not heard, whatever the note; above it, by no more than the note's own difference
// from one cycle to the next near the seam.
constexpr float kInaudibleSeamStep = 0.0005f;
constexpr int kSeamVariationReach = 8192; // frames on each side of the seam its cycle variation is read from
constexpr int kMaxMoves = 1024;            // whole-period moves of one point a hard seam's mend weighs
// Places whole periods apart a hard seam's last resort weighs every phase of a cycle at: a decaying
// note whose partials drift apart joins only where their drift happens to cancel, a few places
// in its steady part that eight places spread over it miss.
constexpr int kAnchorsAtAnyPhase = 64;
constexpr double kEquallyWholeCycles = 2.0e-4; // surroundings that match this alike are both whole cycles
constexpr int kMaxAlignedCrossfade = 4096; // frames of a crossfade's sides compared to line them up
constexpr int kMaxBlendMoves = 16;         // whole-period moves of a Helix loop's end its blend's level weighs
// Crossfaded loops differ by less than half a dB of level as played: no change a listener hears,
// so a step that moves the loop onto whole periods (say) is not refused for it.
constexpr float kPlayedTolerance = 5.0f;
constexpr double kAttackSkipSeconds = 0.1;

// The cycle-to-cycle difference is a statistic of the stretch: this many frames of it, evenly
// spread, describe it as well as every frame of a long loop.
constexpr int kVariationFrames = 65536;

// The seam measure's points for a jump of the waveform: 45 points over a jump of 0.16.
constexpr float kPointsPerJump = 45.0f / 0.16f;

double channelRms (const juce::AudioBuffer<float>& b, int ch, int from, int to);

/** The level step (dB) between the 1024 frames before `end` in endSide and those before `start` in
    startSide on one channel; 0 where either side is silent. */
double channelLevelStepDb (const juce::AudioBuffer<float>& endSide, int end, const juce::AudioBuffer<float>& startSide, int start,
                           int ch);

/** Frame i of a channel given by pointer, or by a function of the frame. */
inline float frameOf (const float* x, int i) noexcept { return x[i]; }
template <typename Frames>
float frameOf (const Frames& x, int i) noexcept { return x (i); }

/** Largest |x[i + 1] - x[i]| for from <= i, i + 1 < to; a step that is not a number never counts.
    `x` is a pointer, or a function of the frame (a render read in pieces). */
template <typename Frames>
float largestStep (const Frames& x, int from, int to)
{
    float worst = 0.0f;
    for (int i = from; i + 1 < to; ++i)
        worst = std::max (worst, std::abs (frameOf (x, i + 1) - frameOf (x, i)));
    return worst;
}

/** The steps a hard seam plays beside its jump: the 64 frames before the loop end and the 64
    after the start (the jump itself not counted). */
template <typename Frames>
float largestStepBesideJump (const Frames& x, int start, int end)
{
    return std::max (largestStep (x, std::max (start, end - 64), end), largestStep (x, start, std::min (end, start + 64)));
}

/** How well the surroundings of frame `at` match those of frame `found` (normalised correlation
    over two periods to each side, 64 to 1024 frames, as alignToFoundPhase compares them); -1
    where they do not lie in x. */
double surroundingsMatch (const std::vector<float>& x, int found, int at, float period);

/** The end within half a period of `end` (in [lo, hi]) at which the `crossfade` frames before it
    best match, in shape, the `crossfade` frames before `start`: the two stretches a crossfade
    mixes, in phase. `end` itself when nothing can be measured. */
int alignCrossfadedSides (const std::vector<float>& x, int start, int end, int crossfade, int lo, int hi, float period);

/** Whether the seam measure reads the slopes at the loop's two ends as opposite (and caps the
    seam's quality): a placement weighing frames of alike seams never picks such a frame when
    another does as well. */
bool seamSlopesFlip (const juce::AudioBuffer<float>& audio, int start, int end);

/** The loop body's 99.5th-percentile step (at least 1e-9); a step that is not a finite number
    does not count. */
template <typename Frames>
float bodyStep (const Frames& x, int start, int end, std::vector<float>& steps)
{
    steps.clear();
    for (int i = start; i + 1 < end; ++i)
        if (const float step = std::abs (frameOf (x, i + 1) - frameOf (x, i)); std::isfinite (step))
            steps.push_back (step);
    if (steps.empty())
        return 1.0e-9f;
    auto at = steps.begin() + (std::ptrdiff_t) std::floor (0.995 * (double) (steps.size() - 1));
    std::nth_element (steps.begin(), at, steps.end());
    return std::max (1.0e-9f, *at);
}

/** The loop body's 99.5th-percentile step is at least `step` (at least 1e-9) exactly when enough
    of the body's steps reach it. They are counted until there are enough, which on a loop that
    joins comes after a few periods, so no sort of the whole loop. A step that is not a finite
    number is not counted: that can only make the answer false where bodyStep would say true. */
template <typename Frames>
bool bodyStepReaches (const Frames& x, int start, int end, float step)
{
    if (! (step > 1.0e-9f) || end <= start + 1)
        return false;
    const int64_t steps = (int64_t) end - start - 1;
    const int64_t need = steps - (int64_t) std::floor (0.995 * (double) (steps - 1));
    int64_t found = 0;
    for (int i = start; i + 1 < end && found < need; ++i)
        if (const float d = std::abs (frameOf (x, i + 1) - frameOf (x, i)); d >= step && std::isfinite (d))
            ++found;
    return found >= need;
}

/** correlateSegments of the channel mean of `part` over [a, a + length) and [b, b + length): only
    those two stretches are mixed when both lie inside. `soundMix`, when given, is mixToMono of
    the sound `part` is a stretch of, and `offset` the sound's frame where `part` begins: the two
    stretches are then read from it rather than mixed again (the same values, so the same
    correlation). */
float correlationOfStretches (const juce::AudioBuffer<float>& part, int a, int b, int length,
                              const std::vector<float>* soundMix = nullptr, int offset = 0);

/** Sum of the finite squares of [from, to) in any order: within a relative error of
    (to - from) * 2^-53 of the exact sum (all its terms are positive). */
double finiteSquareSumAnyOrder (const float* x, int from, int to) noexcept;

/** Deepest drop (dB) of the 20 ms level of the rendered crossfade below both of its sides.
    `rendered` holds the render from frame `renderedFrom` on (at most the crossfade's first frame). */
double crossfadeDipDb (const juce::AudioBuffer<float>& source, const juce::AudioBuffer<float>& rendered, int loopStart,
                       int loopEnd, int crossfade, double sampleRate, int renderedFrom = 0);

/** crossfadeDipDb of the X-ray render of [s, e) of `part` with the crossfade `request` and the
    curve, measured over xf frames: only the frames the render changes are rendered into `room`
    where that is all the measure reads. */
double renderedDipDb (const juce::AudioBuffer<float>& part, int s, int e, int request, int xf, double sampleRate,
                      int rootNote, const juce::String& curve, juce::AudioBuffer<float>& room,
                      float partPeakAtMost = std::numeric_limits<float>::infinity());

/** The deepest crossfade dip a render may keep: 0.9 dB, or what the note dips by itself from one
    stretch of cycles to the next around the loop, when that is more (a real recording dips that
    much without any crossfade, and a shorter crossfade would not mend it). */
double crossfadeDipLimitDb (const juce::AudioBuffer<float>& source, int loopStart, int loopEnd, double sampleRate,
                            int rootNote);

/** The stretch of a sound a loop's render reads and its level measures look at: from well before
    the crossfade's lead-in (which must hold the request, as its length depends on the room before
    the start) to just after the end. Rendering this instead of the whole sound gives the same
    crossfade at the same offsets. The stretch refers to the sound's own samples: everything that
    takes it only reads it, and it lives no longer than the call that made it. */
struct LoopStretch
{
    juce::AudioBuffer<float> audio;
    int offset = 0;
};

/** The stretch of `audio` a loop [loopStart, loopEnd) rendered with a crossfade of up to `room`
    frames reads. */
LoopStretch stretchFor (const juce::AudioBuffer<float>& audio, int loopStart, int loopEnd, int room);

/** Whole periods covering at least `frames` (`frames` itself without a period that counts). */
int wholePeriodsCovering (int frames, std::optional<float> period);

/** RMS of the consecutive stretches of `length` frames from `from` that end by `to`. */
std::vector<double> stretchLevels (const float* x, int from, int to, int length);

/** The 90th percentile of the values (reordered); 0 when there are fewer than `fewest`. */
float upperDecile (std::vector<float>& values, size_t fewest);

/** Where a render goes: the room a road keeps on this thread (JudgeRenderScope), else the caller's own. */
juce::AudioBuffer<float>& roomForRenders (juce::AudioBuffer<float>& own) noexcept;
} // namespace corvanta::judging
