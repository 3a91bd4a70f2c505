#include "model/SampleGrouping.h"

#include "model/ExportNames.h"
#include "model/NoteNames.h"
#include "model/NoteRange.h"

#include <algorithm>
#include <map>
#include <set>
#include <tuple>

namespace
{
using corvanta::noterange::isValidNote;
bool isValidVelocity (int velocity) { return velocity >= 1 && velocity <= 127; }

/** A file name without the text from its last '.' on; a name whose only '.' leads keeps it. */
juce::String withoutExtension (const juce::String& name)
{
    const int dot = name.lastIndexOfChar ('.');
    return (dot > 0 ? name.substring (0, dot) : name).trim();
}

/** The names the tokens are read from, in order: the source name (not for a session archive),
    then the stored name; empty names are skipped. */
juce::StringArray tokenNames (const SampleModel& sample)
{
    juce::StringArray names;
    if (! isSessionArchiveSample (sample))
    {
        const auto source = sampleSourceName (sample);
        if (source.isNotEmpty())
            names.add (source);
    }
    const auto stored = sampleStoredName (sample);
    if (stored.isNotEmpty())
        names.add (stored);
    return names;
}

bool anyNameHasVelocity (const SampleModel& sample)
{
    for (const auto& name : tokenNames (sample))
        if (parseVelocityFromName (name).has_value())
            return true;
    return false;
}

using Group = std::vector<size_t>;

template <typename Key>
std::vector<Group> groupsOfTwoOrMore (const std::map<Key, Group>& byKey)
{
    std::vector<Group> groups;
    for (const auto& entry : byKey)
        if (entry.second.size() >= 2)
            groups.push_back (entry.second);
    return groups;
}

size_t distinctRoundRobinIndexes (const std::vector<SampleModel>& samples, const Group& group)
{
    std::set<int> indexes;
    for (auto i : group)
        if (samples[i].importRoundRobinIndex > 0)
            indexes.insert (samples[i].importRoundRobinIndex);
    return indexes.size();
}

/** Numbers the members by recording file: the distinct full paths sorted code point by code
    point give the 1-based positions. A group recorded in one file stays as it is. */
void numberByRecordingFile (std::vector<SampleModel>& samples, const Group& group)
{
    std::vector<juce::String> paths;
    for (auto i : group)
        paths.push_back (samples[i].sourceFile.getFullPathName());
    std::sort (paths.begin(), paths.end(), [] (const juce::String& a, const juce::String& b) { return a.compare (b) < 0; });
    paths.erase (std::unique (paths.begin(), paths.end()), paths.end());
    if (paths.size() < 2)
        return;

    for (auto i : group)
    {
        const auto path = samples[i].sourceFile.getFullPathName();
        const auto position = std::lower_bound (paths.begin(), paths.end(), path,
                                                [] (const juce::String& a, const juce::String& b) { return a.compare (b) < 0; });
        samples[i].importRoundRobinIndex = (int) (position - paths.begin()) + 1;
        samples[i].importUsedRoundRobinLayers = true;
    }
}

std::vector<Group> rootGroups (const std::vector<SampleModel>& samples)
{
    std::map<int, Group> byRoot;
    for (size_t i = 0; i < samples.size(); ++i)
        if (isValidNote (samples[i].rootNote))
            byRoot[samples[i].rootNote].push_back (i);
    return groupsOfTwoOrMore (byRoot);
}

std::vector<Group> stemGroups (const std::vector<SampleModel>& samples)
{
    std::map<juce::String, Group> byStem;
    for (size_t i = 0; i < samples.size(); ++i)
    {
        const auto stem = nameStemForGrouping (sampleDisplayName (samples[i]));
        if (stem.isNotEmpty())
            byStem[stem].push_back (i);
    }
    return groupsOfTwoOrMore (byStem);
}

/** The layer number v1..v4 a name puts right before its round-robin token, from the first token
    name that has one. */
std::optional<int> layerNumberOf (const SampleModel& s)
{
    for (const auto& name : tokenNames (s))
        if (const auto number = layerNumberBeforeRoundRobin (name))
            return number;
    return std::nullopt;
}

/** What the regions of one note that are takes of one SFZ group share: their articulation,
    dynamics layer, velocity and the layer number their names give (0 for none). */
using SfzTakeGroup = std::tuple<juce::String, juce::String, int, int>;

SfzTakeGroup sfzTakeGroupOf (const SampleModel& s)
{
    return { s.importSfzArticulationSlug, s.importDynamicsLayer.toLowerCase().trim(),
             s.autosampleVelocity < 0 ? -1 : s.autosampleVelocity, layerNumberOf (s).value_or (0) };
}

/** Numbers the takes of each SFZ group: by the sequence positions the regions carried into the
    import (`sequencePositions`, by list position; an earlier pass keeps them) when every take has
    one of its own, else by recording file. */
void numberSfzTakes (std::vector<SampleModel>& samples, const std::vector<int>& sequencePositions)
{
    std::map<std::pair<int, SfzTakeGroup>, Group> byKey;
    for (size_t i = 0; i < samples.size(); ++i)
    {
        const auto& s = samples[i];
        if (isValidNote (s.rootNote))
            byKey[{ s.rootNote, sfzTakeGroupOf (s) }].push_back (i);
    }

    for (const auto& group : groupsOfTwoOrMore (byKey))
    {
        const bool hasArticulation = std::any_of (group.begin(), group.end(),
                                                  [&] (size_t i) { return samples[i].importSfzArticulationSlug.isNotEmpty(); });
        if (! hasArticulation || distinctRoundRobinIndexes (samples, group) >= 2)
            continue;
        std::set<int> positions;
        for (auto i : group)
            if (sequencePositions[i] >= 1)
                positions.insert (sequencePositions[i]);
        if (positions.size() == group.size())
        {
            for (auto i : group)
            {
                samples[i].importRoundRobinIndex = sequencePositions[i];
                samples[i].importUsedRoundRobinLayers = true;
            }
            continue;
        }
        numberByRecordingFile (samples, group);
    }
}

void numberExsSlices (std::vector<SampleModel>& samples)
{
    std::map<std::pair<juce::String, int>, Group> byFile;
    for (size_t i = 0; i < samples.size(); ++i)
    {
        const auto& s = samples[i];
        // A sample restored from a session keeps the takes it had: the archive is not its recording.
        if (s.importExsSource && s.sourceFile != juce::File() && ! isSessionArchiveSample (s) && s.sourceFile.existsAsFile()
            && isValidNote (s.rootNote))
            byFile[{ s.sourceFile.getFullPathName(), s.rootNote }].push_back (i);
    }

    for (const auto& group : groupsOfTwoOrMore (byFile))
    {
        if (std::any_of (group.begin(), group.end(), [&] (size_t i) { return samples[i].importRoundRobinIndex >= 1; }))
            continue;

        std::set<int> zoneVelocities;
        for (auto i : group)
            if (samples[i].importExsZoneVelocityRangeOn && isValidVelocity (samples[i].autosampleVelocity))
                zoneVelocities.insert (samples[i].autosampleVelocity);
        if (zoneVelocities.size() >= 2)
            continue;

        // Zones cut from one recording without velocity ranges of their own are takes.
        int next = 1;
        for (auto i : group)
        {
            samples[i].importRoundRobinIndex = next++;
            samples[i].importUsedRoundRobinLayers = true;
            samples[i].autosampleUsedVelocityLayers = false;
        }
    }
}

bool roundRobinGroupsAmong (const std::vector<SampleModel>& samples, const Group& members)
{
    for (auto i : members)
        if (samples[i].importUsedRoundRobinLayers)
            return true;

    std::map<juce::String, std::set<int>> indexesByStem;
    std::map<juce::String, int> countByStem;
    for (auto i : members)
    {
        const auto stem = nameStemForGrouping (sampleDisplayName (samples[i]));
        if (stem.isEmpty())
            continue;
        ++countByStem[stem];
        if (const auto rr = effectiveRoundRobinIndex (samples[i]))
            indexesByStem[stem].insert (*rr);
    }
    for (const auto& [stem, indexes] : indexesByStem)
        if (countByStem[stem] >= 2 && indexes.size() >= 2)
            return true;
    return false;
}

bool velocityLayerGroupsAmong (const std::vector<SampleModel>& samples, const Group& members)
{
    for (auto i : members)
        if (samples[i].autosampleUsedVelocityLayers)
            return true;

    struct Counts { int samples = 0; int withVelocity = 0; };
    std::map<int, Counts> byRoot;
    std::map<juce::String, Counts> byStem;
    for (auto i : members)
    {
        const auto& s = samples[i];
        const bool hasVelocity = parseVelocityFromSampleName (s).has_value();
        Counts* counts = nullptr;
        if (isValidNote (s.rootNote))
        {
            counts = &byRoot[s.rootNote];
        }
        else
        {
            const auto stem = nameStemForGrouping (sampleSourceName (s));
            if (stem.isEmpty())
                continue;
            counts = &byStem[stem];
        }
        ++counts->samples;
        if (hasVelocity)
            ++counts->withVelocity;
    }

    for (const auto& entry : byRoot)
        if (entry.second.samples >= 2 && entry.second.withVelocity >= 2)
            return true;
    for (const auto& entry : byStem)
        if (entry.second.samples >= 2 && entry.second.withVelocity >= 2)
            return true;
    return false;
}

Group allPositions (const std::vector<SampleModel>& samples)
{
    Group all (samples.size());
    for (size_t i = 0; i < all.size(); ++i)
        all[i] = i;
    return all;
}

Group validPositions (const std::vector<SampleModel>& samples, const std::vector<int>& positions)
{
    Group result;
    std::set<int> seen;
    for (int p : positions)
        if (p >= 0 && (size_t) p < samples.size() && seen.insert (p).second)
            result.push_back ((size_t) p);
    return result;
}
} // namespace

