/*
 * Checks the Xray loop search on synthetic and recorded notes whose right answers are known
 * beforehand. The tests take a note from the fixtures, pass it to the search with options that
 * differ from the defaults only where a case needs it, and compare the loop, crossfade and quality
 * with properties or exact values. Smaller tests call the building blocks directly: the sustain
 * estimate, the analysis sizes and the crossfade proposal. The fixed numbers are part of the
 * contract, so a change in rounding or in a limit shows up here even when the loop would still
 * sound fine.
 */
#include "loop/LoopEngine.h"
#include "loop/SearchPrimitives.h"
#include "loop/XraySearch.h"

#include "HelixFluxNotes.h"
#include "LoopFixtures.h"
#include "LoopResultChecks.h"

#include <gtest/gtest.h>

#include <tuple>

using namespace corvanta;

namespace
{
// Sets nothing but the algorithm, so a test that changes a field of the returned copy departs from
// the defaults in that field alone.
FindLoopOptions xrayOptions()
{
    FindLoopOptions o;
    o.algorithm = FindLoopOptions::Algorithm::Xray;
    return o;
}

struct FixtureCase
{
    float levelDbfs;
    int channels;
};

// The two levels are 40 dB apart, a factor of 100 in amplitude, so a threshold on absolute sample
// values would show up as a difference between them.
const FixtureCase fixtureCases[] = { { -6.0f, 1 }, { -6.0f, 2 }, { -46.0f, 1 }, { -46.0f, 2 } };
} // namespace

TEST (XraySearch, PeriodicNoteLoopsOnWholePeriodsInsideTheSustain)
{
    for (const auto& fc : fixtureCases)
    {
        test::PeriodicNoteSpec spec;
        spec.levelDbfs = fc.levelDbfs;
        spec.numChannels = fc.channels;
        const auto note = test::makePeriodicNote (spec);
        const auto x = mixToMono (note.buffer);

        const auto r = LoopEngine::findLoopXray (note.buffer, note.sampleRate, xrayOptions());
        SCOPED_TRACE (testing::Message() << fc.levelDbfs << " dBFS, " << fc.channels << " channels: " << r.loopStart
                                         << ".." << r.loopEnd);
        EXPECT_GE (r.loopStart, note.sustainStart);
        EXPECT_LE (r.loopEnd, note.sustainEnd);
        EXPECT_EQ ((r.loopEnd - r.loopStart) % note.period, 0);
        // Exact float equality is intended: two positions a whole number of periods apart hold
        // identical samples in this fixture, so a seam one sample off fails.
        EXPECT_EQ (x[(size_t) r.loopEnd], x[(size_t) r.loopStart]);
        // The channels are compared one by one as well, since opposite differences could cancel in
        // the mono mix.
        for (int ch = 0; ch < fc.channels; ++ch)
            EXPECT_EQ (note.buffer.getSample (ch, r.loopEnd), note.buffer.getSample (ch, r.loopStart));
        EXPECT_GT (r.quality, 0.9f);
        EXPECT_EQ (r.crossfadeSamples, 0); // a perfect seam needs no crossfade
    }
}

TEST (XraySearch, GuidedSearchAroundAnOffLoopSnapsToWholePeriods)
{
    // A hinted loop 37 samples off a whole number of periods comes back on whole periods.
    for (const auto& fc : fixtureCases)
    {
        test::PeriodicNoteSpec spec;
        spec.levelDbfs = fc.levelDbfs;
        spec.numChannels = fc.channels;
        const auto note = test::makePeriodicNote (spec);
        auto options = xrayOptions();
        // 60050 - 20013 = 40037, which is the 37 samples beyond a whole number of periods.
        options.loopStartHint = 20013;
        options.loopEndHint = 60050;
        options.searchFraction = 0.04f;
        options.refineNearHint = true;
        const auto r = LoopEngine::findLoopXray (note.buffer, note.sampleRate, options);
        SCOPED_TRACE (testing::Message() << fc.levelDbfs << " dBFS: " << r.loopStart << ".." << r.loopEnd);
        EXPECT_EQ ((r.loopEnd - r.loopStart) % note.period, 0);
        // A whole-period loop somewhere else in the sustain would pass the modulo check, so both
        // ends must also stay within 2000 samples of the hint.
        EXPECT_NEAR (r.loopStart, 20013, 2000);
        EXPECT_NEAR (r.loopEnd, 60050, 2000);
    }
}

