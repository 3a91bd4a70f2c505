#include "model/ExportNames.h"

#include "model/CodePoints.h"

#include "model/NoteNames.h"
#include "model/NoteRange.h"
#include "model/SampleGrouping.h"

#include <algorithm>
#include <map>
#include <set>
#include <vector>

namespace
{
using corvanta::noterange::isValidNote;

juce::String padded (int value, int digits)
{
    return juce::String (value).paddedLeft ('0', digits);
}

/** Note name of the root, or the 1-based list position ("01") for a sample without one. */
juce::String noteToken (const SampleModel& sample, int index, bool upperCase)
{
    if (isValidNote (sample.rootNote))
        return upperCase ? midiNoteNameUpper (sample.rootNote, sample.noteNameMiddleCIs3)
                         : midiNoteNameLower (sample.rootNote, sample.noteNameMiddleCIs3);
    return padded (index + 1, 2);
}

int effectiveRoundRobin (const SampleModel& sample)
{
    return effectiveRoundRobinIndex (sample).value_or (0);
}

/** WAV-style name; DecentSampler pads the velocity and index numbers to three digits. */
juce::String underscoreExportName (const SampleModel& sample, int index, const juce::String& baseName,
                                   bool velocityLayers, bool roundRobins, bool padNumbers)
{
    auto b = sanitizeFileName (baseName.trim());
    if (b.isEmpty())
        b = "sample";
    b = b.replaceCharacter (' ', '_');
    b = stripConsolidatedSuffix (stripTrailingRoundRobinMarker (b));

    auto n = noteToken (sample, index, false);
    if (sample.importDynamicsLayer.isNotEmpty() && ! containsIgnoringCase (b, sample.importDynamicsLayer))
        n << "_" << sample.importDynamicsLayer.toLowerCase();
    if (sample.importSfzArticulationSlug.isNotEmpty() && ! containsIgnoringCase (b, sample.importSfzArticulationSlug))
        n << "_" << sample.importSfzArticulationSlug.toLowerCase();

    auto s = b + "_" + n;
    const auto velocity = parseVelocityFromSampleName (sample);
    const int digits = padNumbers ? 3 : 1;
    if (velocityLayers || velocity.has_value())
        s << (velocity.has_value() ? "_v" + padded (*velocity, digits) : "_u" + padded (index + 1, digits));
    else if (roundRobins)
        s << "_v110";

    return appendRoundRobinSuffixUnderscore (sample, s, roundRobins);
}

/** Dynamics and articulation parts of the space-separated names, each left out when the base
    name already says it. */
void appendDynamicsAndArticulation (juce::String& s, const SampleModel& sample, const juce::String& base)
{
    if (sample.importDynamicsLayer.isNotEmpty() && ! containsIgnoringCase (base, sample.importDynamicsLayer))
        s << " " << sample.importDynamicsLayer.toUpperCase();
    if (sample.importSfzArticulationSlug.isNotEmpty())
    {
        const auto articulation = sample.importSfzArticulationSlug.replaceCharacter ('_', ' ');
        if (! containsIgnoringCase (base, articulation))
            s << " " << articulation;
    }
}
} // namespace

juce::String sanitizeFileName (const juce::String& text)
{
    // One pass: characters a file system refuses become "_", line breaks and tabs blanks, a run of
    // blanks one blank, and what UTF-8 cannot carry U+FFFD (an entry name that is not well-formed
    // UTF-8 makes strict readers refuse the whole archive).
    std::vector<juce::juce_wchar> out;
    out.reserve ((size_t) text.length());
    for (auto p = text.getCharPointer(); ! p.isEmpty();)
    {
        auto c = p.getAndAdvance();
        if (c == '\\' || c == '/' || c == ':' || c == '*' || c == '?' || c == '"' || c == '<' || c == '>' || c == '|')
            c = '_';
        else if (c == '\t' || c == '\n' || c == '\r')
            c = ' ';
        else if (c < 0x20 || (c >= 0x7f && c < 0xa0) || c == 0x2028 || c == 0x2029)
            continue; // other control characters would end up in XML, JSON and TOML files
        else if (! isEncodableCodePoint (c))
            c = 0xfffd;
        if (c == ' ' && ! out.empty() && out.back() == ' ')
            continue;
        out.push_back (c);
    }
    // Leading dots hide a file and ".." climbs out of the folder an archive is unpacked into.
    auto result = textFromCodePoints (out.data(), out.size()).trim();
    while (result.startsWithChar ('.'))
        result = result.substring (1).trimStart();
    return result;
}

