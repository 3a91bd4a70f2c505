/*
 * Turns rendered notes into looped editor samples. Each note is first resampled, levelled and
 * trimmed; then loops come from one of three routes: drafts placed from windows, seeds at fixed
 * percentages, or a reference note that is searched first and whose loop proportions guide the
 * others. A per-note search can follow. Work is spread over threads that each write their own
 * elements of one shared vector, while counters and cancellation are atomic and progress is
 * serialised by a lock. The preparation has to be complete before loop placement, and the
 * reference has to be finished before the guided notes, because they read its proportions.
 */
#include "import/AutosampleImportJob.h"

#include "base/Arithmetic.h"
#include "export/ExportAudio.h"
#include "import/ImportEntry.h"
#include "import/LoopRules.h"
#include "loop/LoopPlacement.h"
#include "loop/SampleConditioning.h"
#include "loop/SampleLoopFinding.h"
#include "loop/SeamScoring.h"
#include "loop/SoundRegions.h"
#include "loop/SteadyPart.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>

using Algorithm = corvanta::FindLoopOptions::Algorithm;

namespace
{
constexpr double targetRate = 48000.0;

// Ranges in frames, one for the loop start and one for the loop end. Both limits are themselves
// permitted positions, and the clamping steps below keep endLo at least two frames above startHi.
struct Windows
{
    int startLo = 0, startHi = 0, endLo = 0, endHi = 0;
};

int clampInt (int x, int lo, int hi) { return corvanta::clampLowWins (x, lo, hi); }
int roundInt (double x) { return corvanta::roundToInt (x); }

int toInt (int64_t x)
{
    // Pins a 64-bit position to the nearest int limit, so a huge value saturates instead of
    // wrapping in the cast.
    return (int) std::clamp<int64_t> (x, INT_MIN, INT_MAX);
}

/** Lengths below 3 count as 2 in every window rule. */
int lengthOf (const SampleModel& s) { return std::max (2, toInt (s.length)); }

// The flag alone is not enough: a note flagged as looped but with equal or reversed bounds counts
// as having no loop, and the search steps that test this skip it.
bool hasValidLoop (const SampleModel& s) { return s.hasExistingLoop && s.loopStart < s.loopEnd; }
using corvanta::importrules::hasLongLoop;

int assistOf (const AutosampleImportRequest& r) { return r.easyHelix ? 100 : r.helixAssistPercent; }

// The sustain length as a limit for searches, or -1 for no such limit. A note with a locked output
// length reports -1 even when its sustain is known. Otherwise a sustain of 30000 gives 30001, and
// one longer than the audio gives the audio length.
int sustainMaxLength (const SampleModel& s)
{
    if (s.autosampleLockedOutputSamples >= 1 || s.autosampleSustainSamples < 1)
        return -1;
    return std::min (s.autosampleSustainSamples + 1, lengthOf (s));
}

// Length used for the Easy ranges. It narrows to the sustain only for a note with a locked output,
// and only if at least 800 frames remain: 48000 frames with a sustain of 500 gives 501, which is
// too short, so the full 48000 is returned.
int easyLength (const SampleModel& s)
{
    const int L = lengthOf (s);
    if (s.autosampleLockedOutputSamples >= 1 && L >= 800 && s.autosampleSustainSamples >= 1)
    {
        const int m = std::min (L, s.autosampleSustainSamples + 1);
        if (m >= 800)
            return m;
    }
    return L;
}

Windows anchorWindows (const SampleModel& s, int maxLength)
{
    Windows w;
    corvanta::computeDefaultLoopSearchRanges (s.audio.get(), s.sampleRate, w.startLo, w.startHi, w.endLo, w.endHi, maxLength);
    return w;
}

Windows sustainWindows (const SampleModel& s)
{
    Windows w;
    corvanta::findSustainRegion (s.audio.get(), s.sampleRate, w.startLo, w.startHi, w.endLo, w.endHi, sustainMaxLength (s));
    return w;
}

// Pulls the windows inside the usable part of the note. The sustain can raise the limit above 96
// per cent of the length but not lower it: at 1000 frames, a sustain of 500 gives 960, one of 980
// gives 980, and no sustain gives the last frame, 999.
void usableLengthClamp (const SampleModel& s, Windows& w)
{
    const int L = lengthOf (s);
    const int last = L < 3 ? 1 : L - 1;
    const int limit = s.autosampleSustainSamples >= 1 && s.autosampleSustainSamples <= last - 1 ? s.autosampleSustainSamples : last;
    const int usable = std::min (std::max (std::max (limit, 1), roundInt (0.96 * L)), last);
    // Each bound is settled from the one before it, so the order matters: the start range first,
    // then an end range at least two frames above it.
    w.startLo = clampInt (w.startLo, 0, usable - 1);
    w.startHi = std::max (w.startLo, std::min (w.startHi, usable - 1));
    w.endLo = std::max (w.startHi + 2, std::min (w.endLo, usable));
    w.endHi = std::max (w.endLo, std::min (w.endHi, usable));
}

void easyRanges (const SampleModel& s, Windows& w, int length)
{
    corvanta::computeEasyLoopSearchRanges (&s, &s.audio.get(), s.sampleRate, length, w.startLo, w.startHi, w.endLo, w.endHi);
}

// Does nothing unless the note has a locked output length, so callers can run it on every note
// without testing first.
void lockedOutputConstraint (const SampleModel& s, Windows& w)
{
    if (s.autosampleLockedOutputSamples >= 1)
        corvanta::constrainLoopToEasyWindows (&s, lengthOf (s), w.startLo, w.startHi, w.endLo, w.endHi);
}

/** X-ray and Helix results keep a crossfade of at least a fifth of the loop, at most half of it. */
int crossfadeRuleValue (int crossfade, int loopStart, int loopEnd)
{
    // With a loop of 1000 frames, a crossfade of 50 is raised to 200 and one of 800 is cut to 500.
    // Reversed bounds count as one frame, which gives 0.
    const int span = std::max (loopEnd - loopStart, 1);
    return clampInt (std::max (crossfade, roundInt (0.2 * span)), 0, span / 2);
}

/** The crossfade rule on a placed loop; with helixZero a Helix note gets no crossfade. */
void applyCrossfadeRule (SampleModel& s, Algorithm algorithm, bool helixZero)
{
    if (helixZero && algorithm == Algorithm::Helix)
    {
        s.crossfadeSamples = 0;
        return;
    }
    // The rule depends only on the loop's length, so the loop is passed as if it began at 0.
    s.crossfadeSamples = crossfadeRuleValue (s.crossfadeSamples, 0, std::max (toInt (s.loopEnd - s.loopStart), 1));
}

// Resets the bounds together with the mode flags and the pending Helix state, so that no later
// step treats the note as looped or waiting. The audio and the assist and blend settings stay as
// they are.
void clearLoop (SampleModel& s)
{
    s.loopStart = 0;
    s.loopEnd = 0;
    s.hasExistingLoop = false;
    s.loopBoundsAuthority = 0;
    s.crossfadeSamples = 0;
    s.fluxMode = false;
    s.helixMode = false;
    s.helixManualPending = false;
}

// Length of one cycle of the root note in frames, with note 69 at 440 Hz. At 48000 Hz, root 69
// gives about 109.1 and root 57 about 218.2. A negative root means the pitch is unknown and gives
// no period.
std::optional<float> referencePeriodFor (int root, double sampleRate)
{
    if (root < 0)
        return std::nullopt;
    const double f = 440.0 * std::pow (2.0, (root - 69) / 12.0);
    if (! (f > 1.0e-6))
        return std::nullopt;
    return (float) (sampleRate / f);
}

/** Runs perIndex over the indices below n, strided over `workers` threads. The first failure of
    a worker, whatever it threw, or of starting one stops the others at their next index and is
    thrown again here once every thread has ended, so the job ends with its real reason. */
void runStridedWorkers (int workers, int n, const std::atomic<bool>& cancel, const std::function<void (int index)>& perIndex)
{
    std::atomic<bool> failed { false };
    std::mutex errorLock;
    std::exception_ptr firstError;
    // Several workers can fail at the same moment, so the lock decides which exception is kept;
    // later ones are dropped.
    auto keep = [&] (std::exception_ptr error) {
        const std::lock_guard<std::mutex> guard (errorLock);
        if (firstError == nullptr)
            firstError = std::move (error);
        failed = true;
    };
    std::vector<std::thread> threads;
    // Reserved before any thread runs, so a failed allocation here leaves no thread behind that
    // would still need joining.
    threads.reserve ((size_t) workers);
    for (int w = 0; w < workers; ++w)
    {
        try
        {
            // The worker number is captured by value because the loop changes it while the thread
            // runs. Everything else is captured by reference, which holds because the threads are
            // joined before this function returns.
            threads.emplace_back ([&, w] {
                try
                {
                    // With 3 workers and 8 indices, the workers take 0 3 6, 1 4 7 and 2 5. No
                    // index is shared, which is what lets the callbacks write their own note
                    // without a lock.
                    for (int i = w; i < n; i += workers)
                    {
                        // Cancelling is not an error: the workers simply stop and the function
                        // returns normally. Callers have to test the flag themselves before they
                        // rely on every index having been handled.
                        if (cancel.load() || failed.load())
                            return;
                        perIndex (i);
                    }
                }
                catch (...)
                {
                    // An exception that left the thread function would end the whole process, so
                    // it is stored here and thrown again on the calling thread.
                    keep (std::current_exception());
                }
            });
        }
        catch (...)
        {
            // The system refused another thread. Those already running see the failed flag at
            // their next index and are still joined below.
            keep (std::current_exception());
            break;
        }
    }
    // Joining comes before the rethrow because destroying a joinable thread terminates the
    // process, and the threads still use the locals above.
    for (auto& t : threads)
        t.join();
    if (firstError != nullptr)
        std::rethrow_exception (firstError);
}

/** Which phases a job over n notes runs, and how many progress units its loop phase takes. */
struct JobPhases
{
    bool expertHelix = false;  // Expert Helix drafts
    bool seedOnly = false;     // Easy seeds
    bool perNotePhase = false; // every note searched on its own afterwards
    int loopUnits = 0;
};

// Both the job and the unit total derive from this one decision, so the progress positions and
// their total stay in step. Any new phase has to be added here as well.
JobPhases phasesOf (const AutosampleImportRequest& r, int n)
{
    JobPhases p;
    // Takes precedence over Easy seeding. It does not look at loopMode; the job tests that before
    // it places drafts, and loopUnits is zero without it.
    p.expertHelix = r.expertMode && r.algorithm == Algorithm::Helix;
    p.seedOnly = r.autosamplerEasy && r.loopMode && n >= 1 && ! p.expertHelix;
    p.perNotePhase = r.loopMode && n >= 1 && ! p.expertHelix && (r.algorithm == Algorithm::Helix || r.autosamplerEasy);
    // The reference route takes one unit more than there are notes, for the search of the
    // reference itself. Seeding takes none, since its units fall in the per-note phase.
    p.loopUnits = (! r.loopMode || n < 1 || p.seedOnly) ? 0 : p.expertHelix ? n : n + 1;
    return p;
}

// Shared by the loop phases of one run. It holds references, so the request, engine, progress and
// note vector must outlive it, and the vector must not be resized while workers hold its elements.
struct JobState
{
    const AutosampleImportRequest& request;
    corvanta::LoopEngine& loopEngine;
    const std::atomic<bool>& cancel;
    AutosampleImportProgress& progress;
    std::vector<SampleModel>& prepared;
    int n = 0;
    int workers = 1;
    int shownCount = 1;
    int loopUnits = 0;
    // Atomic because the draft and guided phases count from several workers at once.
    std::atomic<int> loopsFound { 0 };
};

//==================================================================================================
// Loop phase A: Expert Helix drafts, placed from the windows without a search.

void placeDraftLoop (JobState& job, SampleModel& s)
{
    const int L = lengthOf (s);
    const int m = sustainMaxLength (s);
    auto region = corvanta::findLoopRegion (s.audio.get(), s.sampleRate, m);
    Windows w;
    // The sustain limit can exceed what the buffer holds, so the smaller of the two is used, but
    // at least 2. Without a limit (-1) the whole buffer counts.
    const int frames = m > 0 ? std::max (std::min (m, s.audio.get().getNumSamples()), 2) : s.audio.get().getNumSamples();
    corvanta::computeDefaultLoopSearchRanges (frames, region, w.startLo, w.startHi, w.endLo, w.endHi, m);

    // Unlike usableLengthClamp there is no 96 per cent floor: with 48000 frames and a sustain of
    // 30000, the draft windows are limited to 30000, whereas the clamp would allow 46080.
    const int limit = s.autosampleSustainSamples >= 1 ? std::min (s.autosampleSustainSamples, L - 1) : L - 1;
    w.startLo = std::max (0, std::min (w.startLo, limit - 1));
    w.startHi = std::max (0, std::min (w.startHi, limit - 1));
    w.endLo = std::max (w.startHi + 2, std::min (w.endLo, std::max (limit, 1)));
    w.endHi = std::max (w.endLo, std::min (w.endHi, std::max (limit, 1)));
    lockedOutputConstraint (s, w);

    // Takes a point 30 per cent into the start window and 80 per cent into the end window. Windows
    // of 1000 to 2000 and 20000 to 30000 give a loop from 1300 to 28000.
    const int start = clampInt (roundInt (w.startLo + 0.3 * (w.startHi - w.startLo)), w.startLo, w.startHi);
    const int end = std::max ({ start + 2, w.endLo, std::min (roundInt (w.endLo + 0.8 * (w.endHi - w.endLo)), w.endHi) });
    s.loopStart = start;
    s.loopEnd = end;
    s.hasExistingLoop = start < end;
    s.crossfadeSamples = 0;
    s.fluxMode = false;
    s.helixMode = false;
    s.helixManualPending = true; // waits for Apply Helix on the card
    s.helixAssistPercent = job.request.helixAssistPercent;
    s.helixBlendPreset = job.request.expertMode ? job.request.helixBlendPreset : 3;
    if (hasValidLoop (s) && s.autosampleLockedOutputSamples >= 1)
    {
        s.loopBoundsAuthority = 0;
        corvanta::seedHelixEasyLoop (s, L);
    }
    // Copied after the seeding above, so that they match whatever bounds the note ends up with.
    s.helixLastActionLoopStart = s.loopStart;
    s.helixLastActionLoopEnd = s.loopEnd;
    if (hasValidLoop (s))
        ++job.loopsFound;
}

//==================================================================================================
// Loop phase B: Easy seeds at the Helix Easy range, no search.

void seedLoop (JobState& job, SampleModel& s)
{
    const auto& r = job.request;
    const double startFraction = r.easyLoopStartPct / 100.0;
    const double endFraction = r.easyLoopEndPct / 100.0;
    // The last frame index, which the percentages refer to; it is 1 for notes shorter than three
    // frames.
    const int64_t u = s.length < 3 ? 1 : s.length - 1;
    // For 48000 frames, 25 and 80 per cent give a loop from 12000 to 38399. Holding the start at
    // length - 3 leaves room for an end two frames later that is still the last frame.
    s.loopStart = std::max<int64_t> (0, std::min<int64_t> (std::llround (startFraction * (double) u), s.length - 3));
    s.loopEnd = std::max<int64_t> (s.loopStart + 2, std::min<int64_t> (std::llround (endFraction * (double) u), u));
    s.hasExistingLoop = true;
    s.loopBoundsAuthority = 0;
    s.crossfadeSamples = 0;
    s.helixManualPending = false;
    s.crossfadeCurve = "linear";
    // Both flags are written each time, so a mode carried in with the note cannot survive; any
    // algorithm other than Flux or Helix leaves both false.
    s.fluxMode = r.algorithm == Algorithm::Flux;
    s.helixMode = r.algorithm == Algorithm::Helix;
    if (r.algorithm == Algorithm::Helix)
    {
        s.helixAssistPercent = assistOf (r);
        s.helixBlendPreset = r.expertMode ? r.helixBlendPreset : 3;
    }
    s.helixLastActionLoopStart = s.loopStart;
    s.helixLastActionLoopEnd = s.loopEnd;
}

//==================================================================================================
// Loop phase C: the reference pipeline.

struct ReferenceWindows
{
    Windows windows;
    // Also steers the searches: when set they fit the loop to the region, otherwise they prefer a
    // long loop.
    bool useSustainRegion = false;
};

// Builds the reference's windows in a fixed order: base windows, clamp to the usable length, Easy
// ranges, locked output. Each step works on what the previous one left.
ReferenceWindows referenceWindows (const AutosampleImportRequest& r, const SampleModel& s)
{
    ReferenceWindows out;
    // Expert mode looks in the sustain for every algorithm. Outside it, only a Helix note with a
    // locked output length does.
    out.useSustainRegion = r.expertMode || (r.algorithm == Algorithm::Helix && s.autosampleLockedOutputSamples >= 1);
    out.windows = out.useSustainRegion ? sustainWindows (s) : anchorWindows (s, -1);
    usableLengthClamp (s, out.windows);
    if (! out.useSustainRegion)
        easyRanges (s, out.windows, corvanta::effectiveSustainLength (s, lengthOf (s)));
    lockedOutputConstraint (s, out.windows);
    return out;
}

// Searches the reference note in place. Each pass starts from the bounds the previous one stored
// in the note, so the passes cannot be reordered or run on their own.
void searchReference (JobState& job, SampleModel& R, const ReferenceWindows& rw)
{
    const auto& r = job.request;
    const auto& w = rw.windows;
    const int L = lengthOf (R);
    const int assist = assistOf (r);
    const int maxLength = sustainMaxLength (R);
    const auto& audio = R.audio.get();

    // Pass 1: a search over the whole window span, snapped inside the windows.
    corvanta::FindLoopOptions options;
    // A negative root means unknown, and the option is then left unset instead of passing a
    // meaningless pitch.
    if (R.rootNote >= 0)
        options.rootNote = R.rootNote;
    options.regionStart = w.startLo;
    options.regionEnd = w.endHi;
    options.helixAssistPercent = assist;
    options.preferLongLoop = ! rw.useSustainRegion;
    options.fitLoopToRegion = rw.useSustainRegion;
    options.algorithm = r.algorithm;
    const auto found = corvanta::LoopEngine::findBestLoop (audio, R.sampleRate, options);
    // The found loop may lie outside the windows. The start is clamped into its window and kept
    // from passing the found end; the end is then at least two frames later and at least endLo.
    int start = std::min (clampInt (found.loopStart, w.startLo, w.startHi), std::max (found.loopEnd, w.startLo));
    int end = std::max (std::max (start + 2, w.endLo), std::min (found.loopEnd, w.endHi));
    corvanta::snapLoopToBestSeam (audio, start, end, w.startLo, w.startHi, w.endLo, w.endHi);
    R.loopStart = start;
    R.loopEnd = end;
    R.hasExistingLoop = start < end;
    // All the reference steps report the same unit, n + 1, so only the text changes here and the
    // bar stands still until the guided notes start finishing.
    job.progress.report (job.n + 1, "Finding loops (reference 2/4)", 1, 1);

    // Pass 2: the driver's search in small windows around it.
    if (r.algorithm != Algorithm::Flux && hasValidLoop (R))
    {
        // The search works on copies that are written back only when it reports success, so a
        // failed search keeps the loop from pass 1.
        int ls = toInt (R.loopStart), le = toInt (R.loopEnd), xf = R.crossfadeSamples;
        if (corvanta::findLoopInRegion (job.loopEngine, audio, R.sampleRate, r.algorithm, assist, rw.useSustainRegion,
                                        ! rw.useSustainRegion, R.rootNote, ls, le,
                                        r.algorithm == Algorithm::Xray ? &xf : nullptr, maxLength, &R))
        {
            R.loopStart = ls;
            R.loopEnd = le;
            if (r.algorithm == Algorithm::Xray)
                R.crossfadeSamples = xf;
        }
    }
    job.progress.report (job.n + 1, "Finding loops (reference 3/4)", 1, 1);

    // Pass 3: the import's refinement and the sustain placement.
    if (r.algorithm == Algorithm::Helix && hasValidLoop (R))
        applyHelixLoopSettings (R, assist, r.helixBlendPreset);
    // Flux is refined by its own call further down, and Expert Helix is excluded. The Helix
    // settings above have to come first, because they clear helixManualPending, which would
    // otherwise block the next step.
    const bool refineWithEngine = r.loopMode && r.algorithm != Algorithm::Flux && ! (r.expertMode && r.algorithm == Algorithm::Helix);
    if (refineWithEngine && hasValidLoop (R) && ! R.helixManualPending)
        corvanta::findLoopForImportedSample (job.loopEngine, R, r.algorithm, assist, r.helixBlendPreset, r.expertMode, maxLength);
    // Helix notes with a locked output outside Expert mode skip this and keep the bounds the
    // search gave them; findReferenceGuidedLoop makes the same exception.
    if (hasValidLoop (R) && ! (! r.expertMode && r.algorithm == Algorithm::Helix && R.autosampleLockedOutputSamples >= 1))
        corvanta::constrainLoopToSustainRegion (R, L, w.startLo, w.startHi, w.endLo, w.endHi, -1);
    if (r.algorithm == Algorithm::Flux && R.hasExistingLoop)
    {
        int ls = toInt (R.loopStart), le = toInt (R.loopEnd), xf = R.crossfadeSamples;
        // The two empty optionals are the guiding loop start and period. This note is the
        // reference, so there is nothing yet to guide it.
        corvanta::refineLoopAndMeasure (job.loopEngine, audio, R.sampleRate, R.rootNote, w.startLo, w.startHi, w.endLo, w.endHi,
                                        std::nullopt, std::nullopt, ! r.expertMode, r.expertMode, assist, ls, le, xf, &job.cancel);
        R.loopStart = ls;
        R.loopEnd = le;
        R.crossfadeSamples = xf;
        R.hasExistingLoop = ls < le;
    }
    job.progress.report (job.n + 1, "Finding loops (reference 4/4)", 1, 1);
}

/** The windows a Flux repair measures and searches a note in. */
Windows fluxRepairWindows (const AutosampleImportRequest& r, const SampleModel& s)
{
    // Starts from the anchor windows even in Expert mode, where the reference search uses the
    // sustain windows.
    Windows w = anchorWindows (s, -1);
    usableLengthClamp (s, w);
    if (! r.expertMode)
        easyRanges (s, w, easyLength (s));
    lockedOutputConstraint (s, w);
    return w;
}

/** The Flux quality of a note's loop, measured in its windows (clamped into them when asked). */
float fluxRepairQuality (const AutosampleImportRequest& r, const SampleModel& s, bool clampIntoWindows)
{
    int start = toInt (s.loopStart), end = toInt (s.loopEnd);
    if (clampIntoWindows)
    {
        const Windows w = fluxRepairWindows (r, s);
        // Keeping the start two frames below endHi guarantees that an end at start + 2 still fits
        // in the window.
        start = clampInt (start, w.startLo, w.endHi - 2);
        end = std::max (start + 2, std::min (end, w.endHi));
    }
    // Measured as Flux with a crossfade of 0, matching how Flux notes are stored.
    return corvanta::measureSeamQuality (s.audio.get(), start, end, s.sampleRate, s.rootNote, 0, true);
}

// Second stage for Flux, run once every note has a loop. Up to two rounds search the notes scoring
// below 50 again, then every note with a long loop is polished once, or twice if it still scores
// below 78.
void fluxRepairAndPolish (JobState& job, const ReferenceGuidedContext& context)
{
    const auto& r = job.request;
    auto& list = job.prepared;
    const int assist = assistOf (r);
    const auto period = referencePeriodFor (context.referenceRoot, context.referenceSampleRate);

    // The second round measures again, so only notes still weak after the first are repeated; with
    // none left the rounds end early.
    for (int round = 0; round < 2 && ! job.cancel.load(); ++round)
    {
        // Filled completely on this thread before the workers start and only read by them, so it
        // needs no lock.
        std::vector<char> weak ((size_t) job.n, 0);
        int weakCount = 0;
        for (int i = 0; i < job.n; ++i)
            if (hasLongLoop (list[(size_t) i]) && fluxRepairQuality (r, list[(size_t) i], true) < 50.0f)
            {
                weak[(size_t) i] = 1;
                ++weakCount;
            }
        if (weakCount == 0)
            break;
        runStridedWorkers (job.workers, job.n, job.cancel, [&] (int i) {
            auto& s = list[(size_t) i];
            if (! weak[(size_t) i])
                return;
            const Windows w = fluxRepairWindows (r, s);
            // The reference would otherwise be guided by its own loop start and period, so it is
            // searched without them.
            const bool isReference = i == context.referenceIndex;
            int ls = toInt (s.loopStart), le = toInt (s.loopEnd), xf = 0;
            corvanta::refineLoopAndMeasure (job.loopEngine, s.audio.get(), s.sampleRate, s.rootNote, w.startLo, w.startHi,
                                            w.endLo, w.endHi,
                                            isReference ? std::nullopt : std::optional<int> (context.referenceLoopStart),
                                            isReference ? std::nullopt : period, ! r.expertMode, r.expertMode, assist, ls, le,
                                            xf, &job.cancel);
            s.loopStart = ls;
            s.loopEnd = le;
            // The crossfade returned in xf is not used; a repaired Flux note is stored without
            // one.
            s.crossfadeSamples = 0;
            s.crossfadeCurve = "linear";
            s.fluxMode = true;
            s.helixMode = false;
            s.helixManualPending = false;
            s.hasExistingLoop = ls < le;
        });
    }

    auto polish = [&] (SampleModel& s) {
        corvanta::findLoopForImportedSample (job.loopEngine, s, Algorithm::Flux, assist, r.helixBlendPreset, r.expertMode,
                                             sustainMaxLength (s));
        // The windows are built afresh after the search, and its result is then constrained to
        // them.
        Windows w = anchorWindows (s, -1);
        usableLengthClamp (s, w);
        if (r.expertMode)
            corvanta::ensureMinimumLoopSpan (s, w.startLo, w.startHi, w.endLo, w.endHi, s.sampleRate);
        else
            easyRanges (s, w, easyLength (s));
        corvanta::constrainLoopToSustainRegion (s, lengthOf (s), w.startLo, w.startHi, w.endLo, w.endHi, -1);
        s.hasExistingLoop = s.loopStart < s.loopEnd;
    };
    runStridedWorkers (job.workers, job.n, job.cancel, [&] (int i) {
        auto& s = list[(size_t) i];
        if (! hasLongLoop (s))
            return;
        polish (s);
        // The loop is tested again because the first polish may have changed it. It is measured
        // where it stands, without clamping, since the polish has just constrained it.
        if (hasLongLoop (s) && fluxRepairQuality (r, s, false) < 78.0f && ! job.cancel.load())
            polish (s);
    });
}

/** The reference pipeline and whatever follows it. */
void runReferencePipeline (JobState& job, AutosampleImportResult& result)
{
    const auto& r = job.request;
    auto& list = job.prepared;
    // The choice is -1 only for an empty list, and the job calls this with at least one note, so
    // the index can be used directly.
    const int R = chooseAutosampleReference (list);
    result.referenceIndex = R;
    auto& ref = list[(size_t) R];
    const auto rw = referenceWindows (r, ref);
    // Runs on the calling thread before any worker starts. The workers then read the reference's
    // result through the context, not from the note itself.
    searchReference (job, ref, rw);

    const int refSpan = std::max (2, toInt (ref.loopEnd - ref.loopStart));
    job.progress.report (job.n + 1, "Finding loops", 1, job.shownCount);

    const bool expertHelix = r.expertMode && r.algorithm == Algorithm::Helix;
    const bool xrayReferenceOnly = r.loopMode && r.algorithm == Algorithm::Xray && ! expertHelix;
    // Holds only if the reference got a loop longer than two frames. Otherwise X-ray carries on
    // below and each note is placed like those of the other algorithms.
    if (xrayReferenceOnly && ref.loopEnd > ref.loopStart + 2)
    {
        // Apply to All spreads the reference's loop once the cards exist.
        for (int i = 0; i < job.n; ++i)
            if (i != R)
                clearLoop (list[(size_t) i]);
        job.loopsFound = 1;
        return;
    }

    ReferenceGuidedContext context;
    context.request = &r;
    context.loopEngine = &job.loopEngine;
    context.cancel = &job.cancel;
    context.referenceIndex = R;
    context.referenceRoot = ref.rootNote;
    context.referenceLoopStart = toInt (ref.loopStart);
    context.referenceSampleRate = ref.sampleRate;
    context.referenceSpan = refSpan;
    const double L = lengthOf (ref);
    // The loop is carried over as shares of the note's length: 12000 to 36000 in 48000 frames
    // becomes 0.25 and 0.75, which predicts 24000 to 72000 in a note of 96000 frames.
    context.startFraction = std::clamp ((double) ref.loopStart / L, 0.0, 1.0);
    // The small offset keeps the end share above the start share, so the predicted span cannot be
    // zero or negative.
    context.endFraction = std::max (std::clamp ((double) ref.loopEnd / L, 0.0, 1.0), context.startFraction + 0.00001);
    // The crossfade is carried over relative to the window span, not the loop: 2000 frames in a
    // span of 40000 gives 0.05, so a note with a span of 20000 starts from 1000.
    context.crossfadeShare = std::max (ref.crossfadeSamples, 0) / (double) std::max (rw.windows.endHi - rw.windows.startLo, 1);
    context.loopsFound = &job.loopsFound;

    std::atomic<int> done { 0 };
    runStridedWorkers (job.workers, job.n, job.cancel, [&] (int i) {
        findReferenceGuidedLoop (context, list, i);
        // Counts finished notes instead of using the index, because strided workers finish in no
        // fixed order. With 10 notes the units run from 12 to 21, following the reference at 11.
        const int k = ++done;
        job.progress.report (job.n + k + 1, "Finding loops", std::min (k, job.shownCount), job.shownCount);
        job.progress.requestRepaint();
    });

    // Needs the loops of all notes, so it waits until the workers above have been joined.
    if (r.algorithm == Algorithm::Flux && ! job.cancel.load())
        fluxRepairAndPolish (job, context);
}
} // namespace