bool isSessionArchiveSample (const SampleModel& sample)
{
    return sample.sourceFile.getFileExtension().toLowerCase() == ".corvanta";
}

juce::String sampleSourceName (const SampleModel& sample)
{
    if (isSessionArchiveSample (sample))
        return sampleStoredName (sample);
    return withoutExtension (sample.sourceFile.getFileName());
}

juce::String sampleStoredName (const SampleModel& sample)
{
    return withoutExtension (sample.fileName);
}

juce::String sampleGroupingName (const SampleModel& sample)
{
    const auto source = sampleSourceName (sample);
    return source.isNotEmpty() ? source : sampleStoredName (sample);
}

juce::String sampleDisplayName (const SampleModel& sample)
{
    const auto exportName = sample.exportName.trim();
    return exportName.isNotEmpty() ? exportName : sampleGroupingName (sample);
}

std::optional<int> effectiveRoundRobinIndex (const SampleModel& sample)
{
    if (sample.importRoundRobinIndex >= 1)
        return sample.importRoundRobinIndex;
    if (sample.autosampleRoundRobinIndex >= 1)
        return sample.autosampleRoundRobinIndex;
    return std::nullopt;
}

SamplePlaceInSet samplePlaceInSet (const SampleModel& sample)
{
    SamplePlaceInSet place;
    place.note = std::clamp (sample.rootNote < 0 ? 60 : sample.rootNote, 0, 127);
    place.velocity = parseVelocityFromSampleName (sample);
    if (! place.velocity.has_value() && sample.importDynamicsLayer.isNotEmpty())
        place.velocity = velocityForDynamicsMark (sample.importDynamicsLayer.toLowerCase());
    place.take = effectiveRoundRobinIndex (sample);
    if (! place.take.has_value())
        return place;
    // "v1" and "v2" before the round robin are two layers; the stem, which drops every v<n>,
    // cannot tell them apart.
    place.layerNumber = layerNumberOf (sample);

    if (sample.importSfzArticulationSlug.isNotEmpty())
    {
        // Numbered by sequence position or by recording, in the group numberSfzTakes forms: two
        // takes of a snare are "Snare_1" and "Snare_2", or "Guitar Open" and "Guitar Mute".
        const auto [articulation, dynamics, velocity, number] = sfzTakeGroupOf (sample);
        place.layer = "sfz|" + articulation + "|" + dynamics + "|" + juce::String (velocity);
    }
    else if (place.velocity.has_value())
        place.layer = "v" + juce::String (*place.velocity);
    else if (sample.importDynamicsLayer.isNotEmpty())
        place.layer = "d" + sample.importDynamicsLayer.trim().toLowerCase();
    else
        place.layer = "t" + nameStemForGrouping (sampleGroupingName (sample)).toLowerCase();
    if (place.layerNumber.has_value())
        place.layer << "|n" << *place.layerNumber;
    return place;
}