namespace
{
juce::String entryKey (const juce::String& name)
{
    // Archives are unpacked onto file systems that ignore case: names equal but for case collide.
    return sanitizeFileName (name).toLowerCase();
}

juce::String separatorForTarget (const juce::String& targetId)
{
    if (targetId == "wav" || targetId == "decent" || targetId == "other")
        return "_";
    if (targetId == "bento")
        return "-";
    return " ";
}
} // namespace

std::vector<juce::String> uniqueExportNames (const std::vector<juce::String>& names,
                                             const std::vector<const SampleModel*>& samples,
                                             const juce::String& targetId)
{
    jassert (names.size() == samples.size());
    const auto sep = separatorForTarget (targetId);
    std::vector<juce::String> result;
    result.reserve (names.size());
    for (const auto& n : names)
        result.push_back (sanitizeFileName (n).isEmpty() ? juce::String ("sample") : n);

    std::map<juce::String, int> counts;
    for (const auto& n : result)
        ++counts[entryKey (n)];

    // A name shared by several samples first takes the layer and the take it stands for, spelled
    // as the target's names spell them, so that "A3" becomes "A3 v40", "A3 v80" ...
    for (size_t i = 0; i < result.size(); ++i)
    {
        if (counts[entryKey (result[i])] < 2 || samples[i] == nullptr)
            continue;
        const auto& s = *samples[i];
        auto n = result[i];
        const auto lower = n.toLowerCase();
        int velocity = parseVelocityFromSampleName (s).value_or (0);
        if (velocity <= 0 && s.autosampleVelocity >= 1 && s.autosampleVelocity <= 127)
            velocity = s.autosampleVelocity;
        if (velocity > 0)
        {
            const auto token = (targetId == "exs" ? "V" : "v") + juce::String (velocity);
            const auto padded3 = "v" + juce::String (velocity).paddedLeft ('0', 3);
            if (! lower.contains (sep + token.toLowerCase()) && ! lower.contains (sep + padded3)
                && ! (targetId == "bento" && lower.contains ("-" + juce::String (velocity).paddedLeft ('0', 3))))
                n << sep << token;
        }
        if (const auto rr = effectiveRoundRobinIndex (s); rr.has_value()
            && ! lower.contains (sep + "rr" + juce::String (*rr)))
            n << sep << "rr" << *rr;
        result[i] = n;
    }

    // Whatever still collides is numbered in list order; the first keeps its name.
    std::set<juce::String> taken;
    std::map<juce::String, int> finalCounts;
    for (const auto& n : result)
        ++finalCounts[entryKey (n)];
    std::set<juce::String> seen;
    for (auto& n : result)
    {
        const auto key = entryKey (n);
        if (seen.insert (key).second)
        {
            taken.insert (key);
            continue;
        }
        for (int counter = 2;; ++counter)
        {
            const auto candidate = n + sep + juce::String (counter);
            const auto candidateKey = entryKey (candidate);
            if (taken.count (candidateKey) == 0 && finalCounts.count (candidateKey) == 0)
            {
                n = candidate;
                taken.insert (candidateKey);
                break;
            }
        }
    }
    return result;
}

juce::String asciiExportName (const juce::String& text)
{
    auto sanitized = sanitizeFileName (text);
    if (sanitized.isEmpty())
        sanitized = "preset";

    juce::String s;
    for (auto p = sanitized.getCharPointer(); ! p.isEmpty(); ++p)
        if (*p >= 32 && *p <= 126)
            s << (char) *p;
    s = s.trim();
    while (s.startsWithChar ('.'))
        s = s.substring (1).trimStart();
    while (s.endsWithChar ('.'))
        s = s.dropLastCharacters (1);
    return s.isEmpty() ? juce::String ("preset") : s;
}

juce::String stripTrailingRoundRobinMarker (const juce::String& text)
{
    auto s = text.trim();
    while (s.length() >= 4)
    {
        const auto lower = s.toLowerCase();
        if (! lower.endsWith ("-rr") && ! lower.endsWith ("_rr"))
            break;
        s = s.dropLastCharacters (3).trimEnd();
    }
    return s;
}

bool containsIgnoringCase (const juce::String& haystack, const juce::String& needle)
{
    if (haystack.isEmpty() || needle.trim().isEmpty())
        return false;
    return haystack.toLowerCase().contains (needle.toLowerCase());
}

