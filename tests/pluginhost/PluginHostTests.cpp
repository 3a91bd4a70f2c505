/*
 * Checks how a host picks a plugin format from a path, refuses what it can't create, counts the
 * plugins in a file and keeps its error text. A failed createPlugin returns null and leaves a
 * message in lastError, and a later success empties it. Counting reports failure as 0 and leaves
 * no message. The CLAP fixtures supply both working and broken files, while the made-up paths are
 * judged by their extension or by not existing.
 */
#include "pluginhost/PluginHost.h"

#include "ClapFixtures.h"

#include <gtest/gtest.h>

using corvanta::test::clapFixture;

TEST (PluginHost, FormatComesFromTheExactExtension)
{
    struct Case
    {
        const char* path;
        ph::PluginFormat expected;
    };

    // Only the last extension counts and case matters, so ".clap.bak" and ".CLAP" are both
    // unknown.
    const Case cases[] = {
        { "/usr/lib/clap/ZamComp.clap", ph::PluginFormat::Clap },
        { "/usr/lib/clap/ZamComp.CLAP", ph::PluginFormat::Unknown },
        { "/usr/lib/clap/ZamComp.clap.bak", ph::PluginFormat::Unknown },
        { "/usr/lib/vst3/ZamComp.vst3", ph::PluginFormat::Vst3 },
        { "Synth.component", ph::PluginFormat::AudioUnit },
        { "Synth.dll", ph::PluginFormat::Unknown },
        { "Synth", ph::PluginFormat::Unknown },
        { "", ph::PluginFormat::Unknown },
    };

    for (const auto& c : cases)
        EXPECT_EQ (ph::detectPluginFormat (c.path), c.expected) << c.path;

    // Pins the numeric values, so reordering the enumerators fails here.
    EXPECT_EQ (static_cast<int> (ph::PluginFormat::Unknown), 0);
    EXPECT_EQ (static_cast<int> (ph::PluginFormat::Clap), 1);
    EXPECT_EQ (static_cast<int> (ph::PluginFormat::Vst3), 2);
    EXPECT_EQ (static_cast<int> (ph::PluginFormat::AudioUnit), 3);
}

TEST (PluginHost, UnknownFormatsAreRefusedNamingTheExtension)
{
    struct Case
    {
        const char* path;
        const char* message;
    };

    // A .component path is detected as AudioUnit, yet creation refuses it with the same text as an
    // unknown format. Without an extension the message ends in its trailing space.
    const Case cases[] = {
        { "/Library/Audio/Plug-Ins/Components/Synth.component", "Unbekanntes Plugin-Format: .component" },
        { "C:/Plugins/Synth.dll", "Unbekanntes Plugin-Format: .dll" },
        { "/tmp/Synth", "Unbekanntes Plugin-Format: " },
        { "/tmp/Synth.CLAP", "Unbekanntes Plugin-Format: .CLAP" },
    };

    // One host serves all rows, so each failure must replace the previous text.
    ph::PluginHost host;
    for (const auto& c : cases)
    {
        EXPECT_EQ (host.createPlugin (c.path, 0), nullptr) << c.path;
        EXPECT_EQ (host.lastError(), c.message);
    }
}

TEST (PluginHost, CountIsZeroForAnythingThatCannotBeCounted)
{
    ph::PluginHost host;
    EXPECT_EQ (host.countPlugins ("/tmp/Synth.component"), 0u);
    EXPECT_EQ (host.countPlugins ("/tmp/notes.txt"), 0u);
    EXPECT_EQ (host.countPlugins ("/nonexistent/Missing.clap"), 0u);
    EXPECT_EQ (host.countPlugins (clapFixture ("CorvantaNoEntry")), 0u);
    EXPECT_EQ (host.countPlugins (clapFixture ("CorvantaNoFactory")), 0u);
    EXPECT_EQ (host.lastError(), "") << "counting leaves no text";

    EXPECT_EQ (host.countPlugins (clapFixture ("CorvantaTestSine")), 1u);
    EXPECT_EQ (host.countPlugins (clapFixture ("CorvantaTestTwoPlugins")), 2u);
}

TEST (PluginHost, SuccessAfterFailureClearsTheLastError)
{
    ph::PluginHost host;
    EXPECT_EQ (host.createPlugin (clapFixture ("CorvantaNoEntry"), 0), nullptr);
    EXPECT_EQ (host.lastError(), "Kein clap_entry Symbol");

    auto plugin = host.createPlugin (clapFixture ("CorvantaTestSine"), 0);
    ASSERT_NE (plugin, nullptr);
    EXPECT_EQ (host.lastError(), "");
    EXPECT_EQ (plugin->format(), ph::PluginFormat::Clap);
}

TEST (PluginHost, HostsKeepTheirOwnErrorsAndCopiesStayIndependent)
{
    ph::PluginHost first;
    ph::PluginHost second;
    first.createPlugin ("/tmp/a.dll", 0);
    EXPECT_EQ (second.lastError(), "");

    ph::PluginHost copy (first);
    // Failing again after the copy shows that the two share no state: the copy keeps the .dll
    // message.
    first.createPlugin ("/tmp/a.component", 0);
    EXPECT_EQ (copy.lastError(), "Unbekanntes Plugin-Format: .dll");
    EXPECT_EQ (first.lastError(), "Unbekanntes Plugin-Format: .component");

    ph::PluginHost moved (std::move (first));
    EXPECT_EQ (moved.lastError(), "Unbekanntes Plugin-Format: .component");
    // The object is the size of one pointer, so a data member added directly to the class would
    // fail here.
    EXPECT_EQ (sizeof (ph::PluginHost), sizeof (void*));
}
