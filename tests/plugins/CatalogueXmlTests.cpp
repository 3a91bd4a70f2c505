// The catalogue's own reader and writer for its large XML files, checked against JUCE's: what
// JUCE's writer wrote reads back the same, what ours writes is the same bytes, a broken document is
// refused whole and a damaged entry is left out alone.

#include "CatalogueTestSupport.h"

#include "plugins/CatalogueXml.h"
#include "plugins/KnownPluginCache.h"
#include "plugins/PluginTextRules.h"
#include "plugins/KeyedTextMap.h"

#include <array>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

using corvanta::test::CatalogueFixture;
using corvanta::test::makeDescription;

namespace
{
/** Texts a user, a plugin or a file system can put into a key, a name or a reason. */
std::vector<juce::String> awkwardTexts()
{
    // Positions and content count: the writer test blacklists texts 3 (tab and line ends) and 6 (a
    // non-ASCII path), the pieces test searches for "plain", and the stability test expects
    // exactly one text that is empty after trimming. Add new texts at the end and keep them
    // non-blank.
    return {
        "",
        "plain",
        "amp & lt < gt > quot \" apos ' all",
        "tab\there, CR\rLF\nCRLF\r\nend",
        juce::String::fromUTF8 ("bell \x07 escape \x1b delete \x7f"),
        "caret ^ backtick ` braces {} pipes | backslash \\ hash # percent %",
        juce::String::fromUTF8 ("/Library/Audio/Plug-Ins/VST3/S\xc3\xbc\xc3\x9f Synth \xe2\x80\x93 \xe6\xa5\xbd\xe5\x99\xa8 \xf0\x9f\x8e\xb9.vst3"),
        juce::String::fromUTF8 ("a\xc3\x86") + juce::String::repeatedString ("long value that wraps ", 12),
        "   leading and trailing blanks   ",
        "&amp; written literally, &#65; too",
    };
}

// The layout the catalogue's writer has to reproduce: CRLF line ends and attributes wrapped at 60.
// Each byte comparison here takes its expected side from this format, so a change to the writer's
// layout needs the same change here.
juce::XmlElement::TextFormat catalogueFormat()
{
    juce::XmlElement::TextFormat format;
    format.newLineChars = "\r\n";
    format.lineWrapLength = 60;
    return format;
}

/** Every element of depth 1 as tag -> attributes, through our reader. */
struct ReadDocument
{
    // Stays false when the parser refuses the document, so a test has to check it before it draws
    // anything from children.
    bool ok = false;
    std::string root;
    std::vector<std::pair<std::string, std::map<std::string, juce::String>>> children;
    int leftOut = 0;
};

// Whatever is not at depth 0 is stored as a child. The comparison with JUCE's direct children
// therefore also checks that the parser does not report deeper elements: a reported CHILD inside
// an ENTRY would make the lists differ in length.
ReadDocument readWithOurReader (const std::string& text)
{
    ReadDocument result;
    result.ok = parseFlatXml (
        text.data(), text.size(),
        [&result] (int depth, const FlatXmlElement& e) {
            if (depth == 0)
            {
                result.root = std::string (e.tag);
                return true;
            }
            std::map<std::string, juce::String> attributes;
            // Looks each value up by name instead of by position, and emplace keeps the first
            // value under a name. A repeated attribute thus ends up as one map entry with the
            // value getString gives.
            for (const auto& a : e.attributes)
                attributes.emplace (std::string (a.name), e.getString (a.name));
            result.children.emplace_back (std::string (e.tag), std::move (attributes));
            return true;
        },
        {}, &result.leftOut);
    return result;
}

// The reference side of the comparison: the same bytes through JUCE's parser, brought into the
// same shape. It leaves leftOut at 0, since JUCE has no such count.
ReadDocument readWithJuce (const std::string& text)
{
    ReadDocument result;
    auto xml = juce::parseXML (juce::String::fromUTF8 (text.data(), (int) text.size()));
    if (xml == nullptr)
        return result;
    result.ok = true;
    result.root = xml->getTagName().toStdString();
    for (auto* child : xml->getChildIterator())
    {
        // JUCE turns text and CDATA between elements into child nodes of their own. They are
        // skipped because our reader's callback gets elements only.
        if (child->isTextElement())
            continue;
        std::map<std::string, juce::String> attributes;
        // With key="first" key="second" the loop meets both, and emplace ignores the second, so
        // the map holds "first".
        for (int i = 0; i < child->getNumAttributes(); ++i)
            attributes.emplace (child->getAttributeName (i).toStdString(), child->getAttributeValue (i));
        result.children.emplace_back (child->getTagName().toStdString(), std::move (attributes));
    }
    return result;
}

/** The texts of every attribute in their stored form (corvanta::storedText), as the program's
    writers store them. */
void storeAttributeTexts (juce::XmlElement& element)
{
    // Setting an attribute under a name that exists replaces its value in place, so neither the
    // count nor the order shifts during the loop. The order has to survive because the results are
    // compared as bytes.
    for (int i = 0; i < element.getNumAttributes(); ++i)
        element.setAttribute (element.getAttributeName (i), corvanta::storedText (element.getAttributeValue (i)));
    for (auto* child : element.getChildIterator())
        storeAttributeTexts (*child);
}

/** A stability file as JUCE's writer writes it: with the texts as they are (as earlier versions
    wrote them), or in their stored form (as this one does). */
std::string stabilityDocumentByJuce (const std::vector<std::array<juce::String, 3>>& entries, bool storedTexts = false)
{
    // The attribute order key, state, reason is part of the expected bytes and has to match the
    // order in which the writer is fed.
    juce::XmlElement root ("PLUGIN_STABILITY");
    for (const auto& [key, state, reason] : entries)
    {
        auto* entry = root.createNewChildElement ("ENTRY");
        entry->setAttribute ("key", key);
        entry->setAttribute ("state", state);
        entry->setAttribute ("reason", reason);
    }
    // Converted only after the tree is complete, so the raw form and the stored form differ in
    // nothing but their texts.
    if (storedTexts)
        storeAttributeTexts (root);
    return root.toString (catalogueFormat()).toStdString();
}
} // namespace

