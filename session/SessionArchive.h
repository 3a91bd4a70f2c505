#pragma once

// The session archive (".corvanta"): a ZIP holding `session.json` (deflated) and one 24-bit WAV
// per sample under `audio/` (stored), or a folder named with that extension holding the same files,
// which opens in place. Writing and reading run without a window: the `ui` object of the editor is
// passed in and handed back as it is; the main window captures and applies it.
//
// Both sides protect what the user has: the writer finishes the whole archive before the target is
// touched and then renames it into place; the reader decodes every sample before anything is
// returned. Neither stages anything on the disk: the writer makes each WAV once, in memory, and
// stores it straight into the archive; the reader reads each named entry straight from the archive
// into memory and decodes it there. Both spread the audio work over the helper pool
// (base/ParallelFor) and run on the calling thread otherwise: the window calls them on a worker.

#include "model/SampleModel.h"
#include "model/ZipArchiveReader.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>
#include <optional>
#include <vector>

inline constexpr const char* sessionFileExtension = ".corvanta";
inline constexpr const char* sessionAppVersion = "1.1.1";

/** The file with ".corvanta" as its extension (take -> take.corvanta, take.zip -> take.corvanta). */
juce::File withSessionExtension (const juce::File& file);

/** "sample-0001.wav" for index 0; more digits from 10000 on. */
juce::String sessionWavName (int index);

/** Local time in ISO 8601 with milliseconds and the UTC offset ("Z" for none). */
juce::String sessionTimestamp (juce::Time time);

/** One loop snapshot as stored in `loopSnapshots` and the batch slots, keys in file order. */
juce::var loopSnapshotToVar (const LoopSnapshot& snapshot);

/** A snapshot read with the session's missing-key rules; not an object gives the defaults. */
LoopSnapshot loopSnapshotFromVar (const juce::var& value);

/** The sample object of `session.json` (46 keys in file order). */
juce::var sampleToSessionVar (const SampleModel& sample, const juce::String& audioFile);

/** The rate a session WAV is written at: the sample's rate when finite and at least 1000, else 48000. */
double sessionWavSampleRate (const SampleModel& sample);

/** What the reader accepts when it reads an archive: entries, names, sizes, the whole, and
    session.json's own size. The writer checks the same limits. */
ZipReadLimits sessionReadLimits();

/** Why an archive with these parts could not be opened again by the reader, or nothing when it
    could: `json` is session.json as it will be written, `sampleFrames` and `sampleChannels` the
    stored WAVs' shapes in list order. (The reader needs no free disk space: only the limits count.) */
std::optional<juce::String> sessionArchiveRefusal (const juce::String& json, const std::vector<int64_t>& sampleFrames,
                                                   const std::vector<int>& sampleChannels,
                                                   const ZipReadLimits& limits = sessionReadLimits());

/** The share of a write or a read done so far (0..1), told on the thread that writes or reads. */
using SessionProgress = std::function<void (double done)>;

/** Writes the archive. An archive that the reader with `limits` would refuse is not written: false,
    with the reason, before anything is created. On failure returns false with one of the
    session's error texts (the system's reason after it where there is one); the target is
    unchanged and nothing is left behind. `cancel`, when given, is watched between samples: once
    set, the write stops as a failure ("Session save cancelled."). */
bool writeSessionArchive (const juce::File& target, const std::vector<SampleModel>& samples, const juce::var& ui,
                          juce::String& error, const ZipReadLimits& limits = sessionReadLimits(),
                          const std::atomic<bool>* cancel = nullptr, const SessionProgress& progress = {});

/** A session read from disk, ready to install. */
struct LoadedSession
{
    juce::File sessionPath;             // the archive or folder, with the session extension
    std::vector<SampleModel> samples;
    juce::var ui;                       // the `ui` value as stored (void when absent)
};

/** Reads an archive or a session folder (which loads in place). On failure returns none with the
    error text. `cancel`, when given, is watched between samples: once set, the read stops as a
    failure ("Session load cancelled."). */
std::optional<LoadedSession> readSessionArchive (const juce::File& source, juce::String& error,
                                                 const ZipReadLimits& limits = sessionReadLimits(),
                                                 const std::atomic<bool>* cancel = nullptr, const SessionProgress& progress = {});

/** Unpacks a ZIP into `folder`: plain files and folders only, every entry inside the folder, no
    entry larger than it declares, the declared total within the volume's free space. False with a
    reason otherwise. */
bool unpackSessionArchive (const juce::File& archive, const juce::File& folder, juce::String& reason,
                           const ZipReadLimits& limits = sessionReadLimits());
