#pragma once

// The import analysis job body: per sample, leading and trailing silence, the EXS loop re-read,
// the internal silence gap, then keep the file's loop, find a new one (Flux, X-ray, Helix seed)
// or make the sample a one-shot; progress with an ETA into the job context. Headless: it reads
// only its request (the settings were copied into it when the job started) and the context.

#include "import/ImportEntry.h"
#include "loop/LoopEngine.h"
#include "model/SampleModel.h"

#include <functional>
#include <optional>
#include <vector>

struct ImportAnalysisRequest
{
    std::vector<SampleModel> samples;   // moved out one by one
    int mode = 1;                       // 0 keep existing loop, 1 find new loop, 2 one shot
    int existingLoopCount = 0;
    corvanta::FindLoopOptions::Algorithm algorithm = corvanta::FindLoopOptions::Algorithm::Helix;
    bool trimLeadingSilence = false;
    // Copied from the editor at the start, so the header stays usable while the job runs.
    bool expertMode = false;
    int helixAssistPercent = 40;
    int helixBlendPreset = 3;
    /** Threads that analyse samples side by side (each with a loop engine of its own), the
        calling thread included; 0 takes the hardware concurrency. The result does not depend on it. */
    int workerCount = 0;
    /** Runs on the analysing thread before each sample is analysed (tests make it throw). */
    std::function<void (const SampleModel&)> beforeEachSample;
};

struct ImportAnalysisResult
{
    std::vector<SampleModel> samples;
    int processedCount = 0;
    int analyzedCount = 0;
    int oneShotCount = 0;
    int mode = 1;
    int existingLoopCount = 0;
    corvanta::FindLoopOptions::Algorithm algorithm = corvanta::FindLoopOptions::Algorithm::Helix;
    bool helixSelected = false;
};

/** The order the job takes the samples in: for Flux with two or more samples, the reference
    (first sample of the first octave found in 3, 4, 2, 5, 1, 6, 0, 7, 8, 9, 10, 11, -1) first,
    then the others in list order; otherwise list order. */
std::vector<int> importProcessingOrder (const std::vector<SampleModel>& samples,
                                        corvanta::FindLoopOptions::Algorithm algorithm);

/** The sustain length an internal run of digital silence implies: the frame before the first
    all-zero run of at least max(256, 0.08 s) frames that starts after frame 0, when that is at
    least max(64, 0.05 s); 0 otherwise (also under 64 frames, no channel, or below 1000 Hz). */
int internalSilenceGapSustain (const juce::AudioBuffer<float>& audio, double sampleRate);

/** Runs the job: the first sample of the processing order alone (a Flux run takes its reference
    from it), then the others on `request.workerCount` threads; the result lists the samples in the
    processing order. Returns none when the context was cancelled. Whatever a worker throws is
    thrown again here, after every worker has stopped. */
std::optional<ImportAnalysisResult> runImportAnalysis (ImportAnalysisRequest& request, corvanta::LoopEngine& engine,
                                                       ImportAnalysisProgress& progress);
