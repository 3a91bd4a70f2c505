// A loop keeps the note's pitch: played over and over, a loop of whole cycles holds the note's own
// pitch, one a fraction of a cycle off plays sharp or flat by that fraction. On a low note a loop
// of a cycle or two is a few thousand frames, so a frame or two off is a cent or more: the
// measure of where the note's cycles end must not be pulled by a level that wavers from one
// cycle to the next or falls across the loop.

#include "loop/LoopAcceptance.h"
#include "loop/SteadyPart.h"
#include "tests/import/LoopSurveyNotes.h"
#include "tests/import/ReleaseNotes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

using namespace corvanta;
using corvanta::test::ReleaseKind;
using corvanta::test::ReleaseNoteSpec;

namespace
{
double noteHz (int key) { return 440.0 * std::pow (2.0, (key - 69) / 12.0); }

/** Cents a loop of `length` frames plays off a note of `period` frames per cycle, played over and
    over (the loop holds the nearest whole number of cycles, at least one). */
double heldCentsOff (int length, double period)
{
    const double cycles = std::max (1.0, std::round (length / period));
    return 1200.0 * std::log2 (cycles * period / length);
}
} // namespace

TEST (PitchKeeping, ShortLoopsOnJitteringAndDecayingLowNotesHoldTheNotesPitch)
{
    // A1 and E2 played by someone who cannot hold the level (each cycle up to 20 % louder or
    // softer, its shape ramping from one cycle's level to the next), and struck or fading low
    // notes whose level falls throughout, at 44.1, 48 and 96 kHz. Loops of one to four cycles
    // at many places of the note, given a third of a cycle off, a quarter the other way, or on
    // whole cycles, as a hard seam, an X-ray crossfade and a Helix blend play them: keepPitch
    // leaves each one holding the note's pitch within 2 cents of its known frequency.
    struct Note
    {
        ReleaseKind kind;
        int key;
        double decayDbPerSecond;
    };
    const Note notes[] = { { ReleaseKind::unsteady, 33, 0.0 }, { ReleaseKind::unsteady, 40, 0.0 },
                           { ReleaseKind::decayingPiano, 33, 4.0 }, { ReleaseKind::decayingPiano, 40, 6.0 },
                           { ReleaseKind::fading, 33, 3.0 },       { ReleaseKind::fading, 40, 6.0 } };
    const bool report = std::getenv ("CORVANTA_PITCH_REPORT") != nullptr;
    for (const auto& n : notes)
        for (const double rate : { 44100.0, 48000.0, 96000.0 })
        {
            ReleaseNoteSpec spec { n.kind, rate, 2, 3.0, 0.5, 0.15, n.key, n.decayDbPerSecond };
            const auto note = test::makeReleaseNote (spec);
            // The struck kinds' partials are stretched a little; their fundamental with them.
            const bool struck = n.kind == ReleaseKind::decayingPiano;
            const double period = rate / (noteHz (n.key) * (struck ? std::sqrt (1.000005) : 1.0));
            const int sustainEnd = note.releaseStart;
            double worst = 0.0;
            std::string worstWhere;
            double worstOf[3] = {};
            for (const auto kind : { LoopPlayback::Kind::seam, LoopPlayback::Kind::xray, LoopPlayback::Kind::helix })
            {
                LoopJudge judge (note.buffer, rate, n.key, kind == LoopPlayback::Kind::seam, sustainEnd);
                if (kind == LoopPlayback::Kind::xray)
                    judge.playAs (LoopPlayback::xray ((int) std::lround (0.5 * period)));
                else if (kind == LoopPlayback::Kind::helix)
                    judge.playAs (LoopPlayback::helix (40, 3));
                for (int cycles = 1; cycles <= 4; ++cycles)
                    for (int place = 0; place < 8; ++place)
                        for (const double off : { 0.0, 1.0 / 3.0, -0.25 })
                        {
                            const int start = note.attackEnd + (int) std::lround (0.1 * rate)
                                              + place * (int) std::lround (0.27 * rate);
                            const int end = start + (int) std::lround ((cycles + off) * period);
                            if (end + 2 * period > sustainEnd)
                                continue;
                            const auto kept = judge.keepPitch ({ start, end });
                            const double cents = heldCentsOff (kept.end - kept.start, period);
                            if (std::abs (cents) > std::abs (worstOf[(int) kind]))
                                worstOf[(int) kind] = cents;
                    if (std::abs (cents) > std::abs (worst))
                            {
                                worst = cents;
                                worstWhere = "playback " + std::to_string ((int) kind) + ", " + std::to_string (cycles)
                                             + " cycles at " + std::to_string (start) + " given " + std::to_string (off)
                                             + " off: " + std::to_string (kept.start) + ".." + std::to_string (kept.end);
                            }
                        }
            }
            if (report)
                std::printf ("KEEPPITCH %-42s hard seam %+5.2f, X-ray %+5.2f, Helix %+5.2f cents\n", note.name.c_str(),
                             worstOf[0], worstOf[1], worstOf[2]);
            EXPECT_LE (std::abs (worst), 2.0) << note.name << ": " << worstWhere;
        }
}

