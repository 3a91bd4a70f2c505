#include "plugins/CatalogueXml.h"

#include "base/AtomicFileWriter.h"
#include "base/SaveFailureNotices.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace
{
bool asciiEqualIgnoringCase (std::string_view a, std::string_view b) noexcept
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
    {
        auto x = (unsigned char) a[i], y = (unsigned char) b[i];
        if (x >= 'A' && x <= 'Z')
            x = (unsigned char) (x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = (unsigned char) (y - 'A' + 'a');
        if (x != y)
            return false;
    }
    return true;
}

juce::String toJuceString (std::string_view utf8)
{
    return utf8.empty() ? juce::String() : juce::String::fromUTF8 (utf8.data(), (int) utf8.size());
}

void appendUtf8 (std::string& out, uint32_t c)
{
    char bytes[4];
    juce::CharPointer_UTF8 end (bytes);
    end.write ((juce::juce_wchar) c);
    out.append (bytes, (size_t) (end.getAddress() - bytes));
}

/** Bytes with no control character but tab, line feed and carriage return. */
bool hasOnlyTextControlCharacters (const char* p, const char* end) noexcept
{
    for (; p < end; ++p)
        if ((unsigned char) *p < 0x20 && *p != '\t' && *p != '\n' && *p != '\r')
            return false;
    return true;
}

/** Text the program may have written: UTF-8 with no control character but tab and line ends. */
bool isCleanText (const char* p, const char* end) noexcept
{
    return corvanta::isWellFormedUtf8 (p, (size_t) (end - p)) && hasOnlyTextControlCharacters (p, end);
}

/** The walk itself: one pointer through the bytes, a stack of open tag names, no recursion. It is
    fed the document a piece at a time: a construct (a tag, a comment, a run of text) that the
    bytes at hand end inside is walked again from its start once more bytes have come. */
class FlatXmlParser
{
public:
    enum class Result
    {
        needMore,
        done,
        failed
    };

    FlatXmlParser (const FlatXmlVisitor& v, const FlatXmlLimits& l, size_t maxConstructBytesToUse = 0)
        : visit (v), limits (l), maxConstructBytes (maxConstructBytesToUse)
    {
    }

    /** Walks what it can of [data, data + size); `consumed` is the number of bytes it is done
        with. With `final` these are the last bytes, and running out is the end of the document. */
    Result feed (const char* data, size_t size, bool final, size_t& consumed)
    {
        p = data;
        end = data + size;
        last = final;
        const auto result = walk();
        consumed = (size_t) (constructStart - data);
        return result;
    }

    int entriesLeftOut = 0;

private:
    enum class Step
    {
        ok,
        incomplete, // the bytes end inside a construct
        between,    // the bytes end between constructs (blanks, or text after the root)
        bad
    };

    // The longest marker a construct is told by ("<![CDATA[") and the longest entity or character
    // reference that reads ("&#" and twelve digits and ";"), with room to spare: a construct is
    // told, and an entity read, only with at least this many bytes at hand (or the last ones).
    static constexpr std::ptrdiff_t lookahead = 24;

    const char* p = nullptr;
    const char* end = nullptr;
    const char* constructStart = nullptr;
    bool last = false;
    const FlatXmlVisitor& visit;
    const FlatXmlLimits limits;
    const size_t maxConstructBytes; // 0: any length
    std::vector<std::string> open;
    bool rootSeen = false, rootDone = false;
    int elements = 0, entries = 0;
    bool entryLeftOut = false; // the entry being walked is already counted as left out
    FlatXmlElement element;
    std::string decoded;
    std::vector<std::pair<size_t, size_t>> valueSpans;
    std::string scratch;

    bool near (std::ptrdiff_t bytes) const noexcept { return ! last && end - p < bytes; }

    Result walk()
    {
        for (;;)
        {
            constructStart = p;
            const auto step = walkOne();
            if (step == Step::bad)
                return Result::failed;
            if (step == Step::incomplete || step == Step::between)
            {
                p = constructStart;
                if (! last)
                    return Result::needMore;
                // Out of bytes: only a document whose root has closed (and which may end in text) is whole.
                return step == Step::between && rootDone ? Result::done : Result::failed;
            }
            if (maxConstructBytes > 0 && (size_t) (p - constructStart) > maxConstructBytes)
                return Result::failed;
        }
    }

    /** One construct from `p`: leading blanks or text, a comment, CDATA, a processing
        instruction, a close tag or a start tag. Incomplete when the bytes end inside it. */
    Step walkOne()
    {
        if (open.empty())
        {
            skipSpace();
            if (p == end)
                return Step::between;
            if (*p != '<')
            {
                // Text after the root is ignored, as JUCE's reader ignores it; before it, there is
                // no document.
                if (! rootDone)
                    return Step::bad;
                while (p < end && *p != '<')
                    ++p;
                return p < end ? Step::ok : Step::between;
            }
        }
        else if (p == end)
            return Step::incomplete;
        else if (*p != '<')
            return skipText();

        // At a '<'.
        if (near (lookahead))
            return Step::incomplete;
        if (startsWith ("<!--"))
            return skipPast (4, "-->");
        if (startsWith ("<![CDATA["))
            return open.empty() ? Step::bad : skipPast (9, "]]>");
        if (startsWith ("<?"))
            return rootSeen ? Step::bad : skipPast (2, "?>");
        if (startsWith ("<!"))
            return Step::bad; // DOCTYPE, ENTITY and the like: nothing of ours holds one
        if (startsWith ("</"))
        {
            p += 2;
            const auto name = readName();
            skipSpace();
            if (p == end)
                return Step::incomplete;
            if (name.empty() || *p != '>' || open.empty() || open.back() != name || ! isCleanText (name.data(), name.data() + name.size()))
                return Step::bad;
            ++p;
            open.pop_back();
            rootDone = open.empty();
            return Step::ok;
        }
        if (rootDone)
            return Step::bad; // a second root
        return readElement();
    }

    static bool isSpace (char c) noexcept { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

    static bool isNameChar (char c) noexcept
    {
        const auto u = (unsigned char) c;
        return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '_' || u == '-' || u == ':'
               || u == '.' || u >= 0x80;
    }

    void skipSpace() noexcept
    {
        while (p < end && isSpace (*p))
            ++p;
    }

    bool startsWith (const char* marker) const noexcept
    {
        const auto length = std::strlen (marker);
        return (size_t) (end - p) >= length && std::memcmp (p, marker, length) == 0;
    }

    /** Past a comment, CDATA section or processing instruction; its text must be clean. */
    Step skipPast (size_t skip, const char* marker) noexcept
    {
        const char* start = p;
        p += skip;
        const auto length = std::strlen (marker);
        for (; (size_t) (end - p) >= length; ++p)
            if (std::memcmp (p, marker, length) == 0)
            {
                p += length;
                return isCleanText (start, p) ? Step::ok : Step::bad;
            }
        return Step::incomplete;
    }

    std::string_view readName() noexcept
    {
        const char* start = p;
        while (p < end && isNameChar (*p))
            ++p;
        return { start, (size_t) (p - start) };
    }

    /** Character data up to the next '<': clean text whose entities are well-formed. */
    Step skipText()
    {
        const char* start = p;
        while (p < end && *p != '<')
        {
            if (*p != '&')
            {
                ++p;
                continue;
            }
            if (near (lookahead))
                return Step::incomplete;
            scratch.clear();
            if (! readEntity (scratch))
                return Step::bad;
        }
        if (p == end)
            return Step::incomplete;
        return isCleanText (start, p) ? Step::ok : Step::bad;
    }

    /** At '&': appends the decoded character. The five predefined entities (in any case, as JUCE
        reads them) and decimal or hexadecimal character references of a Unicode scalar value
        other than NUL. False for anything else, with `p` somewhere after the '&'. */
    bool readEntity (std::string& out)
    {
        ++p;
        struct Named
        {
            const char* name;
            char value;
        };
        static constexpr Named named[] = { { "amp;", '&' }, { "quot;", '"' }, { "apos;", '\'' }, { "lt;", '<' }, { "gt;", '>' } };
        for (const auto& n : named)
        {
            const auto length = std::strlen (n.name);
            if ((size_t) (end - p) >= length && asciiEqualIgnoringCase ({ p, length }, { n.name, length }))
            {
                p += length;
                out.push_back (n.value);
                return true;
            }
        }
        if (p == end || *p != '#')
            return false;
        ++p;
        const bool hex = p < end && (*p == 'x' || *p == 'X');
        if (hex)
            ++p;
        uint64_t code = 0;
        int digits = 0;
        for (; p < end && *p != ';'; ++p, ++digits)
        {
            int value = -1;
            const char c = *p;
            if (c >= '0' && c <= '9')
                value = c - '0';
            else if (hex && c >= 'a' && c <= 'f')
                value = c - 'a' + 10;
            else if (hex && c >= 'A' && c <= 'F')
                value = c - 'A' + 10;
            if (value < 0 || digits >= (hex ? 8 : 12))
                return false;
            code = code * (hex ? 16 : 10) + (uint64_t) value;
        }
        if (p == end || digits == 0 || code == 0 || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff))
            return false;
        ++p;
        appendUtf8 (out, (uint32_t) code);
        return true;
    }

    /** At the opening quote. A value with an entity that is none damages its element (the walk
        goes on to the closing quote); a '<' in it, or no closing quote, breaks the document. */
    Step readAttributeValue (bool& damaged)
    {
        const char quote = *p++;
        const auto start = decoded.size();
        for (;;)
        {
            if (p == end)
                return Step::incomplete;
            if (*p == quote)
                break;
            if (*p == '<')
                return Step::bad;
            if (*p == '&')
            {
                if (near (lookahead))
                    return Step::incomplete;
                if (! readEntity (decoded))
                    damaged = true;
                continue;
            }
            const char* run = p;
            while (p < end && *p != quote && *p != '&' && *p != '<')
                ++p;
            decoded.append (run, (size_t) (p - run));
        }
        ++p;
        valueSpans.emplace_back (start, decoded.size() - start);
        return Step::ok;
    }

    /** At '<' of a start tag. */
    Step readElement()
    {
        const char* tagStart = p++;
        element.tag = readName();
        if (element.tag.empty())
            return p == end ? Step::incomplete : Step::bad;
        element.attributes.clear();
        element.damaged = false;
        decoded.clear();
        valueSpans.clear();
        bool selfClosing = false, damaged = false;
        for (;;)
        {
            skipSpace();
            if (p == end)
                return Step::incomplete;
            if (*p == '/')
            {
                if (end - p < 2)
                    return Step::incomplete;
                if (p[1] != '>')
                    return Step::bad;
                p += 2;
                selfClosing = true;
                break;
            }
            if (*p == '>')
            {
                ++p;
                break;
            }
            const auto name = readName();
            if (name.empty())
                return p == end ? Step::incomplete : Step::bad;
            skipSpace();
            if (p == end)
                return Step::incomplete;
            if (*p != '=')
                return Step::bad;
            ++p;
            skipSpace();
            if (p == end)
                return Step::incomplete;
            if (*p != '"' && *p != '\'')
                return Step::bad;
            const auto step = readAttributeValue (damaged);
            if (step != Step::ok)
                return step;
            element.attributes.push_back ({ name, {} });
        }
        const auto depth = (int) open.size();
        if (++elements > limits.maxElements || (depth == 1 && ++entries > limits.maxEntries))
            return Step::bad;
        // The tag's own bytes: its names and the values as written must be clean text.
        damaged = damaged || ! isCleanText (tagStart, p);
        if (damaged && depth == 0)
            return Step::bad;
        rootSeen = true;
        if (depth == 1)
            entryLeftOut = false;
        auto leaveOutEntry = [this] {
            if (! entryLeftOut)
                ++entriesLeftOut; // this entry alone; the ones around it still read
            entryLeftOut = true;
        };
        if (damaged)
        {
            // Below what the reader looks at, damage is checked for but costs the entry nothing.
            if (depth <= limits.visitDepth)
                leaveOutEntry();
            if (depth >= 2 && depth <= limits.visitDepth)
            {
                element.attributes.clear();
                element.damaged = true;
                visit (depth, element);
            }
        }
        else if (depth <= limits.visitDepth)
        {
            // The values were gathered in one buffer that may have moved while it grew.
            for (size_t i = 0; i < element.attributes.size(); ++i)
                element.attributes[i].value = std::string_view (decoded).substr (valueSpans[i].first, valueSpans[i].second);
            if (! visit (depth, element) && depth >= 1)
                leaveOutEntry();
        }
        if (selfClosing)
            rootDone = rootDone || depth == 0;
        else
        {
            if (depth >= limits.maxDepth)
                return Step::bad;
            open.emplace_back (element.tag);
        }
        return Step::ok;
    }
};
} // namespace

