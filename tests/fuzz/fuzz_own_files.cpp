// One input is a file the program wrote for itself and reads back at start-up (settings, plugin
// lists, stability, preferences, quarantine descriptions, the helpers' key=value files): the
// bounded XML reader, the catalogue's own reader (whole and fed in two pieces), the own-file
// readers that set a damaged file aside or leave a line out, the stored form of texts, and the
// helper reader.

#include "FuzzSupport.h"

#include "base/BoundedText.h"
#include "plugins/CatalogueXml.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    static const auto folder = corvanta::fuzz::scratchFolder();

    if (auto xml = corvanta::parseBoundedXml (reinterpret_cast<const char*> (data), size))
        (void) xml->toString();

    // Every attribute of every entry taken back from its stored form, as the catalogue's loaders do.
    const FlatXmlVisitor visit = [] (int, const FlatXmlElement& element) {
        for (const auto& attribute : element.attributes)
            (void) element.getString (attribute.name).trim().toLowerCase();
        return true;
    };
    const std::string document (reinterpret_cast<const char*> (data), size);
    (void) parseFlatXml (document.data(), document.size(), visit);
    if (size > 0)
        (void) parseFlatXmlInPiecesForTesting (document, { (size_t) data[0] * size / 256 }, visit);
    // Any bytes come back from their stored form, and the text made of them is one JUCE may step through.
    if (corvanta::bytesFromStored (corvanta::storedTextBytes (document)) != document)
        std::abort();
    if (corvanta::isWellFormedUtf8 (document.data(), document.size()))
        (void) corvanta::storedText (corvanta::textFromStored (juce::String::fromUTF8 (document.data(), (int) document.size())).substring (1).trim());
    (void) corvanta::holdableTextFromBytes (document).substring (1).trim().toLowerCase();

    const auto file = folder.getChildFile ("own.xml");
    corvanta::fuzz::writeInput (file, data, size);
    (void) corvanta::readOwnXmlFile (file);
    corvanta::fuzz::writeInput (file, data, size);
    if (const auto text = corvanta::readOwnTextFile (file))
        for (const auto& line : juce::StringArray::fromLines (*text))
            (void) line.upToFirstOccurrenceOf ("=", false, false).trim();
    corvanta::fuzz::writeInput (file, data, size);
    (void) juce::StringArray::fromLines (corvanta::helperFileText (file));
    corvanta::fuzz::writeInput (file, data, size);
    if (const auto lines = corvanta::readOwnTextLines (file, pluginLineFileLimits()))
        for (const auto& line : *lines)
            (void) line.fromLastOccurrenceOf (" | ", false, false).trim();
    corvanta::fuzz::writeInput (file, data, size);
    (void) readOwnFlatXmlFile (file, visit);

    // Files set aside pile up in the scratch folder otherwise.
    for (const auto& aside : folder.findChildFiles (juce::File::findFiles, false, "own.xml.damaged-*"))
        aside.deleteFile();
    (void) corvanta::takeDamagedFileNotices();
    return 0;
}
