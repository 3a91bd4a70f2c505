/*
 * Turns a list of chosen files into decoded samples in two stages. Planning reads the SFZ and EXS
 * mappings, notes which audio files they name, and ends with a question, a status text, an ELMULTI
 * file or a plan ready to decode. An answer goes into ImportChoiceMemory, which the next planning
 * run reads and clears once it is used. Decoding then runs over the SFZ regions, the EXS
 * instruments and the remaining plain audio files, in that order, with one memory budget for the
 * whole run. Both stages poll an optional cancel token and report progress through an optional
 * callback.
 */
#include "import/ImportPasses.h"

#include "base/Arithmetic.h"
#include "import/ExsSliceReport.h"
#include "import/ExsZoneSlicing.h"
#include "import/MappedPathResolution.h"
#include "import/SfzArticulations.h"
#include "loop/SampleConditioning.h"
#include "model/AudioFileLoading.h"
#include "model/ElmultiMapping.h"
#include "model/FileMetadata.h"
#include "model/NoteNames.h"
#include "model/SampleGrouping.h"
#include "model/StereoPairing.h"

#include <algorithm>
#include <cmath>

// The file and the three texts are reset together: planning reads the texts only when the
// remembered file is the one being planned.
void ImportChoiceMemory::clearSfz()
{
    pendingSfzFile = juce::File();
    pendingSfzArticulation.clear();
    pendingSfzVariant.clear();
    pendingSfzSubArticulation.clear();
}

void ImportChoiceMemory::clearExs()
{
    pendingExsFile = juce::File();
    pendingExsArticulationKey.clear();
    pendingExsGroupNames.clear();
}

bool ImportChoiceMemory::operator== (const ImportChoiceMemory& other) const
{
    return pendingSfzFile == other.pendingSfzFile && pendingSfzArticulation == other.pendingSfzArticulation
           && pendingSfzVariant == other.pendingSfzVariant && pendingSfzSubArticulation == other.pendingSfzSubArticulation
           && pendingExsFile == other.pendingExsFile && pendingExsArticulationKey == other.pendingExsArticulationKey
           && pendingExsGroupNames == other.pendingExsGroupNames;
}

namespace
{
juce::String lowerExtension (const juce::File& f) { return f.getFileExtension().toLowerCase(); }

bool isPlainAudioExtension (const juce::String& ext)
{
    return ext == ".wav" || ext == ".aif" || ext == ".aiff" || ext == ".flac" || ext == ".caf";
}

bool isCancelled (const std::atomic<bool>* cancel) { return cancel != nullptr && cancel->load(); }

// Full path in lower case, the form used both for the paths a plan collects and for the lookup in
// the plain-audio pass. Both sides must build the key here, or a mapped file would be imported a
// second time as plain audio.
juce::String pathKey (const juce::File& f) { return f.getFullPathName().toLowerCase(); }

void appendLine (juce::String& text, const juce::String& line)
{
    if (text.isNotEmpty())
        text << "\n";
    text << line;
}

// Reads UTF-8, which is what toStd writes, so non-ASCII articulation and sample names survive the
// trip through the std::string keys of the maps.
juce::String fromStd (const std::string& s) { return juce::String::fromUTF8 (s.c_str()); }
std::string toStd (const juce::String& s) { return s.toStdString(); }
} // namespace

//==================================================================================================
// SFZ

namespace
{
/** The articulation and variant the lists count a region under; both empty for a region without
    an articulation. */
SfzRegionPlace sfzRegionArticulationPlace (const SfzRegion& region)
{
    SfzRegionPlace place;
    const auto label = sfzRegionLabel (region);
    if (label.isNotEmpty())
    {
        const auto av = sfzArticulationAndVariant (label, region);
        place.articulation = av.articulation.trim().toLowerCase();
        // The variant is filled in only beside an articulation, so an unlabelled region cannot
        // carry a variant on its own.
        if (place.articulation.isNotEmpty())
            place.variant = av.variant.trim().toLowerCase();
    }
    return place;
}

juce::String sfzPlaceSubArticulation (const SfzRegion& region, const SfzRegionPlace& articulationPlace)
{
    // The key is worked out only for a region that has an articulation. Without one, or with a
    // blank key, the region falls under "default", so the result is never empty and can be
    // compared directly.
    const auto key = articulationPlace.articulation.isEmpty() ? juce::String()
                                                              : sfzSubArticulationKey (region).trim().toLowerCase();
    return key.isEmpty() ? juce::String ("default") : key;
}
} // namespace

SfzRegionPlace sfzRegionPlace (const SfzRegion& region)
{
    auto place = sfzRegionArticulationPlace (region);
    place.subArticulation = sfzPlaceSubArticulation (region, place);
    return place;
}

// Counts regions per articulation and variant, all keys in lower case. Unlabelled regions are
// added under "sustain" when at least one region has a label: three "legato" regions and two
// unlabelled ones give legato 3 and sustain 2. With no label at all the table stays empty, which
// planSfz takes as a reason to import every region. A cancelled call returns a partial table, so
// the caller must test the token before using it.
SfzArticulationTable buildSfzArticulationTable (const std::vector<SfzRegion>& regions, const std::atomic<bool>* cancel)
{
    SfzArticulationTable table;
    int unlabelled = 0;
    for (size_t i = 0; i < regions.size(); ++i)
    {
        // Index 0 passes this test too, so a token that is already set ends the call before any
        // region is looked at.
        if (i % 1024 == 0 && isCancelled (cancel))
            return table;
        const auto place = sfzRegionArticulationPlace (regions[i]);
        if (place.articulation.isEmpty())
        {
            ++unlabelled;
            continue;
        }
        ++table[toStd (place.articulation)][toStd (place.variant)];
    }
    if (unlabelled > 0 && ! table.empty())
        table["sustain"][""] += unlabelled;
    return table;
}

// Tells whether a region belongs to a choice. The three texts must already be trimmed and in lower
// case, as planSfz passes them, because the region's own place is in that form. An empty variant
// or sub-articulation puts no condition on the region, while the articulation is always compared.
bool sfzRegionMatchesChoice (const SfzRegion& region, const juce::String& articulation, const juce::String& variant,
                             const juce::String& subArticulation)
{
    // The same place the lists counted the region under: a choice takes what its entry counted.
    const auto place = sfzRegionArticulationPlace (region);
    // An unlabelled region answers to "sustain", the entry under which buildSfzArticulationTable
    // counted it.
    if (articulation != (place.articulation.isEmpty() ? juce::String ("sustain") : place.articulation))
        return false;
    if (variant.isNotEmpty())
    {
        const auto& p = place.variant;
        // "default" stands for the empty variant, since the question shows that one as "Default".
        // Other choices may match either the length class label, which is what the list showed, or
        // the raw variant text.
        if (variant == "default")
        {
            if (p.isNotEmpty())
                return false;
        }
        else if (sfzLengthClassLabel (p).trim().toLowerCase() != variant && p != variant)
        {
            return false;
        }
    }
    return subArticulation.isEmpty() || sfzPlaceSubArticulation (region, place) == subArticulation;
}

