#pragma once

// VST3 side of the plugin host: one processor class of a VST3 module (a Linux bundle
// "X.vst3/Contents/x86_64-linux/X.so", or a plain shared library named "X.vst3"), hosted in
// process behind ph::IPlugin. Standard types only, like the rest of the library's interface.

#include <cstdint>
#include <memory>
#include <string>

namespace ph
{
class IPlugin;

/** The number of classes of category "Audio Module Class" in the module's factory; 0 when the
    module cannot be loaded. */
uint32_t countVst3Plugins (const std::string& path);

/** Creates class number index among the module's "Audio Module Class" classes, in factory order.
    On failure: an empty pointer and one message in error. */
std::shared_ptr<IPlugin> createVst3Plugin (const std::string& path, uint32_t index, std::string& error);
} // namespace ph
