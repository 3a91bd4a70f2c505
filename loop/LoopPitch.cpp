// The pitch: the end of a loop on a whole number of the note's own cycles.

#include "loop/LoopAcceptance.h"

#include "loop/CpuFeatures.h"
#include "loop/JudgeMeasures.h"
#include "loop/RegionMath.h"
#include "loop/SearchMemo.h"
#include "loop/SearchPrimitives.h"
#include "loop/SoundRegions.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <optional>
#include <vector>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
 #define CORVANTA_PHASES_AVX2 1
 #include <immintrin.h>
#else
 #define CORVANTA_PHASES_AVX2 0
#endif

using corvanta::regionmath::roundSat;

namespace corvanta
{
using namespace judging;

namespace
{
/** The part of a loop's length an end may lie off whole cycles by: kPitchToleranceCents as played. */
double pitchToleranceRatio() noexcept
{
    static const double ratio = std::pow (2.0, kPitchToleranceCents / 1200.0) - 1.0;
    return ratio;
}
} // namespace

int pitchToleranceFrames (int loopLength) noexcept
{
    return std::max (0, (int) std::floor ((double) std::max (0, loopLength) * pitchToleranceRatio()));
}

int shortestLoopKeepingPitch() noexcept
{
    return (int) std::ceil (0.5 / pitchToleranceRatio());
}

namespace
{
/** What keepPitch's answer depends on besides the frames it mixes. A crossfade counts only by
    the frames of its sides that are lined up (alignCrossfadedSides compares at most
    kMaxAlignedCrossfade of them): the judges of a road that play one loop with crossfades of
    different lengths beyond that ask the same question. */
struct PitchQuestion
{
    int loopStart, loopEnd, alignedCrossfade, playback;
    float period;
    int lastEnd, frames;

    bool operator== (const PitchQuestion& o) const noexcept
    {
        return loopStart == o.loopStart && loopEnd == o.loopEnd && alignedCrossfade == o.alignedCrossfade && playback == o.playback
               && std::memcmp (&period, &o.period, sizeof period) == 0 && lastEnd == o.lastEnd && frames == o.frames;
    }
};

struct KeptPitch
{
    bool known = false; ///< false once forgotten: only the memory of its frames is kept
    PitchQuestion question {};
    std::vector<float> frames;
    LoopSpan answer;
};

std::array<KeptPitch, 4>& keptPitches()
{
    thread_local std::array<KeptPitch, 4> kept;
    return kept;
}

std::optional<LoopSpan> keptPitchFor (const PitchQuestion& question, const std::vector<float>& frames)
{
    for (const auto& k : keptPitches())
        if (k.known && k.question == question && k.frames.size() == frames.size()
            && std::memcmp (k.frames.data(), frames.data(), sizeof (float) * frames.size()) == 0)
            return k.answer;
    return std::nullopt;
}

/** A keepPitch answer on the sound a road holds: its holding (searchmemo::heldSoundNumber, whose
    frames never change and which no other holding shares) and the question name everything the
    answer reads, the frames beyond those a kept answer compares included. */
struct HeldPitch
{
    uint64_t held = 0;
    PitchQuestion question {};
    LoopSpan answer;
};

std::array<HeldPitch, 8>& heldPitches()
{
    thread_local std::array<HeldPitch, 8> kept;
    return kept;
}

std::optional<LoopSpan> heldPitchFor (uint64_t held, const PitchQuestion& question) noexcept
{
    for (const auto& k : heldPitches())
        if (k.held == held && k.question == question)
            return k.answer;
    return std::nullopt;
}

void keepHeldPitch (uint64_t held, const PitchQuestion& question, LoopSpan answer) noexcept
{
    if (held == 0)
        return;
    thread_local size_t next = 0;
    heldPitches()[next] = { held, question, answer };
    next = (next + 1) % heldPitches().size();
}

// A level that jumps by a fifth from one cycle to the next modulates the harmonics into the
// fundamental's band: over two cycles that turns the phase by up to two degrees (five frames of an
// A1), over four by a quarter of that.
constexpr double kPhaseWindowCycles = 4.0;
constexpr double kStrongFundamental = 0.35; // weaker: the phase is the noise's, the waveform is matched instead
constexpr int kMostMeasuredCycles = 16;       // a short loop's cycles are measured over up to this many
constexpr double kBeatDisagreementCycles = 0.05; // the octave's count off the fundamental's by more: a beat's trough lies between
constexpr double kOwnCountCycles = 2.5;          // a shorter loop's own ends are read by windows that overlap: it is read about them
// A harmonic's count of the cycles is taken only within this many cycles (3.6 degrees of the
// fundamental) of the fundamental's own: further off, it is not the note's cycles it counts (a
// struck string's octave, stretched, over a long stretch; another sound in its band).
constexpr double kHarmonicAgreementCycles = 0.01;

/** What fundamentalPhaseAt weighs the window's frames by at one period: for every frame k of the
    window (from -half), the Hann window, e^(-i w k) and the octave's e^(-2i w k), and the sum of
    the window. They do not depend on where the window lies, and one placement reads the phase at
    several frames with the same period, so the rotations that make them are turned once per period. */
struct PhaseWeights
{
    struct Frame
    {
        double win, re, im, octaveRe, octaveIm;
    };
    double period = 0.0;
    int half = -1;
    std::vector<Frame> frames;
    double weight = 0.0;
};

const PhaseWeights& phaseWeightsFor (double period, int half)
{
    thread_local PhaseWeights kept;
    if (kept.half == half && std::memcmp (&kept.period, &period, sizeof period) == 0)
        return kept;
    kept.half = -1; // nothing kept should the room for the new weights not be had
    kept.frames.resize ((size_t) (2 * half + 1));
    // e^(-i w k) and the Hann window's cos (2 pi k / span), both from k = -half by rotation.
    const double span = kPhaseWindowCycles * period;
    const double w = juce::MathConstants<double>::twoPi / period, v = juce::MathConstants<double>::twoPi / span;
    const double rotRe = std::cos (w), rotIm = -std::sin (w), hannRotRe = std::cos (v), hannRotIm = std::sin (v);
    double re = std::cos (w * half), im = std::sin (w * half), hannRe = std::cos (v * half), hannIm = -std::sin (v * half);
    double weight = 0.0;
    for (int k = 0; k <= 2 * half; ++k)
    {
        const double win = 0.5 + 0.5 * hannRe;
        kept.frames[(size_t) k] = { win, re, im, re * re - im * im, re * im + im * re };
        weight += win;
        const double nextRe = re * rotRe - im * rotIm, nextHannRe = hannRe * hannRotRe - hannIm * hannRotIm;
        im = re * rotIm + im * rotRe;
        re = nextRe;
        hannIm = hannRe * hannRotIm + hannIm * hannRotRe;
        hannRe = nextHannRe;
    }
    kept.weight = weight;
    kept.period = period;
    kept.half = half;
    return kept;
}
} // namespace

namespace
{
/** The window's sums at one placement: the fundamental's and the octave's components and the
    windowed energy. */
struct PhaseSums
{
    double re = 0.0, im = 0.0, octaveRe = 0.0, octaveIm = 0.0, energy = 0.0;
};

/** The sums over the window that starts at p, frame by frame in order. */
PhaseSums phaseSumsFrom (const float* p, const PhaseWeights& weights) noexcept
{
    PhaseSums s;
    const auto* f = weights.frames.data();
    const int frames = (int) weights.frames.size();
    for (int k = 0; k < frames; ++k)
    {
        const double win = f[k].win, sample = p[k], weighted = win * sample;
        s.re += weighted * f[k].re;
        s.im += weighted * f[k].im;
        s.octaveRe += weighted * f[k].octaveRe;
        s.octaveIm += weighted * f[k].octaveIm;
        s.energy += weighted * sample;
    }
    return s;
}

std::optional<FundamentalPhase> phaseFromSums (const PhaseSums& s, const PhaseWeights& weights, double period)
{
    const double weight = weights.weight;
    if (! (s.energy > 0.0) || ! (weight > 0.0))
        return std::nullopt;
    const double amplitude = 2.0 * std::sqrt (s.re * s.re + s.im * s.im) / weight;
    FundamentalPhase phase { std::atan2 (s.im, s.re), amplitude / std::sqrt (s.energy / weight) };
    phase.components[0] = { s.re, s.im };
    phase.magnitudes[0] = std::abs (phase.components[0]);
    phase.harmonics = 1;
    // The octave is read only where its cycle spans at least four frames.
    if (period >= 8.0)
    {
        phase.components[1] = { s.octaveRe, s.octaveIm };
        phase.magnitudes[1] = std::abs (phase.components[1]);
        phase.harmonics = 2;
    }
    return phase;
}

/** The half width of the window fundamentalPhaseAt reads at `period`. */
int phaseWindowHalf (double period)
{
    return (int) std::ceil (0.5 * kPhaseWindowCycles * period) - 1;
}

#if CORVANTA_PHASES_AVX2
/** The sums of `Lanes` windows, stored lane by lane (re, im, octave re, octave im, energy). */
template <int Lanes>
void sumsOfLanes (const double (&lanes)[5][Lanes], PhaseSums* sums) noexcept
{
    for (int l = 0; l < Lanes; ++l)
        sums[l] = { lanes[0][l], lanes[1][l], lanes[2][l], lanes[3][l], lanes[4][l] };
}

/** Adds one frame of four windows to their sums, as phaseSumsFrom adds one of a window. */
struct FourPhaseSums
{
    __m256d re, im, octaveRe, octaveIm, energy;

