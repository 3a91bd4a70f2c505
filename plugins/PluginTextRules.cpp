/*
 * Cuts, compares and rewrites the short texts the plugin catalogue keeps: reason tags, quarantine
 * entries, paths, host-list entries and line ends. No state is shared, so the functions can be
 * called in any order. The reason functions split a text into tags with the quote-aware splitter,
 * change the list and join it again. A quarantine entry is cut at its last separator, and its key
 * passes through a field form on the way in and out. Path and line-end helpers scan raw UTF-8
 * bytes, looking for single-byte characters, so bytes that are no proper text survive a cut
 * unchanged.
 */
#include "plugins/PluginTextRules.h"

#include "base/BoundedText.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

const char* const quarantineNamePrefix = "__CV_QNAME__:";
// The blanks belong to the separator, so a bare "|" inside a path does not split an entry.
const char* const quarantineEntrySeparator = " | ";

// Each delimiter outside a quoted group ends a token, so the result has one token more than there
// are such delimiters, and an empty text gives one empty token. With ";" as delimiter and the
// double quote as quote, a;"b;c";d gives three tokens: a, "b;c" and d.
juce::StringArray splitQuotedTokens (const juce::String& text, const juce::String& delimiters, const juce::String& quotes)
{
    juce::StringArray tokens;
    // UTF-32 makes chars[i] a plain array access; indexing UTF-8 would walk from the start for
    // each character.
    const auto chars = text.toUTF32();
    const int length = (int) chars.length();
    juce::String current;
    current.preallocateBytes ((size_t) text.getNumBytesAsUTF8());

    for (int i = 0; i < length; ++i)
    {
        const juce::juce_wchar c = chars[i];
        // A quote opens a group only where a quoted text can begin (a token's start or after a
        // blank): the apostrophes of "Studio's" and "Bob's" never pair up across a separator.
        const bool canOpen = i == 0 || current.trim().isEmpty() || juce::CharacterFunctions::isWhitespace (chars[i - 1]);
        if (canOpen && quotes.containsChar (c))
        {
            // Stays -1 when the same quote character does not occur again; the quote is then kept
            // as an ordinary character.
            int partner = -1;
            for (int j = i + 1; j < length; ++j)
                if (chars[j] == c)
                {
                    partner = j;
                    break;
                }
            if (partner > i)
            {
                // Both quotes are copied with the group, so joining the tokens and splitting again
                // finds the same group.
                for (int j = i; j <= partner; ++j)
                    current += juce::String::charToString (chars[j]);
                // The loop's own step then moves past the closing quote, which therefore cannot
                // open another group.
                i = partner;
                continue;
            }
            current += juce::String::charToString (c);
        }
        else if (delimiters.containsChar (c))
        {
            tokens.add (current);
            current.clear();
        }
        else
        {
            current += juce::String::charToString (c);
        }
    }
    // The last token has no delimiter after it; "a;" thus gives "a" and an empty token.
    tokens.add (current);
    return tokens;
}

juce::StringArray splitReasonTags (const juce::String& reason)
{
    juce::StringArray tags;
    for (auto& piece : splitQuotedTokens (reason, ";", "\"'"))
    {
        const auto tag = piece.trim();
        if (tag.isNotEmpty())
            tags.add (tag);
    }
    return tags;
}

// The blank after each semicolon is only for reading: splitReasonTags trims it off again.
juce::String joinReasonTags (const juce::StringArray& tags)
{
    return tags.joinIntoString ("; ");
}

static bool containsTagIgnoringCase (const juce::StringArray& tags, const juce::String& tag)
{
    for (auto& t : tags)
        if (t.equalsIgnoreCase (tag))
            return true;
    return false;
}

// The reason is rebuilt even when the tag is already there, which also tidies it: adding "B" to
// "a;;b" drops the empty piece, finds "b" ignoring case and returns "a; b".
juce::String addHistoryTagToReason (const juce::String& tag, const juce::String& reason)
{
    auto tags = splitReasonTags (reason);
    if (! containsTagIgnoringCase (tags, tag))
        tags.add (tag);
    return joinReasonTags (tags);
}

