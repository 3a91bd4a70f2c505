/*
 * Picks the CLAP or VST3 side by a path's extension and forwards counting and creation to it. The
 * one thing kept between calls is a message text: createPlugin clears it and passes it by
 * reference for the chosen side to fill, and lastError reads it back. Counting neither reads nor
 * changes it.
 */
#include "pluginhost/PluginHost.h"

#include "pluginhost/Vst3Plugin.h"

namespace ph
{
// Only the last path component counts: "Synth.vst3" gives Vst3, but "Synth.vst3/" has an empty
// filename after the slash and gives Unknown.
PluginFormat detectPluginFormat (const std::filesystem::path& path)
{
    // Byte for byte on purpose: ".CLAP" is not a CLAP file to this library.
    const auto extension = path.extension().string();

    if (extension == ".clap")
        return PluginFormat::Clap;
    if (extension == ".vst3")
        return PluginFormat::Vst3;
    if (extension == ".component")
        return PluginFormat::AudioUnit;
    return PluginFormat::Unknown;
}

struct PluginHost::Impl
{
    std::string lastError;
};

PluginHost::PluginHost() : impl (std::make_unique<Impl>()) {}
PluginHost::~PluginHost() = default;
PluginHost::PluginHost (const PluginHost& other) : impl (std::make_unique<Impl> (*other.impl)) {}

PluginHost& PluginHost::operator= (const PluginHost& other)
{
    if (this != &other)
        impl = std::make_unique<Impl> (*other.impl);
    return *this;
}

// A moved-from host gets a fresh record so that it stays usable.
PluginHost::PluginHost (PluginHost&& other) noexcept : impl (std::move (other.impl))
{
    // A noexcept constructor must not let bad_alloc out. If this allocation fails, other.impl
    // stays null, which createPlugin repairs and lastError reads as an empty text.
    try { other.impl = std::make_unique<Impl>(); } catch (...) {}
}

PluginHost& PluginHost::operator= (PluginHost&& other) noexcept
{
    if (this != &other)
    {
        impl = std::move (other.impl);
        try { other.impl = std::make_unique<Impl>(); } catch (...) {}
    }
    return *this;
}

uint32_t PluginHost::countPlugins (const std::string& path)
{
    switch (detectPluginFormat (path))
    {
        case PluginFormat::Clap: return countClapPlugins (path);
        case PluginFormat::Vst3: return countVst3Plugins (path);
        case PluginFormat::AudioUnit:
        case PluginFormat::Unknown: break;
    }
    return 0;
}

std::shared_ptr<IPlugin> PluginHost::createPlugin (const std::string& path, uint32_t index)
{
    if (impl == nullptr)
        impl = std::make_unique<Impl>();

    // Cleared before the format is known, so a success never shows the text of an earlier failure.
    impl->lastError.clear();

    switch (detectPluginFormat (path))
    {
        case PluginFormat::Clap: return createClapPlugin (path, index, impl->lastError);
        case PluginFormat::Vst3: return createVst3Plugin (path, index, impl->lastError);
        case PluginFormat::AudioUnit:
        case PluginFormat::Unknown: break;
    }

    impl->lastError = "Unbekanntes Plugin-Format: " + std::filesystem::path (path).extension().string();
    return {};
}

std::string PluginHost::lastError() const
{
    return impl != nullptr ? impl->lastError : std::string();
}
} // namespace ph
