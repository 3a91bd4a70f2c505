// Loop placement rules: late-start limit, Easy band, minimum span, sustain placement.

#include "loop/LoopPlacement.h"

#include "loop/SoundRegions.h"

#include "base/Settings.h"
#include "common/TestSupport.h"
#include "model/SampleModel.h"

#include <gtest/gtest.h>

#include <functional>

using namespace corvanta;

namespace
{
/** Rules read the Easy range from the settings: keep them away from the user's real file. */
class Placement : public ::testing::Test
{
protected:
    test::TempFolder folder;
    ScopedUserDataFolderForTesting useTemp { folder.folder };
};

/** A sample of n frames of sound whose sustain span is [0, sustainEnd] (autosampled sustain). */
SampleModel sampleWithSustain (int n, int sustainEnd, int64_t loopStart, int64_t loopEnd)
{
    SampleModel s;
    s.sampleRate = 48000.0;
    s.numberOfChannels = 1;
    s.length = n;
    s.audio.edit().setSize (1, n);
    s.audio.edit().clear();
    s.autosampleSustainSamples = sustainEnd;
    s.loopStart = loopStart;
    s.loopEnd = loopEnd;
    s.hasExistingLoop = true;
    return s;
}

std::pair<int64_t, int64_t> loopBounds (const SampleModel& s) { return { s.loopStart, s.loopEnd }; }
std::pair<int64_t, int64_t> loopAt (int64_t start, int64_t end) { return { start, end }; }
} // namespace

TEST_F (Placement, LateStartIsMovedBackToTheLimit)
{
    // Span [0, 47999], start 40 %: the limit is trunc(0.52 x 47999) = 24959.
    auto late = sampleWithSustain (48000, 47999, 30000, 40000);
    limitLateLoopStart (late, 48000);
    EXPECT_EQ (loopBounds (late), loopAt (24959, 40000));

    auto early = sampleWithSustain (48000, 47999, 20000, 40000);
    limitLateLoopStart (early, 48000);
    EXPECT_EQ (loopBounds (early), loopAt (20000, 40000));

    // The end stays, so a short late loop grows.
    auto after = sampleWithSustain (48000, 47999, 30000, 31000);
    limitLateLoopStart (after, 48000);
    EXPECT_EQ (loopBounds (after), loopAt (24959, 31000));

    // With the span the whole sample, samples under 800 frames are left alone.
    SampleModel shortOne;
    shortOne.length = 700;
    shortOne.loopStart = 600;
    shortOne.loopEnd = 650;
    shortOne.hasExistingLoop = true;
    limitLateLoopStart (shortOne, 700);
    EXPECT_EQ (loopBounds (shortOne), loopAt (600, 650));
}

TEST_F (Placement, EasyRangeMovesTheLateStartLimit)
{
    setHelixEasyLoopRangePct (60.0, 95.0); // limit at 72 %
    auto late = sampleWithSustain (10000, 9999, 8000, 9000);
    limitLateLoopStart (late, 10000);
    EXPECT_EQ (late.loopStart, 7199); // trunc(0.72 x 9999)
}

TEST_F (Placement, EasyWindowsOfAnAutosampledNote)
{
    const auto s = sampleWithSustain (12000, 9999, 0, 0);
    int startLo = 0, startHi = 0, endLo = 0, endHi = 0;
    constrainLoopToEasyWindows (&s, 12000, startLo, startHi, endLo, endHi);
    EXPECT_EQ (startLo, 4000);
    EXPECT_EQ (startHi, 5799);
    EXPECT_EQ (endLo, 7499);
    EXPECT_EQ (endHi, 8499);

    // No sample, or fewer than 800 frames: the windows stay.
    int a = 1, b = 2, c = 3, d = 4;
    constrainLoopToEasyWindows (nullptr, 12000, a, b, c, d);
    constrainLoopToEasyWindows (&s, 799, a, b, c, d);
    EXPECT_EQ (std::make_tuple (a, b, c, d), std::make_tuple (1, 2, 3, 4));
}