TEST (XraySearch, ResultsAreIdenticalWhenRepeatedSwappedOrRunOnTwoThreads)
{
    for (const auto& fc : fixtureCases)
    {
        test::PeriodicNoteSpec spec;
        spec.levelDbfs = fc.levelDbfs;
        spec.numChannels = fc.channels;
        const auto note = test::makePeriodicNote (spec);
        // The lambda reads a const note and builds new options on each call, so a difference
        // between runs could only come from state the search keeps itself.
        const auto first = test::expectRepeatsExactlyOnTwoThreads (
            [&] { return LoopEngine::findLoopXray (note.buffer, note.sampleRate, xrayOptions()); });

        const auto swapped = test::swapChannels (note.buffer);
        test::expectSameResult (first, LoopEngine::findLoopXray (swapped, note.sampleRate, xrayOptions()));
    }
}

TEST (XraySearch, ShortRegionGetsTheDefaultLoopOfTheWholeSample)
{
    const auto note = test::makePeriodicNote();
    const int n = note.buffer.getNumSamples();
    auto options = xrayOptions();
    options.regionStart = 30000;
    options.regionEnd = 31199; // 1199 samples
    const auto r = LoopEngine::findLoopXray (note.buffer, note.sampleRate, options);
    // The fractions apply to the whole buffer. Applied to the region they would give about 30360
    // and 30959 instead.
    EXPECT_EQ (r.loopStart, roundFloat (0.3f * n));
    EXPECT_EQ (r.loopEnd, roundFloat (0.8f * n));
    EXPECT_EQ (r.crossfadeSamples, 176);
    EXPECT_FLOAT_EQ (r.quality, 0.2f);
}

TEST (XraySearch, MinimumLengthThatDoesNotFitKeepsTheLoopInsideItsRegion)
{
    // The minimum loop length (at least 140 ms, or 45 % of the region around a hint) can be longer
    // than the room after the start: 3968 frames at 44.1 kHz and 17000 at 192 kHz are shorter than
    // 140 ms; a hinted loop near the end of a long region leaves less than 45 % of it. The loop must
    // still lie inside its region and the buffer, with the region-scaled minimum where it fits.
    struct Case
    {
        double rate;
        int frames;
        bool lateHint;
    };
    // 140 ms is 6174 frames at 44.1 kHz and 26880 at 192 kHz, so the first two notes are shorter
    // than that. The third lasts 3 seconds and tests the late hint.
    for (const auto c : { Case { 44100.0, 3968, false }, Case { 192000.0, 17000, false }, Case { 44100.0, 132300, true } })
    {
        test::HarmonicNoteSpec settings;
        settings.sampleRate = c.rate;
        settings.seconds = c.frames / c.rate;
        const auto buffer = test::makeHarmonicNote (settings);
        const int n = buffer.getNumSamples();
        // The length went through a division by the rate and back. One frame more or less would
        // change the cases, so the test stops here.
        ASSERT_EQ (n, c.frames);
        auto options = xrayOptions();
        int regionStart, regionEnd;
        if (c.lateHint)
        {
            // For 132300 frames the region is 13230..119070 and the hint 105840..116424. Only
            // 13230 samples remain after the hinted start, while 45 % of the region is 47628.
            options.regionStart = regionStart = n / 10;
            options.regionEnd = regionEnd = n * 9 / 10;
            options.loopStartHint = n * 8 / 10;
            options.loopEndHint = n * 88 / 100;
        }
        else
        {
            const auto x = mixToMono (buffer);
            // Without a hint the region comes from the sustain estimate, so the test computes it
            // with the same primitives to know the bounds.
            std::tie (regionStart, regionEnd) = estimateSustainRange (computeBlockFeatures (x, c.rate), c.rate, n);
        }
        for (const bool preferLong : { false, true })
        {
            options.preferLongLoop = preferLong;
            const auto r = LoopEngine::findLoopXray (buffer, c.rate, options);
            SCOPED_TRACE (testing::Message() << n << " frames at " << c.rate << (preferLong ? ", long" : "") << ": "
                                             << r.loopStart << ".." << r.loopEnd << " in " << regionStart << ".." << regionEnd);
            EXPECT_GE (r.loopStart, regionStart);
            EXPECT_LE (r.loopEnd, regionEnd);
            EXPECT_LE (r.loopEnd, n);
            // The late hint is left out because its 47628 samples cannot fit into the 13230 after
            // the hinted start.
            if (! c.lateHint)
            {
                EXPECT_GE (r.loopEnd - r.loopStart, static_cast<int> (0.45 * (regionEnd - regionStart)));
            }
            EXPECT_GE (r.crossfadeSamples, 0);
            EXPECT_LE (r.crossfadeSamples, (r.loopEnd - r.loopStart) / 3);
            EXPECT_GE (r.quality, 0.0f);
            EXPECT_LE (r.quality, 1.0f);
        }
    }
}

