#include "import/SfzReader.h"

#include "model/NoteNames.h"
#include "model/RegularFile.h"
#include "base/BoundedText.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <iterator>

#include <map>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <unordered_map>

// The reader works on the UTF-8 bytes of the text: every character the syntax looks at ('<',
// '>', '=', ';', '/', quotes, white space, opcode names) is ASCII, and no byte of a multi-byte
// UTF-8 character is ever an ASCII byte, so values pass through unchanged. Every walk over a line
// moves forward only, so a single line of many megabytes costs linear time.

namespace
{
using Scope = std::map<std::string, std::string>;

/** The opcodes a region sees: its own, then its group's, then the global ones. Each header only
    starts a new empty scope of its own, so a group of thousands of opcodes followed by thousands
    of regions costs no copies. */
struct ScopeChain
{
    const Scope* own = nullptr;
    const Scope* group = nullptr; // null when no group is open
    const Scope* global = nullptr;

    const std::string* find (const char* name) const
    {
        for (const auto* scope : { own, group, global })
            if (scope != nullptr)
                if (const auto it = scope->find (name); it != scope->end())
                    return &it->second;
        return nullptr;
    }
};

bool isSpace (char c) noexcept
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

bool isOpcodeNameChar (char c) noexcept
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

std::string_view trimView (std::string_view s) noexcept
{
    while (! s.empty() && isSpace (s.front()))
        s.remove_prefix (1);
    while (! s.empty() && isSpace (s.back()))
        s.remove_suffix (1);
    return s;
}

std::string toLowerAscii (std::string_view s)
{
    std::string out (s);
    for (auto& c : out)
        if (c >= 'A' && c <= 'Z')
            c = char (c - 'A' + 'a');
    return out;
}

std::string_view stripCommentsView (std::string_view line) noexcept
{
    if (const auto semicolon = line.find (';'); semicolon != std::string_view::npos)
        line = line.substr (0, semicolon);
    if (const auto slashes = line.find ("//"); slashes != std::string_view::npos)
        line = line.substr (0, slashes);
    return line;
}

juce::String toJuce (std::string_view s)
{
    return juce::String::fromUTF8 (s.data(), int (s.size()));
}

/** Trimmed, with one pair of matching enclosing quotes removed, trimmed again. */
juce::String unquotedValue (const juce::String& text)
{
    auto t = text.trim();
    if (t.length() >= 2 && (t[0] == '"' || t[0] == '\'') && t.getLastCharacter() == t[0])
        t = t.substring (1, t.length() - 1).trim();
    return t;
}

/** The leading decimal integer (optional sign); 0 when there is none. Saturates at
    maxSfzInteger, far beyond any limit the callers apply, so no digit string can overflow and
    adding one to the result (an inclusive loop end made exclusive) cannot either. */
int64_t leadingInteger (const juce::String& text)
{
    auto p = text.getCharPointer();
    bool negative = false;
    if (*p == '+' || *p == '-')
    {
        negative = *p == '-';
        ++p;
    }
    int64_t value = 0;
    for (; *p >= '0' && *p <= '9'; ++p)
    {
        const auto digit = int64_t (*p - '0');
        value = value > (maxSfzInteger - digit) / 10 ? maxSfzInteger : value * 10 + digit;
    }
    return negative ? -value : value;
}

bool startsWithZeroOrSign (const juce::String& text)
{
    const auto c = text[0];
    return c == '0' || c == '+' || c == '-';
}

std::vector<std::string_view> splitLines (std::string_view text)
{
    std::vector<std::string_view> lines;
    size_t start = 0;
    for (size_t i = 0; i < text.size(); ++i)
    {
        if (text[i] == '\n' || text[i] == '\r')
        {
            lines.push_back (text.substr (start, i - start));
            if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
            start = i + 1;
        }
    }
    if (start < text.size())
        lines.push_back (text.substr (start));
    return lines;
}

// ---- #include expansion -----------------------------------------------------------------------

struct LoadedText
{
    juce::MemoryBlock bytes;             // the file as read, when it is UTF-8 already
    std::string converted;               // else its bytes made UTF-8
    std::vector<std::string_view> lines; // views into one of the two
};

/** What one #include line of one file leads to, worked out the first time the line is met. */
struct IncludeTarget
{
    bool plainLine = false; // an #include without a path stays a plain line
    juce::File file;
    std::string fileKey;
    std::shared_ptr<const LoadedText> text;
};

struct IncludeExpansion
{
    juce::String rootName;
    // Included files by full path: a file included many times is read from disk once.
    std::map<juce::String, std::shared_ptr<const LoadedText>> loaded;
    // Include lines by including file and line text, so a line met many times in a fanned-out
    // tree is resolved (and checked on disk) once.
    std::unordered_map<std::string, IncludeTarget> targets;
    // Where the expanded lines go: appended to `out`, or, when set, handed to `onLine` one by one
    // (false stops the expansion), so the expanded text never needs to exist as a whole.
    std::function<bool (std::string_view)> onLine;
    std::string out;
    bool anyLine = false;
    // Bytes of every line processed, include lines counted as if they were kept: bounds both
    // the text and the work of an include tree that fans out.
    int64_t processedBytes = 0;
    int64_t expandedLines = 0;
    bool anyContent = false; // a line that is not only white space
    const std::atomic<bool>* cancel = nullptr;
    bool cancelled = false;
    bool stopped = false;    // onLine said stop
};

juce::String tooLargeError (const juce::String& name)
{
    return "SFZ file too large after #include expansion: " + name;
}

std::shared_ptr<const LoadedText> makeLoadedText (std::string text)
{
    auto loaded = std::make_shared<LoadedText>();
    loaded->converted = std::move (text);
    loaded->lines = splitLines (loaded->converted);
    return loaded;
}

/** The bytes as UTF-8 text: well-formed sequences stay, every other byte is read as Latin-1 (older
    SFZ files are written in it), so the walk below always sees well-formed text. */
std::string textFromFileBytes (const char* data, size_t size)
{
    std::string out;
    out.reserve (size);
    size_t i = 0;
    while (i < size)
    {
        const auto c = (unsigned char) data[i];
        if (c < 0x80)
        {
            out.push_back ((char) c);
            ++i;
            continue;
        }
        const size_t length = c >= 0xf0 ? 4 : (c >= 0xe0 ? 3 : 2);
        if (i + length <= size && corvanta::isWellFormedUtf8 (data + i, length))
        {
            out.append (data + i, length);
            i += length;
            continue;
        }
        out.push_back ((char) (0xc0 | (c >> 6)));
        out.push_back ((char) (0x80 | (c & 0x3f)));
        ++i;
    }
    return out;
}

enum class SfzRead
{
    ok,
    unreadable,
    tooLarge,
    notText
};

/** Reads a mapping file through a reader that stops at the cap whatever the size on disk says
    (files under /proc claim to be empty); a NUL byte means it is not a text file. A file that is
    UTF-8 already is kept as read, without a copy. */
SfzRead readSfzText (const juce::File& file, std::shared_ptr<const LoadedText>& loaded)
{
    juce::String reason;
    auto bytes = corvanta::readRegularFileBytes (file, maxExpandedSfzBytes, reason);
    if (! bytes.has_value())
        return reason.contains ("too large") ? SfzRead::tooLarge : SfzRead::unreadable;
    auto text = std::make_shared<LoadedText>();
    const auto* data = static_cast<const char*> (bytes->getData());
    const size_t size = bytes->getSize();
    if (size > 0 && std::memchr (data, 0, size) != nullptr)
        return SfzRead::notText;
    if (size == 0 || corvanta::isWellFormedUtf8 (data, size))
    {
        text->bytes = std::move (*bytes);
        text->lines = splitLines (std::string_view (static_cast<const char*> (text->bytes.getData()), size));
    }
    else
    {
        text->converted = textFromFileBytes (data, size);
        bytes.reset();
        text->lines = splitLines (text->converted);
    }
    loaded = std::move (text);
    return SfzRead::ok;
}

/** Resolves one include line of `file`; false with the error set when its file is missing. */
bool resolveInclude (const juce::File& file, std::string_view includeLine, IncludeExpansion& state,
                     IncludeTarget& target, juce::String& error)
{
    const auto path = unquotedValue (toJuce (includeLine.substr (8)));
    if (path.isEmpty())
    {
        target.plainLine = true;
        return true;
    }

    const auto normalised = normalizeMappedPath (path);
    const auto candidate = file.getParentDirectory().getChildFile (normalised);
    if (normalised.isEmpty() || ! isRegularFile (candidate))
    {
        error = "SFZ #include not found: " + normalised + " (from " + file.getFileName() + ")";
        return false;
    }

    auto& cached = state.loaded[candidate.getFullPathName()];
    if (cached == nullptr)
    {
        switch (readSfzText (candidate, cached))
        {
            case SfzRead::ok: break;
            case SfzRead::tooLarge: error = tooLargeError (state.rootName); return false;
            case SfzRead::notText: error = "SFZ #include is not a text file: " + normalised + " (from " + file.getFileName() + ")"; return false;
            case SfzRead::unreadable: error = "SFZ #include not found: " + normalised + " (from " + file.getFileName() + ")"; return false;
        }
    }
    target.file = candidate;
    target.fileKey = candidate.getFullPathName().toStdString();
    target.text = cached;
    return true;
}

bool expandLines (const juce::File& file, const std::string& fileKey, const std::vector<std::string_view>& lines,
                  int depth, IncludeExpansion& state, juce::String& error)
{
    if (depth >= 13)
    {
        error = "SFZ #include nesting too deep (max 12).";
        return false;
    }

    for (const auto line : lines)
    {
        if (state.cancel != nullptr && state.cancel->load (std::memory_order_relaxed))
        {
            state.cancelled = true;
            return false;
        }
        state.processedBytes += int64_t (line.size()) + 1;
        if (state.processedBytes > maxExpandedSfzBytes)
        {
            error = tooLargeError (state.rootName);
            return false;
        }

        const auto stripped = trimView (stripCommentsView (line));
        const bool isInclude = stripped.size() >= 8 && toLowerAscii (stripped.substr (0, 8)) == "#include";
        const IncludeTarget* target = nullptr;
        if (isInclude)
        {
            std::string key = fileKey;
            key.push_back ('\n');
            key.append (stripped.data(), stripped.size());
            auto found = state.targets.find (key);
            if (found == state.targets.end())
            {
                IncludeTarget resolved;
                if (! resolveInclude (file, stripped, state, resolved, error))
                    return false;
                found = state.targets.emplace (std::move (key), std::move (resolved)).first;
            }
            target = &found->second;
        }

        if (target == nullptr || target->plainLine)
        {
            ++state.expandedLines;
            state.anyContent = state.anyContent || ! trimView (line).empty();
            if (state.onLine != nullptr)
            {
                if (! state.onLine (line))
                {
                    state.stopped = true;
                    return false;
                }
                continue;
            }
            if (state.anyLine)
                state.out.push_back ('\n');
            state.out.append (line.data(), line.size());
            state.anyLine = true;
            continue;
        }

        // Copies: the table may grow (and rehash) while the included file expands.
        const auto includedFile = target->file;
        const auto includedKey = target->fileKey;
        const auto includedText = target->text;
        if (! expandLines (includedFile, includedKey, includedText->lines, depth + 1, state, error))
            return false;
    }
    return true;
}

bool expandIncludesInto (const juce::File& file, const juce::String& text, int depth, IncludeExpansion& state,
                         juce::String& error)
{
    const auto own = makeLoadedText (text.toStdString());
    return expandLines (file, file.getFullPathName().toStdString(), own->lines, depth, state, error);
}

// ---- opcodes and scopes ------------------------------------------------------------------------

/** Where a value that starts at `from` ends: at the first position after white space from which
    (after more optional white space) an opcode name is directly followed by '='; else at `end`. */
size_t findValueEnd (std::string_view text, size_t from)
{
    size_t k = from;
    while (k < text.size())
    {
        if (! isSpace (text[k]))
        {
            ++k;
            continue;
        }
        const size_t candidate = k + 1;
        size_t m = candidate;
        while (m < text.size() && isSpace (text[m]))
            ++m;
        const size_t nameStart = m;
        while (m < text.size() && isOpcodeNameChar (text[m]))
            ++m;
        if (m > nameStart && m < text.size() && text[m] == '=')
            return candidate;
        k = m;
    }
    return text.size();
}

void parseSfzOpcodes (std::string_view text, Scope& scope)
{
    size_t i = 0;
    while (true)
    {
        while (i < text.size() && isSpace (text[i]))
            ++i;
        if (i >= text.size())
            return;
        const size_t nameStart = i;
        while (i < text.size() && isOpcodeNameChar (text[i]))
            ++i;
        if (i >= text.size())
            return;
        if (i > nameStart && text[i] == '=')
        {
            const auto name = toLowerAscii (trimView (text.substr (nameStart, i - nameStart)));
            const size_t valueStart = i + 1;
            const size_t valueEnd = findValueEnd (text, valueStart);
            if (! name.empty())
                scope[name] = std::string (trimView (text.substr (valueStart, valueEnd - valueStart)));
            i = valueEnd;
            continue;
        }
        while (i < text.size() && ! isSpace (text[i]))
            ++i;
    }
}

const std::string* findOpcode (const ScopeChain& scope, const char* name)
{
    return scope.find (name);
}

juce::String opcodeText (const ScopeChain& scope, const char* name)
{
    const auto* value = findOpcode (scope, name);
    return value == nullptr ? juce::String() : toJuce (*value);
}

std::optional<int> clampedInt (const ScopeChain& scope, const char* name, int low, int high)
{
    const auto* value = findOpcode (scope, name);
    if (value == nullptr)
        return std::nullopt;
    const auto parsed = parseSfzInt (toJuce (*value));
    if (! parsed)
        return std::nullopt;
    return juce::jlimit (low, high, *parsed);
}

std::optional<int> noteOpcode (const ScopeChain& scope, const char* name)
{
    const auto* value = findOpcode (scope, name);
    return value == nullptr ? std::nullopt : parseSfzNoteValue (toJuce (*value));
}

std::optional<int64_t> frameOpcode (const ScopeChain& scope, const char* name)
{
    const auto* value = findOpcode (scope, name);
    return value == nullptr ? std::nullopt : parseSfzInt64 (toJuce (*value));
}

class SfzScopeWalker
{
public:
    void readLine (std::string_view rawLine)
    {
        const auto line = trimView (stripCommentsView (rawLine));
        if (line.empty())
            return;

        size_t pos = 0;
        while (true)
        {
            const auto open = line.find ('<', pos);
            if (open == std::string_view::npos)
                break;
            const auto before = trimView (line.substr (pos, open - pos));
            if (! before.empty())
                parseSfzOpcodes (before, currentScope());
            const auto close = line.find ('>', open + 1);
            if (close == std::string_view::npos)
                break; // the rest, '<' included, is read as opcodes below
            auto name = toLowerAscii (trimView (stripCommentsView (line.substr (open + 1, close - open - 1))));
            if (const auto blank = name.find_first_of (" \t"); blank != std::string::npos)
                name.resize (blank);
            pos = close + 1;
            applyHeader (name);
            // One line may hold any number of headers: the limit is checked at each of them.
            if (tooManyRegions)
                return;
        }
        parseSfzOpcodes (line.substr (pos), currentScope());
    }

