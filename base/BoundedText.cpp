#include "base/BoundedText.h"

#include "base/KeyedStringHash.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace corvanta
{
bool isWellFormedUtf8 (const char* data, size_t size) noexcept
{
    const auto* p = reinterpret_cast<const unsigned char*> (data);
    size_t i = 0;
    while (i < size)
    {
        const unsigned c = p[i];
        if (c < 0x80)
        {
            if (c == 0)
                return false;
            ++i;
            continue;
        }
        size_t extra = 0;
        unsigned minimum = 0, code = 0;
        if (c >= 0xc2 && c <= 0xdf) { extra = 1; code = c & 0x1f; minimum = 0x80; }
        else if (c >= 0xe0 && c <= 0xef) { extra = 2; code = c & 0x0f; minimum = 0x800; }
        else if (c >= 0xf0 && c <= 0xf4) { extra = 3; code = c & 0x07; minimum = 0x10000; }
        else return false;
        if (size - i <= extra)
            return false;
        for (size_t k = 1; k <= extra; ++k)
        {
            const unsigned next = p[i + k];
            if ((next & 0xc0) != 0x80)
                return false;
            code = (code << 6) | (next & 0x3f);
        }
        if (code < minimum || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff))
            return false;
        i += extra + 1;
    }
    return true;
}

namespace
{
/** The bytes JUCE takes as part of the character a byte leads (CharPointer_UTF8::operator++),
    whatever they are. */
size_t bytesClaimedAfter (unsigned char c) noexcept
{
    return c >= 0xf0 ? 3 : c >= 0xe0 ? 2 : c >= 0xc0 ? 1 : 0;
}

/** Where String::trim ends the copy of these bytes (each lead's claimed bytes lying inside them):
    JUCE steps back from the end over continuation bytes (at most three), reads the character it
    stopped at, and while that is a blank goes on; at the first other character it steps forward
    over it by the bytes its lead claims. 0 when nothing but blanks and continuation bytes is left. */
size_t endJuceTrimsTo (const unsigned char* p, size_t size) noexcept
{
    size_t end = size;
    while (end > 0)
    {
        size_t k = end;
        for (int count = 0;;)
        {
            if (k == 0)
                return 0; // only continuation bytes before: the trim leaves nothing
            if ((p[--k] & 0xc0) != 0x80 || ++count >= 4)
                break;
        }
        uint32_t n = p[k];
        const auto extra = bytesClaimedAfter (p[k]);
        if (n >= 0x80)
        {
            n &= 0x7fu >> extra; // JUCE's mask: a stray continuation byte reads as its low seven bits
            for (size_t j = 1; j <= extra && (p[k + j] & 0xc0) == 0x80; ++j)
                n = (n << 6) | (p[k + j] & 0x3fu);
        }
        if (! juce::CharacterFunctions::isWhitespace ((juce::juce_wchar) n))
            return k + 1 + extra;
        end = k;
    }
    return 0;
}
} // namespace

bool juceStringCanHoldBytes (const char* data, size_t size) noexcept
{
    const auto* p = reinterpret_cast<const unsigned char*> (data);
    // Plain ASCII without NUL (nearly every key and path) needs no more than a look at each byte.
    size_t ascii = 0;
    while (ascii < size && p[ascii] != 0 && p[ascii] < 0x80)
        ++ascii;
    if (ascii == size)
        return true;
    // JUCE steps over a character (CharPointer_UTF8::operator++) by the bytes its lead byte claims,
    // whatever they are: from any byte, those must lie inside the text, or a step runs past its end.
    const auto claimedAt = [p] (size_t i) { return bytesClaimedAfter (p[i]); };
    for (size_t i = 0; i < size; ++i)
        if (p[i] == 0 || i + claimedAt (i) >= size)
            return false;
    // A trim (String::trim, trimEnd) copies the text up to the end it finds; a character whose
    // claimed bytes reach into the blanks cut off would end past that shorter copy.
    const auto trimmedEnd = endJuceTrimsTo (p, size);
    for (size_t i = 0; i < trimmedEnd; ++i)
        if (i + claimedAt (i) >= trimmedEnd)
            return false;
    // JUCE's reading of one character (CharPointer_UTF8::getAndAdvance) takes only the continuation
    // bytes that follow; a juce::String sizes its copies by the characters read this way but copies
    // the bytes: both must agree.
    size_t i = 0;
    while (i < size)
    {
        uint32_t n = p[i++];
        if (n < 0x80)
            continue;
        uint32_t mask = 0x7f, bit = 0x40;
        int extra = 0;
        while ((n & bit) != 0 && bit > 0x8)
        {
            mask >>= 1;
            ++extra;
            bit >>= 1;
        }
        n &= mask;
        size_t taken = 1;
        for (; extra > 0 && i < size && (p[i] & 0xc0) == 0x80; --extra, ++i, ++taken)
            n = (n << 6) | (p[i] & 0x3fu);
        const size_t written = n < 0x80 ? 1 : n < 0x800 ? 2 : n < 0x10000 ? 3 : 4;
        if (n == 0 || written != taken)
            return false;
    }
    return true;
}

