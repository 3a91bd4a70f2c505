#include "editor/LoopJobPlanning.h"

#include "editor/SeamScore.h"

#include "loop/LoopAcceptance.h"
#include "loop/LoopPlacement.h"
#include "loop/RegionMath.h"
#include "loop/SampleLoopFinding.h"
#include "loop/SeamScoring.h"
#include "loop/SoundRegions.h"
#include "loop/SteadyPart.h"

#include <algorithm>
#include <cmath>
#include <tuple>

using corvanta::regionmath::clampInt;
using corvanta::regionmath::roundSat;
using corvanta::regionmath::toFrameIndex;

namespace corvanta
{
namespace
{
constexpr int flux = static_cast<int> (FindLoopOptions::Algorithm::Flux);
constexpr int xray = static_cast<int> (FindLoopOptions::Algorithm::Xray);
constexpr int helix = static_cast<int> (FindLoopOptions::Algorithm::Helix);

FindLoopOptions::Algorithm algorithmOf (int id)
{
    return id == flux ? FindLoopOptions::Algorithm::Flux
                      : (id == xray ? FindLoopOptions::Algorithm::Xray : FindLoopOptions::Algorithm::Helix);
}

/** The sample's length as the loop rules see it: at least 2 frames. */
int lengthOf (const SampleModel& sample)
{
    return std::max (2, toFrameIndex (sample.length));
}

/** Narrows `windows` bound by bound to `bounds`; takes the result only when a start fits and an
    end fits more than two frames after the start's lower end. */
bool narrowWindows (LoopWindows& windows, const LoopWindows& bounds)
{
    LoopWindows n;
    n.startLo = std::max (windows.startLo, bounds.startLo);
    n.startHi = std::min (windows.startHi, bounds.startHi);
    n.endLo = std::max (windows.endLo, bounds.endLo);
    n.endHi = std::min (windows.endHi, bounds.endHi);
    if (n.startLo <= n.startHi && n.endHi > n.endLo && n.endHi > n.startLo + 2)
    {
        windows = n;
        return true;
    }
    return false;
}

/** s and e of a region at the given fractions of a sample of Li frames (at least 2 frames apart). */
std::pair<int64_t, int64_t> scaledRegion (int64_t Li, double startFraction, double endFraction)
{
    const int64_t s = std::max<int64_t> (0, std::min<int64_t> (std::llround ((double) Li * startFraction), Li - 2));
    const int64_t e = std::max<int64_t> (s + 2, std::min<int64_t> (std::llround ((double) Li * endFraction), Li - 1));
    return { s, e };
}

/** A proportional region moved earlier (keeping its length where it can) so that it ends by the
    end of the sample's steady part: the fractions of another note must not reach into this one's
    release. */
std::pair<int64_t, int64_t> keepRegionInSustain (const SampleModel& sample, int64_t s, int64_t e)
{
    if (sample.audio.get().getNumSamples() < 8 || e <= s)
        return { s, e };
    const int64_t limit = sustainEndOf (sample);
    if (e <= limit)
        return { s, e };
    const int64_t earliest = std::min<int64_t> (attackEndOf (sample), std::max<int64_t> (0, limit - 3));
    const int64_t k = e - s;
    e = limit;
    s = std::max (earliest, e - k);
    if (e <= s + 2)
        s = std::max<int64_t> (0, e - 3);
    return { s, e };
}

std::pair<int64_t, int64_t> ownRegion (const SampleModel& sample, int64_t Li)
{
    const int64_t s = std::max<int64_t> (0, std::min<int64_t> (sample.loopStart, Li - 2));
    const int64_t e = std::max<int64_t> (s + 2, std::min<int64_t> (sample.loopEnd, Li - 1));
    return { s, e };
}
} // namespace

//==================================================================================================
// Find loop.

bool isExistingLoopImplausible (const SampleModel& sample, bool expertMode, bool helixRangeLocked)
{
    const int L = lengthOf (sample);
    if (helixRangeLocked || expertMode || L <= 2048 || ! sample.hasExistingLoop)
        return false;
    return sample.loopEnd < roundSat (0.18 * L) || sample.loopEnd - sample.loopStart < roundSat (0.04 * L)
           || sample.loopStart < roundSat (0.12 * L);
}

bool isUnchangedPendingHelixRange (const SampleModel& sample, const LoopCreatorSettings& settings)
{
    return settings.algorithm == helix && settings.expertMode && sample.helixManualPending && sample.hasExistingLoop
           && sample.loopEnd > sample.loopStart && ! sample.hasLoopChangedSinceHelixAction();
}

FindLoopTask planFindLoop (const SampleModel& sample, int sampleIndex, const LoopCreatorSettings& settings)
{
    FindLoopTask task;
    task.sampleIndex = sampleIndex;
    task.launchLoopStart = sample.loopStart;
    task.launchLoopEnd = sample.loopEnd;
    task.launchHelixManualPending = sample.helixManualPending;
    task.launchHadLoop = sample.hasExistingLoop;
    task.algorithm = settings.algorithm;
    task.audio = sample.audio;
    task.sampleRate = sample.sampleRate;
    task.rootNote = sample.rootNote;
    task.fileName = sample.fileName;

    const bool easy = ! settings.expertMode;
    const int L = lengthOf (sample);
    task.helixRangeLocked = easy && settings.algorithm == helix && sample.autosampleLockedOutputSamples > 0;
    const bool implausible = isExistingLoopImplausible (sample, settings.expertMode, task.helixRangeLocked);
    const bool plausibleLoop = sample.hasExistingLoop && ! implausible;

    auto& options = task.options;
    options.algorithm = algorithmOf (settings.algorithm);
    options.helixAssistPercent = settings.helixAssistPercent;
    if (sample.rootNote >= 0)
        options.rootNote = sample.rootNote;
    options.fitLoopToRegion = ! (task.helixRangeLocked || settings.expertMode || sample.loopBoundsAuthority != 0 || plausibleLoop);
    options.preferLongLoop = easy && ! task.helixRangeLocked;

    const int loopStart = toFrameIndex (sample.loopStart);
    const int loopEnd = toFrameIndex (sample.loopEnd);
    task.hasLoopHint = plausibleLoop;
    if (task.hasLoopHint)
    {
        options.loopStartHint = loopStart;
        options.loopEndHint = loopEnd;
        options.searchFraction = 0.04f;
        options.refineNearHint = true;

        const int w = std::max (24, std::min (std::max (32, roundSat (0.12 * sample.sampleRate)),
                                              roundSat (0.1 * std::max (32, loopEnd - loopStart))));
        task.hint.startLo = std::max (0, std::min (loopStart - w, L - 2));
        task.hint.startHi = std::max (0, std::min (loopStart + w, L - 2));
        task.hint.endLo = std::max (2, std::min (loopEnd - w, L - 1));
        task.hint.endHi = std::max (2, std::min (loopEnd + w, L - 1));
    }

    // Anchor windows: 35 %..50 % and 75 %..90 % of the sound.
    const auto& audio = sample.audio.get();
    const auto activeRegion = findLoopRegion (audio, sample.sampleRate, -1);
    auto& anchor = task.anchor;
    computeDefaultLoopSearchRanges (audio.getNumSamples(), activeRegion, anchor.startLo, anchor.startHi, anchor.endLo,
                                    anchor.endHi, -1);
    options.regionStart = anchor.startLo;
    options.regionEnd = anchor.endHi;
    if (task.hasLoopHint)
        narrowWindows (task.hint, anchor);

    if (! task.helixRangeLocked && easy && sample.loopBoundsAuthority == 0)
    {
        computeEasyLoopSearchRanges (&sample, &audio, sample.sampleRate, effectiveSustainLength (sample, L),
                                     anchor.startLo, anchor.startHi, anchor.endLo, anchor.endHi, &activeRegion);
        options.regionStart = anchor.startLo;
        options.regionEnd = anchor.endHi;
        if (task.hasLoopHint)
        {
            // The Easy windows grow to hold the current loop.
            widenWindowsToHoldLoop (anchor.startLo, anchor.startHi, anchor.endLo, anchor.endHi, loopStart, loopEnd, L);
            options.regionStart = anchor.startLo;
            options.regionEnd = anchor.endHi;
            if (! narrowWindows (task.hint, anchor))
            {
                task.hasLoopHint = false;
                options.loopStartHint.reset();
                options.loopEndHint.reset();
                options.refineNearHint = false;
                options.searchFraction = 0.1f;
            }
        }
    }
    task.refinesExistingLoop = easy && task.hasLoopHint;
    return task;
}

LoopSearchResult runFindLoopSearch (const FindLoopTask& task)
{
    // A Find loop that refines a loop exactly as a search of the same kind placed it on this sound
    // (the import's, just before the batch that follows it) would search that loop again: its
    // guided window spans the whole loop, so it costs a whole search, and its answer is then held
    // to the windows around the loop it refines. The search made already is the answer.
    if (auto placed = LoopEngine::placedLoopFor (task.audio.get(), task.sampleRate, task.options))
        return *placed;
    std::shared_ptr<const std::vector<float>> unusedMix;
    return LoopEngine::findBestLoopRemembered (task.audio.share(), task.sampleRate, task.options, unusedMix);
}

void applyFindLoopResultToSample (SampleModel& sample, const FindLoopTaskResult& result, const LoopCreatorSettings& now)
{
    // The steps below judge loops of this sample as they play: one render room for all of them.
    const JudgeRenderScope renders;
    const auto& task = result.task;
    const LoopSpan existing { toFrameIndex (sample.loopStart), toFrameIndex (sample.loopEnd) };
    const bool hadLoop = sample.hasExistingLoop && existing.end > existing.start + 2;
    sample.loopBoundsAuthority = 0;

    // The steps after the search (snap, late-start limit) keep a change only when the loop as
    // played is not worse for it; the loop never runs into the release.
    LoopJudge judge (sample.audio.get(), sample.sampleRate, sample.rootNote, now.algorithm == flux, sustainEndOf (sample));
    // Crossfaded loops are judged as the card will play them.
    if (now.algorithm == helix)
        judge.playAs (LoopPlayback::helix (now.helixAssistPercent, now.helixBlendPreset));
    else if (now.algorithm == xray)
        judge.playAs (LoopPlayback::xray (xrayCrossfadeForLoop (result.search.crossfadeSamples,
                                                                result.search.loopEnd - result.search.loopStart)));
    const LoopWindows& W = task.hasLoopHint ? task.hint : task.anchor;
    int s = std::max (W.startLo, std::min (result.search.loopStart, W.startHi));
    int e = std::max (std::max (s + 2, W.endLo), std::min (result.search.loopEnd, W.endHi));
    if (now.algorithm == flux)
    {
        // A hard seam keeps the phase its search found: clamped points move by whole periods.
        s = judge.keepPhase (result.search.loopStart, s, W.startLo, W.startHi);
        e = judge.keepPhase (result.search.loopEnd, e, std::max (s + 3, W.endLo), W.endHi);
        s = std::max (W.startLo, std::min (s, W.startHi));
        e = std::max (std::max (s + 2, W.endLo), std::min (e, W.endHi));
    }
    {
        int ss = s, se = e;
        snapLoopToBestSeam (sample.audio.get(), ss, se, W.startLo, W.startHi, W.endLo, W.endHi);
        if (judge.acceptable ({ ss, se }, { s, e }))
        {
            s = ss;
            e = se;
        }
    }
    sample.loopStart = s;
    sample.loopEnd = e;

    const int L = lengthOf (sample);
    const bool lateStartLimited = ! task.helixRangeLocked && ! now.expertMode && ! task.refinesExistingLoop;
    if (lateStartLimited && sample.loopEnd > sample.loopStart)
    {
        limitLateLoopStart (sample, L);
        if (! judge.acceptable ({ toFrameIndex (sample.loopStart), toFrameIndex (sample.loopEnd) }, { s, e }))
        {
            sample.loopStart = s;
            sample.loopEnd = e;
        }
    }
    {
        // The final placement: before the release, the note's pitch, and a join as played (a
        // short Helix loop must not swell before each jump; a hard seam that steps as played, a
        // beating pair's level or a vibrato's tremolo at the two ends, moves by whole periods to
        // the nearest loop in the windows that joins cleanly).
        LoopRoom room;
        room.earliestStart = attackEndOf (sample);
        room.startLo = W.startLo;
        room.startHi = W.startHi;
        room.endLo = W.endLo;
        room.endHi = W.endHi;
        auto placed = finalLoopPlacement (judge, { toFrameIndex (sample.loopStart), toFrameIndex (sample.loopEnd) }, room);
        // A new search never leaves the sample with a worse loop than it had (nor trades a loop
        // that joined for one that does not): the one it had, placed the same way, stays.
        if (hadLoop && judge.endsInSustain (existing) && ! judge.acceptable (placed, existing))
            placed = finalLoopPlacement (judge, existing, room);
        sample.loopStart = placed.start;
        sample.loopEnd = placed.end;
    }

    // The loop exists from here on: the crossfade chosen below is chosen for it even when the
    // sample had none before.
    sample.hasExistingLoop = sample.loopEnd > sample.loopStart;

    // The settings follow the algorithm searched with (a) and the loop creator's now (c): the user
    // may have switched it while the search ran.
    const int a = task.algorithm;
    const int c = now.algorithm;
    const int span = std::max (1, toFrameIndex (sample.loopEnd - sample.loopStart));
    sample.helixManualPending = false;
    // A crossfade keeps its length: a loop that starts too soon after the attack for it moves
    // later, inside the windows and, where the steps above held it to it, the late-start limit.
    const int lateStartLength = lateStartLimited ? L : 0;
    if (c == flux)
    {
        sample.fluxMode = true;
        sample.helixMode = false;
        sample.crossfadeSamples = 0;
        sample.crossfadeCurve = "linear";
    }
    else if (c == xray)
    {
        sample.fluxMode = false;
        sample.helixMode = false;
        sample.crossfadeSamples = xrayCrossfadeForLoop (result.search.crossfadeSamples, span);
        sample.crossfadeCurve = a == xray ? "linear" : "equal";
        moveLoopToKeepCrossfadeLength (sample, W.startHi, W.endHi, lateStartLength);
        chooseXrayCrossfadeFor (sample);
    }
    else
    {
        sample.fluxMode = false;
        sample.helixMode = true;
        sample.crossfadeSamples = 0;
        sample.crossfadeCurve = "linear";
    }
    if (a == helix || c == helix)
    {
        sample.helixAssistPercent = now.helixAssistPercent;
        sample.helixBlendPreset = now.helixBlendPreset;
    }
    if (c == helix)
        moveLoopToKeepCrossfadeLength (sample, W.startHi, W.endHi, lateStartLength);
    if (sample.helixMode)
    {
        sample.helixLastActionLoopStart = sample.loopStart;
        sample.helixLastActionLoopEnd = sample.loopEnd;
    }

    // An Expert Helix range that was pending stays pending: the search only moved the range.
    if (now.expertMode && a == helix && task.launchHelixManualPending)
    {
        sample.fluxMode = false;
        sample.helixMode = false;
        sample.helixManualPending = true;
        sample.crossfadeSamples = 0;
        sample.crossfadeCurve = "linear";
        sample.helixAssistPercent = now.helixAssistPercent;
        sample.helixBlendPreset = now.helixBlendPreset;
        sample.helixLastActionLoopStart = sample.loopStart;
        sample.helixLastActionLoopEnd = sample.loopEnd;
    }
    sample.hasExistingLoop = sample.loopEnd > sample.loopStart;
}

float focusedSeamQualityOf (const SampleModel& sample, const RenderedLoopStamp& render)
{
    // The header's word is the card's for the same loop as it plays: one score, on the render the
    // card judges, with the loop's own settings (a Flux loop's hard seam among them).
    return std::max (0.0f, computeSeamQuality (sample, render) / 100.0f);
}

FinishedFindLoop finishFindLoopResult (SampleModel copy, const FindLoopTaskResult& result, const LoopCreatorSettings& settings)
{
    applyFindLoopResultToSample (copy, result, settings);
    // The copy still holds the render of the loop the search started from. The header judges the
    // loop just written as it will play: rendered here as the card renders it (the release tail,
    // which starts at the loop end, changes nothing the judgement reads).
    RenderedLoopStamp rendered;
    if (hasLoopToPreview (copy))
    {
        const auto inputs = loopPreviewStampFor (copy, false);
        rendered = storeLoopPreview (copy, renderLoopPreviewStretch (copy.audio.get(), inputs), inputs);
    }
    const float quality = focusedSeamQualityOf (copy, rendered);
    return { std::move (copy), settings, quality };
}

bool finishedResultFits (const SampleModel& live, const FindLoopTask& task, const FinishedFindLoop& finished,
                         const LoopCreatorSettings& now)
{
    // What applyFindLoopResultToSample and the scoring read of the record besides the fields they
    // write: the audio and its facts, the loop it starts from and the autosampler's limits.
    const auto& f = finished.sample;
    const bool sameInputs = isSameRecord (live, task.audio, task.launchLoopStart, task.launchLoopEnd)
                            && f.audio.sharesStorageWith (live.audio) && live.hasExistingLoop == task.launchHadLoop
                            && live.length == f.length && live.sampleRate == f.sampleRate && live.rootNote == f.rootNote
                            && live.autosampleSustainSamples == f.autosampleSustainSamples
                            && live.autosampleLockedOutputSamples == f.autosampleLockedOutputSamples;
    const auto& s = finished.settings;
    return sameInputs && s.expertMode == now.expertMode && s.algorithm == now.algorithm
           && s.helixAssistPercent == now.helixAssistPercent && s.helixBlendPreset == now.helixBlendPreset;
}

juce::String seamQualityWord (float quality)
{
    return seamWordForScore (quality).text;
}

//==================================================================================================
// Apply to all.

std::pair<double, double> loopFractionsOf (int64_t loopStart, int64_t loopEnd, int64_t length)
{
    const double L = (double) std::max<int64_t> (2, length);
    const double startFraction = juce::jlimit (0.0, 1.0, (double) loopStart / L);
    const double minimumEnd = startFraction + 2.0 / L;
    const double endFraction = minimumEnd > (double) loopEnd / L ? minimumEnd : std::min (1.0, (double) loopEnd / L);
    return { startFraction, endFraction };
}

ApplyToAllTask makeApplyToAllTask (const SampleModel& reference, int referenceIndex, const LoopCreatorSettings& settings,
                                   ApplyToAllRegionPolicy policy)
{
    ApplyToAllTask task;
    task.referenceIndex = referenceIndex;
    std::tie (task.startFraction, task.endFraction) = loopFractionsOf (reference.loopStart, reference.loopEnd, reference.length);
    task.algorithm = settings.algorithm;
    task.isHelix = settings.algorithm == helix;
    task.isFlux = settings.algorithm == flux;
    task.referenceHelixAssistPercent = reference.helixAssistPercent;
    task.referenceHelixBlendPreset = reference.helixBlendPreset;
    task.creatorHelixAssistPercent = settings.helixAssistPercent;
    task.expertMode = settings.expertMode;
    task.referenceCrossfadeSamples = reference.crossfadeSamples;
    task.referenceCrossfadeCurve = reference.crossfadeCurve;
    task.keepPerSample = policy == ApplyToAllRegionPolicy::KeepPerSample;
    task.referenceSettled = reference.loopBoundsAuthority == 1
                            || (! reference.helixManualPending && ! reference.hasLoopChangedSinceHelixAction());
    return task;
}

std::optional<ApplyToAllWindow> planApplyToAllWindow (const SampleModel& sample, int sampleIndex, const ApplyToAllTask& task)
{
    const bool isReference = sampleIndex == task.referenceIndex;
    if (isReference && task.referenceSettled)
        return std::nullopt;

    ApplyToAllWindow window;
    window.sampleIndex = sampleIndex;
    if (isReference && task.isFlux)
    {
        // A Flux reference keeps its own loop.
        window.loopStart = sample.loopStart;
        window.loopEnd = sample.loopEnd;
        const int halfLoop = std::max<int> (1, toFrameIndex (sample.loopEnd - sample.loopStart)) / 2;
        window.crossfadeSamples = clampInt (sample.crossfadeSamples, 0, halfLoop);
        window.fluxMode = true;
        window.helixMode = false;
        window.valid = sample.hasExistingLoop && sample.loopEnd > sample.loopStart + 2;
        return window;
    }

    const int64_t Li = std::max<int64_t> (2, sample.length);
    auto [s, e] = task.keepPerSample && sample.loopEnd > sample.loopStart + 2
                      ? ownRegion (sample, Li)
                      : scaledRegion (Li, task.startFraction, task.endFraction);
    const int64_t spanOfFractions = std::max<int64_t> (3, std::llround ((task.endFraction - task.startFraction) * (double) Li));

    // Widening: a region of two frames or less grows by the reference span, then frame by frame.
    if (e <= s + 2)
    {
        e = std::min (s + spanOfFractions, Li - 1);
        if (e <= s + 2 && Li >= 4)
        {
            e = std::max (e, std::min (s + 3, Li - 1));
            if (e <= s + 2)
                s = std::max<int64_t> (0, std::min (s, e - 3));
        }
    }

    // Flux keeps the loop inside the held part of a note whose sustain length is known.
    if (task.isFlux)
    {
        int64_t limit = Li - 1;
        if (sample.autosampleLockedOutputSamples == 0 && sample.autosampleSustainSamples > 0)
            limit = std::min<int64_t> (Li - 1, sample.autosampleSustainSamples);
        if (e > limit)
        {
            const int64_t k = std::max<int64_t> (3, e - s);
            e = limit;
            s = std::max<int64_t> (0, limit - k);
            if (limit <= s + 2)
                s = std::max<int64_t> (0, limit - 3);
        }
        if (e <= s + 2)
            e = std::min (s + spanOfFractions, limit);
    }

    std::tie (s, e) = keepRegionInSustain (sample, s, e);
    window.loopStart = s;
    window.loopEnd = e;
    window.crossfadeSamples = 0;
    window.fluxMode = task.isFlux;
    window.helixMode = task.isHelix;
    window.valid = e > s + 2;
    return window;
}

void storeApplyToAllWindow (SampleModel& sample, const ApplyToAllWindow& window, const ApplyToAllTask& task)
{
    sample.loopStart = window.loopStart;
    sample.loopEnd = window.loopEnd;
    sample.crossfadeSamples = window.crossfadeSamples;
    sample.fluxMode = window.fluxMode;
    sample.helixMode = window.helixMode;
    sample.helixAssistPercent = task.referenceHelixAssistPercent;
    sample.helixBlendPreset = task.referenceHelixBlendPreset;
    sample.helixManualPending = false;
    sample.loopBoundsAuthority = 0;
    sample.hasExistingLoop = window.valid;
    if (window.helixMode)
    {
        sample.crossfadeSamples = 0;
        sample.crossfadeCurve = "linear";
        sample.helixLastActionLoopStart = window.loopStart;
        sample.helixLastActionLoopEnd = window.loopEnd;
    }
    else if (! window.fluxMode)
    {
        sample.crossfadeSamples = 0;
        sample.crossfadeCurve = "linear";
    }
}

void refineApplyToAllSample (LoopEngine& engine, SampleModel& sample, int sampleIndex, const ApplyToAllTask& task)
{
    const bool usable = sample.hasExistingLoop && sample.loopEnd > sample.loopStart + 2;
    if (! usable && std::max<int64_t> (2, sample.length) >= 4)
    {
        // Repair: the end moves up, then the start down, until the loop is 3 frames or more.
        int64_t s = sample.loopStart, e = sample.loopEnd;
        if (e <= s + 2)
            e = std::max (e, std::min (s + 3, sample.length - 1));
        if (e <= s + 2)
            s = std::max<int64_t> (0, std::min (s, e - 3));
        if (e > s + 2)
        {
            sample.loopStart = s;
            sample.loopEnd = e;
            sample.hasExistingLoop = true;
        }
    }

    if (! (sample.hasExistingLoop && sample.loopEnd > sample.loopStart + 2))
        return;
    if (sampleIndex == task.referenceIndex && task.referenceSettled)
        return;

    const bool fullAssist = ! task.expertMode && task.isHelix && sample.autosampleLockedOutputSamples > 0;
    findLoopForSample (engine, sample, algorithmOf (task.algorithm), task.expertMode,
                       task.isHelix ? task.referenceHelixAssistPercent : task.creatorHelixAssistPercent,
                       task.referenceHelixBlendPreset, fullAssist);

    if (task.referenceCrossfadeSamples > 0 && ! sample.helixMode && ! task.isFlux)
    {
        const int ownLength = sample.crossfadeSamples;
        const auto ownCurve = sample.crossfadeCurve;
        const int halfLoop = std::max (1, toFrameIndex (sample.loopEnd - sample.loopStart)) / 2;
        sample.crossfadeSamples = std::min (halfLoop, task.referenceCrossfadeSamples);
        sample.crossfadeCurve = task.referenceCrossfadeCurve;
        // The reference's crossfade stays where it keeps this sample's level too, and joins it as
        // well as the sample's own would.
        keepXrayCrossfadeLevel (sample);
        keepXrayCrossfadeJoining (sample, ownLength, ownCurve);
    }
}

bool applyLoopAlgorithmToSample (SampleModel& sample, const LoopCreatorSettings& settings)
{
    if (! (sample.hasExistingLoop && sample.loopStart < sample.loopEnd))
        return false;
    sample.crossfadeCurve = "linear";
    if (settings.algorithm == flux)
    {
        sample.fluxMode = true;
        sample.helixMode = false;
        sample.helixManualPending = false;
        sample.crossfadeSamples = 0;
    }
    else if (settings.algorithm == xray)
    {
        const int span = std::max (1, toFrameIndex (sample.loopEnd - sample.loopStart));
        sample.fluxMode = false;
        sample.helixMode = false;
        sample.helixManualPending = false;
        sample.crossfadeSamples = clampInt (std::max (sample.crossfadeSamples, roundSat (0.2 * span)), 0, span / 2);
        keepXrayCrossfadeLevel (sample);
    }
    else
    {
        // An Expert range waiting to be applied stays pending instead of turning into a Helix loop.
        const bool keepsPending = settings.expertMode && sample.helixManualPending;
        sample.fluxMode = false;
        sample.helixMode = ! keepsPending;
        sample.helixManualPending = keepsPending;
        sample.crossfadeSamples = 0;
        sample.helixAssistPercent = settings.helixAssistPercent;
        sample.helixBlendPreset = settings.helixBlendPreset;
    }
    return true;
}

//==================================================================================================
// Apply Helix.

bool isHelixReferenceRangeEdited (const SampleModel& reference)
{
    return reference.loopBoundsAuthority != 1 && (reference.helixManualPending || reference.hasLoopChangedSinceHelixAction());
}

HelixRangeAssignment mapHelixRange (const SampleModel& sample, int sampleIndex, double startFraction, double endFraction,
                                    bool keepPerSample)
{
    const int64_t Li = std::max<int64_t> (2, sample.length);
    auto [s, e] = keepPerSample && sample.hasExistingLoop && sample.loopEnd > sample.loopStart + 2
                      ? ownRegion (sample, Li)
                      : scaledRegion (Li, startFraction, endFraction);
    std::tie (s, e) = keepRegionInSustain (sample, s, e);
    return { sampleIndex, s, e };
}

void writeHelixRange (SampleModel& sample, const HelixRangeAssignment& range, int helixAssistPercent, int helixBlendPreset)
{
    sample.loopStart = range.loopStart;
    sample.loopEnd = range.loopEnd;
    sample.loopBoundsAuthority = 0;
    sample.crossfadeSamples = 0;
    sample.hasExistingLoop = range.loopStart < range.loopEnd;
    sample.crossfadeCurve = "linear";
    sample.fluxMode = false;
    sample.helixMode = true;
    sample.helixManualPending = false;
    sample.helixAssistPercent = helixAssistPercent;
    sample.helixBlendPreset = helixBlendPreset;
    sample.helixLastActionLoopStart = range.loopStart;
    sample.helixLastActionLoopEnd = range.loopEnd;
}

void copyLoopFields (SampleModel& to, const SampleModel& from)
{
    to.loopStart = from.loopStart;
    to.loopEnd = from.loopEnd;
    to.hasExistingLoop = from.hasExistingLoop;
    to.loopBoundsAuthority = from.loopBoundsAuthority;
    to.crossfadeSamples = from.crossfadeSamples;
    to.crossfadeCurve = from.crossfadeCurve;
    to.fluxMode = from.fluxMode;
    to.helixMode = from.helixMode;
    to.helixManualPending = from.helixManualPending;
    to.helixAssistPercent = from.helixAssistPercent;
    to.helixBlendPreset = from.helixBlendPreset;
    to.helixLastActionLoopStart = from.helixLastActionLoopStart;
    to.helixLastActionLoopEnd = from.helixLastActionLoopEnd;
}

bool isSameRecord (const SampleModel& live, const SharedAudioBuffer& audio, int64_t loopStart, int64_t loopEnd)
{
    return live.audio.sharesStorageWith (audio) && live.loopStart == loopStart && live.loopEnd == loopEnd;
}
} // namespace corvanta
