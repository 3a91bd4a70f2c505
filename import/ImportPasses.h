#pragma once

// The passes of one import run, headless. The run has two halves:
//
// - planImport (a worker): sorts the file list into the .elmulti mapping, EXS and SFZ
//   instruments and plain audio, parses the mappings (an SFZ include tree of tens of thousands
//   of regions takes a while) and decides whether a question must be asked first (articulation,
//   variant, sub-articulation, EXS articulation) or a status ends the run. The remembered answers
//   live in ImportChoiceMemory, owned by the caller; a worker plans on a copy of it, and the
//   questions are put to the user on the message thread once the plan is back.
// - decodeImportPlan (a worker): the SFZ, EXS and plain-audio passes in that order: path search,
//   decoding, slicing, the level fix-up and stereo pairing, with progress and the texts the
//   finish shows. It reads only the plan and checks the cancel token between files.
//
// The finish texts (empty result, merged pairs) are pure functions below.

#include "import/ExsReader.h"
#include "import/ImportEntry.h"
#include "import/MappedPathResolution.h"
#include "import/SfzReader.h"
#include "model/AudioFileLoading.h"
#include "model/SampleModel.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

/** The answers of the mapping choosers, kept between runs. */
struct ImportChoiceMemory
{
    juce::File pendingSfzFile;
    juce::String pendingSfzArticulation, pendingSfzVariant, pendingSfzSubArticulation;
    juce::File pendingExsFile;
    juce::String pendingExsArticulationKey;
    juce::StringArray pendingExsGroupNames;

    void clearSfz();
    void clearExs();

    bool operator== (const ImportChoiceMemory& other) const;
    bool operator!= (const ImportChoiceMemory& other) const { return ! (*this == other); }
};

using ImportChoiceList = std::vector<std::pair<juce::String, int>>;

/** One question to put to the user before the run can decode. */
struct ImportChoiceQuestion
{
    enum class Kind
    {
        sfzArticulation,
        sfzVariant,
        sfzSubArticulation,
        exsArticulation
    };

    Kind kind = Kind::sfzArticulation;
    juce::File mappingFile;
    juce::String title, intro;
    ImportChoiceList entries;
    juce::String articulation;                 // sfzVariant and sfzSubArticulation: the captured answer
    juce::String variant;                      // sfzSubArticulation: the captured answer
    std::vector<juce::StringArray> groupLists; // exsArticulation: aligned with entries
};

/** The SFZ regions of one file that the decode takes. */
struct SfzDecodeItem
{
    juce::File sfzFile;
    std::vector<SfzRegion> regions;
};

struct ImportPlan
{
    enum class Outcome
    {
        decode,   // run decodeImportPlan, then show the import-mode dialog
        elmulti,  // the .elmulti branch alone
        ask,      // show `question`
        status,   // show `statusText`, nothing else
        rerun     // a remembered choice no longer applies: run again at once with the same files
    };

    Outcome outcome = Outcome::decode;
    juce::Array<juce::File> files;
    juce::File elmultiFile;
    juce::String statusText;                 // status / also "Importing SFZ mapping..." on decode
    std::optional<ImportChoiceQuestion> question;
    std::vector<SfzDecodeItem> sfz;
    juce::String sfzErrorText;               // last SFZ reader error met while planning
    juce::Array<juce::File> exsFiles;
    juce::File exsFilterFile;                // the EXS file the filter applies to
    std::set<juce::String> exsFilter;        // lower-cased group names (or key) of the remembered choice
    std::set<juce::String> mappedPaths;      // lower-cased paths every mapping of the run names
    MappedPathLookups exsLookups;            // the EXS samples the plan searched for: the decode reuses them
    int64_t audioBudgetBytes = decodedAudioBudgetBytes; // decoded audio the whole run may hold
    bool cancelled = false;                  // stopped by the token: nothing else of it holds
};

using ImportProgressCallback = std::function<void (double fraction, const juce::String& text)>;

/** Sorts the list and decides what the run does. Consumes remembered choices it applies.
    `cancel` (may be null) is looked at between files, between regions and zones, and inside the
    SFZ reader; once set the plan comes back with `cancelled` and `memory` as far as it got.
    `progress` (may be empty) hears the fraction 0..1 of the planning and what it is on:
    "Planning import...", "SFZ: reading <file>...", "EXS: reading <file>...",
    "EXS: finding samples of <file>...". */
ImportPlan planImport (const juce::Array<juce::File>& files, ImportChoiceMemory& memory,
                       const std::atomic<bool>* cancel = nullptr, const ImportProgressCallback& progress = {});

/** planImport until it settles: a remembered choice that no longer applies is forgotten and the
    run planned again at once, as the window does, so the outcome is never `rerun`. */
ImportPlan planImportRun (const juce::Array<juce::File>& files, ImportChoiceMemory& memory,
                          const std::atomic<bool>* cancel = nullptr, const ImportProgressCallback& progress = {});