//==================================================================================================
// Progress

void AutosampleImportProgress::start (int totalUnits)
{
    const std::lock_guard<std::mutex> guard (lock);
    // At least 1, because report divides by it.
    total = std::max (1, totalUnits);
    startSeconds = now();
}

double AutosampleImportProgress::now() const
{
    // A supplied clock replaces the steady clock. start and report both read the time here, so
    // their difference stays meaningful.
    return clock ? clock() : importSteadySeconds();
}

void AutosampleImportProgress::report (int unitIndex, const juce::String& text, int done, int count)
{
    // An empty job may report a count of 0; raising it first gives the clamp on the next line a
    // valid range.
    count = std::max (count, 1);
    done = std::clamp (done, 0, count);
    double fraction;
    juce::String message;
    {
        const std::lock_guard<std::mutex> guard (lock);
        fraction = std::clamp (unitIndex, 0, total) / (double) total;
        message = formatProgressWithEta (text, done, count, fraction, std::max (0.0, now() - startSeconds));
        // Called with the lock held, so workers cannot publish at the same time. For the same
        // reason the callback must not call start or report on this object, which would lock the
        // mutex a second time.
        if (publish)
            publish (fraction, message);
    }
}

void AutosampleImportProgress::requestRepaint() const
{
    // Runs without the lock, so the callback has to cope with being called from several workers at
    // once.
    if (repaint)
        repaint();
}