namespace
{
/** The length of the well-formed UTF-8 character at `p`, or 0 when the bytes there are none. */
size_t wellFormedCharacterLength (const char* p, size_t available) noexcept
{
    const auto c = (unsigned char) *p;
    if (c < 0x80)
        return c != 0 ? 1 : 0;
    const size_t length = c >= 0xf0 ? 4 : c >= 0xe0 ? 3 : 2;
    return length <= available && isWellFormedUtf8 (p, length) ? length : 0;
}

/** A lone UTF-16 surrogate in UTF-8 form (ED A0..BF 80..BF): no well-formed character, but JUCE
    reads and writes it as one, and it is how JUCE hands on a plugin's name that holds one. */
bool isSurrogateInUtf8Form (const char* p, size_t available) noexcept
{
    const auto* u = reinterpret_cast<const unsigned char*> (p);
    return available >= 3 && u[0] == 0xed && (u[1] & 0xe0) == 0xa0 && (u[2] & 0xc0) == 0x80;
}

int hexValue (char c) noexcept
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

/** A juce::String of exactly these bytes (JUCE's constructor from a pointer pair copies them). */
juce::String stringOfBytes (std::string_view bytes)
{
    return bytes.empty() ? juce::String()
                         : juce::String (juce::CharPointer_UTF8 (bytes.data()), juce::CharPointer_UTF8 (bytes.data() + bytes.size()));
}
} // namespace

juce::String holdableTextFromBytes (std::string_view bytes)
{
    if (juceStringCanHoldBytes (bytes.data(), bytes.size()))
        return stringOfBytes (bytes);
    std::string out;
    out.reserve (bytes.size() * 2);
    for (size_t i = 0; i < bytes.size();)
    {
        auto length = wellFormedCharacterLength (bytes.data() + i, bytes.size() - i);
        if (length == 0 && isSurrogateInUtf8Form (bytes.data() + i, bytes.size() - i))
            length = 3;
        if (length > 0)
        {
            out.append (bytes.data() + i, length);
            i += length;
            continue;
        }
        const auto byte = (unsigned char) bytes[i++];
        if (byte == 0)
        {
            out += "\xef\xbf\xbd";
            continue;
        }
        out.push_back ((char) (0xc0 | (byte >> 6)));
        out.push_back ((char) (0x80 | (byte & 0x3f)));
    }
    return stringOfBytes (out);
}

juce::String holdableText (const juce::String& text)
{
    const auto* utf8 = text.toRawUTF8();
    const std::string_view bytes (utf8, std::strlen (utf8));
    return juceStringCanHoldBytes (bytes.data(), bytes.size()) ? text : holdableTextFromBytes (bytes);
}

bool isStoredAsItIs (std::string_view bytes) noexcept
{
    return (bytes.empty() || bytes.front() != '%') && bytes.find_first_of ("\r\n") == std::string_view::npos
           && isWellFormedUtf8 (bytes.data(), bytes.size());
}

std::string storedTextBytes (std::string_view bytes)
{
    if (isStoredAsItIs (bytes))
        return std::string (bytes);
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve (bytes.size() + bytes.size() / 2 + 1);
    out.push_back ('%');
    for (size_t i = 0; i < bytes.size();)
    {
        const auto c = bytes[i];
        const auto length = c == '%' || c == '\r' || c == '\n' ? 0 : wellFormedCharacterLength (bytes.data() + i, bytes.size() - i);
        if (length > 0)
        {
            out.append (bytes.data() + i, length);
            i += length;
            continue;
        }
        const auto byte = (unsigned char) bytes[i++];
        out.push_back ('%');
        out.push_back (digits[byte >> 4]);
        out.push_back (digits[byte & 15]);
    }
    return out;
}

juce::String storedText (const juce::String& text)
{
    const auto* utf8 = text.toRawUTF8();
    const std::string_view bytes (utf8, std::strlen (utf8));
    return isStoredAsItIs (bytes) ? text : stringOfBytes (storedTextBytes (bytes));
}

namespace
{
/** The bytes `escaped` spells with every "%" and the two hexadecimal digits after it read as one
    byte; none when a "%" starts no such escape. */
std::optional<std::string> bytesOfEscapes (std::string_view escaped)
{
    std::string bytes;
    bytes.reserve (escaped.size());
    for (size_t i = 0; i < escaped.size(); ++i)
    {
        if (escaped[i] != '%')
        {
            bytes.push_back (escaped[i]);
            continue;
        }
        const int high = i + 2 < escaped.size() ? hexValue (escaped[i + 1]) : -1;
        const int low = high >= 0 ? hexValue (escaped[i + 2]) : -1;
        if (low < 0)
            return std::nullopt;
        bytes.push_back ((char) (high * 16 + low));
        i += 2;
    }
    return bytes;
}

/** The bytes of a separator that its field form escapes: all but its blanks. */
bool isEscapedSeparatorByte (char c, std::string_view separator) noexcept
{
    return c != ' ' && separator.find (c) != std::string_view::npos;
}

/** Whether a text must stand in its field form: it starts with "%" or holds a byte of the
    separator (not only the whole separator: a key "| a" after " | " would make one of its own). */
bool needsFieldForm (std::string_view bytes, std::string_view separator) noexcept
{
    return (! bytes.empty() && bytes.front() == '%')
           || std::any_of (bytes.begin(), bytes.end(), [separator] (char c) { return isEscapedSeparatorByte (c, separator); });
}
} // namespace

std::string bytesFromStored (std::string_view stored)
{
    if (stored.empty() || stored.front() != '%')
        return std::string (stored);
    auto bytes = bytesOfEscapes (stored.substr (1));
    if (! bytes.has_value())
        return std::string (stored); // not an escape: a text that merely starts with "%"
    // storedText writes this form only for bytes that needed it; anything else is a text of its own.
    return isStoredAsItIs (*bytes) ? std::string (stored) : std::move (*bytes);
}