TEST (PitchKeeping, ALoopNoWholeCycleFitsBeforeTheSustainEndIsLeftAsItIs)
{
    // An A1 whose steady part ends less than a cycle after the loop's start: no loop of whole
    // cycles lies before the sustain end, so nothing keeps the pitch and the loop stays as it is
    // (it is not stretched to the sustain end, a fraction of a cycle that no measure can tune).
    // Given a cycle and a bit of room, a loop a third of a cycle off does move onto the cycle.
    const double rate = 48000.0;
    const auto note = test::makeReleaseNote ({ ReleaseKind::unsteady, rate, 1, 3.0, 0.5, 0.15, 33 });
    const double period = rate / noteHz (33);
    const int start = 60000;
    for (const auto kind : { LoopPlayback::Kind::seam, LoopPlayback::Kind::helix })
    {
        SCOPED_TRACE ((int) kind);
        LoopJudge cramped (note.buffer, rate, 33, kind == LoopPlayback::Kind::seam, start + (int) std::lround (0.8 * period));
        LoopJudge roomy (note.buffer, rate, 33, kind == LoopPlayback::Kind::seam, start + (int) std::lround (1.5 * period));
        if (kind == LoopPlayback::Kind::helix)
        {
            cramped.playAs (LoopPlayback::helix (40, 3));
            roomy.playAs (LoopPlayback::helix (40, 3));
        }
        const LoopSpan partOfACycle { start, start + (int) std::lround (0.6 * period) };
        const auto kept = cramped.keepPitch (partOfACycle);
        EXPECT_EQ (kept.start, partOfACycle.start);
        EXPECT_EQ (kept.end, partOfACycle.end);
        const auto moved = roomy.keepPitch ({ start, start + (int) std::lround ((1.0 + 1.0 / 3.0) * period) });
        EXPECT_LE (std::abs (heldCentsOff (moved.end - moved.start, period)), 2.0) << moved.start << ".." << moved.end;
    }
}