// Feeds the same data to FlatXmlWriter and to JUCE's XmlElement and compares whole documents as
// bytes, first with the bare writer, then through the catalogue's save methods. The expected side
// goes through storeAttributeTexts first, because the writer puts texts down in their stored form.
TEST (CatalogueXml, WriterWritesTheBytesJucesWriterWrites)
{
    const auto texts = awkwardTexts();
    struct Case
    {
        const char* what;
        std::vector<std::array<juce::String, 3>> entries;
    };
    std::vector<Case> cases = { { "no children", {} }, { "one short child", { { "k", "ok", "" } } } };
    Case every { "every awkward text in every attribute", {} };
    for (const auto& text : texts)
        every.entries.push_back ({ text, text, text });
    cases.push_back (every);
    Case wrapping { "attributes around the wrap length", {} };
    // Key and reason add up to 100 characters in each entry, from 40 + 60 to 79 + 21, so the point
    // where the line passes the wrap length moves one character at a time through the attributes.
    for (int length = 40; length < 80; ++length)
        wrapping.entries.push_back ({ juce::String::repeatedString ("k", length), "ok", juce::String::repeatedString ("r", 100 - length) });
    cases.push_back (wrapping);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        FlatXmlWriter writer ("PLUGIN_STABILITY");
        for (const auto& [key, state, reason] : c.entries)
        {
            writer.beginChild ("ENTRY");
            writer.attribute ("key", key);
            writer.attribute ("state", state);
            writer.attribute ("reason", reason);
            writer.endChild();
        }
        EXPECT_EQ (writer.finish(), stabilityDocumentByJuce (c.entries, true));
    }

    // The known-plugin cache: every description field, awkward texts in each, and the blacklist.
    CatalogueFixture f;
    auto& catalogue = f.reopen();
    // Runs from 1 to 10 and drives the flags through its remainders. For 6 the plugin is an
    // instrument, has equal names, no shared container and no ARA; for 7 each of these is the
    // other way round.
    int id = 1;
    for (const auto& text : texts)
    {
        // The id in the path keeps the entries distinct even for the empty text, which gives
        // /usr/lib/vst3/1.vst3.
        auto d = makeDescription (text, "VST3", "/usr/lib/vst3/" + text + juce::String (id) + ".vst3", text, id % 2 == 0, id);
        d.descriptiveName = id % 3 == 0 ? d.name : "described " + text;
        d.category = text;
        d.version = text;
        d.lastFileModTime = juce::Time ((juce::int64) 1600000000000 + id);
        // Negative on purpose, like the output channels and the old uid below: the sign has to
        // come out just as JUCE writes it.
        d.lastInfoUpdateTime = juce::Time ((juce::int64) -id);
        d.numInputChannels = id;
        d.numOutputChannels = -id;
        d.hasSharedContainer = id % 2 == 1;
        d.hasARAExtension = id % 3 == 1;
        d.deprecatedUid = -id;
        catalogue.knownPluginList.addType (d);
        ++id;
    }
    catalogue.knownPluginList.addToBlacklist (texts[3]);
    catalogue.knownPluginList.addToBlacklist (texts[6]);
    catalogue.saveKnownPluginListCache();
    // The expected document is built from the very list that was saved, so order and blacklist
    // agree and only the writing is under test.
    auto storedList = catalogue.knownPluginList.createXml();
    storeAttributeTexts (*storedList);
    EXPECT_EQ (catalogue.pluginCacheFile.loadFileAsString(), storedList->toString (catalogueFormat()));

    // An empty list too.
    (void) corvanta::takeDamagedFileNotices();
    // The earlier catalogue is destroyed here, so its reference must not be used again. The new
    // one has read nothing: its list is empty although the full cache still lies in the folder,
    // and saving replaces that file.
    auto& empty = f.reopen();
    empty.saveKnownPluginListCache();
    empty.savePluginStability();
    EXPECT_EQ (empty.pluginCacheFile.loadFileAsString(), PluginTypeList().createXml()->toString (catalogueFormat()));
    EXPECT_EQ (empty.pluginStabilityFile.loadFileAsString().toStdString(), stabilityDocumentByJuce ({}));
    // Both read back as the empty documents they are, not as damaged ones.
    empty.loadKnownPluginListCache();
    empty.loadPluginStability();
    // A file judged damaged would have been moved away, as the cut-short cache further down is, so
    // its presence is part of the check.
    EXPECT_TRUE (empty.pluginCacheFile.existsAsFile() && empty.pluginStabilityFile.existsAsFile());
    EXPECT_TRUE (corvanta::takeDamagedFileNotices().isEmpty());
}

