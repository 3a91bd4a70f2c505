#pragma once

// The helper program's command line: one job per process, chosen by its switches.
//   --scan-plugin <path> --scan-output <file> [--load-preflight] [--runtime-probe]
//   --runtime-host-plugin <path> --runtime-host-state <file> [--runtime-host-command <file>]
// Tokens are the program's argv entries as they came (see argumentTokens in base/CommandLine.h),
// so paths with spaces, tabs, line feeds or double quotes reach the jobs unchanged.

#include <juce_core/juce_core.h>

namespace corvanta
{
/** The two usage lines, each ending in a line feed. */
juce::String helperUsageText();

/** Parses the tokens and runs one job; returns the exit code:
    - runtime-host plugin and state given: the runtime host (the scan switches are then ignored);
    - else scan plugin and output given: the scan, written to the output file; 0;
    - else no token at all: the usage text on standard output; 2;
    - else the first token is scanned and the result printed on standard output; 0. */
int runCommandLineWorker (const juce::StringArray& tokens);
} // namespace corvanta
