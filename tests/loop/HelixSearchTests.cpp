/*
 * Checks the Helix loop search on generated notes, both as a whole and through the helper
 * functions it is built from. Expected values come from three sources: an X-ray run on the same
 * input, numbers worked out by hand, and a plain evaluation of every choice. The helper tests work
 * on a mono mix: collectSeamCandidates makes one list of starts and one of ends, chooseSeamPair
 * picks from the two, and searchAssistEnd moves an end to where the blend fits best. Each test
 * builds its own notes and options, so they don't depend on the order they run in.
 */
#include "loop/HelixSearch.h"
#include "loop/LoopEngine.h"
#include "loop/SearchPrimitives.h"

#include "HelixFluxNotes.h"
#include "LoopFixtures.h"
#include "LoopResultChecks.h"

#include <gtest/gtest.h>


using namespace corvanta;
using corvanta::test::expectSameResult;

namespace
{
// Options that differ from the defaults only in the algorithm and the assist; tests add a region
// or a root note to the returned copy.
FindLoopOptions helixOptions (int assist = 100)
{
    FindLoopOptions o;
    o.algorithm = FindLoopOptions::Algorithm::Helix;
    o.helixAssistPercent = assist;
    return o;
}
} // namespace

TEST (HelixSearch, ShortOrLowRateMaterialGetsXraysResult)
{
    struct Case { double rate; double seconds; };
    // The first case has 2047 frames, one below the 2048 from which block counts matter in the
    // next test. The other two have 4000 and 5400 frames, so there it is the low rate and not the
    // length that leads to X-ray's result.
    for (const auto c : { Case { 44100.0, 2047.0 / 44100.0 }, Case { 1000.0, 4.0 }, Case { 900.0, 6.0 } })
    {
        test::HarmonicNoteSpec spec;
        spec.sampleRate = c.rate;
        spec.seconds = c.seconds;
        spec.frequency = c.rate > 2000.0 ? 220.0 : 60.0;
        const auto buffer = test::makeHarmonicNote (spec);
        SCOPED_TRACE (buffer.getNumSamples());
        const auto options = helixOptions();
        expectSameResult (LoopEngine::findLoopHelix (buffer, c.rate, options),
                          LoopEngine::findLoopXray (buffer, c.rate, options));
    }
}

TEST (HelixSearch, FewerThanEightBlocksGetsXraysResult)
{
    // At 192 kHz the blocks are 3840 samples every 1920: 2048..17279 samples give fewer than 8.
    test::HarmonicNoteSpec spec;
    // 17000 frames hold 1 + (17000 - 3840) / 1920 = 7 whole blocks, rounded down. The eighth would
    // need 17280 frames.
    spec.sampleRate = 192000.0;
    spec.seconds = 17000.0 / 192000.0;
    const auto buffer = test::makeHarmonicNote (spec);
    // An assertion and not an expectation, because with eight or more blocks the comparison below
    // would no longer test this case.
    ASSERT_LT (helixBlockLayout (192000.0, buffer.getNumSamples()).blockCount, 8);
    // X-ray's 140 ms minimum loop length is longer than this material; its loop still lies inside
    // the buffer, and Helix hands it on unchanged.
    const auto xray = LoopEngine::findLoopXray (buffer, 192000.0, helixOptions());
    expectSameResult (LoopEngine::findLoopHelix (buffer, 192000.0, helixOptions()), xray);
    EXPECT_LE (xray.loopEnd, buffer.getNumSamples());
}

