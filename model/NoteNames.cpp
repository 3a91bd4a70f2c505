/*
 * Turns free-form sample names into notes, round-robin indices, layer numbers and velocities, and
 * strips such tokens to build grouping and export keys. Most functions trim the name, widen it to
 * code points and scan by index; the layer marker and one velocity stage go through std::regex on
 * UTF-8 bytes instead. Round-robin parsing comes first in several paths: the layer functions, the
 * velocity reader and the dynamics reader ask it whether a take number is present before they look
 * at what stands in front of it. The velocity reader runs its vetoes first, then tries forms from
 * strict to loose and stops at the first stage that yields a value. No state is shared between
 * calls except the compiled patterns.
 */
#include "model/NoteNames.h"

#include "model/CodePoints.h"
#include "model/CompiledPattern.h"
#include "model/FileMetadata.h"

#include <regex>
#include <string>
#include <vector>

// The grammars below work on whole characters (UTF-32 code points), so a position found in a
// lower-cased copy addresses the same character in the original text. Only the three velocity
// patterns and the layer pattern run over UTF-8 bytes through std::regex; they only name ASCII
// classes, so any byte of a non-ASCII character counts as "not A-Z, a-z, 0-9" there.

namespace
{
using WStr = std::basic_string<juce::juce_wchar>;

WStr toWide (const juce::String& s)
{
    WStr out;
    for (auto p = s.getCharPointer(); ! p.isEmpty();)
        out.push_back (p.getAndAdvance());
    return out;
}

juce::String fromWide (const WStr& s)
{
    return textFromCodePoints (s.data(), s.size());
}

// Maps one code point to one code point, so the length never changes. removeLastRoundRobinToken
// and stripConsolidatedSuffix rely on this when they cut the original text at positions found in
// its lower-cased copy.
WStr lowerWide (WStr s)
{
    for (auto& c : s)
        c = toLowerCodePoint (c);
    return s;
}

bool isAsciiDigit (juce::juce_wchar c) noexcept { return c >= '0' && c <= '9'; }
bool isAsciiLetter (juce::juce_wchar c) noexcept { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isBlank (juce::juce_wchar c) noexcept { return c == ' ' || c == '\t'; }
bool isWideLetter (juce::juce_wchar c) noexcept { return isLetterCodePoint (c); }
bool isWideDigit (juce::juce_wchar c) noexcept { return isDigitCodePoint (c); }
bool isWideAlnum (juce::juce_wchar c) noexcept { return isLetterOrDigitCodePoint (c); }
bool isV (juce::juce_wchar c) noexcept { return c == 'v' || c == 'V'; }

/** One to three ASCII digits at pos, not followed by a fourth digit. Sets end past the digits. */
std::optional<int> readOneToThreeDigits (const WStr& s, size_t pos, size_t& end)
{
    size_t q = pos;
    int value = 0;
    while (q < s.size() && q - pos < 3 && isAsciiDigit (s[q]))
        value = value * 10 + int (s[q++] - '0');
    // A fourth digit rejects the whole run instead of cutting it: "1234" gives nothing, not 123.
    // On failure end keeps its old value, so callers may read it only after a result.
    if (q == pos || (q < s.size() && isAsciiDigit (s[q])))
        return std::nullopt;
    end = q;
    return value;
}

/** Value of the "v" + one to three ASCII digits that end the text; sets vPos to the "v". */
std::optional<int> trailingVNumber (const WStr& s, size_t& vPos)
{
    size_t k = 0;
    while (k < s.size() && isAsciiDigit (s[s.size() - 1 - k]))
        ++k;
    // The size test must come before the index: for "100" k is 3 and the text has no character
    // left for the "v", so s.size() - k - 1 would wrap around. vPos is written only on success.
    if (k < 1 || k > 3 || s.size() < k + 1 || ! isV (s[s.size() - k - 1]))
        return std::nullopt;
    vPos = s.size() - k - 1;
    int value = 0;
    for (size_t i = vPos + 1; i < s.size(); ++i)
        value = value * 10 + int (s[i] - '0');
    return value;
}

// Empty pieces are dropped, so doubled or trailing separators do not shift positions counted from
// the end: "Bass__60_0_127_" still ends in the tokens 60, 0, 127.
std::vector<WStr> splitTrimmedTokens (const juce::String& text, const juce::String& separators)
{
    juce::StringArray parts;
    parts.addTokens (text, separators, {});
    std::vector<WStr> tokens;
    for (auto& part : parts)
    {
        auto trimmed = part.trim();
        if (trimmed.isNotEmpty())
            tokens.push_back (toWide (trimmed));
    }
    return tokens;
}

/** Every run of spaces becomes one space, in one pass. */
void collapseDoubleSpaces (WStr& s)
{
    // Compacts in place: out never overtakes in, so no unread character is overwritten, and s[out
    // - 1] is the last character kept. Tabs and doubled underscores stay as they are.
    size_t out = 0;
    for (size_t in = 0; in < s.size(); ++in)
        if (! (s[in] == ' ' && out > 0 && s[out - 1] == ' '))
            s[out++] = s[in];
    s.resize (out);
}

WStr trimWide (const WStr& s)
{
    size_t a = 0, b = s.size();
    while (a < b && juce::CharacterFunctions::isWhitespace (s[a]))
        ++a;
    while (b > a && juce::CharacterFunctions::isWhitespace (s[b - 1]))
        --b;
    return s.substr (a, b - a);
}

// ---- round-robin tokens --------------------------------------------------------------------

bool isRoundRobinSeparator (juce::juce_wchar c) noexcept
{
    return c == '_' || c == '\t' || c == ' ' || c == '-' || c == '.';
}

struct RoundRobinToken
{
    size_t position = 0; // of the "rr"
    size_t end = 0;      // after the digits and the blanks that follow them
    int value = 0;
};

/** A round-robin token starting at p in the lower-cased text s. */
std::optional<RoundRobinToken> roundRobinTokenAt (const WStr& s, size_t p)
{
    // The size is tested first because s.size() - 3 is unsigned and would wrap for shorter texts.
    // Three characters, "rr" and one digit, are the shortest possible token.
    if (s.size() < 3 || p > s.size() - 3 || s[p] != 'r' || s[p + 1] != 'r')
        return std::nullopt;
    // The token must start the text or follow a separator, so an "rr" inside a word, as in
    // "Barr2", is not taken for a round robin.
    if (p > 0 && ! isRoundRobinSeparator (s[p - 1]))
        return std::nullopt;
    size_t q = p + 2;
    while (q < s.size() && isBlank (s[q]))
        ++q;
    size_t digitsEnd = 0;
    const auto value = readOneToThreeDigits (s, q, digitsEnd);
    if (! value)
        return std::nullopt;
    size_t end = digitsEnd;
    while (end < s.size() && isBlank (s[end]))
        ++end;
    // Blanks after the digits are skipped before this test, so a word after a blank disqualifies
    // the token: "rr2 soft" is none, while "rr2_soft" and "rr2 -soft" are.
    // removeLastRoundRobinToken depends on the text after a token being empty or starting with one
    // of these three characters.
    if (end < s.size() && s[end] != '_' && s[end] != '-' && s[end] != '.')
        return std::nullopt;
    return RoundRobinToken { p, end, *value };
}

/** The token with the greatest position, any value. */
std::optional<RoundRobinToken> lastRoundRobinToken (const WStr& lower)
{
    if (lower.size() < 3)
        return std::nullopt;
    // Counts down from size - 3; the decrement inside the condition lets p reach 0 without the
    // unsigned index wrapping. Needs the size check above.
    for (size_t p = lower.size() - 3 + 1; p-- > 0;)
        if (auto token = roundRobinTokenAt (lower, p))
            return token;
    return std::nullopt;
}

// ---- patterns -------------------------------------------------------------------------------

const CompiledPattern& velocityPattern (int index)
{
    // Three shapes of velocity: "v90" after a non-alphanumeric or at the start, "3v90" directly
    // after a digit, and "vel" with optional separators. The digits sit in group 2, 3 and 2;
    // findVelocityByPatterns keeps the matching table, so a change to the groups or the order must
    // be made in both places. The index is not range-checked.
    static const CompiledPattern patterns[] = {
        CompiledPattern ("(?:^|[^A-Za-z0-9])([Vv])([0-9]{1,3})(?![0-9])"),
        CompiledPattern ("([0-9])([Vv])([0-9]{1,3})(?![0-9])"),
        CompiledPattern ("(?:^|[^A-Za-z])([Vv][Ee][Ll])(?:[.\\s_-]+)?([0-9]{1,3})(?![0-9])"),
    };
    return patterns[index];
}

const CompiledPattern& layerBeforeRoundRobinPattern()
{
    // The separator before the token is group 1, so that removing the token can keep it.
    static const CompiledPattern pattern ("(^|[\\s_-])v([1-4])(?=[\\s_-]+rr\\d)");
    return pattern;
}

std::optional<int> velocityInRange (int value)
{
    if (value >= 1 && value <= 127)
        return value;
    return std::nullopt;
}

/** The two fallback scans: "v" + digits, then "vel" + separators + digits (the latter wins). */
std::optional<int> scanVelocityTokens (const WStr& t)
{
    std::optional<int> result;
    for (size_t p = 0; p < t.size(); ++p)
    {
        // A "v" directly after a digit counts, as in "C3v90"; after a letter it does not. The
        // digit test is needed separately because isWideAlnum is true for digits too.
        if (! isV (t[p]) || (p > 0 && ! isWideDigit (t[p - 1]) && isWideAlnum (t[p - 1])))
            continue;
        size_t end = 0;
        if (auto value = readOneToThreeDigits (t, p + 1, end); value && velocityInRange (*value))
            result = *value;
    }
    const auto lower = lowerWide (t);
    for (size_t p = 0; p + 3 <= lower.size(); ++p)
    {
        if (lower.compare (p, 3, WStr { 'v', 'e', 'l' }) != 0 || (p > 0 && isWideLetter (lower[p - 1])))
            continue;
        size_t q = p + 3;
        while (q < lower.size() && (lower[q] == ' ' || lower[q] == '-' || lower[q] == '_'))
            ++q;
        size_t end = 0;
        // Overwrites whatever the first loop found, even if that token stands further right: "vel
        // 64 v90" gives 64 here. Within each loop the rightmost valid value stays, and values
        // outside 1..127 leave the result alone.
        if (auto value = readOneToThreeDigits (lower, q, end); value && velocityInRange (*value))
            result = *value;
    }
    return result;
}

bool isDynamicsMark (const juce::String& s)
{
    return s == "pp" || s == "p" || s == "mp" || s == "mf" || s == "f" || s == "ff";
}

// Takes a long long so that a huge octave number in a name is rejected by the range test and not
// wrapped into a plausible note beforehand.
std::optional<int> noteInRange (long long note)
{
    if (note >= 0 && note <= 127)
        return int (note);
    return std::nullopt;
}
} // namespace

// ---- note names ---------------------------------------------------------------------------------

static juce::String midiNoteName (int note, bool middleCIs3, const char* const* names)
{
    if (note < 0 || note > 127)
        return {};
    // Note 60 gives 60 / 12 - 1 = 4, or 3 when middle C is C3; note 0 gives -1 or -2.
    // parseNoteNameToken applies the inverse, so the two must change together.
    const int octave = note / 12 - 1 - (middleCIs3 ? 1 : 0);
    return juce::String (names[note % 12]) + juce::String (octave);
}

juce::String midiNoteNameUpper (int note, bool middleCIs3)
{
    static const char* const names[] = { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" };
    return midiNoteName (note, middleCIs3, names);
}

juce::String midiNoteNameLower (int note, bool middleCIs3)
{
    static const char* const names[] = { "c", "c#", "d", "d#", "e", "f", "f#", "g", "g#", "a", "a#", "b" };
    return midiNoteName (note, middleCIs3, names);
}

std::optional<int> parseNoteNameToken (const juce::String& token, bool middleCIs3)
{
    // Upper-casing makes the flat sign and the note B the same letter; position decides. In "bb3"
    // the first is the note and the second the flat, giving pitch class 11 - 1 = 10.
    const auto upper = toWide (token.toUpperCase());
    if (upper.size() < 2)
        return std::nullopt;

    int pitchClass = 0;
    switch (upper[0])
    {
        case 'C': pitchClass = 0; break;
        case 'D': pitchClass = 2; break;
        case 'E': pitchClass = 4; break;
        case 'F': pitchClass = 5; break;
        case 'G': pitchClass = 7; break;
        case 'A': pitchClass = 9; break;
        case 'B': pitchClass = 11; break;
        default: return std::nullopt;
    }

    size_t octaveStart = 1;
    if (upper[1] == '#')
    {
        pitchClass += 1;
        octaveStart = 2;
    }
    else if (upper[1] == 'B')
    {
        pitchClass -= 1;
        octaveStart = 2;
    }

    const auto octave = parseLeadingInteger (fromWide (upper.substr (octaveStart)));
    if (! octave)
        return std::nullopt;

    // The accidental moves the pitch class only: "Cb4" is B in octave 4, "B#3" is C in octave 3.
    const long long wrappedClass = (pitchClass + 12) % 12;
    // "C3" with middle C as C3 gives 0 + 12 * (3 + 1 + 1) = 60. For "Cb4" the class is (-1 + 12) %
    // 12 = 11, so with middle C as C4 the result is 11 + 12 * 5 = 71. The 64-bit arithmetic keeps
    // a large octave from overflowing.
    return noteInRange (wrappedClass + 12LL * ((long long) *octave + 1 + (middleCIs3 ? 1 : 0)));
}

std::optional<int> parseNoteFromName (const juce::String& name, bool middleCIs3)
{
    const auto trimmed = name.trim();
    if (trimmed.isEmpty())
        return std::nullopt;

    // "Bass_60_0_127": note, low key, high key.
    const auto underscoreTokens = splitTrimmedTokens (trimmed, "_");
    if (underscoreTokens.size() >= 3)
    {
        const auto n = underscoreTokens.size();
        const auto note = parseLeadingInteger (fromWide (underscoreTokens[n - 3]));
        const auto low = parseLeadingInteger (fromWide (underscoreTokens[n - 2]));
        const auto high = parseLeadingInteger (fromWide (underscoreTokens[n - 1]));
        // Counts only for the exact full range 0 to 127; other triples fall through to the rules
        // below. Reading from the end lets the name itself contain underscores.
        if (note && low && high && *low == 0 && *high == 127 && *note >= 0 && *note <= 127)
            return *note;
    }

    // A leading number in range beats a note name later in the text. One above 127, as in "808
    // Kick C2", is ignored and the tokens are tried, which finds C2.
    if (const auto number = parseLeadingInteger (trimmed); number && *number >= 0 && *number <= 127)
        return *number;

    // "-" separates tokens, so negative octaves ("C-1") are never read.
    const auto tokens = splitTrimmedTokens (trimmed, " _-");
    for (auto it = tokens.rbegin(); it != tokens.rend(); ++it)
        if (auto note = parseNoteNameToken (fromWide (*it), middleCIs3))
            return note;
    return std::nullopt;
}

std::optional<int> parseNoteFromTrimmedName (const juce::String& name, bool middleCIs3)
{
    return parseNoteFromName (name.trim(), middleCIs3);
}

// ---- round robins -------------------------------------------------------------------------------

std::optional<int> parseRoundRobinIndexFromName (const juce::String& name)
{
    const auto lower = lowerWide (toWide (name.trim()));
    if (lower.size() < 3)
        return std::nullopt;
    // Unlike lastRoundRobinToken, this passes over a token with value 0 and goes on to the left:
    // "Pad_rr2_rr0" gives 2, whereas removeLastRoundRobinToken would cut "_rr0" from the same
    // name.
    for (size_t p = lower.size() - 3 + 1; p-- > 0;)
        if (auto token = roundRobinTokenAt (lower, p); token && token->value >= 1 && token->value <= 999)
            return token->value;
    return std::nullopt;
}

juce::String removeLastRoundRobinToken (const juce::String& text)
{
    const auto original = toWide (text);
    const auto token = lastRoundRobinToken (lowerWide (original));
    // Returning the text untouched matters: nameStemForGrouping takes an unchanged result as the
    // sign that no token is left.
    if (! token)
        return text;

    // Takes one separator along with the token: "Pad_C3_rr2_soft" is cut before "_rr2" and becomes
    // "Pad_C3_soft". Since the remainder is empty or starts with "_", "-" or ".", the two halves
    // cannot merge into one word.
    size_t start = token->position;
    if (start > 0 && isRoundRobinSeparator (original[start - 1]))
        --start;

    auto before = original.substr (0, start);
    while (! before.empty() && juce::CharacterFunctions::isWhitespace (before.back()))
        before.pop_back();
    auto after = original.substr (token->end);
    size_t lead = 0;
    while (lead < after.size() && juce::CharacterFunctions::isWhitespace (after[lead]))
        ++lead;

    auto joined = before + after.substr (lead);
    collapseDoubleSpaces (joined);
    return fromWide (joined);
}

std::optional<int> layerNumberBeforeRoundRobin (const juce::String& name)
{
    const auto trimmed = name.trim();
    if (trimmed.isEmpty() || ! parseRoundRobinIndexFromName (trimmed))
        return std::nullopt;

    const auto& pattern = layerBeforeRoundRobinPattern();
    const std::string bytes = toLowerCaseText (trimmed).toStdString();
    // An uncompiled pattern or an over-long name counts as having no marker. The length is
    // measured in UTF-8 bytes, not characters.
    if (! pattern.regex || bytes.size() > maxPatternInputBytes)
        return std::nullopt;
    try
    {
        // The last one: the layer of the take the name's round-robin token numbers.
        std::optional<int> number;
        // Each match overwrites the previous one, so "pad v1 rr1 v3 rr2" gives 3. Group 2 is a
        // single digit 1..4, which makes the character subtraction sufficient.
        for (std::sregex_iterator it (bytes.begin(), bytes.end(), *pattern.regex), end; it != end; ++it)
            number = (*it)[2].str()[0] - '0';
        return number;
    }
    catch (const std::exception&)
    {
        return std::nullopt;
    }
}

bool parseLayerBeforeRoundRobin (const juce::String& name)
{
    return layerNumberBeforeRoundRobin (name).has_value();
}

juce::String removeLayerBeforeRoundRobin (const juce::String& name)
{
    const auto trimmed = name.trim();
    if (trimmed.isEmpty() || ! parseRoundRobinIndexFromName (trimmed))
        return trimmed;

    auto text = toLowerCaseText (trimmed);
    const auto& pattern = layerBeforeRoundRobinPattern();
    const std::string bytes = text.toStdString();
    if (pattern.regex && bytes.size() <= maxPatternInputBytes)
    {
        try
        {
            // Group 1 puts the separator in front of the marker back, and every marker is
            // replaced, not just the last. "pad v2 rr1" first becomes "pad", two spaces, "rr1";
            // the collapse below reduces them to one. If the engine throws, the assignment never
            // happens and the lower-cased text goes on unchanged.
            text = juce::String::fromUTF8 (std::regex_replace (bytes, *pattern.regex, "$1").c_str());
        }
        catch (const std::exception&)
        {
            // The pattern engine failing counts as no match.
        }
    }

    auto wide = toWide (text);
    collapseDoubleSpaces (wide);
    return fromWide (wide).trim();
}

// ---- velocity vetoes ----------------------------------------------------------------------------

bool hasWordVersionSuffix (const juce::String& text)
{
    const auto s = toWide (text);
    size_t vPos = 0;
    const auto value = trailingVNumber (s, vPos);
    // The vPos == 0 test guards the index after it. For "Keys v12" the value is 12, vPos is 5 and
    // the four letters of "Keys" pass the check below; "C3 v2" fails it because a digit stands
    // before the blank, and "Keys v90" is left to be a velocity.
    if (! value || *value < 1 || *value > 24 || vPos == 0 || ! isBlank (s[vPos - 1]))
        return false;

    size_t end = vPos - 1;
    while (end > 0 && isBlank (s[end - 1]))
        --end;
    size_t letters = 0;
    while (end > letters && isAsciiLetter (s[end - 1 - letters]))
        ++letters;
    return letters >= 3;
}

bool hasNoteLayerSuffix (const juce::String& text)
{
    const auto s = toWide (text);
    size_t vPos = 0;
    const auto value = trailingVNumber (s, vPos);
    if (! value || *value < 1 || *value > 32 || vPos == 0)
        return false;
    const auto separator = s[vPos - 1];
    if (separator != ' ' && separator != '-' && separator != '.' && separator != '_')
        return false;
    const auto before = fromWide (s.substr (0, vPos - 1)).trim();
    // Only the presence of a note counts, but the convention still shifts which octaves are in
    // range: with true the highest name is G8, 7 + 12 * (8 + 1 + 1) = 127. A leading number such
    // as "60" also counts as the note.
    return before.isNotEmpty() && parseNoteFromName (before, true).has_value();
}

// ---- velocities ---------------------------------------------------------------------------------

std::optional<int> findVelocityByPatterns (const juce::String& text)
{
    const std::string bytes = text.toStdString();
    if (bytes.size() > maxPatternInputBytes)
        return std::nullopt;

    // Capture group of the digits for each index of velocityPattern.
    static const int digitsGroup[] = { 2, 3, 2 };
    std::optional<int> result;
    try
    {
        for (int i = 0; i < 3; ++i)
        {
            const auto& pattern = velocityPattern (i);
            // One missing pattern gives up the whole stage, including matches from earlier
            // patterns, as does an exception below. The caller then falls back to
            // scanVelocityTokens, which needs no regex engine.
            if (! pattern.regex)
                return std::nullopt;
            for (std::sregex_iterator it (bytes.begin(), bytes.end(), *pattern.regex), end; it != end; ++it)
            {
                const auto digits = (*it)[(size_t) digitsGroup[i]].str();
                if (! digits.empty() && digits.size() <= 3)
                    if (auto value = velocityInRange (std::stoi (digits)))
                        result = value;
            }
        }
    }
    catch (const std::exception&)
    {
        return std::nullopt;
    }
    return result;
}

std::optional<int> parseVelocityFromName (const juce::String& name)
{
    const auto trimmed = name.trim();
    // The vetoes must run before any parsing, since "Strings v2" would otherwise satisfy the
    // trailing form and return velocity 2.
    if (trimmed.isEmpty() || hasWordVersionSuffix (trimmed) || hasNoteLayerSuffix (trimmed))
        return std::nullopt;

    // A version or layer number right before the round robin ("Keys v12 rr2") is no velocity either.
    if (parseRoundRobinIndexFromName (trimmed))
    {
        // The vetoes look only at the end of the text, so the round robin has to go first: "Keys
        // v12 rr2" becomes "Keys v12", which the word-version rule then catches.
        const auto withoutRoundRobin = removeLastRoundRobinToken (trimmed);
        if (withoutRoundRobin != trimmed
            && (hasWordVersionSuffix (withoutRoundRobin) || hasNoteLayerSuffix (withoutRoundRobin)))
            return std::nullopt;
    }

    const auto t = toWide (trimmed);

    // Trailing form: "Piano_C3_v100", "Lead_3v20", not "Bassv100".
    size_t vPos = 0;
    // A value outside 1..127 does not end the search: "Pad_v90_v200" fails here on 200, and the
    // separator scan below returns 90.
    if (auto value = trailingVNumber (t, vPos); value && velocityInRange (*value)
                                                  && (vPos == 0 || ! isAsciiLetter (t[vPos - 1])))
        return *value;

    // Separator form: the last "-v90", ".v90" or "_v90" with a valid value.
    std::optional<int> separated;
    for (size_t p = 0; p + 1 < t.size(); ++p)
    {
        if ((t[p] != '-' && t[p] != '.' && t[p] != '_') || ! isV (t[p + 1]))
            continue;
        size_t end = 0;
        if (auto value = readOneToThreeDigits (t, p + 2, end); value && velocityInRange (*value))
            separated = *value;
    }
    if (separated)
        return separated;

    if (auto value = findVelocityByPatterns (trimmed))
        return value;

    // Reached when the pattern stage found nothing, failed, or refused the text for its length.
    return scanVelocityTokens (t);
}

// ---- dynamics marks -----------------------------------------------------------------------------

std::optional<int> velocityForDynamicsMark (const juce::String& token)
{
    const auto mark = token.trim().toLowerCase();
    if (mark == "pp") return 26;
    if (mark == "p") return 42;
    if (mark == "mp") return 62;
    if (mark == "mf") return 82;
    if (mark == "f") return 112;
    if (mark == "ff") return 124;
    return std::nullopt;
}

std::optional<juce::String> parseDynamicsLayerFromName (const juce::String& name)
{
    const auto trimmed = name.trim();
    if (trimmed.isEmpty())
        return std::nullopt;

    // Leading mark: "mf_Pad_A2", "PP Piano".
    auto spaced = toWide (trimmed.replaceCharacter ('_', ' ').replaceCharacter ('-', ' '));
    collapseDoubleSpaces (spaced);
    const auto firstSpace = spaced.find (juce::juce_wchar (' '));
    const auto first = fromWide (firstSpace == WStr::npos ? spaced : spaced.substr (0, firstSpace))
                           .trim()
                           .toLowerCase();
    if (isDynamicsMark (first))
        return first;

    // Mark right before a final round robin: "Pad_A2_mf_rr1". Only p, mf and f are taken here.
    if (! parseRoundRobinIndexFromName (name))
        return std::nullopt;
    // Splits at underscores only, so "Pad mf rr1" stays one token and has no mark here. The last
    // token must be exactly "rr" plus one to three digits, hence the length of 3 to 5 and the
    // digit loop.
    const auto tokens = splitTrimmedTokens (trimmed, "_");
    if (tokens.size() < 2)
        return std::nullopt;
    const auto last = lowerWide (tokens.back());
    if (last.size() < 3 || last.size() > 5 || last[0] != 'r' || last[1] != 'r')
        return std::nullopt;
    for (size_t i = 2; i < last.size(); ++i)
        if (! isAsciiDigit (last[i]))
            return std::nullopt;
    const auto mark = fromWide (tokens[tokens.size() - 2]).toLowerCase().trim();
    if (mark == "p" || mark == "mf" || mark == "f")
        return mark;
    return std::nullopt;
}

// ---- grouping stem ------------------------------------------------------------------------------

juce::String nameStemForGrouping (const juce::String& name)
{
    auto c = name.trim();
    // Removes tokens from right to left until nothing changes: "Pad_rr1_rr2" becomes "Pad_rr1",
    // then "Pad". The count bounds the work on names with very many tokens.
    for (int i = 0; i < 32; ++i)
    {
        auto d = removeLastRoundRobinToken (c);
        if (d == c)
            break;
        c = d;
    }

    auto v = lowerWide (toWide (c.trim()));
    if (v.empty())
        return {};

    // Each round removes the leftmost velocity token and trims the ends, because the removal can
    // leave separators there. "pad_c3_v100" loses positions 7 to 10, leaving "pad_c3_", and ends
    // as "pad_c3".
    for (int i = 0; i < 32; ++i)
    {
        // Earliest velocity token of either kind, whatever its value.
        size_t tokenStart = WStr::npos, tokenEnd = 0;
        for (size_t p = 0; p < v.size() && tokenStart == WStr::npos; ++p)
        {
            if (v[p] != 'v')
                continue;
            size_t end = 0;
            // The value is deliberately not range-checked, so "v0" and "v999" vanish from the key
            // as well. The boundary rule is the one scanVelocityTokens uses.
            if ((p == 0 || isWideDigit (v[p - 1]) || ! isWideAlnum (v[p - 1])) && readOneToThreeDigits (v, p + 1, end))
            {
                tokenStart = p;
                tokenEnd = end;
                break;
            }
            if (v.compare (p, 3, WStr { 'v', 'e', 'l' }) == 0 && (p == 0 || ! isWideLetter (v[p - 1])))
            {
                size_t q = p + 3;
                while (q < v.size() && (v[q] == ' ' || v[q] == '-' || v[q] == '_'))
                    ++q;
                if (readOneToThreeDigits (v, q, end))
                {
                    tokenStart = p;
                    tokenEnd = end;
                }
            }
        }
        if (tokenStart == WStr::npos)
            break;

        v.erase (tokenStart, tokenEnd - tokenStart);
        size_t lead = 0;
        while (lead < v.size() && (v[lead] == ' ' || v[lead] == '-' || v[lead] == '_'))
            ++lead;
        v.erase (0, lead);
        while (! v.empty() && (v.back() == '_' || v.back() == '-' || v.back() == ' '))
            v.pop_back();
        // Collapses spaces only, so "pad_v90_c3" becomes "pad__c3". Names that differ just in the
        // velocity number still get the same key.
        collapseDoubleSpaces (v);
    }
    return fromWide (trimWide (v));
}

// ---- consolidated suffix ------------------------------------------------------------------------

juce::String stripConsolidatedSuffix (const juce::String& name)
{
    auto s = toWide (name.trim());
    static const WStr needles[] = { toWide ("_consolidated"), toWide ("-consolidated"), toWide (" consolidated") };
    for (int i = 0; i < 8; ++i)
    {
        const auto lower = lowerWide (s);
        size_t at = WStr::npos;
        // The order of the needles decides which is taken first, not their place in the name.
        // After the loop, at holds the last search result, so it is npos only if none of the three
        // was found.
        for (const auto& needle : needles)
            if ((at = lower.find (needle)) != WStr::npos)
                break;
        if (at == WStr::npos)
            break;
        // 13 is the length of each needle: one separator and the twelve letters of "consolidated".
        // The match may stand anywhere, so "Pad_consolidated_C3" becomes "Pad_C3"; a needle of
        // another length would need its own count.
        s.erase (at, 13);
    }
    // Runs whether or not a suffix was removed, so "Pad_" also comes back as "Pad".
    while (! s.empty() && (s.back() == '_' || s.back() == ' ' || s.back() == '-'))
        s.pop_back();
    return fromWide (trimWide (s));
}
