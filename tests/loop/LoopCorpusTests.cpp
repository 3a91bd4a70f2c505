// Loops on the generated note corpus, measured as they play: through LoopEngine::findBestLoop with
// each algorithm, and through the per-sample drivers as the import (Easy and Expert editor),
// Find loop and Apply to all call them. Every loop must lie in the sustain (after the attack,
// before the release), land on whole periods where the note has a whole-sample period, and join
// cleanly once rendered with its crossfade: no step at the jump larger than twice the loop's own
// 99.5th-percentile step, and the 1024 frames before the jump alike in shape (correlation of at
// least 0.95) and level (1 dB) to the 1024 frames before the loop start.

#include "loop/LoopEngine.h"
#include "loop/SampleLoopFinding.h"
#include "loop/SoundRegions.h"

#include "LoopCorpus.h"
#include "base/Settings.h"
#include "common/TestSupport.h"
#include "model/SampleModel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <vector>

using namespace corvanta;
using Algorithm = FindLoopOptions::Algorithm;

namespace
{
const std::vector<test::CorpusSpec>& corpusSpecs()
{
    using K = test::CorpusKind;
    static const std::vector<test::CorpusSpec> specs {
        { K::harmonic, 44100.0, 1, -6.0f },  { K::harmonic, 48000.0, 2, -46.0f }, { K::harmonic, 96000.0, 1, -46.0f },
        { K::sine440, 44100.0, 1, -6.0f },   { K::vibrato, 48000.0, 2, -6.0f },   { K::noisy, 44100.0, 2, -6.0f },
        { K::piano, 44100.0, 2, -6.0f },     { K::chorus, 48000.0, 1, -6.0f },    { K::harmonic, 96000.0, 2, -6.0f },
    };
    return specs;
}

std::vector<float> monoOf (const juce::AudioBuffer<float>& b)
{
    std::vector<float> m ((size_t) b.getNumSamples(), 0.0f);
    for (int c = 0; c < b.getNumChannels(); ++c)
        for (int i = 0; i < b.getNumSamples(); ++i)
            m[(size_t) i] += b.getSample (c, i) / static_cast<float> (b.getNumChannels());
    return m;
}

/** How a loop is rendered: the tag and crossfade of its algorithm. */
struct Rendering
{
    juce::String tag;
    int crossfade = 0;
    int assist = 40;
    int preset = 3;
};

Rendering renderingOf (const SampleModel& s)
{
    if (s.fluxMode)
        return { "flux", 0, s.helixAssistPercent, s.helixBlendPreset };
    if (s.helixMode)
        return { "helix", 0, s.helixAssistPercent, s.helixBlendPreset };
    return { "algo1", s.crossfadeSamples, s.helixAssistPercent, s.helixBlendPreset };
}

/** Everything wrong with the loop [s, e) of the note, empty when it is good. */
std::string loopFaults (const test::CorpusNote& note, int s, int e, const Rendering& r)
{
    std::ostringstream faults;
    const auto& x = note.buffer;
    const int n = x.getNumSamples();
    if (s < note.attackEnd)
        faults << " starts in the attack (" << s << " < " << note.attackEnd << ");";
    if (e > note.releaseStart)
        faults << " ends " << (e - note.releaseStart) * 1000.0 / note.sampleRate << " ms into the release;";
    // A loop of a few cycles (a hard seam on a note whose cycle drifts joins over no more) is
    // measured as any other: the 1024 frames before its jump overlap those before its start.
    if (s < 1024 || e > n - 1 || e - s < 3)
        return faults.str() + " loop " + std::to_string (s) + ".." + std::to_string (e) + " too short to measure";

    if (note.period > 0)
    {
        if ((e - s) % note.period != 0)
            faults << " length " << (e - s) << " is not whole periods of " << note.period << ";";
        for (int c = 0; c < x.getNumChannels(); ++c)
            if (x.getSample (c, e) != x.getSample (c, s))
                faults << " x[e] != x[s] on channel " << c << ";";
    }

    const auto rendered = LoopEngine::renderCrossfadedLoop (x, s, e, r.crossfade, note.sampleRate, note.rootNote, r.tag,
                                                            "linear", r.assist, r.preset);
    const auto y = monoOf (rendered);

    // The step at the jump and around it against the loop body's own steps.
    std::vector<float> body;
    for (int i = s + 1; i < e; ++i)
        body.push_back (std::abs (y[(size_t) i] - y[(size_t) i - 1]));
    std::sort (body.begin(), body.end());
    const float p995 = body[(size_t) std::floor (0.995 * (double) (body.size() - 1))];
    std::vector<float> played;
    for (int i = e - 65; i < e; ++i)
        played.push_back (y[(size_t) i]);
    for (int i = s; i < s + 65; ++i)
        played.push_back (y[(size_t) i]);
    float largest = 0.0f;
    for (size_t i = 1; i < played.size(); ++i)
        largest = std::max (largest, std::abs (played[i] - played[i - 1]));
    if (largest > 2.0f * p995)
        faults << " step at the jump " << largest << " > 2 x " << p995 << ";";

    // The 1024 frames before the jump against the 1024 before the start.
    double sa = 0, sb = 0;
    for (int i = 0; i < 1024; ++i)
    {
        sa += y[(size_t) (e - 1024 + i)];
        sb += y[(size_t) (s - 1024 + i)];
    }
    sa /= 1024.0;
    sb /= 1024.0;
    double ab = 0, aa = 0, bb = 0;
    for (int i = 0; i < 1024; ++i)
    {
        const double a = y[(size_t) (e - 1024 + i)] - sa, b = y[(size_t) (s - 1024 + i)] - sb;
        ab += a * b;
        aa += a * a;
        bb += b * b;
    }
    const double correlation = ab / (std::sqrt (aa * bb) + 1e-30);
    if (correlation < 0.95)
        faults << " correlation before the jump " << correlation << ";";
    const double db = 10.0 * std::log10 ((aa + 1e-30) / (bb + 1e-30));
    if (std::abs (db) > 1.0)
        faults << " level before the jump differs by " << db << " dB;";
    return faults.str();
}

const char* algorithmName (Algorithm a)
{
    return a == Algorithm::Flux ? "flux" : (a == Algorithm::Xray ? "xray" : "helix");
}

class LoopCorpus : public ::testing::Test
{
protected:
    test::TempFolder folder;
    ScopedUserDataFolderForTesting useTemp { folder.folder };
    LoopEngine engine { 1 };
    std::vector<std::string> failures;
    int checked = 0;