    void finish() { emitRegion(); }

    // A deque grows without moving what it holds: a file refused at the region past the limit
    // never holds twice the regions before it while a vector doubles.
    std::deque<SfzRegion> regions;
    bool tooManyRegions = false;

private:
    Scope global, group, region;
    bool groupOpen = false;
    bool regionOpen = false;

    Scope& currentScope()
    {
        if (regionOpen)
            return region;
        return groupOpen ? group : global;
    }

    void applyHeader (const std::string& name)
    {
        if (name == "region")
        {
            emitRegion();
            region.clear();
            regionOpen = true;
        }
        else if (name == "group")
        {
            emitRegion();
            group.clear();
            region.clear();
            regionOpen = false;
            groupOpen = true;
        }
        else if (name == "global")
        {
            emitRegion();
            const auto it = global.find ("default_path");
            const std::string remembered = it == global.end() ? std::string() : std::string (trimView (it->second));
            global.clear();
            group.clear();
            region.clear();
            regionOpen = false;
            groupOpen = false;
            if (! remembered.empty())
                global["default_path"] = remembered;
        }
    }

    void emitRegion()
    {
        if (! regionOpen)
            return;
        const ScopeChain chain { &region, groupOpen ? &group : nullptr, &global };
        const auto* sample = findOpcode (chain, "sample");
        if (sample == nullptr || trimView (*sample).empty())
            return;

        SfzRegion r;
        r.sample = toJuce (trimView (*sample));
        if (findOpcode (chain, "sw_label") != nullptr)
            r.label = opcodeText (chain, "sw_label").trim();
        else
            r.label = opcodeText (chain, "group_label").trim();
        r.swLokey = noteOpcode (chain, "sw_lokey");
        r.swHikey = noteOpcode (chain, "sw_hikey");
        r.swLast = noteOpcode (chain, "sw_last");
        r.swDown = noteOpcode (chain, "sw_down");
        r.swUp = noteOpcode (chain, "sw_up");
        r.key = noteOpcode (chain, "key");
        r.pitchKeycenter = noteOpcode (chain, "pitch_keycenter");
        r.lokey = noteOpcode (chain, "lokey");
        r.hikey = noteOpcode (chain, "hikey");
        r.lovel = clampedInt (chain, "lovel", 0, 127);
        r.hivel = clampedInt (chain, "hivel", 0, 127);
        r.loopStart = frameOpcode (chain, "loop_start");
        r.loopEnd = frameOpcode (chain, "loop_end");
        r.loopMode = opcodeText (chain, "loop_mode").trim().toLowerCase();
        r.seqPosition = clampedInt (chain, "seq_position", -1000000, 1000000);
        r.seqLength = clampedInt (chain, "seq_length", -1000000, 1000000);
        r.transpose = clampedInt (chain, "transpose", -127, 127);
        r.tune = clampedInt (chain, "tune", -2400, 2400);

        for (const auto* scope : { &region, groupOpen ? &group : nullptr, &global })
        {
            if (scope == nullptr)
                continue;
            const auto path = opcodeText (ScopeChain { scope, nullptr, nullptr }, "default_path").trim();
            if (path.isNotEmpty())
            {
                r.defaultPath = normalizeMappedPath (path);
                break;
            }
        }
        if (regions.size() >= (size_t) maxSfzRegions)
        {
            tooManyRegions = true;
            return;
        }
        regions.push_back (std::move (r));
    }
};
} // namespace

