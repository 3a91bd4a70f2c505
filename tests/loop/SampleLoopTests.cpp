// Per-sample loop finding: the drivers of the editor and the import.

#include "loop/SampleLoopFinding.h"

#include "LoopFixtures.h"
#include "base/Settings.h"
#include "common/TestSupport.h"
#include "loop/LoopAcceptance.h"
#include "loop/SeamScoring.h"
#include "loop/SoundRegions.h"
#include "model/SampleModel.h"

#include <gtest/gtest.h>

using namespace corvanta;
using Algorithm = FindLoopOptions::Algorithm;

namespace
{
/** The drivers read the Easy range from the settings: keep them away from the user's real file. */
class SampleLoop : public ::testing::Test
{
protected:
    test::TempFolder folder;
    ScopedUserDataFolderForTesting useTemp { folder.folder };
    LoopEngine engine { 1 };
};

/** A periodic note whose flat sustain covers the default and Easy end windows: 30 ms attack, 2 s
    sustain, 0.1 s release, 50 ms silence at 48 kHz. */
test::PeriodicNote longSustainNote (float levelDbfs, int channels = 2)
{
    test::PeriodicNoteSpec spec;
    spec.sampleRate = 48000.0;
    spec.sustainSeconds = 2.0;
    spec.releaseSeconds = 0.1;
    spec.silenceSeconds = 0.05;
    spec.levelDbfs = levelDbfs;
    spec.numChannels = channels;
    return test::makePeriodicNote (spec);
}

SampleModel sampleOf (const test::PeriodicNote& note, int64_t loopStart, int64_t loopEnd)
{
    SampleModel s;
    s.sampleRate = note.sampleRate;
    s.numberOfChannels = note.buffer.getNumChannels();
    s.length = note.buffer.getNumSamples();
    s.audio = note.buffer;
    s.loopStart = loopStart;
    s.loopEnd = loopEnd;
    s.hasExistingLoop = true;
    return s;
}

const char* nameOf (Algorithm a)
{
    return a == Algorithm::Flux ? "flux" : (a == Algorithm::Xray ? "xray" : "helix");
}
} // namespace

TEST_F (SampleLoop, SamplesWithoutALoopAreLeftAlone)
{
    const auto note = longSustainNote (-6.0f);
    for (auto loop : { std::make_pair (0, 0), std::make_pair (1000, 1002), std::make_pair (5000, 3000) })
    {
        auto s = sampleOf (note, loop.first, loop.second);
        findLoopForSample (engine, s, Algorithm::Xray, false, 40, 3, false);
        findLoopForImportedSample (engine, s, Algorithm::Xray, 40, 3, false, -1);
        EXPECT_EQ (s.loopStart, loop.first);
        EXPECT_EQ (s.loopEnd, loop.second);
        EXPECT_EQ (s.crossfadeSamples, 0);
        EXPECT_FALSE (s.fluxMode || s.helixMode);
    }
    auto noFlag = sampleOf (note, 20000, 80000);
    noFlag.hasExistingLoop = false;
    findLoopForImportedSample (engine, noFlag, Algorithm::Flux, 40, 3, false, -1);
    EXPECT_EQ (noFlag.loopStart, 20000);
    EXPECT_FALSE (noFlag.fluxMode);
}