bool FlatXmlElement::hasTag (std::string_view name) const noexcept
{
    return asciiEqualIgnoringCase (tag, name);
}

const FlatXmlElement::Attribute* FlatXmlElement::find (std::string_view name) const noexcept
{
    for (const auto& attribute : attributes)
        if (attribute.name == name)
            return &attribute;
    return nullptr;
}

juce::String FlatXmlElement::getString (std::string_view name, const juce::String& fallback) const
{
    const auto* attribute = find (name);
    return attribute != nullptr ? corvanta::textFromStoredBytes (attribute->value) : fallback;
}

int FlatXmlElement::getInt (std::string_view name, int fallback) const
{
    const auto* attribute = find (name);
    return attribute != nullptr ? toJuceString (attribute->value).getIntValue() : fallback;
}

bool FlatXmlElement::getBool (std::string_view name, bool fallback) const
{
    const auto* attribute = find (name);
    if (attribute == nullptr)
        return fallback;
    const auto value = toJuceString (attribute->value);
    const auto first = *value.getCharPointer().findEndOfWhitespace();
    return first == '1' || first == 't' || first == 'y' || first == 'T' || first == 'Y';
}

namespace
{
/** Feeds a document to the parser as it arrives in pieces of any size. A construct the bytes at
    hand end inside stays in the buffer, and the next walk waits until at least as many new bytes
    as it holds have come: a construct of any length is walked again only a few times. */
class FlatXmlFeeder
{
public:
    FlatXmlFeeder (const FlatXmlVisitor& visit, const FlatXmlLimits& limits, size_t minimumWalkToUse = size_t (1) << 20,
                   size_t maxConstructBytesToUse = 0)
        : parser (visit, limits, maxConstructBytesToUse), minimumWalk (minimumWalkToUse), maxConstructBytes (maxConstructBytesToUse)
    {
    }

