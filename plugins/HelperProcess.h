#pragma once

// Starting and ending the helper program CorvantaPluginScan.

#include <juce_core/juce_core.h>

#include <memory>

/** The helper beside the program `executable` or in its development build folders (the first of
    seven places that holds a file); `executable` itself when none does, since the program accepts
    the helper's scan command line too. Callers pass the running program's own file. */
juce::File findPluginScanHelper (const juce::File& executable);

/** Starts `arguments` (program first) with no pipes read: the output goes nowhere, so a chatty
    plugin can never stall on a full pipe. Empty when the program is not an executable file or the
    start fails. */
std::unique_ptr<juce::ChildProcess> startHelperProcess (const juce::StringArray& arguments);

/** Kills a still-running helper and waits for it, so no zombie is left; then drops it. */
void killAndReapHelper (std::unique_ptr<juce::ChildProcess>& process);

/** The caption of the button that opens and closes the plugin-scan panel. */
juce::String pluginScanToggleText (bool open);
