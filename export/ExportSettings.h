#pragma once

// What the export strip's settings mean: the target and format tables, the depth a format gives a
// sample, which samples an OP-XY export keeps, when a release tail is rendered, and the estimated
// size of the export that the header shows. Pure functions over the sample list; the main window
// reads its controls and calls them on the message thread, the ZIP export and the tests do too.

#include "export/ExportSet.h"
#include "model/SampleModel.h"

#include <juce_core/juce_core.h>

#include <optional>
#include <vector>

/** Target ids of the EXPORT list. */
enum ExportTargetId
{
    exportTargetOpXy = 1,
    exportTargetTonverk = 2,
    exportTargetBento = 3,
    exportTargetSfz = 4,
    exportTargetExs = 5,
    exportTargetWav = 6,
    exportTargetDecentSampler = 7,
    exportTargetTonverkPlus = 8
};

/** Format id of "Original (import file)": the sample's own rate and source depth. */
inline constexpr int exportFormatOriginal = 4;

/** Frames of silence between two regions of the Tonverk+ pooled WAV. */
inline constexpr int tonverkPoolGapFrames = 4800;

/** One item of a list: its id and its text. */
struct ExportChoice
{
    int id = 0;
    juce::String text;
};

/** The EXPORT list in its shown order (Bento, Decent Sampler, Logic EXS, OP-XY, SFZ, Tonverk,
    Tonverk+, WAV). */
std::vector<ExportChoice> exportTargetChoices();

/** The text of a target id in the EXPORT list; empty for an unknown id. */
juce::String exportTargetText (int targetId);

/** "op-xy", "tonverk", "bento", "other" (SFZ), "exs", "wav", "decent", "tonverk_cv"; "other" for
    an id outside 1..8. */
juce::String exportTargetIdString (int targetId);

/** The format list for the current samples and target, in fill order. */
std::vector<ExportChoice> exportFormatChoices (bool originalAllowed, bool targetIsOpXy);

/** The text of a format id; empty for an unknown id. */
juce::String exportFormatText (int formatId);

/** 48000 for ids 2 and 3, 22050 for 7, 11025 for 8, else 44100 (id 4 uses the sample's rate). */
double exportFormatSampleRate (int formatId);

/** The requested depth: the source depth for "Original" of a directly imported lossless file,
    else 24 for ids 4, 2 and 5 and 16 for the rest. */
int exportFormatBitDepth (int formatId, const SampleModel& sample);

/** The source-depth rule for a directly imported lossless file (24 when unknown, 8..32), else 24. */
int sourceBitDepthForExport (const SampleModel& sample);

/** True when some sample came straight from a lossless file and none is autosampled. */
bool isOriginalExportFormatAllowed (const std::vector<SampleModel>& samples);

/** A format id the list offers: 4 only when original is allowed (else 2), 6 becomes 2, 7 and 8
    only for OP-XY (else 1), 0 and ids above 8 become 2. */
int validExportFormatForTarget (int formatId, bool originalAllowed, bool targetIsOpXy);

/** The key of the format list's contents: 2048 + original allowed + 2 for OP-XY. */
int exportFormatComboKey (bool originalAllowed, bool targetIsOpXy);

/** The defaults a target switches to; format and tail always, LOOP ON RELEASE only when set. */
struct ExportTargetDefaults
{
    int formatId = 2;
    int tailModeId = 2;
    std::optional<bool> loopOnRelease;
};

/** None for an id outside 1..8. */
std::optional<ExportTargetDefaults> exportTargetDefaults (int targetId);

/** The Release tail applies to a sample: the toggle is on, the loop creator is not Flux (0), the
    sample is not in Flux mode and has a loop. */
bool isReleaseTailActiveForSample (const SampleModel& sample, bool releaseTailToggleOn, int loopCreatorAlgorithm);

/** The looped flag of the export: a stored loop of at least two frames, the header in Loop mode and
    the sample not a one-shot. */
bool isSampleExportedLooped (const SampleModel& sample, bool loopModeEnabled);

/** How many samples the export would write with a Helix range that is still pending (set, and
    waiting for Apply Helix): included, exported looped, Helix-pending. Such a loop is the range as
    drawn, without the seam Helix makes, and may jump at the wrap. */
int pendingHelixRangeCount (const std::vector<SampleModel>& samples, bool loopModeEnabled);

/** The question Export ZIP asks before it writes pending Helix ranges, and the status line when
    the user answers Cancel. */
inline constexpr const char* pendingHelixExportTitle = "Export ZIP - Pending Helix";
inline constexpr const char* pendingHelixExportAnyway = "Export anyway";
juce::String pendingHelixExportQuestion (int pendingCount);
juce::String pendingHelixExportSkippedText (int pendingCount);

/** OP-XY keeps one sample per note of the set: the first take of its top layer (of layers named by
    the same velocity, the first in the list). Returns the kept list positions in list order;
    `skipped` (optional) receives how many of the selection were dropped (samples without audio
    are never kept). */
std::vector<int> opXyKeptSelection (const ExportSet& set, const std::vector<int>& selection, int* skipped = nullptr);

/** Every sample gets the export name the export would give it for the target: its layer's
    velocity and its take as the export decides them over the whole list, after the velocities
    and grouping were derived again. */
void applyExportNamesForTarget (std::vector<SampleModel>& samples, const juce::String& targetIdString,
                                const juce::String& baseName);

//==================================================================================================
// Size estimate.

struct ExportFrameEstimate
{
    int64_t frames = 0;
    int channels = 1;
    int bitDepth = 16;
};

/** The focused card's trims applied to every sample (its "Batch all" toggles). */
struct ExportTrimOverride
{
    bool startBatch = false;
    bool endBatch = false;
    int trimStart = 0;
    int trimEnd = 0;
    bool startUseFade = false;
    bool endUseFade = false;
};

/** The frames, channels and written depth one sample's WAV will have. */
ExportFrameEstimate exportFrameEstimate (const SampleModel& sample, bool loopModeEnabled, int formatId, bool cutTail,
                                         bool loopOnly, const juce::String& targetIdString,
                                         const std::optional<ExportTrimOverride>& trimOverride);

/** The export strip's settings the estimate reads. */
struct ExportEstimateSettings
{
    int targetId = exportTargetTonverk;
    int formatId = 2;
    bool cutTail = false;           // TAIL id 1
    bool loopOnly = false;
    bool loopModeEnabled = true;
};

/** The estimate of the header: bytes of PCM in the bundle, and whether a cut trim is pending. */
struct ExportSizeEstimate
{
    int64_t bytes = 0;
    bool cutTrimPending = false;
};

/** The override of the focused card when one of its Batch toggles is on, else none. */
std::optional<ExportTrimOverride> activeTrimOverride (const ExportTrimOverride& focusedCard);

ExportSizeEstimate estimateExportSize (const std::vector<SampleModel>& samples, const ExportEstimateSettings& settings,
                                       const std::optional<ExportTrimOverride>& trimOverride);

/** "3 Samples | ~1.2 MB", plus " | cut preview" when a cut trim is pending. */
juce::String exportSizeEstimateText (int sampleCount, const ExportSizeEstimate& estimate);

/** The size label's tooltip; `focused` is the focused sample when there is one. */
juce::String exportSizeEstimateTooltip (const SampleModel* focused, const ExportSizeEstimate& estimate,
                                        const std::optional<ExportTrimOverride>& trimOverride);
