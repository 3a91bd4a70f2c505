/*
 * Builds the file names samples are exported under, one spelling per target id, and keeps a list
 * of such names distinct. The variable parts (velocity, list position, take) travel as
 * ExportNameTokens, gathered either from the sample itself or from its place in a mapping, and
 * exportNameWithTokens spells them in the target's style. uniqueExportNames and
 * limitExportNameBytes then work on whole lists, keep their order and compare names by a sanitised
 * lower-case key. Velocities are looked for in the sample's names before its stored field. Nothing
 * is kept between calls, and only assignRoundRobinExportNames changes the samples it is given.
 */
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

// Pads to a minimum width and never cuts: 7 with three digits gives "007", while 1000 stays
// "1000".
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
    // index is 0-based, so the first sample of the list gets "01".
    return padded (index + 1, 2);
}

// Round robin numbers start at 1, so 0 can stand for "no round robin"; callers test for a value
// above 0.
int effectiveRoundRobin (const SampleModel& sample)
{
    return effectiveRoundRobinIndex (sample).value_or (0);
}

/** WAV-style name; DecentSampler pads the velocity and index numbers to three digits. */
juce::String underscoreExportName (const SampleModel& sample, int index, const juce::String& baseName,
                                   const ExportNameTokens& tokens, bool padNumbers)
{
    // Blanks turn into "_" only after sanitising has folded runs of them, so a double blank yields
    // one "_". The trailing markers are stripped last, once the name has its final separators.
    auto b = sanitizeFileName (baseName.trim());
    if (b.isEmpty())
        b = "sample";
    b = b.replaceCharacter (' ', '_');
    b = stripConsolidatedSuffix (stripTrailingRoundRobinMarker (b));

    auto n = noteToken (sample, index, false);
    // The dynamics and the articulation are compared with the base alone, so one that the base
    // already says is not written a second time.
    if (sample.importDynamicsLayer.isNotEmpty() && ! containsIgnoringCase (b, sample.importDynamicsLayer))
        n << "_" << sample.importDynamicsLayer.toLowerCase();
    if (sample.importSfzArticulationSlug.isNotEmpty() && ! containsIgnoringCase (b, sample.importSfzArticulationSlug))
        n << "_" << sample.importSfzArticulationSlug.toLowerCase();

    auto s = b + "_" + n;
    // A width of 1 means no padding. For base "Soft Piano", first in the list without a root,
    // velocity 64 and take 2, the WAV name is "Soft_Piano_01_v64_rr2" and the padded one
    // "Soft_Piano_01_v064_rr2".
    const int digits = padNumbers ? 3 : 1;
    if (tokens.velocity.has_value())
        s << "_v" << padded (*tokens.velocity, digits);
    else if (tokens.listPosition)
        s << "_u" << padded (index + 1, digits);
    if (tokens.take > 0)
        s << "_rr" << tokens.take;
    return s;
}

/** Dynamics and articulation parts of the space-separated names, each left out when the base
    name already says it. */
void appendDynamicsAndArticulation (juce::String& s, const SampleModel& sample, const juce::String& base)
{
    if (sample.importDynamicsLayer.isNotEmpty() && ! containsIgnoringCase (base, sample.importDynamicsLayer))
        s << " " << sample.importDynamicsLayer.toUpperCase();
    if (sample.importSfzArticulationSlug.isNotEmpty())
    {
        // Underscores become blanks before the comparison, because the space-separated base would
        // spell the articulation with blanks too.
        const auto articulation = sample.importSfzArticulationSlug.replaceCharacter ('_', ' ');
        if (! containsIgnoringCase (base, articulation))
            s << " " << articulation;
    }
}
} // namespace

// The result can be empty, for instance for "..." or a text of blanks, so callers that need a name
// supply their own fallback.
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
        // Dropped control characters never reach out, so blanks on both sides of one still count
        // as a single run. A line break written as "\r\n" likewise ends up as one blank.
        if (c == ' ' && ! out.empty() && out.back() == ' ')
            continue;
        out.push_back (c);
    }
    // Leading dots hide a file and ".." climbs out of the folder an archive is unpacked into.
    auto result = textFromCodePoints (out.data(), out.size()).trim();
    // Trimming inside the loop matters: ". .a" first becomes ".a", which needs another round to
    // become "a".
    while (result.startsWithChar ('.'))
        result = result.substring (1).trimStart();
    return result;
}