// The old reason is searched as one text, so the words count inside a longer tag too, while the
// new reason must hold them as a whole tag. Without a crash in the old reason, newReason is left
// exactly as it was.
void preserveCrashHistoryTag (const juce::String& existingReason, juce::String& newReason)
{
    if (! existingReason.toLowerCase().contains ("history-crash"))
        return;
    auto tags = splitReasonTags (newReason);
    if (! containsTagIgnoringCase (tags, "history-crash"))
        tags.add ("history-crash");
    newReason = joinReasonTags (tags);
}

// Whole tags are compared, so a longer tag that merely contains the words stays.
// "history-slow-load; timeout" becomes "timeout", and a reason with no other tag becomes empty.
juce::String removeSlowLoadHistoryTag (const juce::String& reason)
{
    juce::StringArray kept;
    for (auto& tag : splitReasonTags (reason))
        if (! tag.equalsIgnoreCase ("history-slow-load"))
            kept.add (tag);
    return joinReasonTags (kept);
}

namespace
{
// `end` is exclusive and needs no terminating zero, so any slice of a larger text can be copied
// out.
juce::String textOfBytes (const char* begin, const char* end)
{
    return juce::String (juce::CharPointer_UTF8 (begin), juce::CharPointer_UTF8 (end));
}
} // namespace

juce::String quarantineEntryKey (const juce::String& entry)
{
    // On the bytes: the key may be a path in Latin-1, the name before it too.
    const std::string_view bytes (entry.toRawUTF8());
    const std::string_view separator (quarantineEntrySeparator);
    // Searching from the end keeps a separator inside the name or the reason from being taken for
    // the one before the key.
    const auto at = bytes.rfind (separator);
    const auto key = at == std::string_view::npos ? entry.trim()
                                                  : textOfBytes (bytes.data() + at + separator.size(), bytes.data() + bytes.size()).trim();
    return corvanta::textFromStoredField (key, separator);
}

// Counterpart of the reading in quarantineEntryKey: both must use the same separator, or a key
// would not come back as it was written.
juce::String quarantineEntryKeyField (const juce::String& key)
{
    return corvanta::storedField (key, quarantineEntrySeparator);
}

juce::String quarantineEntryShown (const juce::String& entry)
{
    const std::string_view bytes (entry.toRawUTF8());
    const std::string_view separator (quarantineEntrySeparator);
    const auto at = bytes.rfind (separator);
    const auto key = quarantineEntryKey (entry);
    if (at == std::string_view::npos)
        return key;
    // Everything up to and including the last separator is kept byte for byte; only the key is
    // replaced by its readable spelling.
    return textOfBytes (bytes.data(), bytes.data() + at + separator.size()) + key;
}

bool isQuarantineNameKey (const juce::String& key)
{
    return key.startsWithIgnoreCase (quarantineNamePrefix);
}

bool looksLikePluginPath (const juce::String& text)
{
    // Name keys are refused before the slash test, because a plugin name may hold a slash itself,
    // as in "__CV_QNAME__:A/B".
    if (text.isEmpty() || isQuarantineNameKey (text))
        return false;
    const auto t = text.trim();
    return t.containsChar ('/') || t.containsChar ('\\') || t.endsWithIgnoreCase (".vst3")
        || t.endsWithIgnoreCase (".component") || t.endsWithIgnoreCase (".vst") || t.endsWithIgnoreCase (".clap");
}

juce::String lastPathComponent (const juce::String& path)
{
    // On the bytes: "/" is one byte in UTF-8 and never part of another character.
    const auto* utf8 = path.toRawUTF8();
    const auto* slash = std::strrchr (utf8, '/');
    // A path ending in "/" gives an empty text, since nothing follows its last slash.
    return slash == nullptr ? path : juce::String::fromUTF8 (slash + 1);
}

juce::String pathExtensionLowerCase (const juce::String& path)
{
    const std::string_view bytes (path.toRawUTF8());
    const auto slash = bytes.find_last_of ("/\\");
    const auto dot = bytes.rfind ('.');
    // A dot before the last slash belongs to a folder: in "/a.b/c" the dot is at 2 and the slash
    // at 4, so there is no extension.
    if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash))
        return {};
    std::string extension (bytes.substr (dot));
    for (auto& c : extension)
        if (c >= 'A' && c <= 'Z')
            c = (char) (c - 'A' + 'a');
    return textOfBytes (extension.data(), extension.data() + extension.size());
}

