#pragma once

// The entry of the import: which files are accepted, how folders expand, the level fix-up of a
// freshly decoded sample, and the job context (cancel token, generation, progress, message) that
// the import's workers report through. Everything here is headless and runs on any thread, except
// where a comment says otherwise.

#include "model/SampleModel.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>

/** True for the extensions the import takes: .wav .aif .aiff .flac .caf .sfz .exs .elmulti, any
    case. The extension starts at the last '.' of the file name; a '.' in a folder name does not
    count. Existence is not tested. */
bool isSupportedImportFile (const juce::File& file);

/** The accepted files of the items: folders are searched recursively (symbolic links followed
    without cycles), other items are kept when accepted. More than one file: sorted by full path,
    ignoring case, stably; duplicates stay. A file or folder inside a folder whose name is not
    UTF-8 cannot be opened through a juce::File: it is left out, and its name (read as Latin-1;
    folders with a trailing "/") is added to `leftOut` when given; so is an item itself whose name
    is not UTF-8 (see unreadableItemName). */
/** Empty unless `item`'s path is not UTF-8 (a dropped or chosen file whose name, or a folder's on
    its way, is in another encoding) and names a folder or a file the import would take: then its
    name read as Latin-1, a folder's with a trailing "/". */
juce::String unreadableItemName (const juce::File& item);

juce::Array<juce::File> collectImportFiles (const juce::Array<juce::File>& items, juce::StringArray* leftOut = nullptr);

/** What the window says about files `collectImportFiles` left out; empty when there are none. */
juce::String leftOutImportFilesText (const juce::StringArray& leftOut);

/** Level fix-up of a freshly decoded sample: one gain for all channels, so that the loudest
    channel peaks at -3 dBFS (0.70794576) and the balance between channels is kept. A buffer whose
    peak is at most 1e-8 is left alone. The gain is kept in importLevelGain, so the level the
    file was recorded at stays known. The rendered loop buffer is emptied. */
void normalizeImportedSample (SampleModel& sample);

/** "42s" below a minute, else "2m 07s"; seconds are rounded, negatives count as 0. */
juce::String formatEtaText (double seconds);

/** label + " " + done + "/" + count + "  |  ETA " + formatEtaText (remaining), where remaining =
    elapsed x (1 / fraction - 1) (0 at a fraction of 0.0001 or below). */
juce::String formatProgressWithEta (const juce::String& label, int done, int count, double fraction, double elapsed);

/** The state one import worker shares with its owner: a fresh one per job. */
struct ImportJobContext
{
    std::atomic<bool> cancel { false };
    uint64_t generation = 0;
    std::atomic<double> progress { 0.0 }; // 0..1; below 0 shows a spinner

    void setMessage (const juce::String& text);
    juce::String getMessage() const;

    bool isCancelled() const noexcept { return cancel.load(); }

private:
    mutable std::mutex messageLock;
    juce::String message;
};

/** Progress of one job run against its start time. The clock is injectable for tests. */
struct ImportAnalysisProgress
{
    using Clock = std::function<double()>; // seconds, monotonic
    ImportJobContext* context = nullptr;
    double startSeconds = 0.0;
    Clock clock;
    // For an owner with a context of its own: its cancel token, and where progress and message go.
    const std::atomic<bool>* cancel = nullptr;
    std::function<void (double fraction, const juce::String& message)> publish;

    double now() const;
    bool isCancelled() const noexcept;
};

/** The steady clock in seconds. */
double importSteadySeconds();

/** Publishes done / total into the context's progress and its message as
    formatProgressWithEta (label, done, total, fraction, elapsed). */
void reportImportAnalysisProgress (ImportAnalysisProgress& progress, int done, int total, const juce::String& label);