namespace
{
// The key goes through the same sanitising as the written name, so "a/b" and "a:b" also collide,
// both being "a_b" on disk. It is for comparing only and is not used as a name.
juce::String entryKey (const juce::String& name)
{
    // Archives are unpacked onto file systems that ignore case: names equal but for case collide.
    return sanitizeFileName (name).toLowerCase();
}

// Must match the separator exportNameWithTokens uses for the same target, since uniqueExportNames
// searches finished names for separator plus token.
juce::String separatorForTarget (const juce::String& targetId)
{
    if (targetId == "wav" || targetId == "decent" || targetId == "other")
        return "_";
    if (targetId == "bento")
        return "-";
    return " ";
}
} // namespace

// Returns one name per input at the same index. Apart from an empty name, which becomes "sample",
// names are compared in sanitised form but returned unsanitised. tokens must run parallel to
// names.
std::vector<juce::String> uniqueExportNames (const std::vector<juce::String>& names,
                                             const std::vector<ExportNameTokens>& tokens,
                                             const juce::String& targetId)
{
    jassert (names.size() == tokens.size());
    const auto sep = separatorForTarget (targetId);
    std::vector<juce::String> result;
    result.reserve (names.size());
    for (const auto& n : names)
        result.push_back (sanitizeFileName (n).isEmpty() ? juce::String ("sample") : n);

    // Counted before any name changes. Each name is looked up under its original key, so the last
    // of three equal names still counts as shared after the first two were extended.
    std::map<juce::String, int> counts;
    for (const auto& n : result)
        ++counts[entryKey (n)];

    // A name shared by several samples first takes the layer and the take it stands for, spelled
    // as the target's names spell them, so that "A3" becomes "A3 v40", "A3 v80" ...
    for (size_t i = 0; i < result.size(); ++i)
    {
        // A name that is already unique is left alone. Where a token is missing, the name goes
        // straight to the numbering below.
        if (counts[entryKey (result[i])] < 2 || i >= tokens.size())
            continue;
        auto n = result[i];
        const auto lower = n.toLowerCase();
        const int velocity = tokens[i].velocity.value_or (0);
        if (velocity > 0)
        {
            const auto token = (targetId == "exs" ? "V" : "v") + juce::String (velocity);
            // Names may carry the velocity already, plain or padded: "Kit_01_v064" must not gain
            // "_v64". Bento writes it without a letter, so "Kit-060-064" is recognised by "-064".
            const auto padded3 = "v" + juce::String (velocity).paddedLeft ('0', 3);
            if (! lower.contains (sep + token.toLowerCase()) && ! lower.contains (sep + padded3)
                && ! (targetId == "bento" && lower.contains ("-" + juce::String (velocity).paddedLeft ('0', 3))))
                n << sep << token;
        }
        // lower still holds the name as it was before the velocity was added, so this test sees
        // only a take the name brought along.
        if (const int take = tokens[i].take; take > 0 && ! lower.contains (sep + "rr" + juce::String (take)))
            n << sep << "rr" << take;
        result[i] = n;
    }

    // Whatever still collides is numbered in list order; the first keeps its name.
    std::set<juce::String> taken;
    // Holds the key of every name as it stands before numbering, including those further down the
    // list, so that a numbered name cannot take one a later sample already has.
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
        // Example with a blank as separator: "A", "A", "A 2" becomes "A", "A 3", "A 2". The second
        // "A" skips "A 2" because finalCounts lists it, and the third entry keeps its name.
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

// Characters outside printable ASCII are dropped, not transliterated: "Größe" becomes "Gre". The
// result is never empty, "preset" being the last resort.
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
    // Repeated after sanitizeFileName because dropping characters can bring a dot to the front:
    // "é.x" is left as ".x" and ends as "x".
    while (s.startsWithChar ('.'))
        s = s.substring (1).trimStart();
    while (s.endsWithChar ('.'))
        s = s.dropLastCharacters (1);
    return s.isEmpty() ? juce::String ("preset") : s;
}