//==================================================================================================
// Pieces

void applyHelixLoopSettings (SampleModel& s, int assist, int blendPreset)
{
    s.fluxMode = false;
    s.helixMode = true;
    s.helixManualPending = false;
    s.crossfadeSamples = 0;
    s.crossfadeCurve = "linear";
    s.helixAssistPercent = assist;
    s.helixBlendPreset = blendPreset;
}

int autosampleImportTotalUnits (const AutosampleImportRequest& r, int n)
{
    const auto phases = phasesOf (r, n);
    const int perNoteUnits = phases.perNotePhase ? n : 0;
    // The last unit is the editor step. For 10 notes with looping on: 22 for plain X-ray or Flux,
    // 21 for Easy seeding or Expert Helix, and 32 for Helix with neither Easy nor Expert mode.
    return std::max (1, n + phases.loopUnits + perNoteUnits + 1);
}

void prepareAutosampledSample (SampleModel& s, const AutosampleImportRequest& r)
{
    // Renders arrive at the plugin's or device's rate; the editor works at 48 kHz.
    if (r.fromAutosampler && s.sampleRate > 1000.0 && std::abs (s.sampleRate - targetRate) > 0.001
        && s.audio.get().getNumSamples() > 0)
    {
        // Every position stored in frames has to be scaled by this factor along with the audio.
        // From 44100 Hz, a sustain of 44100 frames becomes 48000.
        const double f = targetRate / s.sampleRate;
        // One thread per note: the notes are already spread over the workers.
        s.audio = resampleBuffer (s.audio.get(), s.sampleRate, targetRate, 1);
        s.sampleRate = targetRate;
        s.length = s.audio.get().getNumSamples();
        // The rendered loop was made from the audio before resampling, so it is dropped.
        s.renderedLoopBuffer = SharedAudioBuffer();
        const int64_t last = std::max<int64_t> (s.length - 1, 0);
        s.autosampleSustainSamples = (int) std::clamp<int64_t> (std::llround (s.autosampleSustainSamples * f), 0, last);
        if (s.autosampleLockedOutputSamples > 0)
        {
            const int64_t locked = std::min<int64_t> (s.length, std::llround (s.autosampleLockedOutputSamples * f));
            // Never rounds down to 0, because a value of 1 or more is what marks the output length
            // as locked throughout the loop rules.
            s.autosampleLockedOutputSamples = locked > 0 ? (int) locked : 1;
        }
        s.loopStart = std::clamp<int64_t> (std::llround ((double) s.loopStart * f), 0, last);
        s.loopEnd = std::clamp<int64_t> (std::llround ((double) s.loopEnd * f), 0, last);
        // Rounding can collapse a tiny loop: going from 96000 to 48000 Hz, 101 to 102 becomes 51
        // to 51, and the note then counts as unlooped.
        s.hasExistingLoop = s.hasExistingLoop && s.loopStart < s.loopEnd;
    }

    if (! s.alreadyNormalizedToMinus3Db)
    {
        // Velocity layers keep their relative loudness; everything else peaks at -3 dB. One gain
        // for all channels, so a stereo image survives.
        const float dB = s.autosampleUsedVelocityLayers ? velocityToExportGainDb (s.autosampleVelocity) : -3.0f;
        corvanta::normalizeChannelsToPeakDb (s, dB);
        // Marked only if the gain really was -3 dB within 0.01, so a velocity layer levelled
        // elsewhere is not recorded as peaking at -3 dB.
        s.alreadyNormalizedToMinus3Db = std::abs (dB + 3.0f) <= 0.01f;
    }
    else
    {
        s.renderedLoopBuffer = SharedAudioBuffer();
    }

    corvanta::trimTrailingSilence (s);

    // Loops that came in with the notes are removed as well, so that an import without looping
    // yields plain samples.
    if (! r.loopMode)
    {
        s.loopStart = 0;
        s.loopEnd = 0;
        s.crossfadeSamples = 0;
        s.hasExistingLoop = false;
        s.fluxMode = false;
        s.helixMode = false;
        s.helixManualPending = false;
    }
}