    void check (const test::CorpusNote& note, const std::string& path, int s, int e, const Rendering& r)
    {
        ++checked;
        const auto faults = loopFaults (note, s, e, r);
        if (! faults.empty())
            failures.push_back (note.name + " " + path + " loop " + std::to_string (s) + ".." + std::to_string (e) + ":" + faults);
    }

    void report()
    {
        std::ostringstream all;
        for (const auto& f : failures)
            all << "\n  " << f;
        EXPECT_TRUE (failures.empty()) << failures.size() << " of " << checked << " loops fail:" << all.str();
    }

    /** Runs a per-sample driver with each algorithm in the Easy and the Expert editor on every
        note of the corpus, each time on the sample `prepare` gives, and checks the loop it writes. */
    template <typename Prepare, typename Driver>
    void checkDriver (const std::string& path, Prepare prepare, Driver driver)
    {
        for (const auto& spec : corpusSpecs())
        {
            const auto note = test::makeCorpusNote (spec);
            for (const auto algorithm : { Algorithm::Flux, Algorithm::Xray, Algorithm::Helix })
                for (const bool expert : { false, true })
                {
                    auto sample = prepare (note);
                    driver (sample, algorithm, expert);
                    check (note, path + "/" + algorithmName (algorithm) + (expert ? "/expert" : "/easy"),
                           (int) sample.loopStart, (int) sample.loopEnd, renderingOf (sample));
                }
        }
        report();
    }

