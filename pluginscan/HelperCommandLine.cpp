/*
 * Turns the helper program's tokens into one job and an exit code. runCommandLineWorker reads the
 * switches first, then tests the jobs in order: the runtime host, the scan to a file, the usage
 * text, and last a scan of the first token. A pair of switches counts only when both values are
 * present, so a lone half falls through to that last case.
 */
#include "pluginscan/HelperCommandLine.h"

#include "base/CommandLine.h"
#include "pluginscan/RuntimeHost.h"
#include "pluginscan/ScanJob.h"

#include <cstdio>

namespace corvanta
{
namespace
{
void printToStandardOutput (const juce::String& text)
{
    std::fputs (text.toRawUTF8(), stdout);
    std::fflush (stdout);
}
} // namespace

juce::String helperUsageText()
{
    return "Usage: CorvantaPluginScan --scan-plugin <path> --scan-output <file> [--load-preflight] [--runtime-probe]\n"
           "   or: CorvantaPluginScan --runtime-host-plugin <path> --runtime-host-state <file> [--runtime-host-command <file>]\n";
}

int runCommandLineWorker (const juce::StringArray& tokens)
{
    const auto scanPlugin = argumentAfter (tokens, "--scan-plugin");
    const auto scanOutput = argumentAfter (tokens, "--scan-output");
    const auto hostPlugin = argumentAfter (tokens, "--runtime-host-plugin");
    const auto hostState = argumentAfter (tokens, "--runtime-host-state");
    const auto hostCommand = argumentAfter (tokens, "--runtime-host-command");
    const bool loadPreflight = hasSwitch (tokens, "--load-preflight");
    const bool runtimeProbe = hasSwitch (tokens, "--runtime-probe");

    if (hostPlugin.isNotEmpty() && hostState.isNotEmpty())
        return runRuntimeHost (hostPlugin, hostState, hostCommand);

    if (scanPlugin.isNotEmpty() && scanOutput.isNotEmpty())
        return runScanJob (scanPlugin, scanOutput, loadPreflight, runtimeProbe);

    if (tokens.isEmpty())
    {
        printToStandardOutput (helperUsageText());
        return 2;
    }

    // Half a switch pair: the first token (usually a switch name) is scanned and fails visibly.
    printToStandardOutput (scanPluginFile (tokens[0], loadPreflight, runtimeProbe).joinIntoString ("\n") + "\n");
    // Returned whatever the scan found: the outcome is in the printed lines, not in the exit code.
    return 0;
}
} // namespace corvanta
