// Degenerate material through every search, render and tail: bounds must hold and nothing may
// crash or read outside a buffer. This file also runs under AddressSanitizer and UBSan.

#include "loop/LoopAcceptance.h"
#include "loop/LoopEngine.h"
#include "loop/LoopRender.h"

#include "LoopFixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <optional>

using namespace corvanta;
using corvanta::test::filled;

namespace
{
// The rate is kept apart from the samples, so a row can pair an ordinary buffer with a rate that
// makes no sense. Each call of make builds a new buffer, and name only appears in failure
// messages.
struct DegenerateMaterial
{
    const char* name;
    double rate;
    std::function<juce::AudioBuffer<float>()> make;
};

std::vector<DegenerateMaterial> degenerateMaterials()
{
    // Gives a 220 Hz stereo sine, 0.5 on the left and 0.3 on the right, cut to whole frames:
    // 8000.0 and 1.0 give 8000. The rate passed here must be finite, because converting a NaN or
    // an infinity to int is undefined. The rows with a bad rate therefore build their tone at
    // 44100 and put the bad value only in the rate field.
    auto tone = [] (double rate, double seconds)
    {
        const int n = static_cast<int> (rate * seconds);
        return filled (2, n, [rate] (int c, int i) { return (c ? 0.3f : 0.5f) * std::sin (2.0f * 3.14159265f * 220.0f * i / (float) rate); });
    };
    return {
        { "empty", 44100.0, [] { return juce::AudioBuffer<float> (2, 0); } },
        { "no channels", 44100.0, [] { return juce::AudioBuffer<float> (0, 0); } },
        { "one frame", 44100.0, [] { return filled (1, 1, [] (int, int) { return 0.5f; }); } },
        { "three frames", 44100.0, [] { return filled (2, 3, [] (int, int i) { return 0.1f * i; }); } },
        { "silence", 44100.0, [] { return juce::AudioBuffer<float> (filled (2, 22050, [] (int, int) { return 0.0f; })); } },
        { "dc", 44100.0, [] { return filled (2, 22050, [] (int, int) { return 0.7f; }); } },
        { "noise", 44100.0, []
          {
              // The lambda holds a reference to this local generator, which works because filled
              // has called it for every sample before returning. The fixed seed gives the same
              // noise each time the row is built.
              test::TestRandom random (17);
              return filled (2, 22050, [&random] (int, int) { return 0.5f * random.next(); });
          } },
        { "left is minus right", 44100.0, []
          { return filled (2, 22050, [] (int c, int i) { return (c ? -0.5f : 0.5f) * std::sin (i * 0.0314f); }); } },
        { "1 kHz", 1000.0, [tone] { return tone (1000.0, 3.0); } },
        { "8 kHz", 8000.0, [tone] { return tone (8000.0, 1.0); } },
        { "192 kHz", 192000.0, [tone] { return tone (192000.0, 0.3); } },
        { "nan and inf", 44100.0, [tone]
          {
              auto b = tone (44100.0, 0.5);
              // The step of 97 is odd, so i % 2 switches channel at each hit, and every third hit
              // is an infinity. Frame 0 gets an infinity on the left, 97 a NaN on the right, 194 a
              // NaN on the left and 291 an infinity on the right.
              for (int i = 0; i < b.getNumSamples(); i += 97)
                  b.setSample (i % 2, i, i % 3 ? std::nanf ("") : std::numeric_limits<float>::infinity());
              return b;
          } },
        { "2047 frames", 44100.0, [tone] { return tone (44100.0, 2047.0 / 44100.0); } },
        { "zero rate", 0.0, [tone] { return tone (44100.0, 0.5); } },
        { "negative rate", -44100.0, [tone] { return tone (44100.0, 0.5); } },
        { "nan rate", std::nan (""), [tone] { return tone (44100.0, 0.5); } },
        { "infinite rate", std::numeric_limits<double>::infinity(), [tone] { return tone (44100.0, 0.5); } },
        { "huge rate", 1.0e15, [tone] { return tone (44100.0, 0.5); } },
    };
}

// A NaN fails every one of these comparisons, so the checks also prove that the scores are
// numbers. Start and end may be equal because an empty buffer leaves room for nothing but 0..0.
// The checks do not stop the test, so one bad result reports all the bounds it breaks.
void expectBounds (const LoopSearchResult& r, int n, const std::string& what)
{
    EXPECT_GE (r.loopStart, 0) << what;
    EXPECT_LE (r.loopStart, r.loopEnd) << what;
    EXPECT_LE (r.loopEnd, std::max (n, 0)) << what;
    EXPECT_GE (r.crossfadeSamples, 0) << what;
    EXPECT_GE (r.quality, 0.0f) << what;
    EXPECT_LE (r.quality, 1.0f) << what;
    for (const float sub : { r.seamCorrelation, r.correlationConsistency, r.worstCorrelation, r.endCorrelation,
                             r.periodMatch, r.slopeAgreement })
    {
        EXPECT_GE (sub, 0.0f) << what;
        EXPECT_LE (sub, 1.0f) << what;
    }
    // The step is not a score from 0 to 1 like the values above, so it has its own upper limit of
    // 1.5.
    EXPECT_GE (r.seamStep, 0.0f) << what;
    EXPECT_LE (r.seamStep, 1.5f) << what;
}
} // namespace

