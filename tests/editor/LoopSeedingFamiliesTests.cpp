// Loop-range seeding over families of sounds with random parameters and fixed seeds (lengths,
// rates, autosampled sustains with and without a locked output, algorithms, both editors), judged
// by an independent reader of the seeding rule (tools/seed_ranges.py), and the autosampled notes
// whose seeded loop used to end in the release.

#include "base/Settings.h"
#include "editor/LoopEdits.h"
#include "model/IndependentReader.h"

#include "EditorTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace
{
/** A note: a full-level buzz (the sign flips every frame) up to `release`, then a decay that
    falls `decayDb` per 1000 frames, on `channels` channels. */
SampleModel note (int frames, int channels, double rate, int release, double decayDb)
{
    return corvanta::test::makeSample (frames, channels, rate, 0, 0, [=] (int ch, int i) {
        const float sign = ((i + ch) & 1) != 0 ? -1.0f : 1.0f;
        const double level = i < release ? 0.5 : 0.5 * std::pow (10.0, -decayDb * (i - release) / 20000.0);
        return sign * (float) level;
    });
}

juce::String windowText (const LoopSeedWindows& w)
{
    return juce::String (w.startLo) + "\t" + juce::String (w.startHi) + "\t" + juce::String (w.endLo) + "\t" + juce::String (w.endHi);
}
} // namespace

TEST (LoopSeedingFamilies, AnIndependentReaderAgreesOnEveryStepAndNoLoopEndsAfterTheSustain)
{
    if (corvanta::test::findProgram ("python3").isEmpty())
        GTEST_SKIP() << "needs python3";
    corvanta::test::TempFolder temp;
    ScopedUserDataFolderForTesting folder (temp.file ("Corvanta")); // the Easy range at its defaults

    juce::StringArray rows;
    int seededCount = 0, sustainedCount = 0;
    for (const unsigned seed : { 11u, 29u, 47u, 83u, 101u })
    {
        std::mt19937 rng (seed);
        const auto uniform = [&] (double lo, double hi) { return std::uniform_real_distribution<double> (lo, hi) (rng); };
        for (int k = 0; k < 120; ++k)
        {
            const double rates[] = { 8000.0, 22050.0, 44100.0, 48000.0, 96000.0 };
            const double rate = rates[rng() % 5];
            const int n = (int) std::exp (uniform (std::log (4.0), std::log (150000.0)));
            const int release = std::max (1, (int) (n * uniform (0.15, 1.0)));
            const double decayDb = uniform (0.0, 40.0);
            const int pick = (int) (rng() % 20);
            const int sustain = pick < 6 ? 0                                                  // not autosampled
                                : pick < 9 ? 1 + (int) (rng() % 80)                           // a very short sustain
                                           : 1 + (int) (rng() % (unsigned) std::max (1, n + 50)); // anywhere, past the end too
            const int locked = rng() % 3 == 0 ? 0 : n;
            const int algorithm = (int) (rng() % 3);
            const bool expert = rng() % 2 == 0;

            auto s = note (std::max (1, n), 1 + (int) (rng() % 2), rate, release, decayDb);
            s.autosampleSustainSamples = sustain;
            s.autosampleLockedOutputSamples = locked;
            LoopSeedTrace trace;
            const bool seeded = seedLoopRangeForSample (s, { algorithm, expert, 100, 3 }, &trace);
            seededCount += seeded ? 1 : 0;
            sustainedCount += seeded && sustain > 0 ? 1 : 0;
            rows.add (juce::String (n) + "\t" + juce::String (sustain) + "\t" + juce::String (locked) + "\t"
                      + juce::String (algorithm) + "\t" + juce::String (expert ? 1 : 0) + "\t" + windowText (trace.analysed)
                      + "\t" + windowText (trace.sustained) + "\t" + windowText (trace.easy) + "\t" + windowText (trace.final)
                      + "\t" + juce::String (seeded ? 1 : 0) + "\t" + juce::String (seeded ? s.loopStart : 0) + "\t"
                      + juce::String (seeded ? s.loopEnd : 0));
        }
    }
    // The family reaches what it is for: most samples are seeded, autosampled ones among them.
    EXPECT_GT (seededCount, 450);
    EXPECT_GT (sustainedCount, 200);

    const auto verdict = corvanta::test::askIndependentReaderAt (
        juce::File (CORVANTA_SOURCE_DIR).getChildFile ("tests/editor/tools/seed_ranges.py"), rows);
    EXPECT_TRUE (verdict.agreed) << verdict.report;
}

// Autosampled notes whose seeded loop used to lie after the key's release: a start window found
// over the whole sound past a short sustain, a sustain under 64 frames that sent the Easy range
// over the whole sample, and a one-frame sustain that holds no loop at all. Hand-worked: each loop
// ends by the sustain's end, or none is seeded.
TEST (LoopSeedingFamilies, AnAutosampledNotesLoopEndsByTheEndOfItsSustain)
{
    corvanta::test::TempFolder temp;
    ScopedUserDataFolderForTesting folder (temp.file ("Corvanta"));
    struct Case
    {
        const char* what;
        int frames, release, sustain, locked, algorithm;
        bool expert;
        bool seeded;
    };
    const Case cases[] = {
        { "start window past a short sustain (locked output)", 550, 112, 138, 550, 1, true, true },
        { "start window past a short sustain, Helix Easy", 663, 493, 113, 663, 2, false, true },
        { "sustain of 62 frames, Flux Easy", 4686, 4405, 62, 4686, 0, false, true },
        { "sustain of 27 frames, Flux Expert", 17738, 11325, 27, 0, 0, true, true },
        { "sustain of one frame", 16, 11, 1, 0, 2, false, false },
        { "sustain longer than the sample", 48000, 40000, 60000, 0, 1, true, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto s = note (c.frames, 1, 44100.0, c.release, 20.0);
        s.autosampleSustainSamples = c.sustain;
        s.autosampleLockedOutputSamples = c.locked;
        ASSERT_EQ (seedLoopRangeForSample (s, { c.algorithm, c.expert, 100, 3 }), c.seeded);
        if (! c.seeded)
        {
            EXPECT_FALSE (s.hasExistingLoop);
            continue;
        }
        EXPECT_GE (s.loopStart, 0);
        EXPECT_GE (s.loopEnd, s.loopStart + 2);
        EXPECT_LE (s.loopEnd, std::min (c.frames - 1, c.sustain));
    }
}