void applyVelocityFromName (SampleModel& sample)
{
    for (const auto& name : tokenNames (sample))
    {
        if (const auto v = parseVelocityFromName (name))
        {
            sample.autosampleVelocity = *v;
            return;
        }
    }
}

void applyRoundRobinIndexFromName (SampleModel& sample)
{
    sample.importRoundRobinIndex = -1;
    for (const auto& name : tokenNames (sample))
    {
        if (const auto rr = parseRoundRobinIndexFromName (name))
        {
            sample.importRoundRobinIndex = *rr;
            return;
        }
    }
}

void applyDynamicsLayerFromName (SampleModel& sample)
{
    sample.importDynamicsLayer = {};
    for (const auto& name : tokenNames (sample))
    {
        if (const auto layer = parseDynamicsLayerFromName (name))
        {
            sample.importDynamicsLayer = *layer;
            return;
        }
    }
}

void applyDynamicsVelocityFromName (SampleModel& sample)
{
    if (sample.importDynamicsLayer.isEmpty() || anyNameHasVelocity (sample))
        return;
    if (const auto v = velocityForDynamicsMark (sample.importDynamicsLayer.toLowerCase()))
        sample.autosampleVelocity = *v;
}

bool nameHasRoundRobinAndVelocity (const SampleModel& sample)
{
    for (const auto& name : tokenNames (sample))
        if (parseRoundRobinIndexFromName (name).has_value() && parseVelocityFromName (name).has_value())
            return true;
    return false;
}

