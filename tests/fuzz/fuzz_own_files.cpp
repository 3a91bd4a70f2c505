// One input is a file the program wrote for itself and reads back at start-up (settings, plugin
// lists, stability, preferences, quarantine descriptions, the helpers' key=value files): the
// bounded XML reader, the own-file readers that set a damaged file aside, the catalogue's flat
// XML reader of plugin-cache.xml and plugin-stability.xml, and the helper reader.

#include "FuzzSupport.h"

#include "base/BoundedText.h"
#include "plugins/CatalogueXml.h"

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    static const auto folder = corvanta::fuzz::scratchFolder();

    if (auto xml = corvanta::parseBoundedXml (reinterpret_cast<const char*> (data), size))
        (void) xml->toString();

    const auto file = folder.getChildFile ("own.xml");
    corvanta::fuzz::writeInput (file, data, size);
    (void) corvanta::readOwnXmlFile (file);
    corvanta::fuzz::writeInput (file, data, size);
    if (const auto text = corvanta::readOwnTextFile (file))
        for (const auto& line : juce::StringArray::fromLines (*text))
            (void) line.upToFirstOccurrenceOf ("=", false, false).trim();
    corvanta::fuzz::writeInput (file, data, size);
    (void) juce::StringArray::fromLines (corvanta::helperFileText (file));

    // The catalogue reads each plugin's attributes as the visitor meets its element.
    const auto visit = [] (int depth, const FlatXmlElement& element)
    {
        if (depth == 1 && element.hasTag ("PLUGIN"))
            for (const auto* name : { "name", "file", "uniqueId", "isInstrument", "state", "reason" })
                (void) element.getString (name).length();
        (void) element.getBool ("isInstrument", false);
    };
    (void) parseFlatXml (reinterpret_cast<const char*> (data), size, visit);
    corvanta::fuzz::writeInput (file, data, size);
    (void) readOwnFlatXmlFile (file, visit);

    // Files set aside pile up in the scratch folder otherwise.
    for (const auto& aside : folder.findChildFiles (juce::File::findFiles, false, "own.xml.damaged-*"))
        aside.deleteFile();
    (void) corvanta::takeDamagedFileNotices();
    return 0;
}
