/*
 * Turns the file names of a sample set into one name, and also sorts such a set or finds the
 * selected sample in it again. derivePresetBaseName cuts each name down to a stem with
 * stripLayerSuffixFromName, which runs the expressions of stemPattern in order, and then keeps the
 * start the stems share. Sorting and selection use none of this. The compiled expressions are
 * built on first use and stay constant.
 */
#include "import/PresetNaming.h"

#include "model/CompiledPattern.h"
#include "model/NoteNames.h"

#include <algorithm>
#include <string>

namespace
{
// The suffix expressions end a number with "not followed by a letter or digit" rather than \b:
// ECMAScript counts '_' as a word character, so \b would not end "V127" in "Cello_Sus_V127_C3_01"
// and underscore-separated names would keep their velocity and note suffixes.
const CompiledPattern& stemPattern (int index)
{
    // Each of the first three cuts from its match to the end of the name, in the order velocity,
    // note, number: "Kick_C3_02" loses "_C3_02" to the second. The last drops separators left at
    // the end. stripLayerSuffixFromName counts to four, so a new entry needs that count changed
    // too.
    static const CompiledPattern patterns[] = {
        CompiledPattern ("[_\\-\\s]+(?:V|VEL|VELOCITY)[_\\-\\s]?\\d{1,3}(?![A-Za-z0-9]).*$", std::regex::ECMAScript | std::regex::icase),
        CompiledPattern ("[_\\-\\s]+[A-Ga-g](?:#|b)?-?\\d{1,2}(?![A-Za-z0-9]).*$"),
        CompiledPattern ("[_\\-\\s]+\\d{1,3}(?![A-Za-z0-9]).*$"),
        CompiledPattern ("[_\\-\\s]+$"),
    };
    return patterns[index];
}

/** The text with every match of the pattern removed; unchanged when the pattern cannot run. */
juce::String removeMatches (const juce::String& text, const CompiledPattern& pattern)
{
    // std::regex may recurse with the length of its input, and running out of stack cannot be
    // caught, hence the size limit before the call.
    const std::string bytes = text.toStdString();
    if (! pattern.regex || bytes.size() > maxPatternInputBytes)
        return text;
    try
    {
        return juce::String::fromUTF8 (std::regex_replace (bytes, *pattern.regex, "").c_str());
    }
    catch (const std::exception&)
    {
        return text;
    }
}

juce::String collapseDoubleSpaces (juce::String text)
{
    while (text.contains ("  "))
        text = text.replace ("  ", " ");
    return text;
}

juce::String nameWithoutExtension (const juce::String& fileName)
{
    return fileName.containsChar ('.') ? fileName.upToLastOccurrenceOf (".", false, false) : fileName;
}
} // namespace

bool isDynamicsToken (const juce::String& text)
{
    const auto t = text.trim().toLowerCase();
    return t == "pp" || t == "p" || t == "mp" || t == "mf" || t == "f" || t == "ff";
}

juce::String stripLayerSuffixFromName (const juce::String& name)
{
    auto t = name.trim();
    if (t.isEmpty())
        return {};

    // This spaced copy serves to find the first word. The name keeps its own separators unless a
    // dynamics word is dropped: "pp_Flute-Solo" becomes "Flute Solo", and "pp" alone stays, since
    // nothing follows it.
    const auto s = collapseDoubleSpaces (t.replaceCharacter ('_', ' ').replaceCharacter ('-', ' '));
    const auto space = s.indexOfChar (' ');
    const auto firstWord = (space >= 0 ? s.substring (0, space) : s).trim();
    if (isDynamicsToken (firstWord))
    {
        const auto rest = space >= 0 ? s.substring (space + 1).trim() : juce::String();
        if (rest.isNotEmpty())
            t = rest;
    }

    for (int i = 0; i < 4; ++i)
        t = removeMatches (t, stemPattern (i));

    const auto stem = stripConsolidatedSuffix (t.trim());
    if (stem.isNotEmpty())
        return stem;

    // A name such as "_01" is removed whole by the number expression. The original name is then
    // split, and its first piece that is no dynamics word, here "01", is used.
    juce::StringArray pieces;
    pieces.addTokens (name, "-_ ", "");
    for (const auto& piece : pieces)
        if (piece.trim().isNotEmpty() && ! isDynamicsToken (piece))
            return stripConsolidatedSuffix (piece.trim());
    return {};
}

juce::String derivePresetBaseName (const std::vector<SampleModel>& samples)
{
    if (samples.empty())
        return "preset";

    juce::StringArray stems;
    juce::String folderName;
    bool folderFound = false;
    for (const auto& sample : samples)
    {
        const auto stem = stripLayerSuffixFromName (nameWithoutExtension (sample.fileName).trim());
        if (stem.isNotEmpty())
            stems.add (stem);
        if (! folderFound && sample.sourceFile.getFullPathName().isNotEmpty() && sample.sourceFile.exists())
        {
            folderName = sample.sourceFile.getParentDirectory().getFileName().trim();
            folderFound = true;
        }
    }

    if (stems.isEmpty())
        return folderFound && folderName.isNotEmpty() ? folderName : juce::String ("preset");

    auto prefix = stems[0];
    for (int i = 1; i < stems.size() && prefix.isNotEmpty(); ++i)
    {
        // Compares without case but keeps the first stem's spelling: "Cello_Sus" and "cello_Leg"
        // share six characters, "Cello_", which the loop further down trims to "Cello".
        auto a = prefix.getCharPointer();
        auto b = stems[i].getCharPointer();
        int common = 0;
        while (! a.isEmpty() && ! b.isEmpty()
               && juce::CharacterFunctions::toLowerCase (a.getAndAdvance()) == juce::CharacterFunctions::toLowerCase (b.getAndAdvance()))
            ++common;
        prefix = prefix.substring (0, common);
    }
    prefix = prefix.trim();
    while (prefix.isNotEmpty() && (prefix.endsWithChar ('-') || prefix.endsWithChar ('_') || prefix.endsWithChar (' ')))
        prefix = prefix.dropLastCharacters (1);

    // A single shared letter is too little: "Cello" and "Clarinet" share "C", so the first stem is
    // used.
    if (prefix.length() < 2)
    {
        const auto first = stems[0].trim();
        return first.isNotEmpty() ? first : juce::String ("preset");
    }
    return prefix;
}

void sortSamplesByRootNoteThenName (std::vector<SampleModel>& samples)
{
    // 256 lies above each valid note, so samples without one sort last.
    const auto sortKey = [] (const SampleModel& s) { return s.rootNote >= 0 && s.rootNote <= 127 ? s.rootNote : 256; };
    std::stable_sort (samples.begin(), samples.end(), [&sortKey] (const SampleModel& a, const SampleModel& b)
    {
        const auto ka = sortKey (a);
        const auto kb = sortKey (b);
        if (ka != kb)
            return ka < kb;
        return a.fileName.compareNatural (b.fileName, false) < 0;
    });
}

int restoreSelectedSampleIndex (const std::vector<SampleModel>& samples, const juce::String& key, int selectedIndex,
                                juce::String (*identityKey) (const SampleModel&))
{
    if (key.isNotEmpty() && identityKey != nullptr)
        for (size_t i = 0; i < samples.size(); ++i)
            if (identityKey (samples[i]) == key)
                return int (i);
    // An index left from a longer list would point past the end. With an empty list it is returned
    // as it came, so callers must check it before use.
    if (! samples.empty() && (selectedIndex < 0 || selectedIndex >= int (samples.size())))
        return 0;
    return selectedIndex;
}
