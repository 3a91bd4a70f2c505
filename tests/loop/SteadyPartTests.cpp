// Where a note's steady part ends, and the "never worse" judge of the steps after a search: a loop
// moved out of the release keeps its length of whole periods and its seam, a move that breaks a
// hard seam's phase is refused, and an X-ray crossfade keeps its level.

#include "loop/LevelChunks.h"
#include "loop/LoopAcceptance.h"
#include "loop/LoopEngine.h"
#include "loop/LoopPlacement.h"
#include "loop/SeamScoring.h"
#include "loop/SearchMemo.h"
#include "loop/SoundRegions.h"
#include "loop/SteadyPart.h"
#include "model/SampleModel.h"
#include "tests/common/AudioTestSupport.h"
#include "tests/import/LoopSurveyNotes.h"
#include "tests/import/ReleaseNotes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <thread>
#include <vector>

using namespace corvanta;

namespace
{
constexpr double kPi = 3.14159265358979323846;

/** Draw `draw` (counted from 0) of a survey family's random notes for `seed`, as the survey draws
    them; a pair's other detunings draw from a stream of their own. */
test::ReleaseNote drawnSurveyNote (test::SurveyFamily family, uint32_t seed, int draw, double detune = 6.0)
{
    auto spec = test::drawnSurveySpec (family, seed, draw, (uint32_t) (detune != 6.0 ? detune * 1000.0 : 0.0));
    if (family == test::SurveyFamily::pair)
        spec.detuneCents = detune;
    return test::makeSurveyNote (spec);
}

/** The note is the one named (the draws did not change), its loop region ends before its release
    and no more than `mostEarlyMs` before it, and leaves `leastRoomSeconds` for a loop. */
void expectRegionEndsJustBeforeTheRelease (const test::ReleaseNote& note, const char* name, double mostEarlyMs,
                                           double leastRoomSeconds)
{
    SCOPED_TRACE (note.name);
    ASSERT_EQ (note.name.rfind (name, 0), 0u) << "the draws changed";
    const auto region = findLoopRegion (note.buffer, note.sampleRate, -1);
    const double marginMs = 1000.0 * (note.releaseStart - (region.second + 1)) / note.sampleRate;
    EXPECT_GE (marginMs, 0.0) << "ends in the release";
    EXPECT_LE (marginMs, mostEarlyMs) << "ends far before the release";
    EXPECT_GE (region.second - region.first, (int) std::lround (leastRoomSeconds * note.sampleRate)) << "no room for a loop";
}

/** A 220 Hz harmonic tone: 30 ms attack, the level shape `level(t)` over the sustain, an
    exponential release with time constant `tau` from `releaseAt` to the end. */
juce::AudioBuffer<float> makeTone (double rate, double seconds, double releaseAt, double tau,
                                   const std::function<double (double)>& level, double noise = 0.0, int period = 0)
{
    const int n = (int) std::lround (seconds * rate);
    juce::AudioBuffer<float> b (1, n);
    uint32_t state = 12345u;
    for (int i = 0; i < n; ++i)
    {
        const double t = i / rate;
        double env = level (t);
        if (t < 0.03)
            env *= t / 0.03;
        if (t >= releaseAt)
            env *= std::exp (-(t - releaseAt) / tau);
        const double phase = period > 0 ? 2.0 * kPi * (i % period) / period : 2.0 * kPi * 220.0 * t;
        double v = std::sin (phase) + 0.5 * std::sin (2.0 * phase + 0.7) + 0.25 * std::sin (3.0 * phase + 1.9);
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        v += noise * ((double) (state >> 8) / 8388608.0 - 1.0);
        b.setSample (0, i, (float) (0.3 * env * v));
    }
    return b;
}

double levelDb (const juce::AudioBuffer<float>& b, int from, int to)
{
    return 20.0 * std::log10 (std::max (1e-12f, monoRms (b, from, to)));
}

/** Makes `sound` the one the search memo holds, as an X-ray search on the road does. */
void holdByAnXraySearch (const std::shared_ptr<const juce::AudioBuffer<float>>& sound, double rate)
{
    FindLoopOptions options;
    options.algorithm = FindLoopOptions::Algorithm::Xray;
    std::shared_ptr<const std::vector<float>> mix;
    LoopEngine::findBestLoopRemembered (sound, rate, options, mix);
    ASSERT_NE (searchmemo::heldSoundNumber (*sound), 0u) << "the search must hold the sound";
}
} // namespace