// Picks the note whose loop guides the others, by root note alone; the audio is not examined.
// Returns -1 only for an empty list.
int chooseAutosampleReference (const std::vector<SampleModel>& samples)
{
    if (samples.empty())
        return -1;
    auto nearest = [&] (int lo, int hi) {
        int best = -1, bestDistance = INT_MAX;
        for (size_t i = 0; i < samples.size(); ++i)
        {
            const int root = samples[i].rootNote;
            if (root < lo || root > hi)
                continue;
            const int d = std::abs (root - 41);
            // The strict comparison keeps the earlier note on a tie: with roots 40 and 42,
            // whichever comes first in the list wins.
            if (d < bestDistance)
            {
                best = (int) i;
                bestDistance = d;
            }
        }
        return best;
    };
    // Trying 36 to 47 first settles a tie at the edge: 35 and 47 are both six away from 41, and 47
    // wins whatever the order.
    if (const int r = nearest (36, 47); r >= 0)
        return r;
    if (const int r = nearest (0, INT_MAX); r >= 0)
        return r;
    // No note has a known root, so the first one serves.
    return 0;
}

// Quality below which a placed seam is searched again, for a note e semitones above the reference.
// With the reference at 41: root 65 needs 78, root 53 needs 72, root 36 (a C) needs 70, root 30
// needs 50, and root 43 needs 64.
float referenceGuidedSeamThreshold (int e, int rootNote)
{
    if (e >= 24)
        return 78.0f;
    if (e >= 12)
        return 72.0f;
    // Tested after the octave rules, so a C an octave or more above the reference keeps their
    // higher threshold.
    const bool rootIsC = rootNote >= 0 && rootNote % 12 == 0;
    if (rootIsC)
        return 70.0f;
    return std::abs (e) > 9 ? 50.0f : 64.0f;
}

