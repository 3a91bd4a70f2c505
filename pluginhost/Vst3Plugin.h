#pragma once

// VST3 side of the plugin host: one processor class of a VST3 module (a Linux bundle
// "X.vst3/Contents/x86_64-linux/X.so", or a plain shared library named "X.vst3"), hosted in
// process as ph::Vst3Plugin behind ph::IPlugin. Standard types only, like the rest of the
// library's interface; the SDK-facing helpers are in Vst3Module.h, Vst3HostClasses.h and
// Vst3RunLoop.h.
//
// Editors: the parent handle passed to openEditor is an X11 window id (cast to void*); the editor
// is embedded as "X11EmbedWindowID". Its file descriptors and timers are served by the JUCE
// message loop of this process (see Vst3RunLoop.h).

#include "pluginhost/PluginHost.h"

#include <cstdint>
#include <memory>
#include <string>

namespace ph
{
/** The number of classes of category "Audio Module Class" in the module's factory; 0 when the
    module cannot be loaded. */
uint32_t countVst3Plugins (const std::string& path);

/** Creates class number index among the module's "Audio Module Class" classes, in factory order.
    On failure: an empty pointer and one message in error. */
std::shared_ptr<IPlugin> createVst3Plugin (const std::string& path, uint32_t index, std::string& error);
} // namespace ph
