#pragma once

// Families of notes with random parameters (drawn from a seed, so a run can be repeated), wider
// than the road's fixed notes: the kinds of sound whose loops are hardest to place and join.
//
// - duo: two voices a few cents apart (1-8 cents, the second at 0.3-1.0 of the first), whose beat
//   is slow on low keys and fast on high ones;
// - pair: one voice at +3 cents (level 1.0) and one at -3 cents (0.3), held 0.2-0.7 s before a
//   4-9 dB/s release: the level falls steadily under small ripples of the beat;
// - vibrato: 5-25 cents at 4.5-6.5 Hz (among them +/-20 cents at 5.3 Hz);
// - short: a plain tone held 0.2-0.7 s before a slow release (2-9 dB/s);
// - piano: struck, its partials stretched and decaying throughout (the higher the faster), then
//   damped;
// - breath: a tone over breath noise, each cycle's level and phase wavering a little;
// - reed: odd harmonics strong and many of them, a little breath;
// - fraction: a plain tone whose period is no whole number of frames (G4 at 44.1 kHz: 112.5).
//
// Every note has an attack of 10-40 ms, a hold, and a release from `releaseStart` on that falls
// at a steady rate in dB. The truth a test may judge by (the attack's end, the release's first
// frame, the fundamental generated) travels with the note.

#include "ReleaseNotes.h"

#include <array>
#include <cmath>
#include <complex>
#include <vector>
#include <cstdint>
#include <string>

