#pragma once

// Notes as a user records them: an attack, a steady sustain and a release that decays
// exponentially to the end of the file, and the measures of a loop as the card plays it.
//
// Kinds: harmonic tones at -6 and -46 dBFS, a 440 Hz sine, a tone with vibrato, a tone in noise,
// a slowly decaying piano-like tone, a detuned chorus pair, a quiet 96 kHz tone, notes whose
// cycles vary as a player's do (a little, or a level that will not hold), a reed whose tone swells
// in slowly and brightens after it, a breathy wind note and a steady organ pipe, at any pitch of
// the keyboard (band-limited to the rate). Deterministic.

#include "loop/LoopAcceptance.h"
#include "loop/LoopEngine.h"
#include "model/SampleModel.h"
#include "tests/common/AudioTestSupport.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace corvanta::test
{
enum class ReleaseKind
{
    harmonic,
    quietHarmonic,
    sine440,
    vibrato,
    noisy,
    piano,
    chorusPair,
    quiet96k,
    fading,     ///< decays throughout (3 dB/s): no steady part
    breathing,  ///< like a played note: each cycle's level and phase jitter a little (seeded), breath noise
    unsteady,   ///< a player who cannot hold the level: each cycle's level jitters by up to 20 % (seeded), breath noise
    reed,       ///< a reed: odd harmonics, a 0.25 s swell whose upper harmonics keep brightening for 0.3 s more, a little jitter
    breathy,    ///< a wind pipe's high note: a faint breath (about 50 dB under the tone), each cycle's level and phase jittering a little
    organ,      ///< a steady organ pipe: fixed harmonics over a faint wind noise
    decayingPiano, ///< struck, its partials decaying throughout (the fundamental at decayDbPerSecond, higher ones faster)
    swelling   ///< swells from a quarter of its level over swellSeconds (a bowed crescendo), then decays at decayDbPerSecond to its end
};

struct ReleaseNoteSpec
{
    ReleaseKind kind = ReleaseKind::harmonic;
    double sampleRate = 44100.0;
    int channels = 1;
    double seconds = 3.0;
    double releaseSeconds = 0.5; ///< the release fills the last releaseSeconds of the file
    double releaseTau = 0.15;    ///< time constant of the release's exponential decay
    int rootNote = 57;           ///< the pitch of every kind but the 440 Hz sine (57: 220 Hz)
    double decayDbPerSecond = 3.0; ///< how fast the fading kind decays
    double swellSeconds = 0.7;     ///< how long the swelling kind swells
};

struct ReleaseNote
{
    std::string name;
    juce::AudioBuffer<float> buffer;
    double sampleRate = 44100.0;
    int rootNote = 57;
    int attackEnd = 0;    ///< first frame after the attack
    int releaseStart = 0; ///< first frame of the release

    // What the note's fundamental was generated at, to judge a loop's pitch by the truth rather
    // than by a measure of the recording (which a wavering level or a decay can pull).
    double fundamentalHz = 220.0; ///< its frequency (a struck note's stretched with its partials)
    bool vibrato = false;         ///< the frequency swings 0.3 % about fundamentalHz at 5.5 Hz
    /// the breathing kinds: the phase offset (radians) drawn for each cycle, reached linearly over it
    std::vector<double> cycleOffsets;

    /** The phase (radians) of the fundamental at `frame`, as generated (up to a constant). */
    double fundamentalPhaseAt (double frame) const
    {
        const double pi = 3.14159265358979323846;
        const double t = frame / sampleRate;
        double phase = 2.0 * pi * fundamentalHz * t;
        if (vibrato)
            phase -= fundamentalHz * 0.003 * std::cos (2.0 * pi * 5.5 * t) / 5.5;
        if (! cycleOffsets.empty())
        {
            const double cycles = std::max (0.0, fundamentalHz * t);
            const auto cycle = (size_t) cycles;
            auto at = [this] (size_t c) { return c < cycleOffsets.size() ? cycleOffsets[c] : cycleOffsets.back(); };
            const double from = cycle == 0 ? 0.0 : at (cycle - 1);
            phase += from + (at (cycle) - from) * (cycles - (double) cycle);
        }
        return phase;
    }

    /** The mean frequency (Hz) of the fundamental over [from, to): the pitch a loop there holds
        when it keeps the note's own. */
    double fundamentalHzOver (int from, int to) const
    {
        const double pi = 3.14159265358979323846;
        if (to <= from)
            return fundamentalHz;
        return (fundamentalPhaseAt (to) - fundamentalPhaseAt (from)) / (2.0 * pi) * sampleRate / (double) (to - from);
    }
};

inline const char* releaseKindName (ReleaseKind kind)
{
    switch (kind)
    {
        case ReleaseKind::harmonic: return "harmonic";
        case ReleaseKind::quietHarmonic: return "harmonic-46dB";
        case ReleaseKind::sine440: return "sine440";
        case ReleaseKind::vibrato: return "vibrato";
        case ReleaseKind::noisy: return "noisy";
        case ReleaseKind::piano: return "piano";
        case ReleaseKind::chorusPair: return "chorus";
        case ReleaseKind::quiet96k: return "quiet96k";
        case ReleaseKind::fading: return "fading";
        case ReleaseKind::breathing: return "breathing";
        case ReleaseKind::unsteady: return "unsteady";
        case ReleaseKind::reed: return "reed";
        case ReleaseKind::breathy: return "breathy";
        case ReleaseKind::organ: return "organ";
        case ReleaseKind::decayingPiano: return "decaying-piano";
        case ReleaseKind::swelling: return "swelling";
    }
    return "?";
}

inline ReleaseNote makeReleaseNote (ReleaseNoteSpec spec)
{
    const double pi = 3.14159265358979323846;
    if (spec.kind == ReleaseKind::quiet96k)
        spec.sampleRate = 96000.0;
    const double rate = spec.sampleRate;
    ReleaseNote note;
    note.sampleRate = rate;
    note.name = std::string (releaseKindName (spec.kind)) + "/" + std::to_string ((int) rate) + "/"
                + std::to_string (spec.channels) + "ch/rel" + std::to_string ((int) std::lround (spec.releaseSeconds * 1000))
                + "/tau" + std::to_string ((int) std::lround (spec.releaseTau * 1000)) + "/n" + std::to_string (spec.rootNote);

    const int n = (int) std::lround (spec.seconds * rate);
    const bool struck = spec.kind == ReleaseKind::piano || spec.kind == ReleaseKind::decayingPiano;
    // The reed swells in over a quarter second and its tone settles 0.3 s after that.
    const bool swell = spec.kind == ReleaseKind::reed;
    const int attack = (int) std::lround ((struck ? 0.004 : (swell ? 0.25 : 0.03)) * rate);
    note.attackEnd = (int) std::lround ((struck ? 0.12 : (swell ? 0.55 : 0.04)) * rate);
    note.releaseStart = n - (int) std::lround (spec.releaseSeconds * rate);
    note.rootNote = spec.kind == ReleaseKind::sine440 ? 69 : spec.rootNote;
    const double f0 = 440.0 * std::pow (2.0, (note.rootNote - 69) / 12.0);
    note.fundamentalHz = struck ? f0 * std::sqrt (1.0 + 0.000005) : f0;
    note.vibrato = spec.kind == ReleaseKind::vibrato;

    double level = 0.5; // peak-ish amplitude of the kind
    if (spec.kind == ReleaseKind::quietHarmonic)
        level = std::pow (10.0, -46.0 / 20.0);
    else if (spec.kind == ReleaseKind::quiet96k)
        level = std::pow (10.0, -30.0 / 20.0);

    const int channels = spec.channels >= 2 ? 2 : 1;
    note.buffer.setSize (channels, n);
    note.buffer.clear();
    std::uint32_t state = 0x2545f491u ^ (std::uint32_t) rate ^ (std::uint32_t) spec.kind;
    auto noise = [&state] {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return (double) (state >> 8) / 8388608.0 - 1.0;
    };

    const double amps[] = { 1.0, 0.55, 0.32, 0.21, 0.12 };
    const double phases[] = { 0.0, 0.7, 1.9, 2.6, 4.1 };
    // As a recording's converter does, nothing above the band a rate can hold (high notes at
    // 22.05 kHz keep only their lower harmonics).
    const double band = 0.45 * rate;
    auto harmonic = [&] (double phase, bool right) {
        double v = 0.0;
        for (int h = 0; h < 5; ++h)
            if ((h + 1) * f0 < band)
                v += amps[h] * (right && h % 2 == 1 ? 0.8 : 1.0) * std::sin ((h + 1) * phase + phases[h]);
        return v / 1.9;
    };

    double vibratoPhase = 0.0;
    // The breathing kind: a level and a phase offset drawn for every cycle, moved to linearly over
    // the cycle before it, and breath noise (white noise through a one-pole low-pass).
    double levelFrom = 1.0, levelTo = 1.0, offsetFrom = 0.0, offsetTo = 0.0, breath = 0.0;
    long cycle = -1;
    for (int i = 0; i < n; ++i)
    {
        const double t = i / rate;
        double env = 1.0;
        if (i < attack)
            env = swell ? 0.5 - 0.5 * std::cos (pi * i / attack) : (double) i / attack;
        else if (i >= note.releaseStart)
            env = std::exp (-((i - note.releaseStart) / rate) / spec.releaseTau);

        double left = 0.0, right = 0.0;
        const double p220 = 2.0 * pi * f0 * t;
        switch (spec.kind)
        {
            case ReleaseKind::harmonic:
            case ReleaseKind::quietHarmonic:
            case ReleaseKind::quiet96k:
                left = harmonic (p220, false);
                right = harmonic (p220, true);
                break;
            case ReleaseKind::fading:
                left = std::pow (10.0, -spec.decayDbPerSecond * t / 20.0) * harmonic (p220, false);
                right = std::pow (10.0, -spec.decayDbPerSecond * t / 20.0) * harmonic (p220, true);
                break;
            case ReleaseKind::swelling:
            {
                // A smooth crescendo (its level eases into the top, as a bow or breath does), then
                // a steady decay.
                const double top = spec.swellSeconds;
                const double gain = t < top ? 0.25 + 0.75 * (0.5 - 0.5 * std::cos (pi * t / top))
                                            : std::pow (10.0, -spec.decayDbPerSecond * (t - top) / 20.0);
                left = gain * harmonic (p220, false);
                right = gain * harmonic (p220, true);
                break;
            }
            case ReleaseKind::sine440:
                left = std::sin (2.0 * pi * 440.0 * t);
                right = 0.8 * left;
                break;
            case ReleaseKind::vibrato:
                vibratoPhase += 2.0 * pi * f0 * (1.0 + 0.003 * std::sin (2.0 * pi * 5.5 * t)) / rate;
                left = harmonic (vibratoPhase, false) * (1.0 + 0.05 * std::sin (2.0 * pi * 5.5 * t));
                right = harmonic (vibratoPhase, true) * (1.0 + 0.05 * std::sin (2.0 * pi * 5.5 * t));
                break;
            case ReleaseKind::noisy:
                left = harmonic (p220, false) + 0.06 * noise();
                right = harmonic (p220, true) + 0.06 * noise();
                break;
            case ReleaseKind::breathing:
            case ReleaseKind::unsteady:
            case ReleaseKind::breathy:
            {
                const bool unsteady = spec.kind == ReleaseKind::unsteady;
                const bool breathy = spec.kind == ReleaseKind::breathy;
                const double cycles = f0 * t;
                if ((long) cycles != cycle)
                {
                    cycle = (long) cycles;
                    levelFrom = levelTo;
                    offsetFrom = offsetTo;
                    // A breathy pipe holds its tone steadier than a player does: its air varies more.
                    levelTo = 1.0 + (unsteady ? 0.2 : (breathy ? 0.005 : 0.03)) * noise();
                    offsetTo = unsteady ? 0.0 : 0.98 * offsetTo + (breathy ? 0.003 : 0.02) * noise();
                    if (! unsteady)
                        note.cycleOffsets.push_back (offsetTo);
                }
                const double within = cycles - (double) cycle;
                const double cycleLevel = levelFrom + (levelTo - levelFrom) * within;
                const double offset = offsetFrom + (offsetTo - offsetFrom) * within;
                breath = 0.97 * breath + 0.03 * noise();
                // Breathy: air through the whole band as well as the low rumble.
                const double air = breathy ? 0.002 * noise() + 0.02 * breath : 0.15 * breath;
                left = cycleLevel * harmonic (p220 + offset, false) + air;
                right = cycleLevel * harmonic (p220 + offset, true) + (breathy ? 0.002 * noise() + 0.02 * breath : air);
                break;
            }
            case ReleaseKind::reed:
            {
                // Odd harmonics strong, even ones weak; the upper ones come in after the swell.
                const double bright = i < attack ? 0.0 : 1.0 - std::exp (-((i - attack) / rate) / 0.1);
                const double cycles = f0 * t;
                if ((long) cycles != cycle)
                {
                    cycle = (long) cycles;
                    levelFrom = levelTo;
                    levelTo = 1.0 + 0.01 * noise();
                }
                const double cycleLevel = levelFrom + (levelTo - levelFrom) * (cycles - (double) cycle);
                double v = 0.0;
                for (int h = 1; h <= 9; ++h)
                    if (h * f0 < band)
                    {
                        const double a = (h % 2 == 1 ? 1.0 : 0.3) / h * (h <= 2 ? 1.0 : 0.35 + 0.65 * bright);
                        v += a * std::sin (h * p220 + 0.4 * h);
                    }
                breath = 0.97 * breath + 0.03 * noise();
                left = cycleLevel * v / 1.6 + 0.03 * breath;
                right = 0.9 * left;
                break;
            }
            case ReleaseKind::organ:
            {
                breath = 0.97 * breath + 0.03 * noise();
                left = harmonic (p220, false) + 0.01 * breath;
                right = harmonic (p220, true) + 0.01 * breath;
                break;
            }
            case ReleaseKind::piano:
            case ReleaseKind::decayingPiano:
            {
                for (int h = 1; h <= 6; ++h)
                {
                    const double fh = f0 * h * std::sqrt (1.0 + 0.000005 * h * h);
                    if (fh >= band)
                        break;
                    const double decay = spec.kind == ReleaseKind::piano ? 0.3 + 0.1 * h : spec.decayDbPerSecond * (0.8 + 0.2 * h);
                    const double a = std::pow (10.0, -decay * t / 20.0) / std::pow (h, 1.1);
                    left += a * std::sin (2.0 * pi * fh * t + 0.3 * h);
                    right += a * (h % 2 == 0 ? 0.85 : 1.05) * std::sin (2.0 * pi * fh * t + 0.3 * h);
                }
                const double strike = std::exp (-t / 0.02) * 0.3 * noise();
                left = 0.5 * (left + strike);
                right = 0.5 * (right + strike);
                break;
            }
            case ReleaseKind::chorusPair:
            {
                // Two voices half a cent apart; their slow beat peaks in the middle of the
                // sustain, so the level holds within about half a dB while the waveform drifts.
                const double f2 = f0 * std::pow (2.0, 0.5 / 1200.0);
                const double offset = -2.0 * pi * (f2 - f0) * 1.6;
                const double v1 = harmonic (p220, false);
                const double v2 = harmonic (2.0 * pi * f2 * t + offset, false);
                left = (v1 + 0.25 * v2) / 1.25;
                right = (0.9 * v1 + 0.3 * v2) / 1.2;
                break;
            }
        }
        note.buffer.setSample (0, i, (float) (level * env * left));
        if (channels == 2)
            note.buffer.setSample (1, i, (float) (level * env * right));
    }
    return note;
}

//==================================================================================================
// The loop as the card plays it.

/** The card's loop preview: the same render the card's rebuildLoopPreview makes. */
inline juce::AudioBuffer<float> renderLoopAsCard (const SampleModel& s)
{
    const juce::String tag = s.fluxMode ? "flux" : (s.helixMode ? "helix" : "algo1");
    const juce::String curve = s.crossfadeCurve.isEmpty() ? juce::String ("equal") : s.crossfadeCurve;
    return LoopEngine::renderCrossfadedLoop (s.audio.get(), (int) s.loopStart, (int) s.loopEnd, s.crossfadeSamples,
                                             s.sampleRate, s.rootNote, tag, curve, s.helixAssistPercent,
                                             s.helixBlendPreset);
}

/** The crossfade the card's render applies (X-ray or Helix blend; 0 for Flux). */
inline int renderedCrossfadeOf (const SampleModel& s)
{
    const juce::String tag = s.fluxMode ? "flux" : (s.helixMode ? "helix" : "algo1");
    return LoopEngine::effectiveCrossfadeLength ((int) s.loopStart, (int) s.loopEnd, s.crossfadeSamples,
                                                 s.audio.get().getNumSamples(), s.sampleRate, s.rootNote, tag,
                                                 s.helixAssistPercent);
}

inline double channelRms (const juce::AudioBuffer<float>& b, int ch, int from, int to)
{
    from = std::max (0, from);
    to = std::min (b.getNumSamples(), to);
    double sum = 0.0;
    for (int i = from; i < to; ++i)
        sum += (double) b.getSample (ch, i) * b.getSample (ch, i);
    return std::sqrt (sum / std::max (1, to - from));
}

inline double dbRatio (double a, double b) { return 20.0 * std::log10 (std::max (a, 1e-12) / std::max (b, 1e-12)); }

/** The mean frequency (cycles per frame) of the fundamental of x[from, to), near the frequency of
    one cycle in `period` frames: the fundamental's phase on Hann windows of two periods every half
    period, unwrapped; its advance from the first window to the last (`fitted`: the slope of a
    straight line through all of them). 0 when the stretch holds fewer than three periods. */
inline double fundamentalCyclesPerFrame (const std::vector<float>& x, int from, int to, double period, bool fitted)
{
    const double pi = 3.14159265358979323846;
    const int half = (int) std::lround (period);
    from = std::max (from, 0);
    to = std::min (to, (int) x.size());
    if (to - from < 3 * half || half < 2)
        return 0.0;
    std::vector<double> at, phase;
    double previous = 0.0;
    for (double c = from + half; c + half <= to; c += 0.5 * period)
    {
        const int centre = (int) std::lround (c);
        double re = 0.0, im = 0.0;
        for (int k = -half; k < half; ++k)
        {
            const double w = 0.5 + 0.5 * std::cos (pi * k / half);
            const double a = 2.0 * pi * (centre + k) / period;
            re += w * x[(size_t) (centre + k)] * std::cos (a);
            im -= w * x[(size_t) (centre + k)] * std::sin (a);
        }
        double p = std::atan2 (im, re);
        if (! phase.empty())
            p = previous + std::remainder (p - previous, 2.0 * pi);
        previous = p;
        at.push_back (centre);
        phase.push_back (p);
    }
    if (! fitted)
        return 1.0 / period + (phase.back() - phase.front()) / (2.0 * pi * std::max (1.0, at.back() - at.front()));
    const double n = (double) at.size();
    double sx = 0.0, sy = 0.0, sxx = 0.0, sxy = 0.0;
    for (size_t i = 0; i < at.size(); ++i)
    {
        sx += at[i];
        sy += phase[i];
        sxx += at[i] * at[i];
        sxy += at[i] * phase[i];
    }
    const double slope = (n * sxy - sx * sy) / std::max (1e-30, n * sxx - sx * sx);
    return 1.0 / period + slope / (2.0 * pi);
}

inline std::vector<float> monoOf (const juce::AudioBuffer<float>& b, int from, int to)
{
    std::vector<float> x;
    for (int i = std::max (0, from); i < std::min (to, b.getNumSamples()); ++i)
    {
        double v = 0.0;
        for (int ch = 0; ch < b.getNumChannels(); ++ch)
            v += b.getSample (ch, i);
        x.push_back ((float) (v / std::max (1, b.getNumChannels())));
    }
    return x;
}

/** How far (cents) the loop as the card plays it, over and over, is from the pitch the note was
    generated at over the same stretch (fundamentalHzOver): the fundamental of the loop played for
    at least two seconds. The truth, not a measure of the recording: a level that wavers or falls
    across the loop pulls a measure of the recording's own pitch by a cent or more on a low note. */
inline double playedPitchCents (const SampleModel& s, const ReleaseNote& note)
{
    const auto rendered = renderLoopAsCard (s);
    const int start = (int) s.loopStart, end = (int) s.loopEnd, length = end - start;
    if (length < 3)
        return 1.0e9;
    const double hz = note.fundamentalHzOver (start, end);
    const auto once = monoOf (rendered, start, end);
    std::vector<float> played;
    while ((double) played.size() < std::max (2.0 * s.sampleRate, 8.0 * length))
        played.insert (played.end(), once.begin(), once.end());
    const double playedRate = fundamentalCyclesPerFrame (played, 0, (int) played.size(), s.sampleRate / hz, true);
    if (playedRate <= 0.0)
        return 1.0e9;
    return 1200.0 * std::log2 (playedRate * s.sampleRate / hz);
}

/** What a listener meets at the loop as played. */
struct PlayedLoop
{
    double levelStepDb = 0.0;   ///< largest |RMS of 1024 frames before the jump vs before the loop start|, per channel
    double crossfadeDipDb = 0.0; ///< deepest drop of the 20 ms RMS inside the crossfade below both sides
    double seamStepRatio = 0.0; ///< largest step near the jump over the 99.5th-percentile step of the loop body
};

/** What the note varies by itself around the sample's loop (Flux's and the judge's measure). */
inline CycleVariation ownVariationAround (const SampleModel& s)
{
    return cycleVariationOf (s.audio.get(), s.sampleRate, rootPeriodOf (s), (int) s.loopStart - 1024, (int) s.loopEnd);
}

inline PlayedLoop measurePlayedLoop (const SampleModel& s)
{
    PlayedLoop m;
    const auto rendered = renderLoopAsCard (s);
    const auto& source = s.audio.get();
    const int start = (int) s.loopStart, end = (int) s.loopEnd;
    const int xf = renderedCrossfadeOf (s);
    const int shortWindow = std::max (16, (int) std::lround (0.02 * s.sampleRate));
    for (int ch = 0; ch < rendered.getNumChannels(); ++ch)
    {
        m.levelStepDb = std::max (m.levelStepDb, std::abs (dbRatio (channelRms (rendered, ch, end - 1024, end),
                                                                    channelRms (rendered, ch, start - 1024, start))));
        // The crossfade replaces [end - xf, end) by a mix of itself and [start - xf, start).
        for (int w = end - xf; w + shortWindow <= end && xf > 0; w += shortWindow / 4)
        {
            const double mixed = channelRms (rendered, ch, w, w + shortWindow);
            const int lead = w - (end - start);
            const double sides = std::min (channelRms (source, ch, w, w + shortWindow),
                                           channelRms (source, ch, lead, lead + shortWindow));
            m.crossfadeDipDb = std::max (m.crossfadeDipDb, -dbRatio (mixed, sides));
        }
        // Steps: the body of the loop, then the 64 frames on each side of the jump as played.
        std::vector<float> steps;
        const float* r = rendered.getReadPointer (ch);
        for (int i = start; i + 1 < end; ++i)
            steps.push_back (std::abs (r[i + 1] - r[i]));
        if (steps.empty())
            continue;
        std::sort (steps.begin(), steps.end());
        const double p995 = std::max (1e-9f, steps[(size_t) std::floor (0.995 * (double) (steps.size() - 1))]);
        std::vector<float> played;
        for (int i = end - 64; i < end; ++i)
            played.push_back (r[i]);
        for (int i = start; i < start + 64; ++i)
            played.push_back (r[i]);
        double worst = 0.0;
        for (size_t i = 0; i + 1 < played.size(); ++i)
            worst = std::max (worst, (double) std::abs (played[i + 1] - played[i]));
        m.seamStepRatio = std::max (m.seamStepRatio, worst / p995);
    }
    return m;
}
} // namespace corvanta::test
