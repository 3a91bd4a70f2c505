#include "editor/SeamScore.h"

#include "loop/LoopEngine.h"
#include "loop/SoundRegions.h"

#include "EditorTestSupport.h"
#include "tests/common/AudioTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

using corvanta::computeSeamQuality;
using corvanta::test::makeSample;

namespace
{
/** Exactly periodic: frame i reads the same value as frame i + 100, bit for bit. */
float periodic (int, int i)
{
    const int phase = i % 100;
    return 0.6f * std::sin (2.0f * juce::MathConstants<float>::pi * (float) phase / 100.0f)
           + 0.2f * std::sin (6.0f * juce::MathConstants<float>::pi * (float) phase / 100.0f);
}
} // namespace

TEST (SeamScore, WholePeriodsOfASteadyToneArePerfect)
{
    struct Case
    {
        int64_t start, end;
        bool perfect;
    };
    const Case cases[] = {
        { 2000, 6000, true },  // forty whole periods
        { 2000, 6001, false }, // one frame too long
        { 2000, 5999, false }, // one frame too short
        { 2050, 6050, true },  // whole periods from a different phase
        { 2000, 6050, false }, // half a period off
    };
    for (const auto& c : cases)
    {
        auto s = makeSample (20000, 2, 44100.0, c.start, c.end, periodic);
        const float q = computeSeamQuality (s);
        if (c.perfect)
            EXPECT_EQ (q, 100.0f) << c.start << ".." << c.end;
        else
            EXPECT_LT (q, 99.5f) << c.start << ".." << c.end;
    }
    auto whole = makeSample (20000, 1, 44100.0, 2000, 6000, periodic);
    auto longer = makeSample (20000, 1, 44100.0, 2000, 6001, periodic);
    EXPECT_GT (computeSeamQuality (whole), computeSeamQuality (longer));
}

TEST (SeamScore, EdgeCases)
{
    // Fewer than 8 frames.
    EXPECT_EQ (computeSeamQuality (makeSample (7, 1, 44100.0, 1, 6)), 0.0f);

    // Helix mode ignores a rendered buffer of 8 frames or fewer and reads the source audio.
    auto helix = makeSample (20000, 1, 44100.0, 2000, 6000, periodic);
    helix.helixMode = true;
    helix.renderedLoopBuffer = juce::AudioBuffer<float> (1, 8);
    helix.renderedLoopBuffer.edit().clear();
    EXPECT_EQ (computeSeamQuality (helix), 100.0f);

    // Silence everywhere: no level ratio, no correlation; the score stays well below perfect.
    auto silent = makeSample (4000, 1, 44100.0, 1000, 3000, [] (int, int) { return 0.0f; });
    const float silentScore = computeSeamQuality (silent);
    EXPECT_GT (silentScore, 0.0f);
    EXPECT_LT (silentScore, 99.5f);

    // Loop points past the end and below 2 are pulled in; no crash, a bounded score.
    auto wild = makeSample (1000, 1, 44100.0, -50, 5000);
    const float wildScore = computeSeamQuality (wild);
    EXPECT_GE (wildScore, 0.0f);
    EXPECT_LE (wildScore, 99.0f);

    // Opposite slopes on the two sides never score above 35.
    auto flip = makeSample (20000, 1, 44100.0, 2025, 6075, periodic); // rising before start, falling before end
    EXPECT_LE (computeSeamQuality (flip), 35.0f);

    // The crossfade share: 2200 frames or more give the full 20 points outside Flux mode only.
    auto faded = makeSample (20000, 1, 44100.0, 2000, 6003, periodic);
    const float noFade = computeSeamQuality (faded);
    ASSERT_LT (noFade, 79.0f);
    faded.crossfadeSamples = 2200;
    EXPECT_NEAR (computeSeamQuality (faded), std::min (noFade + 20.0f, 99.0f), 1e-3f);
    faded.fluxMode = true;
    const float flux = computeSeamQuality (faded);
    faded.crossfadeSamples = 0;
    EXPECT_EQ (computeSeamQuality (faded), flux);
}

TEST (SeamScore, HelixRenderedLoopOfAnUnsteadyNoteScoresAboveItsRawSeam)
{
    // A decaying, slightly detuning note: the raw seam jumps in level and phase.
    auto s = makeSample (96000, 1, 48000.0, 20000, 60000, [] (int, int i)
                         {
                             const double t = i / 48000.0;
                             const double f = 220.0 * (1.0 + 0.01 * t);
                             return (float) (0.8 * std::exp (-1.5 * t) * std::sin (2.0 * juce::MathConstants<double>::pi * f * t));
                         });
    s.rootNote = 57;
    const float raw = computeSeamQuality (s);
    s.helixMode = true;
    s.helixAssistPercent = 40;
    const auto inputs = corvanta::loopPreviewStampFor (s, false);
    const auto stored = corvanta::storeLoopPreview (s, { corvanta::renderLoopPreview (s.audio.get(), inputs), -1 }, inputs);
    const float rendered = computeSeamQuality (s, stored);
    EXPECT_GT (rendered, raw);
    // Without the stamp of its render, or once the loop moved on, the render is not the loop's.
    EXPECT_EQ (computeSeamQuality (s), raw);
}

TEST (SeamScore, WordsRoundToAPercentFirst)
{
    EXPECT_EQ (corvanta::seamWordForScore (0.795f).text, "Great");
    EXPECT_EQ (corvanta::seamWordForScore (0.79f).text, "Good");
    EXPECT_EQ (corvanta::seamWordForScore (0.5f).text, "Good");
    EXPECT_EQ (corvanta::seamWordForScore (0.3f).text, "Fair");
    EXPECT_EQ (corvanta::seamWordForScore (0.29f).text, "Poor");
    EXPECT_EQ (corvanta::seamWordForScore (0.29f).colour, 0xffdc2626u);
}

