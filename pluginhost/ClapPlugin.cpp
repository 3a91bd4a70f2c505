// Placeholder until the CLAP host lands.
#include "pluginhost/PluginHost.h"

namespace ph
{
std::shared_ptr<IPlugin> createClapPlugin (const std::string&, uint32_t, std::string& error)
{
    error = "Kein clap_entry Symbol";
    return {};
}
uint32_t countClapPlugins (const std::string&) { return 0; }
bool probeClapPlugin (const std::string&, uint32_t, ClapProbeResult& result)
{
    result = {};
    return false;
}
} // namespace ph