TEST (SteadyPart, EndsWhereTheReleaseBegins)
{
    // The steady part ends at the release, never inside it, and is not cut short by vibrato-like
    // tremolo or by noise; a note without a release keeps its whole active region.
    struct Case
    {
        const char* name;
        double rate, tau;
        std::function<double (double)> level;
        double noise;
    };
    const double rel = 2.5;
    const Case cases[] = {
        { "flat tau 0.1", 44100.0, 0.1, [] (double) { return 1.0; }, 0.0 },
        { "flat tau 0.3", 48000.0, 0.3, [] (double) { return 1.0; }, 0.0 },
        { "tremolo 5 Hz", 44100.0, 0.15, [] (double t) { return 1.0 + 0.15 * std::sin (2.0 * kPi * 5.0 * t); }, 0.0 },
        { "in noise", 44100.0, 0.15, [] (double) { return 1.0; }, 0.4 },
        { "96 kHz", 96000.0, 0.2, [] (double) { return 1.0; }, 0.0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto b = makeTone (c.rate, 3.0, rel, c.tau, c.level, c.noise);
        const int releaseStart = (int) std::lround (rel * c.rate);
        const auto part = findSteadyPart (b, c.rate, -1);
        EXPECT_TRUE (part.measured);
        EXPECT_TRUE (part.holdsLevel);
        EXPECT_LE (part.end, releaseStart) << "the steady part reaches into the release";
        EXPECT_GE (part.end, releaseStart - (int) std::lround (0.25 * c.rate)) << "cut short";
        // The windows every road builds end there too.
        int sl = 0, sh = 0, el = 0, eh = 0;
        computeDefaultLoopSearchRanges (b, c.rate, sl, sh, el, eh, -1);
        EXPECT_LE (eh, releaseStart);
        findSustainRegion (b, c.rate, sl, sh, el, eh, -1);
        EXPECT_LE (eh, releaseStart);
        const auto span = sustainSpanForSample (nullptr, &b, c.rate, b.getNumSamples());
        EXPECT_LE (span.second, releaseStart);
    }

    const auto held = makeTone (44100.0, 3.0, 10.0, 0.1, [] (double) { return 1.0; });
    EXPECT_EQ (findLoopRegion (held, 44100.0, -1), findActiveRegion (held, 44100.0, -1)) << "a held note keeps its region";
}

TEST (SteadyPart, DecayingNoteLoopsWhereTheLevelChangesLeast)
{
    // Decays 8 dB/s for 1.2 s, then 1 dB/s: the region lies in the slow stretch and its level
    // changes by at most about a dB.
    const double rate = 44100.0;
    const auto b = makeTone (rate, 3.0, 2.6, 0.1, [] (double t) {
        const double db = t < 1.2 ? -8.0 * t : -9.6 - 1.0 * (t - 1.2);
        return std::pow (10.0, db / 20.0);
    });
    const auto part = findSteadyPart (b, rate, -1);
    ASSERT_TRUE (part.measured);
    EXPECT_FALSE (part.holdsLevel);
    EXPECT_GE (part.start, (int) (1.1 * rate));
    EXPECT_LE (part.end, (int) (2.6 * rate));
    const int w = 1024;
    EXPECT_LE (std::abs (levelDb (b, part.end - w, part.end) - levelDb (b, part.start, part.start + w)), 1.3);
}

TEST (SteadyPart, ShortNotesLongReleasesAndSteadyDecays)
{
    // Notes held 0.2 to 0.8 s and a 3 s note released after 0.8 s (its 2.2 s release outlasts
    // its held part): the steady part ends before the release, no more than a tenth of a second
    // early. A constant 12 dB/s decay to the end of the sound: its region lies near its start,
    // not in the last quarter, where a level window cut at the end of the sound looks flattest.
    struct Case
    {
        double seconds, releaseAt, tau;
    };
    const Case cases[] = { { 0.45, 0.2, 0.06 }, { 0.55, 0.3, 0.06 }, { 0.75, 0.5, 0.08 }, { 1.05, 0.8, 0.08 }, { 3.0, 0.8, 0.6 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.releaseAt);
        const double rate = 44100.0;
        const auto b = makeTone (rate, c.seconds, c.releaseAt, c.tau, [] (double) { return 1.0; });
        const int releaseStart = (int) std::lround (c.releaseAt * rate);
        const auto part = findSteadyPart (b, rate, -1);
        EXPECT_TRUE (part.measured);
        EXPECT_LT (part.end, releaseStart) << "the steady part reaches into the release";
        EXPECT_GE (part.end, releaseStart - (int) std::lround (0.1 * rate)) << "cut short";
    }

    const double rate = 48000.0;
    const auto decay = makeTone (rate, 3.0, 10.0, 0.1, [] (double t) { return std::pow (10.0, -12.0 * t / 20.0); });
    const auto part = findSteadyPart (decay, rate, -1);
    ASSERT_TRUE (part.measured);
    EXPECT_FALSE (part.holdsLevel);
    const auto active = findActiveRegion (decay, rate, -1);
    EXPECT_LE (part.end, active.first + (active.second - active.first) * 3 / 4) << "loops in the tail";
}

TEST (SteadyPart, EndsBeforeEveryReleaseHoweverSlowlyItFalls)
{
    // Held 0.2 s to 30 s, then a release that falls 4 to 60 dB/s, steady or with a 5.5 Hz tremolo
    // of 5 %: a slow release stays within a dB of the held level for a quarter of a second, yet
    // the steady part (every loop's latest end) ends before its first frame, and no more than
    // 0.15 s before it. The release is found where it begins.
    const double rate = 44100.0;
    for (const bool tremolo : { false, true })
        for (const double hold : { 0.2, 0.3, 0.5, 1.0, 3.0, 30.0 })
            for (const double dbPerSecond : { 4.0, 9.0, 17.0, 30.0, 60.0 })
            {
                SCOPED_TRACE (std::to_string (hold) + " s, " + std::to_string (dbPerSecond) + " dB/s" + (tremolo ? ", tremolo" : ""));
                const double release = std::min (2.0, 40.0 / dbPerSecond);
                const auto b = makeTone (rate, hold + release, hold, 20.0 / std::log (10.0) / dbPerSecond, [tremolo] (double t) {
                    return tremolo ? 1.0 + 0.05 * std::sin (2.0 * kPi * 5.5 * t) : 1.0;
                });
                const int releaseStart = (int) std::lround (hold * rate);
                const auto part = findSteadyPart (b, rate, -1);
                EXPECT_TRUE (part.measured && part.holdsLevel);
                EXPECT_LT (part.end, releaseStart) << "the steady part reaches into the release";
                EXPECT_GE (part.end, releaseStart - (int) std::lround (0.15 * rate)) << "cut short";
                EXPECT_LE (part.releaseStart, releaseStart);
                EXPECT_GE (part.releaseStart, releaseStart - (int) std::lround (0.15 * rate));
                EXPECT_EQ (sustainEndFrame (b, rate), part.end + 1) << "every road reads this end";
            }
    // A note held to the end of the recording has no release.
    EXPECT_EQ (findSteadyPart (makeTone (rate, 3.0, 10.0, 0.1, [] (double) { return 1.0; }), rate, -1).releaseStart, -1);
}

TEST (SteadyPart, EndsWhereTheHeldLevelEndsAfterAShortHold)
{
    // Random notes held 0.2-0.7 s: plain tones before releases of 2-9 dB/s (as slow as 2 dB/s,
    // slower than any knee is looked for) and a pair of voices 6 cents apart (the second at 0.3)
    // whose beat bends a 4.8 dB/s release so that no knee fits it, leaving flat stretches far
    // down the release. The steady part ends before the release on every one; a flat stretch
    // down a release is never taken for it. Struck notes that decay throughout keep their slowest
    // stretch, well after the attack.
    struct Family
    {
        test::SurveyFamily family;
        int notes;
    };
    for (const auto& [family, notes] : { Family { test::SurveyFamily::shortHold, 40 }, Family { test::SurveyFamily::pair, 16 },
                                         Family { test::SurveyFamily::piano, 16 } })
    {
        uint32_t state = test::surveyDrawState (family, 8080u);
        for (int i = 0; i < notes; ++i)
        {
            const auto spec = test::randomSurveySpec (family, state);
            // Of the pairs, the one whose release no knee fits (F1 at 96 kHz, held 0.3 s).
            if (family == test::SurveyFamily::pair && spec.key != 29)
                continue;
            const auto note = test::makeSurveyNote (spec);
            SCOPED_TRACE (note.name);
            const auto region = findLoopRegion (note.buffer, note.sampleRate, -1);
            if (family == test::SurveyFamily::piano)
            {
                EXPECT_GE (region.second, note.attackEnd + (int) std::lround (0.2 * note.sampleRate)) << "cut to the attack";
                EXPECT_GE (region.second - region.first, (int) std::lround (0.1 * note.sampleRate));
            }
            else
                EXPECT_LT (region.second, note.releaseStart) << "the loop region ends "
                                                             << (region.second + 1 - note.releaseStart) * 1000.0 / note.sampleRate
                                                             << " ms into the release";
        }
    }
}

TEST (SteadyPart, EndsBeforeTheReleaseOfALowNoteWhoseLevelJitters)
{
    // E1 played by someone who cannot hold the level (each cycle up to 20 % louder or softer):
    // its 30 ms level jitters by about a dB, as much as a 4 dB/s release falls in a quarter of a
    // second. Held 2.5 s before a 4 dB/s release, and 1 s before a 17 dB/s one; and E2 held
    // 0.2 s before 4 dB/s, whose jitter bends the release into a knee of its own later on while
    // the tenth of a second of hold before the real one tilts up by almost a dB/s; B4 and E3 held
    // 0.2 s, whose release bends with the jitter a second after it begins; E1 held 0.35 s,
    // whose slow release fits nearly as well from the end of the attack on; E1 held 0.2 s,
    // breathed or unsteady, where only a level over whole cycles tells its hold from one
    // straight line; and notes held 0.2 s whose release only the whole sound places. The
    // release is found, at or before its first frame, and the loop region ends before it. Held to its end
    // (3 s), the same note, and a chorus pair on G6 whose slow beat rises and then falls over the
    // held note, gain no release. (Notes whose knee scatters past the release: see below.)
    using namespace corvanta::test;
    auto slow = [] (double rate, int channels, double hold, double dbPerSecond, int key) {
        return ReleaseNoteSpec { ReleaseKind::unsteady, rate, channels, hold + 1.5, 1.5, 20.0 / std::log (10.0) / dbPerSecond, key };
    };
    auto breathed = [&slow] (double rate, int channels, double hold, double dbPerSecond, int key) {
        auto spec = slow (rate, channels, hold, dbPerSecond, key);
        spec.kind = ReleaseKind::breathing;
        return spec;
    };
    struct Row
    {
        ReleaseNoteSpec spec;
        double earliestSeconds; ///< how far before the release it may be found
    };
    for (const auto& row : { Row { slow (48000.0, 2, 2.5, 4.0, 28), 0.5 }, Row { slow (96000.0, 1, 2.5, 4.0, 28), 0.5 },
                             Row { slow (96000.0, 1, 1.0, 17.0, 28), 0.15 }, Row { slow (96000.0, 2, 0.2, 4.0, 40), 0.15 },
                             // Held 0.2 s on B4 before 4 dB/s and on E3 before 9 dB/s: the rough
                             // knee of the whole sound lies in a bend of the release, and the
                             // neighbourhood around it shows too little of the hold to place it.
                             Row { slow (44100.0, 1, 0.2, 4.0, 71), 0.15 }, Row { slow (44100.0, 2, 0.2, 9.0, 52), 0.15 },
                             // Held 0.35 s on E1 before 4 dB/s: a slow release fits about as well from
                             // the end of the attack as from its knee, and the steady part must not
                             // shrink into the attack for that.
                             Row { slow (96000.0, 2, 0.35, 4.0, 28), 0.2 },
                             // Held 0.2 s on E1: breathed (each cycle's level a little off) at 44.1
                             // and 96 kHz before 4 dB/s, and unsteady before 9 dB/s. The 30 ms level
                             // ripples with the cycles by as much as the tenth of a second of hold
                             // after the attack skip differs from one straight line; over whole
                             // cycles it does not, and the hold shows back to the attack's end.
                             Row { breathed (44100.0, 1, 0.2, 4.0, 28), 0.05 }, Row { breathed (96000.0, 1, 0.2, 4.0, 28), 0.05 },
                             Row { slow (44100.0, 2, 0.2, 9.0, 28), 0.15 },
                             // Held 0.2 s, where no neighbourhood of a knee holds enough of the hold
                             // to place the release: it is placed on the whole sound, a held level
                             // from the attack's real end and one line through 1.5 s of release.
                             // E1 breathed at 48 kHz before 4 dB/s, and unsteady at 48 kHz before
                             // 9 dB/s (the hold reaches back over a jitter of a dB); E2, E3 and B5
                             // before 4 or 9 dB/s, whose rough knee lies far into the release or
                             // whose release was not found at all.
                             Row { breathed (48000.0, 2, 0.2, 4.0, 28), 0.05 },
                             Row { slow (48000.0, 1, 0.2, 9.0, 28), 0.05 }, Row { slow (48000.0, 1, 0.2, 4.0, 40), 0.05 },
                             Row { slow (48000.0, 2, 0.2, 9.0, 40), 0.05 }, Row { slow (44100.0, 1, 0.2, 4.0, 52), 0.1 },
                             Row { slow (96000.0, 1, 0.2, 4.0, 52), 0.05 }, Row { slow (44100.0, 2, 0.2, 4.0, 83), 0.05 },
                             // E1 unsteady at 44.1 kHz before 4 dB/s: the neighbourhood of the rough
                             // knee begins in the release, and its walk back runs to its very first
                             // knee; the whole sound places the release, though its hold beats one
                             // line by about one cycle's jitter only.
                             Row { slow (44100.0, 1, 0.2, 4.0, 28), 0.05 } })
    {
        const auto note = makeReleaseNote (row.spec);
        SCOPED_TRACE (note.name);
        const auto part = findSteadyPart (note.buffer, note.sampleRate, -1);
        EXPECT_TRUE (part.measured && part.holdsLevel);
        EXPECT_GE (part.releaseStart, 0) << "no release found";
        EXPECT_LE (part.releaseStart, note.releaseStart);
        EXPECT_GE (part.releaseStart, note.releaseStart - (int) std::lround (row.earliestSeconds * note.sampleRate));
        EXPECT_LT (findLoopRegion (note.buffer, note.sampleRate, -1).second, note.releaseStart) << "the loop region runs into the release";
    }
    // E1 unsteady held 0.2 s at 96 kHz, before 4, 9 and 60 dB/s: the knee of hold and release
    // scatters by a few chunks on a level this jittery, and lands 5-35 ms into the release. The
    // knee stays where it is found (within 50 ms of the release), but the loop region ends before
    // the release all the same, and not more than 0.1 s before it. Held 0.2 s before 4 dB/s on
    // E1 at 48 kHz, E4 at 44.1 kHz and B4 at 96 kHz, the knee lands 35-145 ms into the release,
    // one to two and a half of its own errors. A steady A3 held and released alike places its
    // knee to the chunk: its region ends just before the release found.
    struct Scattered
    {
        ReleaseNoteSpec spec;
        double kneeWithinSeconds;
    };
    for (const auto& [spec, kneeWithin] :
         { Scattered { slow (96000.0, 1, 0.2, 4.0, 28), 0.05 }, Scattered { slow (96000.0, 2, 0.2, 9.0, 28), 0.05 },
           Scattered { slow (96000.0, 2, 0.2, 60.0, 28), 0.05 }, Scattered { slow (48000.0, 2, 0.2, 4.0, 28), 0.15 },
           Scattered { slow (44100.0, 2, 0.2, 4.0, 64), 0.15 }, Scattered { slow (96000.0, 1, 0.2, 4.0, 71), 0.15 } })
    {
        const auto note = makeReleaseNote (spec);
        SCOPED_TRACE (note.name);
        const auto part = findSteadyPart (note.buffer, note.sampleRate, -1);
        EXPECT_TRUE (part.measured && part.holdsLevel);
        EXPECT_NEAR (part.releaseStart, note.releaseStart, kneeWithin * note.sampleRate);
        const int regionEnd = findLoopRegion (note.buffer, note.sampleRate, -1).second;
        EXPECT_LT (regionEnd, note.releaseStart) << "the loop region runs into the release";
        EXPECT_GE (regionEnd, note.releaseStart - (int) std::lround (0.1 * note.sampleRate)) << "cut short";
        EXPECT_EQ (sustainEndFrame (note.buffer, note.sampleRate), part.end + 1) << "every road reads this end";

        auto steadySpec = spec;
        steadySpec.kind = ReleaseKind::harmonic;
        steadySpec.rootNote = 57;
        const auto steady = makeReleaseNote (steadySpec);
        const auto steadyPart = findSteadyPart (steady.buffer, steady.sampleRate, -1);
        ASSERT_TRUE (steadyPart.holdsLevel && steadyPart.releaseStart >= 0) << steady.name;
        EXPECT_EQ (findLoopRegion (steady.buffer, steady.sampleRate, -1).second, steadyPart.releaseStart - 1) << steady.name;
    }
    for (const auto& held : { ReleaseNoteSpec { ReleaseKind::unsteady, 48000.0, 2, 3.0, 0.0, 0.1, 28 },
                              ReleaseNoteSpec { ReleaseKind::chorusPair, 48000.0, 2, 3.0, 0.0, 0.1, 91 } })
    {
        const auto note = makeReleaseNote (held);
        EXPECT_EQ (findSteadyPart (note.buffer, note.sampleRate, -1).releaseStart, -1) << note.name << " held to its end";
    }
}

TEST (SteadyPart, EndsBeforeAReleaseUnderARisingHoldButNotAtTheTopOfASwell)
{
    // Two voices a fraction of a cent apart beat over seconds: the held level rises a dB or two a
    // second and keeps rising under the release, so a 4 dB/s release falls only 2 dB/s. Held 0.3
    // to 1 s, the steady part still ends before the release, and no more than 0.1 s before it.
    // A note that swells for 0.7 to 3 s, easing into its top, then decays 1 or 2 dB/s to its end
    // has no release: its region runs on past the top.
    const double rate = 44100.0;
    for (const double rise : { 1.0, 2.0 })
        for (const double hold : { 0.3, 0.5, 0.7, 1.0 })
            for (const double dbPerSecond : { 4.0, 9.0 })
            {
                SCOPED_TRACE (std::to_string (hold) + " s rising " + std::to_string (rise) + " dB/s, release "
                              + std::to_string (dbPerSecond) + " dB/s");
                const auto b = makeTone (rate, hold + 1.5, hold, 20.0 / std::log (10.0) / dbPerSecond,
                                         [rise] (double t) { return std::pow (10.0, rise * t / 20.0); });
                const int releaseStart = (int) std::lround (hold * rate);
                const auto part = findSteadyPart (b, rate, -1);
                EXPECT_LT (part.end, releaseStart) << "the steady part reaches into the release";
                EXPECT_GE (part.end, releaseStart - (int) std::lround (0.1 * rate)) << "cut short";
                EXPECT_LE (part.releaseStart, releaseStart);
                EXPECT_GE (part.releaseStart, releaseStart - (int) std::lround (0.1 * rate));
                EXPECT_LT (sustainEndFrame (b, rate), releaseStart + 1) << "every road reads this end";
            }
    for (const double swell : { 0.7, 1.5, 3.0 })
        for (const double decay : { 1.0, 2.0 })
        {
            SCOPED_TRACE (std::to_string (swell) + " s swell, " + std::to_string (decay) + " dB/s decay");
            const auto b = makeTone (rate, swell + 2.5, 100.0, 0.1, [swell, decay] (double t) {
                return t < swell ? 0.25 + 0.75 * (0.5 - 0.5 * std::cos (kPi * t / swell))
                                 : std::pow (10.0, -decay * (t - swell) / 20.0);
            });
            EXPECT_EQ (findSteadyPart (b, rate, -1).releaseStart, -1);
            EXPECT_GT (sustainEndFrame (b, rate), (int) std::lround ((swell + 0.1) * rate)) << "cut short at the top";
        }
}

TEST (SteadyPart, EndsBeforeAReleaseThatABeatSwingsAround)
{
    // Two voices half a cent apart: every harmonic beats at its own multiple of the beat, so the
    // level swings a few dB up and down, from once in ten seconds (E4) to once in 1.65 s (C7,
    // 6 dB/s at its steepest, faster than a slow release falls), and goes on swinging under the
    // release. Held 0.2 to 2 s before releases of 4 to 60 dB/s, the release is found where it
    // begins (no later, and no more than 0.15 s earlier); held to the end, there is none.
    using test::ReleaseKind;
    struct Case
    {
        int key;
        double hold, dbPerSecond, rate;
        int channels;
    };
    const Case cases[] = {
        { 96, 0.2, 4.0, 44100.0, 1 },  { 96, 0.3, 9.0, 48000.0, 2 },  { 96, 0.5, 9.0, 44100.0, 1 },
        { 96, 0.7, 4.0, 48000.0, 2 },  { 96, 1.0, 4.0, 44100.0, 1 },  { 96, 1.2, 17.0, 48000.0, 2 },
        { 96, 1.5, 17.0, 44100.0, 1 }, { 96, 2.0, 4.0, 44100.0, 1 },  { 96, 3.0, 60.0, 48000.0, 2 },
        { 88, 0.2, 4.0, 44100.0, 1 },  { 88, 0.7, 4.0, 48000.0, 2 },  { 88, 1.2, 9.0, 44100.0, 1 },
        { 76, 0.2, 4.0, 48000.0, 2 },  { 76, 1.2, 4.0, 44100.0, 1 },  { 76, 1.5, 4.0, 44100.0, 1 },
        { 64, 0.2, 4.0, 44100.0, 1 },  { 64, 1.0, 4.0, 44100.0, 1 },  { 64, 1.2, 4.0, 48000.0, 2 },
        // Held 0.2 s: only a tenth of a second of rise between the attack and the release.
        { 71, 0.2, 4.0, 48000.0, 2 },  { 71, 0.2, 4.0, 96000.0, 1 },  { 83, 0.2, 4.0, 44100.0, 2 },
        // Held 2.5 s: the beat's top comes during the hold, and the level falls after it about as
        // fast as a slow release does, until the release itself.
        { 82, 2.5, 29.0, 96000.0, 2 }, { 86, 2.5, 60.0, 96000.0, 2 }, { 91, 2.5, 17.0, 96000.0, 1 },
        { 86, 2.5, 17.0, 48000.0, 1 }, { 96, 2.5, 17.0, 48000.0, 1 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE ("key " + std::to_string (c.key) + ", held " + std::to_string (c.hold) + " s, "
                      + std::to_string (c.dbPerSecond) + " dB/s, " + std::to_string ((int) c.rate));
        const auto note = test::makeReleaseNote ({ ReleaseKind::chorusPair, c.rate, c.channels, c.hold + 1.5, 1.5,
                                                   20.0 / std::log (10.0) / c.dbPerSecond, c.key });
        const auto part = findSteadyPart (note.buffer, c.rate, -1);
        EXPECT_LE (part.releaseStart, note.releaseStart) << "found late";
        EXPECT_GE (part.releaseStart, note.releaseStart - (int) std::lround (0.15 * c.rate)) << "found early";
        EXPECT_LT (sustainEndFrame (note.buffer, c.rate), note.releaseStart + 1) << "every road reads this end";
    }
    for (const int key : { 64, 76, 88, 96 })
    {
        SCOPED_TRACE ("held to the end, key " + std::to_string (key));
        const auto note = test::makeReleaseNote ({ ReleaseKind::chorusPair, 44100.0, 1, 4.0, 0.0, 0.1, key });
        EXPECT_EQ (findSteadyPart (note.buffer, 44100.0, -1).releaseStart, -1);
    }
}

TEST (SteadyPart, ABeatsReleaseIsFoundAlikeWhateverNotesWereAnalysedBefore)
{
    // What the beat's fits keep from one note to the next (their bases, which depend on the
    // number of level points and the period alone, shared by every thread) must never make a
    // note's steady part differ from the one found with nothing kept: notes of one length and
    // rate share them, other lengths and rates must not read them.
    using test::ReleaseKind;
    const double perDb = 20.0 / std::log (10.0);
    const test::ReleaseNoteSpec specs[] = {
        { ReleaseKind::chorusPair, 44100.0, 1, 2.2, 1.5, perDb / 4.0, 96 },
        { ReleaseKind::chorusPair, 44100.0, 1, 2.2, 1.5, perDb / 9.0, 88 },  // the same length
        { ReleaseKind::chorusPair, 44100.0, 1, 2.45, 1.5, perDb / 4.0, 96 }, // a little longer
        { ReleaseKind::chorusPair, 48000.0, 2, 2.5, 1.5, perDb / 4.0, 96 },
        { ReleaseKind::chorusPair, 96000.0, 2, 4.0, 1.5, perDb / 29.0, 82 },
        { ReleaseKind::harmonic, 44100.0, 1, 2.2, 0.5, 0.15, 57 },
    };
    std::vector<test::ReleaseNote> notes;
    for (const auto& spec : specs)
        notes.push_back (test::makeReleaseNote (spec));

    std::vector<SteadyPart> alone;
    for (const auto& note : notes)
    {
        forgetBeatFitBases();
        alone.push_back (findSteadyPart (note.buffer, note.sampleRate, -1));
    }
    ASSERT_GE (alone[0].releaseStart, 0);

    // Two threads at once, in opposite orders, from nothing kept.
    forgetBeatFitBases();
    auto partsInOrder = [&notes] (const std::vector<size_t>& order, std::vector<SteadyPart>& parts) {
        parts.assign (notes.size(), {});
        for (const size_t i : order)
            parts[i] = findSteadyPart (notes[i].buffer, notes[i].sampleRate, -1);
    };
    std::vector<SteadyPart> forwards, backwards;
    std::thread first ([&] { partsInOrder ({ 0, 1, 2, 3, 4, 5, 0, 1 }, forwards); });
    std::thread second ([&] { partsInOrder ({ 5, 4, 3, 2, 1, 0, 2 }, backwards); });
    first.join();
    second.join();
    for (const auto* parts : { &forwards, &backwards })
        for (size_t i = 0; i < notes.size(); ++i)
        {
            SCOPED_TRACE (notes[i].name + " at " + std::to_string ((int) notes[i].sampleRate));
            EXPECT_EQ ((*parts)[i].releaseStart, alone[i].releaseStart);
            EXPECT_EQ ((*parts)[i].start, alone[i].start);
            EXPECT_EQ ((*parts)[i].end, alone[i].end);
            EXPECT_EQ ((*parts)[i].holdsLevel, alone[i].holdsLevel);
            EXPECT_EQ ((*parts)[i].measured, alone[i].measured);
        }
}

TEST (SteadyPart, SamplesThatAreNotNumbersCountAsSilence)
{
    // The level analysis skips what is not a finite number, so a note with NaNs and infinities
    // (in the sustain, in the release, one alone and four in a row) is measured exactly as the
    // same note with silence in their place.
    const double rate = 44100.0;
    auto withHoles = makeTone (rate, 1.6, 1.2, 0.15, [] (double) { return 1.0; });
    auto withZeros = withHoles;
    const float holes[] = { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity() };
    int k = 0;
    for (const int at : { 9001, 20000, 20001, 20002, 20003, 33333, 52918, 53001, 53002, 53003, 53004, 60007 })
    {
        withHoles.setSample (0, at, holes[k++ % 3]);
        withZeros.setSample (0, at, 0.0f);
    }
    const auto region = findActiveRegion (withZeros, rate, -1);
    const auto expected = findSteadyPart (withZeros, rate, -1, region);
    const auto measured = findSteadyPart (withHoles, rate, -1, region);
    ASSERT_TRUE (expected.measured);
    EXPECT_EQ (measured.measured, expected.measured);
    EXPECT_EQ (measured.holdsLevel, expected.holdsLevel);
    EXPECT_EQ (measured.start, expected.start);
    EXPECT_EQ (measured.end, expected.end);
}

TEST (SteadyPart, DegenerateInputKeepsTheActiveRegion)
{
    juce::AudioBuffer<float> silent (1, 48000);
    silent.clear();
    EXPECT_EQ (findLoopRegion (silent, 48000.0, -1), findActiveRegion (silent, 48000.0, -1));
    const auto tone = makeTone (44100.0, 1.0, 0.7, 0.1, [] (double) { return 1.0; });
    EXPECT_EQ (findLoopRegion (tone, 500.0, -1), findActiveRegion (tone, 500.0, -1)) << "too low a rate";
    juce::AudioBuffer<float> shortTone (1, 3000);
    shortTone.clear();
    shortTone.setSample (0, 1500, 0.5f);
    const auto part = findSteadyPart (shortTone, 44100.0, -1);
    EXPECT_FALSE (part.measured);
}

TEST (LoopAcceptance, LoopInTheReleaseMovesBackByWholePeriods)
{
    // A hard-seam loop of whole periods that ends inside the release moves back with its length
    // and its seam; shortening instead (no room before it) also goes by whole periods.
    const double rate = 44100.0;
    const int period = 200;
    const auto b = makeTone (rate, 3.0, 2.5, 0.15, [] (double) { return 1.0; }, 0.0, period);
    const int releaseStart = (int) std::lround (2.5 * rate);
    const LoopJudge judge (b, rate, -1, true, sustainEndFrame (b, rate));
    ASSERT_TRUE (judge.period().has_value());
    EXPECT_NEAR (*judge.period(), (float) period, 1.0f);

    const LoopSpan inRelease { 62000, 62000 + 250 * period }; // ends 0.04 s into the release
    ASSERT_GT (inRelease.end, releaseStart);
    const auto moved = judge.fitBeforeSustainEnd (inRelease, 4410);
    EXPECT_LE (moved.end, releaseStart);
    EXPECT_EQ (moved.end - moved.start, inRelease.end - inRelease.start);
    EXPECT_EQ ((moved.start - inRelease.start) % period, 0);
    EXPECT_GE (measureSeamQuality (b, moved.start, moved.end, rate, -1, 0, true), 95.0f);

    const LoopSpan noRoom { 5000, 5000 + 540 * period };
    const auto shortened = judge.fitBeforeSustainEnd (noRoom, 5000);
    EXPECT_EQ (shortened.start, 5000);
    EXPECT_LE (shortened.end, releaseStart);
    EXPECT_EQ ((shortened.end - shortened.start) % period, 0);
}

TEST (LoopAcceptance, StepsKeepAChangeOnlyWhenNotWorse)
{
    const double rate = 44100.0;
    const int period = 200;
    const auto b = makeTone (rate, 3.0, 2.5, 0.15, [] (double) { return 1.0; }, 0.0, period);
    const int sustainEnd = sustainEndFrame (b, rate);
    const LoopJudge hard (b, rate, -1, true, sustainEnd);
    const LoopSpan found { 40000, 40000 + 300 * period };
    // Half a period off breaks the hard seam; whole periods keep it; crossing the sustain end is refused.
    EXPECT_FALSE (hard.acceptable ({ found.start, found.end + period / 2 }, found));
    EXPECT_TRUE (hard.acceptable ({ found.start, found.end + 20 * period }, found));
    EXPECT_FALSE (hard.acceptable ({ found.start, sustainEnd + 2 * period }, found));
    // A current loop in the release is replaced by any loop inside the sustain.
    EXPECT_TRUE (hard.acceptable ({ found.start, found.end + period / 2 }, { found.start, sustainEnd + 2 * period }));
    // The level across the jump counts: a loop over a 4 dB swell is worse than a flat one.
    const auto swell = makeTone (rate, 3.0, 2.5, 0.15, [] (double t) { return t < 1.5 ? 1.0 : std::pow (10.0, -4.0 * (t - 1.5) / 20.0); },
                                 0.0, period);
    const LoopJudge soft (swell, rate, -1, false, sustainEndFrame (swell, rate));
    EXPECT_GT (soft.levelStepDb ({ 40000, 100000 }), 3.0f);
    EXPECT_FALSE (soft.acceptable ({ 40000, 100000 }, { 20000, 60000 }));
}

TEST (LoopAcceptance, XrayCrossfadeKeepsItsLevel)
{
    // In phase (whole periods): linear keeps the level. Uncorrelated sides (noise): equal power.
    const double rate = 44100.0;
    const auto tone = makeTone (rate, 3.0, 2.8, 0.1, [] (double) { return 1.0; }, 0.0, 200);
    const auto inPhase = chooseXrayCrossfade (tone, rate, -1, 40000, 40000 + 300 * 200, 8000);
    EXPECT_EQ (inPhase.second, "linear");
    EXPECT_GT (inPhase.first, 4000);

    juce::AudioBuffer<float> noise (1, 132300);
    uint32_t state = 99u;
    for (int i = 0; i < noise.getNumSamples(); ++i)
    {
        state = state * 1664525u + 1013904223u;
        noise.setSample (0, i, 0.2f * ((float) (state >> 8) / 8388608.0f - 1.0f));
    }
    const auto uncorrelated = chooseXrayCrossfade (noise, rate, -1, 40000, 90000, 8000);
    EXPECT_EQ (uncorrelated.second, "equal");

    // A detuned pair drifts out of phase over a long loop: the chosen crossfade keeps the level
    // where a long linear one dips.
    juce::AudioBuffer<float> pair (1, 132300);
    for (int i = 0; i < pair.getNumSamples(); ++i)
    {
        const double t = i / rate;
        pair.setSample (0, i, (float) (0.3 * std::sin (2.0 * kPi * 220.0 * t) + 0.3 * std::sin (2.0 * kPi * 221.3 * t)));
    }
    const int ps = 30000, pe = 30000 + 40000, request = 16000;
    const auto linear = LoopEngine::renderCrossfadedLoop (pair, ps, pe, request, rate, -1, "algo1", "linear", 0, 1);
    auto dipOf = [&] (const juce::AudioBuffer<float>& r, int xf) {
        double worst = 0.0;
        const int w = 882;
        for (int p = pe - xf; p + w <= pe; p += w / 4)
        {
            const double sides = std::min (monoRms (pair, p, p + w), monoRms (pair, p - (pe - ps), p - (pe - ps) + w));
            worst = std::max (worst, -20.0 * std::log10 (monoRms (r, p, p + w) / sides));
        }
        return worst;
    };
    ASSERT_GT (dipOf (linear, LoopEngine::effectiveCrossfadeLength (ps, pe, request, 132300, rate, -1, "algo1", 0)), 1.0)
        << "the fixture must show the dip";
    const auto chosen = chooseXrayCrossfade (pair, rate, -1, ps, pe, request);
    const auto rendered = LoopEngine::renderCrossfadedLoop (pair, ps, pe, chosen.first, rate, -1, "algo1", chosen.second, 0, 1);
    EXPECT_LE (dipOf (rendered, LoopEngine::effectiveCrossfadeLength (ps, pe, chosen.first, 132300, rate, -1, "algo1", 0)), 1.0);

    // Anti-phase sides: neither curve holds the level, so the crossfade gets shorter.
    const auto flipped = chooseXrayCrossfade (tone, rate, -1, 40000, 40000 + 300 * 200 + 100, 8000);
    EXPECT_LT (flipped.first, 8000);
}

/** Two voices of C4 at 48 kHz `cents` apart (the second at 0.8), eight partials each with
    phases of their own: the cycle's shape drifts as their partials beat. */
juce::AudioBuffer<float> beatingVoices (double rate, double cents)
{
    const int n = (int) std::lround (1.5 * rate);
    juce::AudioBuffer<float> b (1, n);
    const double f0 = 440.0 * std::pow (2.0, -9.0 / 12.0);
    const double up = std::pow (2.0, 0.5 * cents / 1200.0), down = 1.0 / up;
    for (int i = 0; i < n; ++i)
    {
        const double t = i / rate;
        double v = 0.0;
        for (int h = 1; h <= 8; ++h)
            v += (std::sin (2.0 * kPi * h * f0 * up * t + 0.9 * h) + 0.8 * std::sin (2.0 * kPi * h * f0 * down * t + 2.3 * h * h)) / h;
        b.setSample (0, i, (float) (0.2 * std::min (1.0, t / 0.02) * v));
    }
    return b;
}

/** The cycle of `period` frames that plays before a loop's jump against the one after it (linear
    reads, best gain taken out: the sine of the angle between them), over the 90th percentile of
    the same between neighbouring cycles inside the loop: how far more the seam changes the
    cycle's shape than the note does by itself. */
double renderedCycleSeamRatio (const juce::AudioBuffer<float>& rendered, int start, int end, double period)
{
    const float* x = rendered.getReadPointer (0);
    auto at = [x] (double t) {
        const int i = (int) std::floor (t);
        return x[i] + (t - i) * (x[i + 1] - x[i]);
    };
    auto difference = [&] (double a, double b) {
        double aa = 0.0, ab = 0.0, bb = 0.0;
        for (int k = 0; k < 64; ++k)
        {
            const double va = at (a + k * period / 64.0), vb = at (b + k * period / 64.0);
            aa += va * va;
            ab += va * vb;
            bb += vb * vb;
        }
        return std::sqrt (std::max (0.0, 1.0 - ab * ab / (aa * bb)));
    };
    std::vector<double> own;
    for (double a = start; a + 2.0 * period + 2.0 < end; a += period)
        own.push_back (difference (a, a + period));
    std::sort (own.begin(), own.end());
    const double typical = std::max (1.0e-3, own[(size_t) std::lround (0.9 * (double) (own.size() - 1))]);
    return difference (end - period, start) / typical;
}

TEST (LoopAcceptance, XrayCrossfadeGrowsUntilTheCycleBeforeTheJumpPlaysAsTheOneAfter)
{
    // Two voices a few cents apart change the cycle's shape over a loop of a dozen cycles: the
    // cycle before the jump is the loop end's, the one after it the start's. A crossfade of two
    // cycles leaves most of the last cycle the end's. The chosen crossfade grows (no further
    // than a third of the loop) until the cycle before the jump plays as the one after it, as
    // measured on the render; on a steady tone the requested one stays.
    const double rate = 48000.0;
    const int root = 60;
    const double period = rate / (440.0 * std::pow (2.0, -9.0 / 12.0));
    struct Case
    {
        double cents;
        int cycles;
    };
    for (const auto& c : { Case { 5.0, 15 }, Case { 4.0, 20 }, Case { 6.0, 13 } })
    {
        const auto voices = beatingVoices (rate, c.cents);
        const int start = 30000, end = start + (int) std::lround (c.cycles * period);
        const int requested = (int) std::lround (0.16 * (end - start));
        const auto asRequested = LoopEngine::renderCrossfadedLoop (voices, start, end, requested, rate, root, "algo1", "linear", 0, 1);
        ASSERT_GT (renderedCycleSeamRatio (asRequested, start, end, period), 2.0)
            << c.cents << " cents, " << c.cycles << " cycles: the fixture must show the seam";
        const auto chosen = chooseXrayCrossfade (voices, rate, root, start, end, requested);
        EXPECT_GT (chosen.first, requested);
        EXPECT_LE (chosen.first, (end - start) / 3);
        const auto rendered = LoopEngine::renderCrossfadedLoop (voices, start, end, chosen.first, rate, root, "algo1", chosen.second, 0, 1);
        EXPECT_LE (renderedCycleSeamRatio (rendered, start, end, period), 1.5)
            << c.cents << " cents, " << c.cycles << " cycles: crossfade " << chosen.first << " " << chosen.second;
    }
    const auto steady = beatingVoices (rate, 0.0);
    const int start = 30000, end = start + (int) std::lround (15 * period), requested = (int) std::lround (0.16 * (end - start));
    EXPECT_EQ (chooseXrayCrossfade (steady, rate, root, start, end, requested).first, requested);
}

/** The deepest 20 ms level drop of a render inside its last `crossfade` frames below both sides
    it mixes, every window measured (each level a sum of finite squares in frame order). */
double everyWindowDipDb (const juce::AudioBuffer<float>& source, const juce::AudioBuffer<float>& rendered, LoopSpan loop,
                         int crossfade, double rate)
{
    const int window = std::max (16, (int) std::lround (0.02 * rate));
    const int hop = std::max (4, window / 4);
    const auto rms = [window] (const float* x) {
        double sum = 0.0;
        for (int i = 0; i < window; ++i)
            if (std::isfinite (x[i]))
                sum += (double) x[i] * x[i];
        return std::sqrt (sum / (double) window);
    };
    double worst = 0.0;
    for (int ch = 0; ch < rendered.getNumChannels(); ++ch)
        for (int w = loop.end - crossfade; w + window <= loop.end; w += hop)
        {
            const double mixed = rms (rendered.getReadPointer (ch) + w);
            const double sides = std::min (rms (source.getReadPointer (ch) + w),
                                           rms (source.getReadPointer (ch) + w - (loop.end - loop.start)));
            if (sides > 1.0e-9)
                worst = std::max (worst, -20.0 * std::log10 (std::max (mixed, 1.0e-12) / sides));
        }
    return worst;
}

TEST (LoopAcceptance, CrossfadeDipIsTheDeepestOfEveryWindow)
{
    // The judge finds a crossfade's deepest level drop without measuring every window of it; the
    // drop it reports is still the one every window measured gives, to the bit: on long
    // crossfades of low notes (many windows of nearly the same level), on a steady note's loop of
    // whole cycles under a linear fade (every window's drop is rounding, a hundred-millionth of a
    // dB), on a loop that dips, with a silent channel, and with samples that are not numbers
    // inside the crossfade.
    struct Case
    {
        const char* name;
        double rate;
        int period;
        double noise;
        int startPeriods;
        int offset; ///< frames the end lies off a whole number of periods
        bool silentSecondChannel, notANumber;
        LoopPlayback how;
    };
    const Case cases[] = {
        { "A0 at 48 kHz, in phase", 48000.0, 1745, 0.02, 40, 0, false, false, LoopPlayback::xray (40000, "equal") },
        { "A0 at 96 kHz, in phase", 96000.0, 3491, 0.02, 40, 0, false, false, LoopPlayback::xray (80000, "equal") },
        { "A1 without noise, whole cycles, linear", 48000.0, 873, 0.0, 40, 0, false, false, LoopPlayback::xray (20000, "linear") },
        { "A1 without noise, whole cycles, stereo silent", 48000.0, 873, 0.0, 40, 0, true, false, LoopPlayback::xray (20000, "linear") },
        { "C2 dipping, linear", 44100.0, 674, 0.1, 90, 250, false, false, LoopPlayback::xray (10000, "linear") },
        { "C2 dipping, silent second channel", 44100.0, 674, 0.1, 90, 250, true, false, LoopPlayback::xray (10000, "equal") },
        { "C2 dipping, not a number inside", 44100.0, 674, 0.1, 90, 250, false, true, LoopPlayback::xray (10000, "equal") },
        { "A0 Helix blend", 48000.0, 1745, 0.02, 40, 0, false, false, LoopPlayback::helix (40, 3) },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto mono = makeTone (c.rate, 3.0, 2.6, 0.1, [] (double) { return 1.0; }, c.noise, c.period);
        juce::AudioBuffer<float> b (2, mono.getNumSamples());
        b.copyFrom (0, 0, mono, 0, 0, mono.getNumSamples());
        if (c.silentSecondChannel)
            b.clear (1, 0, b.getNumSamples());
        else
            for (int i = 0; i < b.getNumSamples(); ++i)
                b.setSample (1, i, 0.7f * mono.getSample (0, (i + c.period / 3) % mono.getNumSamples()));
        const LoopSpan loop { c.startPeriods * c.period, c.startPeriods * c.period + 22 * c.period + c.offset };
        if (c.notANumber)
            for (const int at : { loop.end - 40, loop.end - 3000, loop.start - 2000 })
                b.setSample (0, at, std::numeric_limits<float>::quiet_NaN());

        LoopJudge judge (b, c.rate, -1, false, sustainEndFrame (b, c.rate));
        judge.playAs (c.how);
        const auto played = judge.played (loop);
        ASSERT_GT (played.crossfade, 2000) << "the fixture must hold a long crossfade";
        const bool helix = c.how.kind == LoopPlayback::Kind::helix;
        const auto rendered = LoopEngine::renderCrossfadedLoop (b, loop.start, loop.end, c.how.crossfade, c.rate, -1,
                                                                helix ? "helix" : "algo1", helix ? "equal" : c.how.curve,
                                                                c.how.helixAssistPercent, c.how.helixBlendPreset);
        EXPECT_EQ (played.dipDb, (float) everyWindowDipDb (b, rendered, loop, played.crossfade, c.rate));
    }
}

TEST (LoopAcceptance, KeptPitchOfACrossfadedLoopAnswersByTheFramesItsSidesLineUp)
{
    // A road's judges play one loop with crossfades of different lengths and ask keepPitch for
    // each. Its answer is kept by the frames of the two sides it lines up: crossfades that line
    // up as many frames share it, shorter ones must get their own. A note with vibrato lines its
    // sides up at different ends for different lengths; asked in any order with the answers kept,
    // each crossfade gets what a fresh question gives.
    const double rate = 48000.0;
    const int n = (int) (3.0 * rate);
    juce::AudioBuffer<float> b (1, n);
    double phase = 0.0;
    for (int i = 0; i < n; ++i)
    {
        const double t = i / rate;
        phase += 2.0 * kPi * 110.0 * (1.0 + 0.004 * std::sin (2.0 * kPi * 5.3 * t)) / rate;
        const double v = std::sin (phase) + 0.4 * std::sin (2.0 * phase + 0.3) + 0.2 * std::sin (3.0 * phase + 1.1);
        b.setSample (0, i, (float) (0.3 * std::min (1.0, t / 0.03) * v));
    }
    const int sustainEnd = n - 1;
    const LoopSpan loop { 40000, 40000 + (int) std::lround (190.0 * rate / 110.0) + 40 };
    auto askFor = [&] (int crossfade) {
        LoopJudge judge (b, rate, 45, false, sustainEnd);
        judge.playAs (LoopPlayback::xray (crossfade, "linear"));
        return judge.keepPitch (loop).end;
    };
    const int crossfades[] = { 100, 300, 800, 1500, 3000, 6000, 9000, 12000 };
    std::map<int, int> fresh;
    for (const int c : crossfades)
    {
        forgetKeptPitches();
        fresh[c] = askFor (c);
    }
    std::set<int> distinct;
    for (const auto& [c, end] : fresh)
        distinct.insert (end);
    ASSERT_GT (distinct.size(), 1u) << "the fixture must line its sides up differently for different lengths";
    forgetKeptPitches();
    for (const int c : { 12000, 9000, 6000, 800, 300, 100, 3000, 1500, 9000, 12000, 300, 800 })
    {
        SCOPED_TRACE (c);
        EXPECT_EQ (askFor (c), fresh[c]);
    }
    forgetKeptPitches();
}

TEST (RememberedSearch, KeptPitchOnTheHeldSoundAnswersOnlyTheSameQuestionOnThatSound)
{
    // A road's judges ask keepPitch about one loop on the sound its search holds, playing it with
    // a hard seam and with crossfades of different lengths: an answer kept for that holding
    // stands for the same question only. Two notes whose vibrato runs at different rates line the
    // loop's sides up at different ends; asked in any order on either sound while it is held (and
    // once the other is), every question gets what a fresh one gives.
    const double rate = 48000.0;
    const int n = (int) (3.0 * rate);
    auto note = [&] (double vibratoHz) {
        auto b = std::make_shared<juce::AudioBuffer<float>> (1, n);
        double phase = 0.0;
        for (int i = 0; i < n; ++i)
        {
            const double t = i / rate;
            phase += 2.0 * kPi * 110.0 * (1.0 + 0.004 * std::sin (2.0 * kPi * vibratoHz * t)) / rate;
            const double v = std::sin (phase) + 0.4 * std::sin (2.0 * phase + 0.3) + 0.2 * std::sin (3.0 * phase + 1.1);
            b->setSample (0, i, (float) (0.3 * std::min (1.0, t / 0.03) * v));
        }
        return std::shared_ptr<const juce::AudioBuffer<float>> (std::move (b));
    };
    const std::shared_ptr<const juce::AudioBuffer<float>> sounds[] = { note (5.3), note (3.1) };
    const LoopSpan loop { 40000, 40000 + (int) std::lround (190.0 * rate / 110.0) + 40 };
    const int crossfades[] = { 0, 300, 1500, 6000, 12000 }; // 0: a hard seam
    auto askFor = [&] (const juce::AudioBuffer<float>& sound, int crossfade) {
        LoopJudge judge (sound, rate, 45, false, n - 1);
        if (crossfade > 0)
            judge.playAs (LoopPlayback::xray (crossfade, "linear"));
        return judge.keepPitch (loop).end;
    };
    auto hold = [rate] (const std::shared_ptr<const juce::AudioBuffer<float>>& sound) { holdByAnXraySearch (sound, rate); };
    std::map<std::pair<int, int>, int> fresh;
    for (int k = 0; k < 2; ++k)
        for (const int c : crossfades)
        {
            LoopEngine::forgetRememberedSearches();
            fresh[{ k, c }] = askFor (*sounds[k], c);
        }
    std::set<int> ends;
    for (const auto& [question, end] : fresh)
        ends.insert (end);
    ASSERT_GT (ends.size(), 2u) << "the fixture must move the loop differently for each sound and crossfade";

    LoopEngine::forgetRememberedSearches();
    for (const int k : { 0, 1, 0 })
    {
        hold (sounds[k]);
        for (const int c : { 12000, 0, 6000, 300, 12000, 1500, 0, 300 })
            for (const int asked : { k, 1 - k })
                EXPECT_EQ (askFor (*sounds[asked], c), (fresh[{ asked, c }]))
                    << "sound " << asked << (asked == k ? " (held)" : " (not held)") << ", crossfade " << c;
    }
    LoopEngine::forgetRememberedSearches();
}

TEST (LoopAcceptance, CrossfadedLoopsAreJudgedAsTheyPlay)
{
    // A low note in noise. A blend over a loop of whole periods mixes stretches in phase and holds
    // the level; a loop a third of a period off dips where the blend mixes them. Judged as played,
    // the whole-period loop replaces the other and never the other way round, for a Helix blend
    // and for an X-ray linear crossfade alike.
    const double rate = 44100.0;
    const int period = 674; // about C2
    const auto b = makeTone (rate, 3.2, 2.8, 0.1, [] (double) { return 1.0; }, 0.1, period);
    const LoopSpan whole { 60296, 60296 + 75 * period };
    const LoopSpan off { 60664, 60664 + 74 * period + 250 };
    struct Case
    {
        const char* name;
        LoopPlayback how;
    };
    const Case cases[] = {
        { "Helix blend", LoopPlayback::helix (40, 3) },
        { "X-ray linear crossfade", LoopPlayback::xray (10000, "linear") },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        LoopJudge judge (b, rate, -1, false, sustainEndFrame (b, rate));
        judge.playAs (c.how);
        const auto offPlayed = judge.played (off);
        const auto wholePlayed = judge.played (whole);
        ASSERT_GT (offPlayed.crossfade, 0);
        ASSERT_GT (offPlayed.dipDb, 1.0f) << "the fixture must show the dip";
        EXPECT_LE (wholePlayed.dipDb, 1.0f);
        EXPECT_LE (wholePlayed.levelStepDb, 1.0f);
        EXPECT_LE (wholePlayed.seamStepRatio, 2.0f);
        EXPECT_GT (judge.score (whole), judge.score (off));
        EXPECT_TRUE (judge.acceptable (whole, off));
        EXPECT_FALSE (judge.acceptable (off, whole));
        // A judge renders the loop a candidate is compared with only when the candidate's own
        // render cannot settle it: fresh judges, which rendered neither loop, decide alike.
        for (const bool wholeFirst : { true, false })
        {
            LoopJudge fresh (b, rate, -1, false, sustainEndFrame (b, rate));
            fresh.playAs (c.how);
            if (wholeFirst)
                EXPECT_TRUE (fresh.acceptable (whole, off));
            EXPECT_FALSE (fresh.acceptable (off, whole));
            EXPECT_TRUE (fresh.acceptable (whole, off));
        }
    }
    // The playback a sample has: a pending Helix range is judged as the Helix it becomes, Flux by
    // its hard seam.
    SampleModel s;
    s.helixManualPending = true;
    s.helixAssistPercent = 40;
    EXPECT_EQ (LoopPlayback::of (s).kind, LoopPlayback::Kind::helix);
    s.helixManualPending = false;
    s.fluxMode = true;
    EXPECT_EQ (LoopPlayback::of (s).kind, LoopPlayback::Kind::seam);
}

TEST (LoopAcceptance, HelixBlendMovesOnlyWhereItDipsAndThenByWholeCycles)
{
    // The sides of a loop of whole cycles are in phase, and the blend holds their level: a short
    // loop, whose blend reaches the frames before the jump, plays at its level where it is and is
    // left there, whatever windows it is given, as is a long one. Moving an end by part of a cycle
    // would detune the loop (a cycle of 200 frames over 21: 41 cents).
    const double rate = 44100.0;
    const int period = 200;
    const auto b = makeTone (rate, 3.0, 2.5, 0.15, [] (double) { return 1.0; }, 0.0, period);
    LoopJudge judge (b, rate, -1, false, sustainEndFrame (b, rate));
    judge.playAs (LoopPlayback::helix (40, 3));

    const LoopSpan shortLoop { 60000, 60000 + 21 * period };
    ASSERT_GT (judge.played (shortLoop).crossfade, 5 * period) << "the blend must reach the frames before the jump";
    EXPECT_LT (judge.played (shortLoop).levelStepDb, 0.05f);
    EXPECT_LT (judge.played (shortLoop).dipDb, 0.05f);
    for (const auto& [lo, hi] : { std::pair<int, int> { shortLoop.end - 1200, shortLoop.end + 1200 },
                                   std::pair<int, int> { shortLoop.end, shortLoop.end + 1200 },
                                   std::pair<int, int> { shortLoop.end - 300, shortLoop.end + 300 },
                                   std::pair<int, int> { shortLoop.end, shortLoop.end } })
    {
        const auto held = holdHelixBlendLevel (judge, shortLoop, lo, hi, 40000, 4410);
        EXPECT_EQ (held.start, shortLoop.start);
        EXPECT_EQ (held.end, shortLoop.end);
    }
    const LoopSpan longLoop { 30000, 30000 + 300 * period };
    EXPECT_LE (judge.played (longLoop).levelStepDb, 0.05f);
    const auto kept = holdHelixBlendLevel (judge, longLoop, longLoop.end - 400, longLoop.end + 400);
    EXPECT_EQ (kept.start, longLoop.start);
    EXPECT_EQ (kept.end, longLoop.end);

    // A high note (cycles of 20 frames): a long loop keeps its pitch within a cent even half a
    // cycle off whole cycles, and then its blend mixes its sides in opposite phase. Every end
    // whole cycles from its own keeps that; the end moves onto whole cycles after the start.
    {
        const int shortPeriod = 20;
        const auto high = makeTone (rate, 3.0, 2.5, 0.15, [] (double) { return 1.0; }, 0.0, shortPeriod);
        LoopJudge highJudge (high, rate, -1, false, sustainEndFrame (high, rate));
        highJudge.playAs (LoopPlayback::helix (40, 3));
        const LoopSpan halfOff { 30000, 30000 + 1500 * shortPeriod + shortPeriod / 2 };
        ASSERT_EQ (highJudge.keepPitch (halfOff).end, halfOff.end) << "the fixture must keep its pitch as it is";
        ASSERT_GT (highJudge.played (halfOff).dipDb, 1.0f) << "the fixture must dip";
        const auto inPhase = holdHelixBlendLevel (highJudge, halfOff, halfOff.end - 400, halfOff.end + 400);
        EXPECT_EQ (inPhase.start, halfOff.start);
        EXPECT_EQ ((inPhase.end - inPhase.start) % shortPeriod, 0) << inPhase.end - inPhase.start << " frames";
        EXPECT_LE (std::abs (inPhase.end - halfOff.end), 400);
        EXPECT_LE (highJudge.played (inPhase).dipDb, 1.0f);
        EXPECT_LE (highJudge.played (inPhase).levelStepDb, 1.0f);
    }
}

TEST (LoopAcceptance, LoopKeepsTheNotesOwnPitch)
{
    // A loop a fraction of a cycle off a whole number plays sharp or flat by that fraction, every
    // time around. keepPitch moves its end onto the note's own cycles (its tuning, not the root
    // note's: this tone of 200-frame cycles is 220.5 Hz against the root's 220 Hz, and another
    // tone is 30 cents flat of its root), leaves an end within the tolerance alone, never moves
    // the end past the sustain end and leaves a loop alone when the note has no period.
    const double rate = 44100.0;
    const auto tone = makeTone (rate, 3.0, 2.5, 0.15, [] (double) { return 1.0; }, 0.0, 200);
    const int sustainEnd = sustainEndFrame (tone, rate);
    struct Case
    {
        const char* name;
        int rootNote;
        int start, end;      // the loop given
        int wholeLength;     // the length keepPitch must give (0: the loop is left alone)
    };
    const int s = 40000;
    const Case cases[] = {
        { "a quarter cycle long", 57, s, s + 100 * 200 + 50, 100 * 200 },
        { "a third of a cycle short", 57, s, s + 40 * 200 - 67, 40 * 200 },
        { "a few frames off a long loop", 57, s, s + 300 * 200 + 3, 0 },
        { "whole cycles", 57, s, s + 150 * 200, 0 },
        { "no root note: the period found in the sound", -1, s, s + 60 * 200 + 90, 60 * 200 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const LoopJudge judge (tone, rate, c.rootNote, true, sustainEnd);
        const auto kept = judge.keepPitch ({ c.start, c.end });
        EXPECT_EQ (kept.start, c.start);
        const int expected = c.wholeLength == 0 ? c.end - c.start : c.wholeLength;
        EXPECT_EQ (kept.end - kept.start, expected);
    }
    // The tolerance: an end within it stays (1 cent: 34 frames of a 60,000-frame Helix loop).
    EXPECT_EQ (pitchToleranceFrames (60000), 34);
    LoopJudge blend (tone, rate, 57, false, sustainEnd);
    blend.playAs (LoopPlayback::helix (40, 3));
    EXPECT_EQ (blend.keepPitch ({ s, s + 300 * 200 + 30 }).end, s + 300 * 200 + 30);
    EXPECT_EQ (blend.keepPitch ({ s, s + 300 * 200 + 60 }).end, s + 300 * 200);

    // By the sustain end: a loop that would have to grow past it loses a cycle instead.
    const auto atEnd = LoopJudge (tone, rate, 57, true, sustainEnd).keepPitch ({ sustainEnd - 50 * 200 - 50, sustainEnd - 2 });
    EXPECT_LE (atEnd.end, sustainEnd);
    EXPECT_EQ ((atEnd.end - atEnd.start) % 200, 0);

    // 30 cents flat of its root (A3): whole cycles of its own 203.98 frames, not the root's 200.45.
    const double cycle = rate / (220.0 * std::pow (2.0, -30.0 / 1200.0));
    juce::AudioBuffer<float> flat (1, (int) (3.0 * rate));
    for (int i = 0; i < flat.getNumSamples(); ++i)
    {
        const double phase = 2.0 * kPi * i / cycle;
        flat.setSample (0, i, (float) (0.3 * (std::sin (phase) + 0.5 * std::sin (2.0 * phase + 0.7))));
    }
    const LoopJudge detuned (flat, rate, 57, true, flat.getNumSamples() - 1000);
    const auto own = detuned.keepPitch ({ 30000, 30000 + 80 * 200 });
    const double cycles = (own.end - own.start) / cycle;
    EXPECT_NEAR (cycles, std::round (cycles), 0.02) << "not whole cycles of the note's own pitch";

    // Silence has no period: nothing moves.
    juce::AudioBuffer<float> silent (1, 100000);
    silent.clear();
    EXPECT_EQ (LoopJudge (silent, rate, -1, true, 99000).keepPitch ({ 20000, 50123 }).end, 50123);
}

TEST (LoopAcceptance, SustainConstraintKeepsAFluxSeamsPhase)
{
    // A Flux loop of whole periods, shorter than the sustain constraint's minimum span: the
    // widening would change its length by a part of a period and break the hard seam, so the
    // constraint keeps the found loop (and nothing it does may cross the release).
    const double rate = 44100.0;
    const int period = 200;
    SampleModel s;
    s.audio = makeTone (rate, 3.0, 2.5, 0.15, [] (double) { return 1.0; }, 0.0, period);
    s.length = s.audio.get().getNumSamples();
    s.sampleRate = rate;
    s.numberOfChannels = 1;
    s.loopStart = 60000;
    s.loopEnd = 60000 + 40 * period + 0; // 0.18 s: far below the minimum span
    s.hasExistingLoop = true;
    s.fluxMode = true;
    const float before = measureSeamQuality (s.audio.get(), 60000, (int) s.loopEnd, rate, -1, 0, true);
    int sl = 0, sh = 0, el = 0, eh = 0;
    computeDefaultLoopSearchRanges (s.audio.get(), rate, sl, sh, el, eh, -1);
    constrainLoopToSustainRegion (s, (int) s.length, sl, sh, el, eh, -1);
    EXPECT_EQ ((s.loopEnd - s.loopStart) % period, 0) << s.loopStart << ".." << s.loopEnd;
    EXPECT_GE (measureSeamQuality (s.audio.get(), (int) s.loopStart, (int) s.loopEnd, rate, -1, 0, true), before - 0.01f);
    EXPECT_LE (s.loopEnd, (int) std::lround (2.5 * rate));
}

TEST (RememberedSearch, AnswersOnlyTheSameSearchOnTheSameSound)
{
    // The same search on the same sound is answered from memory; a buffer whose content changed
    // in place (one sample) or different options are searched anew, never given a stale answer.
    const double rate = 44100.0;
    auto b = makeTone (rate, 2.0, 1.7, 0.1, [] (double) { return 1.0; }, 0.02, 200);
    FindLoopOptions options;
    options.algorithm = FindLoopOptions::Algorithm::Xray;
    options.regionStart = 20000;
    options.regionEnd = 70000;
    LoopEngine::forgetRememberedSearches();
    auto same = [] (const LoopSearchResult& x, const LoopSearchResult& y) {
        return x.loopStart == y.loopStart && x.loopEnd == y.loopEnd && x.crossfadeSamples == y.crossfadeSamples;
    };
    const auto first = LoopEngine::findBestLoopRemembered (b, rate, options);
    EXPECT_TRUE (same (first, LoopEngine::findBestLoop (b, rate, options)));
    EXPECT_TRUE (same (first, LoopEngine::findBestLoopRemembered (b, rate, options)));

    auto narrower = options;
    narrower.regionStart = 40000;
    EXPECT_TRUE (same (LoopEngine::findBestLoopRemembered (b, rate, narrower), LoopEngine::findBestLoop (b, rate, narrower)));

    // Silence the found loop's stretch in place: the fresh search moves away, and so must the remembered one.
    for (int i = first.loopStart - 2000; i < first.loopEnd; ++i)
        b.setSample (0, i, 0.0f);
    const auto fresh = LoopEngine::findBestLoop (b, rate, options);
    ASSERT_FALSE (same (fresh, first)) << "the fixture must change the answer";
    EXPECT_TRUE (same (LoopEngine::findBestLoopRemembered (b, rate, options), fresh));
}

TEST (RememberedSearch, SharedAudioIsOneSoundOnlyWhileItsStorageStaysTheSame)
{
    // A sample's shared audio is searched by its storage, without a copy to compare: an edit of the
    // sample after a search (its storage held by the memory, so the edit takes a copy of its own),
    // or other storage and plain buffers, must each get exactly what a fresh search gives.
    const double rate = 44100.0;
    auto same = [] (const LoopSearchResult& x, const LoopSearchResult& y) {
        return x.loopStart == y.loopStart && x.loopEnd == y.loopEnd && x.crossfadeSamples == y.crossfadeSamples
               && x.quality == y.quality;
    };
    FindLoopOptions options;
    options.algorithm = FindLoopOptions::Algorithm::Xray;
    options.regionStart = 20000;
    options.regionEnd = 70000;
    auto guided = options;
    std::shared_ptr<const std::vector<float>> mix;
    LoopEngine::forgetRememberedSearches();

    SampleModel s;
    s.audio = makeTone (rate, 2.0, 1.7, 0.1, [] (double) { return 1.0; }, 0.02, 200);
    const auto first = LoopEngine::findBestLoopRemembered (s.audio.share(), rate, options, mix);
    EXPECT_TRUE (same (first, LoopEngine::findBestLoop (s.audio.get(), rate, options)));
    ASSERT_NE (mix, nullptr) << "the searches of a held sound keep its mix";
    EXPECT_EQ (*mix, mixToMono (s.audio.get()));
    EXPECT_TRUE (same (LoopEngine::findBestLoopRemembered (s.audio.share(), rate, options, mix), first));
    guided.loopStartHint = first.loopStart;
    guided.loopEndHint = first.loopEnd;
    guided.searchFraction = 0.04f;
    guided.refineNearHint = true;
    EXPECT_TRUE (same (LoopEngine::findBestLoopRemembered (s.audio.share(), rate, guided, mix),
                       LoopEngine::findBestLoop (s.audio.get(), rate, guided)));

    // The sample is edited after its search (nothing but the memory shares its storage now): the
    // memory's hold makes the edit take storage of its own, so the edited sample is a new sound.
    const float* searchedFrames = s.audio.get().getReadPointer (0);
    {
        auto& edited = s.audio.edit();
        for (int i = first.loopStart - 2000; i < first.loopEnd; ++i)
            edited.setSample (0, i, 0.0f);
    }
    EXPECT_NE (s.audio.get().getReadPointer (0), searchedFrames) << "an edit must not write storage the memory holds";
    const auto fresh = LoopEngine::findBestLoop (s.audio.get(), rate, options);
    ASSERT_FALSE (same (fresh, first)) << "the fixture must change the answer";
    EXPECT_TRUE (same (LoopEngine::findBestLoopRemembered (s.audio.share(), rate, options, mix), fresh));
    EXPECT_EQ (*mix, mixToMono (s.audio.get()));

    // Other storage of the sound as it was, and a plain buffer of the edited sound.
    const SharedAudioBuffer before (makeTone (rate, 2.0, 1.7, 0.1, [] (double) { return 1.0; }, 0.02, 200));
    EXPECT_TRUE (same (LoopEngine::findBestLoopRemembered (before.share(), rate, options, mix), first));
    const juce::AudioBuffer<float> plain (s.audio.get());
    EXPECT_TRUE (same (LoopEngine::findBestLoopRemembered (plain, rate, options), fresh));
    EXPECT_TRUE (same (LoopEngine::findBestLoopRemembered (s.audio.share(), rate, options, mix), fresh));
    LoopEngine::forgetRememberedSearches();
}

TEST (RememberedSearch, SeamRoomAndPlacedLoopAnswerOnlyTheHeldStorageAsItWas)
{
    // A road judges its placed loop's seam in the import and again in the batch, and hashes the
    // sound to hand the placed loop over: both are taken once for the storage the searches hold.
    // Any other buffer, channel, loop or period, and the sample once edited, are measured anew.
    const double rate = 44100.0;
    FindLoopOptions options;
    options.algorithm = FindLoopOptions::Algorithm::Flux;
    options.rootNote = 57;
    std::shared_ptr<const std::vector<float>> mix;
    LoopEngine::forgetRememberedSearches();

    SampleModel s;
    s.audio = makeTone (rate, 2.0, 1.7, 0.1, [] (double) { return 1.0; }, 0.02, 200);
    const auto found = LoopEngine::findBestLoopRemembered (s.audio.share(), rate, options, mix);
    ASSERT_GT (found.loopEnd, found.loopStart + 2);
    const LoopSpan loop { found.loopStart, found.loopEnd };
    const std::optional<float> period = 200.0f;
    const auto& held = s.audio.get();
    const int n = held.getNumSamples();
    const juce::AudioBuffer<float> plain (held);
    auto fresh = [&] (const juce::AudioBuffer<float>& b, int ch, LoopSpan l, std::optional<float> p) {
        LoopEngine::forgetRememberedSearches();
        const float room = seamMismatchTolerance (b.getReadPointer (ch), b.getNumSamples(), l, p);
        LoopEngine::findBestLoopRemembered (s.audio.share(), rate, options, mix);
        return room;
    };

    const float room = seamMismatchTolerance (held.getReadPointer (0), n, loop, period);
    const auto known = searchmemo::knownSeamRoom (held.getReadPointer (0), n, loop.start, loop.end, period);
    ASSERT_TRUE (known.has_value()) << "the held sound's room is taken once";
    EXPECT_EQ (*known, room);
    EXPECT_EQ (seamMismatchTolerance (held.getReadPointer (0), n, loop, period), room);
    EXPECT_EQ (room, fresh (plain, 0, loop, period));

    struct Other
    {
        const char* what;
        const float* channel;
        int frames;
        LoopSpan loop;
        std::optional<float> period;
    };
    const Other others[] = {
        { "a copy of its samples", plain.getReadPointer (0), n, loop, period },
        { "its other channel", held.getReadPointer (1), n, loop, period },
        { "a shorter length", held.getReadPointer (0), n - 1, loop, period },
        { "another loop", held.getReadPointer (0), n, { loop.start + 200, loop.end }, period },
        { "another period", held.getReadPointer (0), n, loop, 201.0f },
        { "no period", held.getReadPointer (0), n, loop, std::nullopt },
    };
    for (const auto& o : others)
        EXPECT_FALSE (searchmemo::knownSeamRoom (o.channel, o.frames, o.loop.start, o.loop.end, o.period).has_value())
            << o.what;

    // The placed loop is handed over on the held storage, and on other storage of the same sound.
    LoopEngine::rememberPlacedLoop (held, rate, options, found, loop.start, loop.end);
    auto guided = options;
    guided.loopStartHint = loop.start;
    guided.loopEndHint = loop.end;
    guided.refineNearHint = true;
    EXPECT_TRUE (LoopEngine::placedLoopFor (held, rate, guided).has_value());
    EXPECT_TRUE (LoopEngine::placedLoopFor (plain, rate, guided).has_value());
    EXPECT_FALSE (LoopEngine::placedLoopFor (held, rate * 2.0, guided).has_value()) << "another rate is another sound";

    // The sample is edited: it is new storage and another sound, measured as it is now.
    {
        auto& edited = s.audio.edit();
        for (int i = loop.end - 4000; i < loop.end; ++i)
            edited.setSample (0, i, 0.5f * edited.getSample (0, i));
    }
    const auto& now = s.audio.get();
    ASSERT_NE (now.getReadPointer (0), plain.getReadPointer (0));
    EXPECT_FALSE (LoopEngine::placedLoopFor (now, rate, guided).has_value()) << "an edited sound is not the one placed";
    const juce::AudioBuffer<float> editedPlain (now);
    EXPECT_EQ (seamMismatchTolerance (now.getReadPointer (0), n, loop, period), fresh (editedPlain, 0, loop, period));

    // Forgotten, nothing is known of the held sound.
    LoopEngine::findBestLoopRemembered (s.audio.share(), rate, options, mix);
    seamMismatchTolerance (s.audio.get().getReadPointer (0), n, loop, period);
    LoopEngine::forgetRememberedSearches();
    EXPECT_FALSE (searchmemo::knownSeamRoom (s.audio.get().getReadPointer (0), n, loop.start, loop.end, period).has_value());
}

TEST (RememberedSearch, SearchesOfOneRoadShareMeasuresWithoutChangingAnswers)
{
    // A road's searches on one sound reuse each other's period windows and seam evaluations: the
    // guided re-search around the first answer, then the same searches after the sound changed in
    // place, must each give exactly what a search of its own gives.
    const double rate = 44100.0;
    auto same = [] (const LoopSearchResult& x, const LoopSearchResult& y) {
        return x.loopStart == y.loopStart && x.loopEnd == y.loopEnd && x.crossfadeSamples == y.crossfadeSamples
               && x.quality == y.quality && x.seamCorrelation == y.seamCorrelation;
    };
    const std::pair<const char*, FindLoopOptions::Algorithm> algorithms[] = {
        { "X-ray", FindLoopOptions::Algorithm::Xray },
        { "Flux", FindLoopOptions::Algorithm::Flux },
        { "Helix", FindLoopOptions::Algorithm::Helix },
    };
    for (const auto& [name, algorithm] : algorithms)
    {
        SCOPED_TRACE (name);
        auto b = makeTone (rate, 2.0, 1.7, 0.1, [] (double t) { return 1.0 - 0.1 * t; }, 0.03, 200);
        LoopEngine::forgetRememberedSearches();
        FindLoopOptions options;
        options.algorithm = algorithm;
        options.regionStart = 15000;
        options.regionEnd = 72000;
        const auto first = LoopEngine::findBestLoopRemembered (b, rate, options);
        EXPECT_TRUE (same (first, LoopEngine::findBestLoop (b, rate, options)));

        auto guided = options;
        guided.loopStartHint = first.loopStart;
        guided.loopEndHint = first.loopEnd;
        guided.searchFraction = 0.04f;
        guided.refineNearHint = true;
        EXPECT_TRUE (same (LoopEngine::findBestLoopRemembered (b, rate, guided), LoopEngine::findBestLoop (b, rate, guided)));

        // Another pitch from the region on, in place: every window and seam the searches
        // measured there changed.
        const auto other = makeTone (rate, 2.0, 1.7, 0.1, [] (double t) { return 1.0 - 0.1 * t; }, 0.03, 183);
        b.copyFrom (0, 14000, other, 0, 14000, b.getNumSamples() - 14000);
        const auto fresh = LoopEngine::findBestLoop (b, rate, guided);
        ASSERT_FALSE (same (fresh, first)) << "the fixture must change the answer";
        EXPECT_TRUE (same (LoopEngine::findBestLoopRemembered (b, rate, guided), fresh));
        EXPECT_TRUE (same (LoopEngine::findBestLoopRemembered (b, rate, options), LoopEngine::findBestLoop (b, rate, options)));
    }
    LoopEngine::forgetRememberedSearches();
}

TEST (RememberedSearch, SnapsAndCrossfadeChoicesAnswerOnlyTheSameFrames)
{
    // A snap or crossfade choice asked again on the same frames is answered from memory; after
    // the frames it reads changed in place it must give what a fresh one gives.
    const double rate = 44100.0;
    auto b = makeTone (rate, 2.0, 1.7, 0.1, [] (double) { return 1.0; }, 0.05, 200);
    LoopEngine::forgetRememberedSearches();
    auto snap = [&b] {
        int s = 30000, e = 60090;
        snapLoopToBestSeam (b, s, e, 29000, 31000, 59000, 61000);
        return std::make_pair (s, e);
    };
    auto fresh = [&] (auto ask) {
        LoopEngine::forgetRememberedSearches();
        return ask();
    };
    auto choose = [&b, rate] { return chooseXrayCrossfade (b, rate, -1, 30000, 60050, 6000); };

    const auto firstSnap = snap();
    EXPECT_EQ (snap(), firstSnap);
    const auto firstChoice = choose();
    EXPECT_EQ (choose(), firstChoice);

    // A gap right at the snapped end and the crossfaded stretch turned over, in place: asked
    // while the old answers are still remembered, each must be what a fresh one gives.
    for (int i = firstSnap.second - 40; i < firstSnap.second + 40; ++i)
        b.setSample (0, i, 0.0f);
    for (int i = 60050 - 6000; i < 60050; ++i)
        b.setSample (0, i, -b.getSample (0, i));
    const auto snapAfter = snap();
    const auto choiceAfter = choose();
    const auto freshSnap = fresh (snap);
    const auto freshChoice = fresh (choose);
    ASSERT_NE (freshSnap, firstSnap) << "the fixture must move the snap";
    ASSERT_NE (freshChoice, firstChoice) << "the fixture must change the choice";
    EXPECT_EQ (snapAfter, freshSnap);
    EXPECT_EQ (choiceAfter, freshChoice);
    LoopEngine::forgetRememberedSearches();
}


TEST (RememberedSearch, CrossfadeChoiceOnAHeldSoundAnswersOnlyThatHolding)
{
    // On the sound a road's search holds, a crossfade choice is remembered by the holding, not by
    // a copy of its frames: it must answer only questions on that sound while it is held, and a
    // sound of the same shape (held later, or not held at all) gets the choice its own frames give.
    const double rate = 44100.0;
    auto tone = makeTone (rate, 2.0, 1.7, 0.1, [] (double) { return 1.0; }, 0.05, 200);
    const auto a = std::make_shared<const juce::AudioBuffer<float>> (tone);
    for (int i = 60050 - 6000; i < 60050; ++i)
        tone.setSample (0, i, -tone.getSample (0, i));
    const auto b = std::make_shared<const juce::AudioBuffer<float>> (tone);
    auto choose = [rate] (const juce::AudioBuffer<float>& sound) { return chooseXrayCrossfade (sound, rate, -1, 30000, 60050, 6000); };
    auto fresh = [&] (const juce::AudioBuffer<float>& sound) {
        LoopEngine::forgetRememberedSearches();
        return choose (sound);
    };
    auto hold = [rate] (const std::shared_ptr<const juce::AudioBuffer<float>>& sound) {
        FindLoopOptions options;
        options.algorithm = FindLoopOptions::Algorithm::Xray;
        std::shared_ptr<const std::vector<float>> mix;
        LoopEngine::findBestLoopRemembered (sound, rate, options, mix);
    };
    const auto freshA = fresh (*a), freshB = fresh (*b);
    ASSERT_NE (freshA, freshB) << "the fixture must change the choice";

    hold (a);
    EXPECT_EQ (choose (*a), freshA);
    EXPECT_EQ (choose (*a), freshA);
    EXPECT_EQ (choose (*b), freshB) << "a sound that is not held is answered by its own frames";
    hold (b);
    EXPECT_EQ (choose (*b), freshB);
    EXPECT_EQ (choose (*a), freshA);
    hold (a);
    EXPECT_EQ (choose (*a), freshA);
    LoopEngine::forgetRememberedSearches();
}

TEST (RememberedSearch, JudgeReadsTheSearchedMixOnlyOfTheSoundItJudges)
{
    // A judge of the sound a road's search holds reads the mix that search made rather than mixing
    // the sound again (to keep a point's phase, and to choose a crossfade's curve). A judge of other
    // frames, a sound of the same shape that is not held or no longer held, must read its own: here
    // the frames about the found point and before the loop's end are turned over, which moves the
    // kept phase by half a cycle and turns the curve's correlation from in phase to opposite.
    const double rate = 44100.0;
    const int period = 200, found = 30000;
    const LoopSpan loop { 50000, 70000 };
    auto tone = makeTone (rate, 2.0, 1.8, 0.1, [] (double) { return 1.0; }, 0.0, period);
    const auto a = std::make_shared<const juce::AudioBuffer<float>> (tone);
    for (const auto& [from, to] : { std::make_pair (found - 2000, found + 2000), std::make_pair (loop.end - 6000, loop.end) })
        for (int i = from; i < to; ++i)
            tone.setSample (0, i, -tone.getSample (0, i));
    const auto b = std::make_shared<const juce::AudioBuffer<float>> (tone);

    struct Judged
    {
        int kept;
        LoopJudge::Played played;
    };
    auto judge = [rate, loop] (const juce::AudioBuffer<float>& sound) {
        LoopJudge j (sound, rate, 57, false, sound.getNumSamples());
        j.playAs (LoopPlayback::xray (4000, {}));
        return Judged { j.keepPhase (found, found + 50 * period + 37, found + 49 * period, found + 51 * period), j.played (loop) };
    };
    auto fresh = [&] (const juce::AudioBuffer<float>& sound) {
        LoopEngine::forgetRememberedSearches();
        return judge (sound);
    };
    auto hold = [rate] (const std::shared_ptr<const juce::AudioBuffer<float>>& sound) {
        FindLoopOptions options;
        options.algorithm = FindLoopOptions::Algorithm::Xray;
        std::shared_ptr<const std::vector<float>> mix;
        LoopEngine::findBestLoopRemembered (sound, rate, options, mix);
        ASSERT_NE (mix, nullptr) << "the search must keep the mix it made";
    };
    auto expectSame = [] (const Judged& j, const Judged& want, const char* what) {
        EXPECT_EQ (j.kept, want.kept) << what;
        EXPECT_EQ (j.played.crossfade, want.played.crossfade) << what;
        EXPECT_EQ (j.played.dipDb, want.played.dipDb) << what;
        EXPECT_EQ (j.played.levelStepDb, want.played.levelStepDb) << what;
        EXPECT_EQ (j.played.seamStepRatio, want.played.seamStepRatio) << what;
    };
    const auto freshA = fresh (*a), freshB = fresh (*b);
    ASSERT_GT (freshA.played.crossfade, 0);
    ASSERT_NE (freshA.kept, freshB.kept) << "the fixture must move the kept phase";
    ASSERT_GT (std::abs (freshA.played.dipDb - freshB.played.dipDb), 1.0f) << "the fixture must change the render";

    hold (a);
    expectSame (judge (*a), freshA, "the held sound, read from its search's mix");
    expectSame (judge (*b), freshB, "a sound that is not held reads its own frames");
    hold (b);
    expectSame (judge (*b), freshB, "the sound held now");
    expectSame (judge (*a), freshA, "a sound no longer held reads its own frames");
    LoopEngine::forgetRememberedSearches();
}

TEST (RememberedSearch, JudgesShareTheVariationOnlyOfTheSoundTheyJudge)
{
    // The judges of one road measure the note's own variation about the same two loops on the
    // sound its search holds: the second takes the first's measure. A judge of another sound, of
    // the same sound at another period, of the sound once it is no longer held, or one that asks
    // for the sample spread a kept measure left out, must measure for itself. Here the second
    // sound's level jitters from cycle to cycle about the loops three times as much as the first's.
    const double rate = 44100.0;
    const LoopSpan loop { 40000, 80000 }, other { 40200, 80400 };
    const auto a = std::make_shared<const juce::AudioBuffer<float>> (test::makeJitteredTone (rate, 3.0, 400, 0.1, 2.5, 3u));
    const auto b = std::make_shared<const juce::AudioBuffer<float>> (test::makeJitteredTone (rate, 3.0, 400, 0.25, 2.5));
    auto measure = [rate, loop, other] (const juce::AudioBuffer<float>& sound, int root, bool withSampleSpread) {
        const LoopJudge judge (sound, rate, root, false, sound.getNumSamples());
        return judge.variationAround (loop, other, withSampleSpread);
    };
    auto fresh = [&] (const juce::AudioBuffer<float>& sound, int root, bool withSampleSpread) {
        LoopEngine::forgetRememberedSearches();
        return measure (sound, root, withSampleSpread);
    };
    auto hold = [rate] (const std::shared_ptr<const juce::AudioBuffer<float>>& sound) { holdByAnXraySearch (sound, rate); };
    auto expectSame = [] (const CycleVariation& v, const CycleVariation& want, const char* what) {
        EXPECT_EQ (v.levelDb, want.levelDb) << what;
        EXPECT_EQ (v.dipDb, want.dipDb) << what;
        EXPECT_EQ (v.sampleSpread, want.sampleSpread) << what;
    };
    // A2 (45): about the note's own 400-frame cycle at 44.1 kHz; A3 (57): half of it.
    const auto freshA = fresh (*a, 45, false), freshB = fresh (*b, 45, false);
    const auto freshA57 = fresh (*a, 57, false), freshASpread = fresh (*a, 45, true);
    ASSERT_GT (std::abs (freshA.levelDb - freshB.levelDb), 0.5f) << "the fixture must vary the level";
    ASSERT_TRUE (freshA.levelDb != freshA57.levelDb || freshA.dipDb != freshA57.dipDb) << "the period must change the measure";
    ASSERT_GT (freshASpread.sampleSpread, 0.0f);

    hold (a);
    expectSame (measure (*a, 45, false), freshA, "the held sound");
    expectSame (measure (*a, 45, false), freshA, "the held sound, measured by another judge");
    expectSame (measure (*b, 45, false), freshB, "a sound that is not held");
    expectSame (measure (*a, 57, false), freshA57, "the held sound at another period");
    expectSame (measure (*a, 45, true), freshASpread, "with the sample spread a kept measure left out");
    hold (b);
    expectSame (measure (*b, 45, false), freshB, "the sound held now");
    expectSame (measure (*a, 45, false), freshA, "a sound no longer held");
    LoopEngine::forgetRememberedSearches();
}

TEST (RememberedSearch, LoopRegionOfTheHeldSoundIsAnsweredOnlyWhileThatHoldingLasts)
{
    // A road asks for the loop region of the sound it holds a few dozen times, and the answer
    // found under the holding stands while it lasts. The same storage rewritten after the holding
    // moved on (a note released at 2 s, then at 1.5 s), or held again, is analysed anew.
    const double rate = 44100.0;
    auto storage = std::make_shared<juce::AudioBuffer<float>> (makeTone (rate, 3.0, 2.0, 0.1, [] (double) { return 1.0; }));
    const std::shared_ptr<const juce::AudioBuffer<float>> sound = storage;
    const auto other = std::make_shared<const juce::AudioBuffer<float>> (makeTone (rate, 3.0, 10.0, 0.1, [] (double) { return 1.0; }));
    const auto earlier = makeTone (rate, 3.0, 1.5, 0.1, [] (double) { return 1.0; });
    auto fresh = [rate] (const juce::AudioBuffer<float>& b) {
        LoopEngine::forgetRememberedSearches();
        return findLoopRegion (b, rate, -1);
    };
    const auto releasedAt2 = fresh (*sound), releasedAt15 = fresh (earlier), heldToTheEnd = fresh (*other);
    ASSERT_NE (releasedAt2, releasedAt15) << "the fixture must move the region";
    ASSERT_NE (releasedAt2, heldToTheEnd);

    LoopEngine::forgetRememberedSearches();
    holdByAnXraySearch (sound, rate);
    for (int ask = 0; ask < 3; ++ask)
        EXPECT_EQ (findLoopRegion (*sound, rate, -1), releasedAt2) << "the held sound, ask " << ask;
    EXPECT_EQ (findLoopRegion (*other, rate, -1), heldToTheEnd) << "a sound that is not held";
    holdByAnXraySearch (other, rate);
    EXPECT_EQ (findLoopRegion (*other, rate, -1), heldToTheEnd) << "the sound held now";
    storage->makeCopyOf (earlier, true);
    ASSERT_EQ (storage->getReadPointer (0), sound->getReadPointer (0)) << "the rewrite must keep the storage";
    EXPECT_EQ (findLoopRegion (*sound, rate, -1), releasedAt15) << "rewritten once no longer held";
    holdByAnXraySearch (sound, rate);
    EXPECT_EQ (findLoopRegion (*sound, rate, -1), releasedAt15) << "held again, as rewritten";
    LoopEngine::forgetRememberedSearches();
}

TEST (RememberedSearch, PlacedLoopAnswersOnlyARefineOfThatLoopOnThatSound)
{
    // A loop placed after a search answers a guided search that refines exactly that loop, on
    // the same sound, with a search of the same kind; where the guided search looks (region,
    // window width, reference phase) is its own. Anything else is searched anew. The memory is
    // shared by threads: an import's workers place loops that a later Find loop's workers read.
    const double rate = 44100.0;
    const auto tone = makeTone (rate, 2.0, 1.7, 0.1, [] (double) { return 1.0; }, 0.02, 200);
    LoopEngine::forgetRememberedSearches();

    FindLoopOptions searched;
    searched.algorithm = FindLoopOptions::Algorithm::Flux;
    searched.rootNote = 52;
    searched.preferLongLoop = true;
    searched.regionStart = 20000;
    searched.regionEnd = 70000;
    searched.referenceLoopStart = 12345;
    searched.referencePeriod = 200.0f;
    LoopSearchResult found;
    found.loopStart = 30001;
    found.loopEnd = 61000;
    found.quality = 0.875f;
    const int placedStart = 30400, placedEnd = 66200;
    std::thread importWorker ([&] { LoopEngine::rememberPlacedLoop (tone, rate, searched, found, placedStart, placedEnd); });
    importWorker.join();

    // The same kind of search, looking elsewhere: another region, no reference phase, around the loop.
    auto refine = searched;
    refine.fitLoopToRegion = false;
    refine.regionStart = 25000;
    refine.regionEnd = 72000;
    refine.referenceLoopStart.reset();
    refine.referencePeriod.reset();
    refine.loopStartHint = placedStart;
    refine.loopEndHint = placedEnd;
    refine.searchFraction = 0.04f;
    refine.refineNearHint = true;

    const auto answer = LoopEngine::placedLoopFor (tone, rate, refine);
    ASSERT_TRUE (answer.has_value());
    EXPECT_EQ (answer->loopStart, placedStart);
    EXPECT_EQ (answer->loopEnd, placedEnd);
    EXPECT_EQ (answer->crossfadeSamples, 0);
    EXPECT_EQ (answer->quality, found.quality);

    auto changedSound = tone;
    changedSound.setSample (0, 50000, changedSound.getSample (0, 50000) + 1.0e-3f);
    juce::AudioBuffer<float> stereo (2, tone.getNumSamples());
    stereo.copyFrom (0, 0, tone, 0, 0, tone.getNumSamples());
    stereo.copyFrom (1, 0, tone, 0, 0, tone.getNumSamples());

    struct Case
    {
        const char* what;
        std::function<void (FindLoopOptions&)> change;
        const juce::AudioBuffer<float>* sound;
        double rate;
    };
    const Case searchedAnew[] = {
        { "one sample of the sound differs", [] (FindLoopOptions&) {}, &changedSound, rate },
        { "another channel count", [] (FindLoopOptions&) {}, &stereo, rate },
        { "another rate", [] (FindLoopOptions&) {}, &tone, 48000.0 },
        { "another root note", [] (FindLoopOptions& o) { o.rootNote = 53; }, &tone, rate },
        { "no root note", [] (FindLoopOptions& o) { o.rootNote.reset(); }, &tone, rate },
        { "another algorithm", [] (FindLoopOptions& o) { o.algorithm = FindLoopOptions::Algorithm::Xray; }, &tone, rate },
        { "no preference for long loops", [] (FindLoopOptions& o) { o.preferLongLoop = false; }, &tone, rate },
        { "another seam weight", [] (FindLoopOptions& o) { o.correlationWeight = 0.5f; }, &tone, rate },
        { "another Helix assist", [] (FindLoopOptions& o) { o.helixAssistPercent = 40; }, &tone, rate },
        { "the start a frame off", [] (FindLoopOptions& o) { o.loopStartHint = placedStart + 1; }, &tone, rate },
        { "the end a frame off", [] (FindLoopOptions& o) { o.loopEndHint = placedEnd - 1; }, &tone, rate },
        { "the loop the search found, not the placed one",
          [&] (FindLoopOptions& o) { o.loopStartHint = found.loopStart; o.loopEndHint = found.loopEnd; }, &tone, rate },
        { "no hint", [] (FindLoopOptions& o) { o.loopStartHint.reset(); o.loopEndHint.reset(); }, &tone, rate },
    };
    for (const auto& c : searchedAnew)
    {
        SCOPED_TRACE (c.what);
        auto options = refine;
        c.change (options);
        EXPECT_FALSE (LoopEngine::placedLoopFor (*c.sound, c.rate, options).has_value());
    }

    // Forgetting empties it for every thread.
    LoopEngine::forgetRememberedSearches();
    EXPECT_FALSE (LoopEngine::placedLoopFor (tone, rate, refine).has_value());
}

TEST (LoopAcceptance, HardSeamThatStepsMovesByWholePeriodsToAJoin)
{
    // A Flux loop whose hard seam steps as played moves its start and end by whole periods (each
    // point matched to its own surroundings, so the seam keeps its phase) to the nearest loop that
    // joins: level within 1 dB across the jump, jump within twice the loop's own steps. A loop
    // that joins already is left alone, and so is one that no such move can mend.
    const double rate = 44100.0;
    const int releaseFrame = (int) std::lround (2.5 * rate);
    const int earliest = (int) std::lround (0.15 * rate), minLength = (int) std::lround (0.2 * rate);
    struct Case
    {
        const char* name;
        juce::AudioBuffer<float> audio;
        int rootNote;
        LoopSpan loop;
        bool mendable;
    };
    const int period = 200;
    // The level swells to a peak at 1.4 s and falls again, as a slow beat does.
    auto swell = [] (double t) { return 0.75 + 0.25 * std::cos (2.0 * kPi * 0.4 * (t - 1.4)); };
    const auto vibrato = test::makeVibratoTone (rate, 3.0, 22, 2.5);
    const double p22 = rate / (440.0 * std::pow (2.0, (22 - 69) / 12.0));
    const int vibratoStart = 44100 + 1050;
    const Case cases[] = {
        { "level swell", makeTone (rate, 3.0, 2.5, 0.15, swell, 0.0, period), -1, { 22000, 22000 + 250 * period }, true },
        // A loop of whole periods that ends half a vibrato cycle away from the start's.
        { "vibrato", vibrato, 22, { vibratoStart, vibratoStart + (int) std::lround (9.0 * p22) }, true },
        { "steady", makeTone (rate, 3.0, 2.5, 0.15, [] (double) { return 1.0; }, 0.0, period), -1, { 30000, 30000 + 300 * period }, false },
        // 12 dB a second: no loop of 0.2 s holds its level within 1 dB.
        { "fading", makeTone (rate, 3.0, 2.5, 0.15, [] (double t) { return std::pow (10.0, -12.0 * t / 20.0); }, 0.0, period), -1,
          { 22000, 22000 + 250 * period }, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const LoopJudge judge (c.audio, rate, c.rootNote, true, releaseFrame);
        ASSERT_TRUE (judge.period().has_value());
        const bool joinsNow = judge.joinsCleanly (c.loop);
        const auto joined = joinHardSeamCleanly (judge, c.loop, earliest, minLength, 0, releaseFrame, 0, releaseFrame, false);
        if (! c.mendable)
        {
            EXPECT_EQ (joined.start, c.loop.start);
            EXPECT_EQ (joined.end, c.loop.end);
            continue;
        }
        ASSERT_FALSE (joinsNow) << "the fixture must step";
        EXPECT_TRUE (judge.joinsCleanly (joined)) << joined.start << ".." << joined.end;
        const auto m = judge.playedHardSeam (joined);
        EXPECT_LE (m.levelStepDb, 1.0f);
        EXPECT_LE (m.seamStepRatio, 2.0f);
        EXPECT_GE (joined.start, earliest);
        EXPECT_LE (joined.end, releaseFrame);
        EXPECT_GE (joined.end - joined.start, minLength);
        // Whole periods from the points the search found.
        const double p = (double) *judge.period();
        for (auto [moved, found] : { std::pair { joined.start, c.loop.start }, std::pair { joined.end, c.loop.end } })
        {
            const double periods = (moved - found) / p;
            EXPECT_NEAR (periods, std::round (periods), c.rootNote >= 0 ? 0.1 : 0.01) << moved << " from " << found;
        }
    }

    // Windows that hold a loop that joins keep it inside them, whether it may leave them or not;
    // windows that hold none keep the loop unless it may leave them. On the swell a loop's cycle
    // keeps its shape across the jump only where the level moves alike at both ends, about its
    // crest (1.4 s): the windows hold such loops.
    const auto swollen = makeTone (rate, 3.0, 2.5, 0.15, swell, 0.0, period);
    const LoopJudge judge (swollen, rate, -1, true, releaseFrame);
    const LoopSpan loop { 22000, 22000 + 250 * period };
    for (bool mayLeave : { false, true })
    {
        const auto inside = joinHardSeamCleanly (judge, loop, earliest, minLength, 45000, 58000, 64000, 100000, mayLeave);
        EXPECT_TRUE (judge.joinsCleanly (inside)) << inside.start << ".." << inside.end;
        EXPECT_GE (inside.start, 45000);
        EXPECT_LE (inside.start, 58000);
        EXPECT_GE (inside.end, 64000);
        EXPECT_LE (inside.end, 100000);
    }
    // Starts before 0.3 s and ends after 1.7 s: the level at one is far below the other's.
    const auto kept = joinHardSeamCleanly (judge, loop, earliest, minLength, earliest, 13000, 75000, 100000, false);
    EXPECT_EQ (kept.start, loop.start);
    EXPECT_EQ (kept.end, loop.end);
    const auto left = joinHardSeamCleanly (judge, loop, earliest, minLength, earliest, 13000, 75000, 100000, true);
    EXPECT_TRUE (judge.joinsCleanly (left)) << left.start << ".." << left.end;
}

TEST (LoopAcceptance, HardSeamOfAStruckNoteShortensWhereItsPartialsDriftOverALongLoop)
{
    // A struck string: its partials lie a little above whole multiples of the fundamental, so
    // over a loop of whole periods they drift from where they started, the more the longer the
    // loop. A long loop's level and steps join, but the frames around its jump differ from the
    // audio they replace by many times what the note differs by from one cycle to the next. No
    // long loop in windows that ask for one joins; the shortest loops from the loop's start on do
    // by their frames. Windows that hold them (the whole steady part) get one; windows that hold
    // none keep the loop unless the path lets it leave them. Every loop keeps the note's pitch.
    // By the shape of its cycle no loop of 0.2 s or more joins anywhere on this note (its sixth
    // partial drifts a twelfth of a cycle over the shortest): the shortest plays the least of
    // that drift, far less than the long loop.
    const double rate = 44100.0, f0 = 440.0 * std::pow (2.0, 10.0 / 12.0);
    const int frames = (int) std::lround (3.0 * rate), releaseFrame = (int) std::lround (2.5 * rate);
    juce::AudioBuffer<float> struck (1, frames);
    for (int i = 0; i < frames; ++i)
    {
        const double t = i / rate;
        double v = 0.0;
        for (int h = 1; h <= 6; ++h)
            v += std::pow (10.0, -(0.3 + 0.1 * h) * t / 20.0) / std::pow (h, 1.1)
                 * std::sin (2.0 * kPi * f0 * h * std::sqrt (1.0 + 5.0e-6 * h * h) * t + 0.3 * h);
        const double envelope = std::min (1.0, t / 0.004) * (i < releaseFrame ? 1.0 : std::exp (-(i - releaseFrame) / rate / 0.15));
        struck.setSample (0, i, (float) (0.5 * envelope * v));
    }
    const LoopJudge judge (struck, rate, 79, true, releaseFrame);
    const double period = (double) *judge.period();
    const int earliest = (int) std::lround (0.15 * rate), minLength = (int) std::lround (0.2 * rate);
    const auto loop = judge.keepPitch ({ 55000, 55000 + (int) std::lround (748 * period) });
    ASSERT_EQ (judge.joinRank (loop), 1) << "the fixture's long loop must join by its level and steps only";

    auto expectJoinsKeepingPitch = [&] (LoopSpan joined) {
        SCOPED_TRACE (std::to_string (joined.start) + ".." + std::to_string (joined.end));
        EXPECT_EQ (judge.joinRankByFrames (joined), 2);
        EXPECT_LT (judge.cycleSeam (joined).jump, 0.5 * judge.cycleSeam (loop).jump);
        EXPECT_GE (joined.start, loop.start) << "nearer the attack";
        EXPECT_LE (joined.end, releaseFrame);
        EXPECT_GE (joined.end - joined.start, minLength);
        EXPECT_LT (joined.end - joined.start, loop.end - loop.start);
        const auto pitched = judge.keepPitch (joined);
        EXPECT_EQ (pitched.end, joined.end) << "off the note's pitch";
    };
    // The whole steady part as the windows, as the import's final placement gives them.
    expectJoinsKeepingPitch (joinHardSeamCleanly (judge, loop, earliest, minLength, earliest, releaseFrame - minLength,
                                                  earliest + minLength, releaseFrame, false));
    // Windows of long loops only (an Easy editor's): kept, or left for a shorter loop that joins.
    const int startHi = 70000, endLo = 85000;
    const auto kept = joinHardSeamCleanly (judge, loop, earliest, minLength, loop.start, startHi, endLo, releaseFrame, false);
    EXPECT_FALSE (judge.joinsCleanly (kept)) << "a long loop in the windows joins: the case tests nothing";
    EXPECT_GE (kept.start, loop.start);
    EXPECT_LE (kept.start, startHi);
    EXPECT_GE (kept.end, endLo);
    expectJoinsKeepingPitch (joinHardSeamCleanly (judge, loop, earliest, minLength, loop.start, startHi, endLo, releaseFrame, true));
}

TEST (LoopAcceptance, HardSeamOfABeatingPairMovesBeforeItsStartToTheCrestOfTheBeat)
{
    // Two voices half a cent apart at 932 Hz (96 kHz, stereo), in phase 1.6 s in: over any loop
    // of 0.2 s or more the second voice drifts from whole periods of the first, and the two ends
    // of a whole-period loop play alike only where that drift is symmetric about the loop, about
    // the crest of the beat. A loop from the crest on joins by its level and steps but not by its
    // frames, and no loop from its start on does; the mend goes to an earlier start, after the
    // earliest start, that joins and keeps the pitch. Windows that hold no earlier start keep the
    // loop unless the path lets it leave them; an earliest start after every start that joins
    // keeps it too.
    const double rate = 96000.0, f0 = 440.0 * std::pow (2.0, 13.0 / 12.0), f2 = f0 * std::pow (2.0, 0.5 / 1200.0);
    const int frames = (int) std::lround (2.8 * rate);
    const double amps[] = { 1.0, 0.55, 0.32, 0.21, 0.12 }, phases[] = { 0.0, 0.7, 1.9, 2.6, 4.1 };
    auto voice = [&] (double phase) {
        double v = 0.0;
        for (int h = 0; h < 5; ++h)
            v += amps[h] * std::sin ((h + 1) * phase + phases[h]);
        return v;
    };
    juce::AudioBuffer<float> pair (2, frames);
    for (int i = 0; i < frames; ++i)
    {
        const double t = i / rate;
        const double v1 = voice (2.0 * kPi * f0 * t), v2 = voice (2.0 * kPi * f2 * t - 2.0 * kPi * (f2 - f0) * 1.6);
        const double envelope = 0.5 * std::min (1.0, t / 0.03);
        pair.setSample (0, i, (float) (envelope * (v1 + 0.25 * v2) / 1.25));
        pair.setSample (1, i, (float) (envelope * (0.9 * v1 + 0.3 * v2) / 1.2));
    }
    const int earliest = (int) std::lround (1.365 * rate), sustainEnd = (int) std::lround (1.94 * rate);
    const int minLength = (int) std::lround (0.2 * rate);
    const LoopJudge judge (pair, rate, 82, true, sustainEnd);
    const int crest = (int) std::lround (1.6 * rate);
    const auto loop = judge.keepPitch ({ crest, crest + (int) std::lround (240.0 * (double) *judge.period()) });
    ASSERT_EQ (judge.joinRank (loop), 1) << "the fixture's loop must join by its level and steps only";
    const int startLo = (int) std::lround (1.535 * rate), endLo = (int) std::lround (1.84 * rate),
              endHi = (int) std::lround (1.87 * rate);

    // By the shape of its cycle no loop of 0.2 s or more joins on this pair (the least jump
    // is over twice the note's own change): the mend joins by its frames, and its cycle jumps
    // far less than the loop's.
    const auto mended = joinHardSeamCleanly (judge, loop, earliest, minLength, startLo, loop.start, endLo, endHi, true);
    SCOPED_TRACE (std::to_string (mended.start) + ".." + std::to_string (mended.end));
    EXPECT_EQ (judge.joinRankByFrames (mended), 2);
    EXPECT_LT (judge.cycleSeam (mended).jump, 0.1 * judge.cycleSeam (loop).jump);
    EXPECT_LT (mended.start, loop.start);
    EXPECT_GE (mended.start, earliest) << "in the attack";
    EXPECT_LE (mended.end, sustainEnd);
    EXPECT_GE (mended.end - mended.start, minLength);
    EXPECT_EQ (judge.keepPitch (mended).end, mended.end) << "off the note's pitch";
    for (int ch = 0; ch < 2; ++ch)
        EXPECT_LE (hardSeamMismatch (pair.getReadPointer (ch), frames, mended.start, mended.end),
                   seamMismatchTolerance (pair.getReadPointer (ch), frames, mended, judge.period()))
            << "channel " << ch;

    // The windows hold no earlier start: kept unless the loop may leave them.
    const auto kept = joinHardSeamCleanly (judge, loop, earliest, minLength, loop.start, loop.start, endLo, endHi, false);
    EXPECT_EQ (kept.start, loop.start);
    EXPECT_EQ (kept.end, loop.end);
    // Every start that joins lies before the earliest start: nothing nearer the attack is taken.
    const auto late = joinHardSeamCleanly (judge, loop, loop.start - 100, minLength, loop.start - 100, loop.start, endLo,
                                           endHi, true);
    EXPECT_GE (late.start, loop.start - 100);
    EXPECT_FALSE (judge.joinsCleanly (late));
}

TEST (CycleVariation, MeasuresWhatTheNoteDoesByItselfNotItsDrift)
{
    // What a note varies by from one stretch of whole cycles to the next: nothing on a steady
    // tone, next to nothing on a steady decay (a drift is not variation), over a dB where a
    // player's level jitters from cycle to cycle, and frame by frame on a note in noise.
    const double rate = 44100.0;
    const int period = 400;
    struct Case
    {
        const char* name;
        juce::AudioBuffer<float> audio;
        float levelLo, levelHi, spreadLo, spreadHi;
    };
    const Case cases[] = {
        { "steady", makeTone (rate, 3.0, 2.5, 0.15, [] (double) { return 1.0; }, 0.0, period), 0.0f, 0.02f, 0.0f, 1.0e-4f },
        { "decaying 3 dB/s", makeTone (rate, 3.0, 2.5, 0.15, [] (double t) { return std::pow (10.0, -3.0 * t / 20.0); }, 0.0, period),
          0.0f, 0.15f, 0.0f, 0.01f },
        { "jittered 25 %", test::makeJitteredTone (rate, 3.0, period, 0.25, 2.5), 1.0f, 4.0f, 0.005f, 1.0f },
        { "in noise", makeTone (rate, 3.0, 2.5, 0.15, [] (double) { return 1.0; }, 0.2, period), 0.0f, 0.5f, 0.02f, 1.0f },
    };
    const auto p = std::optional<float> ((float) period);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto v = cycleVariationOf (c.audio, rate, p, 20000, 100000);
        EXPECT_GE (v.levelDb, c.levelLo);
        EXPECT_LE (v.levelDb, c.levelHi);
        EXPECT_GE (v.sampleSpread, c.spreadLo);
        EXPECT_LE (v.sampleSpread, c.spreadHi);
        EXPECT_EQ (v.hardSeamLevelToleranceDb(), std::max (1.0f, v.levelDb));
        // Too short a stretch, or one outside the sound, says nothing.
        const auto none = cycleVariationOf (c.audio, rate, p, 20000, 21000);
        EXPECT_EQ (none.levelDb, 0.0f);
        EXPECT_EQ (none.dipDb, 0.0f);
        const auto outside = cycleVariationOf (c.audio, rate, p, 200000, 300000);
        EXPECT_EQ (outside.levelDb, 0.0f);
        EXPECT_EQ (outside.sampleSpread, 0.0f);
    }
}

TEST (CycleVariation, DipsAreTakenOnTwentyMillisecondStretchesOfWholeCycles)
{
    // A note's own dips are taken on stretches of whole cycles covering 20 ms, its level steps on
    // ones covering 1024 frames. Where whole cycles make both one length (a low note: a period or
    // two covers either), the dips read the levels the steps read; elsewhere each reads its own.
    // Each case is checked against the definition taken here frame by frame.
    struct Case
    {
        double rate;
        int period; // 0: no period counts
        bool sameLength;
    };
    const Case cases[] = {
        { 44100.0, 400, true },   // 3 cycles either way
        { 44100.0, 300, false },  // 4 cycles against 3
        { 48000.0, 1038, true },  // A#1: one cycle covers both
        { 96000.0, 1000, true },  // 2 cycles either way
        { 96000.0, 0, false },    // 1024 frames against 1920
        { 96000.0, 700, false },  // 2 cycles against 3
    };
    auto covering = [] (int frames, int period) {
        return period > 0 ? std::max (1, (int) std::lround (std::ceil ((double) frames / period) * period)) : frames;
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (::testing::Message() << c.rate << " Hz, period " << c.period);
        const auto tone = test::makeJitteredTone (c.rate, 3.0, std::max (c.period, 500), 0.25, 2.5);
        const int from = (int) (0.2 * c.rate), to = (int) (2.2 * c.rate);
        const std::optional<float> period = c.period > 0 ? std::optional<float> ((float) c.period) : std::nullopt;
        const int levelLength = covering (1024, c.period), dipLength = covering ((int) std::lround (0.02 * c.rate), c.period);
        ASSERT_EQ (levelLength == dipLength, c.sameLength) << "the case must be what it says";

        const float* x = tone.getReadPointer (0);
        std::vector<double> levels;
        for (int a = from; a + dipLength <= to; a += dipLength)
        {
            double sum = 0.0;
            for (int i = a; i < a + dipLength; ++i)
                sum += (double) x[i] * x[i];
            levels.push_back (std::sqrt (sum / dipLength));
        }
        std::vector<float> dips;
        for (size_t k = 1; k + 1 < levels.size(); ++k)
            if (const double sides = std::min (levels[k - 1], levels[k + 1]); sides > 1.0e-9)
                dips.push_back ((float) std::max (0.0, -20.0 * std::log10 (std::max (levels[k], 1.0e-12) / sides)));
        ASSERT_GE (dips.size(), 3u);
        auto at = dips.begin() + (std::ptrdiff_t) std::floor (0.9 * (double) (dips.size() - 1));
        std::nth_element (dips.begin(), at, dips.end());
        ASSERT_GT (*at, 0.05f) << "the note must dip by itself";

        const auto v = cycleVariationOf (x, tone.getNumSamples(), c.rate, period, from, to);
        EXPECT_NEAR (v.dipDb, *at, 1.0e-4f);
        // Without its sample spread, the same levels.
        EXPECT_EQ (cycleVariationOf (x, tone.getNumSamples(), c.rate, period, from, to, false).dipDb, v.dipDb);
    }
}

TEST (LoopAcceptance, VaryingNotesLoopIsNotRefusedForALevelStepTheNoteMakesItself)
{
    // A note whose level jitters from cycle to cycle steps across any loop's jump by what it
    // steps from one stretch of cycles to the next. A loop of whole periods whose step is above
    // the fixed 1 dB but within the note's own variation joins as played: the mend leaves it and
    // its score takes nothing off. The same step on a steady note that swells is still refused.
    const double rate = 44100.0;
    const int period = 400;
    const auto jittered = test::makeJitteredTone (rate, 3.0, period, 0.25, 2.5);
    const int releaseFrame = (int) std::lround (2.5 * rate);
    const LoopJudge judge (jittered, rate, -1, true, releaseFrame);
    ASSERT_TRUE (judge.period().has_value());
    const LoopSpan loop { 40000, 40000 + 63 * period };
    const auto played = judge.playedHardSeam (loop);
    ASSERT_GT (played.levelStepDb, 1.1f) << "the fixture's loop must step above the fixed 1 dB";
    ASSERT_LT (played.levelStepDb, cycleVariationOf (jittered, rate, judge.period(), loop.start - 1024, loop.end).levelDb)
        << "the fixture's loop must step within the note's own variation";
    EXPECT_LE (played.seamStepRatio, 2.0f);
    EXPECT_TRUE (judge.joinsCleanly (loop)) << "refused by the fixed 1 dB: step " << played.levelStepDb;
    EXPECT_TRUE (hardSeamJoinsCleanly (jittered, loop, judge.period()));
    EXPECT_FLOAT_EQ (judge.score (loop), measureSeamQuality (jittered, loop.start, loop.end, rate, -1, 0, true));
    const auto mended = joinHardSeamCleanly (judge, loop, 6615, 8820, 0, releaseFrame, 0, releaseFrame, false);
    EXPECT_EQ (mended.start, loop.start);
    EXPECT_EQ (mended.end, loop.end);
    // Judged as played: it replaces a loop that ticks (a third of a period off), never the other way round.
    const LoopSpan ticking { loop.start, loop.end + period / 3 };
    ASSERT_FALSE (judge.joinsCleanly (ticking));
    EXPECT_TRUE (judge.acceptable (loop, ticking));
    EXPECT_FALSE (judge.acceptable (ticking, loop));

    // Rising 0.8 dB a second, steady otherwise: 1.5 s of loop steps 1.2 dB, which the note never does.
    const auto swell = makeTone (rate, 3.0, 2.5, 0.15, [] (double t) { return std::pow (10.0, 0.8 * t / 20.0); }, 0.0, period);
    const LoopJudge steady (swell, rate, -1, true, releaseFrame);
    const LoopSpan over { 40000, 40000 + 165 * period };
    ASSERT_GT (steady.playedHardSeam (over).levelStepDb, 1.1f);
    EXPECT_FALSE (steady.joinsCleanly (over));
    EXPECT_LT (steady.score (over), measureSeamQuality (swell, over.start, over.end, rate, -1, 0, true));
}

TEST (LoopAcceptance, CrossfadeKeepsItsLengthByMovingTheLoopLater)
{
    // A loop that starts so soon after the attack that its crossfade's lead-in would reach into
    // the attack moves later by whole periods, its length kept, so the render gets the whole
    // crossfade it asks for. Where the windows (or the sound) leave no room for that, or the loop
    // has no crossfade or was set by hand, it stays.
    const double rate = 44100.0;
    const int period = 200;
    const auto tone = makeTone (rate, 3.0, 2.8, 0.1, [] (double) { return 1.0; }, 0.0, period);
    SampleModel base;
    base.audio = tone;
    base.sampleRate = rate;
    base.numberOfChannels = 1;
    base.length = tone.getNumSamples();
    base.hasExistingLoop = true;
    const int attackEnd = attackEndOf (base);
    base.loopStart = attackEnd + 2000;
    base.loopEnd = base.loopStart + 300 * period;
    const int n = tone.getNumSamples();

    struct Case
    {
        const char* name;
        std::function<void (SampleModel&)> set;
        int startHi, endHi;
        bool moves;
    };
    const Case cases[] = {
        { "X-ray", [] (SampleModel& s) { s.crossfadeSamples = 8000; }, n, n, true },
        { "Helix", [] (SampleModel& s) { s.helixMode = true; s.helixAssistPercent = 100; }, n, n, true },
        { "start window too narrow", [] (SampleModel& s) { s.crossfadeSamples = 8000; }, (int) base.loopStart + 3000, n, false },
        { "end window too narrow", [] (SampleModel& s) { s.crossfadeSamples = 8000; }, n, (int) base.loopEnd + 3000, false },
        { "no crossfade", [] (SampleModel& s) { s.crossfadeSamples = 0; }, n, n, false },
        { "Flux", [] (SampleModel& s) { s.fluxMode = true; }, n, n, false },
        { "set by hand", [] (SampleModel& s) { s.crossfadeSamples = 8000; s.loopBoundsAuthority = 1; }, n, n, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        SampleModel s = base;
        c.set (s);
        const auto later = loopKeepingCrossfadeLength (s, c.startHi, c.endHi);
        if (! c.moves)
        {
            EXPECT_EQ (later.start, (int) s.loopStart);
            EXPECT_EQ (later.end, (int) s.loopEnd);
            continue;
        }
        const char* tag = s.helixMode ? "helix" : "algo1";
        const int length = (int) (s.loopEnd - s.loopStart);
        const int wanted = LoopEngine::effectiveCrossfadeLength (length, 2 * length, s.crossfadeSamples, 2 * length, rate, -1, tag,
                                                                 s.helixAssistPercent);
        ASSERT_LT (LoopEngine::effectiveCrossfadeLength ((int) s.loopStart, (int) s.loopEnd, s.crossfadeSamples, n, rate, -1, tag,
                                                         s.helixAssistPercent),
                   wanted)
            << "the fixture's crossfade must be cut short where the loop starts";
        EXPECT_GE (later.start - wanted, attackEnd);
        EXPECT_EQ (later.end - later.start, length);
        EXPECT_EQ ((later.start - (int) s.loopStart) % period, 0);
        EXPECT_LE (later.end, sustainEndOf (s));
        EXPECT_EQ (LoopEngine::effectiveCrossfadeLength (later.start, later.end, s.crossfadeSamples, n, rate, -1, tag,
                                                         s.helixAssistPercent),
                   wanted);
        if (! s.helixMode)
            EXPECT_EQ (chooseXrayCrossfade (tone, rate, -1, later.start, later.end, s.crossfadeSamples).first, s.crossfadeSamples);
    }
}

TEST (LoopAcceptance, XrayCrossfadeIsNotShortenedForDipsTheNoteMakesByItself)
{
    // The chooser shortens a crossfade whose render dips. A note whose level wobbles by itself
    // (here +-4 dB in steps every 25 ms, as a rough bow or a shaky breath) dips more than the
    // fixed limit without any crossfade; a shorter crossfade would not mend that, so its dip is
    // held to the note's own. A steady note, and a dip far beyond the note's own (sides in
    // anti-phase), are still shortened.
    const double rate = 44100.0;
    const int period = 200, request = 8000, start = 40000;
    auto wobble = [] (double depthDb) {
        return [depthDb] (double t) {
            uint32_t h = (uint32_t) (t / 0.025) * 2654435761u ^ 0x9e3779b9u;
            h ^= h >> 15;
            h *= 2246822519u;
            h ^= h >> 13;
            const double u = (double) (h & 0xffff) / 65535.0 * 2.0 - 1.0;
            return std::pow (10.0, depthDb * u / 20.0);
        };
    };
    struct Case
    {
        const char* name;
        double wobbleDb;
        int offPeriod; ///< frames the loop end lies off whole periods (the sides' phase differs)
        bool keepsLength;
    };
    const Case cases[] = {
        { "steady note, sides a quarter period apart", 0.0, 50, false },
        { "wobbling note, sides a quarter period apart", 4.0, 50, true },
        { "wobbling note, sides in anti-phase", 4.0, 100, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto tone = makeTone (rate, 3.0, 2.8, 0.1, wobble (c.wobbleDb), 0.0, period);
        const int end = start + 300 * period + c.offPeriod;
        if (c.wobbleDb > 0.0)
            ASSERT_GT (cycleVariationOf (tone, rate, (float) period, start - 1024, end).dipDb, 0.9f)
                << "the fixture must dip by itself";
        forgetRememberedCrossfades();
        const auto chosen = chooseXrayCrossfade (tone, rate, -1, start, end, request);
        if (c.keepsLength)
            EXPECT_EQ (chosen.first, request);
        else
            EXPECT_LT (chosen.first, request);
    }
}

namespace
{
/** A struck note as a piano plays it: six partials, each a little sharper than a whole multiple
    (stretch x h^2), decaying faster the higher they are (decayDbPerSecond x (0.8 + 0.2 h)), at
    the root note's pitch, and a release from `releaseAt`. */
juce::AudioBuffer<float> makeStruckNote (double rate, double seconds, int key, double decayDbPerSecond, double stretch,
                                         double releaseAt)
{
    const int n = (int) std::lround (seconds * rate);
    const double f0 = 440.0 * std::pow (2.0, (key - 69) / 12.0);
    juce::AudioBuffer<float> b (1, n);
    for (int i = 0; i < n; ++i)
    {
        const double t = i / rate;
        double v = 0.0;
        for (int h = 1; h <= 6 && f0 * h < 0.45 * rate; ++h)
            v += std::pow (10.0, -decayDbPerSecond * (0.8 + 0.2 * h) * t / 20.0) / std::pow (h, 1.1)
                 * std::sin (2.0 * kPi * f0 * h * std::sqrt (1.0 + stretch * h * h) * t + 0.3 * h);
        if (t < 0.004)
            v *= t / 0.004;
        if (t >= releaseAt)
            v *= std::exp (-(t - releaseAt) / 0.15);
        b.setSample (0, i, (float) (0.25 * v));
    }
    return b;
}
} // namespace

TEST (LoopAcceptance, FinalPlacementKeepsThePitchWhereverItMendsTheSeam)
{
    // The last step of every path decides where a loop ends: a whole number of the note's own
    // cycles and, for a hard seam, a join within the note's own cycle-to-cycle
    // difference. On a struck note whose partials drift apart over the loop a long loop joins
    // nowhere and a short one only at some phases of the cycle: the mend finds such a loop among
    // loops that keep the pitch, never a few frames off whole cycles where the frames happen to
    // match. A seam it chooses is never one whose slopes the seam measure reads as opposite.
    // By the shape of its cycle no loop joins on these notes (each partial decays at its own
    // rate and drifts from whole cycles): the placed loop joins no worse than the given one, and
    // its cycle jumps far less.
    struct Case
    {
        const char* name;
        double rate;
        int key;
        double decayDbPerSecond, stretch;
        double loopSeconds;
    };
    const Case cases[] = {
        { "decaying C2 at 48 kHz", 48000.0, 36, 3.0, 5.0e-6, 0.3 },
        { "slowly decaying C5", 44100.0, 72, 0.5, 5.0e-6, 1.0 },
        { "slowly decaying A3", 44100.0, 57, 0.5, 5.0e-6, 1.0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        SampleModel s;
        s.sampleRate = c.rate;
        s.numberOfChannels = 1;
        s.audio = makeStruckNote (c.rate, 3.0, c.key, c.decayDbPerSecond, c.stretch, 2.5);
        s.length = s.audio.get().getNumSamples();
        s.rootNote = c.key;
        s.fluxMode = true;
        s.hasExistingLoop = true;
        const LoopJudge judge (s);
        const double period = *judge.period();
        // A loop of whole cycles from just after the attack, as a search may place it.
        const int start = attackEndOf (s);
        const auto given = judge.keepPitch ({ start, start + (int) std::lround (std::round (c.loopSeconds * c.rate / period) * period) });
        ASSERT_FALSE (judge.joinsCleanly (given)) << "the fixture's seam must not join";
        s.loopStart = given.start;
        s.loopEnd = given.end;
        placeSampleLoopFinally (s);
        const LoopSpan placed { (int) s.loopStart, (int) s.loopEnd };
        const int length = placed.end - placed.start;
        const double cycles = length / period;
        EXPECT_GE (judge.joinRank (placed), judge.joinRank (given)) << placed.start << ".." << placed.end;
        EXPECT_LT (judge.cycleSeam (placed).jump, 0.5 * judge.cycleSeam (given).jump) << placed.start << ".." << placed.end;
        // Played over and over it keeps the note's pitch within 2 cents (the end lies within 1 cent
        // of the note's own cycles as their surroundings match; the fundamental may differ a little).
        EXPECT_LE (std::abs (1200.0 * std::log2 (length / (std::round (cycles) * period))), 2.0)
            << placed.start << ".." << placed.end << ": " << cycles << " cycles";
        EXPECT_GT (measureSeamQuality (s.audio.get(), placed.start, placed.end, c.rate, c.key, 0, true), 35.0f);
        EXPECT_LE (placed.end, judge.sustainEndFrame());
        EXPECT_GE (placed.start, attackEndOf (s));
    }
}

TEST (SteadyPart, EndsBeforeTheReleaseOfBeatingPairsHeldBriefly)
{
    // Two voices 6, 9 and 12 cents apart, the second at 0.3 of the first, held 0.2-0.7 s before a
    // release of 4-9 dB/s, on keys E1 to D#5, drawn as the survey draws them (seeds 8080 and
    // 4242). Their beat swings the level by up to 12 dB/s, faster than the release falls: during
    // the hold it can carry the level down from its top as a release would, and under the release
    // lift it back, so the knee of hold and release hides in the swing or lands far down the
    // release. A beat that lifts a short hold into a top the release then follows, or holds it
    // near its top to the end of the hold, looks from the total level alone like a crescendo or
    // a held level; the note's partials show the release, which lowers them together. Of these
    // 168 notes 48 ran into the release once and 44 with the total level alone; 2 still do (both
    // 12 cents apart, whose beat hides the release wholly), so this holds the count, and every
    // note keeps room for a loop of a few cycles.
    struct Draw
    {
        uint32_t seed;
        double detune;
        int notes;
    };
    int late = 0;
    for (const auto& draw : { Draw { 8080u, 6.0, 36 }, Draw { 4242u, 6.0, 36 }, Draw { 8080u, 9.0, 24 }, Draw { 8080u, 12.0, 24 },
                              Draw { 4242u, 9.0, 24 }, Draw { 4242u, 12.0, 24 } })
    {
        uint32_t state = test::surveyDrawState (test::SurveyFamily::pair, draw.seed,
                                                (uint32_t) (draw.detune != 6.0 ? draw.detune * 1000.0 : 0.0));
        for (int i = 0; i < draw.notes; ++i)
        {
            auto spec = test::randomSurveySpec (test::SurveyFamily::pair, state);
            spec.detuneCents = draw.detune;
            const auto note = test::makeSurveyNote (spec);
            SCOPED_TRACE (note.name);
            const auto region = findLoopRegion (note.buffer, note.sampleRate, -1);
            late += region.second >= note.releaseStart ? 1 : 0;
            EXPECT_GE (region.second - region.first, (int) std::lround (0.02 * note.sampleRate)) << "no room for a loop";
        }
    }
    EXPECT_LE (late, 2) << "loop regions running into the release";
}

TEST (SteadyPart, ABeatsPeriodIsReadFromTheLevelAndItsHoldOverWholeBeats)
{
    // Chunk levels (dB) of 5 ms: a beat's swing of a few dB about a held level, with and without a
    // slow decay, a release after it, and noise of its own. The period is read where the stretch
    // holds two beats at least; a level that only falls, or only jitters, has none; a held level
    // that swings holds over whole beats, one with a release in it does not.
    struct Case
    {
        const char* name;
        double periodChunks;   ///< the beat's (0: none)
        double swingDb;        ///< either way
        double dbPerChunk;     ///< a steady fall under it
        int releaseAt;         ///< chunk a 10 dB/s release begins (-1: none)
        double noiseDb;
        int chunks;
        int expectPeriod;      ///< 0: none found; otherwise within a chunk of it
        bool holds;
    };
    const Case cases[] = {
        { "slow beat held", 100.0, 3.0, 0.0, -1, 0.1, 400, 100, true },
        { "beat of 37.5 chunks", 37.5, 2.0, 0.0, -1, 0.1, 300, 38, true },
        { "beat under a slow decay", 80.0, 3.0, -0.01, -1, 0.1, 400, 80, false },
        { "release in the last beat", 100.0, 3.0, 0.0, 330, 0.1, 400, 100, false },
        { "only one and a half beats", 250.0, 3.0, 0.0, -1, 0.1, 400, 0, false },
        { "a steady fall", 0.0, 0.0, -0.02, -1, 0.1, 400, 0, false },
        { "noise alone", 0.0, 0.0, 0.0, -1, 1.0, 400, 0, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        uint32_t state = 77u;
        std::vector<double> power ((size_t) c.chunks);
        for (int k = 0; k < c.chunks; ++k)
        {
            state = state * 1664525u + 1013904223u;
            const double noise = c.noiseDb * (2.0 * ((double) (state >> 8) / 16777216.0) - 1.0);
            double db = c.dbPerChunk * k + noise;
            if (c.periodChunks > 0.0)
                db += c.swingDb * std::sin (2.0 * kPi * k / c.periodChunks);
            if (c.releaseAt >= 0 && k > c.releaseAt)
                db -= 0.05 * (k - c.releaseAt);
            power[(size_t) k] = std::pow (10.0, db / 10.0);
        }
        const levels::PowerPrefix prefix (power);
        const int period = levels::beatPeriodOf (prefix, 0, c.chunks - 1, 2, 8, 800);
        if (c.expectPeriod == 0)
            EXPECT_EQ (period, 0);
        else
            EXPECT_NEAR (period, c.expectPeriod, 1);
        int held = 0;
        EXPECT_EQ (levels::holdsOverWholeBeats (prefix, 0, c.chunks - 1, 4, 800, 0.3, held), c.holds);
    }
}

TEST (SteadyPart, EndsBeforeTheReleaseWhereASlowBeatLeavesItsKneeUncertain)
{
    // Pairs 12 cents apart held 0.22-0.37 s, whose beat of 0.3-0.7 Hz turns little over the hold:
    // the level holds within half a dB (G1) or the partials' fit tells knees a point apart only
    // by a little (A1, G#2). Their loop regions ended 8-13 ms into the release. Each now ends
    // before it, and no more than 40 ms before it: the room a loop loses is a point or two of the
    // partials' levels, not the hold.
    struct Case
    {
        int draw;          ///< the draw of seed 4242's 12-cent pairs
        const char* name;  ///< what the draw makes
    };
    const Case cases[] = {
        { 8, "pair/48000/1ch/key31/hold0.367" },
        { 12, "pair/48000/2ch/key33/hold0.221" },
        { 18, "pair/96000/1ch/key44/hold0.233" },
    };
    for (const auto& c : cases)
        expectRegionEndsJustBeforeTheRelease (drawnSurveyNote (test::SurveyFamily::pair, 4242u, c.draw, 12.0), c.name, 40.0, 0.1);
}

TEST (SteadyPart, EndsWhereTheLevelFirstStaysBelowItsOwnABeatEarlier)
{
    // Duos a few cents apart on high keys, whose beat (1.8-2 Hz) swings the level by 6 dB over a
    // hold of 1.5-1.9 s before a fast release (35 dB/s). G#5's release begins in a trough and the
    // beat's rise hides it; the knee on the total level lay past the crest it cut short, and the
    // loop region ended where the level left its top two beats earlier, 0.49 s before the
    // release. Against the level a beat earlier the release shows where it begins. Where the
    // beat's period, read to the chunk, leaves the level a few tenths of a dB off its own a beat
    // earlier in a steep swing, the region keeps where it ended (the other G#5).
    struct Case
    {
        uint32_t seed;
        int draw;
        const char* name;
    };
    const Case cases[] = {
        { 4242u, 16, "duo/48000/2ch/key80/hold1.866" },
        { 8080u, 26, "duo/96000/1ch/key80/hold1.545" },
        // Held under two whole beats (1.4 s of a 0.67 s beat), released in the second trough at
        // 25.6 dB/s: the region ended 36 ms into the release.
        { 1234u, 0, "duo/44100/1ch/key68/hold1.398" },
    };
    for (const auto& c : cases)
        expectRegionEndsJustBeforeTheRelease (drawnSurveyNote (test::SurveyFamily::duo, c.seed, c.draw), c.name, 25.0, 0.0);
}

TEST (SteadyPart, EndsBeforeAReleaseTooSlowForAKnee)
{
    // Plain tones held 0.4-0.45 s before a release of 2.0-2.1 dB/s, slower than a knee is looked
    // for: the level falls by a few tenths of a dB over the 0.3 s a fall is first read on, as far
    // as a low note's 30 ms level ripples from cycle to cycle. Their loop regions ended 0.9 s into
    // the release, where the level lay a dB below its top. Read over the rest of the sound on the
    // level over 0.2 s, the fall is steady, and the region ends before it, no more than 40 ms early.
    struct Case
    {
        int draw; ///< the draw of seed 1234's short notes
        const char* name;
    };
    const Case cases[] = {
        { 24, "short/96000/1ch/key43/hold0.447/2.0dBs" },
        { 58, "short/48000/2ch/key37/hold0.402/2.1dBs" },
    };
    for (const auto& c : cases)
        expectRegionEndsJustBeforeTheRelease (drawnSurveyNote (test::SurveyFamily::shortHold, 1234u, c.draw), c.name, 40.0, 0.0);
}

TEST (SteadyPart, EndsBeforeTheReleaseWhereThePartialsPlaceTheKneeLate)
{
    // Pairs 6 and 12 cents apart held 0.28-0.54 s before a release of 4-7 dB/s, whose partials'
    // fit misses their levels steeply about its best knee, so that no earlier knee fits about as
    // well, yet places it 11-16 ms after the release (a third of one of its 20 ms points more than
    // the half point the knee may lie between them). Their loop regions ended 1-3 ms into the
    // release; each now ends before it, no more than 25 ms before it.
    struct Case
    {
        uint32_t seed;
        double detune;
        int draw;
        const char* name;
    };
    const Case cases[] = {
        { 4242u, 12.0, 14, "pair/44100/2ch/key43/hold0.417/6.7dBs" },
        { 1234u, 6.0, 53, "pair/96000/2ch/key43/hold0.276/5.0dBs" },
        { 1234u, 6.0, 55, "pair/96000/1ch/key44/hold0.544/4.1dBs" },
    };
    for (const auto& c : cases)
        expectRegionEndsJustBeforeTheRelease (drawnSurveyNote (test::SurveyFamily::pair, c.seed, c.draw, c.detune), c.name, 25.0, 0.1);
}