// The folder part is cut off first, so its dots do not count. "/x/Synth.v2.vst3" leaves
// "Synth.v2.vst3", whose last dot is at 8, giving "Synth.v2". A name whose only dot comes first
// gives an empty text.
juce::String pathNameWithoutExtension (const juce::String& path)
{
    const std::string_view bytes (path.toRawUTF8());
    const auto slash = bytes.find_last_of ("/\\");
    const auto name = slash == std::string_view::npos ? bytes : bytes.substr (slash + 1);
    const auto dot = name.rfind ('.');
    return textOfBytes (name.data(), name.data() + (dot == std::string_view::npos ? name.size() : dot));
}

// The separator is compared with single bytes, so it must be an ASCII character.
juce::String textBeforeFirst (const juce::String& text, char separator)
{
    const std::string_view bytes (text.toRawUTF8());
    const auto at = bytes.find (separator);
    return at == std::string_view::npos ? text : textOfBytes (bytes.data(), bytes.data() + at);
}

juce::String withControlCharactersAsBlanks (const juce::String& text)
{
    // On the bytes: control characters are single bytes in UTF-8, and a name holding bytes that
    // are no text (Latin-1, a lone surrogate) keeps them.
    const auto* utf8 = text.toRawUTF8();
    const auto size = std::strlen (utf8);
    // The cast matters where char is signed: bytes from 0x80 up would be negative and pass for
    // control characters, which would break every accented letter.
    if (std::find_if (utf8, utf8 + size, [] (char c) { return (unsigned char) c < 0x20 || c == 0x7f; }) == utf8 + size)
        return text;
    std::string bytes (utf8, size);
    for (auto& c : bytes)
        if ((unsigned char) c < 0x20 || c == 0x7f)
            c = ' ';
    return juce::String (juce::CharPointer_UTF8 (bytes.data()), juce::CharPointer_UTF8 (bytes.data() + bytes.size()));
}

bool containsLineBreak (const juce::String& text)
{
    return text.containsChar ('\n') || text.containsChar ('\r');
}

juce::String pluginIdentifierKey (const juce::PluginDescription& description)
{
    return description.createIdentifierString().trim();
}

juce::String pluginFileKey (const juce::PluginDescription& description)
{
    return description.fileOrIdentifier.trim();
}

// The identifier stands in only when the file field is empty or blank, so types that share a file
// share this key.
juce::String pluginRuntimeKey (const juce::PluginDescription& description)
{
    const auto fileKey = pluginFileKey (description);
    return fileKey.isNotEmpty() ? fileKey : pluginIdentifierKey (description);
}

juce::String hostListIdentifierEntry (const juce::String& identifier)
{
    return corvanta::storedField (identifier, "|");
}

// The forms are tried in a fixed order: field form, then plain identifier, then name and
// manufacturer. Empty entries and those starting with "#" match nothing.
bool hostListEntryMatches (const juce::String& entry, const juce::PluginDescription& description)
{
    if (entry.isEmpty() || entry.startsWith ("#"))
        return false;
    // Only the program writes this form, and only for an identifier whose name holds a "|".
    if (const auto identifier = corvanta::textFromStoredField (entry, "|"); identifier != entry)
        return identifier.equalsIgnoreCase (description.createIdentifierString());
    if (! entry.containsChar ('|'))
        return entry.equalsIgnoreCase (description.createIdentifierString());

    const auto n = entry.upToFirstOccurrenceOf ("|", false, false).trim().toLowerCase();
    // The manufacturer ends at a second "|", so "Syn|Acme|x" looks for "syn" in the name and
    // "acme" in the manufacturer and ignores the rest.
    const auto m = entry.fromFirstOccurrenceOf ("|", false, false).upToFirstOccurrenceOf ("|", false, false).trim().toLowerCase();
    return (n.isEmpty() || description.name.toLowerCase().contains (n))
        && (m.isEmpty() || description.manufacturerName.toLowerCase().contains (m));
}

bool hasStrictMarker (const juce::String& entry)
{
    const auto e = entry.trim();
    return e.startsWithIgnoreCase ("require:") || e.startsWith ("!");
}

