#pragma once

// The arithmetic of the editor's loop jobs, apart from their threads: what a Find loop searches
// (options and the windows its result must stay inside) and how its result is written back, where
// Apply to all places each sample's loop before its search, what the search pass does to one
// sample, how Apply Helix maps the focused range onto every sample, and the loop creator's
// algorithm written onto every looped sample.
//
// Threads: pure functions of their arguments. The job controller (EditorLoopJobs.h) calls the
// planning on the message thread or on its worker with copies of the samples, and the writers on
// the message thread with the live records.

#include "editor/LoopPreview.h"
#include "loop/LoopEngine.h"
#include "model/SampleModel.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

namespace corvanta
{
/** How Apply to all and Apply Helix treat each sample's loop region. */
enum class ApplyToAllRegionPolicy
{
    UseFocusedSample = 0, ///< every sample gets the reference's region scaled to its length
    KeepPerSample = 1     ///< a sample with a loop keeps its own region
};

/** The editor mode and the loop creator's settings, read when a job starts or a result lands. */
struct LoopCreatorSettings
{
    bool expertMode = false;
    int algorithm = 2; ///< FindLoopOptions::Algorithm: Flux 0, X-ray 1, Helix 2
    int helixAssistPercent = 40;
    int helixBlendPreset = 3;
};

/** Search windows: a loop start lies in [startLo, startHi], an exclusive loop end in [endLo, endHi]. */
struct LoopWindows
{
    int startLo = 0, startHi = 0, endLo = 0, endHi = 0;
};

//==================================================================================================
// Find loop for the focused sample.

/** Everything one Find loop search needs, copied from the sample and the loop creator at its start.
    The audio is shared with the sample, not copied; it also tells, when the result lands, whether
    the record is still the one the search started from. */
struct FindLoopTask
{
    uint64_t generation = 0;
    int sampleIndex = -1;
    int64_t launchLoopStart = 0;
    int64_t launchLoopEnd = 0;
    bool launchHelixManualPending = false;
    bool launchHadLoop = false; ///< the sample's `hasExistingLoop` when the search started
    bool refinesExistingLoop = false; ///< Easy editor and the search refines the existing loop
    bool helixRangeLocked = false;    ///< Easy, Helix, an autosampled note with a locked length
    FindLoopOptions options;
    bool hasLoopHint = false;
    LoopWindows hint;   ///< windows around the existing loop (all 0 without a hint)
    LoopWindows anchor; ///< the anchor windows, or the Easy windows
    int algorithm = 2;
    SharedAudioBuffer audio;
    double sampleRate = 0.0;
    int rootNote = -1;
    juce::String fileName;
};

/** A search's result already written into the worker's copy of its sample, with the header's seam
    quality of that loop: writing a result judges the loop as played (renders it several times), so
    the worker does it and the message thread only copies the loop fields over. The copy holds the
    render of the loop written. */
struct FinishedFindLoop
{
    SampleModel sample;           ///< the worker's copy with the result written in
    LoopCreatorSettings settings; ///< the loop creator's settings it was written with
    float seamQuality = 0.0f;     ///< focusedSeamQualityOf the sample on that render
};

/** What the search hands back: its task (the audio stays shared, never copied), the search's
    result and, when the worker wrote it, the finished sample. */
struct FindLoopTaskResult
{
    FindLoopTask task;
    LoopSearchResult search;
    std::shared_ptr<const FinishedFindLoop> finished;
};

/** The sample's existing loop is too early or too short to refine (Easy editor, more than 2048
    frames, not a locked Helix range); the Expert editor trusts every loop. */
bool isExistingLoopImplausible (const SampleModel& sample, bool expertMode, bool helixRangeLocked);

/** Find loop refuses an Expert Helix range that is still pending and was not moved since the last
    Helix action. */
bool isUnchangedPendingHelixRange (const SampleModel& sample, const LoopCreatorSettings& settings);

/** The options and windows of a Find loop on `sample` (generation left 0). */
FindLoopTask planFindLoop (const SampleModel& sample, int sampleIndex, const LoopCreatorSettings& settings);

/** Runs the task's search synchronously on the calling thread. */
LoopSearchResult runFindLoopSearch (const FindLoopTask& task);

/** Writes a found loop into the sample: windows, best seam, the late-start limit, and the loop
    settings by the algorithm searched with and the loop creator's algorithm now. */
void applyFindLoopResultToSample (SampleModel& sample, const FindLoopTaskResult& result, const LoopCreatorSettings& now);

/** The header's seam quality of the sample's loop, 0..1 (1 = perfect): the card's seam score
    (computeSeamQuality) over 100, judged as played on the render `render` names when that is a
    render of the loop as it is now (else on the audio). */
float focusedSeamQualityOf (const SampleModel& sample, const RenderedLoopStamp& render = {});

/** Writes the result into `copy` (applyFindLoopResultToSample), renders the loop it leaves and
    scores it as played, with `settings` as the loop creator's settings when the result lands. Any
    thread. */
FinishedFindLoop finishFindLoopResult (SampleModel copy, const FindLoopTaskResult& result, const LoopCreatorSettings& settings);

/** Copying `finished`'s loop fields into `live` gives what writing the result into `live` with `now`
    would: the record is the one the search started from, everything the writer reads of it is
    unchanged, and so are the settings. */
bool finishedResultFits (const SampleModel& live, const FindLoopTask& task, const FinishedFindLoop& finished,
                         const LoopCreatorSettings& now);

/** "Great", "Good", "Fair" or "Poor" for a seam quality (1 = perfect): the card's word
    (seamWordForScore). */
juce::String seamQualityWord (float quality);

//==================================================================================================
// Apply to all.

/** A reference loop as fractions of the reference's length; the end keeps at least 2 frames past
    the start. */
std::pair<double, double> loopFractionsOf (int64_t loopStart, int64_t loopEnd, int64_t length);

/** The settings one Apply to all carries from its start to every sample. */
struct ApplyToAllTask
{
    int referenceIndex = -1;
    double startFraction = 0.0;
    double endFraction = 0.0;
    int algorithm = 2;
    bool isHelix = true;
    bool isFlux = false;
    int referenceHelixAssistPercent = 40;
    int referenceHelixBlendPreset = 3;
    int creatorHelixAssistPercent = 40;
    bool expertMode = false;
    int referenceCrossfadeSamples = 0;
    juce::String referenceCrossfadeCurve { "linear" };
    bool keepPerSample = false;
    bool referenceSettled = false; ///< the reference's loop needs no new search
};

/** One planned loop. */
struct ApplyToAllWindow
{
    int sampleIndex = -1;
    int64_t loopStart = 0;
    int64_t loopEnd = 0;
    int crossfadeSamples = 0;
    bool fluxMode = false;
    bool helixMode = false;
    bool valid = false; ///< loopEnd > loopStart + 2
};

ApplyToAllTask makeApplyToAllTask (const SampleModel& reference, int referenceIndex, const LoopCreatorSettings& settings,
                                   ApplyToAllRegionPolicy policy);

/** The planned loop of one sample; none for a settled reference. */
std::optional<ApplyToAllWindow> planApplyToAllWindow (const SampleModel& sample, int sampleIndex, const ApplyToAllTask& task);

/** Writes a planned loop into its sample (the first message-thread step). */
void storeApplyToAllWindow (SampleModel& sample, const ApplyToAllWindow& window, const ApplyToAllTask& task);

/** The search pass on one sample: repairs a loop too short to search, runs the per-sample Find
    loop and carries the reference's crossfade over. */
void refineApplyToAllSample (LoopEngine& engine, SampleModel& sample, int sampleIndex, const ApplyToAllTask& task);

/** Sets a looped sample to the loop creator's algorithm without searching. Returns whether the
    sample has a loop (and was set). */
bool applyLoopAlgorithmToSample (SampleModel& sample, const LoopCreatorSettings& settings);

//==================================================================================================
// Apply Helix.

struct HelixRangeAssignment
{
    int sampleIndex = -1;
    int64_t loopStart = 0;
    int64_t loopEnd = 0;
};

/** The reference's range is new to Helix: not set by hand, and pending or moved since the last
    Helix action. */
bool isHelixReferenceRangeEdited (const SampleModel& reference);

/** The Helix range of one sample: the reference fractions of its length, or its own loop with
    KeepPerSample. */
HelixRangeAssignment mapHelixRange (const SampleModel& sample, int sampleIndex, double startFraction, double endFraction,
                                    bool keepPerSample);

/** Writes a mapped range into its sample and switches it to Helix. */
void writeHelixRange (SampleModel& sample, const HelixRangeAssignment& range, int helixAssistPercent, int helixBlendPreset);

/** Copies the loop and loop-tool fields (points, crossfade, modes, Helix state) from a worker's
    copy into the live record; nothing else of the record. */
void copyLoopFields (SampleModel& to, const SampleModel& from);

/** The record is the one a job copied: same audio storage and the loop points it had. */
bool isSameRecord (const SampleModel& live, const SharedAudioBuffer& audio, int64_t loopStart, int64_t loopEnd);
} // namespace corvanta
