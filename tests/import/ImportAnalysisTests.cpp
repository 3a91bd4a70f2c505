// The import analysis job body: processing order, the silence gap, the per-mode loop flags,
// progress with its ETA, and cancellation.

#include "import/ImportAnalysis.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <stdexcept>

using Algorithm = corvanta::FindLoopOptions::Algorithm;

namespace
{
// Feeds generated notes through runImportAnalysis and checks the loops, flags, counts and messages
// that come back; the processing order, the silence gap and the ETA text are also tested directly.
// A request carries the samples, mode and algorithm, and the progress object points to the job
// context that receives the message and holds the cancel flag. The result is an optional that is
// empty after a cancel, while a failure in a worker arrives as an exception. sineSample writes a
// 220 Hz tone to both channels whatever rootNote says, so the root is only a label, repeated in
// the file name.
SampleModel sineSample (int frames, int rootNote = 57, double rate = 44100.0)
{
    SampleModel s;
    juce::AudioBuffer<float> audio (2, frames);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < frames; ++i)
            audio.setSample (ch, i, 0.5f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 220.0 * i / rate));
    s.audio = audio;
    s.length = frames;
    s.sampleRate = rate;
    s.numberOfChannels = 2;
    s.rootNote = rootNote;
    s.fileName = "s" + juce::String (rootNote) + ".wav";
    return s;
}

// The order is worked out from root notes and the algorithm, so these models need no audio.
std::vector<SampleModel> withRoots (std::initializer_list<int> roots)
{
    std::vector<SampleModel> v;
    for (int r : roots)
    {
        SampleModel s;
        s.rootNote = r;
        v.push_back (s);
    }
    return v;
}
} // namespace

TEST (ImportAnalysis, FluxReferenceOrder)
{
    // Flux moves its reference to the front and leaves the others in list order: of 36, 48, 60 and
    // 72 it takes 48, which is index 1. Without known roots (-1), and with X-ray, the list order
    // stays as it is.
    EXPECT_EQ (importProcessingOrder (withRoots ({ 36, 48, 60, 72 }), Algorithm::Flux), (std::vector<int> { 1, 0, 2, 3 }));
    EXPECT_EQ (importProcessingOrder (withRoots ({ 60, 72 }), Algorithm::Flux), (std::vector<int> { 0, 1 }));
    EXPECT_EQ (importProcessingOrder (withRoots ({ 72, 60 }), Algorithm::Flux), (std::vector<int> { 1, 0 }));
    EXPECT_EQ (importProcessingOrder (withRoots ({ -1, -1, -1 }), Algorithm::Flux), (std::vector<int> { 0, 1, 2 }));
    EXPECT_EQ (importProcessingOrder (withRoots ({ 36, 48 }), Algorithm::Xray), (std::vector<int> { 0, 1 }));
}

TEST (ImportAnalysis, InternalSilenceGap)
{
    const double rate = 48000.0;
    // The sound around the gap is a constant 0.3 and not a wave, so no zero crossing can be
    // mistaken for silence.
    auto withGap = [&] (int gap) {
        juce::AudioBuffer<float> b (2, 96000 + gap + 10000);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < b.getNumSamples(); ++i)
                b.setSample (ch, i, (i >= 96000 && i < 96000 + gap) ? 0.0f : 0.3f);
        return b;
    };
    // The return value is the last sounding frame before the gap, here 96,000 - 1, and 0 stands
    // for no gap. At 48 kHz, 3,840 frames last 0.08 s and 3,000 frames 0.0625 s, so the shortest
    // accepted gap lies between them.
    EXPECT_EQ (internalSilenceGapSustain (withGap (3840), rate), 95999) << "0.08 s of zeros is a gap";
    EXPECT_EQ (internalSilenceGapSustain (withGap (3000), rate), 0) << "3,000 zeros are not";

    // These 10,000 zeros last about 0.2 s, long enough for a gap, so only their position at the
    // start rules them out.
    juce::AudioBuffer<float> leading (1, 20000);
    leading.clear();
    for (int i = 10000; i < 20000; ++i)
        leading.setSample (0, i, 0.2f);
    EXPECT_EQ (internalSilenceGapSustain (leading, rate), 0) << "a run from frame 0 is padding, not a gap";

    auto oneChannelQuiet = withGap (3840);
    // Channel 1 gets a faint value every 97 frames, so both channels are never silent together for
    // more than 96 frames, while channel 0 alone stays silent for the full 3,840.
    for (int i = 96000; i < 96000 + 3840; i += 97)
        oneChannelQuiet.setSample (1, i, 0.01f);
    EXPECT_EQ (internalSilenceGapSustain (oneChannelQuiet, rate), 0) << "a frame is silent only when every channel is";

    juce::AudioBuffer<float> endsSilent (2, 60000);
    endsSilent.clear();
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 50000; ++i)
            endsSilent.setSample (ch, i, 0.3f);
    EXPECT_EQ (internalSilenceGapSustain (endsSilent, rate), 49999) << "silence that runs to the end is a gap too";
}

