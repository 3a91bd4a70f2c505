#pragma once

// "Export ZIP": renders every included sample with its loop, writes one WAV per sample (Tonverk+:
// one pooled WAV) and the target's mapping file into one ZIP archive. Runs without a window: the
// main window reads its export strip into ZipExportSettings, asks for the file, and shows the
// outcome's status text and toast; the tests and the benchmark call it directly.
//
// The ZIP is built in a hidden temporary file beside the chosen one and renamed over it only when
// every byte was written, so a failed export keeps the previous archive. The samples are rendered
// a few at a time on every core; each WAV is written once, straight into the archive, in export
// order, from a buffer its worker reuses for the next sample.

#include "model/SampleModel.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>
#include <vector>

struct ZipExportSettings
{
    int targetId = 2;                   // EXPORT list id, 1..8
    int formatId = 2;                   // format list id
    int tailModeId = 2;                 // 1 "Cut at LoopEnd (+32)", 2 "Original (As Is)"
    double exportPeakDb = -0.1;         // PEAK; clamped to -3.0..-0.1
    bool loopOnly = false;
    bool loopOnRelease = true;
    bool loopModeEnabled = true;        // the header's Loop / One Shot choice
    bool releaseTailToggleOn = true;
    int loopCreatorAlgorithm = 2;       // 0 Flux, 1 X-ray, 2 Helix
    /** The NAME text trimmed, or the base name derived from the samples when that is empty. */
    juce::String presetBaseName;
    juce::String targetText;            // shown in the toast
    juce::String formatText;            // shown in the toast
    /** The DecentSampler background; left out of the ZIP when it does not exist. */
    juce::File decentBackgroundImage;
    /** Deflate level of the mapping files (audio entries are stored). */
    int zipCompressionLevel = 9;
    /** After a rate change the loop is re-placed where the converted audio joins best; off, the
        points are only scaled (kept for comparison in the benchmark). */
    bool seamPreservingConversion = true;
    /** Threads the rendering and the rate conversion use (0: every core); the bytes are the same
        for any number. */
    int resampleWorkers = 0;
    /** Called on the exporting thread as each sample's WAV is written and before the archive is
        finished, with the share done (0..1) and what is being done; may be empty. */
    std::function<void (double done, const juce::String& what)> progress;
    /** Set by another thread to stop the export between two rounds of samples: nothing is put in
        place of the target, and the outcome says it was cancelled. May be null. */
    const std::atomic<bool>* cancel = nullptr;
};

struct ZipExportOutcome
{
    bool zipWritten = false;
    juce::String status;                // the status line's text
    juce::File zipFile;
    // The result toast (only when zipWritten).
    juce::String presetName;
    int64_t zipBytes = 0;
    int fileCount = 0;                  // WAV files, or regions of the pooled WAV
    bool pooled = false;
    /** The samples whose audio is in the archive, as indices into the list, in export order (only
        when zipWritten): what a target or Loop only left out is not among them. */
    std::vector<int> writtenSamples;
};

/** The chosen file with ".zip" as its extension unless it already has it (any case). */
juce::File withZipExtension (const juce::File& chosen);

/** The preset name in the save dialog: the base name without a "consolidated" suffix, sanitised,
    "Corvanta Export" when empty, plus ".zip". */
juce::String exportZipDefaultFileName (const juce::String& presetBaseName);

/** What the export changes in the list before it renders anything, alone: each sample's velocity
    and grouping fields from its name and each exported sample's exportName. An export of the list
    this leaves makes the same changes again, so a caller may settle the list here and export a
    copy of it elsewhere. False when no sample is included in the export. */
bool prepareZipExport (std::vector<SampleModel>& samples, const ZipExportSettings& settings);

/** The export itself into `zipFile` (used as given; apply withZipExtension first). Rewrites each
    exported sample's exportName and the list's velocity and grouping fields. */
ZipExportOutcome runZipExport (const juce::File& zipFile, std::vector<SampleModel>& samples,
                               const ZipExportSettings& settings);
