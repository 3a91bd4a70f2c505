// Degenerate input for the per-sample loop rules: tiny and empty buffers, NaN audio, odd sample
// rates and windows outside the buffer. Run a second time under AddressSanitizer and UBSan.

#include "loop/LoopPlacement.h"
#include "loop/SampleConditioning.h"
#include "loop/SampleLoopFinding.h"
#include "loop/SeamScoring.h"
#include "loop/SoundRegions.h"
#include "loop/ZoneSmoothing.h"

#include "base/Settings.h"
#include "common/TestSupport.h"
#include "model/SampleModel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace corvanta;

namespace
{
const float nan = std::numeric_limits<float>::quiet_NaN();
// Zero, negative, NaN and infinite rates are hostile input. 999 and 1000 sit on either side of the
// limit below which findSustainRegion falls back to the default windows.
const double rates[] = { 0.0, -48000.0, 1.0, 999.0, 1000.0, 8000.0, 48000.0, 192000.0, 1.0e12,
                         std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity() };

/** Buffers of 0, 1, 3, 7, 8, 64 and 3000 frames: silence, DC, noise-like, NaN-laced, L = -R. */
std::vector<juce::AudioBuffer<float>> awkwardBuffers()
{
    std::vector<juce::AudioBuffer<float>> out;
    out.emplace_back(); // no channels at all
    for (int n : { 0, 1, 3, 7, 8, 64, 3000 })
    {
        // Seven lengths times five kinds, plus the buffer without channels, give 36 buffers.
        for (int kind = 0; kind < 5; ++kind)
        {
            juce::AudioBuffer<float> b (2, n);
            b.clear();
            for (int i = 0; i < n; ++i)
            {
                // Kind 0 keeps this zero. Kind 3 puts NaN on frames 0, 5, 10 and so on, so its
                // one-frame buffer holds nothing but NaN.
                float v = 0.0f;
                if (kind == 1)
                    v = 0.5f;
                else if (kind == 2)
                    v = std::sin (i * 12.9898f) * 0.8f;
                else if (kind == 3)
                    v = (i % 5 == 0) ? nan : 0.3f * std::sin (i * 0.1f);
                else if (kind == 4)
                    v = 0.6f * std::sin (i * 0.05f);
                b.setSample (0, i, v);
                // With the right channel inverted, a sum of both channels cancels to silence
                // although each one carries sound.
                b.setSample (1, i, kind == 4 ? -v : v);
            }
            out.push_back (std::move (b));
        }
    }
    return out;
}

// The loop covers the whole buffer, with loopEnd one past the last frame. The loop flag is set
// even for empty audio, where start and end are both 0.
SampleModel sampleFrom (const juce::AudioBuffer<float>& b, double rate)
{
    SampleModel s;
    s.audio = b;
    s.length = b.getNumSamples();
    s.numberOfChannels = b.getNumChannels();
    s.sampleRate = rate;
    s.rootNote = 60;
    s.loopStart = 0;
    s.loopEnd = b.getNumSamples();
    s.hasExistingLoop = true;
    return s;
}
} // namespace

TEST (RegionsSanitize, WindowsStayInsideTheAnalysedLength)
{
    // The folder is declared first so that it outlives the settings override, which is destroyed
    // before it.
    const test::TempFolder folder;
    const ScopedUserDataFolderForTesting useTemp (folder.folder);
    for (const auto& b : awkwardBuffers())
        for (double rate : rates)
            for (int maxLength : { -1, 0, 1, 5, 100000 })
            {
                // The expected analysed length: a maxLength below 1 means no limit, and the result
                // is at least 2. For 64 frames, a maxLength of 5 gives 5, 1 gives 2 and -1 gives
                // 64.
                const int n = maxLength >= 1 ? std::max (2, std::min (maxLength, b.getNumSamples())) : std::max (2, b.getNumSamples());
                const auto region = findActiveRegion (b, rate, maxLength);
                EXPECT_GE (region.first, 0);
                // The region's end is an inclusive index, so with n = 5 it may reach 4.
                EXPECT_LE (region.second, std::max (1, n - 1));

                // Left unset on purpose of the call below: it has to write all four before they
                // are compared.
                int w[4];
                computeDefaultLoopSearchRanges (b, rate, w[0], w[1], w[2], w[3], maxLength);
                EXPECT_LE (w[0], w[1]);
                EXPECT_LE (w[2], w[3]);
                findSustainRegion (b, rate, w[0], w[1], w[2], w[3], maxLength);
                EXPECT_LE (w[0], w[1]);
                EXPECT_LE (w[2], w[3]);
                EXPECT_LE (w[3], n);

                const auto s = sampleFrom (b, rate);
                // Nothing is compared after these calls; they only have to run cleanly under the
                // sanitizers. Below 800 frames the windows stay as they are, so only the
                // 3000-frame buffers get further.
                computeEasyLoopSearchRanges (&s, &b, rate, b.getNumSamples(), w[0], w[1], w[2], w[3]);
                computeEasyLoopSearchRanges (nullptr, nullptr, rate, b.getNumSamples(), w[0], w[1], w[2], w[3]);
                (void) sustainSpanForSample (&s, &b, rate, b.getNumSamples());
                // The range overshoots both ends by 10 frames, and NaN frames must not leak into
                // the level.
                EXPECT_TRUE (std::isfinite (monoRms (b, -10, b.getNumSamples() + 10)));
            }
}