    bool add (const char* data, size_t size)
    {
        if (failed)
            return false;
        if (! bomChecked)
        {
            // A leading byte-order mark is dropped, as the text readers drop it.
            held.append (data, size);
            if (held.size() < 3)
                return true;
            bomChecked = true;
            if ((unsigned char) held[0] == 0xef && (unsigned char) held[1] == 0xbb && (unsigned char) held[2] == 0xbf)
                held.erase (0, 3);
            return walk (false);
        }
        held.append (data, size);
        const bool worthAWalk = minimumWalk == 0 || held.size() - waitingFrom >= std::max (minimumWalk, waitingFrom);
        return ! worthAWalk || walk (false);
    }

    /** The end of the document. */
    bool finish()
    {
        bomChecked = true;
        return ! failed && walk (true) && complete;
    }

    int entriesLeftOut() const noexcept { return parser.entriesLeftOut; }

private:
    bool walk (bool final)
    {
        size_t consumed = 0;
        const auto result = parser.feed (held.data(), held.size(), final, consumed);
        failed = result == FlatXmlParser::Result::failed;
        complete = result == FlatXmlParser::Result::done;
        held.erase (0, consumed);
        waitingFrom = held.size();
        // What is held now is one construct the bytes ended inside, already longer than this.
        if (maxConstructBytes > 0 && held.size() > maxConstructBytes)
            failed = true;
        return ! failed;
    }

