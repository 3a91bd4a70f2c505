// Sound regions, search windows, sustain span and the Helix Easy range.

#include "loop/SoundRegions.h"

#include "loop/LoopEngine.h"

#include "base/Settings.h"
#include "common/TestSupport.h"
#include "model/SampleModel.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

using namespace corvanta;

namespace
{
struct Windows
{
    int startLo = 0, startHi = 0, endLo = 0, endHi = 0;
    bool operator== (const Windows& o) const
    {
        return startLo == o.startLo && startHi == o.startHi && endLo == o.endLo && endHi == o.endHi;
    }
};

std::ostream& operator<< (std::ostream& os, const Windows& w)
{
    return os << "start [" << w.startLo << ", " << w.startHi << "] end [" << w.endLo << ", " << w.endHi << "]";
}

/** A mono buffer of n frames holding value on [from, to) and silence elsewhere. */
juce::AudioBuffer<float> dcStretch (int n, int from, int to, float value)
{
    juce::AudioBuffer<float> b (1, n);
    b.clear();
    for (int i = std::max (0, from); i < std::min (n, to); ++i)
        b.setSample (0, i, value);
    return b;
}

Windows defaultWindows (const juce::AudioBuffer<float>& b, double rate, int maxLength = -1)
{
    Windows w;
    computeDefaultLoopSearchRanges (b, rate, w.startLo, w.startHi, w.endLo, w.endHi, maxLength);
    return w;
}

Windows sustainWindows (const juce::AudioBuffer<float>& b, double rate, int maxLength = -1)
{
    Windows w;
    findSustainRegion (b, rate, w.startLo, w.startHi, w.endLo, w.endHi, maxLength);
    return w;
}
} // namespace

TEST (PeakMagnitude, LargestMagnitudeWhereverItLiesAndNaNNeverCounts)
{
    // The peak is taken several samples at a time: every length and every place of the largest
    // sample (including the tail the wide steps leave over), on either channel, with NaNs that
    // must never win and an infinity that must.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    for (int n = 1; n <= 37; ++n)
        for (int at = 0; at < n; ++at)
            for (int ch = 0; ch < 2; ++ch)
            {
                juce::AudioBuffer<float> b (2, n);
                for (int i = 0; i < n; ++i)
                {
                    b.setSample (0, i, (i % 3 == 0 ? -0.25f : 0.125f));
                    b.setSample (1, i, i % 5 == 1 ? nan : 0.0625f);
                }
                b.setSample (ch, at, -0.75f);
                EXPECT_EQ (peakMagnitude (b, n), 0.75f) << n << " frames, peak at " << at << " on channel " << ch;
                EXPECT_EQ (peakMagnitude (b, at), at == 0 ? 0.0f : 0.25f) << "only the first " << at << " frames count";
                b.setSample (1 - ch, n - 1, -inf);
                EXPECT_EQ (peakMagnitude (b, n), inf);
            }

    juce::AudioBuffer<float> allNaN (1, 40);
    for (int i = 0; i < 40; ++i)
        allNaN.setSample (0, i, nan);
    EXPECT_EQ (peakMagnitude (allNaN, 40), 0.0f);
    EXPECT_EQ (peakMagnitude (allNaN, 1000), 0.0f) << "frames past the buffer are not read";
}