juce::String stripSfzComments (const juce::String& line)
{
    const auto bytes = line.toStdString();
    return toJuce (stripCommentsView (bytes));
}

juce::String normalizeMappedPath (const juce::String& path)
{
    auto p = path.trim();
    if (p.length() >= 2 && (p[0] == '"' || p[0] == '\'') && p.getLastCharacter() == p[0])
        p = p.substring (1, p.length() - 1);
    p = p.replaceCharacter ('\\', '/');
    while (p.contains ("//"))
        p = p.replace ("//", "/");
    return p;
}

std::optional<int> parseSfzNoteValue (const juce::String& text)
{
    const auto t = unquotedValue (text);
    if (t.isEmpty())
        return std::nullopt;
    const auto number = leadingInteger (t);
    if (number != 0)
        return int (juce::jlimit<int64_t> (0, 127, number));
    if (startsWithZeroOrSign (t))
        return 0;
    return parseNoteFromName (t, false);
}

std::optional<int> parseSfzInt (const juce::String& text)
{
    const auto t = unquotedValue (text);
    if (t.isEmpty())
        return std::nullopt;
    const auto number = leadingInteger (t);
    if (number == 0 && ! startsWithZeroOrSign (t))
        return std::nullopt;
    return int (juce::jlimit<int64_t> (-1000000, 1000000, number));
}

