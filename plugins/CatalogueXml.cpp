#include "plugins/CatalogueXml.h"

#include "base/AtomicFileWriter.h"
#include "base/SaveFailureNotices.h"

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

/** The walk itself: one pointer through the bytes, a stack of open tag names, no recursion. */
class FlatXmlParser
{
public:
    FlatXmlParser (const char* text, size_t size, const FlatXmlVisitor& v, const corvanta::XmlLimits& l)
        : p (text), end (text + size), visit (v), limits (l)
    {
    }

    bool parse()
    {
        for (;;)
        {
            if (open.empty())
            {
                skipSpace();
                if (p == end)
                    return rootDone;
                if (*p != '<')
                {
                    // Text after the root is ignored, as JUCE's reader ignores it; before it, there
                    // is no document.
                    if (! rootDone)
                        return false;
                    while (p < end && *p != '<')
                        ++p;
                    continue;
                }
            }
            else if (! skipText())
                return false;

            // At a '<'.
            if (startsWith ("<!--"))
            {
                if (! skipPast (4, "-->"))
                    return false;
            }
            else if (startsWith ("<![CDATA["))
            {
                if (open.empty() || ! skipPast (9, "]]>"))
                    return false;
            }
            else if (startsWith ("<?"))
            {
                if (rootSeen || ! skipPast (2, "?>"))
                    return false;
            }
            else if (startsWith ("<!"))
                return false; // DOCTYPE, ENTITY and the like: nothing of ours holds one
            else if (startsWith ("</"))
            {
                p += 2;
                const auto name = readName();
                skipSpace();
                if (name.empty() || p == end || *p != '>' || open.empty() || open.back() != name)
                    return false;
                ++p;
                open.pop_back();
                rootDone = open.empty();
            }
            else
            {
                if (rootDone)
                    return false; // a second root
                if (! readElement())
                    return false;
            }
        }
    }

private:
    const char* p;
    const char* end;
    const FlatXmlVisitor& visit;
    const corvanta::XmlLimits& limits;
    std::vector<std::string_view> open;
    bool rootSeen = false, rootDone = false;
    int elements = 0;
    FlatXmlElement element;
    std::string decoded;
    std::vector<std::pair<size_t, size_t>> valueSpans;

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

    bool skipPast (size_t skip, const char* marker) noexcept
    {
        p += skip;
        const auto length = std::strlen (marker);
        for (; (size_t) (end - p) >= length; ++p)
            if (std::memcmp (p, marker, length) == 0)
            {
                p += length;
                return true;
            }
        return false;
    }

    std::string_view readName() noexcept
    {
        const char* start = p;
        while (p < end && isNameChar (*p))
            ++p;
        return { start, (size_t) (p - start) };
    }

    /** Character data up to the next '<'; its entities must be well-formed. False at the end of
        the input (an element left open). */
    bool skipText()
    {
        while (p < end && *p != '<')
        {
            if (*p == '&')
            {
                scratch.clear();
                if (! readEntity (scratch))
                    return false;
            }
            else
                ++p;
        }
        return p < end;
    }

    /** At '&': appends the decoded character. The five predefined entities (in any case, as JUCE
        reads them) and decimal or hexadecimal character references of a Unicode scalar value. */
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

    bool readAttributeValue()
    {
        const char quote = *p++;
        const auto start = decoded.size();
        while (p < end && *p != quote)
        {
            if (*p == '<')
                return false;
            if (*p == '&')
            {
                if (! readEntity (decoded))
                    return false;
                continue;
            }
            const char* run = p;
            while (p < end && *p != quote && *p != '&' && *p != '<')
                ++p;
            decoded.append (run, (size_t) (p - run));
        }
        if (p == end)
            return false;
        ++p;
        valueSpans.emplace_back (start, decoded.size() - start);
        return true;
    }