TEST (PeakMagnitude, TheHeldSoundsPeakIsTakenOnceAndNeverOutlivesItsFrames)
{
    // A road reads the peak of the sound its search holds several times, over one or two lengths:
    // each length keeps its own peak, and an edit of the sample after the search (its storage
    // held, so the edit takes storage of its own), other storage and plain buffers are measured.
    const double rate = 44100.0;
    SampleModel s;
    {
        juce::AudioBuffer<float> b (2, 60000);
        for (int i = 0; i < b.getNumSamples(); ++i)
        {
            const float v = 0.4f * (float) std::sin (0.05 * i);
            b.setSample (0, i, v);
            b.setSample (1, i, 0.5f * v);
        }
        b.setSample (1, 50000, -0.9f);
        s.audio = std::move (b);
    }
    FindLoopOptions options;
    options.algorithm = FindLoopOptions::Algorithm::Xray;
    std::shared_ptr<const std::vector<float>> mix;
    LoopEngine::forgetRememberedSearches();
    LoopEngine::findBestLoopRemembered (s.audio.share(), rate, options, mix);

    const auto& held = s.audio.get();
    float firstPart = 0.0f;
    for (int i = 0; i < 40000; ++i)
        firstPart = std::max (firstPart, std::abs (held.getSample (0, i)));
    ASSERT_LT (firstPart, 0.9f);
    for (int round = 0; round < 2; ++round)
    {
        EXPECT_EQ (peakMagnitude (held, 60000), 0.9f);
        EXPECT_EQ (peakMagnitude (held, 40000), firstPart)
            << "only the first 40000 frames count, also when the whole sound's peak was taken before";
        EXPECT_EQ (peakMagnitude (held, 1000000), 0.9f);
    }

    const float* searched = held.getReadPointer (0);
    s.audio.edit().setSample (0, 20000, 1.5f);
    ASSERT_NE (s.audio.get().getReadPointer (0), searched) << "an edit must not write storage the memory holds";
    EXPECT_EQ (peakMagnitude (s.audio.get(), 60000), 1.5f);
    EXPECT_EQ (peakMagnitude (s.audio.get(), 10000), peakMagnitude (juce::AudioBuffer<float> (s.audio.get()), 10000));

    // The edited sample searched in turn is the sound held now.
    LoopEngine::findBestLoopRemembered (s.audio.share(), rate, options, mix);
    EXPECT_EQ (peakMagnitude (s.audio.get(), 60000), 1.5f);
    s.audio.edit().applyGain (0.5f);
    EXPECT_EQ (peakMagnitude (s.audio.get(), 60000), 0.75f);
    LoopEngine::forgetRememberedSearches();
    EXPECT_EQ (peakMagnitude (s.audio.get(), 60000), 0.75f);
}

// Square sums of many stretches are taken side by side for speed, and the chunk levels of the
// steady part and the judge rely on each being the very sum sumOfFiniteSquares gives, bit for bit:
// at every stretch count (whole groups of sixteen and of eight, and the rest), lengths that end
// mid-block, and NaN or infinity in one stretch only (which must not touch the others' sums).
TEST (SquareSums, SideBySideSumsAreEachStretchsOwnSumBitForBit)
{
    std::vector<float> frames (40000);
    uint32_t seed = 12345;
    for (auto& f : frames)
    {
        seed = seed * 1664525u + 1013904223u;
        f = ((float) (seed >> 8) / 16777216.0f - 0.5f) * 1.7f;
    }
    struct Case
    {
        const char* name;
        int poisonedStretch; // -1: none
        float poison;
    };
    const Case cases[] = { { "finite", -1, 0.0f },
                           { "NaN in one stretch", 3, std::numeric_limits<float>::quiet_NaN() },
                           { "infinity in one stretch", 9, std::numeric_limits<float>::infinity() },
                           { "NaN in a later group of sixteen", 22, -std::numeric_limits<float>::quiet_NaN() } };
    for (const auto& c : cases)
        for (const int stretches : { 1, 7, 8, 9, 16, 19, 24, 33, 40 })
            for (const int count : { 0, 1, 3, 4, 5, 17, 1023 })
            {
                SCOPED_TRACE (std::string (c.name) + ", " + std::to_string (stretches) + " stretches of " + std::to_string (count));
                auto data = frames;
                std::vector<const float*> starts;
                for (int k = 0; k < stretches; ++k)
                    starts.push_back (data.data() + 37 * k + (k % 3)); // overlapping, at every alignment
                if (c.poisonedStretch >= 0 && c.poisonedStretch < stretches && count > 2)
                    data[(size_t) (starts[(size_t) c.poisonedStretch] - data.data()) + 2] = c.poison;
                std::vector<double> sums ((size_t) stretches, -1.0);
                finiteSquareSumsSideBySide (starts.data(), stretches, count, sums.data());
                for (int k = 0; k < stretches; ++k)
                {
                    const double own = sumOfFiniteSquares (starts[(size_t) k], count);
                    EXPECT_EQ (std::memcmp (&sums[(size_t) k], &own, sizeof own), 0) << "stretch " << k << ": " << sums[(size_t) k] << " against " << own;
                }
            }
}

TEST (ActiveRegion, SilenceAndTinyBuffersGiveTheWholeAnalysedLength)
{
    juce::AudioBuffer<float> silent (2, 48000);
    silent.clear();
    EXPECT_EQ (findActiveRegion (silent, 48000.0, -1), std::make_pair (0, 47999));
    EXPECT_EQ (findActiveRegion (silent, 48000.0, 1000), std::make_pair (0, 999));

    juce::AudioBuffer<float> three (1, 3);
    three.clear();
    EXPECT_EQ (findActiveRegion (three, 48000.0, -1), std::make_pair (0, 2));

    juce::AudioBuffer<float> none;
    EXPECT_EQ (findActiveRegion (none, 48000.0, -1), std::make_pair (0, 0));
}