// Builds the file a region names. The region's default path goes in front of a relative sample
// name, and the result is resolved against the folder of the SFZ file: default path "Samples" and
// sample "a.wav" join to "Samples/a.wav" there. An absolute sample name ignores the default path.
// Whether the file exists is not tested here.
juce::File sfzRegionSampleFile (const SfzRegion& region, const juce::File& sfzFile)
{
    auto isAbsolute = [] (const juce::String& p) {
        // A leading slash or backslash counts as absolute, and so does a colon as the second
        // character, as in "C:". The length test comes first so that a one-character name is not
        // read past its end.
        return p.startsWithChar ('/') || p.startsWithChar ('\\') || (p.length() > 1 && p[1] == ':');
    };
    auto p = normalizeMappedPath (region.sample);
    if (region.defaultPath.isNotEmpty() && ! isAbsolute (p))
    {
        auto prefix = normalizeMappedPath (region.defaultPath);
        if (! prefix.endsWithChar ('/'))
            prefix << "/";
        p = normalizeMappedPath (prefix + p);
    }
    if (isAbsolute (p))
        return juce::File (p.startsWithChar ('/') ? p : p.replaceCharacter ('\\', '/'));
    return sfzFile.getParentDirectory().getChildFile (p);
}

// Writes what the region says over a decoded sample. The caller passes a copy made for this
// region, and its length must already be set, because the loop points are limited against it.
void applySfzRegionToSample (const SfzRegion& region, SampleModel& sample)
{
    sample.importSfzArticulationSlug = sfzArticulationSlug (region);
    sample.importSfzTransposeSemitones = region.transpose.value_or (0);
    sample.importSfzTuneCents = region.tune.value_or (0);

    // The root is taken from the first source that has one: the key centre, the single key, a key
    // range of exactly one note, and last the note in the file name. If none gives a note, the
    // sample keeps the root it came with.
    std::optional<int> root = region.pitchKeycenter;
    if (! root)
        root = region.key;
    if (! root && region.lokey && region.hikey && *region.lokey == *region.hikey)
        root = region.lokey;
    const auto stem = juce::File (sample.fileName).getFileNameWithoutExtension();
    if (root)
        sample.rootNote = juce::jlimit (0, 127, *root);
    else if (auto parsed = parseNoteFromTrimmedName (stem, true))
        sample.rootNote = *parsed;

    // The region's velocity range places its layer, also where the name numbers the layer
    // ("Pad_C3_v2_rr1"): the number says which layer, the range where it plays.
    if (region.lovel || region.hivel)
    {
        // An open end of the range counts as 0 or 127, so a lovel of 64 alone gives the range 64
        // to 127 and the velocity (64 + 127) / 2 = 95. The velocity has a floor of 1, so a range
        // of 0 to 0 gives 1 while the stored bounds stay 0.
        const int lo = juce::jlimit (0, 127, region.lovel.value_or (0));
        const int hi = juce::jlimit (0, 127, region.hivel.value_or (127));
        sample.autosampleVelocity = juce::jlimit (1, 127, (lo + hi) / 2);
        sample.importVelocityLow = lo;
        sample.importVelocityHigh = hi;
    }

    // A sequence of length 1 has nothing to alternate with, so it sets no round-robin index.
    // Positions are used as they stand, counted from 1.
    if (region.seqLength && region.seqPosition && *region.seqLength > 1 && *region.seqPosition > 0)
        sample.importRoundRobinIndex = *region.seqPosition;

    // When this condition fails, the sample keeps the loop state it had from decoding.
    if (! region.loopMode.contains ("one_shot") && region.loopStart && region.loopEnd
        && *region.loopStart < *region.loopEnd)
    {
        // The mapping's loop_end is the last looped frame; the program's loop end is exclusive.
        const int64_t length = sample.length;
        // In a file of 1000 frames, a mapped loop of 100 to 999 becomes start 100 and end 1000. A
        // loop of 1200 to 1300 lies outside and is limited to 999 and 1000, which leaves one
        // frame, so the test below marks it as no loop.
        const int64_t start = juce::jlimit<int64_t> (0, std::max<int64_t> (0, length - 1), *region.loopStart);
        const int64_t end = juce::jlimit<int64_t> (0, length, *region.loopEnd + 1);
        sample.loopStart = start;
        sample.loopEnd = end;
        sample.hasExistingLoop = sample.preserveExistingLoop = (start + 1 < end);
    }
}

// Stores the answer to a question so that the next plan of the same file can go on from it. The id
// is a position in the question's entries. Any other value, -1 for cancel included, forgets the
// choices of that mapping type and returns false; true means the choice was stored.
bool rememberImportChoice (ImportChoiceMemory& memory, const ImportChoiceQuestion& question, int id)
{
    const bool exs = question.kind == ImportChoiceQuestion::Kind::exsArticulation;
    if (id < 0 || id >= (int) question.entries.size())
    {
        if (exs)
            memory.clearExs();
        else
            memory.clearSfz();
        return false;
    }
    const auto& label = question.entries[(size_t) id].first;
    if (exs)
    {
        memory.pendingExsFile = question.mappingFile;
        memory.pendingExsArticulationKey = label;
        // The group lists are matched to the entries by position, which holds because
        // sortChoicesByCount reorders both together. An entry without a list leaves the names
        // empty, and planImport then falls back to the key.
        memory.pendingExsGroupNames = (size_t) id < question.groupLists.size() ? question.groupLists[(size_t) id]
                                                                               : juce::StringArray();
        return true;
    }
    memory.pendingSfzFile = question.mappingFile;
    // Each answer sets its own level, takes the levels above from the question and clears those
    // below. A variant kept from an earlier articulation would otherwise be applied to the new
    // one.
    switch (question.kind)
    {
        case ImportChoiceQuestion::Kind::sfzArticulation:
            memory.pendingSfzArticulation = label;
            memory.pendingSfzVariant.clear();
            memory.pendingSfzSubArticulation.clear();
            break;
        case ImportChoiceQuestion::Kind::sfzVariant:
            memory.pendingSfzArticulation = question.articulation;
            memory.pendingSfzVariant = label;
            memory.pendingSfzSubArticulation.clear();
            break;
        case ImportChoiceQuestion::Kind::sfzSubArticulation:
        // The EXS kind has already returned above, so it does not reach this branch.
        case ImportChoiceQuestion::Kind::exsArticulation:
            memory.pendingSfzArticulation = question.articulation;
            memory.pendingSfzVariant = question.variant;
            memory.pendingSfzSubArticulation = label;
            break;
    }
    return true;
}