TEST (HelixSearch, LoopsAreKeptInsideTheBuffer)
{
    // The end is pulled back to 4999, the last frame index, which leaves 999 frames. The crossfade
    // is then limited to a third of the shortened loop, 333.
    LoopSearchResult r;
    r.loopStart = 4000;
    r.loopEnd = 15000;
    r.crossfadeSamples = 900;
    keepLoopInsideBuffer (r, 5000);
    EXPECT_EQ (r.loopEnd, 4999);
    EXPECT_EQ (r.loopStart, 4000);
    EXPECT_EQ (r.crossfadeSamples, 333);

    // The values are start, end and crossfade. After the end has moved to 4999 the start at 4998
    // leaves one frame, so the start moves back as well, and a third of three frames allows a
    // crossfade of 1.
    r = { 4998, 9000, 12 };
    keepLoopInsideBuffer (r, 5000);
    EXPECT_EQ (r.loopStart, 4996); // at least 3 frames
    EXPECT_EQ (r.loopEnd, 4999);
    EXPECT_EQ (r.crossfadeSamples, 1);

    // A loop that already fits must come back untouched, even with its end on the last allowed
    // frame.
    r = { 100, 4999, 50 };
    keepLoopInsideBuffer (r, 5000);
    EXPECT_EQ (r.loopStart, 100);
    EXPECT_EQ (r.loopEnd, 4999);
    EXPECT_EQ (r.crossfadeSamples, 50);
}

TEST (HelixSearch, BlockLayoutAt44100)
{
    // Blocks are 20 ms long and start every 10 ms, so three seconds hold 1 + (132300 - 882) / 441
    // = 299 of them.
    const auto layout = helixBlockLayout (44100.0, 3 * 44100);
    EXPECT_EQ (layout.blockLength, 882);
    EXPECT_EQ (layout.hop, 441);
    EXPECT_EQ (layout.onsetSkipBlocks, 18);
    EXPECT_EQ (layout.minimumSustainBlocks, 20);
    EXPECT_EQ (layout.blockCount, 299);

    // The limits: 256..4096 samples per block, 64..2048 per hop.
    EXPECT_EQ (helixBlockLayout (8000.0, 100000).blockLength, 256);
    // The hop follows from the rate and not from the limited block: 10 ms at 4000 Hz are 40
    // samples, raised to 64, whereas half of a 256-sample block would be 128.
    EXPECT_EQ (helixBlockLayout (4000.0, 100000).hop, 64);
    // Unlimited, 384 kHz would give blocks of 7680 samples and a hop of 3840.
    EXPECT_EQ (helixBlockLayout (384000.0, 1000000).blockLength, 4096);
    EXPECT_EQ (helixBlockLayout (384000.0, 1000000).hop, 2048);
}

TEST (HelixSearch, RootNoteGivesThePeriodOnlyInsideTheMidiRange)
{
    // Note 69 is 440 Hz, so its period is 44100 / 440 = 100.227 samples; note 0, the lowest valid
    // one, has about 5394.
    ASSERT_TRUE (rootNotePeriod (69, 44100.0).has_value());
    EXPECT_NEAR (*rootNotePeriod (69, 44100.0), 100.227f, 0.001f);
    EXPECT_NEAR (*rootNotePeriod (0, 44100.0), 44100.0 / 8.1757989, 0.01);
    EXPECT_FALSE (rootNotePeriod (-1, 44100.0).has_value());
    EXPECT_FALSE (rootNotePeriod (128, 44100.0).has_value());
    EXPECT_FALSE (rootNotePeriod (std::nullopt, 44100.0).has_value());
}

TEST (HelixSearch, AssistZeroGivesNoBlendAndNoAlignment)
{
    test::HarmonicNoteSpec spec;
    spec.seconds = 1.0;
    const auto x = mixToMono (test::makeHarmonicNote (spec));
    // "No blend" is reported as length 0 together with the largest float, so code that compares
    // only the differences still ranks it last.
    EXPECT_EQ (helixBlendMismatch (x, 10000, 30000, 0).blendLength, 0);
    EXPECT_EQ (helixBlendMismatch (x, 10000, 30000, 0).maxDifference, kLargestFloat);

    // Assist 40 blends 0.28 of the loop, limited by the loop start and half the loop.
    const auto m = helixBlendMismatch (x, 10000, 30000, 40);
    // 0.28 x 20000 = 5600, below both limits, which are 10000 here. In the call with the start at
    // 3000, half the loop would allow 13500 frames but only 3000 lie before the start.
    EXPECT_EQ (m.blendLength, 5600);
    EXPECT_GE (m.maxDifference, m.meanDifference);
    EXPECT_EQ (helixBlendMismatch (x, 3000, 30000, 100).blendLength, 3000);

    // Not fitting: a start at 1, an end at the buffer end, a loop of 2 samples.
    EXPECT_EQ (helixBlendMismatch (x, 1, 30000, 100).blendLength, 0);
    // The end must be a frame that exists, so an end equal to the buffer size already counts as
    // not fitting.
    EXPECT_EQ (helixBlendMismatch (x, 10000, static_cast<int> (x.size()), 100).blendLength, 0);
    EXPECT_EQ (helixBlendMismatch (x, 10000, 10002, 100).blendLength, 0);
}