TEST (CatalogueXml, WriterWritesRootAttributesAndEntriesWithAnElementOfTheirOwnAsJuceDoes)
{
    // The host flags (attributes of the root alone) and the quarantined descriptions (each entry
    // holding the plugin's own element), with attributes long enough to wrap at every level.
    const auto texts = awkwardTexts();
    juce::XmlElement flags ("PLUGIN_HOST_FLAGS");
    FlatXmlWriter flagsWriter ("PLUGIN_HOST_FLAGS");
    for (int i = 0; i < 12; ++i)
    {
        const auto name = "flagNumber" + juce::String (i);
        flags.setAttribute (name, i % 2);
        // Attributes written before any beginChild land on the root. JUCE gets the number 0 or 1,
        // our writer the matching text, and both have to give the same bytes.
        flagsWriter.attribute (name.toStdString(), std::string_view (i % 2 == 1 ? "1" : "0"));
    }
    EXPECT_EQ (flagsWriter.finish(), flags.toString (catalogueFormat()).toStdString());

    juce::XmlElement descriptions ("QUARANTINED_PLUGINS");
    FlatXmlWriter descriptionsWriter ("QUARANTINED_PLUGINS");
    int id = 1;
    for (const auto& text : texts)
    {
        const auto d = makeDescription (text, "VST3", "/usr/lib/vst3/" + text + juce::String (id) + ".vst3", text, true, id);
        ++id;
        auto* entry = descriptions.createNewChildElement ("PLUGIN_DESC");
        entry->setAttribute ("file", d.fileOrIdentifier);
        // The parent element takes ownership of the released pointer and deletes it with the tree.
        entry->addChildElement (d.createXml().release());
        descriptionsWriter.beginChild ("PLUGIN_DESC");
        descriptionsWriter.attribute ("file", d.fileOrIdentifier);
        // Writes the plugin's element into the entry that is still open, so it has to come after
        // the entry's own attributes and before endChild.
        writePluginDescription (descriptionsWriter, d);
        descriptionsWriter.endChild();
    }
    // An entry whose description is missing closes as an empty element.
    descriptions.createNewChildElement ("PLUGIN_DESC")->setAttribute ("file", "/usr/lib/vst3/Gone.vst3");
    descriptionsWriter.beginChild ("PLUGIN_DESC");
    descriptionsWriter.attribute ("file", std::string_view ("/usr/lib/vst3/Gone.vst3"));
    descriptionsWriter.endChild();
    // Runs over the finished tree and reaches the plugin elements inside the entries too, whose
    // texts are stored in the same form.
    storeAttributeTexts (descriptions);
    EXPECT_EQ (descriptionsWriter.finish(), descriptions.toString (catalogueFormat()).toStdString());
}