// Puts the entries with the highest counts first and keeps the given order among equal counts:
// counts 3, 8, 3 come out as the second, first and third entry. It sorts positions instead of the
// entries, so the same order can be applied to the aligned lists.
void sortChoicesByCount (ImportChoiceList& entries, std::vector<juce::StringArray>* aligned)
{
    std::vector<size_t> order (entries.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::stable_sort (order.begin(), order.end(),
                      [&] (size_t a, size_t b) { return entries[a].second > entries[b].second; });
    ImportChoiceList sorted;
    std::vector<juce::StringArray> sortedAligned;
    for (auto i : order)
    {
        sorted.push_back (entries[i]);
        if (aligned != nullptr && i < aligned->size())
            sortedAligned.push_back ((*aligned)[i]);
    }
    entries = std::move (sorted);
    if (aligned != nullptr)
        *aligned = std::move (sortedAligned);
}

//==================================================================================================
// EXS

juce::String exsZoneGroupKey (const ExsZone& zone)
{
    auto g = zone.groupName.trim();
    if (g.isEmpty())
        g = "(no group)";
    return g.toLowerCase();
}

// Collects, for each articulation key, the lower-case names of the groups that belong to it. Zones
// repeat their group, so the set lets each group in once, at its first zone, and the number of
// names can serve as the number of layers.
std::map<juce::String, juce::StringArray> buildImportGroupChoices (const std::vector<ExsZone>& zones)
{
    std::map<juce::String, juce::StringArray> table;
    std::set<juce::String> seen;
    for (const auto& zone : zones)
    {
        auto g = zone.groupName.trim();
        if (g.isEmpty())
            g = "(no group)";
        const auto lg = g.toLowerCase();
        if (! seen.insert (lg).second)
            continue;
        table[exsGroupArticulationKey (g).toLowerCase()].add (lg);
    }
    return table;
}

bool takeImportAudioBudget (ImportDecodeResult& result, const juce::AudioBuffer<float>& audio)
{
    // The channel count is widened before the multiplication, so a long file cannot overflow int.
    return takeImportAudioBudget (result, (int64_t) audio.getNumChannels() * audio.getNumSamples());
}

// Adds audio to the run's total and tells whether it still fits. Stereo audio of 48000 frames is
// 96000 floats and costs 384000 bytes. A total exactly at the budget is accepted. On false the
// samples of the whole run are already gone and the error text is set, so callers must return
// without adding more.
bool takeImportAudioBudget (ImportDecodeResult& result, int64_t floatCount)
{
    const auto budget = result.audioBudgetBytes;
    // Dividing the remaining room avoids the product that could overflow. A count too large for it
    // sets the total to INT64_MAX, and negative counts are taken as 0.
    const auto bytes = std::max<int64_t> (0, floatCount) > (INT64_MAX - result.audioBytes) / (int64_t) sizeof (float)
                           ? INT64_MAX
                           : result.audioBytes + std::max<int64_t> (0, floatCount) * (int64_t) sizeof (float);
    result.audioBytes = bytes;
    if (bytes <= budget)
        return true;
    result.samples.clear();
    // decodeImportPlan reads this flag after each instrument, because importExsInstrument itself
    // returns nothing.
    result.budgetExceeded = true;
    const auto amount = budget >= ((int64_t) 1 << 30) ? juce::String (budget >> 30) + " GB"
                                                       : juce::String (std::max<int64_t> (1, budget >> 20)) + " MB";
    result.errorText = "Import stopped: these files need more than " + amount + " of memory. Import fewer at a time.";
    return false;
}

namespace
{
bool nameContainsConsolidated (const juce::String& name) { return name.containsIgnoreCase ("consolidated"); }

float bufferPeak (const juce::AudioBuffer<float>& b)
{
    float peak = 0.0f;
    for (int ch = 0; ch < b.getNumChannels(); ++ch)
        peak = std::max (peak, b.getMagnitude (ch, 0, b.getNumSamples()));
    return peak;
}

// Fills in what a whole-file sample and a slice have in common. Length, audio, loop and slice
// start differ between the two and are left to the caller.
SampleModel sampleFromDecoded (const DecodedAudioFile& decoded, const juce::File& path, const ExsZone& zone)
{
    SampleModel s;
    s.sourceFile = path;
    s.fileName = path.getFileName();
    s.format = decoded.format;
    s.sampleRate = decoded.sampleRate;
    s.numberOfChannels = decoded.numChannels;
    s.rootNote = zone.rootNote;
    s.autosampleVelocity = zone.exportVelocity();
    s.importExsSource = true;
    // The bounds are written only when the zone's velocity range is switched on; otherwise they
    // keep their defaults, and this flag tells the two cases apart.
    s.importExsZoneVelocityRangeOn = zone.velocityRangeOn;
    if (zone.velocityRangeOn)
    {
        s.importVelocityLow = juce::jlimit (0, 127, zone.velocityLow);
        s.importVelocityHigh = juce::jlimit (0, 127, zone.velocityHigh);
    }
    s.includeInExport = true;
    return s;
}
} // namespace

// Appends the samples of one instrument to the result. Zones are read, reduced to the chosen
// groups and gathered by sample name; each file found is decoded once and then either used whole
// or cut into slices. The filter must hold lower-case group keys as exsZoneGroupKey makes them. A
// sample that cannot be found or read is noted in exsErrorText and the others go on. Cancelling
// returns early and leaves the samples added so far, so the caller has to check the token.
void importExsInstrument (const juce::File& exsFile, const std::set<juce::String>& filter, bool filterApplies,
                          ImportDecodeResult& result, const std::atomic<bool>* cancel,
                          const std::function<void (const juce::String&)>& onLoading, MappedPathLookups* runLookups)
{
    juce::String readerError;
    auto zones = parseExsFile (exsFile, readerError);
    if (zones.empty())
    {
        result.errorText = readerError.isNotEmpty() ? readerError : "EXS import failed: " + exsFile.getFileName();
        return;
    }

    // An empty filter means no restriction, even if it is meant for this file. Without this test
    // every zone would be removed.
    const bool filtering = filterApplies && ! filter.empty();
    if (filtering)
    {
        zones.erase (std::remove_if (zones.begin(), zones.end(),
                                     [&] (const ExsZone& z) { return filter.count (exsZoneGroupKey (z)) == 0; }),
                     zones.end());
        if (zones.empty())
        {
            result.errorText = "EXS: no zones in the selected articulation - import aborted.";
            return;
        }
    }

    // Marks where this instrument's samples begin, both for pairing left and right and for telling
    // whether anything was added.
    const size_t firstIndex = result.samples.size();
    // Holds pointers into zones, so that vector must not change from here on. The filter above had
    // to run first, since erasing moves the elements.
    std::map<std::string, std::vector<const ExsZone*>> bySample;
    for (const auto& zone : zones)
        bySample[toStd (zone.sample.trim())].push_back (&zone);

    int cafNames = 0, pcmNames = 0;
    for (const auto& entry : bySample)
    {
        const auto name = fromStd (entry.first);
        // A name without a dot is tested as a whole, so a bare "wav" counts like an extension.
        const auto ext = name.containsChar ('.') ? name.fromLastOccurrenceOf (".", false, false).toLowerCase()
                                                 : name.toLowerCase();
        if (ext == "caf")
            ++cafNames;
        else if (ext == "wav" || ext == "wave" || ext == "aif" || ext == "aiff")
            ++pcmNames;
    }
    const int distinct = (int) bySample.size();
    // Only affects the wording of the not-found text: it takes at least two distinct names, with
    // more WAV or AIFF names than CAF names.
    const bool factoryHint = distinct >= 2 && cafNames < pcmNames;

    int foundCount = 0, missingCount = 0;
    juce::StringArray missingNames;
    std::map<juce::String, std::shared_ptr<DecodedAudioFile>> cache;
    // The decoded audio of each file, held once: whole-file zones share it.
    std::map<juce::String, SharedAudioBuffer> wholeAudio;
    MappedPathLookups ownLookups;
    ownLookups.cancel = cancel;
    // The lookups passed in carry what planning has already found, so those searches are not
    // repeated. A call without them uses its own for this instrument.
    auto& lookups = runLookups != nullptr ? *runLookups : ownLookups;
    const auto instrumentStem = exsFile.getFileNameWithoutExtension().replaceCharacter (' ', '_');

    for (const auto& entry : bySample)
    {
        if (isCancelled (cancel))
            return;
        const auto name = fromStd (entry.first);
        const auto& sampleZones = entry.second;
        const auto path = resolveMappedSamplePath (exsFile, name, &lookups);
        if (path == juce::File() || ! path.existsAsFile())
        {
            ++missingCount;
            // A zone without a resolvable name has nothing to show as an example.
            if (missingNames.size() < 6 && name.trim().isNotEmpty())
                missingNames.add (name);
            continue;
        }
        ++foundCount;

        // The lookup creates an empty entry, and different names that lead to the same file meet
        // in it. The reference stays valid while other entries are added, but not after the erase
        // on a failed decode, which is why that path continues at once.
        auto& decoded = cache[path.getFullPathName()];
        if (decoded == nullptr)
        {
            if (onLoading)
                onLoading (path.getFileName());
            juce::String decodeError;
            auto d = decodeAudioFile (path, decodeError, true);
            if (! d)
            {
                cache.erase (path.getFullPathName());
                appendLine (result.exsErrorText,
                            decodeError.isNotEmpty() ? decodeError : "Failed to load sample: " + path.getFileName());
                continue;
            }
            if (! takeImportAudioBudget (result, d->audio))
                return;
            // The audio moves to its shared holder before the rest of the decoded file is cached.
            // After this the cached struct supplies only format, rate, channels and length, and
            // the frames must be read from wholeAudio.
            wholeAudio[path.getFullPathName()] = SharedAudioBuffer (std::move (d->audio));
            decoded = std::make_shared<DecodedAudioFile> (std::move (*d));
            // Runs inside the first decode of a file, so it writes at most once per file, and only
            // on request, for a "consolidated" file of an instrument with at least 64 zones left
            // after the filter.
            if (nameContainsConsolidated (path.getFileName()) && zones.size() >= 64 && exsSliceReportRequested())
            {
                std::vector<ExsZone> own;
                for (auto* z : sampleZones)
                    own.push_back (*z);
                writeExsSliceReport (exsFile.getFullPathName(), path.getFullPathName(), own, wholeAudio[path.getFullPathName()].get(),
                                     decoded->lengthInSamples);
            }
        }

        // Copies of this sample's zones in one vector. The slices below point into it, so it must
        // stay unchanged until they are done.
        std::vector<ExsZone> ownZones;
        for (auto* z : sampleZones)
            ownZones.push_back (*z);
        const auto& sharedAudio = wholeAudio[path.getFullPathName()];
        const auto& audio = sharedAudio.get();

        const int64_t L = decoded->lengthInSamples;
        if (! exsZonesUseSlices (ownZones))
        {
            // Two or more zones on a long or "consolidated" file without slice offsets would each
            // receive the complete file as their sample. The sample is refused with a message and
            // the loop goes on with the next one; a single zone is always let through.
            if (ownZones.size() >= 2 && (nameContainsConsolidated (path.getFileName()) || L > 5292000))
            {
                appendLine (result.exsErrorText, "EXS import: missing pool slice offsets for \"" + path.getFileName()
                                                     + "\" (" + juce::String ((int) ownZones.size())
                                                     + " zones). Refusing full-file copy per zone (would exceed memory).");
                continue;
            }
            for (const auto& zone : ownZones)
            {
                auto s = sampleFromDecoded (*decoded, path, zone);
                s.length = L;
                s.audio = sharedAudio;
                s.importExsSliceStartInSource = 0;
                if (auto loop = exsZoneWholeFileLoop (zone, L))
                {
                    s.hasExistingLoop = true;
                    s.loopStart = loop->start;
                    s.loopEnd = loop->end;
                }
                applyFileLoopMetadata (s, path, 0);
                result.samples.push_back (std::move (s));
            }
            continue;
        }

        struct Slice
        {
            // Points into ownZones. The range runs from s up to but not including e, so its length
            // is e - s.
            const ExsZone* zone;
            int64_t s, e;
        };
        std::vector<Slice> slices;
        // A zone for which no bounds can be worked out yields no slice and is left out.
        for (const auto& zone : ownZones)
            if (auto bounds = exsZoneSliceBounds (zone, L, decoded->sampleRate))
                slices.push_back ({ &zone, bounds->start, bounds->end });
        // Orders the slices by where they start in the file, then by where they end. Zones of the
        // same frames keep the instrument's order.
        std::stable_sort (slices.begin(), slices.end(), [] (const Slice& a, const Slice& b) {
            return a.s != b.s ? a.s < b.s : a.e < b.e;
        });

        // Zones that cut the same frames share one copy of them (and its trimmed form, and its
        // peak): an instrument may map one slice to a thousand keys.
        struct SharedSlice
        {
            SharedAudioBuffer part, trimmed;
            std::optional<float> peak;
        };
        std::map<std::pair<int64_t, int64_t>, SharedSlice> sliceCache;
        for (const auto& slice : slices)
        {
            const auto& zone = *slice.zone;
            // Without an active filter, zones in groups 16 to 20 whose group name begins with "p"
            // are left out. Both conditions must hold, and choosing such a group explicitly still
            // imports it.
            if (! filtering && zone.groupIndex >= 16 && zone.groupIndex <= 20
                && zone.groupName.trim().toLowerCase().startsWithChar ('p'))
                continue;

            auto s = sampleFromDecoded (*decoded, path, zone);
            const int64_t length = slice.e - slice.s;
            s.length = length;
            auto& shared = sliceCache[{ slice.s, slice.e }];
            // A part without channels marks a range that has not been cut yet, because the lookup
            // above creates an empty entry.
            if (shared.part.get().getNumChannels() == 0)
            {
                // The cut is charged on top of the whole file, but once per distinct range: a
                // thousand zones on one stereo slice of 48000 frames add 384000 bytes. The charge
                // comes before the buffer is allocated, so a slice over budget takes no memory.
                if (! takeImportAudioBudget (result, (int64_t) audio.getNumChannels() * length))
                    return;
                juce::AudioBuffer<float> part (audio.getNumChannels(), (int) length);
                for (int ch = 0; ch < part.getNumChannels(); ++ch)
                    part.copyFrom (ch, 0, audio, ch, (int) slice.s, (int) length);
                shared.part = SharedAudioBuffer (std::move (part));
            }
            s.audio = shared.part;
            s.importExsSliceStartInSource = (int) slice.s;
            // For an instrument file "Grand Piano.exs", root 60 and frames 0 to 48000 this gives
            // "Grand_Piano_k060_s0_e48000". Start and end keep slices with the same root apart.
            s.exportName = instrumentStem + "_k" + juce::String (zone.rootNote).paddedLeft ('0', 3) + "_s"
                           + juce::String (slice.s) + "_e" + juce::String (slice.e);
            if (auto loop = exsZoneSliceLoop (zone, slice.s, length))
            {
                s.hasExistingLoop = true;
                s.loopStart = loop->start;
                s.loopEnd = loop->end;
            }
            // Trimming depends only on the frames, so every zone of this slice trims alike: the
            // first zone's trimmed copy is kept and the later ones take it instead of their own.
            corvanta::trimTrailingSilence (s);
            // A sample that still shares storage with the untrimmed part was not shortened.
            // Otherwise it owns a new copy, which is swapped for the kept one of the same length
            // so that the duplicate is released.
            if (! s.audio.sharesStorageWith (shared.part))
            {
                if (shared.trimmed.get().getNumSamples() == s.audio.getNumSamples() && shared.trimmed.get().getNumChannels() > 0)
                    s.audio = shared.trimmed;
                else
                    shared.trimmed = s.audio;
            }
            applyFileLoopMetadata (s, path, (int) slice.s);
            if (s.audio.get().getNumChannels() == 0)
                continue;
            // Trimming removes only silence, so the slice's peak is the peak of every zone of it.
            if (! shared.peak.has_value())
                shared.peak = bufferPeak (shared.part.get());
            // Slices with a peak at or below this level are treated as silent and dropped. The
            // peak comes from the untrimmed part and is measured once per range.
            if (*shared.peak <= 1.0e-10f)
                continue;
            result.samples.push_back (std::move (s));
        }
    }

    // Starts at firstIndex, so samples from SFZ files or earlier instruments are not paired with
    // this one's.
    result.mergedPairCount += mergeMonoLeftRightPairs (result.samples, firstIndex, true);

    if (missingCount > 0)
    {
        juce::String text = "EXS \"" + exsFile.getFileName() + "\": " + juce::String (missingCount) + " of "
                            + juce::String (distinct) + " referenced samples not found";
        if (factoryHint)
            text << " - this preset references individual Apple factory WAVs that aren't next to the EXS."
                 << " Put the WAVs/AIFFs in the same folder (e.g. VC-L_legato_f_*.wav) or install the"
                 << " Apple GarageBand/Logic factory content (Corvanta also searches"
                 << " /Library/Application Support/GarageBand/Instrument Library/Sampler/Sampler Files/).";
        // At most six names are shown, and the dots appear when there are more: nine absent
        // samples show six names and ", ...". Both numbers count distinct sample names, not zones.
        if (! missingNames.isEmpty())
            text << " (e.g. " << missingNames.joinIntoString (", ") << (missingNames.size() < missingCount ? ", ..." : "")
                 << ")";
        appendLine (result.exsErrorText, text);
    }

    // Separates an instrument whose files were there but gave no sample from one whose files were
    // not found. Both texts can appear together, since appendLine puts each on its own line.
    if (result.samples.size() == firstIndex && foundCount > 0)
        appendLine (result.exsErrorText, "EXS \"" + exsFile.getFileName()
                                             + "\": samples were found, but all zone slices were empty "
                                               "or could not be mapped (filtered out or silent). Try a different articulation.");
}

//==================================================================================================
// Planning

namespace
{
/** The cancel token, the progress and what the plan has already read, for one planImport. The
    progress is split into equal steps: the articulation check of each EXS file, each SFZ file,
    the sample search of each EXS file. */
struct Planner
{
    const std::atomic<bool>* cancel = nullptr;
    const ImportProgressCallback* progress = nullptr;
    // Stays 1 until planImport has counted the files, so the first report has a divisor.
    int steps = 1;
    // Each instrument is read once per plan: the articulation check and the sample search
    // both need its zones.
    std::map<juce::String, std::vector<ExsZone>> exsZones;

    bool cancelled() const { return isCancelled (cancel); }

    // Maps a position inside a step to the whole plan. One EXS and two SFZ files make 2 * 1 + 2 =
    // 4 steps; halfway through the first SFZ file, which is step 1, the progress is 1.5 / 4 =
    // 0.375.
    void report (int step, double within, const juce::String& text) const
    {
        if (progress != nullptr && *progress)
            (*progress) (juce::jlimit (0.0, 1.0, (double (step) + juce::jlimit (0.0, 1.0, within)) / double (std::max (1, steps))),
                         text);
    }

    // Reads the instrument on first use and returns a reference that stays valid while others are
    // added. A failed read is kept as an empty list and its error text is dropped;
    // importExsInstrument reads the file again and reports the reason.
    const std::vector<ExsZone>& zonesOf (const juce::File& exsFile)
    {
        const auto key = exsFile.getFullPathName();
        auto found = exsZones.find (key);
        if (found == exsZones.end())
        {
            juce::String error;
            found = exsZones.emplace (key, parseExsFile (exsFile, error)).first;
        }
        return found->second;
    }
};

/** The EXS articulation check; returns true when the run must stop. */
bool checkExsArticulations (ImportPlan& plan, const ImportChoiceMemory& memory, Planner& planner)
{
    for (int i = 0; i < plan.exsFiles.size(); ++i)
    {
        // Cancelling also returns true, so the caller must test the token before it takes true as
        // a question or a status.
        if (planner.cancelled())
            return true;
        const auto& exsFile = plan.exsFiles.getReference (i);
        planner.report (i, 0.0, "EXS: reading " + exsFile.getFileName() + "...");
        const auto& zones = planner.zonesOf (exsFile);
        if (zones.empty())
            continue;
        const auto table = buildImportGroupChoices (zones);
        std::map<juce::String, int> zonesPerGroup;
        for (const auto& z : zones)
            ++zonesPerGroup[exsZoneGroupKey (z)];

        // An instrument whose choice is already stored is not asked about again. The choice stays
        // in memory here, as planImport turns it into the filter later.
        const bool remembered = isSamePathIgnoringCase (memory.pendingExsFile.getFullPathName(),
                                                        exsFile.getFullPathName());
        if (table.size() <= 1 || remembered)
            continue;

        // The memory holds the choice for a single EXS file, so several files with an open choice
        // end in a status text instead of a question.
        if (plan.exsFiles.size() >= 2)
        {
            plan.outcome = ImportPlan::Outcome::status;
            plan.statusText = "EXS import: multiple .exs files dropped at once. Please import one file at a time so "
                              "an articulation can be chosen.";
            return true;
        }

        ImportChoiceQuestion q;
        q.kind = ImportChoiceQuestion::Kind::exsArticulation;
        q.mappingFile = exsFile;
        q.title = "Multiple EXS articulations";
        q.intro = "This EXS file uses multiple Logic groups. Related velocity layers are grouped into a single "
                  "articulation here (e.g. Legato:Forte/MF/Piano -> 'Legato').\nPick one articulation to import - "
                  "all of its velocity layers will be loaded together.";
        for (const auto& [key, groups] : table)
        {
            int count = 0;
            // The group names in the table and the keys of zonesPerGroup are formed alike, so the
            // sum counts the zones of all groups in this articulation.
            for (const auto& g : groups)
                count += zonesPerGroup[g];
            auto label = key;
            // With the suffix the label no longer equals the table key. The answer therefore
            // filters by the group list stored beside the entry, not by this text.
            if (groups.size() > 1)
                label << "  (" << groups.size() << " velocity layers)";
            q.entries.push_back ({ label, count });
            q.groupLists.push_back (groups);
        }
        sortChoicesByCount (q.entries, &q.groupLists);
        plan.outcome = ImportPlan::Outcome::ask;
        plan.question = std::move (q);
        return true;
    }
    return false;
}

ImportChoiceList choicesFromCounts (const std::vector<std::pair<juce::String, int>>& counts)
{
    ImportChoiceList list (counts.begin(), counts.end());
    sortChoicesByCount (list);
    return list;
}

/** The SFZ pass's questions; returns true when the run must stop. `firstStep` is the progress
    step of the first SFZ file. */
bool planSfz (ImportPlan& plan, const juce::Array<juce::File>& sfzFiles, ImportChoiceMemory& memory, Planner& planner,
              int firstStep)
{
    // One remembered choice cannot serve several SFZ files, so with more than one file an open
    // choice stops the run with a status text.
    const bool several = sfzFiles.size() > 1;
    // Regions of a large instrument name a few samples many times over: each distinct
    // (default_path, sample) is turned into a file once.
    std::map<std::pair<juce::String, juce::String>, juce::String> sampleKeys;
    constexpr size_t regionsPerLook = 1024;
    for (int fileIndex = 0; fileIndex < sfzFiles.size(); ++fileIndex)
    {
        const auto& sfzFile = sfzFiles.getReference (fileIndex);
        if (planner.cancelled())
            return true;
        const int step = firstStep + fileIndex;
        const auto readingText = "SFZ: reading " + sfzFile.getFileName() + "...";
        planner.report (step, 0.0, readingText);
        juce::String error;
        auto regions = parseSfzFile (sfzFile, error, planner.cancel,
                                     [&] (double fraction) { planner.report (step, 0.7 * fraction, readingText); });
        if (planner.cancelled())
            return true;
        if (regions.empty())
        {
            // An unreadable SFZ does not stop the others. The text of the last one that failed is
            // kept, and the decode starts its error list with it.
            plan.sfzErrorText = error.isNotEmpty() ? error : "SFZ import failed: " + sfzFile.getFileName();
            continue;
        }
        sampleKeys.clear();
        for (size_t r = 0; r < regions.size(); ++r)
        {
            if (r % regionsPerLook == 0 && r > 0)
            {
                if (planner.cancelled())
                    return true;
                // Within a file's step, reading takes the first 0.7 and this loop the next 0.15:
                // region 1024 of 4096 stands at 0.7 + 0.15 * 0.25 = 0.7375.
                planner.report (step, 0.7 + 0.15 * double (r) / double (regions.size()), readingText);
            }
            const auto& region = regions[r];
            auto& key = sampleKeys[{ region.defaultPath, region.sample }];
            if (key.isEmpty())
                key = pathKey (sfzRegionSampleFile (region, sfzFile));
            // Collected for every region before any choice is applied. A file that belongs to an
            // articulation that was not chosen is thus still known as mapped and does not come in
            // as plain audio.
            plan.mappedPaths.insert (key);
        }

        const bool remembered = isSamePathIgnoringCase (memory.pendingSfzFile.getFullPathName(),
                                                        sfzFile.getFullPathName());
        // Brought to the trimmed lower-case form of the table keys and region places. For a file
        // that is not the remembered one all three stay empty, which means nothing has been chosen
        // yet.
        const auto A0 = remembered ? memory.pendingSfzArticulation.trim().toLowerCase() : juce::String();
        const auto V = remembered ? memory.pendingSfzVariant.trim().toLowerCase() : juce::String();
        const auto S = remembered ? memory.pendingSfzSubArticulation.trim().toLowerCase() : juce::String();
        auto A = A0;

        const auto table = buildSfzArticulationTable (regions, planner.cancel);
        if (planner.cancelled())
            return true;
        planner.report (step, 0.9, readingText);
        // Ends the run with a question, or with the status text when there are several files, and
        // returns true in both cases. The articulation is captured by reference, so a question
        // carries the value A has when it is asked, including one filled in from a table with a
        // single entry.
        auto ask = [&] (ImportChoiceQuestion::Kind kind, const juce::String& title, const juce::String& intro,
                        ImportChoiceList entries, const juce::String& severalText) {
            if (several)
            {
                plan.outcome = ImportPlan::Outcome::status;
                plan.statusText = severalText;
                return true;
            }
            ImportChoiceQuestion q;
            q.kind = kind;
            q.mappingFile = sfzFile;
            q.title = title;
            q.intro = intro;
            q.entries = std::move (entries);
            q.articulation = A;
            q.variant = V;
            plan.outcome = ImportPlan::Outcome::ask;
            plan.question = std::move (q);
            return true;
        };

        if (table.size() > 1 && A.isEmpty())
        {
            std::vector<std::pair<juce::String, int>> counts;
            for (const auto& [art, variants] : table)
            {
                int sum = 0;
                for (const auto& v : variants)
                    sum += v.second;
                counts.push_back ({ fromStd (art), sum });
            }
            return ask (ImportChoiceQuestion::Kind::sfzArticulation, "Multiple articulations detected",
                        "This SFZ contains more than one articulation.\nChoose which one to import now. You can "
                        "import the others later as separate presets.",
                        choicesFromCounts (counts),
                        "Multiple articulations detected in SFZ. Please import one SFZ at a time to choose an "
                        "articulation.");
        }
        // A single articulation needs no question and is taken as if it had been chosen.
        if (A.isEmpty() && table.size() == 1)
            A = fromStd (table.begin()->first);

        SfzDecodeItem item;
        item.sfzFile = sfzFile;
        if (A.isNotEmpty())
        {
            const auto found = table.find (toStd (A));
            // The remembered articulation no longer occurs in the file, for instance because the
            // file was changed after the question. The choice is forgotten and the plan starts
            // over, now with nothing remembered.
            if (found == table.end())
            {
                memory.clearSfz();
                plan.outcome = ImportPlan::Outcome::rerun;
                return true;
            }
            if (found->second.size() >= 2 && V.isEmpty())
            {
                std::vector<std::pair<juce::String, int>> counts;
                for (const auto& [variant, count] : found->second)
                {
                    const auto v = fromStd (variant).trim();
                    // The text shown is also what gets remembered. In lower case "Default" becomes
                    // the "default" that sfzRegionMatchesChoice reads as the empty variant, and
                    // the length class label is compared there as well.
                    counts.push_back ({ v.isEmpty() ? juce::String ("Default") : sfzLengthClassLabel (v), count });
                }
                return ask (ImportChoiceQuestion::Kind::sfzVariant, "Multiple variants detected",
                            "This articulation contains multiple variants (e.g. looped / non-looped).\nChoose which "
                            "one to import now.",
                            choicesFromCounts (counts),
                            "Multiple variants detected in SFZ. Please import one SFZ at a time to choose a variant.");
            }

            for (size_t r = 0; r < regions.size(); ++r)
            {
                if (r % regionsPerLook == 0 && planner.cancelled())
                    return true;
                // While S is empty this lets all sub-articulations through, and the block below
                // then checks whether they are mixed.
                if (sfzRegionMatchesChoice (regions[r], A, V, S))
                    item.regions.push_back (regions[r]);
            }

            if (S.isEmpty())
            {
                // Keyed entries in order of first appearance, "default" (regions without a key) last.
                const juce::String unkeyedEntry ("default");
                std::map<juce::String, int> keyCounts;
                std::vector<juce::String> keyOrder;
                int unkeyed = 0;
                for (size_t k = 0; k < item.regions.size(); ++k)
                {
                    if (k % regionsPerLook == 0 && planner.cancelled())
                        return true;
                    const auto key = sfzRegionPlace (item.regions[k]).subArticulation;
                    if (key == unkeyedEntry)
                    {
                        ++unkeyed;
                        continue;
                    }
                    // The count is still 0 at the first region of a key, so each key enters the
                    // order once.
                    if (keyCounts[key]++ == 0)
                        keyOrder.push_back (key);
                }
                // "default" becomes an entry only beside real keys. Five "short" regions and three
                // without a key give two entries and a question; regions that all lack a key leave
                // the table empty and are imported together.
                if (unkeyed > 0 && ! keyCounts.empty())
                {
                    keyCounts[unkeyedEntry] = unkeyed;
                    keyOrder.push_back (unkeyedEntry);
                }
                if (keyCounts.size() > 1)
                {
                    std::vector<std::pair<juce::String, int>> counts;
                    // choicesFromCounts sorts these by count afterwards, so the order collected
                    // here decides only between equal counts.
                    for (const auto& k : keyOrder)
                        counts.push_back ({ k, keyCounts[k] });
                    return ask (ImportChoiceQuestion::Kind::sfzSubArticulation, "Multiple sub-articulations detected",
                                "This selection still mixes multiple layers (e.g. short/long, keyswitch ranges, or "
                                "path tokens).\nChoose which one to import now.",
                                choicesFromCounts (counts),
                                "Multiple sub-articulations detected in SFZ. Please import one SFZ at a time to "
                                "choose a sub-articulation.");
                }
            }
        }
        else
        {
            // Reached when no region has an articulation label and none was remembered: the whole
            // file is imported.
            item.regions = std::move (regions);
        }

        // The choice is given up only once this file's regions are settled. When a further
        // question is asked the function has already returned, so the earlier answers remain for
        // the next run.
        if (remembered)
            memory.clearSfz();
        plan.sfz.push_back (std::move (item));
    }
    return false;
}

ImportPlan cancelledPlan (ImportPlan plan)
{
    // The flag is what callers must test, since the outcome may hold any value here. The question
    // and the SFZ items are dropped so that a half-made plan offers nothing to show or decode.
    plan.cancelled = true;
    plan.question.reset();
    plan.sfz.clear();
    return plan;
}
} // namespace

// Works out what an import will do before any audio is decoded. An ELMULTI file takes over the
// run; otherwise open EXS choices come first, then SFZ choices, then the search for EXS samples.
// The plan returns as soon as something has to be asked, and the caller plans again once the
// answer is in the memory. The memory is changed along the way: used, outdated or unrelated
// choices are removed from it.
ImportPlan planImport (const juce::Array<juce::File>& files, ImportChoiceMemory& memory,
                       const std::atomic<bool>* cancel, const ImportProgressCallback& progress)
{
    ImportPlan plan;
    plan.files = files;
    Planner planner;
    planner.cancel = cancel;
    planner.progress = &progress;
    planner.report (0, 0.0, importPlanningText);

    juce::Array<juce::File> sfzFiles;
    for (const auto& f : files)
        if (f.existsAsFile() && lowerExtension (f) == ".sfz")
            sfzFiles.add (f);

    for (const auto& f : files)
    {
        if (planner.cancelled())
            return cancelledPlan (std::move (plan));
        if (f.existsAsFile() && lowerExtension (f) == ".exs")
            plan.exsFiles.add (f);
        else if (f.isDirectory() && f.getFileName().toLowerCase().endsWith (".caf"))
        {
            // A folder whose name ends in ".caf" is searched through its subfolders for an
            // instrument, and the break below takes only the first one the iterator delivers.
            for (const auto& entry : juce::RangedDirectoryIterator (f, true, "*.exs", juce::File::findFiles,
                                                                    juce::File::FollowSymlinks::noCycles))
            {
                if (planner.cancelled())
                    return cancelledPlan (std::move (plan));
                if (entry.getFile().existsAsFile())
                    plan.exsFiles.add (entry.getFile());
                break;
            }
        }
    }
    // EXS files count twice, once for the articulation check and once for the sample search, with
    // the SFZ files in between. The step numbers passed to report rely on this order.
    planner.steps = 2 * plan.exsFiles.size() + sfzFiles.size();

    if (memory.pendingExsFile != juce::File() && ! plan.exsFiles.isEmpty())
    {
        bool any = false;
        for (const auto& f : plan.exsFiles)
            any = any || isSamePathIgnoringCase (f.getFullPathName(), memory.pendingExsFile.getFullPathName());
        // A remembered EXS choice that fits none of this run's instruments is dropped. A run
        // without any EXS file leaves it as it is.
        if (! any)
            memory.clearExs();
    }

    for (const auto& f : files)
    {
        // The first ELMULTI file decides the outcome, and the plan returns before any EXS or SFZ
        // question is asked.
        if (isElmultiFile (f.getFullPathName()))
        {
            plan.elmultiFile = f;
            plan.outcome = ImportPlan::Outcome::elmulti;
            return plan;
        }
    }

    const bool stopped = checkExsArticulations (plan, memory, planner);
    // Tested before the result is used, because the check also returns true when it was cancelled.
    if (planner.cancelled())
        return cancelledPlan (std::move (plan));
    if (stopped)
        return plan;

    if (! sfzFiles.isEmpty())
    {
        plan.statusText = "Importing SFZ mapping...";
        const bool sfzStopped = planSfz (plan, sfzFiles, memory, planner, plan.exsFiles.size());
        if (planner.cancelled())
            return cancelledPlan (std::move (plan));
        if (sfzStopped)
            return plan;
    }

    // The remembered EXS choice is consumed by this run's decode.
    for (const auto& f : plan.exsFiles)
    {
        if (isSamePathIgnoringCase (memory.pendingExsFile.getFullPathName(), f.getFullPathName()))
        {
            // The filter is stored with its file, so the decode applies it to that instrument
            // alone. The key is used only if no group name was remembered, and the filter is in
            // lower case to match exsZoneGroupKey.
            plan.exsFilterFile = f;
            for (const auto& g : memory.pendingExsGroupNames)
                if (g.trim().isNotEmpty())
                    plan.exsFilter.insert (g.trim().toLowerCase());
            if (plan.exsFilter.empty() && memory.pendingExsArticulationKey.trim().isNotEmpty())
                plan.exsFilter.insert (memory.pendingExsArticulationKey.trim().toLowerCase());
            memory.clearExs();
            break;
        }
    }
    // Every sample an EXS instrument names, found or filtered out, is that instrument's, not a
    // plain file of the run. The decode takes what was found here instead of searching again.
    auto& lookups = plan.exsLookups;
    // The searches walk library folders up to six levels deep: they stop at the token too. The
    // plan outlives this run's token, so it leaves without it.
    lookups.cancel = planner.cancel;
    for (int i = 0; i < plan.exsFiles.size(); ++i)
    {
        const auto& f = plan.exsFiles.getReference (i);
        const int step = plan.exsFiles.size() + sfzFiles.size() + i;
        const auto text = "EXS: finding samples of " + f.getFileName() + "...";
        planner.report (step, 0.0, text);
        const auto& zones = planner.zonesOf (f);
        for (size_t z = 0; z < zones.size(); ++z)
        {
            if (planner.cancelled())
            {
                lookups.cancel = nullptr;
                return cancelledPlan (std::move (plan));
            }
            if (z % 64 == 0 && z > 0)
                planner.report (step, double (z) / double (zones.size()), text);
            const auto path = resolveMappedSamplePath (f, zones[z].sample.trim(), &lookups);
            if (path != juce::File())
                plan.mappedPaths.insert (pathKey (path));
        }
    }
    lookups.cancel = nullptr;
    if (planner.cancelled())
        return cancelledPlan (std::move (plan));

    plan.outcome = ImportPlan::Outcome::decode;
    return plan;
}

ImportPlan planImportRun (const juce::Array<juce::File>& files, ImportChoiceMemory& memory,
                          const std::atomic<bool>* cancel, const ImportProgressCallback& progress)
{
    // A rerun has already forgotten the remembered SFZ choice, so the plan after it cannot rerun.
    auto plan = planImport (files, memory, cancel, progress);
    while (plan.outcome == ImportPlan::Outcome::rerun && ! plan.cancelled)
        plan = planImport (files, memory, cancel, progress);
    return plan;
}

//==================================================================================================
// Decoding

ImportDecodeResult decodeImportPlan (const ImportPlan& plan, juce::AudioFormatManager& formatManager,
                                     const std::atomic<bool>* cancel, const ImportProgressCallback& progress)
{
    // The three passes run in a fixed order because the plain-audio pass must know which files the
    // mappings have taken. A cancelled run returns with its flag set and may still hold samples; a
    // run over budget returns with none.
    ImportDecodeResult result;
    result.audioBudgetBytes = plan.audioBudgetBytes;
    result.errorText = plan.sfzErrorText;
    auto report = [&] (double fraction, const juce::String& text) {
        if (progress)
            progress (fraction, text);
    };

    // SFZ pass. Regions that name one file share one decode: the file is read, normalised and
    // counted against the memory budget once, and every region's sample shares its audio.
    std::map<juce::String, std::optional<SampleModel>> sfzDecoded;
    // Every distinct problem is reported, not only the last region's (at most six lines).
    juce::StringArray sfzErrors;
    if (plan.sfzErrorText.isNotEmpty())
        sfzErrors.add (plan.sfzErrorText);
    // Keeps six distinct lines and then adds "..." once. The error text is rebuilt from the list
    // on each call, so it always shows everything collected so far.
    auto sfzError = [&] (const juce::String& text)
    {
        if (sfzErrors.size() < 6)
            sfzErrors.addIfNotAlreadyThere (text);
        else if (! sfzErrors.contains ("..."))
            sfzErrors.add ("...");
        result.errorText = sfzErrors.joinIntoString ("\n");
    };
    std::set<juce::String> sfzMissing;
    for (const auto& item : plan.sfz)
    {
        // Kept per SFZ file, since the same relative name leads to another place when the mapping
        // lies in another folder. The decoded files above are keyed by full path and are shared
        // between mappings.
        std::map<std::pair<juce::String, juce::String>, juce::File> sfzFiles;
        // A region whose lovel is above its hivel answers no velocity: the instrument never plays
        // it, so it is skipped and counted rather than given a layer it never had.
        int invertedVelocityRegions = 0;
        for (const auto& region : item.regions)
        {
            if (isCancelled (cancel))
            {
                result.cancelled = true;
                return result;
            }
            if (region.lovel && region.hivel && *region.lovel > *region.hivel)
            {
                ++invertedVelocityRegions;
                continue;
            }
            // Each distinct sample is found on disk once, not once per region that names it.
            auto& file = sfzFiles[{ region.defaultPath, region.sample }];
            if (file == juce::File())
                file = sfzRegionSampleFile (region, item.sfzFile);
            auto known = sfzDecoded.find (file.getFullPathName());
            // A file already handled needs no disk access. Paths that were not found are
            // remembered too, so a large mapping with an absent sample asks the disk once for it.
            if (known == sfzDecoded.end() && (sfzMissing.count (file.getFullPathName()) > 0 || ! file.existsAsFile()))
            {
                sfzMissing.insert (file.getFullPathName());
                sfzError ("SFZ sample not found: " + region.sample + " (from " + item.sfzFile.getFileName() + ")");
                continue;
            }
            if (known == sfzDecoded.end())
            {
                juce::String error;
                auto sample = loadAudioFileIntoSample (formatManager, file, &error);
                if (! sample)
                    sfzError (error.isNotEmpty() ? error : "Failed to import SFZ sample: " + file.getFileName());
                else if (! takeImportAudioBudget (result, sample->audio.get()))
                    return result;
                else
                    normalizeImportedSample (*sample);
                // A failed decode is stored as an empty value, so later regions of that file skip
                // it instead of reading it again. A good one is normalised before it is stored, so
                // all its regions share the same level.
                known = sfzDecoded.emplace (file.getFullPathName(), std::move (sample)).first;
            }
            if (! known->second.has_value())
                continue;
            // Each region works on its own copy, so root, velocity and loop of one region do not
            // reach the next.
            auto sample = *known->second;
            applySfzRegionToSample (region, sample);
            result.samples.push_back (std::move (sample));
        }
        if (invertedVelocityRegions > 0)
            sfzError (juce::String (invertedVelocityRegions) + (invertedVelocityRegions == 1 ? " SFZ region" : " SFZ regions")
                      + " skipped: lovel above hivel (from " + item.sfzFile.getFileName() + ")");
    }
    sfzDecoded.clear();

    // EXS pass.
    if (! plan.exsFiles.isEmpty())
    {
        // The plan is const and comes without a token, so the lookups are copied and given this
        // run's token. All instruments then share the copy.
        auto lookups = plan.exsLookups;
        lookups.cancel = cancel;
        result.exsPassRan = true;
        report (0.0, "EXS: preparing preset...");
        const size_t before = result.samples.size();
        const int n = plan.exsFiles.size();
        for (int i = 0; i < n; ++i)
        {
            if (isCancelled (cancel))
            {
                result.cancelled = true;
                return result;
            }
            const auto& exsFile = plan.exsFiles.getReference (i);
            // The instruments share the range from 0.08 to 0.90: the second of two starts at 0.5 *
            // 0.82 + 0.08 = 0.49.
            const double base = double (i) / double (std::max (1, n)) * 0.82 + 0.08;
            report (base, "EXS: " + exsFile.getFileNameWithoutExtension() + "...");
            const bool applies = isSamePathIgnoringCase (plan.exsFilterFile.getFullPathName(), exsFile.getFullPathName());
            importExsInstrument (
                exsFile, plan.exsFilter, applies, result, cancel,
                [&] (const juce::String& name) { report (juce::jlimit (0.0, 0.98, base), "EXS: loading " + name + "..."); },
                &lookups);
            if (result.budgetExceeded)
                return result;
        }
        // Covers the SFZ samples of this run as well, but not the plain files, which are added
        // later.
        if (result.samples.size() > before)
            normalizeSampleGrouping (result.samples);
        // EXS notes become the run's error only if no instrument gave a sample. Otherwise they
        // stay in exsErrorText beside the imported samples, and an SFZ error already present is
        // kept in front.
        if (result.exsErrorText.isNotEmpty() && result.samples.size() == before)
            result.errorText = result.errorText.isEmpty() ? result.exsErrorText
                                                          : result.errorText + "\n\n" + result.exsErrorText;
    }

    // Plain-audio pass. Files a mapping of this run imported or names are that mapping's.
    if (! result.exsPassRan)
        report (0.0, "Importing audio...");
    const size_t firstPlain = result.samples.size();
    // Starts with the paths the mappings name and adds the files the samples came from. Both use
    // pathKey, so a spelling that differs only in case is still recognised.
    std::set<juce::String> taken = plan.mappedPaths;
    for (const auto& s : result.samples)
        if (s.sourceFile.existsAsFile())
            taken.insert (pathKey (s.sourceFile));

    const int n = plan.files.size();
    for (int i = 0; i < n; ++i)
    {
        if (isCancelled (cancel))
        {
            result.cancelled = true;
            return result;
        }
        const auto& file = plan.files.getReference (i);
        if (! file.existsAsFile())
            continue;
        const auto ext = lowerExtension (file);
        if (ext == ".exs" || ext == ".sfz" || isElmultiFile (file.getFullPathName()) || ! isPlainAudioExtension (ext))
            continue;
        if (taken.count (pathKey (file)) > 0)
            continue;
        report (double (i) / double (std::max (1, n)) * 0.9 + 0.05, file.getFileName());
        // The header says what the decode will hold: the budget refuses the file before its audio
        // is read. A file without a readable header is left to the decode's own error.
        if (std::unique_ptr<juce::AudioFormatReader> reader { formatManager.createReaderFor (file) })
            if (! takeImportAudioBudget (result, (int64_t) reader->numChannels * reader->lengthInSamples))
                return result;
        // A file with a readable header was charged above, so its decoded audio is not charged a
        // second time.
        juce::String error;
        auto sample = loadAudioFileIntoSample (formatManager, file, &error);
        if (! sample)
        {
            if (error.isNotEmpty())
                result.errorText = error;
            continue;
        }
        normalizeImportedSample (*sample);
        result.samples.push_back (std::move (*sample));
        // A file that appears twice in the list is imported once.
        taken.insert (pathKey (file));
    }
    // Pairs only the plain files of this run; the EXS samples were paired inside their own
    // instrument.
    result.mergedPairCount += mergeMonoLeftRightPairs (result.samples, firstPlain, false);
    return result;
}

juce::String mergedPairStatusText (int count)
{
    // The texts contain non-ASCII letters, so they go through fromUTF8; a juce::String built
    // directly from a char literal expects ASCII. Singular and plural are separate sentences
    // because the verb changes too.
    return "Import: " + juce::String (count)
           + (count == 1 ? juce::String::fromUTF8 (" getrenntes L/R-Mono-Paar (je 1 Kanal, passende Dateinamen) wurde zu "
                                                   "echtem Stereo zusammengefügt (Export/Tonverk benötigen Stereo).")
                         : juce::String::fromUTF8 (" getrennte L/R-Mono-Paare (je 1 Kanal, passende Dateinamen) wurden "
                                                   "zu echtem Stereo zusammengefügt (Export/Tonverk benötigen Stereo)."));
}