TEST (HelixSearch, AssistRadiusFollowsTheAssist)
{
    // The three results for a loop of 10000 lie on a line from 0.06 of the loop without assist to
    // 0.18 with full assist: 0.06 + 0.12 x 0.4 = 0.108 for assist 40.
    EXPECT_EQ (helixAssistRadius (100, 10000), 1800); // 0.18 of the loop
    EXPECT_EQ (helixAssistRadius (40, 10000), 1080);
    EXPECT_EQ (helixAssistRadius (0, 10000), 600);
    // 0.18 x 300 is only 54, so the lower limit applies.
    EXPECT_EQ (helixAssistRadius (100, 300), 64); // at least 64
    EXPECT_EQ (helixAssistRadius (250, 10000), 1800); // at most full assist
}

TEST (HelixSearch, BlendMismatchOfAPeriodicSustainIsZeroAtWholePeriods)
{
    const auto note = test::makePeriodicNote();
    const auto x = mixToMono (note.buffer);
    // The loop starts 30000 frames into the sustain, so the 5600 frames before it that the blend
    // uses are periodic too and the note's attack stays out of the measure.
    const int s = note.sustainStart + 30000;
    const auto m = helixBlendMismatch (x, s, s + 20000, 40);
    EXPECT_EQ (m.blendLength, 5600);
    // Exactly zero, not nearly: the sustain repeats sample for sample, so a loop of 200 whole
    // periods compares equal values.
    EXPECT_EQ (m.maxDifference, 0.0f);
    EXPECT_EQ (m.meanDifference, 0.0f);
    // 50 extra frames are half of the 100-sample period, the blend then meets the wave out of
    // phase.
    EXPECT_GT (helixBlendMismatch (x, s, s + 20050, 40).meanDifference, 0.01f);
}

TEST (HelixSearch, AssistEndSearchFindsTheWholePeriodEnd)
{
    const auto note = test::makePeriodicNote();
    const auto x = mixToMono (note.buffer);
    const int s = note.sustainStart + 30000;
    // The fields are the mix, loop start, centre, lowest and highest end, assist and period. The
    // centre is set 37 frames past a whole number of periods on purpose.
    const AssistEndSearch search { x, s, s + 20037, s + 15000, note.sustainEnd - 100, 40, 100.0f };
    const auto found = searchAssistEnd (search, 300);
    EXPECT_EQ ((found.first - s) % 100, 0);
    // Ends at 19800, 19900, 20000 and so on after the start all fit equally well. The tie goes to
    // the one nearest to the centre: 20000 is 37 frames away, 20100 is 63.
    EXPECT_EQ (found.first, s + 20000);

    // Without a blend (assist 0) every end costs about the same huge amount: the centre stays.
    const AssistEndSearch none { x, s, s + 20037, s + 15000, note.sustainEnd - 100, 0, 100.0f };
    const auto unmoved = searchAssistEnd (none, 300);
    EXPECT_EQ (unmoved.first, s + 20037);
    EXPECT_GT (unmoved.second, 1.0e38f);
}

