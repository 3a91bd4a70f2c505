#pragma once

// Finding the audio file a mapping file (EXS, SFZ) names: the path as written, beside the mapping,
// in the sampler library folders (directly and by file name anywhere up to six levels below
// them), and finally a large .caf file beside the mapping.
//
// Only regular files count as found: a folder is no sample, and a FIFO or device named by a
// mapping would block or never end when decoded. Nothing here opens a file; the audio decoder
// opens what this returns.
//
// Library folders are indexed by file name once per process (sampleFileIndexFor); the index
// cache is shared by all threads and guarded by one lock.

#include "base/KeyedStringHash.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <map>
#include <memory>
#include <unordered_map>
#include <unordered_set>

/** Lower-case file name (with extension) -> full path of the first such file met breadth-first. */
using SampleFileIndex = std::unordered_map<juce::String, juce::String>;

/** What one import run has already looked up: each resolved (mapping file, sample path) pair and
    each folder's .caf listing. An instrument names the same sample in many zones and keeps its
    samples in one folder, so with this every distinct path is resolved once and every folder is
    listed once per run instead of once per zone. Use it on one thread; the files may change
    between runs, so it lives no longer than one. */
struct MappedPathLookups
{
    std::map<juce::String, juce::File> resolved;
    std::map<juce::String, juce::Array<juce::File>> cafListings;
    /** The run's cancel token (may be null): a library walk stops at it, folder by folder, and
        what a stopped search did not find is neither remembered here nor indexed. The owner of
        the token sets it for the time it searches and clears it before the lookups move on. */
    const std::atomic<bool>* cancel = nullptr;
    // Per mapping folder: its library folders; per folder searched: the lower-case names directly
    // in it. A sample that is missing is then looked for once per folder, not with a round of
    // file-system queries per zone.
    std::map<juce::String, juce::Array<juce::File>> libraryFolders;
    std::map<juce::String, std::unordered_set<juce::String, corvanta::KeyedStringHash>> folderNames;
};

/** The audio file for a sample path stored in `mappingFile`, or an empty File. With `lookups`,
    answers already found in this run are reused. */
juce::File resolveMappedSamplePath (const juce::File& mappingFile, const juce::String& samplePath,
                                    MappedPathLookups* lookups = nullptr);

/** Existing sampler library folders for a mapping file, in search order, without duplicates. */
juce::Array<juce::File> appendSamplerLibraryFolders (const juce::File& mappingFile);

/** The file named `name` directly in `folder` or anywhere in its index; an empty File otherwise. */
juce::File findInSampleFileIndex (const juce::File& folder, const juce::String& name);

/** The folder's index, built on first use and kept for the life of the process. The walk goes at
    most six levels down, follows no symbolic links to folders and reads no file contents. It
    looks at `cancel` before each folder: a stopped walk returns null and leaves nothing cached,
    so the next search walks the whole tree. */
std::shared_ptr<const SampleFileIndex> sampleFileIndexFor (const juce::File& folder,
                                                           const std::atomic<bool>* cancel = nullptr);

/** The .caf files directly beside the mapping file larger than 65,536 bytes, by name. */
juce::Array<juce::File> findCafAlternative (const juce::File& mappingFile);

/** The best-named of those .caf files for the sample path (a violin sample never picks a cello
    file), or an empty File. With `lookups`, the folder is listed once per run. */
juce::File pickCafAlternative (const juce::File& mappingFile, const juce::String& samplePath,
                               MappedPathLookups* lookups = nullptr);

/** -500000 when one text names only the violin family (violin, viola) and the other only the
    cello family (cello, bass); else 0, and 0 when either is empty. */
int instrumentFamilyPenalty (const juce::String& a, const juce::String& b);

/** How well a .caf file's name (lower case, no extension) fits the instrument's and the sample's
    names (the same): family penalties, shared words of four or more letters, containment. */
int cafAlternativeScore (const juce::String& instrument, const juce::String& sample, const juce::String& candidate);

/** Both paths non-empty and equal ignoring case. */
bool isSamePathIgnoringCase (const juce::String& a, const juce::String& b);