TEST_F (SampleLoop, ImportedImplausibleLoopIsReplacedByAWholePeriodLoopInTheEasyWindows)
{
    for (float level : { -6.0f, -46.0f })
    {
        const auto note = longSustainNote (level);
        const int n = note.buffer.getNumSamples();

        // The windows the driver draws the loop into: the default windows narrowed to the Easy band.
        int startLo, startHi, endLo, endHi;
        computeDefaultLoopSearchRanges (note.buffer, note.sampleRate, startLo, startHi, endLo, endHi, -1);
        const auto probe = sampleOf (note, 0, 0);
        computeEasyLoopSearchRanges (&probe, &note.buffer, note.sampleRate, n, startLo, startHi, endLo, endHi);
        const auto span = sustainSpanForSample (&probe, &note.buffer, note.sampleRate, n);
        const int lateStartLimit = span.first + static_cast<int> (0.52 * (span.second - span.first));

        for (auto algorithm : { Algorithm::Flux, Algorithm::Xray, Algorithm::Helix })
        {
            SCOPED_TRACE (std::string (nameOf (algorithm)) + " at " + std::to_string (level) + " dBFS");
            // 10 %..20 % starts before 12 % of the length: implausible, so the search is unguided.
            auto s = sampleOf (note, n / 10, n / 5);
            s.loopBoundsAuthority = 0;
            s.helixAssistPercent = 40;
            findLoopForImportedSample (engine, s, algorithm, 55, 7, false, -1);

            const int ls = static_cast<int> (s.loopStart), le = static_cast<int> (s.loopEnd);
            EXPECT_GE (ls, startLo);
            EXPECT_LE (ls, startHi);
            EXPECT_LE (ls, lateStartLimit);
            EXPECT_GE (le, endLo);
            EXPECT_LE (le, endHi);
            EXPECT_LE (le, note.sustainEnd) << "the end window lies in the flat sustain";
            EXPECT_EQ ((le - ls) % note.period, 0) << ls << ".." << le;
            EXPECT_EQ (note.buffer.getSample (0, le), note.buffer.getSample (0, ls));
            EXPECT_EQ (note.buffer.getSample (1, le), note.buffer.getSample (1, ls));

            EXPECT_TRUE (s.hasExistingLoop);
            EXPECT_EQ (s.loopBoundsAuthority, 0);
            EXPECT_EQ (s.crossfadeCurve, "linear");
            EXPECT_FALSE (s.helixManualPending);
            EXPECT_EQ (s.fluxMode, algorithm == Algorithm::Flux);
            EXPECT_EQ (s.helixMode, algorithm == Algorithm::Helix);
            if (algorithm == Algorithm::Xray)
            {
                // 80 % of at least a fifth of the loop, never more than half of it.
                EXPECT_GE (s.crossfadeSamples, static_cast<int> (std::round (0.8 * std::round (0.2 * (le - ls)))));
                EXPECT_LE (s.crossfadeSamples, (le - ls) / 2);
            }
            else
            {
                EXPECT_EQ (s.crossfadeSamples, 0);
            }
            if (algorithm == Algorithm::Helix)
            {
                EXPECT_EQ (s.helixAssistPercent, 55);
                EXPECT_EQ (s.helixBlendPreset, 4) << "a preset of 7 is stored as 4";
                EXPECT_EQ (s.helixLastActionLoopStart, s.loopStart);
                EXPECT_EQ (s.helixLastActionLoopEnd, s.loopEnd);
            }
            else
            {
                EXPECT_EQ (s.helixAssistPercent, 40);
            }
        }
    }
}

TEST_F (SampleLoop, LoopsOfShortSamplesAreNeverImplausible)
{
    // The same early loop (10..1500) is kept near (guided search) in a sample of 2048 frames; one
    // frame more and it starts before 12 % of the length, so the Easy editor's search is unguided
    // and the loop lands in the Easy windows. 500..9000 in 10,000 frames starts before 1200.
    const auto cycle = test::makeHarmonicCycle (100, -6.0f);
    const struct
    {
        int length, loopStart, loopEnd;
        bool implausible;
    } cases[] = {
        { 2048, 10, 1500, false },
        { 2049, 10, 1500, true },
        { 10000, 500, 9000, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.length);
        SampleModel s;
        s.sampleRate = 48000.0;
        s.numberOfChannels = 1;
        s.length = c.length;
        s.audio.edit().setSize (1, c.length);
        for (int i = 0; i < c.length; ++i)
            s.audio.edit().setSample (0, i, cycle[(size_t) (i % 100)]);
        s.loopStart = c.loopStart;
        s.loopEnd = c.loopEnd;
        s.hasExistingLoop = true;

        int startLo, startHi, endLo, endHi;
        computeDefaultLoopSearchRanges (s.audio, s.sampleRate, startLo, startHi, endLo, endHi, -1);
        computeEasyLoopSearchRanges (&s, &s.audio.get(), s.sampleRate, c.length, startLo, startHi, endLo, endHi);

        findLoopForSample (engine, s, Algorithm::Xray, false, 40, 3, false);
        const int ls = static_cast<int> (s.loopStart), le = static_cast<int> (s.loopEnd);
        if (c.implausible)
        {
            EXPECT_GE (ls, startLo);
            EXPECT_LE (ls, startHi);
            EXPECT_GE (le, endLo);
            EXPECT_LE (le, endHi);
        }
        else
        {
            const int w = 149; // guard band: a tenth of the 1490-frame loop
            EXPECT_LE (std::abs (ls - c.loopStart), w);
            EXPECT_LE (std::abs (le - c.loopEnd), w);
        }
    }
}