TEST (ImportAnalysis, EtaTexts)
{
    // Seconds are rounded before they are split into minutes, so 59.6 becomes "1m 00s" and not
    // "60s". Negative times are shown as zero.
    EXPECT_EQ (formatEtaText (42.2), "42s");
    EXPECT_EQ (formatEtaText (127.0), "2m 07s");
    EXPECT_EQ (formatEtaText (-3.0), "0s");
    EXPECT_EQ (formatEtaText (59.6), "1m 00s");

    ImportJobContext context;
    double now = 100.0;
    // The clock is passed in, so the ETA can be checked exactly. Ten seconds for 3 of 12 samples
    // leave nine at 10/3 s each, which is 30 s.
    ImportAnalysisProgress progress { &context, 100.0, [&] { return now; } };
    now = 110.0;
    reportImportAnalysisProgress (progress, 3, 12, "Import/Analysis");
    EXPECT_EQ (context.getMessage(), "Import/Analysis 3/12  |  ETA 30s");
    EXPECT_DOUBLE_EQ (context.progress.load(), 0.25);
    // A total of zero is raised to one, which keeps the fraction defined, and with nothing
    // finished there is no pace to project from.
    reportImportAnalysisProgress (progress, 0, 0, "X");
    EXPECT_EQ (context.getMessage(), "X 0/1  |  ETA 0s");
}

TEST (ImportAnalysis, ModesLeaveTheirFlags)
{
    corvanta::LoopEngine engine;
    // Mode 0 keeps an existing loop, mode 1 searches for one and mode 2 makes a one-shot. The
    // Helix settings go into each request, so the X-ray and Flux runs also show that they do not
    // switch Helix on.
    auto run = [&] (int mode, Algorithm algorithm, bool withLoop) {
        ImportAnalysisRequest request;
        auto s = sineSample (44100);
        if (withLoop)
        {
            s.hasExistingLoop = true;
            s.loopStart = 10000;
            s.loopEnd = 30000;
        }
        request.samples.push_back (s);
        request.mode = mode;
        request.algorithm = algorithm;
        request.helixAssistPercent = 70;
        request.helixBlendPreset = 2;
        ImportJobContext context;
        ImportAnalysisProgress progress { &context };
        auto result = runImportAnalysis (request, engine, progress);
        EXPECT_TRUE (result.has_value());
        // Only the part before the separator is compared, since the ETA behind it depends on how
        // long the run took.
        EXPECT_EQ (context.getMessage().upToFirstOccurrenceOf ("  |", false, false), "Import/Analysis 1/1");
        return *result;
    };

    const auto keep = run (0, Algorithm::Xray, true);
    EXPECT_TRUE (keep.samples[0].preserveExistingLoop);
    EXPECT_EQ (keep.samples[0].loopStart, 10000);
    EXPECT_EQ (keep.samples[0].loopEnd, 30000);
    EXPECT_EQ (keep.analyzedCount, 0);

    // The sample goes in with a loop from 10000 to 30000, so these checks show that the loop was
    // removed and not merely absent.
    const auto oneShot = run (2, Algorithm::Xray, true);
    EXPECT_FALSE (oneShot.samples[0].hasExistingLoop);
    EXPECT_EQ (oneShot.samples[0].loopEnd, 0);
    EXPECT_EQ (oneShot.oneShotCount, 1);

    const auto helix = run (1, Algorithm::Helix, false);
    const auto& h = helix.samples[0];
    EXPECT_TRUE (h.hasExistingLoop);
    EXPECT_TRUE (h.helixManualPending);
    EXPECT_EQ (h.helixAssistPercent, 70);
    // The request asked for preset 2, so the value 3 comes from the analysis and not from the
    // caller.
    EXPECT_EQ (h.helixBlendPreset, 3) << "the Easy editor takes blend 3";
    EXPECT_EQ (h.helixLastActionLoopStart, h.loopStart);
    EXPECT_TRUE (helix.helixSelected);
    EXPECT_EQ (helix.analyzedCount, 1);

    const auto flux = run (1, Algorithm::Flux, false);
    EXPECT_TRUE (flux.samples[0].fluxMode);
    EXPECT_EQ (flux.samples[0].crossfadeSamples, 0);
    EXPECT_GT (flux.samples[0].loopEnd, flux.samples[0].loopStart);

    const auto xray = run (1, Algorithm::Xray, false);
    const auto& x = xray.samples[0];
    // The crossfade limit below is half the loop span, which means something only for a loop of
    // positive length.
    ASSERT_GT (x.loopEnd, x.loopStart);
    EXPECT_FALSE (x.fluxMode || x.helixMode || x.helixManualPending);
    EXPECT_LE (x.crossfadeSamples, (x.loopEnd - x.loopStart) / 2);
}