TEST (LoopDegenerate, SearchesKeepTheirBoundsOnDegenerateMaterial)
{
    for (const auto& material : degenerateMaterials())
    {
        const auto buffer = material.make();
        const int n = buffer.getNumSamples();
        for (const auto algorithm : { FindLoopOptions::Algorithm::Xray, FindLoopOptions::Algorithm::Flux,
                                      FindLoopOptions::Algorithm::Helix })
        {
            // One options object serves the three searches below and gathers settings on the way:
            // first the whole buffer, then a region, then a hint within that region. Moving a
            // block changes what the later ones test.
            FindLoopOptions options;
            options.algorithm = algorithm;
            options.rootNote = 57;
            const std::string what = std::string (material.name) + " algorithm " + std::to_string ((int) algorithm);
            expectBounds (LoopEngine::findBestLoop (buffer, material.rate, options), n, what);

            // Cuts a fifth from each end: 22050 frames give 4410..17640. In buffers of fewer than
            // five frames n / 5 is 0, so the region is the whole buffer, and an empty one gives
            // 0..0.
            options.regionStart = n / 5;
            options.regionEnd = n - n / 5;
            expectBounds (LoopEngine::findBestLoop (buffer, material.rate, options), n, what + " region");

            // For 22050 frames the hint is 7350..16538, inside the region above. Very short
            // buffers give hints too short to be valid, such as 0..1 for one frame.
            options.loopStartHint = n / 3;
            options.loopEndHint = n - n / 4;
            options.searchFraction = 0.04f;
            options.refineNearHint = true;
            expectBounds (LoopEngine::findBestLoop (buffer, material.rate, options), n, what + " hinted");
        }
    }
}

TEST (LoopDegenerate, AbsurdOptionsKeepTheBounds)
{
    // The sound itself is an ordinary note of 26460 frames, so a broken bound here comes from the
    // options and not from the material.
    const auto buffer = test::makeRecordedNote (44100.0, 0.6, 2);
    const int n = buffer.getNumSamples();
    struct Odd
    {
        int regionStart, regionEnd, hintStart, hintEnd;
        float fraction;
        int root;
    };
    // The rows cover a region far past both ends, regions wholly after or before the buffer, and
    // fractions that are negative, above 1, infinite or NaN. Two values near 2000000000 do not fit
    // in an int when added, so careless index arithmetic shows up under UBSan. Roots 200 and -7
    // lie outside the MIDI notes 0 to 127, and the hint 0..3 is the shortest that counts as valid.
    const Odd cases[] = {
        { -100000, 100000000, -5, 100000000, 0.04f, 200 },
        { 2000000000, 2100000000, 2000000000, 2100000000, 9.0f, -7 },
        { -2000000000, -1000000000, -2000000000, -1000000000, -1.0f, 0 },
        { 40000, 40020, 40000, 40005, std::nanf (""), 127 },
        { 0, n, 0, 3, std::numeric_limits<float>::infinity(), 69 },
    };
    for (const auto& c : cases)
        for (const auto algorithm : { FindLoopOptions::Algorithm::Xray, FindLoopOptions::Algorithm::Flux,
                                      FindLoopOptions::Algorithm::Helix })
        {
            FindLoopOptions options;
            options.algorithm = algorithm;
            options.regionStart = c.regionStart;
            options.regionEnd = c.regionEnd;
            options.loopStartHint = c.hintStart;
            options.loopEndHint = c.hintEnd;
            options.searchFraction = c.fraction;
            options.rootNote = c.root;
            options.preferLongLoop = true;
            expectBounds (LoopEngine::findBestLoop (buffer, 44100.0, options), n,
                          "region " + std::to_string (c.regionStart) + " algorithm " + std::to_string ((int) algorithm));
        }
}

