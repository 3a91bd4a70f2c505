/*
 * Turns command-line input into tokens and decides from them what the program starts as.
 * chooseStartMode reads tokens through argumentAfter and hasSwitch, and no state is kept between
 * calls.
 */
#include "base/CommandLine.h"

namespace corvanta
{
juce::StringArray tokeniseCommandLine (const juce::String& commandLine)
{
    juce::StringArray tokens;
    tokens.addTokens (commandLine, " \n\r\t", "\"");
    tokens.trim();
    tokens.removeEmptyStrings (true);

    // addTokens leaves the quotes in the token. The length check keeps a lone quote from counting
    // as both ends, and a token of two quotes becomes empty here, after the empty ones were
    // dropped.
    for (auto& token : tokens)
        if (token.length() >= 2 && token.startsWithChar ('"') && token.endsWithChar ('"'))
            token = token.substring (1, token.length() - 1);

    return tokens;
}

juce::StringArray argumentTokens (const juce::StringArray& arguments)
{
    juce::StringArray tokens (arguments);
    // The false keeps entries made of blanks only.
    tokens.removeEmptyStrings (false);
    return tokens;
}

bool hasSwitch (const juce::StringArray& tokens, const juce::String& name)
{
    return tokens.contains (name, false);
}

juce::String argumentAfter (const juce::StringArray& tokens, const juce::String& name)
{
    for (int i = 0; i + 1 < tokens.size(); ++i)
        if (tokens[i] == name)
            return tokens[i + 1];
    return {};
}

StartMode chooseStartMode (const juce::StringArray& tokens)
{
    // A value after a switch implies the switch itself.
    auto hasPair = [&tokens] (const char* first, const char* second) {
        return argumentAfter (tokens, first).isNotEmpty() && argumentAfter (tokens, second).isNotEmpty();
    };
    if (hasPair ("--scan-plugin", "--scan-output"))
        return StartMode::pluginScan;
    if (hasPair ("--runtime-host-plugin", "--runtime-host-state"))
        return StartMode::runtimeHost;
    if (hasSwitch (tokens, "--stress-playback-engine"))
        return StartMode::stressPlaybackEngine;
    return StartMode::windowed;
}
} // namespace corvanta
