// Golden results of the Helix and Flux searches, recorded from their first, straightforward
// versions (one call of the shared seam measures per candidate). The fast versions must find
// exactly the same loops: any change here means a speed-up changed a result. When the shared seam
// measures or X-ray change on purpose, re-record the table (a failure prints the new row).
// The four Flux rows with a root note were re-recorded when Flux's later stages (zero-crossing
// pairing, phase alignment) began to keep their loop only when its hard seam is not worse: their
// loops now join better, although the quality Flux reports from its own seam cost can be lower.
// "flux-2s-44k-stereo-root" was re-recorded when Flux began to judge its join as played: the join
// its cost ranks first ticks on that vibrato note, and the next candidate that joins replaced it.

#include "loop/LoopEngine.h"

#include "HelixFluxNotes.h"
#include "LoopFixtures.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>

using namespace corvanta;

namespace
{
using Algorithm = FindLoopOptions::Algorithm;

struct GoldenCase
{
    const char* name;
    std::function<juce::AudioBuffer<float>()> make;
    double rate;
    std::function<FindLoopOptions()> options;
    int loopStart, loopEnd, crossfade;
    float quality, endCorrelation;
};

FindLoopOptions helix (int assist, std::optional<int> root)
{
    FindLoopOptions o;
    o.algorithm = Algorithm::Helix;
    o.helixAssistPercent = assist;
    o.rootNote = root;
    return o;
}

FindLoopOptions flux (std::optional<int> root)
{
    FindLoopOptions o;
    o.algorithm = Algorithm::Flux;
    o.rootNote = root;
    return o;
}

juce::AudioBuffer<float> harmonic (double rate, double seconds, int channels, double frequency = 220.0)
{
    test::HarmonicNoteSpec spec;
    spec.sampleRate = rate;
    spec.seconds = seconds;
    spec.numChannels = channels;
    spec.frequency = frequency;
    return test::makeHarmonicNote (spec);
}

juce::AudioBuffer<float> quietPeriodic()
{
    test::PeriodicNoteSpec spec;
    spec.levelDbfs = -46.0f;
    spec.numChannels = 2;
    return test::makePeriodicNote (spec).buffer;
}

const std::vector<GoldenCase>& goldenCases()
{
    static const std::vector<GoldenCase> cases {
        // clang-format off
        { "helix-2s-44k-stereo-a40-root", [] { return harmonic (44100, 2, 2); }, 44100, [] { return helix (40, 57); }, 29518, 63577, 485, 0.620064199f, 0.624198139f },
        { "helix-2s-44k-stereo-a100-est", [] { return harmonic (44100, 2, 2); }, 44100, [] { return helix (100, std::nullopt); }, 29518, 60349, 485, 0.618266523f, 0.624198139f },
        { "helix-1.5s-48k-mono-a0-root", [] { return harmonic (48000, 1.5, 1); }, 48000, [] { return helix (0, 57); }, 30147, 49357, 58, 0.786976635f, 0.725887895f },
        { "helix-1s-96k-stereo-a40-root", [] { return harmonic (96000, 1, 2); }, 96000, [] { return helix (40, 57); }, 38225, 74858, 1056, 0.321575344f, 0.340867013f },
        { "helix-3s-44k-a100-region", [] { return harmonic (44100, 3, 2, 110.0); }, 44100,
          [] { auto o = helix (100, 45); o.regionStart = 20000; o.regionEnd = 110000; return o; }, 47378, 96258, 485, 0.538519025f, 0.567691326f },
        { "helix-recorded-2s-a40-root", [] { return test::makeRecordedNote (44100, 2, 2); }, 44100, [] { return helix (40, 57); }, 46981, 81259, 53, 0.859422266f, 0.817367792f },
        { "helix-periodic-quiet-a100", [] { return quietPeriodic(); }, 44100, [] { return helix (100, std::nullopt); }, 38454, 80654, 0, 0.835631073f, 0.802757263f },
        { "flux-2s-44k-stereo-root", [] { return harmonic (44100, 2, 2); }, 44100, [] { return flux (57); }, 16758, 25979, 0, 0.439285398f, 0.549364328f },
        { "flux-2s-44k-stereo-est", [] { return harmonic (44100, 2, 2); }, 44100, [] { return flux (std::nullopt); }, 35670, 45293, 0, 0.368352026f, 0.464914978f },
        { "flux-1s-96k-root", [] { return harmonic (96000, 1, 2); }, 96000, [] { return flux (57); }, 44399, 64001, 0, 0.794008315f, 0.824960709f },
        { "flux-3s-44k-guided", [] { return harmonic (44100, 3, 2); }, 44100,
          [] { auto o = flux (57); o.regionStart = 20000; o.regionEnd = 100000; o.loopStartHint = 40000; o.loopEndHint = 80000;
               o.searchFraction = 0.04f; o.refineNearHint = true; return o; }, 50624, 73879, 0, 0.538853049f, 0.618623555f },
        { "flux-sine-root-reference", [] { return test::makeSine (44100, 2, 440, 0.5f, 1.234); }, 44100,
          [] { auto o = flux (69); o.referenceLoopStart = 12309; o.referencePeriod = 100.2273f; return o; }, 30350, 39170, 0, 1.000000000f, 0.999967575f },
        { "flux-recorded-2s-root", [] { return test::makeRecordedNote (44100, 2, 2); }, 44100, [] { return flux (57); }, 66447, 78282, 0, 0.699999988f, 0.649908245f },
        { "flux-periodic-quiet-est", [] { return quietPeriodic(); }, 44100, [] { return flux (std::nullopt); }, 33586, 76286, 0, 1.000000000f, 1.000000000f },
        // clang-format on
    };
    return cases;
}
} // namespace

TEST (HelixFluxGolden, FastSearchesFindTheRecordedLoops)
{
    for (const auto& c : goldenCases())
    {
        const auto buffer = c.make();
        const auto options = c.options();
        const auto r = options.algorithm == Algorithm::Flux ? LoopEngine::findLoopFlux (buffer, c.rate, options)
                                                             : LoopEngine::findLoopHelix (buffer, c.rate, options);
        SCOPED_TRACE (c.name);
        const bool same = r.loopStart == c.loopStart && r.loopEnd == c.loopEnd && r.crossfadeSamples == c.crossfade
                          && r.quality == c.quality && r.endCorrelation == c.endCorrelation;
        EXPECT_TRUE (same) << "recorded row: " << r.loopStart << ", " << r.loopEnd << ", " << r.crossfadeSamples << ", "
                           << juce::String (r.quality, 9) << "f, " << juce::String (r.endCorrelation, 9) << "f";
    }
}