juce::String storedField (const juce::String& text, std::string_view separator)
{
    const auto* utf8 = text.toRawUTF8();
    const std::string_view bytes (utf8, std::strlen (utf8));
    if (! needsFieldForm (bytes, separator))
        return text;
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve (bytes.size() + 8);
    out.push_back ('%');
    for (const char c : bytes)
    {
        if (c != '%' && ! isEscapedSeparatorByte (c, separator))
        {
            out.push_back (c);
            continue;
        }
        out.push_back ('%');
        out.push_back (digits[(unsigned char) c >> 4]);
        out.push_back (digits[(unsigned char) c & 15]);
    }
    return holdableTextFromBytes (out);
}

juce::String textFromStoredField (const juce::String& field, std::string_view separator)
{
    const auto* utf8 = field.toRawUTF8();
    const std::string_view bytes (utf8, std::strlen (utf8));
    if (bytes.empty() || bytes.front() != '%')
        return field;
    // storedField escapes every byte of the separator but blanks, so a text that shows one is a
    // text of its own, as is one whose bytes would have been written as they are.
    if (std::any_of (bytes.begin(), bytes.end(), [separator] (char c) { return isEscapedSeparatorByte (c, separator); }))
        return field;
    const auto decoded = bytesOfEscapes (bytes.substr (1));
    if (! decoded.has_value() || ! needsFieldForm (*decoded, separator))
        return field;
    return holdableTextFromBytes (*decoded);
}

juce::String textFromStoredBytes (std::string_view stored)
{
    if (stored.empty() || stored.front() != '%')
        return holdableTextFromBytes (stored);
    return holdableTextFromBytes (bytesFromStored (stored));
}

juce::String textFromStored (const juce::String& stored)
{
    const auto* utf8 = stored.toRawUTF8();
    const std::string_view bytes (utf8, std::strlen (utf8));
    if (bytes.empty() || bytes.front() != '%')
        return holdableText (stored);
    return holdableTextFromBytes (bytesFromStored (bytes));
}

namespace
{
/** A file opened for reading without blocking, so a FIFO cannot hang the open itself; its type
    and size are taken from the open descriptor, so nothing can swap the file between the check
    and the read. */
struct ReadOnlyFile
{
    explicit ReadOnlyFile (const juce::File& file)
    {
        const auto path = file.getFullPathName();
        fd = path.isEmpty() ? -1 : ::open (path.toRawUTF8(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        struct stat info {};
        if (fd >= 0 && ::fstat (fd, &info) == 0)
        {
            regular = S_ISREG (info.st_mode);
            size = (juce::int64) info.st_size;
        }
    }
    ~ReadOnlyFile()
    {
        if (fd >= 0)
            ::close (fd);
    }
    ReadOnlyFile (const ReadOnlyFile&) = delete;
    ReadOnlyFile& operator= (const ReadOnlyFile&) = delete;

    int fd = -1;
    bool regular = false;
    juce::int64 size = 0;
};
} // namespace

std::optional<juce::MemoryBlock> readRegularFileBytes (const juce::File& file, juce::int64 maxBytes, juce::String& reason)
{
    const auto path = file.getFullPathName();
    if (path.isEmpty())
    {
        reason = "no file";
        return std::nullopt;
    }
    const ReadOnlyFile opened (file);
    const int fd = opened.fd;
    if (fd < 0)
    {
        reason = "cannot open " + file.getFileName();
        return std::nullopt;
    }
    if (! opened.regular)
    {
        reason = file.getFileName() + " is not a regular file";
        return std::nullopt;
    }
    if (opened.size > maxBytes)
    {
        reason = file.getFileName() + " is too large (" + juce::String (opened.size) + " bytes)";
        return std::nullopt;
    }
    juce::MemoryBlock bytes;
    bytes.ensureSize ((size_t) std::max<juce::int64> (0, opened.size));
    size_t used = 0;
    char chunk[65536];
    for (;;)
    {
        const auto got = ::read (fd, chunk, sizeof (chunk));
        if (got < 0)
        {
            if (errno == EINTR)
                continue;
            reason = "cannot read " + file.getFileName();
            return std::nullopt;
        }
        if (got == 0)
            break;
        if ((juce::int64) (used + (size_t) got) > maxBytes)
        {
            reason = file.getFileName() + " is too large (more than " + juce::String (maxBytes) + " bytes)";
            return std::nullopt;
        }
        if (bytes.getSize() < used + (size_t) got)
            bytes.ensureSize (std::max (bytes.getSize() * 2, used + (size_t) got));
        std::memcpy (static_cast<char*> (bytes.getData()) + used, chunk, (size_t) got);
        used += (size_t) got;
    }
    bytes.setSize (used);
    return bytes;
}

std::optional<juce::String> readRegularFileText (const juce::File& file, juce::int64 maxBytes, juce::String& reason)
{
    auto bytes = readRegularFileBytes (file, maxBytes, reason);
    if (! bytes.has_value())
        return std::nullopt;
    const auto text = utf8TextOf (*bytes);
    if (! text.has_value())
    {
        reason = file.getFileName() + " is not UTF-8 text";
        return std::nullopt;
    }
    if (text->empty())
        return juce::String();
    return juce::String (juce::CharPointer_UTF8 (text->data()), juce::CharPointer_UTF8 (text->data() + text->size()));
}

std::optional<std::string_view> utf8TextOf (const juce::MemoryBlock& bytes)
{
    const char* data = static_cast<const char*> (bytes.getData());
    size_t size = bytes.getSize();
    if (size >= 3 && (unsigned char) data[0] == 0xef && (unsigned char) data[1] == 0xbb && (unsigned char) data[2] == 0xbf)
    {
        data += 3;
        size -= 3;
    }
    if (! isWellFormedUtf8 (data, size))
        return std::nullopt;
    return std::string_view (data, size);
}

juce::String helperFileText (const juce::File& file)
{
    juce::String reason;
    return readRegularFileText (file, helperFileMaxBytes, reason).value_or (juce::String());
}

//==================================================================================================
namespace
{
class JsonParser
{
public:
    JsonParser (const char* text, size_t size, const JsonLimits& l) : p (text), end (text + size), limits (l) {}