TEST (PitchKeeping, AnXrayOrHelixLoopShorterThanACycleBecomesOneWholeCycleWhereOneFits)
{
    // An A1 whose search found a loop of part of a cycle: the final placement makes it one whole
    // cycle where one fits before the sustain end after the earliest start (at its own start, or
    // as much earlier as the cycle needs). Where none fits after the earliest start, the one
    // whole cycle ending where the loop may end starts before it (in the attack's skip, still in
    // the note's steady part): part of a cycle plays a pitch of its own. A loop of whole cycles
    // is not touched.
    const double rate = 48000.0;
    const auto note = test::makeReleaseNote ({ ReleaseKind::unsteady, rate, 1, 3.0, 0.5, 0.15, 33 });
    const double period = rate / noteHz (33);
    auto at = [period] (double cycles) { return (int) std::lround (cycles * period); };
    const int start = 60000;
    struct Case
    {
        const char* name;
        double sustainEndCycles;   // after the loop's start
        double earliestCycles;     // the earliest start, after (or before) the loop's start
        double lengthCycles;       // the loop's own length
        bool becomesOneCycle;
    };
    const Case cases[] = {
        { "room after its start", 3.0, -1.0, 0.6, true },
        { "room only before its start", 0.8, -1.5, 0.6, true },
        { "no room for a cycle after the earliest start", 0.8, -0.1, 0.6, true },
        { "already two cycles", 3.0, -1.0, 2.0, false },
    };
    for (const auto kind : { LoopPlayback::Kind::xray, LoopPlayback::Kind::helix })
        for (const auto& c : cases)
        {
            SCOPED_TRACE (std::string (c.name) + (kind == LoopPlayback::Kind::xray ? " X-ray" : " Helix"));
            const int sustainEnd = start + at (c.sustainEndCycles);
            LoopJudge judge (note.buffer, rate, 33, false, sustainEnd);
            judge.playAs (kind == LoopPlayback::Kind::xray ? LoopPlayback::xray (at (0.25)) : LoopPlayback::helix (40, 3));
            LoopRoom room;
            room.earliestStart = start + at (c.earliestCycles);
            room.mendHardSeam = room.holdBlendLevel = false;
            const LoopSpan found { start, start + at (c.lengthCycles) };
            const auto placed = finalLoopPlacement (judge, found, room);
            if (! c.becomesOneCycle)
            {
                const auto pitched = judge.keepPitch (judge.fitBeforeSustainEnd (found, room.earliestStart));
                EXPECT_EQ (placed.start, pitched.start);
                EXPECT_EQ (placed.end, pitched.end);
                continue;
            }
            EXPECT_LE (placed.start, found.start);
            if (c.sustainEndCycles - c.earliestCycles > 1.0)
                EXPECT_GE (placed.start, room.earliestStart);
            else
                EXPECT_LE (placed.end, found.end) << "a cycle begun in the skip ends no later than the loop found";
            EXPECT_LE (placed.end, sustainEnd);
            EXPECT_NEAR (placed.end - placed.start, period, 2.0) << placed.start << ".." << placed.end;
            EXPECT_LE (std::abs (heldCentsOff (placed.end - placed.start, period)), 2.0) << placed.start << ".." << placed.end;
        }
}

TEST (PitchKeeping, ShortLoopsOfLowNotesCountTheirCyclesByTheirHarmonicsTooButNotByStretchedPartials)
{
    // A low note at 96 kHz held only long enough for a loop of a cycle or three, no room to count
    // its cycles over many: keepPitch reads them from the note's phase at the loop's two ends. A
    // breath or a room's rumble close below the fundamental turns the fundamental's phase by a
    // degree or two, which on a loop of two cycles is a few cents; the harmonics, clear of the
    // rumble, count the same cycles and hold the loop to the note's pitch. A struck low string's
    // partials run sharp of whole multiples of its fundamental (inharmonicity 3e-4): they must not
    // pull the loop towards their own tuning.
    const double rate = 96000.0, f0 = noteHz (28), period = rate / f0;
    const double pi = 3.14159265358979323846;
    const int n = (int) std::lround (0.2 * rate);
    struct Case
    {
        const char* name;
        double rumble;        // amplitude of a hum at 0.93 f0, against the fundamental's 1
        double inharmonicity; // the partials' stretch: f_h = h f0 sqrt (1 + B h^2)
    };
    const bool report = std::getenv ("CORVANTA_PITCH_REPORT") != nullptr;
    for (const Case c : { Case { "rumble", 0.03, 0.0 }, Case { "struck", 0.0, 3.0e-4 } })
    {
        juce::AudioBuffer<float> tone (1, n);
        for (int i = 0; i < n; ++i)
        {
            const double t = i / rate;
            double v = c.rumble * std::sin (2.0 * pi * 0.93 * f0 * t + 0.4);
            for (int h = 1; h <= 5; ++h)
                v += std::pow (0.7, h - 1) * std::sin (2.0 * pi * h * f0 * std::sqrt (1.0 + c.inharmonicity * h * h) / std::sqrt (1.0 + c.inharmonicity) * t + 0.9 * h);
            tone.setSample (0, i, (float) (0.3 * v));
        }
        double worst = 0.0;
        std::string worstWhere;
        for (const auto kind : { LoopPlayback::Kind::seam, LoopPlayback::Kind::helix })
        {
            LoopJudge judge (tone, rate, 28, kind == LoopPlayback::Kind::seam, n - 1);
            if (kind == LoopPlayback::Kind::helix)
                judge.playAs (LoopPlayback::helix (40, 3));
            for (int cycles = 1; cycles <= 3; ++cycles)
                for (int start = (int) std::lround (2.2 * period); start + (cycles + 2.5) * period < n; start += (int) std::lround (0.29 * period))
                    for (const double off : { 1.0 / 3.0, -0.25 })
                    {
                        const auto kept = judge.keepPitch ({ start, start + (int) std::lround ((cycles + off) * period) });
                        const double cents = heldCentsOff (kept.end - kept.start, period);
                    if (std::abs (cents) > std::abs (worst))
                        {
                            worst = cents;
                            worstWhere = std::to_string ((int) kind) + ": " + std::to_string (cycles) + " cycles at " + std::to_string (start)
                                         + " -> " + std::to_string (kept.start) + ".." + std::to_string (kept.end);
                        }
                    }
        }
        if (report)
            std::printf ("KEEPPITCH short %-8s worst %+5.2f cents (%s)\n", c.name, worst, worstWhere.c_str());
        EXPECT_LE (std::abs (worst), 2.0) << c.name << ": " << worstWhere;
    }
}