// Runs each document through both readers and demands equal roots, children and values, then
// repeats the comparison through the catalogue's load methods. The JUCE documents here keep their
// raw texts, so loading has to cope with files that were not written in the stored form.
TEST (CatalogueXml, ReaderReadsWhatJuceReadsFromJucesAndHandWrittenDocuments)
{
    std::vector<std::array<juce::String, 3>> entries;
    for (const auto& text : awkwardTexts())
        entries.push_back ({ text, "ok", text });
    const std::pair<const char*, std::string> documents[] = {
        { "JUCE's writer, every awkward text", stabilityDocumentByJuce (entries) },
        { "single quotes, blanks around =, entities in capitals, hexadecimal references",
          "<ROOT><ENTRY key = 'say \"hi\"'/><ENTRY key='a&AMP;b&Lt;c&#x41;&#X1F3B9;&#10;' state=\"x\"/></ROOT>" },
        { "raw UTF-8, tabs and line ends inside a value",
          "<ROOT>\n<ENTRY key=\"S\xc3\xbc\xc3\x9f \xf0\x9f\x8e\xb9\" reason=\"a\tb\r\nc\"/>\n</ROOT>" },
        { "declaration, comments, text, CDATA and a nested element",
          "<?xml version=\"1.0\"?>\n<!-- note --><ROOT>text &amp; more<!-- inside --><![CDATA[ <ENTRY key=\"no\"/> ]]>"
          "<ENTRY key=\"1\"><CHILD key=\"deeper\"/></ENTRY>\n<ENTRY key=\"2\"></ENTRY></ROOT><!-- after -->\n" },
        { "the same attribute twice: the first one counts", "<ROOT><ENTRY key=\"first\" key=\"second\"/></ROOT>" },
        { "text after the root is ignored", "<ROOT><ENTRY key=\"1\"/></ROOT> trailing words" },
    };
    for (const auto& [what, text] : documents)
    {
        SCOPED_TRACE (what);
        const auto ours = readWithOurReader (text);
        const auto juces = readWithJuce (text);
        // Both sides have to succeed before they are compared; two refused documents would
        // otherwise agree with each other without proving anything.
        ASSERT_TRUE (ours.ok);
        ASSERT_TRUE (juces.ok);
        EXPECT_EQ (ours.root, juces.root);
        // An assertion that stops the test, because the loop below uses the same index in both
        // lists.
        ASSERT_EQ (ours.children.size(), juces.children.size());
        for (size_t i = 0; i < ours.children.size(); ++i)
        {
            EXPECT_EQ (ours.children[i].first, juces.children[i].first);
            // JUCE keeps both copies of a repeated attribute; its getters, like ours, take the first.
            for (const auto& [name, value] : ours.children[i].second)
                EXPECT_EQ (value, juces.children[i].second.at (name)) << name;
        }
    }

    // Through the catalogue: a stability file an earlier version wrote with JUCE's writer reads
    // back every key and reason exactly, and the cache reads as JUCE's own list reads it.
    CatalogueFixture f;
    auto& catalogue = f.reopen();
    const auto stability = stabilityDocumentByJuce (entries);
    ASSERT_TRUE (catalogue.pluginStabilityFile.replaceWithData (stability.data(), stability.size()));
    catalogue.loadPluginStability();
    for (const auto& [key, state, reason] : entries)
    {
        // Loading trims keys and reasons, so the text with blanks at both ends is looked up under
        // its trimmed form. A key that is blank after trimming has no entry to ask for.
        if (key.trim().isNotEmpty())
        {
            EXPECT_EQ (catalogue.getStabilityReasonForKey (key.trim()), reason.trim()) << key;
        }
    }
    // Ten texts went in, so nine states are expected.
    EXPECT_EQ (catalogue.getPluginStabilityStates().size(), (int) entries.size() - 1); // the empty key is skipped

    PluginTypeList written;
    int id = 1;
    for (const auto& text : awkwardTexts())
    {
        written.addType (makeDescription (text, "CLAP", "/usr/lib/clap/" + text + juce::String (id) + ".clap", text, true, id));
        ++id;
    }
    // Written by JUCE directly, without the stored form, to give the catalogue a cache it did not
    // write itself.
    ASSERT_TRUE (written.createXml()->writeTo (catalogue.pluginCacheFile, catalogueFormat()));
    catalogue.loadKnownPluginListCache();
    juce::KnownPluginList reference;
    reference.recreateFromXml (*juce::parseXML (catalogue.pluginCacheFile));
    // Both lists come from the same file, and comparing them as XML covers each field that
    // createXml writes, as well as the order of the entries.
    EXPECT_EQ (catalogue.knownPluginList.createXml()->toString(), reference.createXml()->toString());
}

