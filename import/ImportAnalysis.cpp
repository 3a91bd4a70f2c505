#include "import/ImportAnalysis.h"

#include "base/Arithmetic.h"
#include "loop/LoopAcceptance.h"
#include "loop/LoopPlacement.h"
#include "loop/SampleConditioning.h"
#include "loop/SampleLoopFinding.h"
#include "loop/SeamScoring.h"
#include "loop/SoundRegions.h"
#include "loop/SteadyPart.h"
#include "model/FileMetadata.h"
#include "model/SampleGrouping.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>
#include <mutex>
#include <thread>

#if defined(__SSE2__)
 #include <emmintrin.h>
#endif

using corvanta::FindLoopOptions;
using Algorithm = FindLoopOptions::Algorithm;

std::vector<int> importProcessingOrder (const std::vector<SampleModel>& samples, Algorithm algorithm)
{
    std::vector<int> order;
    for (int i = 0; i < (int) samples.size(); ++i)
        order.push_back (i);
    if (algorithm != Algorithm::Flux || samples.size() < 2)
        return order;

    for (int octave : { 3, 4, 2, 5, 1, 6, 0, 7, 8, 9, 10, 11, -1 })
    {
        for (int i = 0; i < (int) samples.size(); ++i)
        {
            const int r = samples[(size_t) i].rootNote;
            if (r >= 0 && r <= 127 && r / 12 - 1 == octave)
            {
                order.erase (order.begin() + i);
                order.insert (order.begin(), i);
                return order;
            }
        }
    }
    return order;
}

int internalSilenceGapSustain (const juce::AudioBuffer<float>& audio, double sampleRate)
{
    const int frames = audio.getNumSamples();
    const int channels = audio.getNumChannels();
    if (frames < 64 || channels < 1 || sampleRate < 1000.0)
        return 0;
    const int minGap = std::max (256, corvanta::roundToInt (0.08 * sampleRate));

    const float* first = audio.getReadPointer (0);
    auto silent = [&] (int frame) {
        if (first[frame] != 0.0f)
            return false;
        for (int ch = 1; ch < channels; ++ch)
            if (audio.getReadPointer (ch)[frame] != 0.0f)
                return false;
        return true;
    };

    // Sounding stretches and silent runs in turn; the first silent run of minGap frames or more
    // that follows sound (a run from frame 0 is leading silence) ends the sustain.
    int f = 0;
    while (f < frames)
    {
        // Eight frames at a time while the first channel sounds in all of them (a NaN is no zero).
#if defined(__SSE2__)
        const __m128 zero = _mm_setzero_ps();
        while (f + 8 <= frames
               && _mm_movemask_ps (_mm_or_ps (_mm_cmpeq_ps (_mm_loadu_ps (first + f), zero),
                                              _mm_cmpeq_ps (_mm_loadu_ps (first + f + 4), zero)))
                      == 0)
            f += 8;
#endif
        while (f < frames && ! silent (f))
            ++f;
        const int runStart = f;
        while (f < frames && silent (f))
            ++f;
        if (runStart > 0 && f > runStart && f - runStart >= minGap)
        {
            const int candidate = runStart - 1;
            return candidate >= std::max (64, corvanta::roundToInt (0.05 * sampleRate)) ? candidate : 0;
        }
    }
    return 0;
}