TEST (PitchKeeping, LongLoopsEndingInABeatsTroughPlayThePitchOfAllThePartials)
{
    // C#4 of two voices 7.39 cents apart, the second at 0.97 of the first: in each partial's beat
    // trough the two all but cancel and its phase turns by up to a third of a cycle within a few
    // dozen of them, each partial's at its own time. A loop of 40 cycles ending there, kept to
    // whole cycles of the fundamental alone, played 2.7-3.1 cents flat of the note as its partials
    // count their cycles over it (each rounded to a whole count as the loop plays it, weighed by
    // its energy: madeLoopCents, from how the note was made). Loops of 38-44 cycles from the two
    // starts Apply to all gave them, their ends a third and a quarter of a cycle off whole ones,
    // across the trough of the fundamental and its octave: every loop keepPitch returns plays
    // within 2 cents by that count, whether judged with the X-ray crossfade or before it.
    // The tenth duo note the survey of random notes draws from seed 8080.
    const auto spec = corvanta::test::drawnSurveySpec (corvanta::test::SurveyFamily::duo, 8080u, 9);
    ASSERT_TRUE (spec.key == 61 && spec.sampleRate == 44100.0 && std::abs (spec.secondLevel - 0.97) < 0.005)
        << corvanta::test::describeSurveySpec (spec);
    const auto note = corvanta::test::makeSurveyNote (spec);
    const double period = spec.sampleRate / noteHz (spec.key);
    const bool report = std::getenv ("CORVANTA_PITCH_REPORT") != nullptr;
    double worst = 0.0, worstBefore = 0.0;
    std::string worstWhere;
    for (const auto kind : { LoopPlayback::Kind::seam, LoopPlayback::Kind::xray })
    {
        // The X-ray road's placement judges before its crossfade is chosen, and with it.
        LoopJudge judge (note.buffer, note.sampleRate, spec.key, false, note.releaseStart);
        if (kind == LoopPlayback::Kind::xray)
            judge.playAs (LoopPlayback::xray (3260, "linear"));
        for (const int start : { 19938, 20733 })
            for (int cycles = 38; cycles <= 44; ++cycles)
                for (const double off : { 1.0 / 3.0, -0.25 })
                {
                    const int end = start + (int) std::lround ((cycles + off) * period);
                    if (end >= note.releaseStart)
                        continue;
                    const auto kept = judge.keepPitch ({ start, end });
                    const double cents = corvanta::test::madeLoopCents (spec, kept.start, kept.end);
                    if (std::abs (cents) > std::abs (worst))
                    {
                        worst = cents;
                        worstWhere = std::to_string ((int) kind) + ": " + std::to_string (start) + ".." + std::to_string (end) + " -> "
                                     + std::to_string (kept.start) + ".." + std::to_string (kept.end);
                    }
                    const int whole = start + (int) std::lround (cycles * period);
                    worstBefore = std::max (worstBefore, std::abs (corvanta::test::madeLoopCents (spec, start, whole)));
                }
    }
    if (report)
        std::printf ("KEEPPITCH trough worst %+5.2f cents (%s); whole cycles of the key alone %.2f\n", worst, worstWhere.c_str(), worstBefore);
    EXPECT_LE (std::abs (worst), 2.0) << worstWhere;
    // The trough is there: whole cycles of the key's period play off by more than that somewhere.
    EXPECT_GT (worstBefore, 2.0);
}