namespace corvanta::test
{
enum class SurveyFamily
{
    duo,
    pair,
    vibrato,
    shortHold,
    piano,
    breath,
    reed,
    fraction
};

inline constexpr std::array<SurveyFamily, 8> kSurveyFamilies { SurveyFamily::duo,   SurveyFamily::pair,   SurveyFamily::vibrato,
                                                               SurveyFamily::shortHold, SurveyFamily::piano, SurveyFamily::breath,
                                                               SurveyFamily::reed,  SurveyFamily::fraction };

inline const char* surveyFamilyName (SurveyFamily f)
{
    switch (f)
    {
        case SurveyFamily::duo: return "duo";
        case SurveyFamily::pair: return "pair";
        case SurveyFamily::vibrato: return "vibrato";
        case SurveyFamily::shortHold: return "short";
        case SurveyFamily::piano: return "piano";
        case SurveyFamily::breath: return "breath";
        case SurveyFamily::reed: return "reed";
        case SurveyFamily::fraction: return "fraction";
    }
    return "?";
}

struct SurveyNoteSpec
{
    SurveyFamily family = SurveyFamily::shortHold;
    double sampleRate = 44100.0;
    int channels = 1;
    int key = 57;
    double attackSeconds = 0.02;
    double holdSeconds = 1.0;        ///< from the note's start to the release
    double releaseDbPerSecond = 6.0;
    double detuneCents = 0.0;        ///< duo, pair: the second voice this far below the first's
    double secondLevel = 0.0;        ///< duo, pair: the second voice's level against the first's
    double vibratoCents = 0.0;       ///< vibrato: the swing either way
    double vibratoHz = 5.3;
    double decayDbPerSecond = 0.0;   ///< piano: the fundamental's decay before the damper
    double stretch = 0.0;            ///< piano: inharmonicity (partial h at h f sqrt (1 + stretch h^2))
    double breathDb = -60.0;         ///< breath, reed: the breath's level against the tone's
    uint32_t seed = 1;               ///< the note's own draws (phases, jitter, noise)
};

/** A uniform draw in [0, 1) from a seeded state. */
inline double surveyUniform (uint32_t& state)
{
    state = state * 1664525u + 1013904223u;
    return (double) (state >> 8) / 16777216.0;
}

inline std::string describeSurveySpec (const SurveyNoteSpec& s)
{
    char text[256];
    std::snprintf (text, sizeof (text), "%s/%d/%dch/key%d/hold%.3f/%.1fdBs", surveyFamilyName (s.family), (int) s.sampleRate,
                   s.channels, s.key, s.holdSeconds, s.releaseDbPerSecond);
    std::string d = text;
    auto add = [&d] (const char* format, double v) {
        char t[64];
        std::snprintf (t, sizeof (t), format, v);
        d += t;
    };
    switch (s.family)
    {
        case SurveyFamily::duo:
        case SurveyFamily::pair: add ("/detune%.2fc", s.detuneCents); add ("/second%.2f", s.secondLevel); break;
        case SurveyFamily::vibrato: add ("/vib%.1fc", s.vibratoCents); add ("@%.2fHz", s.vibratoHz); break;
        case SurveyFamily::piano: add ("/decay%.2fdBs", s.decayDbPerSecond); add ("/stretch%.1e", s.stretch); break;
        case SurveyFamily::breath:
        case SurveyFamily::reed: add ("/breath%.0fdB", s.breathDb); break;
        default: break;
    }
    return d;
}

/** Random parameters of a family, drawn from `state`. */
inline SurveyNoteSpec randomSurveySpec (SurveyFamily family, uint32_t& state)
{
    auto uniform = [&state] { return surveyUniform (state); };
    auto between = [&] (double a, double b) { return a + (b - a) * uniform(); };
    const double rates[] = { 44100.0, 48000.0, 96000.0 };
    SurveyNoteSpec s;
    s.family = family;
    s.sampleRate = rates[(int) (uniform() * 3.0) % 3];
    s.channels = uniform() < 0.5 ? 1 : 2;
    s.key = 36 + (int) (uniform() * 48.0);
    s.attackSeconds = between (0.01, 0.04);
    s.holdSeconds = between (0.5, 3.0);
    s.releaseDbPerSecond = 4.0 * std::pow (10.0, uniform()); // 4-40 dB/s
    s.seed = (uint32_t) (uniform() * 4294967295.0) | 1u;
    switch (family)
    {
        case SurveyFamily::duo:
            s.detuneCents = between (1.0, 8.0);
            s.secondLevel = between (0.3, 1.0);
            s.key = 36 + (int) (uniform() * 56.0);
            break;
        case SurveyFamily::pair:
            s.detuneCents = 6.0;
            s.secondLevel = 0.3;
            s.key = 28 + (int) (uniform() * 48.0);
            s.holdSeconds = between (0.2, 0.7);
            s.releaseDbPerSecond = between (4.0, 9.0);
            break;
        case SurveyFamily::vibrato:
        {
            const double depths[] = { 5.0, 10.0, 20.0, 25.0 };
            s.vibratoCents = depths[(int) (uniform() * 4.0) % 4];
            s.vibratoHz = uniform() < 0.3 ? 5.3 : between (4.5, 6.5);
            s.holdSeconds = between (0.2, 3.0);
            break;
        }
        case SurveyFamily::shortHold:
            s.holdSeconds = between (0.2, 0.7);
            s.releaseDbPerSecond = between (2.0, 9.0);
            break;
        case SurveyFamily::piano:
            s.decayDbPerSecond = between (1.0, 6.0);
            s.stretch = std::pow (10.0, between (-5.0, -3.7));
            s.attackSeconds = 0.004;
            s.holdSeconds = between (0.8, 4.0);
            s.releaseDbPerSecond = between (15.0, 40.0);
            break;
        case SurveyFamily::breath:
            s.breathDb = between (-45.0, -25.0);
            break;
        case SurveyFamily::reed:
            s.breathDb = between (-50.0, -35.0);
            break;
        case SurveyFamily::fraction:
        {
            // A key whose period at the drawn rate lies 0.3-0.7 of a frame off a whole number.
            for (int tries = 0; tries < 64; ++tries)
            {
                const double period = s.sampleRate / (440.0 * std::pow (2.0, (s.key - 69) / 12.0));
                const double fraction = period - std::floor (period);
                if (fraction >= 0.3 && fraction <= 0.7)
                    break;
                s.key = 36 + (int) (uniform() * 48.0);
            }
            break;
        }
    }
    return s;
}

/** Where a family's draws for `seed` begin; `stream` starts another run of draws of the same seed
    (the pairs of other detunings draw from one of their own). */
inline uint32_t surveyDrawState (SurveyFamily family, uint32_t seed, uint32_t stream = 0)
{
    return seed * 2654435761u + 7919u * (uint32_t) family + 1u + stream;
}

/** Draw `index` (counted from 0) of a family's random notes for `seed`, as the survey draws it. */
inline SurveyNoteSpec drawnSurveySpec (SurveyFamily family, uint32_t seed, int index, uint32_t stream = 0)
{
    uint32_t state = surveyDrawState (family, seed, stream);
    SurveyNoteSpec spec;
    for (int i = 0; i <= index; ++i)
        spec = randomSurveySpec (family, state);
    return spec;
}

/** What a survey note's partials are made of, drawn from its own seed before its samples. */
struct SurveyPartials
{
    static constexpr int kCount = 12;
    std::array<double, kCount> amp {}, phase {}, phase2 {}, rightGain {};
    double vibratoPhase0 = 0.0;
};

/** The partials of `spec`, drawn from `state` (the note's own seed) as the note is made. */
inline SurveyPartials drawSurveyPartials (const SurveyNoteSpec& spec, uint32_t& state)
{
    const double twoPi = 2.0 * 3.14159265358979323846;
    SurveyPartials p;
    for (int h = 1; h <= SurveyPartials::kCount; ++h)
    {
        double a = 1.0 / std::pow ((double) h, 1.2);
        if (spec.family == SurveyFamily::reed)
            a = (h % 2 == 1 ? 1.0 : 0.25) / (double) h;
        else if (h > 8)
            a = 0.0;
        p.amp[(size_t) h - 1] = a * (0.8 + 0.4 * surveyUniform (state));
        p.phase[(size_t) h - 1] = twoPi * surveyUniform (state);
        p.phase2[(size_t) h - 1] = twoPi * surveyUniform (state);
        p.rightGain[(size_t) h - 1] = 0.75 + 0.5 * surveyUniform (state);
    }
    p.vibratoPhase0 = twoPi * surveyUniform (state);
    return p;
}

/** The fundamental's frequency (Hz) of a survey note at time t, vibrato included. */
inline double surveyFundamentalAt (const SurveyNoteSpec& spec, const SurveyPartials& partials, double t)
{
    const double f0 = 440.0 * std::pow (2.0, (spec.key - 69) / 12.0);
    if (spec.family != SurveyFamily::vibrato)
        return f0;
    return f0 * std::pow (2.0, spec.vibratoCents / 1200.0 * std::sin (2.0 * 3.14159265358979323846 * spec.vibratoHz * t + partials.vibratoPhase0));
}

/** How far off the note's own mean pitch over [start, end) a loop there plays, in cents, counted
    from what the note was made of: every partial turns by some number of its cycles over the
    loop, and played over and over it runs at the nearest whole number of them instead (the
    fraction is the jump at the seam). Two voices a few cents apart make one partial of each pair
    whose phase the beat pulls ahead and back: it is counted as the two make it. The partials'
    errors are weighed by their energy over the loop in the mono mix. Not for the notes whose
    cycles waver one by one (breath, reed), which carry no count of their own. */
inline double madeLoopCents (const SurveyNoteSpec& spec, int start, int end)
{
    const double twoPi = 2.0 * 3.14159265358979323846;
    if (end <= start + 2 || spec.family == SurveyFamily::breath || spec.family == SurveyFamily::reed)
        return 0.0;
    uint32_t state = spec.seed;
    const auto partials = drawSurveyPartials (spec, state);
    const double rate = spec.sampleRate, band = 0.45 * rate;
    const double f0 = 440.0 * std::pow (2.0, (spec.key - 69) / 12.0);
    const bool twoVoices = spec.family == SurveyFamily::duo || spec.family == SurveyFamily::pair;
    const double up = twoVoices ? std::pow (2.0, 0.5 * spec.detuneCents / 1200.0) : 1.0;
    const double down = twoVoices ? std::pow (2.0, -0.5 * spec.detuneCents / 1200.0) : 1.0;
    // Each voice's fundamental phase at every frame up to the loop's end, as the note runs it.
    std::vector<double> carrier ((size_t) end + 1), carrier2 ((size_t) end + 1);
    double c = 0.0, c2 = 0.0;
    const bool swings = spec.family == SurveyFamily::vibrato;
    for (int i = 0; i <= end; ++i)
    {
        carrier[(size_t) i] = c;
        carrier2[(size_t) i] = c2;
        const double f = swings ? surveyFundamentalAt (spec, partials, i / rate) : f0;
        c += twoPi * f * up / rate;
        c2 += twoPi * f * down / rate;
    }
    double sum = 0.0, weights = 0.0;
    for (int h = 1; h <= SurveyPartials::kCount && partials.amp[(size_t) h - 1] > 0.0; ++h)
    {
        const auto k = (size_t) h - 1;
        double cycles = 0.0, energy = 0.0;
        if (spec.family == SurveyFamily::piano)
        {
            const double fh = f0 * h * std::sqrt (1.0 + spec.stretch * h * h);
            if (fh >= band)
                break;
            cycles = fh * (end - start) / rate;
            energy = partials.amp[k] * partials.amp[k];
        }
        else
        {
            if (h * f0 * up >= band)
                break;
            // The partial's phasor, stepped a few times per cycle so that its turn unwraps.
            const double second = twoVoices ? spec.secondLevel : 0.0;
            auto phasor = [&] (int i) {
                return std::polar (1.0, h * carrier[(size_t) i] + partials.phase[k])
                       + std::polar (second, h * carrier2[(size_t) i] + partials.phase2[k]);
            };
            const int step = std::max (1, (int) (rate / (8.0 * h * f0 * up)));
            auto previous = phasor (start);
            for (int i = start; i < end;)
            {
                const int next = std::min (end, i + step);
                const auto now = phasor (next);
                cycles += std::arg (now * std::conj (previous)) / twoPi;
                energy += std::norm (now) * (next - i);
                previous = now;
                i = next;
            }
            energy *= partials.amp[k] * partials.amp[k] / (end - start);
        }
        if (spec.channels >= 2)
            energy *= 0.25 * (1.0 + partials.rightGain[k]) * (1.0 + partials.rightGain[k]);
        if (cycles < 0.5)
            continue;
        sum += energy * 1200.0 * std::log2 (std::round (cycles) / cycles);
        weights += energy;
    }
    return weights > 0.0 ? sum / weights : 0.0;
}

/** The note a spec describes. */
inline ReleaseNote makeSurveyNote (const SurveyNoteSpec& spec)
{
    const double pi = 3.14159265358979323846, twoPi = 2.0 * pi;
    const double rate = spec.sampleRate;
    ReleaseNote note;
    note.sampleRate = rate;
    note.rootNote = spec.key;
    note.name = describeSurveySpec (spec);
    const double f0 = 440.0 * std::pow (2.0, (spec.key - 69) / 12.0);
    const bool struck = spec.family == SurveyFamily::piano;
    note.fundamentalHz = struck ? f0 * std::sqrt (1.0 + spec.stretch) : f0;
    const int attack = std::max (1, (int) std::lround (spec.attackSeconds * rate));
    note.attackEnd = (int) std::lround ((struck ? 0.12 : spec.attackSeconds + 0.02) * rate);
    note.releaseStart = (int) std::lround (spec.holdSeconds * rate);
    // The release runs down to 60 dB (at most 2 s, at least half a second).
    const double releaseSeconds = std::clamp (60.0 / spec.releaseDbPerSecond, 0.5, 2.0);
    const int n = note.releaseStart + (int) std::lround (releaseSeconds * rate);
    const int channels = spec.channels >= 2 ? 2 : 1;
    note.buffer.setSize (channels, n);
    note.buffer.clear();

    uint32_t state = spec.seed;
    auto uniform = [&state] { return surveyUniform (state); };
    auto noise = [&] { return 2.0 * uniform() - 1.0; };

    // The partials: a roll-off of the family's, phases of the note's own, band-limited to the rate.
    const double band = 0.45 * rate;
    constexpr int kPartials = SurveyPartials::kCount;
    const auto partials = drawSurveyPartials (spec, state);
    const auto& amp = partials.amp;
    const auto& phase = partials.phase;
    const auto& phase2 = partials.phase2;
    const auto& rightGain = partials.rightGain;
    double norm = 0.0;
    for (int h = 0; h < kPartials; ++h)
        norm += amp[(size_t) h];
    const double level = 0.45 / std::max (1.0, norm);

    const bool twoVoices = spec.family == SurveyFamily::duo || spec.family == SurveyFamily::pair;
    // The first voice half the detune above the key, the second half of it below.
    const double up = twoVoices ? std::pow (2.0, 0.5 * spec.detuneCents / 1200.0) : 1.0;
    const double down = twoVoices ? std::pow (2.0, -0.5 * spec.detuneCents / 1200.0) : 1.0;
    double carrier = 0.0, carrier2 = 0.0; // the fundamental's phase (radians) of each voice
    double levelFrom = 1.0, levelTo = 1.0, offsetFrom = 0.0, offsetTo = 0.0, breath = 0.0;
    long cycle = -1;
    const bool wavers = spec.family == SurveyFamily::breath || spec.family == SurveyFamily::reed;
    const double breathGain = std::pow (10.0, spec.breathDb / 20.0);
    for (int i = 0; i < n; ++i)
    {
        const double t = i / rate;
        double env = i < attack ? (double) i / attack : 1.0;
        if (i >= note.releaseStart)
            env *= std::pow (10.0, -spec.releaseDbPerSecond * (i - note.releaseStart) / rate / 20.0);

        // The fundamental's frequency now, and each voice's phase advanced by it.
        const double f = surveyFundamentalAt (spec, partials, t);
        double left = 0.0, right = 0.0;
        if (struck)
        {
            for (int h = 1; h <= kPartials && amp[(size_t) h - 1] > 0.0; ++h)
            {
                const double fh = f0 * h * std::sqrt (1.0 + spec.stretch * h * h);
                if (fh >= band)
                    break;
                const double decay = spec.decayDbPerSecond * (0.8 + 0.2 * h);
                const double a = amp[(size_t) h - 1] * std::pow (10.0, -decay * t / 20.0);
                const double v = a * std::sin (twoPi * fh * t + phase[(size_t) h - 1]);
                left += v;
                right += rightGain[(size_t) h - 1] * v;
            }
            const double strike = std::exp (-t / 0.02) * 0.3 * noise();
            left += strike;
            right += strike;
        }
        else
        {
            double cycleLevel = 1.0, offset = 0.0;
            if (wavers)
            {
                const double cycles = carrier / twoPi;
                if ((long) cycles != cycle)
                {
                    cycle = (long) cycles;
                    levelFrom = levelTo;
                    offsetFrom = offsetTo;
                    levelTo = 1.0 + (spec.family == SurveyFamily::reed ? 0.01 : 0.025) * noise();
                    offsetTo = 0.98 * offsetTo + 0.01 * noise();
                }
                const double within = cycles - (double) cycle;
                cycleLevel = levelFrom + (levelTo - levelFrom) * within;
                offset = offsetFrom + (offsetTo - offsetFrom) * within;
            }
            for (int h = 1; h <= kPartials && amp[(size_t) h - 1] > 0.0; ++h)
            {
                if (h * f0 * up >= band)
                    break;
                double v = amp[(size_t) h - 1] * std::sin (h * (carrier + offset) + phase[(size_t) h - 1]);
                if (twoVoices)
                    v += spec.secondLevel * amp[(size_t) h - 1] * std::sin (h * carrier2 + phase2[(size_t) h - 1]);
                left += cycleLevel * v;
                right += cycleLevel * rightGain[(size_t) h - 1] * v;
            }
            if (wavers)
            {
                breath = 0.97 * breath + 0.03 * noise();
                // Breath through the whole band as well as its low rumble, at the family's level
                // against the tone (the tone's partials sum to about norm).
                const double air = breathGain * norm * (4.0 * breath + 0.3 * noise());
                left += air;
                right += air;
            }
        }
        carrier += twoPi * f * up / rate;
        carrier2 += twoPi * f * down / rate;
        note.buffer.setSample (0, i, (float) (level * env * left));
        if (channels == 2)
            note.buffer.setSample (1, i, (float) (level * env * right));
    }
    return note;
}
} // namespace corvanta::test