bool referenceGuidedGridRoot (int rootNote, bool expertMode)
{
    // Matches roots 6, 18 and 30.
    return expertMode && rootNote >= 0 && rootNote % 12 == 6 && rootNote <= 30;
}

bool referenceGuidedSpanAccepted (int candidateSpan, int placedSpan)
{
    // In whole numbers: 1.1 x D in doubles lies just above 1100 for D = 1000, and its ceiling would
    // let a candidate one frame longer than ten per cent through.
    const int64_t D = std::max (placedSpan, 1);
    // The lower limit rounds down and the upper one up: a placed span of 1000 accepts 900 to 1100,
    // and one of 15 accepts 13 to 17. The 64-bit D keeps 11 * D from overflowing for very long
    // spans.
    return candidateSpan >= (9 * D) / 10 && candidateSpan <= (11 * D + 9) / 10;
}

// Scales the reference's shares to this note's length, fits the result into the wide windows and
// derives the narrow windows for the seam. It only computes and reads no audio.
ReferenceGuidedPrediction predictReferenceGuidedLoop (int length, double startFraction, double endFraction, int startLo,
                                                      int startHi, int endLo, int endHi, bool wideNarrow)
{
    const int L = std::max (length, 2);
    ReferenceGuidedPrediction p;
    p.start = clampInt ((int) std::llround (L * startFraction), startLo, startHi);
    p.end = std::max ({ p.start + 2, endLo, std::min ((int) std::llround (L * endFraction), endHi) });
    // The end was squeezed to its minimum distance, typically because the start window pushed the
    // start past the predicted end. The span is then applied from the new start: shares 0.1 and
    // 0.3 of 1000 frames with the start moved to 400 give an end of 600, windows permitting.
    if (p.start + 2 >= p.end)
        p.end = std::max ({ p.start + 2, endLo,
                            std::min (p.start + std::max ((int) std::llround ((endFraction - startFraction) * L), 3), endHi) });

    const int startWidth = std::max (1, startHi - startLo);
    const int endWidth = std::max (1, endHi - endLo);
    // For a start window 10000 frames wide, the half width is 250 when wide and 60 otherwise; an
    // end window of the same size gives 350 or 80. The fixed minimums leave some room to move in
    // very small windows.
    const int hs = wideNarrow ? std::max (8, roundInt (0.025 * startWidth)) : std::max (4, roundInt (0.006 * startWidth));
    const int he = wideNarrow ? std::max (12, roundInt (0.035 * endWidth)) : std::max (6, roundInt (0.008 * endWidth));
    p.startHalfWidth = hs;
    p.endHalfWidth = he;
    // The narrow windows are cut to the wide ones, and each upper limit is held at or above its
    // lower limit.
    p.narrowStartLo = clampInt (p.start - hs, startLo, startHi);
    p.narrowStartHi = std::max (p.narrowStartLo, std::min (p.start + hs, startHi));
    p.narrowEndLo = clampInt (p.end - he, endLo, endHi);
    p.narrowEndHi = std::max (p.narrowEndLo, std::min (p.end + he, endHi));
    return p;
}

