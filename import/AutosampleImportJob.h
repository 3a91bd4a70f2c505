#pragma once

// The autosample import job: turns freshly rendered notes (or the slices of an ELMULTI selection)
// into editor-ready samples with loops, off the message thread.
//
// Phases: prepare every note (48 kHz, level by velocity, trailing silence), then exactly one way of
// placing loops (Expert Helix drafts, Easy seeds, or one carefully searched reference note whose
// loop predicts every other note's), an optional per-note search, and a last "Preparing editor"
// step. Phases spread their notes over worker threads by stride (w, w + W, ...), so neighbouring
// notes land on different workers; every worker of a phase is joined before the next one starts.
//
// Threads: the job runs on the editor's job thread and reads only its request, whose settings were
// copied on the message thread when it started. Workers write only the prepared notes of their
// own indices; counters are atomic; the reporter publishes under its own lock. The reference-guided
// workers share one LoopEngine, whose searches keep no state between calls; the per-note workers
// build engines of their own.

#include "loop/LoopEngine.h"
#include "model/SampleModel.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

struct AutosampleImportRequest
{
    std::shared_ptr<std::vector<SampleModel>> samples; // read; taken over when the job holds the only reference
    bool loopMode = true;                              // false: one-shot import, every loop cleared
    corvanta::FindLoopOptions::Algorithm algorithm = corvanta::FindLoopOptions::Algorithm::Helix;
    bool easyHelix = false;       // the Autosampler's Easy workflow with Helix: assist 100
    bool fromAutosampler = true;  // false for ELMULTI slices, which keep their rate
    bool autosamplerEasy = false; // the Autosampler is in its Easy workflow

    // The editor's settings at the start. The header stays usable while the job runs, so the job
    // reads only these copies.
    bool expertMode = false;
    int helixAssistPercent = 100;
    int helixBlendPreset = 3;
    double easyLoopStartPct = 40.0;
    double easyLoopEndPct = 85.0;

    int workerCount = 0; // 0: the hardware concurrency
    /** Runs on a worker before each note is prepared (tests make it throw). */
    std::function<void (const SampleModel&)> beforeEachSample;
};

struct AutosampleImportResult
{
    std::vector<SampleModel> samples; // the prepared notes, in input order
    bool loopMode = true;
    int loopsFound = 0;
    corvanta::FindLoopOptions::Algorithm algorithm = corvanta::FindLoopOptions::Algorithm::Helix;
    bool easyHelix = false;
    int referenceIndex = -1; // the reference note in `samples` (loop mode with a reference), else -1
};

enum class AutosampleImportOutcome
{
    completed,
    cancelled
    // A failure (a worker that threw, or one that could not start) leaves the job as that
    // exception, with its reason.
};

/** Progress of one job: the fraction of its T units and a message with done/count and an ETA.
    `publish` receives both (the editor's busy state); `repaint` asks the owner to redraw. */
class AutosampleImportProgress
{
public:
    using Clock = std::function<double()>; // seconds, monotonic

    std::function<void (double fraction, const juce::String& message)> publish;
    std::function<void()> repaint;
    Clock clock;

    void start (int totalUnits);
    int totalUnits() const noexcept { return total; }

    /** fraction = clamp(unitIndex, 0, T) / T; the message is
        text + " " + done + "/" + count + "  |  ETA " + the remaining time. */
    void report (int unitIndex, const juce::String& text, int done, int count);
    void requestRepaint() const;

private:
    double now() const;

    std::mutex lock;
    int total = 1;
    double startSeconds = 0.0;
};

/** Runs the job. On `completed` the result holds the prepared notes; whatever a worker throws (or
    starting one) is thrown again here once every worker of its phase has stopped. */
AutosampleImportOutcome runAutosampleImportJob (const AutosampleImportRequest& request, corvanta::LoopEngine& loopEngine,
                                                const std::atomic<bool>& cancel, AutosampleImportProgress& progress,
                                                AutosampleImportResult& result);

/** After a job that ended by an exception: every note it was handed that still has its audio, in
    input order, prepared (and looped) as far as the job got to it, else as it was handed over.
    Takes them out of both the request and the result. */
std::vector<SampleModel> salvageAutosampleImport (const AutosampleImportRequest& request, AutosampleImportResult& result);

//==================================================================================================
// Pieces of the job that tests reach directly.

/** The number of progress units T of a job over n notes (at least 1). */
int autosampleImportTotalUnits (const AutosampleImportRequest& request, int n);

/** Levels, resamples and trims one note as the prepare phase does. */
void prepareAutosampledSample (SampleModel& sample, const AutosampleImportRequest& request);

/** The Helix settings of a placed loop: Helix on, Flux and the pending Apply Helix off, no
    crossfade, a linear curve, and the given assist and blend preset. */
void applyHelixLoopSettings (SampleModel& sample, int assist, int blendPreset);

/** The reference note: among roots 36..47 the one nearest 41 (first on ties); without one, the
    same over every root; without roots, index 0; -1 for an empty list. */
int chooseAutosampleReference (const std::vector<SampleModel>& samples);

/** The seam quality a reference-guided loop must reach before no fresh search runs, for the
    interval e (semitones above the reference) of a note with this root. */
float referenceGuidedSeamThreshold (int interval, int rootNote);

/** Whether the 13 x 601 grid search may run on a note: Expert mode, roots 6, 18 and 30. */
bool referenceGuidedGridRoot (int rootNote, bool expertMode);

/** A candidate loop may replace the placed one only within -10 % .. +10 % of its span D. */
bool referenceGuidedSpanAccepted (int candidateSpan, int placedSpan);

/** The loop the reference's fractions predict for a note of `length` frames (at least 2) inside
    its wide windows, and the narrow windows around it that its seam is snapped in: wider ones in
    Expert mode or for a note searched in its sustain (`wideNarrow`). */
struct ReferenceGuidedPrediction
{
    int start = 0, end = 0;
    int narrowStartLo = 0, narrowStartHi = 0, narrowEndLo = 0, narrowEndHi = 0;
    int startHalfWidth = 0, endHalfWidth = 0; // of the narrow windows, before they meet the wide ones
};
ReferenceGuidedPrediction predictReferenceGuidedLoop (int length, double startFraction, double endFraction, int startLo,
                                                      int startHi, int endLo, int endHi, bool wideNarrow);

/** What every reference-guided placement shares. */
struct ReferenceGuidedContext
{
    const AutosampleImportRequest* request = nullptr;
    corvanta::LoopEngine* loopEngine = nullptr;
    const std::atomic<bool>* cancel = nullptr;
    int referenceIndex = -1;
    int referenceRoot = -1;
    int referenceLoopStart = 0;
    double referenceSampleRate = 48000.0;
    int referenceSpan = 2;
    double startFraction = 0.0;
    double endFraction = 1.0;
    double crossfadeShare = 0.0;
    std::atomic<int>* loopsFound = nullptr;
};

/** Places the loop of the note at `index` from the reference: predicted by the reference's
    fractions, snapped in narrow windows, searched again only below the seam threshold. The
    reference itself is only counted. */
void findReferenceGuidedLoop (const ReferenceGuidedContext& context, std::vector<SampleModel>& samples, int index);
