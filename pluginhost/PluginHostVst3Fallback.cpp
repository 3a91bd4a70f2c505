// Temporary weak stand-ins for the VST3 side until Vst3Plugin.cpp provides the real functions.
#include "pluginhost/PluginHost.h"

namespace ph
{
__attribute__ ((weak)) std::shared_ptr<IPlugin> createVst3Plugin (const std::string&, uint32_t, std::string& error)
{
    error = "VST3-Hosting nicht verfügbar";
    return {};
}

__attribute__ ((weak)) uint32_t countVst3Plugins (const std::string&)
{
    return 0;
}
} // namespace ph