TEST (PitchKeeping, LongHelixLoopsEndingInABeatsTroughPlayThePitchOfAllThePartials)
{
    // C3 at 48 kHz of two voices 6.75 cents apart, the second at 0.71 of the first: where an end
    // lies in the fundamental's beat trough, the fundamental's count over a loop of 50-75 cycles
    // runs a third of a cycle off the octave's (as strong as the fundamental) and the rest's. Kept
    // to whole cycles of the fundamental alone, the Helix loops the Expert editor placed there
    // played 2.0-2.9 cents flat of the note as its partials count their cycles over them (each
    // rounded to a whole count as the loop plays it, weighed by its energy: madeLoopCents), and
    // others of their lengths up to 4 cents. From the starts the import, the Find loop button and
    // Apply to all gave them, every loop of 50 to 75 whole cycles of the key's period that
    // keepPitch returns under a Helix blend plays within 2 cents by that count. The second duo
    // note the survey of random notes draws from seed 8080.
    const auto spec = corvanta::test::drawnSurveySpec (corvanta::test::SurveyFamily::duo, 8080u, 1);
    ASSERT_TRUE (spec.key == 48 && spec.sampleRate == 48000.0 && std::abs (spec.secondLevel - 0.71) < 0.005)
        << corvanta::test::describeSurveySpec (spec);
    const auto note = corvanta::test::makeSurveyNote (spec);
    const double period = spec.sampleRate / noteHz (spec.key);
    const bool report = std::getenv ("CORVANTA_PITCH_REPORT") != nullptr;
    LoopJudge judge (note.buffer, note.sampleRate, spec.key, false, note.releaseStart);
    judge.playAs (LoopPlayback::helix (40, 3));
    double worst = 0.0, worstBefore = 0.0;
    std::string worstWhere;
    for (const int start : { 19263, 23290, 25369 })
        for (int cycles = 50; cycles <= 75; ++cycles)
        {
            const int end = start + (int) std::lround (cycles * period);
            if (end >= note.releaseStart)
                continue;
            const auto kept = judge.keepPitch ({ start, end });
            const double cents = corvanta::test::madeLoopCents (spec, kept.start, kept.end);
            if (std::abs (cents) > std::abs (worst))
            {
                worst = cents;
                worstWhere = std::to_string (start) + ".." + std::to_string (end) + " -> " + std::to_string (kept.start) + ".."
                             + std::to_string (kept.end);
            }
            worstBefore = std::max (worstBefore, std::abs (corvanta::test::madeLoopCents (spec, start, end)));
        }
    if (report)
        std::printf ("KEEPPITCH Helix trough worst %+5.2f cents (%s); whole cycles of the key alone %.2f\n", worst, worstWhere.c_str(),
                     worstBefore);
    EXPECT_LE (std::abs (worst), 2.0) << worstWhere;
    // The trough is there: whole cycles of the key's period play off by more than that somewhere.
    EXPECT_GT (worstBefore, 2.0);
}