TEST (XrayLoopCrossfade, EightyPercentOfAtLeastAFifthAtMostHalf)
{
    const struct
    {
        int searchCrossfade, loopLength, expected;
    } cases[] = {
        { 300, 2000, 320 },   // a fifth of the loop (400) is longer: 0.8 x 400
        { 600, 2000, 480 },   // the search's own crossfade is longer
        { 2000, 2000, 1000 }, // never more than half the loop
        { -50, 2000, 320 },
        { 0, 10, 2 },
        { 300, 0, 0 },        // an empty loop gets none
    };
    for (const auto& c : cases)
        EXPECT_EQ (xrayCrossfadeForLoop (c.searchCrossfade, c.loopLength), c.expected)
            << c.searchCrossfade << " / " << c.loopLength;
}

TEST_F (SampleLoop, PendingHelixRangeIsSearchedOnlyAfterItMoved)
{
    const auto note = longSustainNote (-6.0f, 1);
    const int n = note.buffer.getNumSamples();
    auto pending = sampleOf (note, n / 2, n / 2 + 200 * note.period + 37);
    pending.helixManualPending = true;
    pending.helixLastActionLoopStart = pending.loopStart;
    pending.helixLastActionLoopEnd = pending.loopEnd;
    pending.crossfadeSamples = 12;

    auto unchanged = pending;
    findLoopForSample (engine, unchanged, Algorithm::Helix, true, 40, 3, false);
    EXPECT_EQ (unchanged.loopEnd, pending.loopEnd);
    EXPECT_EQ (unchanged.crossfadeSamples, 12);

    // Moved since the last Helix action: searched, and left pending again.
    auto moved = pending;
    moved.loopEnd += 10;
    findLoopForSample (engine, moved, Algorithm::Helix, true, 30, 0, true);
    EXPECT_FALSE (moved.helixMode);
    EXPECT_FALSE (moved.fluxMode);
    EXPECT_TRUE (moved.helixManualPending);
    EXPECT_EQ (moved.crossfadeSamples, 0);
    EXPECT_EQ (moved.helixAssistPercent, 100) << "full assist";
    EXPECT_EQ (moved.helixBlendPreset, 1) << "a preset of 0 is stored as 1";
    EXPECT_EQ (moved.helixLastActionLoopStart, moved.loopStart);
    EXPECT_EQ (moved.helixLastActionLoopEnd, moved.loopEnd);
    EXPECT_EQ ((moved.loopEnd - moved.loopStart) % note.period, 0);

    // The import never searches a pending Helix range.
    auto imported = moved;
    imported.loopEnd += 10;
    findLoopForImportedSample (engine, imported, Algorithm::Helix, 40, 3, true, -1);
    EXPECT_EQ (imported.loopEnd, moved.loopEnd + 10);
}

TEST_F (SampleLoop, ExpertSearchStaysNearTheCurrentLoop)
{
    const auto note = longSustainNote (-6.0f, 1);
    const int n = note.buffer.getNumSamples();
    // Early and short, but kept: the Expert editor searches around it, within its guard band.
    const int s0 = n / 20, e0 = s0 + 100 * note.period + 41;
    auto s = sampleOf (note, s0, e0);
    findLoopForSample (engine, s, Algorithm::Xray, true, 40, 3, false);
    const int w = std::max (24, std::min (std::max (32, static_cast<int> (std::round (0.12 * 48000.0))),
                                          static_cast<int> (std::round ((e0 - s0) * 0.1))));
    EXPECT_LE (std::abs (static_cast<int> (s.loopStart) - s0), w);
    EXPECT_LE (std::abs (static_cast<int> (s.loopEnd) - e0), w);
    EXPECT_EQ ((s.loopEnd - s.loopStart) % note.period, 0);
}