TEST (XraySearch, AnalysisSizesFollowTheSampleRate)
{
    struct Case
    {
        double rate;
        int endRadius, correlationLength, correlationStep, periodWindow, lagMin, lagMax;
    };
    // At 44.1 kHz the correlation length 1323 is 30 ms and the period window 5292 is 120 ms. At 96
    // kHz 30 ms would be 2880, capped to 1800, while the window still follows with 11520. At 8 kHz
    // 120 ms would be 960, so the window's floor of 1024 applies.
    const Case cases[] = {
        { 44100.0, 31, 1323, 1, 5292, 36, 980 },
        { 96000.0, 42, 1800, 2, 11520, 80, 2133 }, // radius and correlation at their caps
        { 8000.0, 8, 256, 1, 1024, 16, 177 },      // and at their floors
    };
    for (const auto& c : cases)
    {
        const auto sizes = xrayAnalysisSizes (c.rate);
        SCOPED_TRACE (c.rate);
        EXPECT_EQ (sizes.endRadius, c.endRadius);
        EXPECT_EQ (sizes.correlationLength, c.correlationLength);
        EXPECT_EQ (sizes.correlationStep, c.correlationStep);
        EXPECT_EQ (sizes.periodWindow, c.periodWindow);
        EXPECT_EQ (sizes.lagMin, c.lagMin);
        EXPECT_EQ (sizes.lagMax, c.lagMax);
    }
}

TEST (XraySearch, CrossfadeProposalFollowsSeamConfidence)
{
    EXPECT_EQ (proposeXrayCrossfade (0.95f, 0.05f, 48000.0, 50000), 0);
    EXPECT_EQ (proposeXrayCrossfade (0.92f, 0.1f, 48000.0, 50000), 58);
    EXPECT_EQ (proposeXrayCrossfade (0.86f, 0.1f, 48000.0, 50000), 134);
    // 528 samples are 11 ms at 48 kHz. The golden results below show the same duration at other
    // rates, such as 1056 at 96 kHz.
    EXPECT_EQ (proposeXrayCrossfade (0.5f, 0.5f, 48000.0, 50000), 528);
    // A short loop lowers the proposal: 42 is 14 % of 300.
    EXPECT_EQ (proposeXrayCrossfade (0.5f, 0.5f, 48000.0, 300), 42);
    EXPECT_EQ (proposeXrayCrossfade (0.5f, 0.5f, 48000.0, 30), 10); // never above a third of the loop
    // A third of 2 is 0 in whole samples, so no crossfade is left.
    EXPECT_EQ (proposeXrayCrossfade (0.5f, 0.5f, 48000.0, 2), 0);
}

TEST (XraySearch, RootNoteOutsideTheUsableRangeDoesNotCount)
{
    // A root note of 0 at 48 kHz (a period of 5871 samples) is ignored; without an autocorrelation
    // period either, the period match is 0.65.
    juce::AudioBuffer<float> noise (1, 48000);
    // The fixed seed makes the noise the same on each run.
    test::TestRandom random (11);
    for (int i = 0; i < 48000; ++i)
        noise.setSample (0, i, 0.3f * random.next());
    auto options = xrayOptions();
    options.rootNote = 0;
    const auto r = LoopEngine::findLoopXray (noise, 48000.0, options);
    EXPECT_FLOAT_EQ (r.periodMatch, 0.65f);
}