    std::optional<juce::var> parseDocument()
    {
        skipSpace();
        juce::var value;
        if (! parseValue (value, 0))
            return std::nullopt;
        skipSpace();
        if (p != end)
            return std::nullopt;
        return value;
    }

private:
    const char* p;
    const char* end;
    JsonLimits limits;
    int values = 0;
    std::string scratch;

    void skipSpace() noexcept
    {
        while (p < end && (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r'))
            ++p;
    }

    bool literal (const char* word) noexcept
    {
        const auto length = std::strlen (word);
        if ((size_t) (end - p) < length || std::memcmp (p, word, length) != 0)
            return false;
        p += length;
        return true;
    }

    bool parseValue (juce::var& out, int depth)
    {
        if (p >= end || ++values > limits.maxValues)
            return false;
        switch (*p)
        {
            case '{': return parseObject (out, depth + 1);
            case '[': return parseArray (out, depth + 1);
            case '"':
            {
                juce::String text;
                if (! parseString (text))
                    return false;
                out = text;
                return true;
            }
            case 't': out = true; return literal ("true");
            case 'f': out = false; return literal ("false");
            case 'n': out = juce::var(); return literal ("null");
            default: return parseNumber (out);
        }
    }

    bool parseObject (juce::var& out, int depth)
    {
        if (depth > limits.maxDepth)
            return false;
        ++p;
        juce::DynamicObject::Ptr object (new juce::DynamicObject());
        skipSpace();
        if (p < end && *p == '}')
        {
            ++p;
            out = juce::var (object.get());
            return true;
        }
        int members = 0;
        for (;;)
        {
            skipSpace();
            if (p >= end || *p != '"')
                return false;
            const juce::Identifier* key = nullptr;
            if (! parseKey (key))
                return false;
            skipSpace();
            if (p >= end || *p != ':')
                return false;
            ++p;
            skipSpace();
            juce::var value;
            if (! parseValue (value, depth))
                return false;
            if (++members > limits.maxMembersPerObject)
                return false;
            // Each member costs at most maxMembersPerObject comparisons of interned names (the set
            // looks for an earlier member of the same name), so building objects stays linear in
            // the document.
            if (key != nullptr)
                object->getProperties().set (*key, std::move (value));
            const auto next = afterItem ('}');
            if (next == Next::another)
                continue;
            if (next == Next::broken)
                return false;
            out = juce::var (object.get());
            return true;
        }
    }

    enum class Next { another, closed, broken };

    /** After an object member or array item: a comma (another follows), the closing bracket
        (consumed), or anything else, which breaks the document. */
    Next afterItem (char closing)
    {
        skipSpace();
        if (p >= end)
            return Next::broken;
        if (*p == ',' || *p == closing)
            return *p++ == ',' ? Next::another : Next::closed;
        return Next::broken;
    }

    bool parseArray (juce::var& out, int depth)
    {
        if (depth > limits.maxDepth)
            return false;
        ++p;
        // Handed over as juce::var (std::move (items)): var assigns an Array only from a const
        // reference, so assigning the moved array itself would copy every item.
        juce::Array<juce::var> items;
        skipSpace();
        if (p < end && *p == ']')
        {
            ++p;
            out = juce::var (std::move (items));
            return true;
        }
        for (;;)
        {
            skipSpace();
            juce::var value;
            if (! parseValue (value, depth))
                return false;
            items.add (std::move (value));
            const auto next = afterItem (']');
            if (next == Next::another)
                continue;
            if (next == Next::broken)
                return false;
            out = juce::var (std::move (items));
            return true;
        }
    }

    static int hexDigit (char c) noexcept
    {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    }

    bool readHex4 (unsigned& value) noexcept
    {
        if (end - p < 4)
            return false;
        value = 0;
        for (int i = 0; i < 4; ++i)
        {
            const int d = hexDigit (p[i]);
            if (d < 0)
                return false;
            value = (value << 4) | (unsigned) d;
        }
        p += 4;
        return true;
    }

    void appendCodePoint (unsigned c)
    {
        if (c == 0 || c > 0x10ffff || (c >= 0xd800 && c <= 0xdfff))
            c = 0xfffd;
        if (c < 0x80)
            scratch.push_back ((char) c);
        else if (c < 0x800)
        {
            scratch.push_back ((char) (0xc0 | (c >> 6)));
            scratch.push_back ((char) (0x80 | (c & 0x3f)));
        }
        else if (c < 0x10000)
        {
            scratch.push_back ((char) (0xe0 | (c >> 12)));
            scratch.push_back ((char) (0x80 | ((c >> 6) & 0x3f)));
            scratch.push_back ((char) (0x80 | (c & 0x3f)));
        }
        else
        {
            scratch.push_back ((char) (0xf0 | (c >> 18)));
            scratch.push_back ((char) (0x80 | ((c >> 12) & 0x3f)));
            scratch.push_back ((char) (0x80 | ((c >> 6) & 0x3f)));
            scratch.push_back ((char) (0x80 | (c & 0x3f)));
        }
    }

    struct BytesHash
    {
        size_t operator() (const std::string& s) const noexcept { return (size_t) keyedHash (s.data(), s.size()); }
    };
    // Member names are interned once per document: juce::Identifier goes through the process-wide
    // string pool (a lock and a sorted insert), so each distinct name is made once, and a document
    // may hold only so many distinct names.
    std::unordered_map<std::string, juce::Identifier, BytesHash> identifiers;

    /** A member name; `out` stays null for the empty name, which is skipped. */
    bool parseKey (const juce::Identifier*& out)
    {
        if (! parseRawString())
            return false;
        out = nullptr;
        if (scratch.empty())
            return true;
        auto found = identifiers.find (scratch);
        if (found == identifiers.end())
        {
            if ((int) identifiers.size() >= limits.maxDistinctNames)
                return false;
            found = identifiers.emplace (scratch, juce::Identifier (juce::String::fromUTF8 (scratch.data(), (int) scratch.size()))).first;
        }
        out = &found->second;
        return true;
    }

    bool parseString (juce::String& out)
    {
        if (! parseRawString())
            return false;
        out = juce::String::fromUTF8 (scratch.data(), (int) scratch.size());
        return true;
    }

    // The input is well-formed UTF-8 already, so bytes outside escapes are copied as they are.
    bool parseRawString()
    {
        ++p;
        scratch.clear();
        for (;;)
        {
            if (p >= end)
                return false;
            const char c = *p++;
            if (c == '"')
                break;
            if ((unsigned char) c < 0x20)
                return false;
            if (c != '\\')
            {
                scratch.push_back (c);
                continue;
            }
            if (p >= end)
                return false;
            const char e = *p++;
            switch (e)
            {
                case '"': scratch.push_back ('"'); break;
                case '\\': scratch.push_back ('\\'); break;
                case '/': scratch.push_back ('/'); break;
                // Not JSON, but what earlier versions of the program wrote for BEL (juce::JSON
                // does); files saved then must still open.
                case 'a': scratch.push_back ('\a'); break;
                case 'b': scratch.push_back ('\b'); break;
                case 'f': scratch.push_back ('\f'); break;
                case 'n': scratch.push_back ('\n'); break;
                case 'r': scratch.push_back ('\r'); break;
                case 't': scratch.push_back ('\t'); break;
                case 'u':
                {
                    unsigned unit = 0;
                    if (! readHex4 (unit))
                        return false;
                    if (unit >= 0xd800 && unit <= 0xdbff && end - p >= 6 && p[0] == '\\' && p[1] == 'u')
                    {
                        const char* back = p;
                        p += 2;
                        unsigned low = 0;
                        if (readHex4 (low) && low >= 0xdc00 && low <= 0xdfff)
                        {
                            appendCodePoint (0x10000 + ((unit - 0xd800) << 10) + (low - 0xdc00));
                            break;
                        }
                        p = back;
                    }
                    appendCodePoint (unit);
                    break;
                }
                default: return false;
            }
        }
        return true;
    }

    bool parseNumber (juce::var& out)
    {
        const char* start = p;
        if (p < end && *p == '-')
            ++p;
        if (p >= end || *p < '0' || *p > '9')
            return false;
        if (*p == '0')
            ++p;
        else
            while (p < end && *p >= '0' && *p <= '9')
                ++p;
        bool integral = true;
        if (p < end && *p == '.')
        {
            integral = false;
            ++p;
            if (p >= end || *p < '0' || *p > '9')
                return false;
            while (p < end && *p >= '0' && *p <= '9')
                ++p;
        }
        if (p < end && (*p == 'e' || *p == 'E'))
        {
            integral = false;
            ++p;
            if (p < end && (*p == '+' || *p == '-'))
                ++p;
            if (p >= end || *p < '0' || *p > '9')
                return false;
            while (p < end && *p >= '0' && *p <= '9')
                ++p;
        }
        if (integral)
        {
            juce::int64 value = 0;
            const auto result = std::from_chars (start, p, value);
            if (result.ec == std::errc() && result.ptr == p)
            {
                if (value >= std::numeric_limits<int>::min() && value <= std::numeric_limits<int>::max())
                    out = (int) value;
                else
                    out = value;
                return true;
            }
        }
        double value = 0.0;
        const auto result = std::from_chars (start, p, value);
        if (result.ec == std::errc::result_out_of_range)
        {
            // Too large saturates; too small is zero. from_chars leaves the value unset here.
            const bool negative = *start == '-';
            const char* digits = start + (negative ? 1 : 0);
            const char* exponent = digits;
            while (exponent < p && *exponent != 'e' && *exponent != 'E')
                ++exponent;
            const bool tiny = exponent < p && exponent[1] == '-';
            value = tiny ? 0.0 : std::numeric_limits<double>::max();
            if (negative)
                value = -value;
        }
        else if (result.ec != std::errc() || result.ptr != p)
        {
            return false;
        }
        if (! std::isfinite (value))
            value = value < 0 ? -std::numeric_limits<double>::max() : std::numeric_limits<double>::max();
        out = value;
        return true;
    }
};

//==================================================================================================
/** Walks the markup once, without building anything, and answers whether JUCE's parser may be given
    it: no DOCTYPE (so no entity definitions and no external references), no control characters,
    every comment, CDATA section and tag closed, processing instructions only before the root
    element, closing tags matching their opening tags, nesting and element count within the limits.
    JUCE's parser is then only ever given the well-formed subset the program itself writes. */
bool xmlShapeIsSafe (const char* p, const char* end, const XmlLimits& limits) noexcept
{
    int elements = 0;
    bool rootSeen = false;
    std::vector<std::string_view> open;
    auto skipPast = [&] (const char* marker) -> bool
    {
        const auto length = std::strlen (marker);
        for (; end - p >= (std::ptrdiff_t) length; ++p)
            if (std::memcmp (p, marker, length) == 0)
            {
                p += length;
                return true;
            }
        return false;
    };
    auto startsWith = [&] (const char* marker) -> bool
    {
        const auto length = std::strlen (marker);
        return end - p >= (std::ptrdiff_t) length && std::memcmp (p, marker, length) == 0;
    };
    auto isNameChar = [] (char c) noexcept
    {
        return c != '/' && c != '>' && c != '<' && c != '=' && c != '"' && c != '\'' && c != ' ' && c != '\t'
               && c != '\r' && c != '\n';
    };
    for (const char* q = p; q < end; ++q)
        if ((unsigned char) *q < 0x20 && *q != '\t' && *q != '\n' && *q != '\r')
            return false;
    try
    {
        while (p < end)
        {
            if (*p != '<')
            {
                ++p;
                continue;
            }
            if (startsWith ("<!--"))
            {
                p += 4;
                if (! skipPast ("-->"))
                    return false;
                continue;
            }
            if (startsWith ("<![CDATA["))
            {
                if (open.empty())
                    return false;
                p += 9;
                if (! skipPast ("]]>"))
                    return false;
                continue;
            }
            if (startsWith ("<?"))
            {
                if (rootSeen)
                    return false;
                p += 2;
                if (! skipPast ("?>"))
                    return false;
                continue;
            }
            if (startsWith ("<!"))
                return false; // DOCTYPE, ENTITY and the like
            const bool closing = startsWith ("</");
            p += closing ? 2 : 1;
            const char* nameStart = p;
            while (p < end && isNameChar (*p))
                ++p;
            const std::string_view name (nameStart, (size_t) (p - nameStart));
            if (name.empty())
                return false;
            char quote = 0;
            bool selfClosing = false;
            for (;; ++p)
            {
                if (p >= end)
                    return false;
                if (quote != 0)
                {
                    if (*p == quote)
                        quote = 0;
                    else if (*p == '<')
                        return false;
                    continue;
                }
                if (*p == '"' || *p == '\'')
                    quote = *p;
                else if (*p == '<')
                    return false;
                else if (*p == '>')
                {
                    selfClosing = p[-1] == '/';
                    ++p;
                    break;
                }
            }
            if (closing)
            {
                if (open.empty() || open.back() != name)
                    return false;
                open.pop_back();
                continue;
            }
            if (rootSeen && open.empty())
                return false; // a second root element
            rootSeen = true;
            if (++elements > limits.maxElements)
                return false;
            if (! selfClosing)
            {
                if ((int) open.size() >= limits.maxDepth)
                    return false;
                open.push_back (name);
            }
        }
    }
    catch (const std::bad_alloc&)
    {
        return false;
    }
    return rootSeen && open.empty();
}
} // namespace

std::optional<juce::var> parseBoundedJson (const char* utf8, size_t size, const JsonLimits& limits)
{
    if (utf8 == nullptr || ! isWellFormedUtf8 (utf8, size))
        return std::nullopt;
    try
    {
        return JsonParser (utf8, size, limits).parseDocument();
    }
    catch (const std::bad_alloc&)
    {
        return std::nullopt;
    }
}

std::optional<juce::var> parseBoundedJson (const juce::String& text, const JsonLimits& limits)
{
    const auto* utf8 = text.toRawUTF8();
    return parseBoundedJson (utf8, std::strlen (utf8), limits);
}

juce::String toJsonText (const juce::var& value, bool allOnOneLine, int maximumDecimalPlaces)
{
    const auto written = juce::JSON::toString (value, allOnOneLine, maximumDecimalPlaces);
    // Outside strings JUCE writes no backslash, and inside them every backslash starts an escape of
    // two characters or a \uXXXX: walking escape by escape finds each "\a" that stands for BEL.
    const auto* text = written.toRawUTF8();
    const auto length = std::strlen (text);
    if (std::memchr (text, '\\', length) == nullptr)
        return written;
    std::string out;
    out.reserve (length + 64);
    for (size_t i = 0; i < length; ++i)
    {
        if (text[i] != '\\' || i + 1 >= length)
        {
            out.push_back (text[i]);
            continue;
        }
        const char escaped = text[++i];
        if (escaped == 'a')
            out += "\\u0007";
        else
        {
            out.push_back ('\\');
            out.push_back (escaped);
        }
    }
    return juce::String::fromUTF8 (out.data(), (int) out.size());
}

std::optional<juce::var> readBoundedJsonFile (const juce::File& file, juce::int64 maxBytes, juce::String& reason,
                                              const JsonLimits& limits)
{
    const auto text = readRegularFileText (file, maxBytes, reason);
    if (! text.has_value())
        return std::nullopt;
    auto parsed = parseBoundedJson (*text, limits);
    if (! parsed.has_value())
        reason = file.getFileName() + " is not valid JSON";
    return parsed;
}

std::unique_ptr<juce::XmlElement> parseBoundedXml (const juce::String& text, const XmlLimits& limits)
{
    const auto* utf8 = text.toRawUTF8();
    return parseBoundedXml (utf8, std::strlen (utf8), limits);
}

std::unique_ptr<juce::XmlElement> parseBoundedXml (const char* utf8, size_t size, const XmlLimits& limits)
{
    if (utf8 == nullptr || ! isWellFormedUtf8 (utf8, size) || ! xmlShapeIsSafe (utf8, utf8 + size, limits))
        return nullptr;
    try
    {
        juce::XmlDocument document (juce::String (juce::CharPointer_UTF8 (utf8), juce::CharPointer_UTF8 (utf8 + size)));
        auto xml = document.getDocumentElement();
        if (xml == nullptr || document.getLastParseError().isNotEmpty())
            return nullptr;
        return xml;
    }
    catch (const std::bad_alloc&)
    {
        return nullptr;
    }
}

std::unique_ptr<juce::XmlElement> readBoundedXmlFile (const juce::File& file, juce::int64 maxBytes, juce::String& reason,
                                                      const XmlLimits& limits)
{
    const auto text = readRegularFileText (file, maxBytes, reason);
    if (! text.has_value())
        return nullptr;
    auto xml = parseBoundedXml (*text, limits);
    if (xml == nullptr)
        reason = file.getFileName() + " is not well-formed XML of this program";
    return xml;
}

namespace
{
std::mutex& noticeMutex()
{
    static std::mutex m;
    return m;
}

juce::StringArray& pendingNotices()
{
    static juce::StringArray notices;
    return notices;
}

void addNotice (const juce::String& text)
{
    juce::Logger::writeToLog (text);
    const std::lock_guard<std::mutex> lock (noticeMutex());
    pendingNotices().add (text);
}

/** Where a file went, with the name and the folder on lines of their own: a long path has no
    blank to wrap at. */
juce::String setAsideAs (const juce::File& aside)
{
    return "was set aside as\n" + aside.getFileName() + "\nin " + aside.getParentDirectory().getFullPathName();
}

/** The first free "<name>.damaged-<time>[-n]" beside the file. */
juce::File asideNameFor (const juce::File& file)
{
    const auto stamp = juce::Time::getCurrentTime().formatted ("%Y%m%d-%H%M%S");
    auto aside = file.getSiblingFile (file.getFileName() + ".damaged-" + stamp);
    for (int i = 2; aside.exists() && i < 100; ++i)
        aside = file.getSiblingFile (file.getFileName() + ".damaged-" + stamp + "-" + juce::String (i));
    return aside;
}

bool renameAside (const juce::File& file, const juce::File& aside)
{
    return ! aside.exists() && ::rename (file.getFullPathName().toRawUTF8(), aside.getFullPathName().toRawUTF8()) == 0;
}
} // namespace

juce::File setOwnFileAsideWithNotice (const juce::File& file, const juce::String& reason)
{
    const auto aside = asideNameFor (file);
    if (! renameAside (file, aside))
    {
        addNotice (file.getFileName() + " could not be read (" + reason + "); it was left in place in\n"
                   + file.getParentDirectory().getFullPathName() + "\nand is not written until it reads again.");
        return {};
    }
    addNotice (file.getFileName() + " could not be read (" + reason + ") and " + setAsideAs (aside) + ".");
    return aside;
}

void setOwnFileAsideAsDamaged (const juce::File& file, const juce::String& reason)
{
    const auto aside = setDamagedFileAside (file);
    addNotice (file.getFileName() + " could not be read (" + reason + ") and "
               + (aside != juce::File() ? setAsideAs (aside) : juce::String ("was removed")) + "; defaults are used.");
}

std::unique_ptr<juce::XmlElement> readOwnXmlFile (const juce::File& file, juce::int64 maxBytes)
{
    if (file == juce::File() || ! file.exists())
        return nullptr;
    juce::String reason;
    auto xml = readBoundedXmlFile (file, maxBytes, reason);
    if (xml == nullptr)
        setOwnFileAsideAsDamaged (file, reason);
    return xml;
}

std::optional<juce::String> readOwnTextFile (const juce::File& file, juce::int64 maxBytes)
{
    if (file == juce::File() || ! file.exists())
        return std::nullopt;
    juce::String reason;
    auto text = readRegularFileText (file, maxBytes, reason);
    if (! text.has_value())
        setOwnFileAsideAsDamaged (file, reason);
    return text;
}

std::optional<juce::StringArray> readOwnTextLines (const juce::File& file, const LineFileLimits& limits, int* linesLeftOut)
{
    if (file == juce::File() || ! file.exists())
        return std::nullopt;
    juce::StringArray lines;
    juce::String refusal;
    int leftOut = 0;
    juce::StringArray leftOutReasons;
    {
        const ReadOnlyFile opened (file);
        const int fd = opened.fd;
        if (fd < 0)
            return std::nullopt; // unreadable for now (permissions): left alone, nothing to set aside
        if (! opened.regular)
            refusal = "it is not a regular file";
        else if (opened.size > limits.maxBytes)
            refusal = "it is larger than " + juce::String (limits.maxBytes) + " bytes";
        std::string line;
        juce::int64 total = 0;
        bool skipLineFeed = false;
        auto endLine = [&] () -> bool
        {
            auto begin = line.begin(), end = line.end();
            while (begin != end && (unsigned char) *begin <= ' ')
                ++begin;
            while (end != begin && (unsigned char) end[-1] <= ' ')
                --end;
            if (begin != end)
            {
                // One line that cannot be used goes alone; the others are still good.
                const auto size = (size_t) (end - begin);
                std::optional<juce::String> text;
                if (isWellFormedUtf8 (&*begin, size))
                    text = textFromStoredBytes (std::string_view (&*begin, size));
                else
                    leftOutReasons.addIfNotAlreadyThere ("not UTF-8 text");
                if (! text.has_value())
                    ++leftOut;
                else if (lines.size() >= limits.maxLines)
                    refusal = "it has more than " + juce::String (limits.maxLines) + " lines";
                else if (const auto trimmed = text->trim(); trimmed.isNotEmpty())
                    lines.add (trimmed); // a stored form may stand for blanks at either end
            }
            line.clear();
            return refusal.isEmpty();
        };
        char chunk[65536];
        while (refusal.isEmpty())
        {
            const auto got = ::read (fd, chunk, sizeof (chunk));
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0)
            {
                refusal = "it cannot be read";
                break;
            }
            if (got == 0)
            {
                endLine();
                break;
            }
            total += got;
            if (total > limits.maxBytes)
            {
                refusal = "it is larger than " + juce::String (limits.maxBytes) + " bytes";
                break;
            }
            for (ssize_t i = 0; i < got && refusal.isEmpty(); ++i)
            {
                const char c = chunk[i];
                if (c == '\n' && skipLineFeed)
                {
                    skipLineFeed = false;
                    continue;
                }
                skipLineFeed = c == '\r';
                if (c == '\r' || c == '\n')
                    endLine();
                else if (line.size() >= (size_t) limits.maxLineBytes)
                    refusal = "a line is longer than " + juce::String (limits.maxLineBytes) + " bytes";
                else
                    line.push_back (c);
            }
        }
    }
    if (refusal.isNotEmpty())
    {
        setOwnFileAsideWithNotice (file, refusal);
        return juce::StringArray();
    }
    if (leftOut > 0)
        noteEntriesLeftOut (file, leftOut, leftOutReasons.joinIntoString ("; "));
    if (linesLeftOut != nullptr)
        *linesLeftOut = leftOut;
    return lines;
}

void noteEntriesLeftOut (const juce::File& file, int count, const juce::String& reason)
{
    if (count <= 0)
        return;
    addNotice (file.getFileName() + ": " + juce::String (count) + (count == 1 ? " entry" : " entries")
               + " could not be read (" + reason + ") and " + (count == 1 ? "was" : "were")
               + " left out; everything else in it was read.");
}

bool readRegularFileInPieces (const juce::File& file, juce::int64 maxBytes,
                              const std::function<bool (const char* data, size_t size)>& onBytes, juce::String& reason)
{
    const ReadOnlyFile opened (file);
    if (opened.fd < 0)
    {
        reason = "cannot open " + file.getFileName();
        return false;
    }
    if (! opened.regular)
    {
        reason = file.getFileName() + " is not a regular file";
        return false;
    }
    if (opened.size > maxBytes)
    {
        reason = file.getFileName() + " is too large (" + juce::String (opened.size) + " bytes)";
        return false;
    }
    std::vector<char> piece ((size_t) 1 << 20);
    juce::int64 total = 0;
    for (;;)
    {
        const auto got = ::read (opened.fd, piece.data(), piece.size());
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
        {
            reason = "cannot read " + file.getFileName();
            return false;
        }
        if (got == 0)
            return true;
        total += got;
        // The size on disk is not trusted (files under /proc say 0).
        if (total > maxBytes)
        {
            reason = file.getFileName() + " is too large (more than " + juce::String (maxBytes) + " bytes)";
            return false;
        }
        if (! onBytes (piece.data(), (size_t) got))
            return true;
    }
}

void forEachLineOf (const juce::String& text, const std::function<bool (const juce::String&)>& onLine)
{
    // Walked with JUCE's own decoding, so a line ends exactly where juce::String would end it,
    // whatever bytes the text holds.
    auto p = text.getCharPointer();
    auto start = p;
    for (;;)
    {
        const auto here = p;
        const auto c = p.getAndAdvance();
        if (c != '\r' && c != '\n' && c != 0)
            continue;
        if (c != 0 || here != start)
            if (! onLine (juce::String (start, here)))
                return;
        if (c == 0)
            return;
        if (c == '\r' && *p == '\n')
            ++p;
        start = p;
    }
}

juce::StringArray takeDamagedFileNotices()
{
    const std::lock_guard<std::mutex> lock (noticeMutex());
    auto notices = pendingNotices();
    pendingNotices().clear();
    return notices;
}

juce::File setDamagedFileAside (const juce::File& file)
{
    const auto aside = asideNameFor (file);
    if (renameAside (file, aside))
        return aside;
    file.deleteFile();
    return {};
}
} // namespace corvanta