TEST (ActiveRegion, OnsetAndReleaseNeedSustainedRunsAndGetPrePostRoll)
{
    // At 48 kHz the onset needs 144 frames whose 20 ms peak envelope reaches 3.5 % of the peak and
    // is moved 240 frames earlier; the release needs 480 frames at 1.2 % and is moved 1440 later.
    auto b = dcStretch (96000, 10000, 30000, 0.5f);
    for (int i = 2000; i < 6000; ++i) // too quiet to count at either end
        b.setSample (0, i, 0.015f);
    for (int i = 40000; i < 44000; ++i)
        b.setSample (0, i, 0.005f);
    EXPECT_EQ (findActiveRegion (b, 48000.0, -1), std::make_pair (10000 - 240, 29999 + 1440));

    // The end never passes the last analysed frame.
    const auto toEnd = dcStretch (20000, 1000, 20000, 0.5f);
    EXPECT_EQ (findActiveRegion (toEnd, 48000.0, -1), std::make_pair (760, 19999));

    // Each frame counts by the loudest frame of the 20 ms the walk has just covered, so a short
    // burst that is loud enough makes a run of its own: the envelope bridges the gaps of a tone.
    auto burst = dcStretch (96000, 10000, 30000, 0.5f);
    burst.setSample (0, 5000, 0.5f);
    burst.setSample (0, 50000, 0.5f);
    EXPECT_EQ (findActiveRegion (burst, 48000.0, -1), std::make_pair (5000 - 240, 50000 + 1440));
}

TEST (ActiveRegion, TonesEndWithinThirtyMillisecondsOfTheirRelease)
{
    // A tone crosses zero twice a period, so runs of single loud frames rarely exist and the
    // region used to reach over the whole release. Tones from 50 Hz to 4 kHz, loud and quiet, held
    // from 0.1 s to the release at 2.5 s, after which only a faint ring (1 % of the level) remains.
    const double pi = 3.14159265358979323846;
    for (const double rate : { 44100.0, 96000.0 })
        for (const double frequency : { 50.0, 110.0, 440.0, 1000.0, 4000.0 })
            for (const float dbfs : { -6.0f, -46.0f })
            {
                const int n = (int) std::round (3.0 * rate);
                const int onset = (int) std::round (0.1 * rate), release = (int) std::round (2.5 * rate);
                const float level = std::pow (10.0f, dbfs / 20.0f);
                juce::AudioBuffer<float> b (2, n);
                b.clear();
                for (int i = onset; i < n; ++i)
                {
                    const double t = (i - onset) / rate;
                    const double gain = i < release ? 1.0 : 0.01 * std::exp (-(i - release) / (0.12 * rate));
                    const float v = (float) (level * gain * std::sin (2.0 * pi * frequency * t + 0.3));
                    b.setSample (0, i, v);
                    b.setSample (1, i, 0.8f * v);
                }
                const auto [start, end] = findActiveRegion (b, rate, -1);
                SCOPED_TRACE (juce::String (frequency) + " Hz, " + juce::String (dbfs) + " dBFS at " + juce::String (rate));
                EXPECT_LE (std::abs (end - release), (int) std::round (0.03 * rate));
                EXPECT_LE (std::abs (start - onset), (int) std::round (0.006 * rate));
            }
}

TEST (ActiveRegion, DcAndNoiseSpanTheWholeBuffer)
{
    const auto dc = dcStretch (48000, 0, 48000, 0.25f);
    EXPECT_EQ (findActiveRegion (dc, 48000.0, -1), std::make_pair (0, 47999));

    juce::AudioBuffer<float> noise (1, 48000);
    juce::Random random (7);
    for (int i = 0; i < 48000; ++i)
        noise.setSample (0, i, random.nextFloat() - 0.5f);
    EXPECT_EQ (findActiveRegion (noise, 48000.0, -1), std::make_pair (0, 47999));
    EXPECT_EQ (findActiveRegion (noise, 48000.0, 1000), std::make_pair (0, 999));
}