// Only the shape of the output and the sign of the crossfade length are checked, not the sample
// values. The rest of the test lies in the calls themselves, which must finish without a sanitizer
// report.
TEST (LoopDegenerate, RenderersAcceptDegenerateLoops)
{
    for (const auto& material : degenerateMaterials())
    {
        const auto buffer = material.make();
        const int n = buffer.getNumSamples();
        struct Loop
        {
            int start, end, crossfade;
        };
        // In order: the whole buffer, a loop ending one frame early, an empty loop, a reversed
        // one, one past both ends, three frames with a crossfade of 5000, and a single frame. On
        // the shortest materials several of these also fall outside the buffer, as 1..2 does when
        // n is 0 or 1.
        const Loop loops[] = { { 0, n, 100 }, { n / 3, n - 1, 400 }, { n / 2, n / 2, 50 }, { n - 1, 0, 50 },
                               { -10, n + 10, 100 }, { n / 4, n / 4 + 3, 5000 }, { 1, 2, 1 } };
        for (const auto& loop : loops)
            for (const char* tag : { "algo1", "helix", "flux" })
                for (const int preset : { 0, 4, 9 })
                {
                    const auto out = LoopEngine::renderCrossfadedLoop (buffer, loop.start, loop.end, loop.crossfade,
                                                                       material.rate, 60, tag, "late", 100, preset);
                    // These two stop the test at once, since the tail calls below work on a copy
                    // of this output next to the source buffer.
                    ASSERT_EQ (out.getNumSamples(), n);
                    ASSERT_EQ (out.getNumChannels(), buffer.getNumChannels());
                    const int length = LoopEngine::effectiveCrossfadeLength (loop.start, loop.end, loop.crossfade, n,
                                                                             material.rate, 60, tag, 100);
                    EXPECT_GE (length, 0);

                    // The render result is const, so the tails need a copy they can change. The
                    // second call works on what the first one left, once with root 60 and once
                    // with -1.
                    auto target = out;
                    LoopEngine::renderReleaseTail (target, buffer, loop.start, loop.end, material.rate, 60);
                    LoopEngine::renderReleaseTail (target, buffer, loop.start, loop.end, material.rate, -1);
                }
    }
}