    /** At '<' of a start tag. */
    bool readElement()
    {
        ++p;
        element.tag = readName();
        if (element.tag.empty())
            return false;
        element.attributes.clear();
        decoded.clear();
        valueSpans.clear();
        bool selfClosing = false;
        for (;;)
        {
            skipSpace();
            if (p == end)
                return false;
            if (*p == '/' && end - p >= 2 && p[1] == '>')
            {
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
                return false;
            skipSpace();
            if (p == end || *p != '=')
                return false;
            ++p;
            skipSpace();
            if (p == end || (*p != '"' && *p != '\''))
                return false;
            if (! readAttributeValue())
                return false;
            element.attributes.push_back ({ name, {} });
        }
        if (++elements > limits.maxElements)
            return false;
        rootSeen = true;
        // The values were gathered in one buffer that may have moved while it grew.
        for (size_t i = 0; i < element.attributes.size(); ++i)
            element.attributes[i].value = std::string_view (decoded).substr (valueSpans[i].first, valueSpans[i].second);
        if (open.size() <= 1)
            visit ((int) open.size(), element);
        if (selfClosing)
            rootDone = rootDone || open.empty();
        else
        {
            if ((int) open.size() >= limits.maxDepth)
                return false;
            open.push_back (element.tag);
        }
        return true;
    }

    std::string scratch;
};

bool hasOnlyTextControlCharacters (const char* p, const char* end) noexcept
{
    for (; p < end; ++p)
        if ((unsigned char) *p < 0x20 && *p != '\t' && *p != '\n' && *p != '\r')
            return false;
    return true;
}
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
    return attribute != nullptr ? toJuceString (attribute->value) : fallback;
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
/** parseFlatXml on text already known to be well-formed UTF-8. */
bool parseFlatUtf8 (const char* utf8, size_t size, const FlatXmlVisitor& visit, const corvanta::XmlLimits& limits)
{
    if (! hasOnlyTextControlCharacters (utf8, utf8 + size))
        return false;
    try
    {
        return FlatXmlParser (utf8, size, visit, limits).parse();
    }
    catch (const std::bad_alloc&)
    {
        return false;
    }
}
} // namespace

bool parseFlatXml (const char* utf8, size_t size, const FlatXmlVisitor& visit, const corvanta::XmlLimits& limits)
{
    return utf8 != nullptr && corvanta::isWellFormedUtf8 (utf8, size) && parseFlatUtf8 (utf8, size, visit, limits);
}

bool readOwnFlatXmlFile (const juce::File& file, const FlatXmlVisitor& visit, juce::int64 maxBytes)
{
    if (file == juce::File() || ! file.exists())
        return false;
    juce::String reason;
    const auto bytes = corvanta::readRegularFileBytes (file, maxBytes, reason);
    if (bytes.has_value())
    {
        const auto text = corvanta::utf8TextOf (*bytes);
        if (! text.has_value())
            reason = file.getFileName() + " is not UTF-8 text";
        else if (parseFlatUtf8 (text->data(), text->size(), visit, {}))
            return true;
        else
            reason = file.getFileName() + " is not well-formed XML of this program";
    }
    corvanta::setOwnFileAsideAsDamaged (file, reason);
    return false;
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
        // juce::String holds well-formed UTF-8: one code point of two to four bytes.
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

FlatXmlWriter::FlatXmlWriter (std::string_view root, size_t expectedBytes) : rootTag (root)
{
    out.reserve (expectedBytes + 128);
    out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
    out += newLine;
    out += newLine;
    out += "<";
    out += rootTag;
}

void FlatXmlWriter::beginChild (std::string_view tag)
{
    jassert (! inChild && ! finished);
    if (! anyChild)
        out += ">";
    anyChild = true;
    inChild = true;
    out += newLine;
    out += "  <";
    out += tag;
    attributeIndent = 2 + tag.size() + 1;
    lineLength = 0;
}

void FlatXmlWriter::attribute (std::string_view name, std::string_view utf8Value)
{
    jassert (inChild);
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
    jassert (inChild);
    out += "/>";
    inChild = false;
}

const std::string& FlatXmlWriter::finish()
{
    if (! finished)
    {
        jassert (! inChild);
        if (anyChild)
        {
            out += newLine;
            out += "</";
            out += rootTag;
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