// Damage that leaves the structure or the root in doubt has to make the whole parse fail, unlike
// damaged text inside one entry, which the next test covers. The checks at the end pin the limits
// from the accepted side.
TEST (CatalogueXml, MalformedDocumentsAreRefusedWhole)
{
    // Exactly 64 nested elements, the deepest document that still reads. Wrapped in one more R it
    // becomes the refused case of 65.
    const std::string deep64 = [] {
        std::string s;
        for (int i = 0; i < 64; ++i)
            s += "<E>";
        for (int i = 0; i < 64; ++i)
            s += "</E>";
        return s;
    }();
    // The NUL case passes its length of 14 (6 for the open tag, 1 for the NUL, 7 for the close
    // tag), because a string built from the bare literal would end at the NUL and test something
    // else.
    const std::pair<const char*, std::string> refused[] = {
        { "nothing", "" },
        { "only blanks and a comment", "  <!-- x -->  " },
        { "text before the root", "junk <ROOT/>" },
        { "root never closed", "<ROOT><ENTRY key=\"1\"/>" },
        { "close tag of another element", "<ROOT><ENTRY></ROOT></ENTRY>" },
        { "close tag with junk", "<ROOT></ROOT x>" },
        { "a second root", "<ROOT/><ROOT/>" },
        { "a DOCTYPE", "<!DOCTYPE x SYSTEM \"/dev/zero\"><ROOT/>" },
        { "an ENTITY inside", "<ROOT><!ENTITY x \"y\"></ROOT>" },
        { "an unknown entity in text", "<ROOT>&copy;</ROOT>" },
        { "an unknown entity in the root's own value", "<ROOT version=\"&nbsp;\"><ENTRY key=\"1\"/></ROOT>" },
        { "bytes that are not UTF-8 in the root's tag", "<ROOT a=\"\xff\"/>" },
        { "bytes that are not UTF-8 between entries", "<ROOT><ENTRY key=\"1\"/>\xff<ENTRY key=\"2\"/></ROOT>" },
        { "a '<' inside a value", "<ROOT><ENTRY key=\"a<b\"/></ROOT>" },
        { "a value never closed", "<ROOT><ENTRY key=\"abc/></ROOT>" },
        { "an attribute without a value", "<ROOT><ENTRY key/></ROOT>" },
        { "an unquoted value", "<ROOT><ENTRY key=abc/></ROOT>" },
        { "a blank before the tag name", "<ROOT>< ENTRY/></ROOT>" },
        { "a comment never closed", "<ROOT><!-- x </ROOT>" },
        { "CDATA outside the root", "<![CDATA[x]]><ROOT/>" },
        { "a processing instruction after the root began", "<ROOT><?pi x?></ROOT>" },
        { "65 levels of nesting", "<R>" + deep64 + "</R>" },
        { "a NUL byte", std::string ("<ROOT>\0</ROOT>", 14) },
        { "a control character", "<ROOT>\x01</ROOT>" },
        { "a control character in a comment", "<ROOT><!-- \x02 --></ROOT>" },
        { "a comment never closed after the root", "<ROOT/><!-- x" },
    };
    for (const auto& [what, text] : refused)
        EXPECT_FALSE (readWithOurReader (text).ok) << what;

    // The edges that still read.
    EXPECT_TRUE (readWithOurReader (deep64).ok) << "64 levels";
    EXPECT_TRUE (readWithOurReader ("<ROOT/>").ok) << "an empty root";
    // Only the written form differs from a refused case: a raw control byte breaks the document,
    // the same kind of character as a numeric reference is read.
    EXPECT_TRUE (readWithOurReader ("<ROOT><ENTRY key=\"&#7;&#x1F;\"/></ROOT>").ok) << "control characters by reference";
    FlatXmlLimits three;
    // The root counts towards the limit. R with two E makes 3 elements and passes, a third E makes
    // 4 and fails. The numbers 15 and 19 in the calls are the byte lengths of the two texts.
    three.maxElements = 3;
    EXPECT_TRUE (parseFlatXml ("<R><E/><E/></R>", 15, [] (int, const FlatXmlElement&) { return true; }, three));
    EXPECT_FALSE (parseFlatXml ("<R><E/><E/><E/></R>", 19, [] (int, const FlatXmlElement&) { return true; }, three))
        << "element limit";
}

TEST (CatalogueXml, AnEntryWithDamagedTextIsLeftOutAloneAndTheOthersRead)
{
    // What a hand, another program or an earlier version of this one (whose writer turned a
    // Latin-1 byte into a reference beyond Unicode and a lone surrogate into a reference to it)
    // can leave in one entry: the entries before and after it still read.
    const std::pair<const char*, std::string> damaged[] = {
        { "an unknown entity", "key=\"&nbsp;\"" },
        { "a bare ampersand", "key=\"a & b\"" },
        { "a reference to NUL", "key=\"&#0;\"" },
        { "a reference to a surrogate", "key=\"&#xD800;\"" },
        { "a reference to a surrogate in decimal, as JUCE writes one", "key=\"Sine &#55296;\"" },
        { "a reference beyond Unicode", "key=\"&#x110000;\"" },
        { "a reference without digits", "key=\"&#;\"" },
        { "a reference with a letter", "key=\"&#1a;\"" },
        { "a reference never ended", "key=\"&#65\"" },
        { "bytes that are not UTF-8", "key=\"a\xff\"" },
        { "a Latin-1 byte as such", "key=\"/usr/lib/clap/Fl\xf6te.clap\"" },
        { "an overlong UTF-8 form", "key=\"\xc0\xaf\"" },
        { "a control character as such", "key=\"a\x01b\"" },
        { "a NUL byte", std::string ("key=\"a\0b\"", 9) },
        { "bytes that are not UTF-8 in an attribute's name", "k\xffy=\"1\"" },
    };
    for (const auto& [what, attributes] : damaged)
    {
        SCOPED_TRACE (what);
        // The damage sits between two good entries, so the check covers both sides: reading must
        // not stop at it, and the reader has to find the start of the next entry again after it.
        const auto text = "<ROOT>\r\n  <ENTRY key=\"first\"/>\r\n  <ENTRY " + attributes + "/>\r\n  <ENTRY key=\"last\"/>\r\n</ROOT>\r\n";
        const auto read = readWithOurReader (text);
        ASSERT_TRUE (read.ok);
        // Counted once per entry; this number is what the notice to the user is built on.
        EXPECT_EQ (read.leftOut, 1);
        ASSERT_EQ (read.children.size(), 2u);
        EXPECT_EQ (read.children[0].second.at ("key"), "first");
        EXPECT_EQ (read.children[1].second.at ("key"), "last");
    }

    // A damaged entry with children of its own closes as any other; deeper ones are not entries.
    const auto nested = readWithOurReader ("<R><E k=\"&bad;\"><F/></E><E k=\"2\"><F k=\"&bad;\"/></E></R>");
    // The first E is dropped together with its F. In the second E only the nested F is damaged,
    // which neither removes the entry nor raises the count, so one entry is left out and one
    // stays.
    ASSERT_TRUE (nested.ok);
    EXPECT_EQ (nested.leftOut, 1);
    ASSERT_EQ (nested.children.size(), 1u);
    EXPECT_EQ (nested.children[0].second.at ("k"), "2");
}

