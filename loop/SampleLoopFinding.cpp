#include "loop/SampleLoopFinding.h"

#include "loop/HelixSearch.h"
#include "loop/LoopAcceptance.h"
#include "loop/LoopPlacement.h"
#include "loop/RegionMath.h"
#include "loop/SearchPrimitives.h"
#include "loop/SeamScoring.h"
#include "loop/SoundRegions.h"
#include "loop/SteadyPart.h"
#include "model/SampleModel.h"

#include <algorithm>

using corvanta::regionmath::clampInt;
using corvanta::regionmath::roundSat;
using corvanta::regionmath::toFrameIndex;

namespace corvanta
{
namespace
{
using Algorithm = FindLoopOptions::Algorithm;

/** A loop start lies in [startLo, startHi], an exclusive loop end in [endLo, endHi]. */
struct Windows
{
    int startLo = 0, startHi = 0, endLo = 0, endHi = 0;
};

Windows easyWindows (const SampleModel* sample, const juce::AudioBuffer<float>& audio, double sampleRate, int length,
                     Windows from, const std::pair<int, int>* wholeRegion)
{
    computeEasyLoopSearchRanges (sample, &audio, sampleRate, length, from.startLo, from.startHi, from.endLo, from.endHi,
                                 wholeRegion);
    return from;
}

/** Bound by bound, the larger low and the smaller high bound. Usable when a start fits and an end
    fits more than two frames after it; otherwise a stays as it is and false is returned. */
bool combineWindows (Windows& a, const Windows& b)
{
    Windows c;
    c.startLo = std::max (a.startLo, b.startLo);
    c.startHi = std::min (a.startHi, b.startHi);
    c.endLo = std::max (a.endLo, b.endLo);
    c.endHi = std::min (a.endHi, b.endHi);
    if (c.startHi >= c.startLo && c.endHi > std::max (c.endLo, c.startLo + 2))
    {
        a = c;
        return true;
    }
    return false;
}

std::pair<int, int> clampIntoWindows (int s, int e, const Windows& w)
{
    const int s2 = clampInt (s, w.startLo, w.startHi);
    const int e2 = std::max (std::max (s2 + 2, w.endLo), std::min (e, w.endHi));
    return { s2, e2 };
}

/** What a driver's placement reads of the audio beside the windows: the mono mix, and the pitch
    period (the root note's, else one found in the sound), both made on first use. */
class PlacementAudio
{
public:
    /** `searchedMix`: the mix the search of this audio made (mixToMono of it), or nothing. */
    PlacementAudio (const juce::AudioBuffer<float>& a, double rate, int rootNote, std::pair<int, int> sound,
                    std::shared_ptr<const std::vector<float>> searchedMix = {})
        : audio (a), sampleRate (rate), root (rootNote), soundRegion (sound), known (std::move (searchedMix))
    {
    }

    const std::vector<float>& mix()
    {
        if (known != nullptr)
            return *known;
        if (! mixed)
        {
            x = mixToMono (audio);
            mixed = true;
        }
        return x;
    }

    /** The period the seam measure takes: only a known one (the root note's). */
    std::optional<float> knownPeriod() const
    {
        return rootNotePeriod (root >= 0 ? std::optional<int> (root) : std::nullopt, sampleRate);
    }

    /** The period placement moves by: the root note's, else the strongest one of the sound. */
    std::optional<float> period()
    {
        if (! periodFound)
        {
            periodFound = true;
            foundPeriod = knownPeriod();
            if (! foundPeriod.has_value() && searchableRate (sampleRate))
                foundPeriod = estimatePitchPeriod (mix(), soundRegion.first, soundRegion.second, sampleRate);
        }
        return foundPeriod;
    }

    float quality (int s, int e) { return seamQualityOfMix (mix(), s, e, sampleRate, knownPeriod()); }

