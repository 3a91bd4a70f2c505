#pragma once

// The catalogue's XML files (plugin-cache.xml, plugin-stability.xml, the format preferences, the
// quarantined descriptions, the host flags, the editor window sizes) hold one root element whose
// children carry everything in attributes (a quarantined description one element more), and they
// can grow to many thousands of children. Building a juce::XmlElement tree for them costs an
// allocation per attribute and a copy per character on reading, and a tree walk plus a string of
// the whole document on writing. These read and write that one shape in a single pass over the
// bytes:
//  - the reader walks the document once, a piece at a time, hands each element of the first
//    levels to a callback, checks the rest for well-formedness and builds no tree;
//  - the writer produces exactly the bytes juce::XmlElement::toString writes with the catalogue's
//    format (XML declaration, CRLF, lines wrapped at 60), so files stay readable by JUCE's reader
//    and by earlier versions of the program.

#include "base/BoundedText.h"
#include "plugins/PluginFileLimits.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

/** One element as the reader meets it. Attribute values are decoded (entities and character
    references) UTF-8; the views stay valid only during the callback. */
struct FlatXmlElement
{
    struct Attribute
    {
        std::string_view name, value;
    };

    std::string_view tag;
    std::vector<Attribute> attributes;

    /** The tag compared ignoring case, as juce::XmlElement::hasTagName does. */
    bool hasTag (std::string_view name) const noexcept;
    /** The first attribute of exactly this name, as juce::XmlElement finds one; nullptr when none. */
    const Attribute* find (std::string_view name) const noexcept;
    bool has (std::string_view name) const noexcept { return find (name) != nullptr; }
    /** The text the attribute stores (corvanta::textFromStored), or `fallback` when it has none. */
    juce::String getString (std::string_view name, const juce::String& fallback = {}) const;
    /** As juce::XmlElement::getBoolAttribute: true when the value starts (after white space) with
        1, t, T, y or Y. */
    bool getBool (std::string_view name, bool fallback) const;
    /** As juce::XmlElement::getIntAttribute: the leading decimal number (after white space). */
    int getInt (std::string_view name, int fallback) const;

    /** Set on an element inside an entry (depth 2 and below) whose own text is damaged: the entry
        it belongs to is left out, and the visitor drops what it gathered of it. */
    bool damaged = false;
};

/** Called for the root (depth 0) and each element down to the reader's visit depth (the root's
    children, the entries, are depth 1); deeper elements are checked but not reported. An entry the
    visitor cannot use (it returns false for it, or for an element inside it) counts as left out. */
using FlatXmlVisitor = std::function<bool (int depth, const FlatXmlElement&)>;

/** What a walk takes. */
struct FlatXmlLimits
{
    int maxDepth = 64;                           // levels of nesting below the root
    int maxElements = 2'000'000;                 // all of them, the root included
    int maxEntries = 2'000'000;                  // children of the root
    int visitDepth = 1;                          // the deepest elements the visitor is handed
};

/** The limits a plugin file is read with: pluginFileMaxEntries entries, each holding at most
    `elementsPerEntry` elements (1, or 2 for an entry with one element of its own). */
FlatXmlLimits pluginFileXmlLimits (int elementsPerEntry = 1);

/** Walks a whole document. False when it is not well-formed XML of the shape the program writes:
    a DOCTYPE or any "<!" but comments and CDATA, a close tag that does not match, no root or a
    second one, a "<" in an attribute value, nesting, elements or entries beyond `limits`, and
    outside the attribute values text that is not UTF-8, a control character or an unknown entity.
    An entry (a child of the root) whose own text, or the text of an element inside it down to the
    visit depth, is damaged (bytes that are not UTF-8, a control character, an entity or character
    reference that is not one) is left out alone and counted in `entriesLeftOut`, as is one the
    visitor refuses; a damaged element inside an entry is handed to the visitor with `damaged` set,
    so it can drop what it gathered of that entry. A damaged root fails the document. The visitor may have been called before a
    fault further on shows: callers keep what it gathered only when this returns true. */
bool parseFlatXml (const char* utf8, size_t size, const FlatXmlVisitor& visit, const FlatXmlLimits& limits = {},
                   int* entriesLeftOut = nullptr);

/** parseFlatXml fed the way readOwnFlatXmlFile feeds a file, in pieces that end at `cuts` (byte
    offsets), with a walk after every piece: the piece boundaries a test chooses. */
bool parseFlatXmlInPiecesForTesting (const std::string& document, const std::vector<size_t>& cuts, const FlatXmlVisitor& visit,
                                     int* entriesLeftOut = nullptr);

/** Reads one of the program's own XML files of this shape, as corvanta::readOwnXmlFile reads
    others, a piece at a time (a document is never held whole), within the plugin files' limits
    (pluginFileXmlLimits with `elementsPerEntry`): false for a missing file; a file that exists but
    cannot be read (not a regular file, larger than pluginFileMaxBytes, not well-formed, more
    entries or elements than that) is set aside with the same notice and false is returned. True
    when the whole document was walked; entries left out alone are noted for the user
    (corvanta::noteEntriesLeftOut) and counted in `entriesLeftOut`, so the caller can write the
    file again without them. A file holding an element, comment or run of text longer than
    pluginFileMaxEntryBytes is refused too: such a construct is held whole while it is read. */
bool readOwnFlatXmlFile (const juce::File& file, const FlatXmlVisitor& visit, int* entriesLeftOut = nullptr, int elementsPerEntry = 1);

/** Writes a root element with attributes and children that hold attributes (and elements of
    their own), byte for byte as juce::XmlElement writes the same tree with the XML declaration,
    CRLF line ends and a line wrap of 60. */
class FlatXmlWriter
{
public:
    explicit FlatXmlWriter (std::string_view rootTag, size_t expectedBytes = 0);

    /** Opens an element inside the innermost open one (the root's children are the entries). */
    void beginChild (std::string_view tag);
    /** An attribute of the innermost open element, before any element inside it. The value as
        corvanta::storedText stores it, so whatever bytes it holds read back whole. */
    void attribute (std::string_view name, const juce::String& value);
    void attribute (std::string_view name, std::string_view value);
    void endChild();

    /** The bytes written so far (finish() adds the root's end). */
    size_t size() const noexcept { return out.size(); }
    /** The bytes finish() would give now. */
    size_t finishedSize() const noexcept;

    /** The entries written so far, and the bytes of each (its line break and indent included). */
    size_t numChildren() const noexcept { return childStarts.size(); }
    size_t childBytes (size_t child) const noexcept;
    /** Takes out of the document the children `leaveOut` marks (by their place); before finish(). */
    void leaveOutChildren (const std::vector<bool>& leaveOut);

    /** The whole document; the writer is spent afterwards. */
    const std::string& finish();
    /** finish(), then the bytes through a temporary file that replaces `target` only when whole. */
    bool writeAtomically (const juce::File& target);

private:
    void writeAttribute (std::string_view name, std::string_view utf8Value);

    struct OpenElement
    {
        std::string tag;
        size_t indent = 0;
        bool hasChildren = false;
    };

    std::string out;
    std::vector<OpenElement> open; // the root first
    std::vector<size_t> childStarts; // where each entry's line break begins in `out`
    size_t lastChildEnd = 0;
    size_t attributeIndent = 0;
    int lineLength = 0;
    bool finished = false;
};

/** Makes a document (all entries written, not yet finished) one its reader takes whole: the
    entries chooseEntriesWithinPluginFileLimits leaves out are taken out of it. */
EntriesLeftOut keepWithinPluginFileLimits (FlatXmlWriter& document, LeaveOutOrder order);