TEST (HelixSearch, SeamCandidatesAreTheLeastRoughWithTheirContext)
{
    test::HarmonicNoteSpec spec;
    spec.seconds = 2.0;
    const auto x = mixToMono (test::makeHarmonicNote (spec));
    // Context length 4000, step 200, search range 10000 to 80000. A candidate needs its whole
    // context behind lo, so of the grid that begins at 12000 the first usable position is 14000.
    const SeamCandidateContext context { x, 4000, 200, 10000, 80000, 44100.0 };
    const auto candidates = collectSeamCandidates (context, 12000, 60000);
    // The grid has more than 200 usable positions up to 60000, so the list was cut to the 28 least
    // rough ones.
    ASSERT_EQ (candidates.size(), 28u);
    for (size_t i = 1; i < candidates.size(); ++i)
        EXPECT_LE (candidates[i - 1].roughness, candidates[i].roughness);
    for (const auto& c : candidates)
    {
        EXPECT_GE (c.position - 4000, 10000);
        // Candidates are sorted by roughness, not by position, but each still lies on the grid
        // counted from the first position asked for.
        EXPECT_EQ ((c.position - 12000) % 200, 0);
        EXPECT_TRUE (c.period.has_value());
    }
    // Positions whose context would start before lo are skipped.
    EXPECT_TRUE (collectSeamCandidates (context, 6000, 13999).empty());

    // A candidate against itself costs only its period term's share of nothing.
    EXPECT_NEAR (candidatePairCost (context, candidates[0], candidates[0]), 0.0f, 1e-6f);
}

TEST (HelixSearch, SeamPairIsTheCheapestOfAllPairsWithEveryPitchEstimated)
{
    // The pair choice estimates pitches only where a pair could still win; it must choose exactly
    // the pair that costing every pair with every estimate chooses (the first of equal costs in
    // the order start by start, end by end), on steady, wavering, noisy and short-context material.
    struct Case
    {
        const char* name;
        juce::AudioBuffer<float> buffer;
        double rate;
        int contextLength, step, lo, hi, minLength;
    };
    test::HarmonicNoteSpec steady;
    // Without vibrato the estimates of all candidates are nearly alike, so here the other cost
    // terms decide.
    steady.vibratoDepth = 0.0;
    test::HarmonicNoteSpec wavering;
    wavering.vibratoDepth = 0.02;
    wavering.noiseDbfs = -30.0f;
    test::HarmonicNoteSpec low;
    low.frequency = 55.0;
    low.sampleRate = 96000.0;
    // A note whose pitch glides: the candidates' pitch estimates differ, so the pitch term decides
    // between pairs whose other terms are close.
    const auto glide = [] (double from, double to, uint32_t seed) {
        const double rate = 44100.0;
        juce::AudioBuffer<float> b (1, (int) (3.0 * rate));
        juce::Random random ((juce::int64) seed);
        double phase = 0.0;
        for (int i = 0; i < b.getNumSamples(); ++i)
        {
            const double t = i / rate;
            // The phase is summed up sample by sample so that the pitch really ends at the target.
            // Multiplying the current frequency by t would sweep twice as far: 150 to 330 Hz would
            // arrive at 510.
            phase += juce::MathConstants<double>::twoPi * (from + (to - from) * t / 3.0) / rate;
            b.setSample (0, i, (float) (0.5 * std::sin (phase) + 0.2 * std::sin (2.0 * phase + 0.4)
                                        + 0.02 * (random.nextFloat() - 0.5f)));
        }
        return b;
    };
    std::vector<Case> cases;
    cases.push_back ({ "rising glide", glide (150.0, 330.0, 3), 44100.0, 3000, 100, 10000, 120000, 20000 });
    cases.push_back ({ "falling glide", glide (400.0, 180.0, 5), 44100.0, 2500, 120, 10000, 120000, 15000 });
    cases.push_back ({ "steady", test::makeHarmonicNote (steady), 44100.0, 4000, 200, 10000, 100000, 20000 });
    cases.push_back ({ "wavering", test::makeHarmonicNote (wavering), 44100.0, 4000, 150, 10000, 100000, 15000 });
    cases.push_back ({ "low key at 96 kHz", test::makeHarmonicNote (low), 96000.0, 8192, 512, 30000, 240000, 60000 });
    cases.push_back ({ "recorded", test::makeRecordedNote (44100.0, 3.0, 2), 44100.0, 2048, 64, 10000, 90000, 30000 });
    // With a context of only 200 frames there is little material to estimate a pitch from, which
    // puts the choice to the test where estimates may be poor.
    cases.push_back ({ "short context", test::makeRecordedNote (44100.0, 2.0, 1), 44100.0, 200, 16, 5000, 60000, 20000 });
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto x = mixToMono (c.buffer);
        const SeamCandidateContext context { x, c.contextLength, c.step, c.lo, c.hi, c.rate };
        const int R = c.hi - c.lo;
        // Starts come from 30 to 60 % of the range and ends from 60 to 90 %. For 10000 to 120000
        // that is 43000 to 76000 and 76000 to 109000.
        const int z1 = c.lo + (int) (0.3 * R), z2 = c.lo + (int) (0.6 * R), z3 = c.lo + (int) (0.9 * R);

        // The last argument asks for the pitch estimate of every candidate at once, which the
        // exhaustive choice below needs.
        const auto fullStarts = collectSeamCandidates (context, z1, z2, true);
        const auto fullEnds = collectSeamCandidates (context, z2, z3, true);
        ASSERT_FALSE (fullStarts.empty());
        ASSERT_FALSE (fullEnds.empty());
        std::optional<std::pair<int, int>> expected;
        float best = 0.0f;
        int pairs = 0;
        for (const auto& a : fullStarts)
            for (const auto& b : fullEnds)
            {
                // An end exactly minLength behind the start is refused too; the loop must be
                // longer than that.
                if (b.position <= a.position + c.minLength)
                    continue;
                ++pairs;
                const float cost = candidatePairCost (context, a, b) + 0.24f * a.roughness + 0.2f * b.roughness;
                // The first valid pair is taken whatever it costs, so the starting value of best
                // has no meaning. After that only a strictly lower cost replaces it, which keeps
                // the first of equal pairs.
                if (! expected.has_value() || cost < best)
                {
                    best = cost;
                    expected = std::make_pair (a.position, b.position);
                }
            }
        // With a single valid pair any choice would be right and the comparison would prove
        // nothing.
        ASSERT_GT (pairs, 1);

        // Collected again without estimates, so that chooseSeamPair has to decide itself which
        // pitches it needs.
        auto starts = collectSeamCandidates (context, z1, z2, false);
        auto ends = collectSeamCandidates (context, z2, z3, false);
        EXPECT_EQ (chooseSeamPair (context, starts, ends, c.minLength), expected);
    }

    // No pair when every end is too close to every start.
    const auto x = mixToMono (test::makeHarmonicNote());
    // The earliest start is 20000 and the latest end 60000. Their distance is at most the minimum
    // length of 40000, which isn't enough, so the result is empty rather than a loop that is too
    // short.
    const SeamCandidateContext context { x, 4000, 200, 10000, 80000, 44100.0 };
    auto starts = collectSeamCandidates (context, 20000, 40000, false);
    auto ends = collectSeamCandidates (context, 40000, 60000, false);
    EXPECT_FALSE (chooseSeamPair (context, starts, ends, 40000).has_value());
}