    FlatXmlParser parser;
    const size_t minimumWalk; // new bytes a walk waits for, at the least
    const size_t maxConstructBytes; // 0: any length
    std::string held;
    size_t waitingFrom = 0;
    bool bomChecked = false, failed = false, complete = false;
};
} // namespace

FlatXmlLimits pluginFileXmlLimits (int elementsPerEntry)
{
    FlatXmlLimits limits;
    limits.maxEntries = pluginFileMaxEntries;
    limits.maxElements = 1 + pluginFileMaxEntries * std::max (1, elementsPerEntry);
    limits.visitDepth = std::max (1, elementsPerEntry);
    return limits;
}

bool parseFlatXml (const char* utf8, size_t size, const FlatXmlVisitor& visit, const FlatXmlLimits& limits,
                   int* entriesLeftOut)
{
    if (utf8 == nullptr)
        return false;
    try
    {
        FlatXmlParser parser (visit, limits);
        size_t consumed = 0;
        const bool ok = parser.feed (utf8, size, true, consumed) == FlatXmlParser::Result::done;
        if (ok && entriesLeftOut != nullptr)
            *entriesLeftOut = parser.entriesLeftOut;
        return ok;
    }
    catch (const std::bad_alloc&)
    {
        return false;
    }
}

bool parseFlatXmlInPiecesForTesting (const std::string& document, const std::vector<size_t>& cuts, const FlatXmlVisitor& visit,
                                     int* entriesLeftOut)
{
    FlatXmlFeeder feeder (visit, {}, 0);
    size_t from = 0;
    bool ok = true;
    for (const auto cut : cuts)
    {
        const auto to = std::min (std::max (cut, from), document.size());
        ok = ok && feeder.add (document.data() + from, to - from);
        from = to;
    }
    ok = ok && feeder.add (document.data() + from, document.size() - from) && feeder.finish();
    if (entriesLeftOut != nullptr)
        *entriesLeftOut = feeder.entriesLeftOut();
    return ok;
}