TEST (CatalogueXml, DocumentsReadTheSameWhateverPiecesTheyArriveIn)
{
    // The reader walks a file a piece at a time: a tag, a comment, an entity or a character cut at
    // any byte must read as the whole document does.
    std::vector<std::array<juce::String, 3>> entries;
    for (const auto& text : awkwardTexts())
        entries.push_back ({ text.isEmpty() ? juce::String ("k") : text, "ok", text });
    auto document = stabilityDocumentByJuce (entries);
    // The 18 is the length of the root's open tag, so the comment and the CDATA section land
    // directly behind it. The entry-like text inside the CDATA must not be taken for markup,
    // wherever the cut falls.
    document.insert (document.find ("<PLUGIN_STABILITY>") + 18, "<!-- a comment -->\r\n<![CDATA[ <x> ]]>");
    // Searched for after the first insertion, so the shifted positions do not matter. The damaged
    // entry goes in front of a good one, which makes the count of left-out entries part of what
    // each cut has to reproduce.
    document.insert (document.find ("  <ENTRY key=\"plain\""), "  <ENTRY key=\"&bogus;\" state=\"x\"/>\r\n");

    CatalogueFixture f;
    const auto file = f.data ("pieces.xml");
    ASSERT_TRUE (file.replaceWithData (document.data(), document.size()));
    std::vector<juce::String> whole;
    int wholeLeftOut = 0;
    // Reads the uncut file once; this result, not JUCE's, is the reference for the cuts below.
    ASSERT_TRUE (readOwnFlatXmlFile (file, [&whole] (int depth, const FlatXmlElement& e) {
        if (depth == 1)
            whole.push_back (e.getString ("key") + "|" + e.getString ("reason"));
        return true;
    }, &wholeLeftOut));
    // The ten good entries are all there, and the damaged one shows up only in the count.
    EXPECT_EQ (whole.size(), entries.size());
    EXPECT_EQ (wholeLeftOut, 1);

    // Every split of the same bytes into two pieces, fed through the file reader's own path.
    for (size_t cut = 0; cut <= document.size(); ++cut)
    {
        // Fresh for each cut. The cuts run from 0 to the full size inclusive, so the first and the
        // last one leave one of the two pieces empty.
        std::vector<juce::String> read;
        int leftOut = 0;
        const bool ok = parseFlatXmlInPiecesForTesting (document, { cut }, [&read] (int depth, const FlatXmlElement& e) {
            if (depth == 1)
                read.push_back (e.getString ("key") + "|" + e.getString ("reason"));
            return true;
        }, &leftOut);
        // Stops at the first cut that fails, since the same fault would otherwise be reported
        // again for many of the cuts after it.
        ASSERT_TRUE (ok) << "cut at " << cut;
        ASSERT_EQ (read, whole) << "cut at " << cut;
        ASSERT_EQ (leftOut, 1) << "cut at " << cut;
    }
}