juce::String appendRoundRobinSuffixUnderscore (const SampleModel& sample, const juce::String& name, bool roundRobins)
{
    const int rr = effectiveRoundRobin (sample);
    return roundRobins && rr > 0 ? name + "_rr" + juce::String (rr) : name;
}

juce::String appendRoundRobinSuffixSpace (const SampleModel& sample, const juce::String& name, bool roundRobins)
{
    const int rr = effectiveRoundRobin (sample);
    return roundRobins && rr > 0 ? name + " rr" + juce::String (rr) : name;
}

juce::String exportNameForExs (const SampleModel& sample, int index, const juce::String& baseName,
                               bool velocityLayers, bool roundRobins)
{
    const auto b = stripConsolidatedSuffix (stripTrailingRoundRobinMarker (asciiExportName (baseName.trim())));
    auto s = b + " " + noteToken (sample, index, true);
    appendDynamicsAndArticulation (s, sample, b);

    const auto velocity = parseVelocityFromSampleName (sample);
    if (velocityLayers || velocity.has_value())
        s << (velocity.has_value() ? " V" + juce::String (*velocity) : " U" + padded (index + 1, 3));

    s = appendRoundRobinSuffixSpace (sample, s.trim(), roundRobins).trim();
    // The instrument stores file names as ASCII bytes: the file must be named exactly that way.
    return asciiExportName (s);
}

juce::String exportNameForWav (const SampleModel& sample, int index, const juce::String& baseName,
                               bool velocityLayers, bool roundRobins)
{
    return underscoreExportName (sample, index, baseName, velocityLayers, roundRobins, false);
}

juce::String exportNameForDecentOrOther (const SampleModel& sample, int index, const juce::String& baseName,
                                         bool velocityLayers, bool roundRobins)
{
    return underscoreExportName (sample, index, baseName, velocityLayers, roundRobins, true);
}

juce::String exportNameForDeviceTarget (const SampleModel& sample, int index, const juce::String& targetId,
                                        const juce::String& baseName, bool velocityLayers, bool roundRobins)
{
    const auto b = stripConsolidatedSuffix (baseName.trim());
    if (b.isEmpty())
        return {};

    if (targetId == "bento")
    {
        const int root = isValidNote (sample.rootNote) ? sample.rootNote : 60;
        auto s = b + "-" + padded (root, 3) + "-" + padded (velocityFromNameOr110 (sample), 3);
        if (sample.importDynamicsLayer.isNotEmpty())
            s << "-" << sample.importDynamicsLayer.toLowerCase();
        return s;
    }

    if (targetId == "tonverk" || targetId == "tonverk_cv")
    {
        const auto b2 = stripConsolidatedSuffix (stripTrailingRoundRobinMarker (b));
        auto s = b2 + " " + noteToken (sample, index, true);
        appendDynamicsAndArticulation (s, sample, b2);
        if (velocityLayers)
        {
            const auto velocity = parseVelocityFromSampleName (sample);
            s << (velocity.has_value() ? " v" + juce::String (*velocity) : " u" + padded (index + 1, 3));
        }
        else if (roundRobins)
        {
            s << " v110";
        }
        const int rr = effectiveRoundRobin (sample);
        if (roundRobins && rr > 0)
            s << " rr" << rr;
        return s;
    }

    auto s = b + " " + noteToken (sample, index, false);
    if (sample.importDynamicsLayer.isNotEmpty())
        s << " " << sample.importDynamicsLayer.toUpperCase();
    if (sample.importSfzArticulationSlug.isNotEmpty())
        s << " " << sample.importSfzArticulationSlug.replaceCharacter ('_', ' ');
    return appendRoundRobinSuffixSpace (sample, s, roundRobins);
}

juce::String exportNameForTarget (const SampleModel& sample, int index, const juce::String& targetId,
                                  const juce::String& baseName, bool velocityLayers, bool roundRobins)
{
    if (targetId == "exs")
        return exportNameForExs (sample, index, baseName, velocityLayers, roundRobins);
    if (targetId == "wav")
        return exportNameForWav (sample, index, baseName, velocityLayers, roundRobins);
    if (targetId == "decent" || targetId == "other")
        return exportNameForDecentOrOther (sample, index, baseName, velocityLayers, roundRobins);
    return exportNameForDeviceTarget (sample, index, targetId, baseName, velocityLayers, roundRobins);
}

