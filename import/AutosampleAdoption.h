#pragma once

// The headless rules of handing autosampled notes to the editor and of adopting the import job's
// result: the hand-over's algorithm choice and zone smoothing settings, the settings a finished
// Easy Helix import gives its loops, the re-seed of locked notes with the autoloop log, and what
// the finish does next (the note Find loop runs on, the new notes a batch Find loop covers, the
// status line). Message thread, except the log writer, which any thread may call.

#include "loop/LoopEngine.h"
#include "loop/ZoneSmoothing.h"
#include "model/SampleModel.h"

#include <juce_core/juce_core.h>

#include <vector>

/** The algorithm an Autosampler run names: "flux" Flux, "xray" X-ray, anything else Helix (text
    trimmed, any case). Exactly "helix" also asks for the full Helix assist. */
struct AutosampleAlgorithmChoice
{
    int algorithm = 2;
    bool fullHelixAssist = false;
};
AutosampleAlgorithmChoice parseAutosampleLoopAlgorithm (const juce::String& text);

/** The zone smoothing the hand-over runs when the Autosampler asks for it. */
corvanta::ZoneSmoothingSettings autosampleHandoverZoneSmoothing();

/** Loop mode, Helix and the Easy editor: every looped note takes the Helix settings (assist 100
    with easyHelix, else `assist`). */
void applyHelixSettingsToAdoptedLoops (std::vector<SampleModel>& samples, int assist, int blendPreset);

/** A locked note whose loop the algorithm placed, 800 frames or longer: re-seeded into the Easy band. */
bool isAutoloopReseedEligible (const SampleModel& sample);

/** The log's header: the local time (date, 12-hour clock with seconds), then
    " === Autosample-Import (" + count + " samples) ===". */
juce::String autoloopLogHeader (const juce::Time& time, int count);

/** One note's line; `before` is the loop before the re-seed. */
juce::String autoloopLogSampleLine (const SampleModel& sample, bool eligible, int64_t beforeStart, int64_t beforeEnd);

/** "Corvanta-autoloop-diag.log" in the folder "Logs" of the data folder. */
juce::File autoloopDiagnosticLogFile();

/** Appends the line (or lines) with every line ending in CR LF; a log that cannot be written is skipped. */
void appendAutoloopDiagnosticLog (const juce::String& line);

/** Marks the notes one-shot or not, re-seeds the eligible ones and writes the header and one line
    per note (in the given order) to the autoloop log. */
void prepareAdoptedSamples (std::vector<SampleModel>& newSamples, bool loopMode);

/** The note a Flux import runs Find loop on: from the last backwards, a note 42 with a loop of
    more than 2 frames whose name holds "f#1", "fsharp1" or "f sharp 1" (any case); else the last
    note 42 with such a loop; -1 when there is none. With `among`, only those positions (in list
    order) are looked at. */
int findFSharpOneLoopTarget (const std::vector<SampleModel>& samples, const std::vector<int>* among = nullptr);

/** The positions of the new notes in the list, in list order: each key counted as often as it
    occurs in newKeys and matched that many times. */
std::vector<int> positionsOfNewSamples (const std::vector<SampleModel>& samples, const juce::StringArray& newKeys,
                                        juce::String (*identityKey) (const SampleModel&));

/** The first index whose identity key equals key; -1 for an empty key or none. */
int findSampleByIdentityKey (const std::vector<SampleModel>& samples, const juce::String& key,
                             juce::String (*identityKey) (const SampleModel&));

/** "Autosampling import complete: " + n + " sample(s)" and the suffix for the mode; sets
    awaitingHelixApply for Expert Helix loops. */
juce::String autosampleImportCompleteText (int newCount, bool loopMode, bool expertMode,
                                           corvanta::FindLoopOptions::Algorithm algorithm, int loopsFound,
                                           bool& awaitingHelixApply);

/** What the finish of an adoption needs once the cards are built. */
struct AutosampleImportFinish
{
    int newCount = 0;
    bool loopMode = true;
    int loopsFound = 0;
    corvanta::FindLoopOptions::Algorithm algorithm = corvanta::FindLoopOptions::Algorithm::Helix;
    // Where the adopted notes stand in the list, in list order. Positions, not identity keys: a
    // run rendered again under the same names has the same keys as the notes already there, and
    // a look-up by key would reach those older notes and the loops the user set on them.
    std::vector<int> newPositions;
    int referencePosition = -1; // the reference note's position in loop mode, else -1
    bool rootNotesConflict = false;
    juce::String failure; // the analysis failed: the notes came in as far as it got, said with this text
};