namespace
{
struct FluxReference
{
    bool captured = false;
    int loopStart = 0;
    float period = 0.0f;
};

bool hasLoop (const SampleModel& s) { return s.hasExistingLoop && s.loopEnd > s.loopStart; }

/** The search a sample's loop came from: its options and what it found. */
struct SearchMade
{
    FindLoopOptions options;
    corvanta::LoopSearchResult found;
};

/** The Flux and X-ray search of one sample; sets its loop and hasExistingLoop, and returns the
    search it made. */
SearchMade searchFluxOrXray (SampleModel& sample, const ImportAnalysisRequest& request, corvanta::LoopEngine& engine,
                             bool useSustainRegion, int maxLength, FluxReference& reference, bool isFirst)
{
    const auto& audio = sample.audio.get();
    const double sr = sample.sampleRate;
    const int L = (int) std::max<int64_t> (2, sample.length);
    const bool flux = request.algorithm == Algorithm::Flux;
    const bool expert = request.expertMode;
    const int sustain = sample.autosampleSustainSamples;

    FindLoopOptions options;
    if (sample.rootNote >= 0)
        options.rootNote = sample.rootNote;
    options.helixAssistPercent = request.helixAssistPercent;
    options.preferLongLoop = ! expert;
    options.fitLoopToRegion = useSustainRegion || (flux && ! expert);
    options.algorithm = request.algorithm;
    if (flux && reference.captured)
    {
        options.referenceLoopStart = reference.loopStart;
        options.referencePeriod = reference.period;
    }

    int startLo = 0, startHi = 0, endLo = 0, endHi = 0;
    if (useSustainRegion)
    {
        corvanta::findSustainRegion (audio, sr, startLo, startHi, endLo, endHi, maxLength);
    }
    else
    {
        int u = std::max (2, (int) sample.length);
        if (maxLength > 0)
            u = std::max (2, std::min (maxLength, u));
        auto [a, b] = corvanta::findLoopRegion (audio, sr, maxLength);
        a = juce::jlimit (0, u - 2, a);
        b = std::max (a + 2, std::min (b, u - 1));
        const int span = std::max (8, b - a);
        startLo = std::max (a, std::min (a + corvanta::roundToInt (0.35 * span), b - 2));
        startHi = std::max (startLo, std::min (a + corvanta::roundToInt (0.5 * span), b - 2));
        endLo = std::max (startHi + 2, std::min (a + corvanta::roundToInt (0.75 * span), b - 1));
        endHi = std::max (endLo, std::min (a + corvanta::roundToInt (0.9 * span), b - 1));
        if (startHi >= endLo - 1)
        {
            startHi = std::max (startLo, endLo - 2);
            endLo = std::min (startHi + 2, b - 1);
            endHi = std::max (endLo, endHi);
        }
    }

    const auto active = corvanta::findLoopRegion (audio, sr, maxLength);
    int a2 = juce::jlimit (0, L - 2, active.first);
    int b2 = std::max (a2 + 2, std::min (active.second, L - 1));
    if (sustain > 0)
    {
        const int limit = std::min (sustain, L - 1);
        endHi = std::min (endHi, limit);
        endLo = std::min (endLo, endHi);
        startHi = std::min (startHi, std::max (0, endHi - 2));
        startLo = std::min (startLo, startHi);
        b2 = std::max (a2 + 2, std::min (b2, limit));
    }

    if (! useSustainRegion)
    {
        int easyLength = L;
        if (sample.autosampleLockedOutputSamples > 0 && L >= 800 && sustain > 0 && std::min (sustain + 1, L) >= 800)
            easyLength = std::min (sustain + 1, L);
        corvanta::computeEasyLoopSearchRanges (&sample, &audio, sr, easyLength, startLo, startHi, endLo, endHi);
    }
    options.regionStart = startLo;
    options.regionEnd = endHi;
    if (flux && ! expert && L >= 800)
    {
        const int k = std::max (0, std::min ((int) std::lround (0.4 * L), L - 3));
        const int cap = std::max (k + 8, std::min ((int) std::floor (0.9 * L), L - 1));
        const int lo = std::max (startLo, k);
        const int hi = std::min (endHi, cap);
        if (hi > lo + 16)
        {
            options.regionStart = lo;
            options.regionEnd = hi;
        }
    }

    std::shared_ptr<const std::vector<float>> searchedMix;
    const auto found = corvanta::LoopEngine::findBestLoopRemembered (sample.audio.share(), sr, options, searchedMix);
    const bool activeBounds = flux && expert;
    auto clamp = [&] (int& start, int& end) {
        if (activeBounds)
        {
            start = std::max (a2, std::min (start, b2 - 2));
            end = std::max (start + 2, std::min (end, b2));
            end = std::max (end, a2 + 2);
        }
        else
        {
            start = std::max (startLo, std::min (start, startHi));
            end = std::max ({ start + 2, endLo, std::min (end, endHi) });
        }
    };
    int start = found.loopStart, end = found.loopEnd;
    clamp (start, end);
    // Each step after the search keeps its change only when the loop is not worse for it.
    corvanta::LoopJudge judge (audio, sr, sample.rootNote, flux, corvanta::sustainEndOf (sample));
    if (! flux)
    {
        // X-ray loops are judged with the crossfade the import gives them below.
        const int span = std::max (1, found.loopEnd - found.loopStart);
        judge.playAs (corvanta::LoopPlayback::xray (
            std::min (span / 2, std::max (found.crossfadeSamples, corvanta::roundToInt (0.2 * span)))));
    }
    if (flux)
    {
        // A hard seam keeps the phase Flux found: points the clamp moved go by whole periods.
        const int startLoBound = activeBounds ? a2 : startLo, startHiBound = activeBounds ? b2 - 2 : startHi;
        start = judge.keepPhase (found.loopStart, start, startLoBound, startHiBound);
        end = judge.keepPhase (found.loopEnd, end, std::max (start + 3, activeBounds ? a2 + 2 : endLo),
                               activeBounds ? b2 : endHi);
        clamp (start, end);
    }
    // The clamp into the windows is such a step too: on a short note the windows can be too
    // narrow for a loop of whole vibrato or tremolo cycles, which the search found around them.
    if (! flux && (start != found.loopStart || end != found.loopEnd) && found.loopStart >= corvanta::attackEndOf (sample)
        && ! judge.acceptable ({ start, end }, { found.loopStart, found.loopEnd }))
    {
        start = found.loopStart;
        end = found.loopEnd;
    }
    auto keepWhenNotWorse = [&judge, &start, &end] (int s, int e) {
        if ((s != start || e != end) && judge.acceptable ({ s, e }, { start, end }))
        {
            start = s;
            end = e;
        }
    };
    {
        int s = start, e = end;
        if (activeBounds)
            corvanta::snapLoopToBestSeam (audio, s, e, a2, b2 - 2, std::max (a2 + 2, s + 2), b2);
        else
            corvanta::snapLoopToBestSeam (audio, s, e, startLo, startHi, std::max (endLo, s + 2), endHi);
        clamp (s, e);
        keepWhenNotWorse (s, e);
    }

    if (request.algorithm == Algorithm::Xray && end > start)
    {
        int s = start, e = end;
        if (corvanta::findLoopInRegion (engine, audio, sr, Algorithm::Xray, request.helixAssistPercent, useSustainRegion,
                                        ! useSustainRegion, sample.rootNote, s, e, nullptr, maxLength, &sample))
            keepWhenNotWorse (s, e);
    }
    if (end > start)
    {
        const auto fitted = judge.fitBeforeSustainEnd ({ start, end }, corvanta::attackEndOf (sample));
        start = fitted.start;
        end = fitted.end;
    }

    if (end <= start)
    {
        if (flux)
        {
            const int span = std::max (8, endHi - startLo);
            start = std::max (startLo, std::min (startLo + (int) std::lround (0.4 * span), startHi));
            end = std::max ({ start + 2, endLo, std::min (startLo + (int) std::lround (0.9 * span), endHi) });
        }
        else
        {
            double p0 = 40.0, p1 = 85.0;
            corvanta::readHelixEasyLoopRangePct (p0, p1);
            start = std::max (startLo, std::min (corvanta::roundToInt (p0 * 0.01 * L), startHi));
            end = std::max ({ start + 2, endLo, std::min (corvanta::roundToInt (p1 * 0.01 * L), endHi) });
        }
    }
    sample.loopStart = start;
    sample.loopEnd = end;
    sample.hasExistingLoop = end > start;

    if (flux && isFirst && ! reference.captured && hasLoop (sample))
    {
        const float f0 = corvanta::midiNoteToFrequency (sample.rootNote);
        if (f0 > 1.0e-6f)
        {
            reference.loopStart = (int) sample.loopStart;
            reference.period = float (sr / f0);
            reference.captured = true;
        }
    }
    return { options, found };
}
/** Counts of one analysis, kept by every worker. */
struct AnalysisCounts
{
    std::atomic<int> analyzed { 0 }, oneShots { 0 };
};

/** The whole analysis of one sample: silence, metadata, then its loop or one-shot. `reference`
    is written only by the first sample of a Flux run and read by the others. */
void analyseImportedSample (SampleModel& sample, const ImportAnalysisRequest& request, corvanta::LoopEngine& engine,
                            FluxReference& reference, bool isFirst, AnalysisCounts& counts)
{
    // The steps below judge loops of this sample as they play: one render room for all of them.
    const corvanta::JudgeRenderScope renders;
    sample.helixManualPending = false;

    if (request.trimLeadingSilence)
        corvanta::removeLeadingSilence (sample);
    corvanta::trimTrailingSilence (sample);

    if (sample.importExsSource && sample.sourceFile.getFullPathName().isNotEmpty() && sample.sourceFile.existsAsFile()
        && ! sample.sourceFile.getFileName().containsIgnoreCase ("consolidated"))
        applyFileLoopMetadata (sample, sample.sourceFile, sample.importExsSliceStartInSource);

    if (request.mode != 2)
        if (const int sustain = internalSilenceGapSustain (sample.audio.get(), sample.sampleRate); sustain > 0)
            sample.autosampleSustainSamples = sustain;

    bool searched = false;
    std::optional<SearchMade> fluxSearch;
    int maxLength = -1;
    if (request.mode == 2)
    {
        sample.hasExistingLoop = sample.preserveExistingLoop = false;
        sample.loopStart = sample.loopEnd = 0;
        sample.crossfadeSamples = 0;
        ++counts.oneShots;
    }
    else
    {
        sample.preserveExistingLoop = request.mode == 0 && hasLoop (sample);
        searched = ! sample.preserveExistingLoop;
        const int L = (int) std::max<int64_t> (2, sample.length);
        const bool autosampledHelix = request.algorithm == Algorithm::Helix && sample.autosampleLockedOutputSamples > 0;
        const bool useSustainRegion = request.expertMode || autosampledHelix;
        const int sustain = sample.autosampleSustainSamples;
        maxLength = (sample.autosampleLockedOutputSamples > 0 || sustain <= 0) ? -1 : std::min (sustain + 1, L);

        if (searched)
        {
            if (request.algorithm == Algorithm::Helix)
            {
                int startLo = 0, startHi = 0, endLo = 0, endHi = 0;
                corvanta::findSustainRegion (sample.audio.get(), sample.sampleRate, startLo, startHi, endLo, endHi,
                                             maxLength);
                if (sustain > 0)
                {
                    const int limit = std::min (sustain, L - 1);
                    endHi = std::min (endHi, limit);
                    endLo = std::min (endLo, endHi);
                    startHi = std::min (startHi, std::max (startLo, endHi - 2));
                }
                int loopEnd = std::max ({ 2, endLo, endHi });
                int loopStart = std::max (startLo, std::min (std::max (startLo, loopEnd - 2),
                                                             corvanta::roundToInt (startLo + 0.5 * (startHi - startLo))));
                // The seed plays as it is until Helix is applied: it joins at the best seam
                // near it when that is not worse.
                {
                    int s = loopStart, e = loopEnd;
                    corvanta::snapLoopToBestSeam (sample.audio.get(), s, e, startLo, startHi, std::max (endLo, s + 3), endHi);
                    const corvanta::LoopJudge judge (sample.audio.get(), sample.sampleRate, sample.rootNote, true,
                                                     corvanta::sustainEndOf (sample));
                    if (e > s + 2 && judge.acceptable ({ s, e }, { loopStart, loopEnd }))
                    {
                        loopStart = s;
                        loopEnd = e;
                    }
                }
                // It becomes a Helix blend: its final placement as the blend plays it (its pitch,
                // and a blend that lifts or dips its level moved by whole cycles to where it plays
                // best, in the end window).
                if (loopEnd > loopStart + 2)
                {
                    corvanta::LoopJudge judge (sample.audio.get(), sample.sampleRate, sample.rootNote, false,
                                               corvanta::sustainEndOf (sample));
                    judge.playAs (corvanta::LoopPlayback::helix (request.helixAssistPercent,
                                                                 request.expertMode ? request.helixBlendPreset : 3));
                    corvanta::LoopRoom room;
                    room.earliestStart = corvanta::attackEndOf (sample);
                    room.startLo = startLo;
                    room.startHi = startHi;
                    room.endLo = std::max (endLo, loopStart + 3);
                    room.endHi = endHi;
                    const auto placed = corvanta::finalLoopPlacement (judge, { loopStart, loopEnd }, room);
                    loopStart = placed.start;
                    loopEnd = placed.end;
                }
                sample.loopStart = loopStart;
                sample.loopEnd = loopEnd;
                sample.hasExistingLoop = loopEnd > loopStart;
            }
            else
            {
                const auto made = searchFluxOrXray (sample, request, engine, useSustainRegion, maxLength, reference, isFirst);
                if (request.algorithm == Algorithm::Flux)
                    fluxSearch = made;
            }
            ++counts.analyzed;
        }

        // Loop flags.
        if (request.mode == 0 && hasLoop (sample))
        {
            sample.fluxMode = sample.helixMode = false;
            sample.crossfadeSamples = 0;
        }
        else if (hasLoop (sample) && request.algorithm == Algorithm::Helix)
        {
            sample.crossfadeSamples = 0;
            sample.fluxMode = sample.helixMode = false;
            sample.helixAssistPercent = request.helixAssistPercent;
            sample.helixBlendPreset = request.expertMode ? request.helixBlendPreset : 3;
            sample.helixManualPending = true;
            sample.helixLastActionLoopStart = sample.loopStart;
            sample.helixLastActionLoopEnd = sample.loopEnd;
        }
        else if (hasLoop (sample) && request.algorithm == Algorithm::Flux)
        {
            sample.crossfadeSamples = 0;
            sample.crossfadeCurve = "linear";
            sample.fluxMode = true;
            sample.helixMode = false;
            sample.helixManualPending = false;
        }
        else if (hasLoop (sample))
        {
            const int64_t span = std::max<int64_t> (1, sample.loopEnd - sample.loopStart);
            int64_t crossfade = std::max<int64_t> (sample.crossfadeSamples, corvanta::roundToInt64 (0.2 * double (span)));
            crossfade = crossfade < 0 ? 0 : std::min (crossfade, span / 2);
            sample.crossfadeSamples = (int) crossfade;
            sample.fluxMode = sample.helixMode = false;
            sample.helixManualPending = false;
        }
        else
        {
            sample.helixManualPending = false;
            sample.fluxMode = sample.helixMode = false;
            sample.crossfadeSamples = 0;
        }

        if (searched && hasLoop (sample) && request.algorithm != Algorithm::Flux && ! sample.helixManualPending)
        {
            // The guided search is a step after the search like the others: its loop stands only
            // when it plays no worse than the one the search gave.
            const corvanta::LoopSpan before { (int) sample.loopStart, (int) sample.loopEnd };
            const int crossfadeBefore = sample.crossfadeSamples;
            const auto curveBefore = sample.crossfadeCurve;
            corvanta::findLoopForImportedSample (engine, sample, request.algorithm, request.helixAssistPercent,
                                                 request.helixBlendPreset, request.expertMode, maxLength);
            if (request.algorithm == Algorithm::Xray && hasLoop (sample)
                && ((int) sample.loopStart != before.start || (int) sample.loopEnd != before.end))
            {
                corvanta::LoopJudge judge (sample.audio.get(), sample.sampleRate, sample.rootNote, false,
                                           corvanta::sustainEndOf (sample));
                judge.playAs (corvanta::LoopPlayback::xray (crossfadeBefore));
                if (! judge.acceptable ({ (int) sample.loopStart, (int) sample.loopEnd }, before))
                {
                    sample.loopStart = before.start;
                    sample.loopEnd = before.end;
                    sample.crossfadeSamples = crossfadeBefore;
                    sample.crossfadeCurve = curveBefore;
                }
            }
        }

        // The windows the loop was last held to (the Easy defaults, or the sustain windows the
        // Expert search looked in).
        int startLo = 0, startHi = 0, endLo = 0, endHi = 0;
        if (! request.expertMode && searched && hasLoop (sample) && ! autosampledHelix)
        {
            corvanta::computeDefaultLoopSearchRanges (sample.audio.get(), sample.sampleRate, startLo, startHi, endLo,
                                                      endHi, maxLength > 0 ? maxLength : -1);
            corvanta::constrainLoopToSustainRegion (sample, L, startLo, startHi, endLo, endHi, maxLength);
        }
        if (searched && hasLoop (sample))
        {
            // The final placement: before the release, the note's pitch, and a join as played (a
            // hard seam that still steps moves by whole periods to one that joins).
            corvanta::placeSampleLoopFinally (sample);
            // An X-ray crossfade keeps its length: a loop that starts too soon after the attack
            // for it moves later, inside those windows and the late-start limit (Easy).
            if (! sample.fluxMode && ! sample.helixMode && ! sample.helixManualPending)
            {
                if (request.expertMode)
                    corvanta::findSustainRegion (sample.audio.get(), sample.sampleRate, startLo, startHi, endLo, endHi,
                                                 maxLength);
                corvanta::moveLoopToKeepCrossfadeLength (sample, startHi, endHi, request.expertMode ? 0 : L);
            }
            // The loop is now placed. The batch Find loop that follows the import refines exactly
            // this loop with a Flux search of the same kind; that search has been made here, so
            // in the Easy editor the batch takes this loop as its answer (LoopEngine::placedLoopFor)
            // instead of searching the whole loop again, which costs as much as the import's own
            // search and at most trades this long loop for a shorter one whose seam scores a few
            // hundredths of a point higher. The Expert editor, which asks for no long loop, keeps
            // its refinement. X-ray refines its loop with a guided search of its own above, and
            // Helix seeds its range without a search.
            if (fluxSearch.has_value() && sample.fluxMode && ! request.expertMode)
                corvanta::LoopEngine::rememberPlacedLoop (sample.audio.get(), sample.sampleRate, fluxSearch->options,
                                                          fluxSearch->found, (int) sample.loopStart,
                                                          (int) sample.loopEnd);
            if (sample.helixManualPending)
            {
                sample.helixLastActionLoopStart = sample.loopStart;
                sample.helixLastActionLoopEnd = sample.loopEnd;
            }
            corvanta::chooseXrayCrossfadeFor (sample);
        }
    }
}

} // namespace