// Sets the two kinds of damage side by side at file level: a damaged entry costs only itself and
// the file is repaired on disk, while a document without its end changes nothing in memory and
// loses its place on disk.
TEST (CatalogueXml, AFileBrokenPartWayIsSetAsideAndAFileWithOneDamagedEntryKeepsTheRest)
{
    // 1,000 good entries, then the text of the last one damaged: that one entry goes, with a
    // notice, and the file is written again without it (the notice comes once).
    std::vector<std::array<juce::String, 3>> entries;
    for (int i = 0; i < 1000; ++i)
        entries.push_back ({ "/usr/lib/vst3/P" + juce::String (i) + ".vst3", "warn", "history-crash" });
    auto text = stabilityDocumentByJuce (entries);
    // Thirty bytes from the end lies inside the last reason. Behind that value come the quote,
    // "/>", a CRLF, the 19 characters of the close tag and a CRLF, 26 bytes in all, so the
    // insertion gives "history-c&bogus;rash".
    text.insert (text.size() - 30, "&bogus;");

    CatalogueFixture f;
    (void) corvanta::takeDamagedFileNotices();
    auto& catalogue = f.reopen();
    ASSERT_TRUE (catalogue.pluginStabilityFile.replaceWithData (text.data(), text.size()));
    catalogue.loadPluginStability();
    EXPECT_EQ (catalogue.getPluginStabilityStates().size(), 999);
    EXPECT_EQ (catalogue.getStabilityReasonForKey ("/usr/lib/vst3/P998.vst3"), "history-crash");
    // P999 held the damaged reason. The entry is gone altogether and not kept with an empty
    // reason, as the count of 999 shows.
    EXPECT_EQ (catalogue.getStabilityReasonForKey ("/usr/lib/vst3/P999.vst3"), "");
    // Taking the notices also empties the store. That is why the test drains it at the start and
    // expects nothing after the second load.
    auto notices = corvanta::takeDamagedFileNotices();
    ASSERT_EQ (notices.size(), 1);
    EXPECT_EQ (notices[0], "plugin-stability.xml: 1 entry could not be read (damaged text) and was left out; everything else in it was read.");
    // Drops P999 from the expected data, so the next check proves that loading itself rewrote the
    // file with the remaining 999 entries.
    entries.pop_back();
    EXPECT_EQ (catalogue.pluginStabilityFile.loadFileAsString().toStdString(), stabilityDocumentByJuce (entries));
    // Loads the rewritten file with a new catalogue. The earlier reference ends here, hence the
    // access through f.catalogue below.
    f.reopen().loadPluginStability();
    EXPECT_EQ (f.catalogue->getPluginStabilityStates().size(), 999);
    EXPECT_TRUE (corvanta::takeDamagedFileNotices().isEmpty());

    // A document cut short is broken as a whole: the list keeps what it had, the file is set aside.
    auto& cacheCatalogue = f.reopen();
    PluginTypeList written;
    for (int i = 0; i < 1000; ++i)
        written.addType (makeDescription ("P" + juce::String (i), "VST3", "/usr/lib/vst3/P" + juce::String (i) + ".vst3"));
    auto cache = written.createXml()->toString (catalogueFormat()).toStdString();
    // Takes away the end of the root's close tag, so the root is never closed although nearly all
    // the entries before it are intact.
    cache.resize (cache.size() - 20);
    // Put into the list before loading, to show whether a failed load touches what is already in
    // memory.
    cacheCatalogue.knownPluginList.addType (makeDescription ("Held", "VST3", "/usr/lib/vst3/Held.vst3"));
    ASSERT_TRUE (cacheCatalogue.pluginCacheFile.replaceWithData (cache.data(), cache.size()));
    cacheCatalogue.loadKnownPluginListCache();
    // The good entries in front of the cut must not show up: a load may change the list only once
    // the whole document has been read. The assertion also guards the access to the first element
    // below.
    ASSERT_EQ (cacheCatalogue.knownPluginList.getNumTypes(), 1);
    EXPECT_EQ (cacheCatalogue.knownPluginList.getTypes()[0].name, "Held");
    // Set aside means that the file no longer lies under its own name, so a later load does not
    // meet the same broken document again.
    EXPECT_FALSE (cacheCatalogue.pluginCacheFile.exists());
    notices = corvanta::takeDamagedFileNotices();
    ASSERT_EQ (notices.size(), 1);
    EXPECT_TRUE (notices[0].contains ("plugin-cache.xml could not be read (plugin-cache.xml is not well-formed XML of this program)"))
        << notices[0];
}

// Order in the file, the spelling of keys and the merging of keys that differ only in letter case
// have to survive loading, saving and removal. The fixed point is a byte comparison with what JUCE
// would write for the merged entries.
TEST (CatalogueXml, StabilityFileKeepsItsOrderAndCaseRulesThroughLoadAndSave)
{
    CatalogueFixture f;
    auto& catalogue = f.reopen();
    // File order is not key order; one key twice in other letter case (the first spelling stays,
    // the last value wins, as the maps always compared keys).
    const std::vector<std::array<juce::String, 3>> entries = {
        { "/z/Last.vst3", "ok", "" },
        { "VST3-Alpha-1a2b-7", "warn", "history-crash; history-slow-load" },
        { "/a/First.vst3", "untested", "" },
        { "/Z/LAST.VST3", "warn", "sandbox-timeout" },
    };
    const auto text = stabilityDocumentByJuce (entries);
    ASSERT_TRUE (catalogue.pluginStabilityFile.replaceWithData (text.data(), text.size()));
    catalogue.loadPluginStability();
    EXPECT_EQ (catalogue.getStabilityStateForKey ("/z/last.vst3"), "warn");
    EXPECT_EQ (catalogue.getStabilityReasonForKey ("/Z/Last.VST3"), "sandbox-timeout");

    catalogue.savePluginStability();
    // The fourth entry is folded into the first: it keeps the place and spelling of "/z/Last.vst3"
    // but takes "warn" and "sandbox-timeout" from "/Z/LAST.VST3". The others follow in file order,
    // not sorted.
    const auto expected = stabilityDocumentByJuce ({ { "/z/Last.vst3", "warn", "sandbox-timeout" }, entries[1], entries[2] });
    EXPECT_EQ (catalogue.pluginStabilityFile.loadFileAsString().toStdString(), expected);

    // A key removed on restore goes from both maps; the index still finds the keys after it.
    catalogue.resetPluginStabilityOnRestore ("VST3-Alpha-1a2b-7");
    // A key that is not known answers with an empty state.
    EXPECT_EQ (catalogue.getStabilityStateForKey ("VST3-Alpha-1a2b-7"), "");
    EXPECT_EQ (catalogue.getStabilityStateForKey ("/A/FIRST.vst3"), "untested");
    // Two are left, "/z/Last.vst3" and "/a/First.vst3". The second has an empty reason and still
    // counts, so the reasons hold an entry for each key and not only for those with a text.
    EXPECT_EQ (catalogue.getPluginStabilityReasons().size(), 2);
}