TEST (SeamScore, LevelStepAcrossTheJumpIsNotGreat)
{
    // Whole periods joined at a zero crossing: the waveform matches, but when the note has fallen
    // by the time the loop jumps back, every repeat comes back louder. The word follows the step.
    struct Case
    {
        float dropDb;
        const char* word;
    };
    const Case cases[] = { { 0.0f, "Great" }, { 3.0f, "Fair" }, { 6.0f, "Poor" } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.dropDb);
        const float low = std::pow (10.0f, -c.dropDb / 20.0f);
        auto s = makeSample (12000, 2, 44100.0, 2000, 8000, [low] (int, int i) {
            const float t = juce::jlimit (0.0f, 1.0f, (float) (i - 3000) / 3000.0f);
            return (1.0f + (low - 1.0f) * t) * periodic (0, i);
        });
        const float score = computeSeamQuality (s) / 100.0f;
        EXPECT_EQ (corvanta::seamWordForScore (score).text, juce::String (c.word)) << "score " << score;
    }
}

TEST (SeamScore, LevelStepTheNoteMakesItselfIsNotMarked)
{
    // A Flux loop of whole periods on a note whose level jitters from cycle to cycle (25 %) steps
    // across the jump by 1.2 dB, as much as the note steps from one stretch of cycles to the next:
    // the step is the note's own and the word stays "Great". The same loop on a steady note that
    // rises 2.1 dB a second steps as much, which that note never does by itself: not "Great".
    const double rate = 44100.0;
    const int period = 400;
    auto fluxSample = [rate] (const juce::AudioBuffer<float>& audio, int start, int end) {
        auto s = makeSample (audio.getNumSamples(), 1, rate, start, end, [&audio] (int, int i) { return audio.getSample (0, i); });
        s.rootNote = 45;
        s.fluxMode = true;
        return s;
    };
    const int start = 40000, end = 40000 + 63 * period;
    const auto jittered = fluxSample (corvanta::test::makeJitteredTone (rate, 3.0, period, 0.25, 2.5), start, end);
    auto rising = corvanta::test::makeJitteredTone (rate, 3.0, period, 0.0, 2.5);
    rising.applyGainRamp (0, rising.getNumSamples(), 1.0f, std::pow (10.0f, 2.1f * 3.0f / 20.0f));
    const auto steady = fluxSample (rising, start, end);
    for (const auto* s : { &jittered, &steady })
    {
        const float step = std::abs (20.0f * std::log10 (corvanta::monoRms (s->audio.get(), end - 1024, end)
                                                          / corvanta::monoRms (s->audio.get(), start - 1024, start)));
        ASSERT_GT (step, 1.1f) << "the fixture's loop must step above 1 dB";
        ASSERT_LT (step, 1.5f);
    }
    EXPECT_EQ (corvanta::seamWordForScore (computeSeamQuality (jittered) / 100.0f).text, "Great");
    EXPECT_NE (corvanta::seamWordForScore (computeSeamQuality (steady) / 100.0f).text, "Great");
}

TEST (SeamScore, ARenderIsJudgedOnlyForTheLoopItWasRenderedFor)
{
    // A crossfaded loop whose render the sample holds; the loop then moves on (a nudge, a search
    // written into a copy that still holds the render). Judged with the stamp of the old render,
    // the moved loop reads as it plays until its own render lands: from the audio. Its own render
    // is judged once it is stored, and what was kept for the audio or the old loop is not taken
    // for it.
    auto s = makeSample (96000, 2, 48000.0, 30000, 70000, [] (int ch, int i) {
        const double t = i / 48000.0;
        return (float) ((0.5 + 0.05 * std::sin (2.0 * juce::MathConstants<double>::pi * 0.7 * t))
                        * std::sin (2.0 * juce::MathConstants<double>::pi * 220.0 * t + ch));
    });
    s.rootNote = 57;
    s.crossfadeSamples = 4000;
    const auto render = [] (SampleModel& sample) {
        const auto inputs = corvanta::loopPreviewStampFor (sample, true);
        return corvanta::storeLoopPreview (sample, corvanta::renderLoopPreviewStretch (sample.audio.get(), inputs), inputs);
    };
    const auto first = render (s);
    ASSERT_TRUE (corvanta::isRenderOfCurrentLoop (s, first));

    s.loopEnd += 73;
    EXPECT_FALSE (corvanta::isRenderOfCurrentLoop (s, first));
    const float onAudio = computeSeamQuality (s);
    EXPECT_EQ (computeSeamQuality (s, first), onAudio);
    EXPECT_EQ (corvanta::seamCapAsPlayed (s, first), corvanta::seamCapAsPlayed (s));

    const auto moved = render (s);
    const float asPlayed = corvanta::seamCapAsPlayed (s, moved);
    corvanta::forgetPlayedSeamJudgements();
    EXPECT_EQ (corvanta::seamCapAsPlayed (s, moved), asPlayed) << "kept and measured afresh agree";
    // A copy holds the same render of the same loop: the stamp is good for it too.
    const auto copy = s;
    EXPECT_TRUE (corvanta::isRenderOfCurrentLoop (copy, moved));
    // The release tail starts at the loop end: a render without it judges the loop the same.
    auto untailed = s;
    const auto inputs = corvanta::loopPreviewStampFor (untailed, false);
    const auto plain = corvanta::storeLoopPreview (untailed, corvanta::renderLoopPreviewStretch (untailed.audio.get(), inputs), inputs);
    EXPECT_EQ (corvanta::seamCapAsPlayed (untailed, plain), asPlayed);
}