TEST (XraySearch, SustainRangeSkipsTheAttackAndStopsAtTheRelease)
{
    const auto note = test::makePeriodicNote();
    const auto x = mixToMono (note.buffer);
    const auto features = computeBlockFeatures (x, note.sampleRate);
    EXPECT_EQ (features.blockLength, 882);
    EXPECT_EQ (features.hop, 441);
    // The count leaves out the last block that would fit: 1764 samples give (1764 - 882) / 441 =
    // 2, although blocks could start at 0, 441 and 882.
    EXPECT_EQ (features.blockCount, static_cast<int> ((x.size() - 882) / 441));
    const auto [start, end] = estimateSustainRange (features, note.sampleRate, static_cast<int> (x.size()));
    EXPECT_GE (start, note.sustainStart + static_cast<int> (0.2 * note.sampleRate));
    EXPECT_GT (end, note.sustainEnd - 2000);
    EXPECT_LT (end, note.sustainEnd + static_cast<int> (0.1 * note.sampleRate));

    // Too few blocks: fixed fractions of the length.
    const std::vector<float> shortMix (3000, 0.1f);
    // 3000 samples give (3000 - 882) / 441 = 4 blocks. The expected range is then 0.3 and 0.88 of
    // the length: 900 and 2640.
    const auto shortRange = estimateSustainRange (computeBlockFeatures (shortMix, 44100.0), 44100.0, 3000);
    EXPECT_EQ (shortRange, std::make_pair (900, 2640));
}

//==================================================================================================
// Golden results: the searches must give exactly these loops after any optimisation.

TEST (XraySearch, GoldenResultsOnRecordedNotes)
{
    struct Golden
    {
        double rate;
        int channels;
        int rootNote; // -1: none
        bool preferLong;
        int hintStart, hintEnd; // 0: none
        int start, end, crossfade;
        float quality;
    };
    // In the two hinted rows the start stays on the hint and only the end moves, from 80000 to
    // 75920 and from 70123 to 71067.
    const Golden goldens[] = {
        { 44100, 1, -1, false, 0, 0, 33632, 86160, 485, 0.9961546f },
        { 44100, 2, 57, false, 0, 0, 33632, 86159, 123, 1.0000000f },
        { 48000, 2, -1, true, 0, 0, 30215, 104185, 528, 0.5429130f },
        { 96000, 1, -1, false, 0, 0, 73211, 199321, 1056, 0.8680503f },
        { 44100, 2, -1, false, 30000, 80000, 30000, 75920, 485, 0.3078087f },
        { 22050, 1, 57, false, 0, 0, 16856, 39502, 243, 0.3526781f },
        { 48000, 1, -1, false, 20011, 70123, 20011, 71067, 528, 0.7259045f },
    };
    for (const auto& g : goldens)
    {
        const auto buffer = test::makeRecordedNote (g.rate, 2.5, g.channels);
        auto options = xrayOptions();
        if (g.rootNote >= 0)
            options.rootNote = g.rootNote;
        options.preferLongLoop = g.preferLong;
        if (g.hintEnd > 0)
        {
            options.loopStartHint = g.hintStart;
            options.loopEndHint = g.hintEnd;
            options.searchFraction = 0.04f;
        }
        const auto r = LoopEngine::findLoopXray (buffer, g.rate, options);
        SCOPED_TRACE (testing::Message() << g.rate << " Hz, " << g.channels << " ch, root " << g.rootNote);
        EXPECT_EQ (r.loopStart, g.start);
        EXPECT_EQ (r.loopEnd, g.end);
        EXPECT_EQ (r.crossfadeSamples, g.crossfade);
        // Loop points must match exactly. The quality gets a small tolerance because the table
        // holds it as a decimal rounded to seven places.
        EXPECT_NEAR (r.quality, g.quality, 2e-6f);
    }
}