// The order counts: "require: !Foo" loses the word, then the "!", and gives "Foo". Just one "!" is
// removed, and later colons stay, as "require:a:b" gives "a:b".
juce::String withoutStrictMarker (const juce::String& entry)
{
    auto e = entry.trim();
    if (e.startsWithIgnoreCase ("require:"))
        e = e.fromFirstOccurrenceOf (":", false, false).trim();
    if (e.startsWith ("!"))
        e = e.substring (1).trim();
    return e;
}

void appendWithCrLfLineEnds (std::string& out, const char* utf8, size_t size, char previous)
{
    // Line ends are single bytes in UTF-8, so the bytes are copied in runs, never a character
    // at a time (a log entry can list thousands of lines).
    size_t runStart = 0;
    for (size_t i = 0; i < size; ++i)
        if (utf8[i] == '\n' && (i == 0 ? previous : utf8[i - 1]) != '\r')
        {
            out.append (utf8 + runStart, i - runStart);
            out.push_back ('\r');
            // The next run starts at the line feed itself, which is thus copied right after the
            // added carriage return: "a\nb" is written as "a", CR, then "\nb".
            runStart = i;
        }
    out.append (utf8 + runStart, size - runStart);
}

juce::String withCrLfLineEnds (const juce::String& text)
{
    if (! text.containsChar ('\n'))
        return text;
    const auto* utf8 = text.toRawUTF8();
    const auto size = std::strlen (utf8);
    std::string result;
    // Leaves room for about one added byte in sixteen, so 1600 bytes reserve 1716; a text with
    // more line feeds still works, as the string grows.
    result.reserve (size + size / 16 + 16);
    appendWithCrLfLineEnds (result, utf8, size, 0);
    return juce::String::fromUTF8 (result.data(), (int) result.size());
}

juce::String lowerCaseKey (const juce::String& text)
{
    const auto* utf8 = reinterpret_cast<const unsigned char*> (text.toRawUTF8());
    const auto size = std::strlen (reinterpret_cast<const char*> (utf8));
    size_t firstChange = 0;
    for (; firstChange < size; ++firstChange)
    {
        const auto c = utf8[firstChange];
        if (c >= 0x80 || (c >= 'A' && c <= 'Z'))
            break;
    }
    if (firstChange == size)
        return text; // nothing to lower: the same text, no copy
    // Character by character as juce::String::toLowerCase converts, but into one buffer of the
    // right size (JUCE's grows it in small steps, which dominates for long keys).
    std::string lower (reinterpret_cast<const char*> (utf8), firstChange);
    // Spare room, because a lower-case letter can take more bytes in UTF-8 than its capital.
    lower.reserve (size + 8);
    for (auto p = juce::CharPointer_UTF8 (reinterpret_cast<const char*> (utf8 + firstChange)); ! p.isEmpty();)
    {
        const auto byte = (unsigned char) *p.getAddress();
        if (byte < 0x80)
        {
            lower.push_back ((char) (byte >= 'A' && byte <= 'Z' ? byte - 'A' + 'a' : byte));
            ++p;
            continue;
        }
        const auto c = (juce::juce_wchar) juce::CharacterFunctions::toLowerCase (p.getAndAdvance());
        // A UTF-8 character takes at most four bytes; write moves `out` on, so its distance from
        // the buffer's start is the number of bytes used.
        char bytes[4];
        juce::CharPointer_UTF8 out (bytes);
        out.write (c);
        lower.append (bytes, (size_t) (out.getAddress() - bytes));
    }
    return juce::String::fromUTF8 (lower.data(), (int) lower.size());
}

// A false answer does not mean a bad path, only that juce::File must look at it: hidden names such
// as "/a/.b" are refused along with "/../". The length is tested first, so that length - 1 cannot
// wrap on an empty text.
bool isPlainAbsolutePath (const juce::String& path) noexcept
{
    const auto* utf8 = path.toRawUTF8();
    const auto length = std::strlen (utf8);
    return length > 0 && utf8[0] == '/' && utf8[length - 1] != '/' && std::strstr (utf8, "//") == nullptr
           && std::strstr (utf8, "/.") == nullptr;
}

juce::String localTimeStamp()
{
    return juce::Time::getCurrentTime().formatted ("%Y-%m-%d %H:%M:%S");
}