TEST (HelixSearch, PeriodicFixtureLoopsWholePeriodsInsideTheSustain)
{
    for (const float level : { -6.0f, -46.0f })
        for (const int channels : { 1, 2 })
            for (const int assist : { 40, 100 })
            {
                test::PeriodicNoteSpec spec;
                spec.levelDbfs = level;
                spec.numChannels = channels;
                const auto note = test::makePeriodicNote (spec);
                const auto x = mixToMono (note.buffer);
                SCOPED_TRACE (testing::Message() << level << " dBFS, " << channels << " ch, assist " << assist);

                const auto r = LoopEngine::findLoopHelix (note.buffer, note.sampleRate, helixOptions (assist));
                EXPECT_GE (r.loopStart, note.sustainStart);
                EXPECT_LE (r.loopEnd, note.sustainEnd);
                // A loop of whole periods is the only one without a jump in this material, at any
                // level and channel count.
                EXPECT_EQ ((r.loopEnd - r.loopStart) % note.period, 0);
                // The frame at the end equals the frame at the start exactly, so playback that
                // jumps from one to the other continues the wave unchanged.
                EXPECT_EQ (x[(size_t) r.loopEnd], x[(size_t) r.loopStart]);
                EXPECT_LE (r.crossfadeSamples, (r.loopEnd - r.loopStart) / 3);
                EXPECT_GE (r.quality, 0.0f);
                EXPECT_LE (r.quality, 1.0f);
            }
}