    /** A sample as the import builds it, with the loop an import seeds before the driver refines
        it: the middle of the sustain windows' start range to the end of their end range. */
    static SampleModel seededSample (const test::CorpusNote& note)
    {
        SampleModel sample;
        sample.audio = note.buffer;
        sample.sampleRate = note.sampleRate;
        sample.numberOfChannels = note.buffer.getNumChannels();
        sample.length = note.buffer.getNumSamples();
        sample.rootNote = note.rootNote;
        int sLo = 0, sHi = 0, eLo = 0, eHi = 0;
        findSustainRegion (note.buffer, note.sampleRate, sLo, sHi, eLo, eHi, -1);
        sample.loopStart = sLo + (sHi - sLo) / 2;
        sample.loopEnd = std::max (eLo, eHi);
        sample.hasExistingLoop = true;
        return sample;
    }

    /** The loop Apply to all gives a sample before its own search: the reference's fractions. */
    static SampleModel referencePlacedSample (const test::CorpusNote& note)
    {
        auto sample = seededSample (note);
        sample.loopStart = sample.length * 42 / 100;
        sample.loopEnd = sample.length * 78 / 100;
        return sample;
    }
};

} // namespace

TEST_F (LoopCorpus, FindBestLoopKeepsEveryLoopInTheSustainAndJoinsCleanly)
{
    for (const auto& spec : corpusSpecs())
    {
        const auto note = test::makeCorpusNote (spec);
        for (const auto algorithm : { Algorithm::Flux, Algorithm::Xray, Algorithm::Helix })
        {
            FindLoopOptions options;
            options.algorithm = algorithm;
            options.rootNote = note.rootNote;
            options.helixAssistPercent = 40;
            const auto r = LoopEngine::findBestLoop (note.buffer, note.sampleRate, options);
            const Rendering rendering { algorithm == Algorithm::Flux ? "flux" : (algorithm == Algorithm::Helix ? "helix" : "algo1"),
                                        algorithm == Algorithm::Xray ? r.crossfadeSamples : 0, 40, 3 };
            check (note, std::string ("findBestLoop/") + algorithmName (algorithm), r.loopStart, r.loopEnd, rendering);
        }
    }
    report();
}

TEST_F (LoopCorpus, ImportDriverKeepsEveryLoopInTheSustainAndJoinsCleanly)
{
    checkDriver ("import", seededSample, [this] (SampleModel& sample, Algorithm algorithm, bool expert)
                 { findLoopForImportedSample (engine, sample, algorithm, 40, 3, expert, -1); });
}

TEST_F (LoopCorpus, ApplyToAllDriverKeepsEveryLoopInTheSustainAndJoinsCleanly)
{
    checkDriver ("applyToAll", referencePlacedSample, [this] (SampleModel& sample, Algorithm algorithm, bool expert)
                 { findLoopForSample (engine, sample, algorithm, expert, 40, 3, false); });
}

TEST_F (LoopCorpus, FindLoopInRegionKeepsEveryLoopInTheSustainAndJoinsCleanly)
{
    for (const auto& spec : corpusSpecs())
    {
        const auto note = test::makeCorpusNote (spec);
        for (const auto algorithm : { Algorithm::Xray, Algorithm::Helix })
            for (const bool sustainRegion : { false, true })
            {
                auto sample = seededSample (note);
                int s = (int) sample.loopStart, e = (int) sample.loopEnd, crossfade = 0;
                ASSERT_TRUE (findLoopInRegion (engine, note.buffer, note.sampleRate, algorithm, 40, sustainRegion, ! sustainRegion,
                                               note.rootNote, s, e, &crossfade, -1, &sample));
                const Rendering rendering { algorithm == Algorithm::Helix ? "helix" : "algo1",
                                            algorithm == Algorithm::Xray ? crossfade : 0, 40, 3 };
                check (note, std::string ("findLoopInRegion/") + algorithmName (algorithm) + (sustainRegion ? "/sustain" : "/easy"),
                       s, e, rendering);
            }
    }
    report();
}