// Removes "-rr" or "_rr" without a number from the end, repeatedly: "Kick_rr_rr" becomes "Kick",
// while "Kick_rr2" stays as it is.
juce::String stripTrailingRoundRobinMarker (const juce::String& text)
{
    auto s = text.trim();
    // At least four characters are required so that one is left after cutting three; a name that
    // is just "_rr" is kept rather than emptied.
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
    // A blank needle counts as not contained, so callers that use this to avoid repetition have to
    // check for an empty part themselves.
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

juce::String exportNameWithTokens (const SampleModel& sample, int index, const juce::String& targetId,
                                   const juce::String& baseName, const ExportNameTokens& tokens)
{
    // EXS and Tonverk names: base, upper-case note, dynamics and articulation, layer, take.
    const auto spaced = [&] (const juce::String& base, const char* velocityLetter, const char* positionLetter)
    {
        // With base "Kit", fifth in the list without a root, velocity 80 and take 2, this gives
        // "Kit 05 V80 rr2" for EXS. With a list position instead of the velocity it gives "Kit 05
        // U005 rr2".
        auto s = base + " " + noteToken (sample, index, true);
        appendDynamicsAndArticulation (s, sample, base);
        if (tokens.velocity.has_value())
            s << " " << velocityLetter << *tokens.velocity;
        else if (tokens.listPosition)
            s << " " << positionLetter << padded (index + 1, 3);
        s = s.trim();
        if (tokens.take > 0)
            s << " rr" << tokens.take;
        return s;
    };

    if (targetId == "exs")
    {
        // The instrument stores file names as ASCII bytes: the file must be named exactly that way.
        const auto b = stripConsolidatedSuffix (stripTrailingRoundRobinMarker (asciiExportName (baseName.trim())));
        // Converted to ASCII a second time because the dynamics and articulation texts added by
        // spaced may hold other characters.
        return asciiExportName (spaced (b, "V", "U"));
    }
    if (targetId == "wav")
        return underscoreExportName (sample, index, baseName, tokens, false);
    if (targetId == "decent" || targetId == "other")
        return underscoreExportName (sample, index, baseName, tokens, true);

    // From here on an empty base gives an empty name, unlike the targets above, which fall back to
    // "preset" or "sample". uniqueExportNames turns such a name into "sample".
    const auto b = stripConsolidatedSuffix (baseName.trim());
    if (b.isEmpty())
        return {};

    if (targetId == "bento")
    {
        // Root and velocity have fixed places here, so missing ones get 60 and 110 instead of
        // being left out: base "Kit", root 48, no velocity and dynamics "MF" give
        // "Kit-048-110-mf". The take is not written.
        const int root = isValidNote (sample.rootNote) ? sample.rootNote : 60;
        auto s = b + "-" + padded (root, 3) + "-" + padded (tokens.velocity.value_or (110), 3);
        if (sample.importDynamicsLayer.isNotEmpty())
            s << "-" << sample.importDynamicsLayer.toLowerCase();
        return s;
    }

    // The consolidated suffix is stripped again because removing a round robin marker changes what
    // the name ends with.
    if (targetId == "tonverk" || targetId == "tonverk_cv")
        return spaced (stripConsolidatedSuffix (stripTrailingRoundRobinMarker (b)), "v", "u");

    // For the remaining targets only the take is used from the tokens; a velocity or list position
    // passed in has no effect. Dynamics and articulation are added even when the base already
    // contains them.
    auto s = b + " " + noteToken (sample, index, false);
    if (sample.importDynamicsLayer.isNotEmpty())
        s << " " << sample.importDynamicsLayer.toUpperCase();
    if (sample.importSfzArticulationSlug.isNotEmpty())
        s << " " << sample.importSfzArticulationSlug.replaceCharacter ('_', ' ');
    if (tokens.take > 0)
        s << " rr" << tokens.take;
    return s;
}

namespace
{
/** The tokens of the names read from the sample itself: the velocity its names give, the layer's
    list position where a set of layers knows none, and its round robin where the set has them. */
ExportNameTokens tokensFromSample (const SampleModel& sample, bool velocityLayers, bool roundRobins, bool defaultWhenTakes)
{
    ExportNameTokens tokens;
    const auto velocity = parseVelocityFromSampleName (sample);
    // A velocity of its own is written even when the set has no layers. In this branch exactly one
    // of velocity and listPosition ends up set.
    if (velocityLayers || velocity.has_value())
    {
        tokens.velocity = velocity;
        tokens.listPosition = ! velocity.has_value();
    }
    else if (roundRobins && defaultWhenTakes)
    {
        // Takes without layers or a velocity of their own are all named with 110, so a WAV name
        // ends in "_v110_rr2" for the second take.
        tokens.velocity = 110;
    }
    tokens.take = roundRobins ? effectiveRoundRobin (sample) : 0;
    return tokens;
}
} // namespace

juce::String exportNameForExs (const SampleModel& sample, int index, const juce::String& baseName,
                               bool velocityLayers, bool roundRobins)
{
    // The final false keeps the default 110 out of EXS names: takes without a known velocity get
    // only their "rr" part.
    return exportNameWithTokens (sample, index, "exs", baseName, tokensFromSample (sample, velocityLayers, roundRobins, false));
}

juce::String exportNameForWav (const SampleModel& sample, int index, const juce::String& baseName,
                               bool velocityLayers, bool roundRobins)
{
    return exportNameWithTokens (sample, index, "wav", baseName, tokensFromSample (sample, velocityLayers, roundRobins, true));
}

juce::String exportNameForDecentOrOther (const SampleModel& sample, int index, const juce::String& baseName,
                                         bool velocityLayers, bool roundRobins)
{
    // Passing "decent" for both targets is enough, since exportNameWithTokens and
    // separatorForTarget treat "decent" and "other" alike.
    return exportNameWithTokens (sample, index, "decent", baseName, tokensFromSample (sample, velocityLayers, roundRobins, true));
}

juce::String exportNameForDeviceTarget (const SampleModel& sample, int index, const juce::String& targetId,
                                        const juce::String& baseName, bool velocityLayers, bool roundRobins)
{
    ExportNameTokens tokens;
    if (targetId == "bento")
    {
        // The take stays 0, as the Bento spelling has no place for it.
        tokens.velocity = velocityFromNameOr110 (sample);
    }
    else if (targetId == "tonverk" || targetId == "tonverk_cv")
    {
        // Tonverk names say the layer only in a set of layers, and the default velocity of takes.
        if (velocityLayers)
            tokens = tokensFromSample (sample, true, roundRobins, false);
        else if (roundRobins)
            tokens.velocity = 110;
        tokens.take = roundRobins ? effectiveRoundRobin (sample) : 0;
    }
    else
    {
        // Only the take is filled in, because the general spelling writes no velocity.
        tokens.take = roundRobins ? effectiveRoundRobin (sample) : 0;
    }
    return exportNameWithTokens (sample, index, targetId, baseName, tokens);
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

// Counterpart of tokensFromSample for callers that know the sample's place in a mapping: the
// velocity is given rather than parsed, and listPosition is never set. For WAV and DecentSampler,
// round robins alone are enough to write the velocity; for EXS they are not, and Tonverk ignores
// ownVelocity.
ExportNameTokens exportNameTokensForPlace (const juce::String& targetId, int velocity, bool ownVelocity, int take,
                                           bool velocityLayers, bool roundRobins)
{
    ExportNameTokens tokens;
    // A take of a mapping that cycles through takes; OP-XY and Bento play one sample per layer.
    const bool cycles = targetId != "op-xy" && targetId != "bento";
    tokens.take = roundRobins && cycles ? take : 0;
    if (targetId == "exs")
    {
        if (velocityLayers || ownVelocity)
            tokens.velocity = velocity;
    }
    else if (targetId == "wav" || targetId == "decent" || targetId == "other")
    {
        if (velocityLayers || ownVelocity || roundRobins)
            tokens.velocity = velocity;
    }
    else if (targetId == "tonverk" || targetId == "tonverk_cv")
    {
        if (velocityLayers || roundRobins)
            tokens.velocity = velocity;
    }
    else if (targetId == "bento")
    {
        tokens.velocity = velocity;
    }
    return tokens;
}

// Tries the source name, the stored name, the export name and finally the stored velocity; the
// first hit wins. None means unknown, and each caller picks its own substitute.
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

    // Skipped for imported round robin layers, whose export name may be one that
    // assignRoundRobinExportNames put together.
    const auto exportName = sample.exportName.trim();
    if (exportName.isNotEmpty() && ! sample.importUsedRoundRobinLayers)
        if (const auto v = parseVelocityFromName (exportName))
            return v;

    // "v2" right before a round robin numbers a layer, not a velocity: the stored velocity
    // would then only repeat that layer number.
    if (! sample.autosampleUsedVelocityLayers
        && (parseLayerBeforeRoundRobin (source) || (storedDiffers && parseLayerBeforeRoundRobin (stored))))
        return std::nullopt;

    // Zero and values outside the MIDI range count as not set.
    if (sample.autosampleVelocity >= 1 && sample.autosampleVelocity <= 127)
        return sample.autosampleVelocity;
    return std::nullopt;
}

int velocityFromNameOr110 (const SampleModel& sample)
{
    return parseVelocityFromSampleName (sample).value_or (110);
}

// Without a known velocity the list position stands in, wrapping after 127: index 0 gives 1, 126
// gives 127 and 127 gives 1 again. The clamp matters only for a negative index, which gives 1.
int velocityFromNameOrIndex (const SampleModel& sample, int index)
{
    if (const auto v = parseVelocityFromSampleName (sample))
        return *v;
    return std::clamp ((index % 127) + 1, 1, 127);
}

// Takes of one note need a common velocity. Falling back to the index would give the takes at 0
// and 1 the velocities 1 and 2, as if they were layers, hence the fixed 110 for round robins.
int exportVelocityForSample (const SampleModel& sample, int index)
{
    const auto name = sampleGroupingName (sample);
    if (name.isNotEmpty() && parseRoundRobinIndexFromName (name).has_value())
    {
        // Only an autosampled set with velocity layers, whose names give both the take and the
        // velocity, is looked up by name. Other names with a round robin get 110, even if they
        // also mention a velocity.
        if (sample.autosampleUsedVelocityLayers && nameHasRoundRobinAndVelocity (sample))
            return velocityFromNameOrIndex (sample, index);
        return 110;
    }

    // Catches takes known only from the stored indices, when the name shows no round robin.
    if ((sample.importRoundRobinIndex >= 1 || sample.autosampleRoundRobinIndex >= 1) && ! sample.autosampleUsedVelocityLayers)
        return 110;

    return velocityFromNameOrIndex (sample, index);
}

// Rewrites exportName for imported round robin takes with a valid root and leaves other samples as
// they are. A stem "Soft Piano" with dynamics "MF" and take 2 becomes "Soft_Piano_mf_rr2".
void assignRoundRobinExportNames (std::vector<SampleModel>& samples)
{
    for (auto& sample : samples)
    {
        if (sample.importRoundRobinIndex <= 0 || ! sample.importUsedRoundRobinLayers
            || ! isValidNote (sample.rootNote) || sample.importExsSource)
            continue;
        // A name that tells both take and velocity is left alone, since the rebuilt one would
        // contain no velocity token.
        if (nameHasRoundRobinAndVelocity (sample))
            continue;

        const auto stem = nameStemForGrouping (sampleGroupingName (sample));
        if (stem.isEmpty())
            continue;

        // Tabs are replaced here as well because sanitizeFileName would turn them into blanks, not
        // "_".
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

// Cuts between code points, never inside one, so the result stays well-formed. "Größe" limited to
// 4 bytes gives "Grö": "ö" fills bytes 3 and 4, and "ß" would need two more. A limit of zero or
// less gives an empty text.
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
    // A cut right after a word would leave a trailing blank, which would double up with the blank
    // of a counter suffix.
    return cut.trimEnd();
}

// Returns one name per input in the same order. The limit is measured on the sanitised form, and a
// name that fits and is not taken passes through unchanged.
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
            // Restarts from the full name each round, so counters do not pile up and a longer one
            // gets its extra byte. With 6 bytes, "Piano A" and "Piano B" become "Piano" and "Pian
            // 2".
            n = limitUtf8Bytes (sanitizeFileName (name), maxBytes - utf8ByteCount (suffix)) + suffix;
        }
        taken.insert (entryKey (n));
        result.push_back (n);
    }
    return result;
}