    const juce::AudioBuffer<float>& audio;
    const double sampleRate;

private:
    const int root;
    const std::pair<int, int> soundRegion;
    const std::shared_ptr<const std::vector<float>> known;
    std::vector<float> x;
    bool mixed = false;
    std::optional<float> foundPeriod;
    bool periodFound = false;
};

/** Clamps a found loop into windows; a point the clamp has to move is moved by whole periods to
    the frame inside its window, near the clamped one, that matches where the search had it. */
std::pair<int, int> placeIntoWindows (int s, int e, const Windows& w, PlacementAudio& audio)
{
    auto [ps, pe] = clampIntoWindows (s, e, w);
    if (ps != s)
        ps = alignToFoundPhase (audio.mix(), s, ps, w.startLo, w.startHi, audio.period());
    if (pe != e)
        pe = alignToFoundPhase (audio.mix(), e, pe, std::max (ps + 2, w.endLo), w.endHi, audio.period());
    return clampIntoWindows (ps, pe, w);
}

/** snapLoopToBestSeam judges three frames at each end; its loop stands only when the seam as a
    whole is not worse for it than the placed loop it started from. */
std::pair<int, int> snapWhenNotWorse (int s, int e, const Windows& w, PlacementAudio& audio)
{
    int ss = s, se = e;
    snapLoopToBestSeam (audio.audio, ss, se, w.startLo, w.startHi, w.endLo, w.endHi);
    if ((ss != s || se != e) && audio.quality (ss, se) < audio.quality (s, e))
        return { s, e };
    return { ss, se };
}

/** Half-width of the guard band that keeps a guided search near the loop it started from. */
int guardHalfWidth (int s, int e, double sampleRate)
{
    return std::max (24, std::min (std::max (32, roundSat (0.12 * sampleRate)), roundSat (std::max (32, e - s) * 0.1)));
}

Windows guardWindows (int s, int e, int w, int len)
{
    Windows g;
    g.startLo = clampInt (s - w, 0, len - 2);
    g.startHi = clampInt (s + w, 0, len - 2);
    g.endLo = clampInt (e - w, 2, len - 1);
    g.endHi = clampInt (e + w, 2, len - 1);
    return g;
}

/** A loop in a sample of more than 2048 frames that ends too early, is too short or starts too
    early to be a deliberate sustain loop. */
bool isImplausibleLoop (const SampleModel& sample, int len)
{
    if (len <= 2048)
        return false;
    return sample.loopEnd < roundSat (0.18 * len) || sample.loopEnd - sample.loopStart < roundSat (0.04 * len)
           || sample.loopStart < roundSat (0.12 * len);
}

/** Forgets a hinted loop (its windows could not be combined): the search runs unguided over the
    region and the guided-search settings go back to their defaults. */
void dropLoopHint (FindLoopOptions& options) noexcept
{
    options.loopStartHint.reset();
    options.loopEndHint.reset();
    options.refineNearHint = false;
    options.searchFraction = 0.1f;
}

/** A crossfade of at least a fifth of the loop, never more than half of it. */
int widenedCrossfade (int crossfade, int loopLength)
{
    const int span = std::max (1, loopLength);
    const int c = std::max (crossfade, roundSat (0.2 * span));
    return c < 0 ? 0 : std::min (c, span / 2);
}

/** The two drivers share every step; the import's variant differs where noted. */
enum class Caller
{
    editor,
    import
};

void findLoopForSampleImpl (LoopEngine& engine, SampleModel& sample, Algorithm algorithm, bool keepCurrentLoop,
                            int assist, int helixBlendPreset, Caller caller, int analysisLength)
{
    // The steps below judge loops of this sample as they play: one render room for all of them.
    const JudgeRenderScope renders;
    if (! (sample.hasExistingLoop && sample.loopEnd > sample.loopStart + 2))
        return;
    // The import never searches a range the user set for Helix and has not applied yet.
    if (caller == Caller::import && algorithm == Algorithm::Helix && sample.helixManualPending)
        return;

    const int preset = clampInt (helixBlendPreset, 1, 4);
    const bool pendingAtEntry = sample.helixManualPending;
    const int len = std::max (2, toFrameIndex (sample.length));

    const bool autoHelix = ! keepCurrentLoop && algorithm == Algorithm::Helix && sample.autosampleLockedOutputSamples > 0;
    const bool guided = (keepCurrentLoop || autoHelix) ? true : ! isImplausibleLoop (sample, len);
    const bool manual = sample.loopBoundsAuthority != 0;

    FindLoopOptions options;
    options.algorithm = algorithm;
    options.searchFraction = 0.1f;
    options.refineNearHint = false;
    options.preferLongLoop = false;
    options.fitLoopToRegion = ! guided && ! manual;
    options.helixAssistPercent = assist;
    if (sample.rootNote >= 0)
        options.rootNote = sample.rootNote;

    // A pending Helix range that was not moved is not searched again.
    if (algorithm == Algorithm::Helix && keepCurrentLoop && pendingAtEntry && ! sample.hasLoopChangedSinceHelixAction())
        return;

    const int loopStart = toFrameIndex (sample.loopStart);
    const int loopEnd = toFrameIndex (sample.loopEnd);

    // The sound's regions, found once: over the whole sample (the Easy windows and the late-start
    // limit) and over the analysed length (the default windows; the same unless the import limits it).
    const int frames = sample.audio.get().getNumSamples();
    const int maxLength = caller == Caller::import ? analysisLength : -1;
    const auto wholeRegion = findLoopRegion (sample.audio, sample.sampleRate, -1);
    const auto analysedRegion = maxLength >= 1 && maxLength < frames ? findLoopRegion (sample.audio, sample.sampleRate, maxLength)
                                                                     : wholeRegion;
    Windows D;
    computeDefaultLoopSearchRanges (frames, analysedRegion, D.startLo, D.startHi, D.endLo, D.endHi, maxLength);

    Windows W = D;
    if (guided)
    {
        int w = guardHalfWidth (loopStart, loopEnd, sample.sampleRate);
        if (caller == Caller::import && autoHelix)
            w = std::max (w, std::max (96, std::min (std::max (32, roundSat (0.12 * sample.sampleRate)),
                                                     roundSat (std::max (32, loopEnd - loopStart) * 0.24))));
        W = guardWindows (loopStart, loopEnd, w, len);
        options.loopStartHint = loopStart;
        options.loopEndHint = loopEnd;
        options.searchFraction = 0.04f;
        options.refineNearHint = true;
        combineWindows (W, D);
    }
    options.regionStart = D.startLo;
    options.regionEnd = D.endHi;

    bool skipLateStartLimit = false;
    if (! keepCurrentLoop && ! autoHelix && ! manual)
    {
        // Easy placement: the loop is drawn into the Helix Easy windows.
        Windows E = easyWindows (&sample, sample.audio, sample.sampleRate, effectiveSustainLength (sample, len), D,
                                 &wholeRegion);
        options.preferLongLoop = true;
        options.regionStart = E.startLo;
        options.regionEnd = E.endHi;
        if (guided)
        {
            // Widen the Easy windows so that they contain the current loop.
            Windows wide = E;
            widenWindowsToHoldLoop (wide.startLo, wide.startHi, wide.endLo, wide.endHi, loopStart, loopEnd, len);
            options.regionStart = wide.startLo;
            options.regionEnd = wide.endHi;
            if (combineWindows (W, wide))
                skipLateStartLimit = true;
            else
            {
                dropLoopHint (options);
                W = wide;
            }
        }
        else
        {
            W = E;
        }
    }
    else
    {
        options.preferLongLoop = manual && ! keepCurrentLoop && ! autoHelix;
        if (manual && guided)
            skipLateStartLimit = true;
    }

    if (caller == Caller::import && autoHelix && guided)
    {
        options.refineNearHint = false;
        options.searchFraction = 0.22f;
    }

    LoopSearchResult result;
    std::shared_ptr<const std::vector<float>> searchedMix;
    if (caller == Caller::editor)
    {
        // The editor's sample may be shown and edited while the worker searches: search a copy.
        const juce::AudioBuffer<float> copy (sample.audio);
        result = LoopEngine::findBestLoopRemembered (copy, sample.sampleRate, options);
    }
    else
    {
        result = LoopEngine::findBestLoopRemembered (sample.audio.share(), sample.sampleRate, options, searchedMix);
    }

    sample.loopBoundsAuthority = 0;
    PlacementAudio placement (sample.audio, sample.sampleRate, sample.rootNote, analysedRegion, std::move (searchedMix));
    const auto [ps, pe] = placeIntoWindows (result.loopStart, result.loopEnd, W, placement);
    const auto [s, e] = snapWhenNotWorse (ps, pe, W, placement);
    sample.loopStart = s;
    sample.loopEnd = e;

    if (! keepCurrentLoop && ! autoHelix && sample.loopEnd > sample.loopStart && ! skipLateStartLimit)
        limitLateLoopStart (sample, len, &wholeRegion, &placement.mix(), placement.period());

    // Whatever the windows allowed, the loop ends where the note stops holding its level.
    if (sample.loopEnd > sample.loopStart)
    {
        LoopJudge judge (sample.audio, sample.sampleRate, sample.rootNote, algorithm == Algorithm::Flux,
                         sustainEndOf (sample));
        if (algorithm == Algorithm::Helix)
            judge.playAs (LoopPlayback::helix (assist, preset));
        // The final placement: before the release, the note's pitch, and a join as played. A
        // short Helix loop (a short note, or one that fades throughout and loops over the short
        // stretch whose level changes least) must not swell before each jump; a hard seam that
        // steps as played moves by whole periods to the nearest loop that joins, in the windows
        // when one joins there: windows placed from another note (Apply to all) may hold none on
        // a short note whose level swings with a beat.
        LoopRoom room;
        room.earliestStart = attackEndOf (sample);
        room.startLo = W.startLo;
        room.startHi = W.startHi;
        room.endLo = W.endLo;
        room.endHi = W.endHi;
        room.mendHardSeam = ! manual;
        room.mayLeaveWindows = true;
        const auto placed = finalLoopPlacement (judge, { toFrameIndex (sample.loopStart), toFrameIndex (sample.loopEnd) }, room);
        sample.loopStart = placed.start;
        sample.loopEnd = placed.end;
    }

    sample.crossfadeCurve = "linear";
    sample.helixManualPending = false;
    // The loop exists from here on, so the X-ray crossfade below is chosen for it.
    sample.hasExistingLoop = sample.loopEnd > sample.loopStart;
    // A crossfade keeps its length: a loop that starts too soon after the attack for it moves
    // later, inside the windows and, unless the search was let past it, the late-start limit.
    const int lateStartLength = ! keepCurrentLoop && ! autoHelix && ! skipLateStartLimit ? len : 0;
    switch (algorithm)
    {
        case Algorithm::Flux:
            sample.crossfadeSamples = 0;
            sample.fluxMode = true;
            sample.helixMode = false;
            break;
        case Algorithm::Xray:
            sample.crossfadeSamples = xrayCrossfadeForLoop (result.crossfadeSamples, toFrameIndex (sample.loopEnd - sample.loopStart));
            sample.fluxMode = false;
            sample.helixMode = false;
            moveLoopToKeepCrossfadeLength (sample, W.startHi, W.endHi, lateStartLength, &wholeRegion);
            chooseXrayCrossfadeFor (sample);
            break;
        case Algorithm::Helix:
        default:
            sample.crossfadeSamples = 0;
            sample.fluxMode = false;
            sample.helixMode = true;
            sample.helixAssistPercent = assist;
            sample.helixBlendPreset = preset;
            moveLoopToKeepCrossfadeLength (sample, W.startHi, W.endHi, lateStartLength, &wholeRegion);
            break;
    }

    if (sample.helixMode)
    {
        sample.helixLastActionLoopStart = sample.loopStart;
        sample.helixLastActionLoopEnd = sample.loopEnd;
    }

    // A pending Helix sample searched in the Expert editor stays pending: the search only moved
    // the range the user will apply.
    if (caller == Caller::editor && keepCurrentLoop && algorithm == Algorithm::Helix && pendingAtEntry)
    {
        sample.fluxMode = false;
        sample.helixMode = false;
        sample.helixManualPending = true;
        sample.crossfadeSamples = 0;
        sample.crossfadeCurve = "linear";
        sample.helixAssistPercent = assist;
        sample.helixBlendPreset = preset;
        sample.helixLastActionLoopStart = sample.loopStart;
        sample.helixLastActionLoopEnd = sample.loopEnd;
    }

    sample.hasExistingLoop = sample.loopEnd > sample.loopStart;
}

/** Why a sample takes part in the reference placement or not (kept for debugging). */
const char* referenceLabelOf (const SampleModel& sample)
{
    if (sample.preserveExistingLoop)
        return "skip:preserveExistingLoop";
    if (sample.loopEnd <= sample.loopStart + 2)
        return "skip:emptyLoop";
    if (static_cast<int> (sample.loopEnd - sample.loopStart) < 2)
        return "skip:lenS<2";
    return "eligible";
}

struct ReferenceEntry
{
    size_t index = 0;
    int loopLength = 0;
    bool helixManualPending = false;
};
} // namespace

bool moveLoopToKeepCrossfadeLength (SampleModel& sample, int startHi, int endHi, int lateStartLength,
                                    const std::pair<int, int>* activeRegion)
{
    const auto later = loopKeepingCrossfadeLength (sample, startHi, endHi);
    if (later.start == toFrameIndex (sample.loopStart) && later.end == toFrameIndex (sample.loopEnd))
        return false;
    if (lateStartLength > 0)
    {
        SampleModel probe = sample;
        probe.loopStart = later.start;
        probe.loopEnd = later.end;
        limitLateLoopStart (probe, lateStartLength, activeRegion);
        if (probe.loopStart != later.start || probe.loopEnd != later.end)
            return false;
    }
    sample.loopStart = later.start;
    sample.loopEnd = later.end;
    return true;
}

int xrayCrossfadeForLoop (int searchCrossfade, int loopLength)
{
    const int span = std::max (1, loopLength);
    const int c = roundSat (0.8 * std::max (searchCrossfade, roundSat (0.2 * span)));
    return c < 0 ? 0 : std::min (c, span / 2);
}

void findLoopForSample (LoopEngine& engine, SampleModel& sample, FindLoopOptions::Algorithm algorithm,
                        bool keepCurrentLoop, int helixAssistPercent, int helixBlendPreset, bool fullAssist)
{
    findLoopForSampleImpl (engine, sample, algorithm, keepCurrentLoop, fullAssist ? 100 : helixAssistPercent,
                           helixBlendPreset, Caller::editor, -1);
}

void findLoopForImportedSample (LoopEngine& engine, SampleModel& sample, FindLoopOptions::Algorithm algorithm,
                                int helixAssistPercent, int helixBlendPreset, bool keepCurrentLoop, int analysisLength)
{
    findLoopForSampleImpl (engine, sample, algorithm, keepCurrentLoop, helixAssistPercent, helixBlendPreset,
                           Caller::import, analysisLength);
}

bool findLoopInRegion (LoopEngine& engine, const juce::AudioBuffer<float>& audio, double sampleRate,
                       FindLoopOptions::Algorithm algorithm, int helixAssistPercent, bool keepCurrentLoop,
                       bool useEasyWindows, int rootNote, int& loopStart, int& loopEnd, int* crossfadeSamples,
                       int analysisLength, const SampleModel* sample)
{
    if (algorithm == Algorithm::Flux || loopEnd <= loopStart + 2)
        return false;

    FindLoopOptions options;
    options.helixAssistPercent = helixAssistPercent;
    options.algorithm = algorithm;
    options.fitLoopToRegion = keepCurrentLoop;
    options.preferLongLoop = ! keepCurrentLoop;
    if (rootNote >= 0)
        options.rootNote = rootNote;
    options.searchFraction = 0.1f;

    const int frames = audio.getNumSamples();
    const int n = analysisLength > 0 ? std::max (2, std::min (analysisLength, frames)) : std::max (2, frames);
    const int easyLength = sample != nullptr ? std::min (n, effectiveSustainLength (*sample, std::max (2, frames))) : n;

    const int maxLength = analysisLength >= 1 ? analysisLength : -1;
    const auto wholeRegion = findLoopRegion (audio, sampleRate, -1);
    const auto analysedRegion = maxLength >= 1 && maxLength < frames ? findLoopRegion (audio, sampleRate, maxLength)
                                                                     : wholeRegion;
    Windows D;
    computeDefaultLoopSearchRanges (frames, analysedRegion, D.startLo, D.startHi, D.endLo, D.endHi, analysisLength);

    const int s = clampInt (loopStart, 0, n - 2);
    const int e = std::max (s + 2, std::min (loopEnd, n - 1));
    options.loopStartHint = s;
    options.loopEndHint = e;
    options.searchFraction = 0.04f;
    options.refineNearHint = true;
    Windows W = guardWindows (s, e, guardHalfWidth (s, e, sampleRate), n);
    combineWindows (W, D);
    options.regionStart = D.startLo;
    options.regionEnd = D.endHi;

    bool windowsSet = false;
    if (keepCurrentLoop || ! useEasyWindows)
        windowsSet = true;
    else
    {
        D = easyWindows (sample, audio, sampleRate, easyLength, D, &wholeRegion);
        options.regionStart = D.startLo;
        options.regionEnd = D.endHi;
        if (combineWindows (W, D))
            windowsSet = true;
        else
            dropLoopHint (options);
    }

    std::shared_ptr<const std::vector<float>> searchedMix;
    // The sample's own audio is searched as its shared storage (no copy to compare).
    const auto result = sample != nullptr && &sample->audio.get() == &audio
                            ? LoopEngine::findBestLoopRemembered (sample->audio.share(), sampleRate, options, searchedMix)
                            : LoopEngine::findBestLoopRemembered (audio, sampleRate, options, searchedMix);
    const Windows C = windowsSet ? W : D;
    PlacementAudio placement (audio, sampleRate, rootNote, analysedRegion, std::move (searchedMix));
    auto [ls, le] = placeIntoWindows (result.loopStart, result.loopEnd, C, placement);
    Windows snapWindows = C;
    snapWindows.endLo = std::max (C.endLo, ls + 2);
    std::tie (ls, le) = snapWhenNotWorse (ls, le, snapWindows, placement);
    std::tie (ls, le) = clampIntoWindows (ls, le, C);
    loopStart = ls;
    loopEnd = le;

    if (crossfadeSamples != nullptr)
        *crossfadeSamples = widenedCrossfade (result.crossfadeSamples, loopEnd - loopStart);
    return loopEnd > loopStart;
}

float refineLoopAndMeasure (LoopEngine& engine, const juce::AudioBuffer<float>& audio, double sampleRate, int rootNote,
                            int startLo, int startHi, int endLo, int endHi, std::optional<int> referenceLoopStart,
                            std::optional<float> referencePeriod, bool preferLongLoop, bool fitLoopToRegion,
                            int helixAssistPercent, int& loopStart, int& loopEnd, int& crossfadeSamples,
                            const std::atomic<bool>* cancel)
{
    const Windows windows { startLo, startHi, endLo, endHi };
    auto [bestStart, bestEnd] = clampIntoWindows (loopStart, loopEnd, windows);
    float best = measureSeamQuality (audio, bestStart, bestEnd, sampleRate, rootNote, 0, true);

    for (int round = 0; round < 14; ++round)
    {
        if (cancel != nullptr && cancel->load())
            break;
        // Once good enough, the first round's answer stands.
        if (round >= 1 && best >= 50.0f)
            break;

        FindLoopOptions options;
        if (rootNote >= 0)
            options.rootNote = rootNote;
        options.regionStart = startLo;
        options.regionEnd = endHi;
        options.loopStartHint = bestStart;
        options.loopEndHint = bestEnd;
        if (referenceLoopStart.has_value() && referencePeriod.has_value())
        {
            options.referenceLoopStart = referenceLoopStart;
            options.referencePeriod = referencePeriod;
        }
        options.helixAssistPercent = helixAssistPercent;
        options.preferLongLoop = preferLongLoop;
        options.fitLoopToRegion = fitLoopToRegion;
        options.searchFraction = 0.04f;
        options.refineNearHint = true;
        options.algorithm = Algorithm::Flux;

        const auto result = LoopEngine::findBestLoopRemembered (audio, sampleRate, options);
        auto [s, e] = clampIntoWindows (result.loopStart, result.loopEnd, windows);
        snapLoopToBestSeam (audio, s, e, startLo, startHi, endLo, endHi);
        std::tie (s, e) = clampIntoWindows (s, e, windows);
        const float q = measureSeamQuality (audio, s, e, sampleRate, rootNote, 0, true);

        const float margin = best >= 50.0f ? 0.02f : 0.0001f;
        if (q > best + margin)
        {
            best = q;
            bestStart = s;
            bestEnd = e;
        }
        else
        {
            // The next round would start from the same loop and find the same answer.
            break;
        }
    }

    loopStart = bestStart;
    loopEnd = bestEnd;
    crossfadeSamples = 0;
    return best;
}

bool applyReferenceLoopFractions (SampleModel& sample, LoopEngine& engine, FindLoopOptions::Algorithm algorithm,
                                  int helixAssistPercent, bool useSustainWindows, int referenceLength, bool helixPending,
                                  double startFraction, double endFraction)
{
    if (sample.length < 4 || referenceLength < 2)
        return false;
    const JudgeRenderScope renders;
    const int n = std::max (2, toFrameIndex (sample.length));

    // Notes of an autosampler without a fixed output length: analyse up to the end of the sustain.
    const int analysisLength = sample.autosampleLockedOutputSamples == 0 && sample.autosampleSustainSamples > 0
                                   ? static_cast<int> (std::min<int64_t> (static_cast<int64_t> (sample.autosampleSustainSamples) + 1, n))
                                   : -1;

    Windows W;
    if (useSustainWindows)
        findSustainRegion (sample.audio, sample.sampleRate, W.startLo, W.startHi, W.endLo, W.endHi, analysisLength);
    else
        computeDefaultLoopSearchRanges (sample.audio, sample.sampleRate, W.startLo, W.startHi, W.endLo, W.endHi, analysisLength);

    if (sample.autosampleSustainSamples > 0)
    {
        const int c = std::min (n - 1, sample.autosampleSustainSamples);
        W.endHi = std::min (W.endHi, c);
        W.endLo = std::min (W.endLo, W.endHi);
        W.startHi = std::min (W.startHi, std::max (0, W.endHi - 2));
        W.startLo = std::min (W.startLo, W.startHi);
    }

    int span = W.endHi - W.startLo;
    if (0.0 < startFraction && startFraction < endFraction && endFraction < 1.0
        && span < std::max (4, static_cast<int> (1.2 * referenceLength)))
    {
        // Windows too narrow for the reference loop: build them around the typical fractions.
        const int a = clampInt (roundSat (n * startFraction), 0, n - 4);
        const int b = std::max (a + 2, std::min (roundSat (n * endFraction), n - 1));
        const int g = std::max (1, roundSat (0.2 * n));
        W.startLo = std::max (0, a - g);
        W.startHi = std::min (a + g, n - 4);
        W.endLo = std::max (W.startLo + 2, b - g);
        W.endHi = std::min (b + g, n - 1);
        span = W.endHi - W.startLo;
    }
    // Every window ends where the note stops holding its level and starts after its attack (for
    // a note that fades throughout, where its level changes least).
    const int sustainEnd = sustainEndOf (sample);
    W.startLo = std::max (W.startLo, std::min (attackEndOf (sample), std::max (0, sustainEnd - 3)));
    W.startHi = std::max (W.startHi, W.startLo);
    W.endHi = std::min (W.endHi, sustainEnd);
    W.endLo = std::min (W.endLo, W.endHi);
    W.startHi = std::min (W.startHi, std::max (0, W.endHi - 3));
    W.startLo = std::min (W.startLo, W.startHi);
    span = W.endHi - W.startLo;
    if (span < 4)
        return false;

    const int L = referenceLength < 4 ? 4 : std::min (referenceLength, std::max (4, static_cast<int> (0.8 * span)));

    // Centre the target loop in the windows.
    int start = (W.startLo + W.endHi) / 2 - L / 2;
    int end = start + L;
    if (end > W.endHi)
    {
        start = std::max (W.startLo, W.endHi - L);
        end = W.endHi;
    }
    if (start < W.startLo)
    {
        end = std::min (W.endHi, end + (W.startLo - start));
        start = W.startLo;
    }
    std::tie (start, end) = clampIntoWindows (start, end, W);
    if (end <= start + 2)
        return false;

    if (algorithm != Algorithm::Flux)
    {
        int unusedCrossfade = 0;
        if (findLoopInRegion (engine, sample.audio, sample.sampleRate, algorithm, helixAssistPercent, useSustainWindows,
                              ! useSustainWindows, sample.rootNote, start, end, &unusedCrossfade, analysisLength, &sample))
        {
            const double ratio = static_cast<double> (end - start) / referenceLength;
            if (ratio < 1.0 / 3.0 || ratio > 3.0)
                end = std::max (std::max (start + 2, W.endLo), std::min (start + L, W.endHi));
        }
    }

    snapLoopToBestSeam (sample.audio, start, end, W.startLo, W.startHi, std::max (W.endLo, start + 2), W.endHi);
    std::tie (start, end) = clampIntoWindows (start, end, W);
    if (end <= start + 2)
        return false;

    sample.loopStart = start;
    sample.loopEnd = end;
    sample.hasExistingLoop = true;
    if (helixPending)
    {
        sample.helixAssistPercent = helixAssistPercent;
        sample.crossfadeSamples = 0;
        sample.fluxMode = false;
        sample.helixMode = false;
        sample.helixManualPending = true;
    }
    else if (algorithm == Algorithm::Flux)
    {
        sample.crossfadeSamples = 0;
        sample.crossfadeCurve = "linear";
        sample.fluxMode = true;
        sample.helixMode = false;
        sample.helixManualPending = false;
    }
    else
    {
        sample.crossfadeSamples = widenedCrossfade (sample.crossfadeSamples, end - start);
        sample.fluxMode = false;
        sample.helixMode = algorithm == Algorithm::Helix;
        if (algorithm == Algorithm::Helix)
            sample.helixAssistPercent = helixAssistPercent;
        sample.helixManualPending = false;
    }
    // Placed by its length, not found in this note: the final placement as it will play (before
    // the release, the note's pitch, and a hard seam that joins or a blend that holds its level).
    placeSampleLoopFinally (sample);
    start = toFrameIndex (sample.loopStart);
    end = toFrameIndex (sample.loopEnd);
    if (algorithm != Algorithm::Flux && ! helixPending)
        chooseXrayCrossfadeFor (sample);
    sample.helixLastActionLoopStart = start;
    sample.helixLastActionLoopEnd = end;
    return true;
}

int applyReferenceLoopFractionsToAll (std::vector<SampleModel>& samples, LoopEngine& engine,
                                      FindLoopOptions::Algorithm algorithm, int helixAssistPercent, bool keepCurrentLoop)
{
    std::vector<ReferenceEntry> entries;
    for (size_t i = 0; i < samples.size(); ++i)
        if (juce::String (referenceLabelOf (samples[i])) == "eligible")
            entries.push_back ({ i, static_cast<int> (samples[i].loopEnd - samples[i].loopStart), samples[i].helixManualPending });
    if (entries.size() < 3)
        return 0;

    std::vector<int> lengths;
    for (const auto& e : entries)
        lengths.push_back (e.loopLength);
    std::sort (lengths.begin(), lengths.end());
    const int referenceLength = lengths[lengths.size() / 2];
    if (referenceLength < 2)
        return 0;

    auto ratioOf = [referenceLength] (const ReferenceEntry& e) { return static_cast<double> (e.loopLength) / referenceLength; };
    auto typicalRatio = [] (double r) { return r >= 1.0 / 3.0 && r <= 3.0; };

    std::vector<double> starts, ends;
    for (const auto& e : entries)
    {
        const auto& s = samples[e.index];
        if (typicalRatio (ratioOf (e)) && s.length > 0)
        {
            starts.push_back (static_cast<double> (s.loopStart) / static_cast<double> (s.length));
            ends.push_back (static_cast<double> (s.loopEnd) / static_cast<double> (s.length));
        }
    }
    double startFraction = -1.0, endFraction = -1.0;
    if (starts.size() >= 2)
    {
        std::sort (starts.begin(), starts.end());
        std::sort (ends.begin(), ends.end());
        startFraction = starts[starts.size() / 2];
        endFraction = ends[ends.size() / 2];
    }

    int replaced = 0;
    for (const auto& e : entries)
    {
        if (typicalRatio (ratioOf (e)))
            continue;
        auto& s = samples[e.index];
        const bool useSustainWindows = keepCurrentLoop || (algorithm == Algorithm::Helix && s.autosampleLockedOutputSamples > 0);
        if (applyReferenceLoopFractions (s, engine, algorithm, helixAssistPercent, useSustainWindows, referenceLength,
                                         e.helixManualPending, startFraction, endFraction))
            ++replaced;
    }
    return replaced;
}
} // namespace corvanta
