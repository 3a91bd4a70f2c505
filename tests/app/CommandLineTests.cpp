/*
 * Checks how the start-up command line becomes a start mode. Raw text goes through
 * tokeniseCommandLine, and the resulting tokens feed argumentAfter, which picks a switch's value,
 * and chooseStartMode, which picks the mode. The table-driven tests stream the command line into
 * each failure, so a failing row can be told from the others.
 */
#include "base/CommandLine.h"

#include <gtest/gtest.h>

using namespace corvanta;

TEST (CommandLine, TokensBreakAtWhiteSpaceOutsideQuotesAndLoseTheirOuterQuotes)
{
    const auto tokens = tokeniseCommandLine ("  --scan-plugin \"/a b/X.vst3\"\t--scan-output\r\n/tmp/out.txt  ");
    ASSERT_EQ (tokens.size(), 4);
    EXPECT_EQ (tokens[0], "--scan-plugin");
    EXPECT_EQ (tokens[1], "/a b/X.vst3");
    EXPECT_EQ (tokens[2], "--scan-output");
    EXPECT_EQ (tokens[3], "/tmp/out.txt");
}

TEST (CommandLine, BlankTokensAreDroppedButAQuotedBlankStays)
{
    // Blanks are judged before the quotes come off, so a quoted blank is a token of its own.
    EXPECT_EQ (tokeniseCommandLine ("\"   \" a"), juce::StringArray ({ "   ", "a" }));
    EXPECT_EQ (tokeniseCommandLine ("   \t  ").size(), 0);
}

TEST (CommandLine, ArgumentAfterTakesTheTokenAfterTheFirstOccurrence)
{
    struct Case
    {
        const char* commandLine;
        const char* name;
        const char* expected;
    };
    // The next token is taken whatever it looks like: in the last row "--scan-output" is the value
    // of "--scan-plugin" although it is a switch itself. A missing switch and a switch without a
    // value both give an empty string, so callers can't tell them apart.
    const Case cases[] = {
        { "--scan-output a --scan-output b", "--scan-output", "a" },
        { "--scan-plugin x --scan-output", "--scan-output", "" }, // last token: no value
        { "--scan-plugin x", "--scan-output", "" },               // missing
        { "--SCAN-PLUGIN x", "--scan-plugin", "" },               // letter case counts
        { "--scan-plugin \"/a b/X.vst3\" --scan-output o", "--scan-plugin", "/a b/X.vst3" },
        { "--scan-plugin --scan-output o", "--scan-plugin", "--scan-output" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (argumentAfter (tokeniseCommandLine (c.commandLine), c.name), juce::String (c.expected)) << c.commandLine;
}

TEST (CommandLine, StartModeNeedsBothValuesOfAPairAndPrefersTheScan)
{
    struct Case
    {
        const char* commandLine;
        StartMode expected;
    };
    // Rows with several switches fix the precedence: scan, then runtime host, then playback
    // stress. A pair lacking its second half is passed over, so "--runtime-host-plugin /x.vst3
    // --stress-playback-engine" falls through to the stress mode.
    const Case cases[] = {
        { "", StartMode::windowed },
        { "--scan-plugin \"/a b/X.vst3\" --scan-output /tmp/r.txt", StartMode::pluginScan },
        { "--scan-plugin /x.vst3", StartMode::windowed },
        { "--scan-plugin /x.vst3 --scan-output", StartMode::windowed },
        { "--Scan-Plugin /x.vst3 --scan-output /r", StartMode::windowed },
        { "--runtime-host-plugin /x.vst3 --runtime-host-state /s --scan-plugin /y --scan-output /r", StartMode::pluginScan },
        { "--runtime-host-plugin /x.vst3 --runtime-host-state /s", StartMode::runtimeHost },
        { "--runtime-host-plugin /x.vst3 --stress-playback-engine", StartMode::stressPlaybackEngine },
        { "--stress-editor-undo --stress-playback-engine", StartMode::stressPlaybackEngine },
        { "--stress-editor-undo", StartMode::windowed },
    };
    for (const auto& c : cases)
        EXPECT_EQ (chooseStartMode (tokeniseCommandLine (c.commandLine)), c.expected) << c.commandLine;
}