void numberRoundRobinsByRootAndStem (std::vector<SampleModel>& samples)
{
    std::map<std::pair<int, juce::String>, Group> byRootAndStem;
    for (size_t i = 0; i < samples.size(); ++i)
    {
        const auto& s = samples[i];
        if (! isValidNote (s.rootNote) || isSessionArchiveSample (s))
            continue;
        const auto name = sampleGroupingName (s);
        if (name.isEmpty())
            continue;
        const auto stem = nameStemForGrouping (name);
        if (stem.isNotEmpty())
            byRootAndStem[{ s.rootNote, stem }].push_back (i);
    }

    for (const auto& group : groupsOfTwoOrMore (byRootAndStem))
    {
        if (distinctRoundRobinIndexes (samples, group) >= 2)
            continue;

        // Files of one note whose velocities lie far apart are layers, not takes, unless every
        // name ends in a version or layer number ("Strings v2", "Piano_C3_v2") rather than a
        // velocity.
        int lo = 128, hi = 0;
        for (auto i : group)
        {
            const int v = samples[i].autosampleVelocity;
            if (isValidVelocity (v))
            {
                lo = std::min (lo, v);
                hi = std::max (hi, v);
            }
        }
        if (hi > 0 && hi - lo > 40)
        {
            const bool allSuffixed = std::all_of (group.begin(), group.end(), [&] (size_t i)
            {
                const auto name = sampleGroupingName (samples[i]);
                return hasWordVersionSuffix (name) || hasNoteLayerSuffix (name);
            });
            if (! allSuffixed)
                continue;
        }

        numberByRecordingFile (samples, group);
    }
}

void markVelocityLayers (std::vector<SampleModel>& samples, const std::vector<size_t>& group)
{
    std::vector<size_t> withVelocity;
    std::set<int> velocities;
    for (auto i : group)
    {
        if (isValidVelocity (samples[i].autosampleVelocity))
        {
            withVelocity.push_back (i);
            velocities.insert (samples[i].autosampleVelocity);
        }
    }
    if (withVelocity.size() >= 2 && velocities.size() >= 2)
        for (auto i : withVelocity)
            samples[i].autosampleUsedVelocityLayers = true;
}

