// One input is a file the program wrote for itself and reads back at start-up (settings, plugin
// lists, stability, preferences, quarantine descriptions, the helpers' key=value files): the
// bounded XML reader, the own-file readers that set a damaged file aside, and the helper reader.

#include "FuzzSupport.h"

#include "base/BoundedText.h"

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

    // Files set aside pile up in the scratch folder otherwise.
    for (const auto& aside : folder.findChildFiles (juce::File::findFiles, false, "own.xml.damaged-*"))
        aside.deleteFile();
    (void) corvanta::takeDamagedFileNotices();
    return 0;
}