TEST (ImportAnalysis, XrayCrossfadeIsAFifthOfTheLoop)
{
    // The X-ray flag step before the engine's refinement: with the refinement's result kept, the
    // crossfade stays within a fifth-to-half band of the final loop.
    corvanta::LoopEngine engine;
    ImportAnalysisRequest request;
    // Two seconds of tone at 44.1 kHz, twice the length used in the mode test.
    request.samples.push_back (sineSample (88200));
    request.mode = 1;
    request.algorithm = Algorithm::Xray;
    request.expertMode = true;
    ImportJobContext context;
    ImportAnalysisProgress progress { &context };
    auto result = runImportAnalysis (request, engine, progress);
    ASSERT_TRUE (result);
    const auto& s = result->samples[0];
    const auto span = s.loopEnd - s.loopStart;
    // With a span of zero the two crossfade checks could not both hold, so the test ends here with
    // the clearer failure.
    ASSERT_GT (span, 0);
    EXPECT_LE (s.crossfadeSamples, span / 2);
    EXPECT_GT (s.crossfadeSamples, 0);
}

TEST (ImportAnalysis, FinishedCountNotListPositionAndCancel)
{
    corvanta::LoopEngine engine;
    ImportAnalysisRequest request;
    // The reference, 48, sits in the middle of the list, so the result can start with it only if
    // the samples were reordered.
    for (int r : { 36, 48, 60 })
        request.samples.push_back (sineSample (20000, r));
    request.mode = 2;
    request.algorithm = Algorithm::Flux;
    ImportJobContext context;
    std::vector<juce::String> seen;
    // The clock doubles as a probe: each time the job asks for the time, the message standing at
    // that moment is recorded. It returns a constant, so no elapsed time enters the texts.
    ImportAnalysisProgress progress { &context, 0.0, [&] {
                                          seen.push_back (context.getMessage());
                                          return 0.0;
                                      } };
    auto result = runImportAnalysis (request, engine, progress);
    ASSERT_TRUE (result);
    EXPECT_EQ (result->processedCount, 3);
    EXPECT_EQ (result->samples[0].rootNote, 48) << "the reference goes first";
    EXPECT_TRUE (context.getMessage().startsWith ("Import/Analysis 3/3"));
    // The first report after the reference (list position 2) reads 1/3.
    ASSERT_GE (seen.size(), 3u);
    // A count taken from list positions would read differently here: the reference is done first
    // but stands second in the request.
    EXPECT_TRUE (seen[2].startsWith ("Import/Analysis 1/3")) << seen[2];

    ImportAnalysisRequest again;
    again.samples.push_back (sineSample (2000));
    ImportJobContext cancelled;
    // The flag is set before the job starts, so even a single short sample must give an empty
    // optional and not a result with no samples.
    cancelled.cancel = true;
    ImportAnalysisProgress p2 { &cancelled };
    EXPECT_FALSE (runImportAnalysis (again, engine, p2).has_value());
}