    __attribute__ ((target ("avx2"), always_inline)) inline void add (const PhaseWeights::Frame& w, __m256d sample) noexcept
    {
        const __m256d weighted = _mm256_mul_pd (_mm256_set1_pd (w.win), sample);
        re = _mm256_add_pd (re, _mm256_mul_pd (weighted, _mm256_set1_pd (w.re)));
        im = _mm256_add_pd (im, _mm256_mul_pd (weighted, _mm256_set1_pd (w.im)));
        octaveRe = _mm256_add_pd (octaveRe, _mm256_mul_pd (weighted, _mm256_set1_pd (w.octaveRe)));
        octaveIm = _mm256_add_pd (octaveIm, _mm256_mul_pd (weighted, _mm256_set1_pd (w.octaveIm)));
        energy = _mm256_add_pd (energy, _mm256_mul_pd (weighted, sample));
    }
};

/** phaseSumsFrom of four windows, the first at p and each `step` frames after the one before,
    bit for bit: every window's sums still add its frames one at a time in their order (a lane of
    its own in a register of four doubles, multiplied and added apart as the lone sums are), but
    four windows' additions are in flight at once where a lone window's each wait on the one
    before. */
__attribute__ ((target ("avx2"))) void fourPhaseSumsAvx2 (const float* p, int step, const PhaseWeights& weights,
                                                         PhaseSums* sums) noexcept
{
    FourPhaseSums four { _mm256_setzero_pd(), _mm256_setzero_pd(), _mm256_setzero_pd(), _mm256_setzero_pd(),
                         _mm256_setzero_pd() };
    const auto* f = weights.frames.data();
    const int frames = (int) weights.frames.size();
    const float* lane[4] = { p, p + step, p + 2 * step, p + 3 * step };
    int k = 0;
    for (; k + 4 <= frames; k += 4)
    {
        // Four frames of the four windows, turned so that each register holds one frame of each.
        __m128 f0 = _mm_loadu_ps (lane[0] + k), f1 = _mm_loadu_ps (lane[1] + k);
        __m128 f2 = _mm_loadu_ps (lane[2] + k), f3 = _mm_loadu_ps (lane[3] + k);
        _MM_TRANSPOSE4_PS (f0, f1, f2, f3);
        four.add (f[k], _mm256_cvtps_pd (f0));
        four.add (f[k + 1], _mm256_cvtps_pd (f1));
        four.add (f[k + 2], _mm256_cvtps_pd (f2));
        four.add (f[k + 3], _mm256_cvtps_pd (f3));
    }
    for (; k < frames; ++k)
        four.add (f[k], _mm256_cvtps_pd (_mm_setr_ps (lane[0][k], lane[1][k], lane[2][k], lane[3][k])));
    alignas (32) double lanes[5][4];
    _mm256_store_pd (lanes[0], four.re);
    _mm256_store_pd (lanes[1], four.im);
    _mm256_store_pd (lanes[2], four.octaveRe);
    _mm256_store_pd (lanes[3], four.octaveIm);
    _mm256_store_pd (lanes[4], four.energy);
    sumsOfLanes (lanes, sums);
}

// Eight windows to a register of eight doubles: the products and sums are kept apart as the lone
// sums keep them, never fused into one rounding, where the instructions for that are at hand.
#if ! defined(__clang__)
 #pragma GCC push_options
 #pragma GCC optimize("fp-contract=off")
#endif
/** Adds one frame of eight windows to their sums, as phaseSumsFrom adds one of a window. */
struct EightPhaseSums
{
    __m512d re, im, octaveRe, octaveIm, energy;

