// Degenerate material through the Helix and Flux searches: whatever comes in, the loop stays inside
// the buffer, the crossfade is not negative (0 for Flux) and the quality stays in 0..1. This file
// also runs under AddressSanitizer and UBSan (the vector forms of the measures included).

#include "loop/LoopEngine.h"

#include "HelixFluxNotes.h"
#include "LoopFixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace corvanta;
using corvanta::test::filled;

namespace
{
// One input for the searches. The name is used only in the failure trace, and the rate travels
// with the buffer because both are passed to every search call.
struct HeldMaterial
{
    const char* name;
    juce::AudioBuffer<float> buffer;
    double rate;
};

std::vector<HeldMaterial> degenerateMaterial()
{
    // All noise cases draw from this one generator by reference, so adding or moving a noise case
    // changes the samples of the noise cases after it.
    test::TestRandom random (11);
    std::vector<HeldMaterial> m;
    // Lengths 0, 1 and 3 reach the searches too, though the loop positions are checked only from
    // four frames up.
    for (const int n : { 0, 1, 3, 2047, 2048, 5000 })
        m.push_back ({ "short noise", filled (1, n, [&] (int, int) { return 0.3f * random.next(); }), 44100.0 });
    m.push_back ({ "silence", filled (2, 30000, [] (int, int) { return 0.0f; }), 44100.0 });
    m.push_back ({ "dc", filled (1, 30000, [] (int, int) { return 0.5f; }), 44100.0 });
    m.push_back ({ "noise", filled (2, 40000, [&] (int, int) { return 0.5f * random.next(); }), 44100.0 });
    // The two channels sum to zero at every frame, so a mix of them carries no signal although
    // each channel is loud.
    m.push_back ({ "L = -R", filled (2, 40000, [] (int c, int i) { return (c == 0 ? 0.5f : -0.5f) * std::sin (0.05f * i); }),
                   44100.0 });
    m.push_back ({ "nan and inf", filled (2, 40000, [] (int c, int i)
                   {
                       // The NaN test comes first, so frame 0, which divides by both numbers, is
                       // NaN in both channels. At frame 1301 the left channel is infinite and the
                       // right one is a huge finite value.
                       if (i % 977 == 0) return std::numeric_limits<float>::quiet_NaN();
                       if (i % 1301 == 0) return c == 0 ? std::numeric_limits<float>::infinity() : -1.0e30f;
                       return 0.4f * std::sin (0.03f * i);
                   }),
                   44100.0 });
    m.push_back ({ "full scale square", filled (1, 40000, [] (int, int i) { return (i / 50) % 2 == 0 ? 1.0f : -1.0f; }), 44100.0 });
    for (const double rate : { 1000.0, 8000.0, 192000.0 })
    {
        test::HarmonicNoteSpec spec;
        spec.sampleRate = rate;
        spec.seconds = rate > 100000.0 ? 0.4 : 2.0;
        // At 1000 Hz a 220 Hz note would have its third and higher harmonics above the 500 Hz
        // Nyquist limit. With 55 Hz most of the ten stay below it.
        spec.frequency = rate < 2000.0 ? 55.0 : 220.0;
        m.push_back ({ "harmonic at odd rate", test::makeHarmonicNote (spec), rate });
    }
    return m;
}
} // namespace

TEST (HelixFluxSanitize, DegenerateMaterialGivesBoundedLoops)
{
    for (const auto& material : degenerateMaterial())
        for (const auto algorithm : { FindLoopOptions::Algorithm::Helix, FindLoopOptions::Algorithm::Flux })
            for (const bool withOptions : { false, true })
            {
                const int n = material.buffer.getNumSamples();
                FindLoopOptions options;
                options.algorithm = algorithm;
                // These settings are deliberately not fitted to the material: in a buffer of three
                // frames the region is 0..3, while the reference loop start of 777 lies far behind
                // the end.
                if (withOptions)
                {
                    options.rootNote = 69;
                    options.regionStart = n / 10;
                    options.regionEnd = n - n / 10;
                    options.referenceLoopStart = 777;
                    options.referencePeriod = 100.2f;
                    options.helixAssistPercent = 100;
                }
                SCOPED_TRACE (testing::Message() << material.name << " n=" << n << " @" << material.rate
                                                 << (algorithm == FindLoopOptions::Algorithm::Flux ? " flux" : " helix")
                                                 << (withOptions ? " with options" : ""));
                const auto r = algorithm == FindLoopOptions::Algorithm::Flux
                                   ? LoopEngine::findLoopFlux (material.buffer, material.rate, options)
                                   : LoopEngine::findLoopHelix (material.buffer, material.rate, options);
                const auto best = LoopEngine::findBestLoop (material.buffer, material.rate, options);
                for (const auto& result : { r, best })
                {
                    // More than two frames between start and end means a loop of at least three.
                    // Crossfade and quality below are checked for shorter buffers as well.
                    if (n >= 4)
                    {
                        EXPECT_GE (result.loopStart, 0);
                        EXPECT_GT (result.loopEnd, result.loopStart + 2);
                        EXPECT_LE (result.loopEnd, n);
                    }
                    EXPECT_GE (result.crossfadeSamples, 0);
                    if (algorithm == FindLoopOptions::Algorithm::Flux)
                    {
                        EXPECT_EQ (result.crossfadeSamples, 0);
                    }
                    // A NaN quality fails here too, since every ordered comparison with NaN is
                    // false.
                    EXPECT_GE (result.quality, 0.0f);
                    EXPECT_LE (result.quality, 1.0f);
                }
            }
}