std::optional<ImportAnalysisResult> runImportAnalysis (ImportAnalysisRequest& request, corvanta::LoopEngine& engine,
                                                       ImportAnalysisProgress& progress)
{
    auto cancelled = [&] { return progress.isCancelled(); };
    progress.startSeconds = progress.now();
    const auto order = importProcessingOrder (request.samples, request.algorithm);
    const int total = std::max (1, (int) request.samples.size());
    const int n = (int) order.size();

    ImportAnalysisResult result;
    result.mode = request.mode;
    result.existingLoopCount = request.existingLoopCount;
    result.algorithm = request.algorithm;
    result.helixSelected = request.algorithm == Algorithm::Helix;
    FluxReference reference;
    AnalysisCounts counts;

    // Slot S of `done` holds the sample taken S-th, so the result keeps the processing order
    // whatever order the workers finish in.
    std::vector<SampleModel> done ((size_t) n);
    std::mutex progressLock;
    int finished = 0;
    auto analyse = [&] (int S, corvanta::LoopEngine& own) {
        SampleModel sample = std::move (request.samples[(size_t) order[(size_t) S]]);
        if (request.beforeEachSample)
            request.beforeEachSample (sample);
        analyseImportedSample (sample, request, own, reference, S == 0, counts);
        done[(size_t) S] = std::move (sample);
        const std::lock_guard<std::mutex> lock (progressLock);
        // Finished samples, not the list position: a reference taken from the middle of the list
        // must not read as half the work done.
        reportImportAnalysisProgress (progress, ++finished, total, "Import/Analysis");
    };

    // The first sample alone: a Flux run takes its reference loop from it.
    if (n > 0)
    {
        if (cancelled())
            return std::nullopt;
        analyse (0, engine);
    }

    // The others on the workers, each with its own engine; one worker runs here on the caller's.
    // (A lone sample needs none: the count of cores is read from the system, which is not free.)
    const int workers = n <= 1 ? 1
                               : std::max (1, std::min (n - 1, request.workerCount > 0
                                                                   ? request.workerCount
                                                                   : (int) std::thread::hardware_concurrency()));
    std::atomic<int> next { 1 };
    std::atomic<bool> failed { false };
    std::mutex errorLock;
    std::exception_ptr firstError;
    auto work = [&] (corvanta::LoopEngine& own) {
        try
        {
            for (int S = next++; S < n; S = next++)
            {
                if (cancelled() || failed)
                    return;
                analyse (S, own);
            }
        }
        catch (...)
        {
            // Whatever a worker threw ends the job with that reason, once every worker stopped.
            const std::lock_guard<std::mutex> guard (errorLock);
            if (firstError == nullptr)
                firstError = std::current_exception();
            failed = true;
        }
    };
    std::vector<std::thread> threads;
    for (int w = 1; w < workers; ++w)
    {
        try
        {
            threads.emplace_back ([&] {
                corvanta::LoopEngine own (1);
                work (own);
            });
        }
        catch (const std::system_error&)
        {
            break; // the workers that started, and this thread, take the rest
        }
    }
    work (engine);
    for (auto& t : threads)
        t.join();
    if (firstError != nullptr)
        std::rethrow_exception (firstError);
    if (cancelled())
        return std::nullopt;

    result.samples = std::move (done);
    result.processedCount = n;
    result.analyzedCount = counts.analyzed;
    result.oneShotCount = counts.oneShots;

    corvanta::applyReferenceLoopFractionsToAll (result.samples, engine, request.algorithm, request.helixAssistPercent,
                                                request.expertMode);
    normalizeSampleGrouping (result.samples);
    if (cancelled())
        return std::nullopt;
    return result;
}
