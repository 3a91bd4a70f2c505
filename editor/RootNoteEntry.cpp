/*
 * Applies a typed root note to a sample and rewrites the note in its export name. commitRootNote
 * parses the text, then takes the name apart from the right: splitTrailingNameTags peels off tags
 * with the help of three tag finders, and the old note goes next. The name is put together again
 * from a stem, the new note and the removed tags.
 */
#include "editor/RootNoteEntry.h"

#include "model/NoteNames.h"

namespace corvanta
{
namespace
{
bool isBlank (juce::juce_wchar c) noexcept { return c == ' ' || c == '\t'; }
bool isDigit (juce::juce_wchar c) noexcept { return c >= '0' && c <= '9'; }

/** Length of the run of decimal digits at the end of text. */
int trailingDigits (const juce::String& text)
{
    int count = 0;
    for (int i = text.length() - 1; i >= 0 && isDigit (text[i]); --i)
        ++count;
    return count;
}

/** " rr2", "\tRR 12": the tag and the white space before it; -1 when the text has none. */
int roundRobinTagStart (const juce::String& text)
{
    const int len = text.length();
    const int digits = trailingDigits (text);
    // The shortest tag, " rr2", has four characters, so a name must have something before it.
    if (len <= 4 || digits < 1 || digits > 3)
        return -1;
    // In "Pad rr 12", i goes from 7 over the blank to 6, past both letters to 4 and over the blank
    // before them to 3, which leaves "Pad".
    int i = len - digits;
    while (i > 0 && isBlank (text[i - 1]))
        --i;
    if (i < 2 || juce::CharacterFunctions::toLowerCase (text[i - 1]) != 'r'
        || juce::CharacterFunctions::toLowerCase (text[i - 2]) != 'r')
        return -1;
    i -= 2;
    // Without a blank in front, the letters belong to a word, as in "Corr2".
    if (i < 1 || ! isBlank (text[i - 1]))
        return -1;
    while (i > 0 && isBlank (text[i - 1]))
        --i;
    return i;
}

/** " v100", " U3": the tag and the spaces before it; -1 when the text has none. */
int velocityTagStart (const juce::String& text)
{
    const int len = text.length();
    const int digits = trailingDigits (text);
    if (len <= 2 || digits < 1 || digits > 3)
        return -1;
    int i = len - digits;
    if (i < 2)
        return -1;
    const auto letter = text[i - 1];
    // Stricter than the round-robin tag: the letter must touch the digits, and a plain space, not
    // a tab, must stand before it.
    if (! (letter == 'V' || letter == 'v' || letter == 'U' || letter == 'u') || text[i - 2] != ' ')
        return -1;
    i -= 1;
    while (i > 0 && text[i - 1] == ' ')
        --i;
    return i;
}

/** " mf", " f", " p": where the text without the mark ends (before trimming); -1 for none. */
int dynamicsTagStart (const juce::String& text)
{
    const auto lower = text.toLowerCase();
    const int len = lower.length();
    if (len >= 3 && lower.endsWith (" mf"))
        return len - 3;
    if (len > 2 && (lower.endsWith (" f") || lower.endsWith (" p")))
        return len - 2;
    return -1;
}
} // namespace

juce::String noteNameForEditor (int note, bool middleCIs3)
{
    if (note < 0 || note > 127)
        return {};
    return midiNoteNameLower (note, middleCIs3);
}

juce::String rootNoteNameStem (const SampleModel& sample)
{
    // The platform's own file-name rule: folders never reach the export name.
    return stripConsolidatedSuffix (sample.sourceFile.getFileNameWithoutExtension().trim());
}

juce::String splitTrailingNameTags (const juce::String& name, juce::String& tail)
{
    auto current = name.trimEnd();
    tail.clear();
    // One tag goes per pass: "Pad c3 v100 rr2" loses " rr2", then " v100", and the third pass
    // finds none. Putting each piece in front of tail keeps their order.
    for (bool removed = true; removed;)
    {
        removed = false;
        const auto base = current.trimEnd();
        int cut = roundRobinTagStart (base);
        if (cut < 0)
            cut = velocityTagStart (base);
        bool trimAfter = false;
        if (cut < 0)
        {
            cut = dynamicsTagStart (base);
            trimAfter = true;
        }
        if (cut < 0)
            continue;
        auto shortened = base.substring (0, cut);
        // The dynamics finder cuts a single space, so further blanks are trimmed here and go to
        // tail with the mark.
        if (trimAfter)
            shortened = shortened.trimEnd();
        if (shortened.length() < current.length())
        {
            tail = current.substring (shortened.length()) + tail;
            current = shortened;
            removed = true;
        }
    }
    return current;
}

RootNoteCommit commitRootNote (SampleModel& sample, const juce::String& typedText)
{
    // Kept before rootNote changes, since the old note still has to be found in the name.
    const int oldRoot = sample.rootNote;
    const auto text = typedText.trim();
    if (text.isEmpty())
    {
        sample.rootNote = -1;
        return RootNoteCommit::cleared;
    }
    const auto parsed = parseNoteFromName (text, sample.noteNameMiddleCIs3);
    if (! parsed.has_value() || *parsed < 0 || *parsed > 127)
        return RootNoteCommit::rejected;
    sample.rootNote = *parsed;

    const auto stem = rootNoteNameStem (sample);
    juce::String tail;
    auto current = splitTrailingNameTags (sample.exportName, tail);

    if (oldRoot >= 0 && oldRoot <= 127)
    {
        const auto oldToken = " " + midiNoteNameLower (oldRoot, sample.noteNameMiddleCIs3);
        if (current.endsWithIgnoreCase (oldToken))
            current = current.dropLastCharacters (oldToken.length()).trimEnd();
    }

    const auto newNote = " " + noteNameForEditor (sample.rootNote, sample.noteNameMiddleCIs3);
    const auto& old = sample.exportName;
    // A name that starts with the file's stem is rebuilt from it: with stem "Pad", middle C as c3
    // and a new root of 62, "Pad c3 v100" becomes "Pad d3 v100". Other names keep their own text
    // from current, so "Lead c3 rr2" becomes "Lead d3 rr2" if the old root was 60.
    if (old.isEmpty() || old == stem || old.startsWith (stem + " "))
        sample.exportName = stem + newNote + tail;
    else
        sample.exportName = (current.isEmpty() ? stem : current) + newNote + tail;
    return RootNoteCommit::set;
}
} // namespace corvanta