TEST_F (SampleLoop, ReferenceFractionsReplaceOnlyOutliers)
{
    const auto note = longSustainNote (-6.0f, 1);
    std::vector<SampleModel> samples;
    for (int len : { 1000, 1100, 1200, 5000 })
        samples.push_back (sampleOf (note, 40000, 40000 + len));

    // Two eligible samples are too few.
    std::vector<SampleModel> two { samples[0], samples[3] };
    EXPECT_EQ (applyReferenceLoopFractionsToAll (two, engine, Algorithm::Xray, 40, false), 0);
    EXPECT_EQ (two[1].loopEnd, 45000);

    // Reference length 1200: the 5000-frame loop (ratio above 3) is re-placed, the others stay.
    auto withOutlier = samples;
    EXPECT_EQ (applyReferenceLoopFractionsToAll (withOutlier, engine, Algorithm::Xray, 40, false), 1);
    for (size_t i = 0; i < 3; ++i)
        EXPECT_EQ (withOutlier[i].loopEnd, samples[i].loopEnd);
    EXPECT_NE (withOutlier[3].loopEnd, 45000);
    EXPECT_EQ (withOutlier[3].helixLastActionLoopStart, withOutlier[3].loopStart);

    // Loops as the import places them (about half the note): a short outlier gets a loop of about
    // the typical length, at the typical place, with an X-ray crossfade of a fifth to a half.
    std::vector<SampleModel> set;
    for (auto loop : { std::make_pair (30000, 80000), std::make_pair (31000, 82000), std::make_pair (32000, 83000),
                       std::make_pair (40000, 41000) })
        set.push_back (sampleOf (note, loop.first, loop.second));
    EXPECT_EQ (applyReferenceLoopFractionsToAll (set, engine, Algorithm::Xray, 40, false), 1);
    const auto& replaced = set[3];
    const double ratio = static_cast<double> (replaced.loopEnd - replaced.loopStart) / 51000.0;
    EXPECT_GE (ratio, 1.0 / 3.0);
    EXPECT_LE (ratio, 3.0);
    EXPECT_EQ ((replaced.loopEnd - replaced.loopStart) % note.period, 0);
    EXPECT_FALSE (replaced.fluxMode || replaced.helixMode);
    EXPECT_GE (replaced.crossfadeSamples, (replaced.loopEnd - replaced.loopStart) / 5);
    EXPECT_LE (replaced.crossfadeSamples, (replaced.loopEnd - replaced.loopStart) / 2);

    // A sample that keeps its own loop is never re-placed.
    auto preserved = samples;
    preserved[3].preserveExistingLoop = true;
    preserved.push_back (samples[1]);
    EXPECT_EQ (applyReferenceLoopFractionsToAll (preserved, engine, Algorithm::Xray, 40, false), 0);
    EXPECT_EQ (preserved[3].loopEnd, 45000);
}

TEST_F (SampleLoop, RefineWithCancelReturnsTheClampedInputLoop)
{
    const auto note = longSustainNote (-6.0f, 1);
    const std::atomic<bool> cancel { true };
    int s = 10000, e = 90000, crossfade = 77;
    const float q = refineLoopAndMeasure (engine, note.buffer, note.sampleRate, -1, 20000, 30000, 60000, 70000, {}, {},
                                          false, false, 40, s, e, crossfade, &cancel);
    EXPECT_EQ (s, 20000);
    EXPECT_EQ (e, 70000);
    EXPECT_EQ (crossfade, 0);
    EXPECT_FLOAT_EQ (q, measureSeamQuality (note.buffer, 20000, 70000, note.sampleRate, -1, 0, true));
}