TEST (RegionsSanitize, SeamsOnTinyAndBrokenBuffers)
{
    for (const auto& b : awkwardBuffers())
    {
        const int n = b.getNumSamples();
        // All zero, past both ends, well ordered (16, 32, 32, 64 for 64 frames), and reversed.
        for (auto win : { std::array<int, 4> { 0, 0, 0, 0 }, std::array<int, 4> { -50, 10, -20, 5000 },
                          std::array<int, 4> { n / 4, n / 2, n / 2, n }, std::array<int, 4> { 10, 5, 3, 1 } })
        {
            // An empty buffer gives s = 0 and e = -1, so the end starts out before the start.
            int s = n / 3, e = n - 1;
            snapLoopToBestSeam (b, s, e, win[0], win[1], win[2], win[3]);
            // The minimum span holds even where the audio is shorter than two frames.
            EXPECT_GE (e, s + 2);
        }
        for (double rate : rates)
            for (int note : { -1, 0, 60, 96, 127, 400 })
            {
                const float q = measureSeamQuality (b, 1, n - 1, rate, note, 300, note > 60);
                // A NaN score fails here too, since comparisons with NaN are false.
                EXPECT_GE (q, 0.0f);
                EXPECT_LE (q, 100.0f);
            }
    }
}

TEST (RegionsSanitize, PlacementConditioningAndDriversKeepLoopsInsideTheAudio)
{
    const test::TempFolder folder;
    const ScopedUserDataFolderForTesting useTemp (folder.folder);
    LoopEngine engine (1);
    for (const auto& b : awkwardBuffers())
        for (double rate : { 0.0, 1000.0, 48000.0 })
        {
            const int n = b.getNumSamples();
            auto s = sampleFrom (b, rate);
            // Each call works on the loop the one before it left behind.
            limitLateLoopStart (s, n);
            seedHelixEasyLoop (s, n);
            ensureMinimumLoopSpan (s, 0, n, 0, n, rate);
            constrainLoopToSustainRegion (s, n, 0, n / 2, n / 2, n, -1);
            if (s.hasExistingLoop)
            {
                EXPECT_GE (s.loopStart, 0);
                // Buffers under two frames may still end at 2.
                EXPECT_LE (s.loopEnd, std::max<int64_t> (n, 2));
            }

            for (auto algorithm : { FindLoopOptions::Algorithm::Flux, FindLoopOptions::Algorithm::Xray })
            {
                auto f = sampleFrom (b, rate);
                f.loopEnd = n;
                findLoopForImportedSample (engine, f, algorithm, 40, 3, false, -1);
                // Starts from whatever the first search left in f.
                findLoopForSample (engine, f, algorithm, true, 40, 3, false);
                // Below three frames the searches only have to return; their loop is not checked.
                if (n >= 3 && f.hasExistingLoop)
                {
                    EXPECT_GE (f.loopStart, 0);
                    EXPECT_LE (f.loopEnd, n);
                    EXPECT_GE (f.crossfadeSamples, 0);
                }
            }

            auto c = sampleFrom (b, rate);
            trimTrailingSilence (c);
            removeLeadingSilence (c);
            normalizeChannelsToPeakDb (c, -3.0f);
            // The stored length must follow each cut made to the audio.
            EXPECT_EQ (c.length, c.audio.getNumSamples());
            if (c.hasExistingLoop)
            {
                EXPECT_LE (c.loopEnd, c.length);
            }
        }
}

TEST (RegionsSanitize, ZoneSmoothingIgnoresBrokenZones)
{
    std::vector<SampleModel> zones;
    for (const auto& b : awkwardBuffers())
        zones.push_back (sampleFrom (b, 48000.0));
    const auto report = computeZoneSmoothing (zones, {});
    // Broken zones still count, so all 36 are reported.
    EXPECT_EQ (report.zoneCount, static_cast<int> (zones.size()));
}