std::optional<int> parseVelocityFromSampleName (const SampleModel& sample)
{
    const auto source = sampleSourceName (sample);
    const auto stored = sampleStoredName (sample);
    const bool storedDiffers = stored.isNotEmpty() && stored != source;

    if (source.isNotEmpty())
        if (const auto v = parseVelocityFromName (source))
            return v;
    if (storedDiffers)
        if (const auto v = parseVelocityFromName (stored))
            return v;

    const auto exportName = sample.exportName.trim();
    if (exportName.isNotEmpty() && ! sample.importUsedRoundRobinLayers)
        if (const auto v = parseVelocityFromName (exportName))
            return v;

    // "v2" right before a round robin numbers a layer, not a velocity: the stored velocity
    // would then only repeat that layer number.
    if (! sample.autosampleUsedVelocityLayers
        && (parseLayerBeforeRoundRobin (source) || (storedDiffers && parseLayerBeforeRoundRobin (stored))))
        return std::nullopt;

    if (sample.autosampleVelocity >= 1 && sample.autosampleVelocity <= 127)
        return sample.autosampleVelocity;
    return std::nullopt;
}

int velocityFromNameOr110 (const SampleModel& sample)
{
    return parseVelocityFromSampleName (sample).value_or (110);
}

int velocityFromNameOrIndex (const SampleModel& sample, int index)
{
    if (const auto v = parseVelocityFromSampleName (sample))
        return *v;
    return std::clamp ((index % 127) + 1, 1, 127);
}

int exportVelocityForSample (const SampleModel& sample, int index)
{
    const auto name = sampleGroupingName (sample);
    if (name.isNotEmpty() && parseRoundRobinIndexFromName (name).has_value())
    {
        if (sample.autosampleUsedVelocityLayers && nameHasRoundRobinAndVelocity (sample))
            return velocityFromNameOrIndex (sample, index);
        return 110;
    }

    if ((sample.importRoundRobinIndex >= 1 || sample.autosampleRoundRobinIndex >= 1) && ! sample.autosampleUsedVelocityLayers)
        return 110;

    return velocityFromNameOrIndex (sample, index);
}

void assignRoundRobinExportNames (std::vector<SampleModel>& samples)
{
    for (auto& sample : samples)
    {
        if (sample.importRoundRobinIndex <= 0 || ! sample.importUsedRoundRobinLayers
            || ! isValidNote (sample.rootNote) || sample.importExsSource)
            continue;
        if (nameHasRoundRobinAndVelocity (sample))
            continue;

        const auto stem = nameStemForGrouping (sampleGroupingName (sample));
        if (stem.isEmpty())
            continue;

        auto s = sanitizeFileName (stem.replaceCharacter (' ', '_').replaceCharacter ('\t', '_'));
        if (sample.importDynamicsLayer.isNotEmpty())
            s << "_" << sample.importDynamicsLayer.toLowerCase();
        if (sample.importSfzArticulationSlug.isNotEmpty())
            s << "_" << sample.importSfzArticulationSlug.toLowerCase();
        sample.exportName = s + "_rr" + juce::String (sample.importRoundRobinIndex);
    }
}

int utf8ByteCount (const juce::String& text)
{
    return (int) text.getNumBytesAsUTF8();
}

juce::String limitUtf8Bytes (const juce::String& text, int maxBytes)
{
    if (utf8ByteCount (text) <= maxBytes)
        return text;
    juce::String cut;
    int bytes = 0;
    for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
    {
        const int size = (int) juce::CharPointer_UTF8::getBytesRequiredFor (*p);
        if (bytes + size > std::max (0, maxBytes))
            break;
        cut << juce::String::charToString (*p);
        bytes += size;
    }
    return cut.trimEnd();
}

std::vector<juce::String> limitExportNameBytes (const std::vector<juce::String>& names, int maxBytes)
{
    std::vector<juce::String> result;
    std::set<juce::String> taken;
    for (const auto& name : names)
    {
        auto n = name;
        if (utf8ByteCount (sanitizeFileName (n)) > maxBytes)
            n = limitUtf8Bytes (sanitizeFileName (n), maxBytes);
        for (int counter = 2; taken.count (entryKey (n)) != 0; ++counter)
        {
            const auto suffix = " " + juce::String (counter);
            n = limitUtf8Bytes (sanitizeFileName (name), maxBytes - utf8ByteCount (suffix)) + suffix;
        }
        taken.insert (entryKey (n));
        result.push_back (n);
    }
    return result;
}