TEST (LoopDegenerate, HardSeamMendKeepsItsBounds)
{
    // The mend of a hard seam that steps reads the level before each point and the steps beside
    // it: loops at the very ends of the buffer, shorter than its windows, and absurd windows must
    // keep every read inside it and leave a loop inside it.
    for (const auto& material : degenerateMaterials())
    {
        const auto buffer = material.make();
        const int n = buffer.getNumSamples();
        // From four frames on, each loop below starts at 0 or later, ends by n and holds at least
        // one frame: n = 4 gives 1..4, 0..3, 1..2 and 1..4. With fewer, n - 3 could be negative
        // and the final checks would start from a loop outside the buffer.
        if (n < 4 || buffer.getNumChannels() == 0)
            continue;
        for (const int root : { 57, -1 })
        {
            const LoopJudge judge (buffer, material.rate, root, true, n);
            const LoopSpan loops[] = { { n - 3, n }, { 0, 3 }, { n / 4, n / 2 }, { std::min (1024, n - 3), n } };
            struct Bounds
            {
                int lo, hi, minLength;
                bool mayLeave;
            };
            // Each pair limits both the start and the end of the mended loop. The second has its
            // limits reversed, and the third reaches a whole buffer length past either end while
            // asking for 64 samples, more than the three-frame loops hold.
            const Bounds bounds[] = { { 0, n, 3, true }, { n, 0, n, false }, { -n, 2 * n, 64, true } };
            for (const auto& loop : loops)
            {
                const std::string what = std::string (material.name) + " root " + std::to_string (root) + " loop "
                                         + std::to_string (loop.start) + ".." + std::to_string (loop.end);
                (void) judge.joinsCleanly (loop);
                (void) judge.playedHardSeam (loop);
                for (const auto& b : bounds)
                {
                    const auto joined = joinHardSeamCleanly (judge, loop, b.lo, b.minLength, b.lo, b.hi, b.lo, b.hi, b.mayLeave);
                    // The result is held to the buffer and not to lo and hi, because two of the
                    // three windows are not usable ranges inside it.
                    EXPECT_GE (joined.start, 0) << what;
                    EXPECT_LE (joined.end, n) << what;
                    EXPECT_GT (joined.end, joined.start) << what;
                }
            }
        }
    }
}

TEST (LoopDegenerate, CycleVariationAndThePlayedJudgeReadOnlyTheSound)
{
    // The note's own variation and the hard seam's excess as played, on every degenerate sound
    // and over stretches, periods and loops at and past its ends: every read stays inside the
    // buffer, nothing is not a number, and a stretch or loop that is not in the sound says nothing.
    for (const auto& material : degenerateMaterials())
    {
        const auto buffer = material.make();
        const int n = buffer.getNumSamples();
        // For an empty buffer (float) n is a period of 0, so that case is covered as well as the
        // missing, overlong and NaN ones.
        const std::optional<float> periods[] = { std::nullopt, 100.0f, 8.5f, (float) n, 1.0e9f, std::nanf ("") };
        const std::pair<int, int> stretches[] = { { 0, n }, { -n, 2 * n }, { n - 3, n }, { n, 0 }, { n / 2, n / 2 + 9 } };
        for (const auto& period : periods)
            for (const auto& [from, to] : stretches)
            {
                const std::string what = std::string (material.name) + " " + std::to_string (from) + ".." + std::to_string (to);
                const auto v = cycleVariationOf (buffer, material.rate, period, from, to);
                for (const float value : { v.levelDb, v.dipDb, v.sampleSpread })
                {
                    EXPECT_TRUE (std::isfinite (value)) << what;
                    EXPECT_GE (value, 0.0f) << what;
                }
                // Each value was just found to be at least 0, so a sum of 0 means all three are 0.
                // The stretch of nine frames from n / 2 is just long enough to escape this rule,
                // while n - 3..n is not.
                if (to - from < 8 || from >= n)
                    EXPECT_EQ (v.levelDb + v.dipDb + v.sampleSpread, 0.0f) << what;
            }
        // There is no channel 0 to read here. The material with two channels and no frames does go
        // on, with n = 0.
        if (buffer.getNumChannels() == 0)
            continue;
        const float* x = buffer.getReadPointer (0);
        const LoopSpan loops[] = { { 0, n }, { n - 3, n }, { 0, 3 }, { -5, n / 2 }, { n / 4, n + 5 }, { n / 2, n / 2 } };
        for (const auto& loop : loops)
            for (const auto& period : periods)
            {
                const float excess = hardSeamPlayedExcess (x, n, loop, period);
                EXPECT_FALSE (std::isnan (excess)) << material.name << " " << loop.start << ".." << loop.end;
                // The largest float stands for a loop that cannot be judged: outside the sound or
                // at most two frames long. With 22050 frames, 22047..22050 is judged, while
                // -5..11025 and 5512..22055 get this value.
                if (loop.start < 0 || loop.end > n || loop.end <= loop.start + 2)
                    EXPECT_EQ (excess, std::numeric_limits<float>::max());
            }
    }
}