bool readOwnFlatXmlFile (const juce::File& file, const FlatXmlVisitor& visit, int* entriesLeftOut, int elementsPerEntry)
{
    if (file == juce::File() || ! file.exists())
        return false;
    juce::String reason;
    bool walked = false;
    int leftOut = 0;
    try
    {
        FlatXmlFeeder feeder (visit, pluginFileXmlLimits (elementsPerEntry), size_t (1) << 20, pluginFileMaxEntryBytes);
        bool wellFormed = true;
        const bool read = corvanta::readRegularFileInPieces (file, pluginFileMaxBytes, [&] (const char* data, size_t size) {
            return wellFormed = feeder.add (data, size);
        }, reason);
        walked = read && wellFormed && feeder.finish();
        leftOut = feeder.entriesLeftOut();
        if (read && ! walked)
            reason = file.getFileName() + " is not well-formed XML of this program";
    }
    catch (const std::bad_alloc&)
    {
        reason = file.getFileName() + " is too large to read";
    }
    if (! walked)
    {
        corvanta::setOwnFileAsideAsDamaged (file, reason);
        return false;
    }
    corvanta::noteEntriesLeftOut (file, leftOut, "damaged text");
    if (entriesLeftOut != nullptr)
        *entriesLeftOut = leftOut;
    return true;
}

