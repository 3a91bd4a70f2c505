// plugin-cache.xml: the known-plugin list in the layout juce::KnownPluginList reads back
// ("KNOWNPLUGINS", one "PLUGIN" per type in list order, then "BLACKLISTED" with "id").

#include "plugins/KnownPluginCache.h"
#include "plugins/PluginCatalogue.h"
#include "plugins/PluginTextRules.h"

#include "base/AtomicFileWriter.h"
#include "base/BoundedText.h"

bool writeXmlDocumentAtomically (const juce::File& target, const juce::XmlElement& element)
{
    juce::XmlElement::TextFormat format; // XML declaration, CRLF, lines wrapped at 60
    format.newLineChars = "\r\n";
    format.lineWrapLength = 60;
    return corvanta::writeTextFileAtomically (target, element.toString (format));
}

std::unique_ptr<juce::XmlElement> readXmlDocument (const juce::File& file)
{
    return corvanta::readOwnXmlFile (file);
}

void PluginCatalogue::loadKnownPluginListCache()
{
    auto xml = readXmlDocument (pluginCacheFile);
    if (xml == nullptr)
        return;
    knownPluginList.recreateFromXml (*xml);

    // A damaged cache can hold a type that names no file or identifier: it can be neither loaded
    // nor quarantined, so it is not offered.
    knownPluginList.removeTypesIf ([] (const juce::PluginDescription& type) { return type.fileOrIdentifier.trim().isEmpty(); });
}

void PluginCatalogue::saveKnownPluginListCache()
{
    if (pluginCacheFile == juce::File())
        return;
    if (auto xml = knownPluginList.createXml())
        writeXmlDocumentAtomically (pluginCacheFile, *xml);
}

int PluginCatalogue::validateStoredPlugins()
{
    if (scanRunning)
        return 0;

    // Only absolute POSIX paths are checked; identifiers and foreign paths stay. One pass over the
    // list, one log write: a cache of many thousands of gone plugins is cleared in linear time.
    const auto gone = knownPluginList.removeTypesIf ([] (const juce::PluginDescription& type) {
        return type.fileOrIdentifier.startsWith ("/") && ! juce::File (type.fileOrIdentifier).exists();
    });
    juce::StringArray logLines;
    for (const auto& type : gone)
        logLines.add ("validateStoredPlugins: removed missing entry " + type.fileOrIdentifier + " (" + type.pluginFormatName
                      + " / " + type.name + ")");
    appendHostDiagnosticsLogLines (logLines); // nothing when no line

    if (! gone.isEmpty())
    {
        saveKnownPluginListCache();
        juce::WeakReference<PluginCatalogue> self (this);
        juce::MessageManager::callAsync ([self] {
            if (auto* catalogue = self.get())
                catalogue->hooks->refreshPluginChooser();
        });
    }
    return gone.size();
}
