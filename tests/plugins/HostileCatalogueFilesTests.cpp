// The catalogue's own XML files as a crash, another version or a person may leave them: each
// loader meets a stray 0xFF byte, 100,000-deep nesting and a DOCTYPE naming a device, and the
// program starts with defaults, the damaged file set aside under a new name and told once.

#include "CatalogueTestSupport.h"

#include "base/BoundedText.h"
#include "common/ResourceBound.h"

#include <functional>
#include <string>

using namespace corvanta::test;

TEST (HostileCatalogueFiles, EachLoaderStartsWithDefaultsAndSetsTheFileAside)
{
    std::string deep;
    for (int i = 0; i < 100000; ++i)
        deep += "<ENTRY>";
    struct Loader
    {
        const char* name;
        std::function<juce::File (PluginCatalogue&)> file;
        std::function<void (PluginCatalogue&)> load;
        std::function<bool (PluginCatalogue&)> hasDefaults;
    };
    const Loader loaders[] = {
        { "plugin cache", [] (PluginCatalogue& c) { return c.pluginCacheFile; }, [] (PluginCatalogue& c) { c.loadKnownPluginListCache(); },
          [] (PluginCatalogue& c) { return c.knownPluginList.getNumTypes() == 0; } },
        { "stability", [] (PluginCatalogue& c) { return c.pluginStabilityFile; }, [] (PluginCatalogue& c) { c.loadPluginStability(); },
          [] (PluginCatalogue& c) { return c.getPluginStabilityStates().size() == 0; } },
        { "format preferences", [] (PluginCatalogue& c) { return c.pluginFormatPreferencesFile; },
          [] (PluginCatalogue& c) { c.loadPluginFormatPreferences(); }, [] (PluginCatalogue& c) { return c.pluginFormatPreferences.size() == 0; } },
        { "host flags", [] (PluginCatalogue& c) { return c.pluginHostFlagsFile; }, [] (PluginCatalogue& c) { c.loadPluginHostFlags(); },
          [] (PluginCatalogue& c) { return c.experimentalVst3LoadGate && ! c.experimentalVst3InitWorker; } },
    };
    const std::pair<const char*, std::string> contents[] = {
        { "stray 0xFF", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<PLUGIN_STABILITY><ENTRY key=\"a\xff\" state=\"ok\"/></PLUGIN_STABILITY>" },
        { "100,000-deep nesting", deep },
        { "DOCTYPE naming a device", "<!DOCTYPE x SYSTEM \"/dev/zero\"><KNOWNPLUGINS/>" },
    };
    for (const auto& loader : loaders)
        for (const auto& [what, text] : contents)
        {
            SCOPED_TRACE (std::string (loader.name) + ": " + what);
            CatalogueFixture f;
            (void) corvanta::takeDamagedFileNotices();
            const auto file = loader.file (*f.catalogue);
            ASSERT_TRUE (file.replaceWithData (text.data(), text.size()));
            const auto use = measureResources ([&] { loader.load (*f.catalogue); });
            EXPECT_LT (use.cpuSeconds, hostileCpuSeconds);
            EXPECT_LT (use.peakGrowthBytes, hostileMemoryBytes);
            EXPECT_TRUE (loader.hasDefaults (*f.catalogue));
            EXPECT_FALSE (file.exists());
            EXPECT_EQ (file.getParentDirectory().findChildFiles (juce::File::findFiles, false, file.getFileName() + ".damaged-*").size(), 1);
            EXPECT_EQ (corvanta::takeDamagedFileNotices().size(), 1);
        }
}