void resetSequentialVelocities (std::vector<SampleModel>& samples, const std::vector<size_t>& group)
{
    if (group.size() < 2)
        return;
    if (std::any_of (group.begin(), group.end(), [&] (size_t i) { return nameHasRoundRobinAndVelocity (samples[i]); }))
        return;

    bool holdsRoundRobins = std::any_of (group.begin(), group.end(), [&] (size_t i) { return samples[i].importUsedRoundRobinLayers; });
    if (! holdsRoundRobins)
    {
        std::set<int> indexes;
        for (auto i : group)
            if (const auto rr = effectiveRoundRobinIndex (samples[i]))
                indexes.insert (*rr);
        holdsRoundRobins = indexes.size() >= 2;
    }
    if (! holdsRoundRobins)
        return;

    // Velocities 1, 2, 3 ... in a round-robin group are take numbers written like velocities,
    // not real layers: such samples play at the default velocity instead.
    std::set<int> small;
    for (auto i : group)
        if (samples[i].autosampleUsedVelocityLayers && samples[i].autosampleVelocity >= 1 && samples[i].autosampleVelocity <= 24)
            small.insert (samples[i].autosampleVelocity);
    if (small.size() < 2 || *small.rbegin() > 16)
        return;
    int previous = *small.begin() - 1;
    for (int v : small)
    {
        if (v != previous + 1)
            return;
        previous = v;
    }

    for (auto i : group)
    {
        auto& s = samples[i];
        if (s.autosampleUsedVelocityLayers && s.autosampleVelocity >= 1 && s.autosampleVelocity <= 16)
        {
            s.autosampleUsedVelocityLayers = false;
            s.autosampleVelocity = 100;
        }
    }
}

void normalizeSampleGrouping (std::vector<SampleModel>& samples)
{
    // An SFZ region comes with its place in the sequence (seq_position); the names below do not
    // say it, so it is taken before they are read.
    std::vector<int> sequencePositions (samples.size(), -1);
    for (size_t i = 0; i < samples.size(); ++i)
        if (samples[i].importSfzArticulationSlug.isNotEmpty())
            sequencePositions[i] = samples[i].importRoundRobinIndex;

    for (auto& s : samples)
    {
        // The takes the grouping numbered by recording file (SFZ sequences, EXS slices, same-named
        // recordings) cannot be numbered again once a session holds the sample: its recording is
        // the archive now, the one file of every sample. The number it had then is kept, unless a
        // name or the autosampler gives one.
        const int keptTake = isSessionArchiveSample (s) && s.importUsedRoundRobinLayers ? s.importRoundRobinIndex : -1;
        applyVelocityFromName (s);
        applyRoundRobinIndexFromName (s);
        if (s.importRoundRobinIndex < 1 && s.autosampleRoundRobinIndex >= 1)
            s.importRoundRobinIndex = s.autosampleRoundRobinIndex;
        applyDynamicsLayerFromName (s);
        applyDynamicsVelocityFromName (s);
        s.importUsedRoundRobinLayers = false;
        if (s.importRoundRobinIndex < 1 && keptTake >= 1)
        {
            s.importRoundRobinIndex = keptTake;
            s.importUsedRoundRobinLayers = true;
        }
    }

    numberSfzTakes (samples, sequencePositions);
    numberRoundRobinsByRootAndStem (samples);

    const auto roots = rootGroups (samples);
    const auto stems = stemGroups (samples);

    for (const auto& group : roots)
        markVelocityLayers (samples, group);
    for (const auto& group : stems)
        markVelocityLayers (samples, group);
    for (const auto& group : stems)
        if (distinctRoundRobinIndexes (samples, group) >= 2)
            for (auto i : group)
                if (samples[i].importRoundRobinIndex > 0)
                    samples[i].importUsedRoundRobinLayers = true;

    // Root groups first: a sample reset in its root group no longer counts in its stem group.
    for (const auto& group : roots)
        resetSequentialVelocities (samples, group);
    for (const auto& group : stems)
        resetSequentialVelocities (samples, group);

    numberExsSlices (samples);
    assignRoundRobinExportNames (samples);
}

bool hasRoundRobinGroups (const std::vector<SampleModel>& samples)
{
    return roundRobinGroupsAmong (samples, allPositions (samples));
}

bool hasRoundRobinGroupsInSelection (const std::vector<SampleModel>& samples, const std::vector<int>& positions)
{
    return roundRobinGroupsAmong (samples, validPositions (samples, positions));
}

bool hasVelocityLayerGroups (const std::vector<SampleModel>& samples)
{
    return velocityLayerGroupsAmong (samples, allPositions (samples));
}

bool hasVelocityLayerGroupsInSelection (const std::vector<SampleModel>& samples, const std::vector<int>& positions)
{
    return velocityLayerGroupsAmong (samples, validPositions (samples, positions));
}

bool isMostlyOneShot (const std::vector<SampleModel>& samples)
{
    const auto oneShots = std::count_if (samples.begin(), samples.end(), [] (const SampleModel& s) { return s.oneShot; });
    return ! samples.empty() && 2 * (size_t) oneShots > samples.size();
}