TEST (HelixSearch, CrossfadeAndQualityStayWithinTheInnerXraysBounds)
{
    for (const double rate : { 44100.0, 48000.0 })
        for (const int assist : { 0, 40, 100 })
        {
            test::HarmonicNoteSpec spec;
            spec.sampleRate = rate;
            spec.seconds = 2.0;
            const auto buffer = test::makeHarmonicNote (spec);
            auto options = helixOptions (assist);
            // At 44.1 kHz the region is 8820 to 66150, which leaves out the attack and the end of
            // the release.
            options.regionStart = static_cast<int> (0.2 * rate);
            options.regionEnd = static_cast<int> (1.5 * rate);
            SCOPED_TRACE (testing::Message() << rate << " Hz, assist " << assist);

            // With a region the inner X-ray run searches exactly that region.
            const auto xr = LoopEngine::findLoopXray (buffer, rate, options);
            const auto r = LoopEngine::findLoopHelix (buffer, rate, options);
            EXPECT_GE (r.loopStart, *options.regionStart);
            EXPECT_LE (r.loopEnd, *options.regionEnd);
            EXPECT_GE (r.crossfadeSamples, 0);
            EXPECT_LE (r.crossfadeSamples, (r.loopEnd - r.loopStart) / 3);
            EXPECT_LE (r.crossfadeSamples, xr.crossfadeSamples);
            // Three quarters of the quality come from X-ray and at most one quarter is added. For
            // an X-ray quality of 0.8 the result lies between 0.6 and 0.85; the 1e-6 allows for
            // rounding.
            EXPECT_GE (r.quality, 0.75f * xr.quality - 1e-6f);
            EXPECT_LE (r.quality, 0.25f + 0.75f * xr.quality + 1e-6f);
            // These three figures are X-ray's own, passed on unchanged, so they must match even
            // where Helix has moved the loop points.
            EXPECT_EQ (r.seamCorrelation, xr.seamCorrelation);
            EXPECT_EQ (r.periodMatch, xr.periodMatch);
            EXPECT_EQ (r.seamStep, xr.seamStep);
        }
}

TEST (HelixSearch, ATinyRegionIsIgnoredAndALargerOneReplacesTheSustain)
{
    test::HarmonicNoteSpec spec;
    spec.seconds = 2.0;
    const auto buffer = test::makeHarmonicNote (spec);
    auto tiny = helixOptions (40);
    // Sixteen frames are too few to search in, so the result must equal that of a run with no
    // region at all, not an error or a tiny loop.
    tiny.regionStart = 50000;
    tiny.regionEnd = 50016;
    expectSameResult (LoopEngine::findLoopHelix (buffer, 44100.0, tiny),
                      LoopEngine::findLoopHelix (buffer, 44100.0, helixOptions (40)));

    auto region = helixOptions (40);
    region.regionStart = 30000;
    region.regionEnd = 70000;
    const auto r = LoopEngine::findLoopHelix (buffer, 44100.0, region);
    EXPECT_GE (r.loopStart, 30000);
    EXPECT_LE (r.loopEnd, 70000);
}

TEST (HelixSearch, RepeatsExactlyAndRunsOnTwoThreadsAtOnce)
{
    test::HarmonicNoteSpec spec;
    spec.seconds = 2.0;
    const auto buffer = test::makeHarmonicNote (spec);
    auto options = helixOptions (40);
    // Note 57 is 220 Hz, the pitch of the note, so the root note hint agrees with the material.
    // The call captures buffer and options by reference, and both threads only read them.
    options.rootNote = 57;
    test::expectRepeatsExactlyOnTwoThreads ([&] { return LoopEngine::findLoopHelix (buffer, 44100.0, options); });
}

TEST (HelixSearch, FindBestLoopRunsHelixForTheHelixAlgorithm)
{
    test::HarmonicNoteSpec spec;
    spec.seconds = 2.0;
    const auto buffer = test::makeHarmonicNote (spec);
    auto options = helixOptions (40);
    // With no region set and fitting switched off, findBestLoop has to return exactly what the
    // direct call returns.
    options.fitLoopToRegion = false;
    expectSameResult (LoopEngine::findBestLoop (buffer, 44100.0, options),
                      LoopEngine::findLoopHelix (buffer, 44100.0, options));
}