//==================================================================================================
namespace
{
// The characters juce::XmlElement writes as they are; every other one becomes an entity or a
// decimal character reference (so its files are plain ASCII).
constexpr bool isWrittenAsIs (unsigned char c) noexcept
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ' || c == '.' || c == ','
           || c == ';' || c == ':' || c == '-' || c == '(' || c == ')' || c == '_' || c == '+' || c == '=' || c == '?' || c == '!'
           || c == '$' || c == '#' || c == '@' || c == '[' || c == ']' || c == '/' || c == '|' || c == '*' || c == '%'
           || c == '~' || c == '{' || c == '}' || c == '\'' || c == '\\';
}

void appendNumber (std::string& out, uint32_t value)
{
    char digits[12];
    int n = 0;
    do
    {
        digits[n++] = (char) ('0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (n > 0)
        out.push_back (digits[--n]);
}

/** An attribute value as juce::XmlElement escapes it (line ends included). */
void appendEscaped (std::string& out, std::string_view utf8)
{
    const auto* s = reinterpret_cast<const unsigned char*> (utf8.data());
    const auto* e = s + utf8.size();
    while (s < e)
    {
        const unsigned char c = *s;
        if (c < 0x80)
        {
            ++s;
            if (isWrittenAsIs (c))
                out.push_back ((char) c);
            else if (c == '&')
                out += "&amp;";
            else if (c == '"')
                out += "&quot;";
            else if (c == '>')
                out += "&gt;";
            else if (c == '<')
                out += "&lt;";
            else
            {
                out += "&#";
                appendNumber (out, c);
                out.push_back (';');
            }
            continue;
        }
        // Only well-formed UTF-8 comes here (attribute() stores anything else first): one code
        // point of two to four bytes.
        int extra = c >= 0xf0 ? 3 : c >= 0xe0 ? 2 : 1;
        uint32_t code = c & (0x3fu >> extra);
        ++s;
        for (; extra > 0 && s < e; --extra, ++s)
            code = (code << 6) | (*s & 0x3fu);
        out += "&#";
        appendNumber (out, code);
        out.push_back (';');
    }
}

constexpr const char* newLine = "\r\n";
constexpr int lineWrapLength = 60;
} // namespace

FlatXmlWriter::FlatXmlWriter (std::string_view root, size_t expectedBytes)
{
    out.reserve (expectedBytes + 128);
    out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
    out += newLine;
    out += newLine;
    out += "<";
    out += root;
    open.push_back ({ std::string (root), 0, false });
    attributeIndent = root.size() + 1;
}

void FlatXmlWriter::beginChild (std::string_view tag)
{
    jassert (! open.empty() && ! finished);
    auto& parent = open.back();
    if (! parent.hasChildren)
        out += ">";
    parent.hasChildren = true;
    const auto indent = parent.indent + 2;
    if (open.size() == 1)
        childStarts.push_back (out.size());
    out += newLine;
    out.append (indent, ' ');
    out += "<";
    out += tag;
    open.push_back ({ std::string (tag), indent, false });
    attributeIndent = indent + tag.size() + 1;
    lineLength = 0;
}

void FlatXmlWriter::attribute (std::string_view name, std::string_view value)
{
    // Whatever bytes a text holds, the file gets the form of it that reads back whole.
    if (corvanta::isStoredAsItIs (value))
        writeAttribute (name, value);
    else
        writeAttribute (name, corvanta::storedTextBytes (value));
}

void FlatXmlWriter::writeAttribute (std::string_view name, std::string_view utf8Value)
{
    jassert (! open.empty() && ! open.back().hasChildren);
    // The same rule as JUCE's writer: a new line before an attribute once the attributes written
    // on the current line are longer than the wrap length.
    if (lineLength > lineWrapLength)
    {
        out += newLine;
        out.append (attributeIndent, ' ');
        lineLength = 0;
    }
    const auto start = out.size();
    out.push_back (' ');
    out += name;
    out += "=\"";
    appendEscaped (out, utf8Value);
    out.push_back ('"');
    lineLength += (int) (out.size() - start);
}

void FlatXmlWriter::attribute (std::string_view name, const juce::String& value)
{
    attribute (name, std::string_view (value.toRawUTF8()));
}

void FlatXmlWriter::endChild()
{
    jassert (open.size() > 1);
    const auto element = std::move (open.back());
    open.pop_back();
    if (element.hasChildren)
    {
        out += newLine;
        out.append (element.indent, ' ');
        out += "</";
        out += element.tag;
        out += ">";
    }
    else
        out += "/>";
    if (open.size() == 1)
        lastChildEnd = out.size();
}

size_t FlatXmlWriter::finishedSize() const noexcept
{
    if (finished)
        return out.size();
    const size_t newLineBytes = std::strlen (newLine);
    // "\r\n</ROOT>\r\n" after the children, or "/>\r\n" closing a root without any.
    const auto& root = open.front();
    return out.size() + (root.hasChildren ? newLineBytes + 3 + root.tag.size() : 2) + newLineBytes;
}

size_t FlatXmlWriter::childBytes (size_t child) const noexcept
{
    // The children follow one another with nothing between them.
    const auto end = child + 1 < childStarts.size() ? childStarts[child + 1] : lastChildEnd;
    return end - childStarts[child];
}

void FlatXmlWriter::leaveOutChildren (const std::vector<bool>& leaveOut)
{
    jassert (open.size() == 1 && ! finished);
    if (childStarts.empty())
        return;
    // Each kept child moves down over the ones left out before it, in one pass.
    auto write = childStarts.front();
    std::vector<size_t> kept;
    kept.reserve (childStarts.size());
    for (size_t i = 0; i < childStarts.size(); ++i)
    {
        if (i < leaveOut.size() && leaveOut[i])
            continue;
        const auto from = childStarts[i], bytes = childBytes (i);
        if (from != write)
            std::memmove (&out[write], &out[from], bytes);
        kept.push_back (write);
        write += bytes;
    }
    out.resize (write);
    childStarts = std::move (kept);
    lastChildEnd = write;
    if (childStarts.empty())
    {
        // No child left: the root closes as an empty element, as JUCE writes one.
        jassert (! out.empty() && out.back() == '>');
        out.pop_back();
        open.front().hasChildren = false;
    }
}

EntriesLeftOut keepWithinPluginFileLimits (FlatXmlWriter& document, LeaveOutOrder order)
{
    std::vector<size_t> entryBytes (document.numChildren());
    for (size_t i = 0; i < entryBytes.size(); ++i)
        entryBytes[i] = document.childBytes (i);
    // A root left empty closes shorter still, so the document's other bytes are counted as if
    // it kept an entry.
    size_t entriesTotal = 0;
    for (const auto bytes : entryBytes)
        entriesTotal += bytes;
    std::vector<bool> leaveOut;
    const auto left = chooseEntriesWithinPluginFileLimits (entryBytes, document.finishedSize() - entriesTotal, 0, order, leaveOut);
    if (left.total() > 0)
        document.leaveOutChildren (leaveOut);
    return left;
}

const std::string& FlatXmlWriter::finish()
{
    if (! finished)
    {
        jassert (open.size() == 1);
        const auto& root = open.front();
        if (root.hasChildren)
        {
            out += newLine;
            out += "</";
            out += root.tag;
            out += ">";
        }
        else
            out += "/>";
        out += newLine;
        finished = true;
    }
    return out;
}

bool FlatXmlWriter::writeAtomically (const juce::File& target)
{
    const auto& bytes = finish();
    juce::String error;
    const bool ok = corvanta::writeFileAtomically (target, bytes.data(), bytes.size(), &error);
    return corvanta::noteSaveOutcome (target, ok, error);
}
