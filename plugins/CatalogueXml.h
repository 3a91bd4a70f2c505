#pragma once

// The catalogue's large XML files (plugin-cache.xml, plugin-stability.xml) hold one root element
// whose children carry everything in attributes, and they can grow to many thousands of children.
// Building a juce::XmlElement tree for them costs an allocation per attribute and a copy per
// character on reading, and a tree walk plus a string of the whole document on writing. These
// read and write that one shape in a single pass over the bytes:
//  - the reader walks the document once, a piece at a time, hands each element of the first two
//    levels to a callback, checks the rest for well-formedness and builds no tree;
//  - the writer produces exactly the bytes juce::XmlElement::toString writes with the catalogue's
//    format (XML declaration, CRLF, lines wrapped at 60), so files stay readable by JUCE's reader
//    and by earlier versions of the program.

#include "base/BoundedText.h"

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
    /** The text the attribute stores (corvanta::textFromStored), or `fallback` when it has none.
        One that stands for bytes no text may hold gives `fallback` and makes the element
        unreadable. */
    juce::String getString (std::string_view name, const juce::String& fallback = {}) const;
    /** As juce::XmlElement::getBoolAttribute: true when the value starts (after white space) with
        1, t, T, y or Y. */
    bool getBool (std::string_view name, bool fallback) const;
    /** False once getString met a value it could not use: the visitor leaves the element out. */
    bool isReadable() const noexcept { return ! unreadable; }

    mutable bool unreadable = false;
};

/** Called for the root (depth 0) and each of its children (depth 1); deeper elements are checked
    but not reported. A child the visitor cannot use (it returns false) counts as left out. */
using FlatXmlVisitor = std::function<bool (int depth, const FlatXmlElement&)>;

/** Walks a whole document. False when it is not well-formed XML of the shape the program writes:
    a DOCTYPE or any "<!" but comments and CDATA, a close tag that does not match, no root or a
    second one, a "<" in an attribute value, nesting or element count beyond `limits`, and outside
    the attribute values text that is not UTF-8, a control character or an unknown entity. A child
    of the root whose own text is damaged (bytes that are not UTF-8, a control character, an entity
    or character reference that is not one) is left out alone and counted in `entriesLeftOut`, as
    is one the visitor refuses; a damaged root fails the document. The visitor may have been called
    before a fault further on shows: callers keep what it gathered only when this returns true. */
bool parseFlatXml (const char* utf8, size_t size, const FlatXmlVisitor& visit, const corvanta::XmlLimits& limits = {},
                   int* entriesLeftOut = nullptr);

/** parseFlatXml fed the way readOwnFlatXmlFile feeds a file, in pieces that end at `cuts` (byte
    offsets), with a walk after every piece: the piece boundaries a test chooses. */
bool parseFlatXmlInPiecesForTesting (const std::string& document, const std::vector<size_t>& cuts, const FlatXmlVisitor& visit,
                                     int* entriesLeftOut = nullptr);

// The limits both catalogue files are written and read with: one set, so that each writer writes
// only what its reader takes. Every entry is kept while the file is read (a stability record's
// text, a plugin's description), so they bound what a read holds: a file within them reads within
// a second and 64 MB whatever its entries hold. An honest file of a few thousand plugins takes a
// megabyte or two.

/** The largest catalogue file read, and so the largest its writer writes. */
inline constexpr juce::int64 catalogueXmlMaxBytes = juce::int64 (32) << 20;

/** The most elements a catalogue file is read with. An honest one holds a type and two stability
    records per plugin (a few thousand); every record costs memory of its own however short it is
    written, and a file of this many of the shortest ones still reads within a second and some
    tens of megabytes. */
inline constexpr int catalogueXmlMaxElements = 150'000;

/** The most entries (children of the root, which is an element too) a catalogue file is written
    and read with. */
inline constexpr int catalogueXmlMaxRecords = catalogueXmlMaxElements - 1;

/** The longest entry of a catalogue file written and read, as written (its line break and indent
    included): a key and a reason of a megabyte each, or a plugin name that long, as long as a scan
    result from the helper's file can make it. A reader holds such an entry whole. */
inline constexpr size_t catalogueXmlMaxEntryBytes = size_t (2) << 20;

/** Reads one of the program's own XML files of this shape, as corvanta::readOwnXmlFile reads
    others, a piece at a time (a document is never held whole): false for a missing file; a file
    that exists but cannot be read (not a regular file, larger than `maxBytes`, not well-formed,
    more than catalogueXmlMaxElements elements) is set aside with the same notice and false is
    returned. True when the whole document was
    walked; entries left out alone are noted for the user (corvanta::noteEntriesLeftOut) and
    counted in `entriesLeftOut`, so the caller can write the file again without them. A file
    holding an element, comment or run of text longer than `maxConstructBytes` (0: any length) is
    refused too: such a construct is held whole while it is read. */
bool readOwnFlatXmlFile (const juce::File& file, const FlatXmlVisitor& visit, juce::int64 maxBytes = catalogueXmlMaxBytes,
                         int* entriesLeftOut = nullptr, size_t maxConstructBytes = catalogueXmlMaxEntryBytes);

/** Writes a root element with attribute-only children, byte for byte as juce::XmlElement writes
    the same tree with the XML declaration, CRLF line ends and a line wrap of 60. */
class FlatXmlWriter
{
public:
    explicit FlatXmlWriter (std::string_view rootTag, size_t expectedBytes = 0);

    void beginChild (std::string_view tag);
    /** The value as corvanta::storedText stores it, so whatever bytes it holds read back whole. */
    void attribute (std::string_view name, const juce::String& value);
    void attribute (std::string_view name, std::string_view value);
    void endChild();

    /** The bytes written so far (finish() adds the root's end). */
    size_t size() const noexcept { return out.size(); }
    /** The bytes finish() would give now. */
    size_t finishedSize() const noexcept;

    /** The children written so far, and the bytes of each (its line break and indent included). */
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

    std::string out;
    std::string rootTag;
    std::vector<size_t> childStarts; // where each child's line break begins in `out`
    size_t lastChildEnd = 0;
    size_t attributeIndent = 0;
    int lineLength = 0;
    bool inChild = false, anyChild = false, finished = false;
};

/** Which entries a catalogue file loses first when it holds more than its reader takes. */
enum class CatalogueLeaveOutOrder
{
    firstEntriesFirst, // the file lists its oldest entries first
    lastEntriesFirst   // the file lists its newest entries first
};

/** What keepWithinCatalogueLimits left out. */
struct CatalogueEntriesLeftOut
{
    int tooLong = 0; // longer than catalogueXmlMaxEntryBytes
    int forRoom = 0; // beyond catalogueXmlMaxBytes or catalogueXmlMaxRecords, in `order`

    int total() const noexcept { return tooLong + forRoom; }
};

/** Makes a document (all children written, not yet finished) one its reader takes whole: every
    entry longer than catalogueXmlMaxEntryBytes is left out, then, while the file would pass
    catalogueXmlMaxBytes or hold more than catalogueXmlMaxRecords entries, further ones from the
    end `order` names. The writers of both catalogue files call this, so what they write and what
    readOwnFlatXmlFile reads are decided in one place. */
CatalogueEntriesLeftOut keepWithinCatalogueLimits (FlatXmlWriter& document, CatalogueLeaveOutOrder order);