TEST (DefaultWindows, SpreadOverTheActiveRegion)
{
    // Sound over the whole of 10,001 frames: the active region is (0, 10000).
    const auto full = dcStretch (10001, 0, 10001, 0.5f);
    ASSERT_EQ (findActiveRegion (full, 48000.0, -1), std::make_pair (0, 10000));
    EXPECT_EQ (defaultWindows (full, 48000.0), (Windows { 3500, 5000, 7500, 9000 }));

    // An active region (0, 6) is spread over 8 frames.
    const auto seven = dcStretch (7, 0, 0, 0.0f);
    EXPECT_EQ (defaultWindows (seven, 48000.0), (Windows { 3, 4, 6, 6 }));
}

TEST (SustainRegion, TwelveQuietBlocksEndTheSustainElevenDoNot)
{
    // 48 kHz: blocks of 960 frames, hop 240, 8 attack blocks skipped (s0 = 8, Q = 1920), and the
    // sustain ends at the first of 12 blocks at least 10 dB below the early level.
    auto drop = dcStretch (96000, 0, 48000, 0.5f);
    for (int i = 48000; i < 96000; ++i)
        drop.setSample (0, i, 0.1f); // -14 dB against 0.5
    // Block 200 (t = 48000) is the first quiet block, so E = 199 and R = 199 * 240 + 960 = 48720.
    EXPECT_EQ (sustainWindows (drop, 48000.0), (Windows { 15960, 30000, 30002, 44040 }));

    // A dip of 11 whole blocks (960 + 10 hops) leaves the sustain running to the end.
    auto dip = dcStretch (96000, 0, 96000, 0.5f);
    for (int i = 48000; i < 48000 + 960 + 10 * 240; ++i)
        dip.setSample (0, i, 0.1f);
    const auto w11 = sustainWindows (dip, 48000.0);
    EXPECT_GT (w11.endHi, 80000) << w11;

    // One more hop of dip makes twelve blocks and ends it there.
    for (int i = 48000; i < 48000 + 960 + 11 * 240; ++i)
        dip.setSample (0, i, 0.1f);
    EXPECT_EQ (sustainWindows (dip, 48000.0), (Windows { 15960, 30000, 30002, 44040 }));
}

TEST (SustainRegion, ShortOrLowRateMaterialFallsBackInsideTheActiveRegion)
{
    const auto full = dcStretch (10001, 0, 10001, 0.5f);
    // Below 1000 Hz the default windows are used (the active region is the whole buffer here).
    EXPECT_EQ (sustainWindows (full, 800.0), defaultWindows (full, 800.0));

    // Fewer than 6 blocks at 48 kHz (n < 960 + 5 * 240) also falls back.
    const auto shortNote = dcStretch (2000, 0, 2000, 0.5f);
    EXPECT_EQ (sustainWindows (shortNote, 48000.0), defaultWindows (shortNote, 48000.0));

    // Every window stays inside the buffer for degenerate input.
    for (int n : { 0, 1, 3, 64, 200 })
    {
        auto b = dcStretch (n, 0, n, 0.5f);
        const auto w = sustainWindows (b, 48000.0);
        EXPECT_LE (w.startLo, w.startHi) << n;
        EXPECT_LE (w.endLo, w.endHi) << n;
        EXPECT_LE (w.endHi, std::max (2, n)) << n;
    }
}

TEST (SustainSpan, AutosampledSustainThenActiveRegionThenWholeSample)
{
    SampleModel autosampled;
    autosampled.autosampleSustainSamples = 30000;
    EXPECT_EQ (sustainSpanForSample (&autosampled, nullptr, 48000.0, 48000), std::make_pair (0, 30000));
    EXPECT_EQ (sustainSpanForSample (&autosampled, nullptr, 48000.0, 20000), std::make_pair (0, 19999));

    // A 0.42 s sound: its region ends where its held level does, before the sound stops.
    const auto b = dcStretch (96000, 10000, 30000, 0.5f);
    EXPECT_EQ (sustainSpanForSample (nullptr, &b, 48000.0, 96000), std::make_pair (9760, 28719));
    // The active region is cut to the length asked for.
    EXPECT_EQ (sustainSpanForSample (nullptr, &b, 48000.0, 20000), std::make_pair (9760, 19999));
    // No buffer, or a rate of 1000 Hz or less: the whole sample.
    EXPECT_EQ (sustainSpanForSample (nullptr, nullptr, 48000.0, 5000), std::make_pair (0, 4999));
    EXPECT_EQ (sustainSpanForSample (nullptr, &b, 1000.0, 5000), std::make_pair (0, 4999));
}

