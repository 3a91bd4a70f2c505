#pragma once

// The main program's command line: tokens and switch values.

#include <juce_core/juce_core.h>

namespace corvanta
{
/** Splits the command-line parameters into tokens: breaks at space, tab, CR and LF except inside
    double quotes, trims each token and drops empty ones. A token that is one quoted stretch
    ("/a b/X.vst3") loses its outer quotes, so a path with a space reaches the worker usable. */
juce::StringArray tokeniseCommandLine (const juce::String& commandLine);

/** The program's arguments as tokens: one token per argv entry, exactly as it came, with only
    empty entries dropped. Both programs take their switches this way, so a path holding a space,
    a tab, a line feed or a double quote arrives whole (JUCE's joined command line would split it). */
juce::StringArray argumentTokens (const juce::StringArray& arguments);

/** True when some token equals the switch exactly (letter case counts). */
bool hasSwitch (const juce::StringArray& tokens, const juce::String& name);

/** The token after the first occurrence of the switch; empty when the switch is missing or is
    the last token. */
juce::String argumentAfter (const juce::StringArray& tokens, const juce::String& name);
/** What a start with these tokens does, checked in this order: a plugin scan (needs both
    --scan-plugin and --scan-output values), a runtime host (--runtime-host-plugin and
    --runtime-host-state), the playback-engine stress test, else the windowed editor. */
enum class StartMode
{
    pluginScan,
    runtimeHost,
    stressPlaybackEngine,
    windowed
};

StartMode chooseStartMode (const juce::StringArray& tokens);
} // namespace corvanta