    __attribute__ ((target ("avx512f"), always_inline)) inline void add (const PhaseWeights::Frame& w, __m512d sample) noexcept
    {
        const __m512d weighted = _mm512_mul_pd (_mm512_set1_pd (w.win), sample);
        re = _mm512_add_pd (re, _mm512_mul_pd (weighted, _mm512_set1_pd (w.re)));
        im = _mm512_add_pd (im, _mm512_mul_pd (weighted, _mm512_set1_pd (w.im)));
        octaveRe = _mm512_add_pd (octaveRe, _mm512_mul_pd (weighted, _mm512_set1_pd (w.octaveRe)));
        octaveIm = _mm512_add_pd (octaveIm, _mm512_mul_pd (weighted, _mm512_set1_pd (w.octaveIm)));
        energy = _mm512_add_pd (energy, _mm512_mul_pd (weighted, sample));
    }
};

/** Eight floats as eight doubles (the masked form: the plain one leaves gcc 12 warning about its
    own placeholder). */
__attribute__ ((target ("avx512f"), always_inline)) inline __m512d wideOf (__m256 eight) noexcept
{
    return _mm512_maskz_cvtps_pd ((__mmask8) 0xff, eight);
}

/** fourPhaseSumsAvx2 of eight windows at once, bit for bit as each reads alone. */
__attribute__ ((target ("avx512f"))) void eightPhaseSumsAvx512 (const float* p, int step, const PhaseWeights& weights,
                                                               PhaseSums* sums) noexcept
{
    EightPhaseSums eight { _mm512_setzero_pd(), _mm512_setzero_pd(), _mm512_setzero_pd(), _mm512_setzero_pd(),
                           _mm512_setzero_pd() };
    const auto* f = weights.frames.data();
    const int frames = (int) weights.frames.size();
    const float* lane[8];
    for (int l = 0; l < 8; ++l)
        lane[l] = p + l * step;
    int k = 0;
    for (; k + 4 <= frames; k += 4)
    {
        // Four frames of the eight windows, turned so that each register holds one frame of each.
        __m128 a0 = _mm_loadu_ps (lane[0] + k), a1 = _mm_loadu_ps (lane[1] + k);
        __m128 a2 = _mm_loadu_ps (lane[2] + k), a3 = _mm_loadu_ps (lane[3] + k);
        __m128 b0 = _mm_loadu_ps (lane[4] + k), b1 = _mm_loadu_ps (lane[5] + k);
        __m128 b2 = _mm_loadu_ps (lane[6] + k), b3 = _mm_loadu_ps (lane[7] + k);
        _MM_TRANSPOSE4_PS (a0, a1, a2, a3);
        _MM_TRANSPOSE4_PS (b0, b1, b2, b3);
        eight.add (f[k], wideOf (_mm256_set_m128 (b0, a0)));
        eight.add (f[k + 1], wideOf (_mm256_set_m128 (b1, a1)));
        eight.add (f[k + 2], wideOf (_mm256_set_m128 (b2, a2)));
        eight.add (f[k + 3], wideOf (_mm256_set_m128 (b3, a3)));
    }
    for (; k < frames; ++k)
        eight.add (f[k], wideOf (_mm256_setr_ps (lane[0][k], lane[1][k], lane[2][k], lane[3][k], lane[4][k],
                                                          lane[5][k], lane[6][k], lane[7][k])));
    alignas (64) double lanes[5][8];
    _mm512_store_pd (lanes[0], eight.re);
    _mm512_store_pd (lanes[1], eight.im);
    _mm512_store_pd (lanes[2], eight.octaveRe);
    _mm512_store_pd (lanes[3], eight.octaveIm);
    _mm512_store_pd (lanes[4], eight.energy);
    sumsOfLanes (lanes, sums);
}
#if ! defined(__clang__)
 #pragma GCC pop_options
#endif

#endif
} // namespace

// The window spans whole cycles, so no harmonic adds anything to another's component; a level
// that rises, falls or wavers from one cycle to the next across it scales the components but hardly
// turns them, where it pulls the peak of a correlation of the waveform aside by a frame or more.
std::optional<FundamentalPhase> fundamentalPhaseAt (const float* x, int lo, int hi, int at, double period)
{
    const int half = phaseWindowHalf (period);
    if (half < 8 || at - half < lo || at + half >= hi)
        return std::nullopt;
    const auto& weights = phaseWeightsFor (period, half);
    return phaseFromSums (phaseSumsFrom (x + at - half, weights), weights, period);
}

void fundamentalPhasesAt (const float* x, int lo, int hi, int first, int step, int count, double period,
                          std::optional<FundamentalPhase>* phases)
{
    const int half = phaseWindowHalf (period);
    int i = 0;
#if CORVANTA_PHASES_AVX2
    // Eight or four windows at a time where all of them lie in [lo, hi).
    if (cpu::hasAvx2() && half >= 8 && step > 0 && first - half >= lo)
    {
        const auto& weights = phaseWeightsFor (period, half);
        if (cpu::hasAvx512f())
            for (; i + 8 <= count && (int64_t) first + (int64_t) (i + 7) * step + half < hi; i += 8)
            {
                PhaseSums sums[8];
                eightPhaseSumsAvx512 (x + first + i * step - half, step, weights, sums);
                for (int l = 0; l < 8; ++l)
                    phases[i + l] = phaseFromSums (sums[l], weights, period);
            }
        for (; i + 4 <= count && (int64_t) first + (int64_t) (i + 3) * step + half < hi; i += 4)
        {
            PhaseSums sums[4];
            fourPhaseSumsAvx2 (x + first + i * step - half, step, weights, sums);
            for (int l = 0; l < 4; ++l)
                phases[i + l] = phaseFromSums (sums[l], weights, period);
        }
    }
#endif
    for (; i < count; ++i)
        phases[i] = fundamentalPhaseAt (x, lo, hi, first + i * step, period);
}

namespace
{
/** How many cycles of the note lie between two frames `distance` apart, from the phases of its
    fundamental at them (the earlier first): the period's count, corrected by how far the phase
    advanced beyond it (within half a cycle). A harmonic counts the same cycles h times over, with
    its own share of the noise a breath adds to the note: a harmonic's count that agrees with the
    fundamental's is averaged with it, each weighed by how precisely it reads (its strength at
    both frames, times its number, squared). */
double cyclesBetween (const FundamentalPhase& earlier, const FundamentalPhase& later, int distance, double period)
{
    const double twoPi = juce::MathConstants<double>::twoPi;
    const double nominal = distance / period;
    const double fundamental = nominal + std::remainder (later.radians - earlier.radians - twoPi * nominal, twoPi) / twoPi;
    double sum = 0.0, weights = 0.0;
    for (int h = 0; h < std::min (earlier.harmonics, later.harmonics); ++h)
    {
        const auto a = earlier.components[(size_t) h], b = later.components[(size_t) h];
        const double number = h + 1.0;
        // Unwrapped about the fundamental's count: a harmonic turns `number` times as far.
        const double advance = std::arg (b * std::conj (a));
        const double count = fundamental + std::remainder (advance - twoPi * number * fundamental, twoPi) / (twoPi * number);
        const double weight = earlier.magnitudes[(size_t) h] * later.magnitudes[(size_t) h] * number * number;
        if (h > 0 && std::abs (count - fundamental) > kHarmonicAgreementCycles)
            continue;
        sum += weight * count;
        weights += weight;
    }
    return weights > 0.0 ? sum / weights : fundamental;
}

/** The cycles between two readings as the octave counts them, unwrapped about the fundamental's
    count; nothing where the octave was not measured at both. */
std::optional<double> octaveCycles (const FundamentalPhase& earlier, const FundamentalPhase& later, int distance, double period)
{
    if (std::min (earlier.harmonics, later.harmonics) < 2 || ! (earlier.magnitudes[1] > 0.0 && later.magnitudes[1] > 0.0))
        return std::nullopt;
    const double twoPi = juce::MathConstants<double>::twoPi;
    const double nominal = distance / period;
    const double fundamental = nominal + std::remainder (later.radians - earlier.radians - twoPi * nominal, twoPi) / twoPi;
    const double advance = std::arg (later.components[1] * std::conj (earlier.components[1]));
    return fundamental + std::remainder (advance - twoPi * 2.0 * fundamental, twoPi) / (twoPi * 2.0);
}

/** Whether the fundamental and its octave count the same cycles between two readings (within
    kBeatDisagreementCycles), or the octave is too weak to say. */
bool partialsAgreeOnCycles (const FundamentalPhase& earlier, const FundamentalPhase& later, int distance, double period)
{
    const auto octave = octaveCycles (earlier, later, distance, period);
    return ! octave.has_value() || std::abs (*octave - cyclesBetween (earlier, later, distance, period)) <= kBeatDisagreementCycles;
}

/** The cycles a loop between two readings plays the note's pitch over, where its fundamental and
    octave agree within kBeatDisagreementCycles. Two voices a few cents apart pull each partial's
    phase ahead or back by that partial's own beat, so over a short loop the two count cycles a
    hundredth or more apart, a few cents over a few cycles; repeated, the loop plays each partial
    at the whole count nearest its own, and the pitch heard is that of all of them, not the
    fundamental's alone. The octave's count is averaged in as cyclesBetween averages a count that
    agrees (by how precisely each reads), as far apart as a beat pulls them. */
double cyclesHeard (const FundamentalPhase& earlier, const FundamentalPhase& later, int distance, double period)
{
    const auto octave = octaveCycles (earlier, later, distance, period);
    const double fundamental = cyclesBetween (earlier, later, distance, period);
    if (! octave.has_value() || std::abs (*octave - fundamental) > kBeatDisagreementCycles)
        return fundamental;
    const double twoPi = juce::MathConstants<double>::twoPi;
    const double nominal = distance / period;
    const double ownCount = nominal + std::remainder (later.radians - earlier.radians - twoPi * nominal, twoPi) / twoPi;
    const double w1 = earlier.magnitudes[0] * later.magnitudes[0], w2 = 4.0 * earlier.magnitudes[1] * later.magnitudes[1];
    return w1 + w2 > 0.0 ? (w1 * ownCount + w2 * *octave) / (w1 + w2) : fundamental;
}

/** How far (in frames, within half a cycle of `fromEnd`) the end of a loop of `length` frames
    moves for the counts of the note's partials over it, each rounded to a whole count as the
    loop plays it, to lie on the whole ones by the energy of each (the fundamental's and its
    harmonics' up to the eighth, read over four cycles about each end: the start's at `startAt`
    in x[0, startEnd), the end's at `endAt` in x[startEnd, n)). Nothing where they cannot be read.
    With `nearestInTolerance`, the end moves no further than it must: not at all where it plays
    within half the pitch's tolerance already, else to the nearest end that does (the least
    error where none does). */
std::optional<int> endHeardByPartials (const float* x, int startEnd, int startAt, int n, int endAt, int length, int fromEnd,
                                       double period, bool nearestInTolerance = false)
{
    constexpr int kPartials = 8;
    const int half = phaseWindowHalf (period);
    const int partials = std::min (kPartials, (int) std::floor (period / 4.0));
    if (half < 8 || partials < 1 || startAt - half < 0 || startAt + half >= startEnd || endAt - half < startEnd
        || endAt + half >= n)
        return std::nullopt;
    const double twoPi = juce::MathConstants<double>::twoPi;
    auto components = [&] (int at) {
        std::array<std::complex<double>, kPartials> sums {};
        for (int k = -half; k <= half; ++k)
        {
            const double win = 0.5 + 0.5 * std::cos (twoPi * k / (kPhaseWindowCycles * period));
            const double v = win * x[at + k];
            for (int h = 1; h <= partials; ++h)
                sums[(size_t) h - 1] += std::polar (v, -twoPi * h * k / period);
        }
        return sums;
    };
    const auto a = components (startAt), b = components (endAt);
    double turn[kPartials] {}, weight[kPartials] {}, weights = 0.0;
    for (int h = 0; h < partials; ++h)
    {
        turn[h] = std::arg (b[(size_t) h] * std::conj (a[(size_t) h])) / twoPi;
        weight[h] = 0.5 * (std::norm (a[(size_t) h]) + std::norm (b[(size_t) h]));
        weights += weight[h];
    }
    if (! (weights > 0.0))
        return std::nullopt;
    // The partials' error as played, in cycles of the loop's own length, at an end `d` frames on.
    auto errorAt = [&] (int d) {
        double sum = 0.0;
        for (int h = 0; h < partials; ++h)
        {
            const double number = h + 1.0;
            sum += weight[h] * std::remainder (turn[h] + number * d / period, 1.0) / number;
        }
        return std::abs (sum / weights) / (length + d);
    };
    // The least error; of ends that err by as little (within half a frame of it), the nearest the
    // fundamental's own.
    const int reach = (int) std::ceil (0.5 * period);
    if (nearestInTolerance)
    {
        // errorAt is in cycles per frame: a period's worth of it is the error's share of the loop.
        // Half the pitch's tolerance: the phases read about the ends may differ from the counts
        // the partials make over the loop by up to a cent.
        const double tolerance = 0.5 * pitchToleranceRatio() / period;
        if (errorAt (fromEnd) <= tolerance)
            return fromEnd;
        for (int step = 1; step <= reach; ++step)
            for (const int d : { fromEnd - step, fromEnd + step })
                if (errorAt (d) <= tolerance)
                    return d;
    }
    double least = std::numeric_limits<double>::max();
    for (int d = fromEnd - reach; d <= fromEnd + reach; ++d)
        least = std::min (least, errorAt (d));
    const double slack = 0.5 / ((double) length * length);
    std::optional<int> best;
    for (int d = fromEnd - reach; d <= fromEnd + reach; ++d)
        if (errorAt (d) <= least + slack && (! best.has_value() || std::abs (d - fromEnd) < std::abs (*best - fromEnd)))
            best = d;
    return best;
}

void keepPitchAnswer (const PitchQuestion& question, const std::vector<float>& frames, LoopSpan answer)
{
    thread_local size_t next = 0;
    auto& k = keptPitches()[next];
    next = (next + 1) % keptPitches().size();
    k.known = false;
    try
    {
        k.frames.assign (frames.begin(), frames.end());
    }
    catch (const std::bad_alloc&)
    {
        return; // nothing kept: the next placement measures again
    }
    k.question = question;
    k.answer = answer;
    k.known = true;
}
} // namespace

std::optional<Vibrato> vibratoOf (const float* x, int n, int from, int to, double period, double sampleRate)
{
    constexpr double kSlowest = 3.0, kFastest = 9.0, kLeastCents = 3.0, kRepeats = 0.5;
    if (x == nullptr || ! (period > 8.0) || ! (sampleRate > 1000.0))
        return std::nullopt;
    from = std::max (0, from);
    to = std::min (n, to);
    // The pitch every few milliseconds, from the advance of the fundamental's phase between
    // neighbouring readings (each over four cycles): well within half a cycle of the note's own
    // for any vibrato, so the count of cycles between them is certain.
    const int step = std::max (roundSat (period), roundSat (0.004 * sampleRate));
    const int reach = (int) std::ceil (0.5 * kPhaseWindowCycles * period) + 1;
    std::vector<double> cents;
    std::optional<FundamentalPhase> previous;
    int first = -1;
    // The phases are read a batch at a time (side by side where the CPU can), each as alone.
    constexpr int kBatch = 16;
    std::optional<FundamentalPhase> batch[kBatch];
    int batchFirst = 0, batchCount = 0;
    for (int at = from + reach, i = 0; at + step + reach < to; at += step, ++i)
    {
        if (i == batchFirst + batchCount)
        {
            batchFirst = i;
            batchCount = 1;
            while (batchCount < kBatch && at + batchCount * step + step + reach < to)
                ++batchCount;
            fundamentalPhasesAt (x, from, to, at, step, batchCount, period, batch);
        }
        const auto& phase = batch[i - batchFirst];
        if (! phase.has_value() || phase->strength < kStrongFundamental)
            return std::nullopt;
        if (previous.has_value())
            cents.push_back (1200.0 * std::log2 (cyclesBetween (*previous, *phase, step, period) * period / step));
        else
            first = at;
        previous = phase;
    }
    const double framesPerPoint = step;
    const int longestLag = (int) std::floor (sampleRate / kSlowest / framesPerPoint);
    const int shortestLag = std::max (2, (int) std::ceil (sampleRate / kFastest / framesPerPoint));
    const int points = (int) cents.size();
    if (points < 8 || points < (int) std::ceil (1.5 * shortestLag))
        return std::nullopt;
    // The swing about the pitch's own drift (a straight line through the track).
    double meanT = 0.0, meanC = 0.0;
    for (int i = 0; i < points; ++i)
    {
        meanT += i / (double) points;
        meanC += cents[(size_t) i] / points;
    }
    double stt = 0.0, stc = 0.0;
    for (int i = 0; i < points; ++i)
    {
        stt += (i - meanT) * (i - meanT);
        stc += (i - meanT) * (cents[(size_t) i] - meanC);
    }
    const double slope = stt > 0.0 ? stc / stt : 0.0;
    std::vector<double> swing ((size_t) points);
    double energy = 0.0;
    for (int i = 0; i < points; ++i)
    {
        swing[(size_t) i] = cents[(size_t) i] - meanC - slope * (i - meanT);
        energy += swing[(size_t) i] * swing[(size_t) i];
    }
    if (! (energy > 0.0))
        return std::nullopt;
    // A swing too small to count is none, whatever lag it repeats at.
    const double swingCents = std::sqrt (2.0 * energy / points);
    if (swingCents < kLeastCents)
        return std::nullopt;
    // The lag a swing repeats at: the highest correlation of the track with itself a lag later,
    // over at least two thirds of it.
    int bestLag = -1;
    double best = kRepeats;
    std::vector<double> byLag ((size_t) std::max (0, std::min (longestLag, 2 * points / 3) + 2), 0.0);
    for (int lag = shortestLag; lag <= std::min (longestLag, 2 * points / 3); ++lag)
    {
        double ab = 0.0, aa = 0.0, bb = 0.0;
        for (int i = 0; i + lag < points; ++i)
        {
            ab += swing[(size_t) i] * swing[(size_t) (i + lag)];
            aa += swing[(size_t) i] * swing[(size_t) i];
            bb += swing[(size_t) (i + lag)] * swing[(size_t) (i + lag)];
        }
        const double r = ab / (std::sqrt (aa * bb) + 1.0e-30);
        byLag[(size_t) lag] = r;
        if (r > best)
        {
            best = r;
            bestLag = lag;
        }
    }
    if (bestLag < 0)
        return std::nullopt;
    double lag = bestLag;
    if (bestLag > shortestLag && bestLag + 1 < (int) byLag.size())
    {
        const double a = byLag[(size_t) bestLag - 1], b = byLag[(size_t) bestLag], c = byLag[(size_t) bestLag + 1];
        if (const double curve = a - 2.0 * b + c; curve < 0.0)
            lag += std::clamp (0.5 * (a - c) / curve, -0.5, 0.5);
    }
    Vibrato v;
    v.period = lag * framesPerPoint;
    v.cents = swingCents;
    // The phase of the swing: a sinusoid of its period fitted to the track.
    double re = 0.0, im = 0.0;
    const double w = juce::MathConstants<double>::twoPi / lag;
    for (int i = 0; i < points; ++i)
    {
        re += swing[(size_t) i] * std::cos (w * i);
        im += swing[(size_t) i] * std::sin (w * i);
    }
    // swing(i) ~ A sin (w i + phi) with phi = atan2 (re, im): it passes its mean on the way up
    // where w i + phi is a whole turn. A reading between two phases stands for the frame midway.
    const double phi = std::atan2 (re, im);
    double upward = -phi / w;
    while (upward < 0.0)
        upward += lag;
    v.meanAt = first + 0.5 * step + upward * framesPerPoint;
    return v;
}

namespace
{
/** A vibrato measured on the sound a road holds (searchmemo::heldSoundNumber): every step of the
    road asks it with a judge of its own, over the same stretch with the same period. */
struct HeldVibrato
{
    uint64_t held = 0;
    int from = 0, to = 0;
    double period = 0.0, sampleRate = 0.0;
    std::optional<Vibrato> answer;
};

std::array<HeldVibrato, 4>& heldVibratos()
{
    thread_local std::array<HeldVibrato, 4> kept;
    return kept;
}
} // namespace

std::optional<Vibrato> LoopJudge::vibratoOver (int from, int to) const
{
    if (lastVibrato.has_value() && lastVibrato->first.start == from && lastVibrato->first.end == to)
        return lastVibrato->second;
    std::optional<Vibrato> found;
    if (foundPeriod.has_value())
    {
        const double period = (double) *foundPeriod;
        const uint64_t held = searchmemo::heldSoundNumber (audio);
        const HeldVibrato* known = nullptr;
        if (held != 0)
            for (const auto& k : heldVibratos())
                if (k.held == held && k.from == from && k.to == to && k.period == period && k.sampleRate == sampleRate)
                    known = &k;
        if (known != nullptr)
            found = known->answer;
        else
        {
            const auto& x = mix();
            found = vibratoOf (x.data(), (int) x.size(), from, to, period, sampleRate);
            if (held != 0)
            {
                thread_local size_t next = 0;
                heldVibratos()[next] = { held, from, to, period, sampleRate, found };
                next = (next + 1) % heldVibratos().size();
            }
        }
    }
    lastVibrato = std::make_pair (LoopSpan { from, to }, found);
    return found;
}

void forgetKeptPitches() noexcept
{
    for (auto& k : keptPitches())
        k.known = false;
    heldPitches().fill ({});
    heldVibratos().fill ({});
}

LoopSpan LoopJudge::keepPitch (LoopSpan loop) const
{
    if (! foundPeriod.has_value() || loop.end <= loop.start + 2)
        return loop;
    const int n = audio.getNumSamples();
    const int lo = loop.start + 3, hi = std::min (sustainEnd, n);
    if (hi < lo)
        return loop;
    const float period = *foundPeriod;
    const int pitchTolerance = pitchToleranceFrames (loop.end - loop.start);
    const bool crossfaded = playback.kind == LoopPlayback::Kind::xray;
    const int xf = crossfaded ? playedCrossfade (loop) : 0;

    // What the measures below read: the mix around the start and around the ends within a period
    // and the tolerance of the end (their surroundings, and the stretches a crossfade mixes), side
    // by side in one short buffer. The whole sound is not mixed for it.
    const int reach = std::max ({ std::max (64, std::min (roundSat (2.0 * (double) period), 1024)),
                                  std::min (xf, std::min (loop.start, kMaxAlignedCrossfade)),
                                  (int) std::ceil (0.5 * kPhaseWindowCycles * (double) period) + 1 });
    // A road places one loop several times on the sound it holds (its import's steps, the
    // batch's), with judges that play it alike: the answer given before stands, unmeasured.
    const uint64_t held = searchmemo::heldSoundNumber (audio);
    // A hard seam's judge and a crossfade's or blend's answer apart (keepPitch weighs a beat's trough only for the latter).
    const PitchQuestion question { loop.start, loop.end, std::min (xf, std::min (reach, kMaxAlignedCrossfade)),
                                   (int) playback.kind + (hardSeam ? 8 : 0), period, hi, n };
    if (held != 0)
        if (const auto known = heldPitchFor (held, question))
            return *known;
    // A period of candidates around the end may slide by up to a period to stay by the sustain end.
    const int spread = (int) std::ceil (period) + pitchTolerance + 2;
    const int startFrom = loop.start - reach, startCount = 2 * reach;
    const int endFrom = loop.end - spread - reach, endCount = 2 * (spread + reach);
    std::vector<float> x ((size_t) (startCount + endCount), 0.0f);
    auto mixInto = [this] (int from, int count, float* out) {
        const int a = std::max (0, from), b = std::min (audio.getNumSamples(), from + count);
        if (b > a)
            mixFramesToMono (audio, a, b - a, out + (a - from));
    };
    mixInto (startFrom, startCount, x.data());
    mixInto (endFrom, endCount, x.data() + startCount);

    // The note's own period about the loop, from the phase of its fundamental (fundamentalPhaseAt):
    // over the cycles between the start and the end where the fundamental and its octave read them
    // clearly there (on a loop of a cycle or two of a note that swings, between readings about it
    // whose windows share no frame), or, on a loop of fewer than 16 of them whose ends do not,
    // over as many as the steady part holds about the loop (else from the start, or before it),
    // up to 16, where a cycle's own wobble is shared by all of them. A loop of a cycle or two of a
    // low note is a few thousand frames, a frame or two a cent of pitch: a correlation of the
    // waveform, whose peak a wavering or falling level pulls aside by about that much, is used
    // only where the note's fundamental is too weak to read (then over the many cycles only where
    // one frame off is more than the tolerance, and otherwise at the end, below).
    const int length = loop.end - loop.start;
    const double p = (double) period;
    const int margin = std::max (64, roundSat (2.0 * p));
    const int roomAfter = hi - margin - loop.start, roomBefore = loop.start - margin;
    const bool after = roomAfter >= roomBefore;
    const int many = std::min (kMostMeasuredCycles, (int) std::floor ((after ? roomAfter : roomBefore) / p - 0.5));
    const int distance = roundSat (many * p), far = loop.start + (after ? distance : -distance);
    const bool roomForMany = many >= 2 && many * p > 1.5 * length;
    auto phaseInMix = [&] (int frame, bool atEnd) {
        const int from = atEnd ? endFrom : startFrom, count = atEnd ? endCount : startCount, offset = atEnd ? startCount : 0;
        return fundamentalPhaseAt (x.data(), offset + std::max (0, -from), offset + std::min (count, n - from),
                                   offset + frame - from, p);
    };
    auto strong = [] (const std::optional<FundamentalPhase>& f) { return f.has_value() && f->strength >= kStrongFundamental; };
    // Where the fundamental and its octave hold less than half of the note's energy (two voices
    // that all but cancel in both, leaving a higher partial to carry the sound), their count is
    // not the pitch heard.
    auto carriesThePitch = [] (const FundamentalPhase& f) {
        const double octave = f.harmonics >= 2 && f.magnitudes[0] > 0.0 ? f.magnitudes[1] / f.magnitudes[0] : 0.0;
        return 0.5 * f.strength * f.strength * (1.0 + octave * octave) >= 0.5;
    };
    double ownPeriod = 0.0;
    bool readsSound = false; // measured beyond the frames in x
    // Where a short loop's own ends do not read the note clearly, the cycles about it are counted
    // centred on it, as far as the steady part reaches: the pitch a listener hears in a note that
    // wavers (a breath, a player's jitter) is that of the cycles around the loop, on both sides.
    const int centredCycles = std::min (kMostMeasuredCycles, (int) std::floor ((hi - 2 * margin) / p - 0.5));
    const int centredDistance = roundSat (centredCycles * p);
    const int centredFrom = std::clamp ((loop.start + loop.end - centredDistance) / 2, margin, std::max (margin, hi - margin - centredDistance));
    const bool roomCentred = centredCycles >= 2 && centredCycles * p > 1.5 * length && centredFrom + centredDistance <= hi - margin;
    // Two voices a few cents apart beat, and each partial's beat has its own trough: where the
    // fundamental all but cancels, its phase turns by up to half a cycle within a few cycles while
    // its octave runs on. Counted across such a trough, the cycles about a short loop read a pitch
    // tens of cents off the one the loop itself holds, which is what plays; so the cycles about the
    // loop are counted only where the fundamental and its octave agree on them.
    auto steadyBetween = [&] (const FundamentalPhase& earlier, const FundamentalPhase& later, int distance) {
        return partialsAgreeOnCycles (earlier, later, distance, p);
    };
    if (const auto atStart = phaseInMix (loop.start, false); strong (atStart))
    {
        // A loop of a few cycles whose own ends read the note clearly, the fundamental and its
        // octave carrying at least half of it and agreeing on the count: what it plays is the
        // pitch of its own cycles. The cycles about it are the note's somewhere else, which a
        // beat has moved by a few cents over a short hold. Over a cycle or two the windows that
        // read the two ends overlap, and a player's jitter there is read as the loop's own pitch:
        // such a loop is read further out (below).
        if (length >= kOwnCountCycles * p && length < kMostMeasuredCycles * p)
            if (const auto atEnd = phaseInMix (loop.end, true); strong (atEnd) && steadyBetween (*atStart, *atEnd, length)
                                                                 && carriesThePitch (*atStart) && carriesThePitch (*atEnd))
                ownPeriod = length / cyclesHeard (*atStart, *atEnd, length, p);
        // A loop of a cycle or two plays the one cycle it holds over and over. On a note that
        // swings (a vibrato), what it holds is the cycles right about it, tens of cents off the
        // swing's mean over the cycles further about it: counted between two readings centred on
        // it whose windows share no frame (where they overlap, a player's jitter in the shared
        // frames reads as the loop's own pitch), the swing's curve over them taken out. The
        // readings may reach past the sustain end: the release still sounds the note's cycles.
        // Where the pitch holds, the sixteen cycles about it (below) count it with less of the
        // noise a wavering level leaves in a reading.
        const bool fewCycles = length < kOwnCountCycles * p;
        // The swing is looked for over the seconds about the sustain end (the release goes on
        // swinging), the same stretch for every loop of the sound.
        const int second = roundSat (sampleRate);
        if (ownPeriod == 0.0 && fewCycles
            && vibratoOver (std::max (0, hi - 5 * second / 2), std::min (n, hi + second / 2)).has_value())
        {
            // The cycles per frame between two readings `apart` frames apart, centred on the loop.
            auto rateOver = [&] (int apart) -> std::optional<double> {
                const int earlier = (loop.start + loop.end - apart) / 2, later = earlier + apart;
                const auto first = fundamentalPhaseAt (mix().data(), 0, n, earlier, p);
                if (! strong (first) || ! carriesThePitch (*first))
                    return std::nullopt;
                const auto last = fundamentalPhaseAt (mix().data(), 0, n, later, p);
                if (! strong (last) || ! carriesThePitch (*last) || ! steadyBetween (*first, *last, apart))
                    return std::nullopt;
                return cyclesHeard (*first, *last, apart, p) / apart;
            };
            const int near = std::max (length, (int) std::ceil (kPhaseWindowCycles * p)), wider = near + roundSat (2.0 * p);
            if (const auto nearRate = rateOver (near))
            {
                // About the top or bottom of a swing the pitch curves: the mean over a span lies
                // off the one at its middle by about the square of the span. Two spans give the
                // curve, and the mean over the loop's own length lies on it.
                double rate = *nearRate;
                if (const auto widerRate = rateOver (wider))
                    rate -= (*widerRate - *nearRate) * ((double) near * near - (double) length * length)
                            / ((double) wider * wider - (double) near * near);
                if (rate > 0.0)
                {
                    ownPeriod = 1.0 / rate;
                    readsSound = true;
                }
            }
        }
        // Counted as heard on a loop of a cycle or two: in a beat's trough the fundamental runs a
        // few cents sharp of the octave, which carries the pitch as much.
        if (ownPeriod == 0.0 && length < kMostMeasuredCycles * p && roomCentred)
            if (const auto first = fundamentalPhaseAt (mix().data(), 0, n, centredFrom, p); strong (first))
                if (const auto last = fundamentalPhaseAt (mix().data(), 0, n, centredFrom + centredDistance, p);
                    strong (last) && steadyBetween (*first, *last, centredDistance))
                {
                    ownPeriod = centredDistance / (fewCycles ? cyclesHeard (*first, *last, centredDistance, p)
                                                             : cyclesBetween (*first, *last, centredDistance, p));
                    readsSound = true;
                }
        if (ownPeriod == 0.0 && length < kMostMeasuredCycles * p && roomForMany)
            if (const auto atFar = fundamentalPhaseAt (mix().data(), 0, n, far, p);
                strong (atFar) && (after ? steadyBetween (*atStart, *atFar, distance) : steadyBetween (*atFar, *atStart, distance)))
            {
                ownPeriod = distance / (after ? cyclesBetween (*atStart, *atFar, distance, p)
                                              : cyclesBetween (*atFar, *atStart, distance, p));
                readsSound = true;
            }
        // Over a short loop itself too: where its ends lie either side of a trough, the partials
        // that hold their strength carry the pitch heard, and the end whose surroundings match the
        // start's (below) follows them. A long loop's count holds: its few cycles of slip are
        // spread over many, unless an end lies in a beat's trough (below).
        if (ownPeriod == 0.0)
            if (const auto atEnd = phaseInMix (loop.end, true);
                strong (atEnd) && (length >= kMostMeasuredCycles * p || steadyBetween (*atStart, *atEnd, length)))
            {
                ownPeriod = length / cyclesBetween (*atStart, *atEnd, length, p);
                // Two voices that all but cancel in a beat's trough at an end turn each partial's
                // phase there by its own amount, up to a third of a cycle: the fundamental's count
                // is then one partial's of several that round to whole counts each, a few cents
                // apart, and the octave says so. An X-ray loop's end goes where their counts,
                // weighed by their energy, round to whole ones on the whole. A Helix blend lines
                // its sides up by the fundamental's whole cycles, and every part of a cycle the end
                // moves off them mixes the sides out of phase over the whole blend: its end moves
                // only where the partials' counts play it off the pitch, and no further than to
                // the nearest end where they play it within half the tolerance (their reading
                // about the ends, over a few cycles of a trough, may differ from the counts over
                // the loop by a cent). A hard seam's mend chooses its end by the join it plays over
                // the fundamental's whole cycles: it keeps its count.
                const auto octave = octaveCycles (*atStart, *atEnd, length, p);
                const bool blended = playback.kind == LoopPlayback::Kind::helix;
                if (! hardSeam && length >= kMostMeasuredCycles * p && octave.has_value()
                    && std::abs (*octave - cyclesBetween (*atStart, *atEnd, length, p)) > kBeatDisagreementCycles)
                {
                    const int startAt = loop.start - startFrom, endAt = startCount + loop.end - endFrom;
                    const int fundamentalEnd = loop.start + roundSat (std::max (1.0, std::round (length / ownPeriod)) * ownPeriod);
                    if (const auto heard = endHeardByPartials (x.data(), startCount, startAt, (int) x.size(), endAt, length,
                                                               fundamentalEnd - loop.end, p, blended))
                        ownPeriod = (length + *heard) / std::max (1.0, std::round ((length + *heard) / p));
                }
            }
    }
    else if (pitchToleranceFrames (length) < 1 && roomForMany)
    {
        const int matched = alignToFoundPhase (mix(), loop.start, far, after ? loop.start + 3 : 0,
                                               after ? hi - 1 : loop.start - 3, foundPeriod);
        ownPeriod = std::abs (matched - loop.start) / (double) many;
        readsSound = true;
    }
    std::optional<int> measuredCycles;
    if (ownPeriod > 0.0 && std::abs (ownPeriod - p) < 0.25 * p)
    {
        const double cycles = std::max (1.0, std::round (length / ownPeriod));
        int end = loop.start + roundSat (cycles * ownPeriod);
        // Moves are by the sustain end: a loop whose cycles end beyond it loses one. Nothing keeps
        // the pitch of a loop that cannot hold one whole cycle before it: it stays as it is.
        if (end > hi && cycles > 1.0)
            end = loop.start + roundSat ((cycles - 1.0) * ownPeriod);
        if (end > hi)
            return loop;
        measuredCycles = std::max (lo, end);
    }
    // A road places one loop several times (its import's steps, the batch's), with judges that
    // play it alike: where the answer depends on these frames alone (a crossfade's or a blend's
    // ends; a hard seam's reads the sound as well), the same frames give the same answer.
    // A loop whose cycles were measured over more of the sound is not among them.
    const bool fromMixOnly = (playback.kind == LoopPlayback::Kind::helix || xf > 0) && ! readsSound;
    // The question's crossfade is what alignCrossfadedSides below lines up of each side: min (xf,
    // reach, kMaxAlignedCrossfade) frames (reach is where the loop's start lies in x); nothing
    // else of the answer depends on xf but whether it is 0, and this is 0 exactly then.
    if (fromMixOnly)
        if (const auto known = keptPitchFor (question, x))
        {
            keepHeldPitch (held, question, *known);
            return *known;
        }
    const auto kept = [&]() -> LoopSpan {
        const int start = loop.start - startFrom;
        auto local = [&] (int frame) { return startCount + frame - endFrom; };
        auto frameOf = [&] (int index) { return index - startCount + endFrom; };
        const int localLo = local (std::max (lo, endFrom + reach)), localHi = local (std::min (hi, endFrom + endCount - reach));
        if (localHi < localLo)
            return loop;

        // The note's own cycles: where the period measured above puts them, or else the end whose
        // surroundings match the start's. Further from it than the pitch's tolerance, the end goes there.
        int ownCycles = measuredCycles.has_value()
                            ? *measuredCycles
                            : frameOf (alignToFoundPhase (x, start, local (loop.end), localLo, localHi, foundPeriod));
        // The tolerance is the cent of the loop the note's cycles make: a short loop given a
        // fraction of a cycle longer would otherwise be allowed a frame more than its cent.
        const int tolerance = std::min (pitchTolerance, pitchToleranceFrames (ownCycles - loop.start));
        bool offPitch = measuredCycles.has_value() && std::abs (ownCycles - loop.end) > tolerance;
        if (! measuredCycles.has_value() && std::abs (ownCycles - loop.end) > pitchTolerance)
        {
            // The period found in a sound can span a few of its cycles: a match as good within the
            // tolerance of the end is whole cycles too.
            const int near = frameOf (alignToFoundPhase (x, start, local (loop.end),
                                                         std::max (localLo, local (loop.end - pitchTolerance)),
                                                         std::min (localHi, local (loop.end + pitchTolerance)), foundPeriod));
            if (surroundingsMatch (x, start, local (near), period)
                < surroundingsMatch (x, start, local (ownCycles), period) - kEquallyWholeCycles)
                offPitch = true;
            else
                ownCycles = near;
        }
        const int outOfPhase = std::max (1, roundSat ((double) period / 16.0));
        // A Helix blend lines its sides up over its whole length, which its search weighs already.
        if (playback.kind == LoopPlayback::Kind::helix)
            return offPitch ? LoopSpan { loop.start, ownCycles } : loop;
        if (xf > 0)
        {
            if (offPitch)
                return { loop.start, ownCycles };
            // Within the tolerance, the two stretches an X-ray crossfade mixes go in phase too (within
            // a sixteenth of a cycle). Only ends within it are compared: no other may be taken.
            const int inPhase = frameOf (alignCrossfadedSides (x, start, local (loop.end), xf,
                                                               std::max (localLo, local (ownCycles - tolerance)),
                                                               std::min (localHi, local (ownCycles + tolerance)), period));
            if (std::abs (inPhase - loop.end) > outOfPhase && std::abs (inPhase - ownCycles) <= tolerance)
                return { loop.start, inPhase };
            return loop;
        }
        // A hard seam: within the pitch's tolerance of the note's own cycles, its end goes to the frame
        // whose seam differs least from the audio it replaces (what a listener hears at the jump),
        // when it is off the pitch or out of phase.
        if (! offPitch && std::abs (ownCycles - loop.end) <= outOfPhase)
            return loop;
        const int from = std::max (lo, ownCycles - tolerance), to = std::min (hi, ownCycles + tolerance);
        if (to < from)
            return { loop.start, ownCycles };
        int best = ownCycles;
        float bestMismatch = std::numeric_limits<float>::max();
        bool bestFlips = true;
        for (int e = from; e <= to; ++e)
        {
            float mismatch = 0.0f;
            for (int ch = 0; ch < audio.getNumChannels(); ++ch)
                mismatch = std::max (mismatch, hardSeamMismatch (audio.getReadPointer (ch), n, loop.start, e));
            // A seam whose slopes the seam measure reads as opposite (a crest, where either side of it
            // matches) only where no other does; equal seams: the one nearer the note's own cycles.
            const bool flips = seamSlopesFlip (audio, loop.start, e);
            if (flips != bestFlips ? ! flips
                                   : (mismatch < bestMismatch
                                      || (mismatch == bestMismatch && std::abs (e - ownCycles) < std::abs (best - ownCycles))))
            {
                bestMismatch = mismatch;
                bestFlips = flips;
                best = e;
            }
        }
        return { loop.start, best };
    }();
    if (fromMixOnly)
        keepPitchAnswer (question, x, kept);
    keepHeldPitch (held, question, kept);
    return kept;
}
} // namespace corvanta