TEST (EasyWindows, NarrowTheDefaultWindowsToTheEasyBand)
{
    const corvanta::test::TempFolder folder;
    const ScopedUserDataFolderForTesting useTemp (folder.folder);

    SampleModel sample;
    sample.autosampleSustainSamples = 9999; // sustain span [0, 9999]
    Windows w { 3500, 5000, 7500, 9000 };
    computeEasyLoopSearchRanges (&sample, nullptr, 48000.0, 10000, w.startLo, w.startHi, w.endLo, w.endHi);
    EXPECT_EQ (w, (Windows { 4000, 5000, 8499, 9000 }));

    // Below 800 frames the windows are left alone.
    Windows small { 10, 20, 300, 400 };
    computeEasyLoopSearchRanges (&sample, nullptr, 48000.0, 799, small.startLo, small.startHi, small.endLo, small.endHi);
    EXPECT_EQ (small, (Windows { 10, 20, 300, 400 }));

    // A span shorter than 64 frames uses fixed shares of the length: start 28 %..48 %, end from 88 %.
    SampleModel shortSpan;
    shortSpan.autosampleSustainSamples = 50;
    Windows s { 0, 0, 0, 0 };
    computeEasyLoopSearchRanges (&shortSpan, nullptr, 48000.0, 10000, s.startLo, s.startHi, s.endLo, s.endHi);
    EXPECT_EQ (s, (Windows { 2800, 2800, 8800, 9999 }));
}

TEST (EasyRange, StoredValuesReadThroughTheirClamps)
{
    const corvanta::test::TempFolder folder;
    const ScopedUserDataFolderForTesting useTemp (folder.folder);
    auto* settings = sharedApplicationProperties().getUserSettings();
    ASSERT_NE (settings, nullptr);

    struct Case
    {
        double storedStart, storedEnd, start, end;
    };
    const std::array<Case, 5> cases { {
        { 20, 85, 30, 85 },  // start below 30 reads as 30
        { 40, 50, 40, 70 },  // end below start + 30 reads as start + 30
        { 40, 99, 40, 95 },  // end above 95 reads as 95
        { 70, 90, 65, 95 },  // start above 65 reads as 65, end then at least 95
        { 50, 80, 50, 80 },
    } };
    for (const auto& c : cases)
    {
        settings->setValue ("helixEasyLoopStartPct", c.storedStart);
        settings->setValue ("helixEasyLoopEndPct", c.storedEnd);
        double start = 0, end = 0;
        readHelixEasyLoopRangePct (start, end);
        EXPECT_DOUBLE_EQ (start, c.start) << c.storedStart << "/" << c.storedEnd;
        EXPECT_DOUBLE_EQ (end, c.end) << c.storedStart << "/" << c.storedEnd;
        EXPECT_DOUBLE_EQ (helixEasyLoopStartFraction(), c.start * 0.01);
        EXPECT_DOUBLE_EQ (helixEasyLoopEndFraction(), c.end * 0.01);
    }

    settings->removeValue ("helixEasyLoopStartPct");
    settings->removeValue ("helixEasyLoopEndPct");
    double start = 0, end = 0;
    readHelixEasyLoopRangePct (start, end);
    EXPECT_DOUBLE_EQ (start, 40.0);
    EXPECT_DOUBLE_EQ (end, 85.0);
}

TEST (EasyRange, SetterStoresTheClampedRangeAndWritesTheFile)
{
    const corvanta::test::TempFolder folder;
    const ScopedUserDataFolderForTesting useTemp (folder.folder);

    setHelixEasyLoopRangePct (20.0, 45.0);
    auto* settings = sharedApplicationProperties().getUserSettings();
    ASSERT_NE (settings, nullptr);
    EXPECT_DOUBLE_EQ (settings->getDoubleValue ("helixEasyLoopStartPct"), 30.0);
    EXPECT_DOUBLE_EQ (settings->getDoubleValue ("helixEasyLoopEndPct"), 60.0);
    EXPECT_FALSE (settings->needsToBeSaved());
    EXPECT_TRUE (settings->getFile().existsAsFile());
}

TEST (EffectiveSustainLength, OnlyLockedAutosampledNotesAreShortened)
{
    SampleModel note;
    note.autosampleLockedOutputSamples = 48000;
    note.autosampleSustainSamples = 30000;
    EXPECT_EQ (effectiveSustainLength (note, 48000), 30001);
    note.autosampleSustainSamples = 500; // under 800 frames: the whole length
    EXPECT_EQ (effectiveSustainLength (note, 48000), 48000);
    note.autosampleSustainSamples = 30000;
    note.autosampleLockedOutputSamples = 0;
    EXPECT_EQ (effectiveSustainLength (note, 48000), 48000);
}