// Places one note's loop from the reference's proportions and then improves it. Runs on several
// threads at once, so it writes only its own note and the atomic counter; the context is read and
// not changed.
void findReferenceGuidedLoop (const ReferenceGuidedContext& c, std::vector<SampleModel>& samples, int index)
{
    if (c.cancel != nullptr && c.cancel->load())
        return;
    auto& s = samples[(size_t) index];
    // The reference already has its loop from searchReference, so it is only counted and not
    // searched again.
    if (index == c.referenceIndex)
    {
        if (hasValidLoop (s) && c.loopsFound != nullptr)
            ++*c.loopsFound;
        return;
    }

    const auto& r = *c.request;
    auto& engine = *c.loopEngine;
    const auto& audio = s.audio.get();
    const double rate = s.sampleRate;
    const int root = s.rootNote;
    const int L = lengthOf (s);
    const Algorithm algorithm = r.algorithm;
    const bool flux = algorithm == Algorithm::Flux;
    // The same rule as in referenceWindows, but judged on this note's own locked length, so a
    // Helix note can differ from the reference.
    const bool useSustainRegion = r.expertMode || (algorithm == Algorithm::Helix && s.autosampleLockedOutputSamples >= 1);
    const int assist = assistOf (r);
    const int maxLength = sustainMaxLength (s);
    const auto period = referencePeriodFor (c.referenceRoot, c.referenceSampleRate);

    // 1. The wide windows; the Easy ranges come last so that they are final.
    Windows w = useSustainRegion ? sustainWindows (s) : anchorWindows (s, -1);
    usableLengthClamp (s, w);
    lockedOutputConstraint (s, w);
    if (! useSustainRegion)
        easyRanges (s, w, easyLength (s));

    // 2-3. The loop the reference predicts, and the narrow windows its seam is snapped in.
    const bool rootsKnown = root >= 0 && root <= 127 && c.referenceRoot >= 0 && c.referenceRoot <= 127;
    // Without both roots the interval is taken as 0, which leaves a threshold of 70 for a C and 64
    // for anything else.
    const int interval = rootsKnown ? root - c.referenceRoot : 0;
    const auto predicted = predictReferenceGuidedLoop (L, c.startFraction, c.endFraction, w.startLo, w.startHi, w.endLo,
                                                       w.endHi, r.expertMode || useSustainRegion);
    const int P = predicted.start, Q = predicted.end;
    const int nsLo = predicted.narrowStartLo, nsHi = predicted.narrowStartHi;
    const int neLo = predicted.narrowEndLo, neHi = predicted.narrowEndHi;
    const int hs = predicted.startHalfWidth, he = predicted.endHalfWidth;
    int ls = P, le = Q;
    corvanta::snapLoopToBestSeam (audio, ls, le, nsLo, nsHi, neLo, neHi);
    // The snapped bounds are brought back into the wide windows, the end after the start because
    // it depends on it.
    ls = clampInt (ls, w.startLo, w.startHi);
    le = std::max ({ ls + 2, w.endLo, std::min (le, w.endHi) });
    s.loopStart = ls;
    s.loopEnd = le;
    // The reference's share is applied to this note's window span, then capped at half the loop
    // just placed.
    s.crossfadeSamples = clampInt (roundInt ((w.endHi - w.startLo) * c.crossfadeShare), 0, (le - ls) / 2);
    s.hasExistingLoop = ls < le;

    // 4. The algorithm's settings.
    auto applyAlgorithmSettings = [&] {
        if (flux)
        {
            s.crossfadeSamples = 0;
            s.crossfadeCurve = "linear";
            s.fluxMode = true;
            s.helixMode = false;
        }
        else
        {
            // Helix still keeps a crossfade at this point; step 5 sets it to 0 for the notes it
            // handles.
            applyCrossfadeRule (s, algorithm, false);
            s.fluxMode = false;
            s.helixMode = algorithm == Algorithm::Helix;
            if (algorithm == Algorithm::Helix)
            {
                s.helixAssistPercent = assist;
                s.helixBlendPreset = r.helixBlendPreset;
            }
        }
        s.helixManualPending = false;
    };
    applyAlgorithmSettings();

    // 5. Notes searched in their sustain: the driver's search near the prediction.
    if (useSustainRegion && ! flux && hasValidLoop (s))
    {
        int a = toInt (s.loopStart), b = toInt (s.loopEnd), xf = s.crossfadeSamples;
        if (corvanta::findLoopInRegion (engine, audio, rate, algorithm, assist, true, false, root, a, b,
                                        algorithm == Algorithm::Xray ? &xf : nullptr, maxLength, &s))
        {
            s.loopStart = a;
            s.loopEnd = b;
            if (algorithm == Algorithm::Xray)
                s.crossfadeSamples = xf;
        }
        // Applied before the fit, so that the fit receives a crossfade matching the new bounds,
        // and again afterwards because the fit may change the span.
        applyCrossfadeRule (s, algorithm, true);
        corvanta::LoopSearchResult fitted;
        fitted.loopStart = toInt (s.loopStart);
        fitted.loopEnd = toInt (s.loopEnd);
        fitted.crossfadeSamples = s.crossfadeSamples;
        corvanta::fitLoopToSustainRegion (fitted, w.startLo, w.endHi, r.easyHelix);
        s.loopStart = fitted.loopStart;
        s.loopEnd = fitted.loopEnd;
        applyCrossfadeRule (s, algorithm, true);
    }

    // 6-8. A weak seam is searched again; the better loop replaces it only when clearly better and
    // of about the same length.
    if ((r.expertMode || useSustainRegion) && hasValidLoop (s))
    {
        // Kept because the note stays untouched until a candidate is accepted; both the gain in
        // quality and the length are judged against this loop.
        const int placedStart = toInt (s.loopStart), placedEnd = toInt (s.loopEnd);
        const float q0 = corvanta::measureSeamQuality (audio, placedStart, placedEnd, rate, root, s.crossfadeSamples, flux);
        const float threshold = referenceGuidedSeamThreshold (interval, root);
        const int placedSpan = std::max (1, placedEnd - placedStart);

        struct Candidate
        {
            int start, end, crossfade;
            float quality;
        };
        // The placed loop is the first candidate, so a later one has to score strictly higher to
        // displace it.
        Candidate best { placedStart, placedEnd, s.crossfadeSamples, q0 };

        // Snaps a candidate anywhere in the full window span and scores it. The crossfade rule is
        // repeated after the snap because the span may have changed; Flux passes its crossfade
        // through untouched.
        auto measured = [&] (int start, int end, int crossfade) {
            if (! flux)
                crossfade = crossfadeRuleValue (crossfade, start, end);
            corvanta::snapLoopToBestSeam (audio, start, end, w.startLo, std::max (w.startLo, w.endHi - 2), start + 2, w.endHi);
            if (! flux)
                crossfade = crossfadeRuleValue (crossfade, start, end);
            return Candidate { start, end, crossfade, corvanta::measureSeamQuality (audio, start, end, rate, root, crossfade, flux) };
        };

        if (q0 < threshold)
        {
            // The search gets freshly constrained windows, while its result below is clamped into
            // the original ones.
            Windows fresh = w;
            if (! useSustainRegion)
                easyRanges (s, fresh, easyLength (s));
            lockedOutputConstraint (s, fresh);
            corvanta::FindLoopOptions options;
            options.regionStart = fresh.startLo;
            options.regionEnd = fresh.endHi;
            if (root >= 0)
                options.rootNote = root;
            options.preferLongLoop = ! useSustainRegion;
            options.fitLoopToRegion = useSustainRegion;
            options.algorithm = algorithm;
            // The reference's loop start is passed only together with a known period.
            if (flux && period.has_value())
            {
                options.referenceLoopStart = c.referenceLoopStart;
                options.referencePeriod = period;
            }
            const auto found = corvanta::LoopEngine::findBestLoop (audio, rate, options);
            const int start = clampInt (found.loopStart, w.startLo, w.endHi - 2);
            const int end = std::max (start + 2, std::min (found.loopEnd, w.endHi));
            const auto fresher = measured (start, end, flux ? 0 : found.crossfadeSamples);
            if (fresher.quality > best.quality)
                best = fresher;
        }

        // The lowest F# notes are the hardest to loop; in Expert mode they get an exhaustive grid.
        if (referenceGuidedGridRoot (root, r.expertMode) && best.quality < threshold)
        {
            // A copy, because best changes during the grid and the starting points must stay put.
            const Candidate seed = best;
            // Up to 13 starts times 601 ends, so about 7800 seams for a single note. Cancelling is
            // tested once per start, not per end.
            for (int i = 0; i < 13 && ! (c.cancel != nullptr && c.cancel->load()); ++i)
            {
                const int start = clampInt (seed.start - 6 + i, w.startLo, w.endHi - 2);
                // Ends run from 1200 frames below the seed's end to 1200 above it in steps of 4.
                // Clamping can repeat the same end near the window limits.
                const int endBase = std::max (start + 2, std::min (seed.end, w.endHi)) - 1200;
                for (int j = 0; j < 601; ++j)
                {
                    const int end = clampInt (endBase + 4 * j, start + 2, w.endHi);
                    int a = start, b = end;
                    const int crossfade = flux ? 0 : crossfadeRuleValue (seed.crossfade, a, b);
                    // Each grid point may shift only by the half widths from the prediction, which
                    // keeps neighbouring points from all snapping to one distant seam.
                    corvanta::snapLoopToBestSeam (audio, a, b, clampInt (a - hs, w.startLo, w.endHi - 2),
                                                  clampInt (a + hs, w.startLo, w.endHi - 2), std::max (a + 2, b - he),
                                                  std::min (w.endHi, std::max (a + 2, b + he)));
                    const int xf = flux ? 0 : crossfadeRuleValue (crossfade, a, b);
                    const float q = corvanta::measureSeamQuality (audio, a, b, rate, root, xf, flux);
                    if (q > best.quality)
                        best = { a, b, xf, q };
                }
            }
        }

        // Both conditions must hold, or the placed loop stays. From a quality of 60, a candidate
        // needs more than 65, and its span must stay within about ten per cent of the placed one.
        if (best.quality > q0 + 5.0f && referenceGuidedSpanAccepted (best.end - best.start, placedSpan))
        {
            s.loopStart = best.start;
            s.loopEnd = best.end;
            s.crossfadeSamples = best.crossfade;
            s.hasExistingLoop = best.start < best.end;
            applyAlgorithmSettings();
        }
    }

    // 9. The import's placement rules.
    if (r.expertMode || useSustainRegion)
    {
        // Called even for a note without a valid loop; only the constraint below depends on having
        // one.
        corvanta::ensureMinimumLoopSpan (s, w.startLo, w.startHi, w.endLo, w.endHi, rate);
        if (hasValidLoop (s) && ! (! r.expertMode && algorithm == Algorithm::Helix && s.autosampleLockedOutputSamples >= 1))
            corvanta::constrainLoopToSustainRegion (s, L, w.startLo, w.startHi, w.endLo, w.endHi, -1);
    }

    // 10. Flux guided by the reference's period.
    if (flux && hasValidLoop (s))
    {
        // Comes last, starting from the bounds the placement rules left, so nothing after it moves
        // a Flux loop within this function.
        int a = toInt (s.loopStart), b = toInt (s.loopEnd), xf = s.crossfadeSamples;
        corvanta::refineLoopAndMeasure (engine, audio, rate, root, w.startLo, w.startHi, w.endLo, w.endHi,
                                        period.has_value() ? std::optional<int> (c.referenceLoopStart) : std::nullopt, period,
                                        ! r.expertMode, r.expertMode, assist, a, b, xf, c.cancel);
        s.loopStart = a;
        s.loopEnd = b;
        s.crossfadeSamples = xf;
        s.hasExistingLoop = a < b;
    }

    if (s.hasExistingLoop && c.loopsFound != nullptr)
        ++*c.loopsFound;
}