// The key comparison depends on lowerCaseKey giving exactly what toLowerCase gives; where they
// differed, a key could be missed or stored twice. The samples mix plain ASCII, text already in
// lower case, and letters from other alphabets.
TEST (CatalogueXml, LowerCaseKeyIsJucesLowerCase)
{
    // The literal is split after \x9f because a hexadecimal escape takes in each hexadecimal digit
    // that follows, and the "e" of the next piece is one.
    for (const auto* utf8 : { "", "already lower /usr/lib/x.vst3", "/Library/Audio/VST3/Synth.VST3", "MIXED Case 123 !?",
                              "\xc3\x86\xc3\x98\xc3\x85 \xce\xa3\xce\x9b \xd0\x96", "Stra\xc3\x9f" "e \xc4\xb0 \xf0\x9f\x8e\xb9 X" })
    {
        const auto text = juce::String::fromUTF8 (utf8);
        EXPECT_EQ (lowerCaseKey (text), text.toLowerCase()) << utf8;
    }
}

// Checks the validation against juce::File::exists, path by path: whatever shortcut it takes
// through folder listings, the entries it keeps have to be those whose path exists.
TEST (KnownPluginCache, ValidationAgreesWithFileExistsForEveryPathShape)
{
    CatalogueFixture f;
    auto& catalogue = f.reopen();
    const auto root = f.temp.file ("plugins");
    const auto listed = root.getChildFile ("Listed"); // enough entries to be listed once
    listed.createDirectory();
    const auto present = listed.getChildFile ("Present.vst3");
    // A plugin can be a folder as well as a file, so this one is a directory and File.clap a plain
    // file.
    present.createDirectory();
    listed.getChildFile ("File.clap").create();
    ASSERT_EQ (::symlink (present.getFullPathName().toRawUTF8(), listed.getChildFile ("Link.vst3").getFullPathName().toRawUTF8()), 0);
    // A listing of the folder names this link, yet File::exists follows it to a target that is not
    // there and says no. Finding the name alone is therefore not enough.
    ASSERT_EQ (::symlink ("/no/such/target", listed.getChildFile ("Dangling.vst3").getFullPathName().toRawUTF8()), 0);
    const auto aFile = root.getChildFile ("NotAFolder");
    aFile.create();

    juce::StringArray paths;
    // The last name differs from the first only in letter case, so whether it exists depends on
    // the file system. The expectation is asked from juce::File below and not fixed here.
    for (const auto* name : { "Present.vst3", "File.clap", "Link.vst3", "Dangling.vst3", "Absent.vst3", "present.vst3" })
        paths.add (listed.getChildFile (name).getFullPathName());
    for (int i = 0; i < 6; ++i)
        paths.add (root.getChildFile ("GoneFolder").getChildFile ("P" + juce::String (i) + ".vst3").getFullPathName());
    // Joined as text under a plain file: the parent exists but cannot hold anything, so these
    // paths have to count as missing.
    for (int i = 0; i < 5; ++i)
        paths.add (aFile.getFullPathName() + "/P" + juce::String (i) + ".vst3");
    paths.add (present.getFullPathName() + "/");                         // trailing slash
    paths.add (listed.getFullPathName() + "/../Listed/Present.vst3");    // juce::File resolves ".."
    paths.add (listed.getFullPathName() + "//File.clap");
    paths.add (root.getFullPathName() + "/Lone.vst3");                   // asked on its own
    paths.add (present.getFullPathName());                               // the same path twice

    int id = 1;
    for (const auto& path : paths)
    {
        // Each entry has its own unique id, so even the path given twice belongs to two different
        // descriptions.
        catalogue.knownPluginList.addType (makeDescription ("P" + juce::String (id), "VST3", path, "M", true, id));
        ++id;
    }
    const int removed = catalogue.validateStoredPlugins();

    int expectedRemoved = 0;
    juce::StringArray kept;
    for (const auto& type : catalogue.knownPluginList.getTypes())
        kept.add (type.fileOrIdentifier);
    for (const auto& path : paths)
    {
        // Asked after the validation ran; the folder does not change in between, so the answer is
        // the one the validation should have reached.
        const bool exists = juce::File (path).exists();
        expectedRemoved += exists ? 0 : 1;
        // Compares the paths exactly as they were given, so an entry that stays also has to keep
        // its spelling, with its trailing slash, ".." or double slash.
        EXPECT_EQ (kept.contains (path), exists) << path;
    }
    EXPECT_EQ (removed, expectedRemoved);
    // Guards against a run in which hardly anything was missing: the 6 paths in the absent folder
    // and the 5 under the plain file already make 11.
    EXPECT_GT (removed, 10);
}