/** What the busy overlay says while a plan has not reached a mapping yet. */
inline const char* const importPlanningText = "Planning import...";

/** Everything the decode passes produce. */
struct ImportDecodeResult
{
    std::vector<SampleModel> samples;
    juce::String errorText;     // last error of SFZ, EXS reader and plain audio (EXS messages joined)
    juce::String exsErrorText;  // EXS pass messages joined by "\n"
    bool exsPassRan = false;
    int mergedPairCount = 0;
    bool cancelled = false;
    int64_t audioBytes = 0;       // decoded audio held so far, against audioBudgetBytes
    int64_t audioBudgetBytes = decodedAudioBudgetBytes;
    bool budgetExceeded = false;  // the run stopped there; samples is empty
};

/** Counts decoded audio against the import's memory budget (audioBudgetBytes; decodedAudioBudgetBytes,
    the one the .elmulti import uses, unless the plan sets another). Past it the run stops: the
    samples are dropped and errorText says so. */
bool takeImportAudioBudget (ImportDecodeResult& result, const juce::AudioBuffer<float>& audio);
bool takeImportAudioBudget (ImportDecodeResult& result, int64_t floatCount);

/** The SFZ, EXS and plain passes on the plan, in that order. progress may be empty. */
ImportDecodeResult decodeImportPlan (const ImportPlan& plan, juce::AudioFormatManager& formatManager,
                                     const std::atomic<bool>* cancel, const ImportProgressCallback& progress);

//==================================================================================================
// SFZ pieces.

/** articulation -> variant -> region count (byte order); unlabelled regions count as
    ("sustain", "") when any region is labelled. A set `cancel` stops the count part way. */
using SfzArticulationTable = std::map<std::string, std::map<std::string, int>>;
SfzArticulationTable buildSfzArticulationTable (const std::vector<SfzRegion>& regions,
                                                const std::atomic<bool>* cancel = nullptr);

/** Where the choosers list a region. articulation and variant are the ones the articulation table
    counts it under, both empty for a region without an articulation (the table counts those as
    "sustain" without a variant); subArticulation is the entry of the sub-articulation list,
    "default" for a region without an articulation or without a key. */
struct SfzRegionPlace
{
    juce::String articulation, variant, subArticulation;
};
SfzRegionPlace sfzRegionPlace (const SfzRegion& region);

/** True when the region belongs to the chosen articulation A, variant V and sub-articulation S
    (all trimmed and lower case, as the choosers' entries; empty V / S take all). Unlabelled
    regions belong to "sustain" with an empty or "default" variant; each sub-articulation entry,
    "default" too, takes exactly the regions the list counted under it. */
bool sfzRegionMatchesChoice (const SfzRegion& region, const juce::String& articulation, const juce::String& variant,
                             const juce::String& subArticulation);

/** The file an SFZ region names: default_path joined with a '/' when the sample path is relative;
    absolute paths (leading '/' or '\\', or a drive letter) are taken as they are; others resolve
    against the SFZ file's folder. */
juce::File sfzRegionSampleFile (const SfzRegion& region, const juce::File& sfzFile);

/** Applies the region's mapping (root, velocity, round robin, loop, articulation slug, tuning)
    to a sample decoded from its file. */
void applySfzRegionToSample (const SfzRegion& region, SampleModel& sample);

/** Puts the chooser's answer `id` to `question` into `memory` as the next run reads it (a valid
    id), or forgets the remembered choice of that kind (a cancel: an id outside the list). Returns
    whether the id was valid. */
bool rememberImportChoice (ImportChoiceMemory& memory, const ImportChoiceQuestion& question, int id);

/** Sorts choice entries by count, largest first; equal counts keep their order. */
void sortChoicesByCount (ImportChoiceList& entries, std::vector<juce::StringArray>* aligned = nullptr);

//==================================================================================================
// EXS pieces.

/** Lower-cased articulation key -> lower-cased group names forming it, each once, in order of
    first appearance. */
std::map<juce::String, juce::StringArray> buildImportGroupChoices (const std::vector<ExsZone>& zones);

/** The lower-cased group name of a zone: trimmed, "(no group)" when empty. */
juce::String exsZoneGroupKey (const ExsZone& zone);

/** The EXS pass of one instrument, appending to result.samples and the texts. `lookups` (may be
    null) holds the sample paths already searched for in this run. */
void importExsInstrument (const juce::File& exsFile, const std::set<juce::String>& filter, bool filterApplies,
                          ImportDecodeResult& result, const std::atomic<bool>* cancel,
                          const std::function<void (const juce::String&)>& onLoading,
                          MappedPathLookups* lookups = nullptr);

//==================================================================================================
// Finish texts.

/** "Import: " + n + the German sentence for one or several merged pairs. */
juce::String mergedPairStatusText (int count);