//==================================================================================================
// The job

namespace
{
/** A cancelled job hands nothing on: the caller drops its notes. */
AutosampleImportOutcome endCancelled (AutosampleImportResult& result)
{
    result.samples.clear();
    return AutosampleImportOutcome::cancelled;
}
} // namespace

AutosampleImportOutcome runAutosampleImportJob (const AutosampleImportRequest& r, corvanta::LoopEngine& loopEngine,
                                                const std::atomic<bool>& cancel, AutosampleImportProgress& progress,
                                                AutosampleImportResult& result)
{
    // Stands in for a missing list, so that input can be a reference in both cases and the job
    // runs through with no notes.
    static const std::vector<SampleModel> none;
    const auto& input = r.samples != nullptr ? *r.samples : none;
    const int n = (int) input.size();
    // A count of 1 means that only the request holds the list, so emptying its notes cannot be
    // noticed by another owner.
    const bool ownsInput = r.samples != nullptr && r.samples.use_count() == 1;

    result = {};
    result.loopMode = r.loopMode;
    result.algorithm = r.algorithm;
    result.easyHelix = r.easyHelix;

    // The notes live in the result from the start, so that a job stopped by an exception still
    // holds every note it took over (see salvageAutosampleImport).
    result.samples.resize ((size_t) n);
    auto& prepared = result.samples;
    JobState job { r, loopEngine, cancel, progress, prepared };
    job.n = n;
    // hardware_concurrency may return 0 when the number is unknown, so at least one worker is
    // forced.
    job.workers = std::max (1, r.workerCount > 0 ? r.workerCount : (int) std::thread::hardware_concurrency());
    job.shownCount = std::max (n, 1);

    const auto phases = phasesOf (r, n);
    const bool expertHelix = phases.expertHelix, seedOnly = phases.seedOnly, perNotePhase = phases.perNotePhase;
    job.loopUnits = phases.loopUnits;
    const int total = autosampleImportTotalUnits (r, n);
    progress.start (total);

    // Prepare.
    if (n >= 1)
    {
        std::atomic<int> done { 0 };
        runStridedWorkers (job.workers, n, cancel, [&] (int i) {
            // A job that holds the only reference to its input takes the notes over, so that
            // levelling edits their audio in place instead of copying it. Two statements, not a
            // conditional: with one operand const, a conditional yields a const temporary that the
            // assignment can only copy, and compilers differ in whether they build it by moving.
            auto& s = prepared[(size_t) i];
            if (ownsInput)
                s = std::move ((*r.samples)[(size_t) i]);
            else
                s = input[(size_t) i];
            // Called from the worker threads, before the note is changed, so the hook can run for
            // several notes at the same time.
            if (r.beforeEachSample)
                r.beforeEachSample (s);
            prepareAutosampledSample (s, r);
            const int k = ++done;
            progress.report (k, "Preparing autosamples", k, job.shownCount);
            if (k % 2 == 0)
                progress.requestRepaint();
        });
    }
    // The workers return normally when cancelled, so some notes may still be empty or unprepared
    // here and must not reach the loop phase.
    if (cancel.load())
        return endCancelled (result);

    // Loops.
    if (r.loopMode && n >= 1)
    {
        if (seedOnly)
            progress.report (n, "Seeded loops (" + juce::String (corvanta::roundToInt (r.easyLoopStartPct)) + "%-"
                                    + juce::String (corvanta::roundToInt (r.easyLoopEndPct)) + "%" + ")",
                             job.shownCount, job.shownCount);
        else
            progress.report (n + 1, "Finding loops (reference 1/4)", 1, 1);

        if (expertHelix)
        {
            std::atomic<int> done { 0 };
            runStridedWorkers (job.workers, n, cancel, [&] (int i) {
                placeDraftLoop (job, prepared[(size_t) i]);
                const int k = ++done;
                progress.report (n + k, "Finding loops (draft)", k, job.shownCount);
                if (k % 2 == 0)
                    progress.requestRepaint();
            });
        }
        else if (seedOnly)
        {
            // Plain arithmetic on each note, so it runs on this thread without workers.
            for (auto& s : prepared)
                seedLoop (job, s);
            job.loopsFound = n;
        }
        else
        {
            runReferencePipeline (job, result);
        }
        if (cancel.load())
            return endCancelled (result);
    }

    // Every note searched on its own: Helix everywhere, or after seeding, where no reference exists.
    if (perNotePhase)
    {
        std::atomic<int> done { 0 };
        runStridedWorkers (job.workers, n, cancel, [&] (int i) {
            // Each worker thread builds its own engine at its first note, reuses it for the rest
            // of its stride and frees it when the thread ends, so no engine is shared here.
            thread_local std::unique_ptr<corvanta::LoopEngine> own;
            if (own == nullptr)
                own = std::make_unique<corvanta::LoopEngine> (1);
            auto& s = prepared[(size_t) i];
            // Notes without a loop, or waiting for Apply Helix, are left alone but still counted
            // as progress.
            if (hasValidLoop (s) && ! s.helixManualPending)
                corvanta::findLoopForSample (*own, s, r.algorithm, r.expertMode, r.helixAssistPercent, r.helixBlendPreset,
                                             r.easyHelix);
            const int k = ++done;
            // Continues after the loop phase: with 10 notes and 11 loop units, the units run from
            // 22 to 31 of 32.
            progress.report (n + job.loopUnits + k, "Find loop (per note)", k, n);
            if (k % 4 == 0)
                progress.requestRepaint();
        });
        if (cancel.load())
            return endCancelled (result);
    }

    if (n >= 1)
    {
        progress.report (total - 1, "Preparing editor", 1, 1);
        progress.requestRepaint();
    }

    // Counted in the loop phase; the per-note search does not alter it.
    result.loopsFound = job.loopsFound.load();
    if (! r.loopMode)
        result.referenceIndex = -1;
    return AutosampleImportOutcome::completed;
}

// Recovers the notes after a job ended early. While notes are being taken over, each one's audio
// can be in the result or still in the input, so both are looked at, index by index, which keeps
// the order.
std::vector<SampleModel> salvageAutosampleImport (const AutosampleImportRequest& r, AutosampleImportResult& result)
{
    const auto hasAudio = [] (const SampleModel& s) { return s.audio.get().getNumSamples() > 0; };
    std::vector<SampleModel> kept;
    const size_t n = r.samples != nullptr ? r.samples->size() : 0;
    for (size_t i = 0; i < n; ++i)
    {
        // The result's note is preferred because it may already be prepared. A slot that was never
        // filled has no audio and falls back to the input; a note with audio in neither place is
        // dropped.
        if (i < result.samples.size() && hasAudio (result.samples[i]))
            kept.push_back (std::move (result.samples[i]));
        else if (hasAudio ((*r.samples)[i]))
            kept.push_back (std::move ((*r.samples)[i]));
    }
    // The notes kept were moved out, so what remains in the result is no longer usable.
    result.samples.clear();
    return kept;
}