TEST_F (Placement, SeedMovesTheLoopIntoTheEasyBandAndGrowsIt)
{
    // Span [0, 9999], 40/85: lo 4000, hi 8499, minimum span 3499.
    auto s = sampleWithSustain (12000, 9999, 1000, 2000);
    s.crossfadeSamples = 5000;
    seedHelixEasyLoop (s, 12000);
    EXPECT_EQ (loopBounds (s), loopAt (4000, 7499));
    EXPECT_EQ (s.crossfadeSamples, 3499 / 2);

    auto helix = sampleWithSustain (12000, 9999, 1000, 2000);
    helix.helixMode = true;
    helix.crossfadeSamples = 5000;
    seedHelixEasyLoop (helix, 12000);
    EXPECT_EQ (helix.crossfadeSamples, 5000) << "a Helix loop keeps its crossfade";

    auto shortSample = sampleWithSustain (799, 700, 10, 20);
    seedHelixEasyLoop (shortSample, 799);
    EXPECT_EQ (loopBounds (shortSample), loopAt (10, 20));
}

TEST_F (Placement, MinimumSpanGrowsTheEndFirst)
{
    // 48 kHz, 100,000 frames, windows start [0, 50000] end [50000, 90000]: the minimum span is
    // min(89998, max(45000, 19200)) = 45000.
    auto s = sampleWithSustain (100000, 0, 40000, 60000);
    s.crossfadeSamples = 100;
    ensureMinimumLoopSpan (s, 0, 50000, 50000, 90000, 48000.0);
    EXPECT_EQ (loopBounds (s), loopAt (40000, 85000));
    EXPECT_EQ (s.crossfadeSamples, 9000) << "widened to 20 % of the loop";

    // When the end window is used up, the start moves back.
    auto t = sampleWithSustain (100000, 0, 40000, 60000);
    ensureMinimumLoopSpan (t, 0, 50000, 50000, 70000, 48000.0);
    EXPECT_EQ (loopBounds (t), loopAt (25000, 70000));

    // A Flux loop keeps its crossfade of 0.
    auto flux = sampleWithSustain (100000, 0, 40000, 60000);
    flux.fluxMode = true;
    ensureMinimumLoopSpan (flux, 0, 50000, 50000, 90000, 48000.0);
    EXPECT_EQ (flux.crossfadeSamples, 0);
}

TEST_F (Placement, HandPlacedLoopsAreNeverMoved)
{
    const std::function<void (SampleModel&)> rules[] = {
        [] (SampleModel& s) { limitLateLoopStart (s, 48000); },
        [] (SampleModel& s) { seedHelixEasyLoop (s, 48000); },
        [] (SampleModel& s) { ensureMinimumLoopSpan (s, 0, 20000, 20000, 40000, 48000.0); },
        [] (SampleModel& s) { constrainLoopToSustainRegion (s, 48000, 0, 20000, 20000, 40000, -1); },
    };
    for (const auto& rule : rules)
    {
        auto s = sampleWithSustain (48000, 47999, 45000, 45010);
        s.loopBoundsAuthority = 1;
        s.crossfadeSamples = 3;
        rule (s);
        EXPECT_EQ (loopBounds (s), loopAt (45000, 45010));
        EXPECT_EQ (s.crossfadeSamples, 3);
    }
}

TEST_F (Placement, SustainRegionPlacementOfACrossfadedLoop)
{
    // A 48,000-frame autosampled note with its sustain span [0, 47999]: the Easy windows are start
    // [19200, 24959] and end [40799, 47999]; a short early loop ends up long and late.
    auto s = sampleWithSustain (48000, 47999, 2000, 3000);
    constrainLoopToSustainRegion (s, 48000, 0, 47000, 0, 47999, -1);
    EXPECT_GE (s.loopStart, 19200);
    EXPECT_LE (s.loopStart, 24959);
    EXPECT_GE (s.loopEnd, 40799);
    EXPECT_LE (s.loopEnd, 47999);
    EXPECT_GE (s.loopEnd - s.loopStart, 16799) << "at least 35 % of the span";
    EXPECT_TRUE (s.hasExistingLoop);
    EXPECT_LE (s.crossfadeSamples, (s.loopEnd - s.loopStart) / 2);
    EXPECT_GE (s.crossfadeSamples, (s.loopEnd - s.loopStart) / 5);
}

TEST_F (Placement, HelixLoopOnlyGetsTheStartLimits)
{
    // Helix skips the span and late-end rules: an early loop is only raised to the Easy start.
    auto s = sampleWithSustain (48000, 47999, 2000, 30000);
    s.helixMode = true;
    constrainLoopToSustainRegion (s, 48000, 0, 47000, 0, 47999, -1);
    EXPECT_EQ (s.loopStart, 19200);
    EXPECT_EQ (s.loopEnd, 47200) << "the old length 28000 after the new start";
    EXPECT_EQ (s.crossfadeSamples, 0);
}