std::optional<int64_t> parseSfzInt64 (const juce::String& text)
{
    const auto t = unquotedValue (text);
    if (t.isEmpty())
        return std::nullopt;
    const auto number = leadingInteger (t);
    if (number == 0 && t[0] != '0')
        return std::nullopt;
    return std::max<int64_t> (0, number);
}

juce::String expandSfzIncludes (const juce::File& file, const juce::String& text, juce::String& error, int depth)
{
    error.clear();
    try
    {
        IncludeExpansion state;
        state.rootName = file.getFileName();
        if (! expandIncludesInto (file, text, depth, state, error))
            return {};
        return juce::String::fromUTF8 (state.out.data(), int (state.out.size()));
    }
    catch (const std::bad_alloc&)
    {
        error = tooLargeError (file.getFileName());
        return {};
    }
}

std::vector<SfzRegion> parseSfzFile (const juce::File& file, juce::String& error, const std::atomic<bool>* cancel,
                                     const std::function<void (double)>& progress)
{
    error.clear();
    if (file.getFullPathName().isEmpty() || ! isRegularFile (file))
    {
        error = "SFZ file not found: " + file.getFullPathName();
        return {};
    }

    try
    {
        std::shared_ptr<const LoadedText> own;
        switch (readSfzText (file, own))
        {
            case SfzRead::ok: break;
            case SfzRead::tooLarge: error = tooLargeError (file.getFileName()); return {};
            case SfzRead::notText: error = "SFZ file is not a text file: " + file.getFileName(); return {};
            case SfzRead::unreadable: error = "SFZ file not found: " + file.getFullPathName(); return {};
        }
        if (std::all_of (own->lines.begin(), own->lines.end(), [] (std::string_view line) { return trimView (line).empty(); }))
        {
            error = "SFZ file is empty: " + file.getFileName();
            return {};
        }

        IncludeExpansion state;
        state.rootName = file.getFileName();
        state.cancel = cancel;
        const auto cancelledError = "SFZ reading cancelled: " + file.getFileName();
        const auto fileKey = file.getFullPathName().toStdString();

        // Two walks over the expanded lines, neither of which copies them: the first only follows
        // the includes (every include error and the size limit are found there, before any region
        // is read, and the lines are counted for the progress), the second reads the scopes line by
        // line and stops at the first region past the limit, wherever in a line it stands.
        state.onLine = [] (std::string_view) { return true; };
        if (! expandLines (file, fileKey, own->lines, 0, state, error))
        {
            if (state.cancelled)
                error = cancelledError;
            return {};
        }
        if (! state.anyContent)
        {
            error = "SFZ file is empty after #include expansion: " + file.getFileName();
            return {};
        }

        SfzScopeWalker walker;
        const auto totalLines = state.expandedLines;
        // The progress is looked at every few thousand lines, which costs nothing next to the
        // lines themselves; the token is looked at on every line by the expansion.
        constexpr int64_t linesPerLook = 4096;
        int64_t walked = 0;
        state.processedBytes = 0;
        state.onLine = [&] (std::string_view line)
        {
            if (walked % linesPerLook == 0 && walked > 0 && progress)
                progress (double (walked) / double (totalLines));
            ++walked;
            walker.readLine (line);
            return ! walker.tooManyRegions;
        };
        if (! expandLines (file, fileKey, own->lines, 0, state, error) && ! state.stopped)
        {
            if (state.cancelled)
                error = cancelledError;
            return {};
        }
        own.reset();
        state.loaded.clear();
        state.targets.clear();
        walker.finish();
        if (walker.tooManyRegions)
        {
            error = "SFZ file has more than " + juce::String (maxSfzRegions) + " regions: " + file.getFileName();
            return {};
        }

        if (walker.regions.empty())
        {
            error = "No <region> entries found in " + file.getFileName();
            return {};
        }
        return { std::make_move_iterator (walker.regions.begin()), std::make_move_iterator (walker.regions.end()) };
    }
    catch (const std::bad_alloc&)
    {
        error = tooLargeError (file.getFileName());
        return {};
    }
}

juce::String textFromUtf8OrLatin1 (const char* data, size_t size)
{
    const auto text = textFromFileBytes (data, size);
    return juce::String::fromUTF8 (text.data(), (int) text.size());
}
