// Seam scores worked out by hand from the score's terms, on material where every term is exact:
// silence (no level, no correlation), a constant level (a perfect join), a level that steps inside
// the loop (a value jump at the seam) and loops measured against a pitch period of exactly 100
// frames (A4 at 44 kHz).

#include "editor/SeamScore.h"

#include "EditorTestSupport.h"

#include <gtest/gtest.h>

using corvanta::computeSeamQuality;
using corvanta::test::makeSample;

namespace
{
float silence (int, int) { return 0.0f; }
float constantLevel (int, int) { return 0.5f; }
/** A square wave of 20 frames between 0.42 and 0.5: a loop from the middle of a low half to the
    middle of a high half jumps by 0.08, a step the wave itself takes every ten frames. */
float square (int, int i) { return i % 20 < 10 ? 0.42f : 0.5f; }
} // namespace

TEST (SeamScoreExamples, ScoresWorkedOutTermByTerm)
{
    struct Case
    {
        const char* what;
        float (*signal) (int, int);
        int frames;
        int64_t loopStart, loopEnd;
        double rate;
        int rootNote;
        int crossfade;
        bool flux;
        float expected;
    };
    // Silence: value and slope scores 1, the missing root costs the pitch share 0.14 x 0.25,
    // the level ratio reads as 0 dB and the correlation as 0, so the blend score is 0.62:
    // 0.3 + 0.25 x 0.965 + 0.25 x 0.62 = 69.625, plus 20 x the crossfade share.
    const Case cases[] = {
        { "silence", silence, 6000, 1000, 3000, 44100.0, -1, 0, false, 69.625f },
        { "silence, half the full crossfade", silence, 6000, 1000, 3000, 44100.0, -1, 1100, false, 79.625f },
        { "silence, the full crossfade", silence, 6000, 1000, 3000, 44100.0, -1, 2200, false, 89.625f },
        { "silence, more than the full crossfade", silence, 6000, 1000, 3000, 44100.0, -1, 5000, false, 89.625f },
        // Flux ignores the pitch and the crossfade: 0.45 + 0.45 + 0.1 x 0.62.
        { "silence, flux", silence, 6000, 1000, 3000, 44100.0, -1, 2200, true, 96.2f },
        { "silence, flux, a root note", silence, 6000, 1000, 3000, 44000.0, 69, 0, true, 96.2f },
        // A root note whose period is 100 frames: whole periods cost nothing, half a period the
        // whole pitch share, a quarter of a period (0.25 - 0.05) / 0.45 of it.
        { "silence, 20 periods", silence, 6000, 1000, 3000, 44000.0, 69, 0, false, 70.5f },
        { "silence, 20.5 periods", silence, 6000, 1000, 3050, 44000.0, 69, 0, false, 64.25f },
        { "silence, 20.25 periods", silence, 6000, 1000, 3025, 44000.0, 69, 0, false, 67.7222f },
        // A rate of 1000 or less has no pitch: the share of a missing root.
        { "silence, a root at a rate of 1000", silence, 6000, 1000, 3000, 1000.0, 69, 0, false, 69.625f },
        // A step of 0.08 across the seam halves the value score; flat on both sides, the same
        // level on both sides and a correlation above 0.78 leave the rest whole:
        // 0.3 x 0.5 + 0.25 x 0.965 + 0.25, and 0.45 x 0.5 + 0.45 + 0.1 in Flux.
        { "a step of 0.08 at the seam", square, 5000, 1005, 3015, 44100.0, -1, 0, false, 64.125f },
        { "a step of 0.08 at the seam, flux", square, 5000, 1005, 3015, 44100.0, -1, 0, true, 77.5f },
        // A constant level joins perfectly: exactly 100.
        { "a constant level", constantLevel, 5000, 100, 4000, 44100.0, -1, 0, false, 100.0f },
        { "a constant level, flux", constantLevel, 5000, 100, 4000, 44100.0, 60, 0, true, 100.0f },
        // Fewer than 8 frames score 0.
        { "seven frames", constantLevel, 7, 1, 6, 44100.0, -1, 0, false, 0.0f },
    };
    for (const auto& c : cases)
    {
        auto s = makeSample (c.frames, 2, c.rate, c.loopStart, c.loopEnd, c.signal);
        s.rootNote = c.rootNote;
        s.crossfadeSamples = c.crossfade;
        s.fluxMode = c.flux;
        EXPECT_NEAR (computeSeamQuality (s), c.expected, 2e-3f) << c.what;
    }
}

TEST (SeamScoreExamples, LoopPointsOutsideTheAudioArePulledIn)
{
    // Start and end are held to 2..n-3: loops past the end or before the start score as the
    // pulled-in loop does, and a loop of no length is scored with its smallest windows.
    struct Case { int64_t start, end, sameAsStart, sameAsEnd; };
    const Case cases[] = {
        { 1000, 9000, 1000, 3997 },
        { -40, 3000, 2, 3000 },
        { 0, 1, 2, 2 },
    };
    for (const auto& c : cases)
    {
        auto wild = makeSample (4000, 1, 44100.0, c.start, c.end);
        auto tame = makeSample (4000, 1, 44100.0, c.sameAsStart, c.sameAsEnd);
        wild.rootNote = tame.rootNote = -1;
        EXPECT_EQ (computeSeamQuality (wild), computeSeamQuality (tame)) << c.start << ".." << c.end;
    }
}