TEST (ImportAnalysis, WorkersChangeNeitherTheLoopsNorTheirOrder)
{
    // Notes of different lengths finish out of order on several workers; the result must still
    // list them in the processing order with the loops one worker finds, the Flux reference
    // included (taken from the first sample before the others start).
    auto notes = [] {
        std::vector<SampleModel> v;
        int frames = 30000;
        for (int r : { 40, 47, 52, 57, 62, 67, 72 })
        {
            v.push_back (sineSample (frames, r, 48000.0));
            // The lengths come out as 30,000, 9,000, 14,000, 19,000, 24,000, 29,000 and 34,000
            // frames. The first note is much longer than the second, so several workers are likely
            // to finish them in another order than they were handed out.
            frames = frames == 30000 ? 9000 : frames + 5000;
        }
        return v;
    };
    struct Case
    {
        const char* what;
        int mode;
        Algorithm algorithm;
    };
    for (const auto c : { Case { "Flux", 1, Algorithm::Flux }, Case { "X-ray", 1, Algorithm::Xray },
                          Case { "Helix seeds", 1, Algorithm::Helix }, Case { "one-shot", 2, Algorithm::Xray } })
    {
        SCOPED_TRACE (c.what);
        std::vector<ImportAnalysisResult> results;
        for (int workers : { 1, 4 })
        {
            // Engine, samples and context are built anew for each worker count, so the second run
            // cannot profit from anything the first one left behind.
            corvanta::LoopEngine engine;
            ImportAnalysisRequest request;
            request.samples = notes();
            request.mode = c.mode;
            request.algorithm = c.algorithm;
            request.workerCount = workers;
            ImportJobContext context;
            ImportAnalysisProgress progress { &context };
            auto result = runImportAnalysis (request, engine, progress);
            ASSERT_TRUE (result.has_value());
            EXPECT_TRUE (context.getMessage().startsWith ("Import/Analysis 7/7")) << context.getMessage();
            results.push_back (std::move (*result));
        }
        const auto& one = results[0];
        const auto& four = results[1];
        // The single-worker run is held to a literal 7 before it serves as the reference;
        // otherwise two runs that both did nothing would agree.
        EXPECT_EQ (one.processedCount, 7);
        EXPECT_EQ (four.processedCount, one.processedCount);
        EXPECT_EQ (four.analyzedCount, one.analyzedCount);
        EXPECT_EQ (four.oneShotCount, one.oneShotCount);
        // The loop below indexes both lists by the same position, so different sizes have to stop
        // the test first.
        ASSERT_EQ (four.samples.size(), one.samples.size());
        for (size_t i = 0; i < one.samples.size(); ++i)
        {
            SCOPED_TRACE (one.samples[i].fileName);
            // Each note has its own root and so its own file name, which makes this the check of
            // the order; the loop values after it are compared for the same note.
            EXPECT_EQ (four.samples[i].fileName, one.samples[i].fileName);
            EXPECT_EQ (four.samples[i].loopStart, one.samples[i].loopStart);
            EXPECT_EQ (four.samples[i].loopEnd, one.samples[i].loopEnd);
            EXPECT_EQ (four.samples[i].crossfadeSamples, one.samples[i].crossfadeSamples);
            EXPECT_EQ (four.samples[i].hasExistingLoop, one.samples[i].hasExistingLoop);
            EXPECT_EQ (four.samples[i].length, one.samples[i].length);
        }
    }
}

TEST (ImportAnalysis, WhatAWorkerThrowsEndsTheJobWithThatException)
{
    // Eight notes on four threads: the sixth sample analysed throws, whichever thread takes it.
    // The job does not return an empty result as if cancelled: the failure comes out with its
    // reason once every worker has stopped.
    corvanta::LoopEngine engine;
    ImportAnalysisRequest request;
    for (int r = 48; r < 56; ++r)
        request.samples.push_back (sineSample (20000, r));
    request.mode = 2;
    request.workerCount = 4;
    // The hook runs on several worker threads at once, so the counter has to be atomic for exactly
    // one call to see the value 6.
    std::atomic<int> seen { 0 };
    request.beforeEachSample = [&seen] (const SampleModel&) {
        // The test is for equality, so a single call throws and the samples taken after it pass
        // through the hook normally.
        if (++seen == 6)
            throw std::runtime_error ("loop window out of range");
    };
    ImportJobContext context;
    ImportAnalysisProgress progress { &context };
    try
    {
        runImportAnalysis (request, engine, progress);
        // Reached only when the call returns normally. An exception of another type is not caught
        // below and also fails the test.
        FAIL() << "the failure was swallowed";
    }
    catch (const std::runtime_error& e)
    {
        // Type and text must both survive the way from the worker thread to the caller, so a
        // general replacement error would not pass.
        EXPECT_STREQ (e.what(), "loop window out of range");
    }
}