TEST_F (SampleLoop, RefineNeverLowersTheQuality)
{
    const auto note = longSustainNote (-6.0f, 1);
    int s = 20013, e = 60071, crossfade = 5;
    const float before = measureSeamQuality (note.buffer, s, e, note.sampleRate, -1, 0, true);
    const float q = refineLoopAndMeasure (engine, note.buffer, note.sampleRate, -1, 19000, 21000, 59000, 61000, {}, {},
                                          false, false, 40, s, e, crossfade, nullptr);
    EXPECT_GE (q, before);
    EXPECT_FLOAT_EQ (q, measureSeamQuality (note.buffer, s, e, note.sampleRate, -1, 0, true));
    EXPECT_EQ (crossfade, 0);
    EXPECT_GE (s, 19000);
    EXPECT_LE (e, 61000);
}

TEST_F (SampleLoop, FindLoopInRegionRefusesFluxAndEmptyLoops)
{
    const auto note = longSustainNote (-6.0f, 1);
    int s = 20000, e = 60000, crossfade = -5;
    EXPECT_FALSE (findLoopInRegion (engine, note.buffer, note.sampleRate, Algorithm::Flux, 40, false, true, -1, s, e,
                                    &crossfade, -1, nullptr));
    EXPECT_EQ (std::make_tuple (s, e, crossfade), std::make_tuple (20000, 60000, -5));

    int s2 = 20000, e2 = 20002;
    EXPECT_FALSE (findLoopInRegion (engine, note.buffer, note.sampleRate, Algorithm::Xray, 40, false, true, -1, s2, e2,
                                    &crossfade, -1, nullptr));
    EXPECT_EQ (std::make_tuple (s2, e2, crossfade), std::make_tuple (20000, 20002, -5));

    int s3 = 40000, e3 = 80000;
    EXPECT_TRUE (findLoopInRegion (engine, note.buffer, note.sampleRate, Algorithm::Xray, 40, true, false, -1, s3, e3,
                                   &crossfade, -1, nullptr));
    EXPECT_EQ ((e3 - s3) % note.period, 0);
    EXPECT_GE (crossfade, 0);
    EXPECT_LE (crossfade, (e3 - s3) / 2);
}

TEST_F (SampleLoop, CrossfadeKeepsItsLengthWhenTheLoopStartsEarly)
{
    // The Find loop button (Expert) on a loop that starts so soon after the attack that the
    // render has no room for the crossfade its length asks for (X-ray's at 0.1 s, Helix's blend
    // at 0.23 s): the loop moves later by whole periods, within the band the search keeps around
    // the user's loop, and the render crossfades over the whole length asked for, after the attack.
    const auto note = longSustainNote (-6.0f, 1);
    const int n = note.buffer.getNumSamples();
    const std::pair<Algorithm, int> cases[] = { { Algorithm::Xray, 8000 }, { Algorithm::Helix, 15000 } };
    for (const auto& [algorithm, s0] : cases)
    {
        SCOPED_TRACE (nameOf (algorithm));
        const int e0 = s0 + 600 * note.period;
        auto s = sampleOf (note, s0, e0);
        findLoopForSample (engine, s, algorithm, true, 40, 3, false);
        const int start = (int) s.loopStart, end = (int) s.loopEnd, length = end - start;
        const char* tag = algorithm == Algorithm::Helix ? "helix" : "algo1";
        const int xf = LoopEngine::effectiveCrossfadeLength (start, end, s.crossfadeSamples, n, note.sampleRate, s.rootNote, tag,
                                                             s.helixAssistPercent);
        const int asked = LoopEngine::effectiveCrossfadeLength (length, 2 * length, s.crossfadeSamples, 2 * length,
                                                                note.sampleRate, s.rootNote, tag, s.helixAssistPercent);
        ASSERT_GT (asked, s0) << "the fixture's loop must start too early for its crossfade";
        EXPECT_EQ (xf, asked);
        EXPECT_GE (start - xf, attackEndOf (s));
        EXPECT_EQ (length % note.period, 0);
        const int w = std::max (24, std::min (std::max (32, static_cast<int> (std::round (0.12 * 48000.0))),
                                              static_cast<int> (std::round ((e0 - s0) * 0.1))));
        EXPECT_LE (start - s0, w);
    }
}
