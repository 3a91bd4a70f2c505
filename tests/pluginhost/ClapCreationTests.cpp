// Creation, counting and probing of CLAP libraries, over the broken test plugins.

#include "pluginhost/ClapPlugin.h"

#include "ClapFixtures.h"
#include "common/TestSupport.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <algorithm>
#include <fstream>

using corvanta::test::ClapCallLog;
using corvanta::test::clapFixture;

namespace
{
// RTLD_NOLOAD makes dlopen return a handle only for a library that is already loaded, so asking
// does not load it.
bool libraryIsLoaded (const std::string& path)
{
    void* handle = dlopen (path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle == nullptr)
        return false;
    // The successful query took a reference of its own. Without giving it back, the library would
    // stay loaded and later checks would see it.
    dlclose (handle);
    return true;
}

// One row of the table: which plugin to ask for, what creation and the probe report, and which
// calls creation makes, named without their arguments. An empty probeMessage means that the probe
// succeeds although creation fails.
struct CreationCase
{
    const char* fixture;
    uint32_t index;
    const char* createMessage;
    const char* probeMessage;
    uint32_t probeCount;
    std::vector<std::string> calls; // entry, factory and plugin calls, in order
};

// GoogleTest finds this by argument-dependent lookup and names a failing row as, for example,
// "CorvantaNoEntry #0".
void PrintTo (const CreationCase& c, std::ostream* os) { *os << c.fixture << " #" << c.index; }

class ClapCreationMessages : public ::testing::TestWithParam<CreationCase>
{
};
} // namespace

// Takes each row through creation and then through the probe. Each half has a scope and a log of
// its own, so the calls of one do not show up in the other, and the library must be gone after
// both.
TEST_P (ClapCreationMessages, EachFailureGivesItsMessageAndUnloads)
{
    const auto& c = GetParam();
    const auto path = clapFixture (c.fixture);
    const std::vector<std::string> callPrefixes { "entry.", "factory.", "plugin." };

    {
        ClapCallLog log;
        ph::PluginHost host;
        EXPECT_EQ (host.createPlugin (path, c.index), nullptr);
        EXPECT_EQ (host.lastError(), c.createMessage);

        std::vector<std::string> calls;
        // Keeps the text before the first space, so "factory.create_plugin id=..." becomes
        // "factory.create_plugin". A line without a space stays whole, because find then returns
        // npos and substr reads that as the rest of the line.
        for (const auto& line : log.linesStartingWith (callPrefixes))
            calls.push_back (line.substr (0, line.find (' ')));
        EXPECT_EQ (calls, c.calls);
        // The host is still alive here, so it is the failed creation that has to unload the
        // library, not the host's destructor.
        EXPECT_FALSE (libraryIsLoaded (path));
    }

    {
        ClapCallLog log;
        ph::ClapProbeResult result;
        // Starts from the values a successful earlier probe could have left, to show that a
        // failing probe resets them.
        result.ok = true;
        result.name = "stale";
        const bool describes = std::string (c.probeMessage).empty(); // the probe only describes, it creates nothing
        EXPECT_EQ (ph::probeClapPlugin (path, c.index, result), describes);
        EXPECT_EQ (result.ok, describes);
        EXPECT_EQ (result.error, c.probeMessage);
        EXPECT_EQ (result.pluginCount, c.probeCount);
        EXPECT_EQ (result.name, describes ? "Corvanta Test Sine" : "");
        EXPECT_EQ (log.count ("factory.create_plugin"), 0) << "a probe never creates a plugin";
        EXPECT_FALSE (libraryIsLoaded (path));
    }
}

// The rows follow creation from the missing symbol to the plugin's own init. The call lists show
// the cleanup rule: entry.deinit follows only an entry.init that succeeded, and a plugin whose
// init fails is still destroyed, while a null from create_plugin leaves nothing to destroy. Index
// 4000000000 is above the signed 32-bit range, so a detour through int would show in the message.
INSTANTIATE_TEST_SUITE_P (
    BrokenLibraries, ClapCreationMessages,
    ::testing::Values (
        CreationCase { "CorvantaNoEntry", 0, "Kein clap_entry Symbol", "Kein clap_entry Symbol", 0, {} },
        CreationCase { "CorvantaEntryInitFails", 0, "clap_entry->init() fehlgeschlagen",
                       "clap_entry->init() fehlgeschlagen", 0, { "entry.init" } },
        CreationCase { "CorvantaNoFactory", 0, "Keine Plugin-Factory", "Keine Plugin-Factory", 0,
                       { "entry.init", "entry.deinit" } },
        CreationCase { "CorvantaZeroPlugins", 0, "Factory liefert 0 Plugins", "Factory liefert 0 Plugins", 0,
                       { "entry.init", "entry.deinit" } },
        CreationCase { "CorvantaTestTwoPlugins", 2, "Plugin-Index 2 außerhalb von 0..1", "plugin_index außerhalb", 2,
                       { "entry.init", "entry.deinit" } },
        CreationCase { "CorvantaTestSine", 4000000000u, "Plugin-Index 4000000000 außerhalb von 0..0",
                       "plugin_index außerhalb", 1, { "entry.init", "entry.deinit" } },
        CreationCase { "CorvantaNoDescriptor", 0, "Kein Descriptor", "Kein Descriptor", 1,
                       { "entry.init", "entry.deinit" } },
        CreationCase { "CorvantaCreateFails", 0, "create_plugin() = null", "", 1,
                       { "entry.init", "factory.create_plugin", "entry.deinit" } },
        CreationCase { "CorvantaPluginInitFails", 0, "plugin->init() fehlgeschlagen", "", 1,
                       { "entry.init", "factory.create_plugin", "plugin.init", "plugin.destroy", "entry.deinit" } }));

// Creation reports the loader's line followed by both paths and a hint, while the probe keeps to
// the first line.
TEST (ClapCreation, MissingFileNamesThePathAndGivesTheHint)
{
    const std::string path = "/nonexistent/Missing.clap";
    ph::PluginHost host;
    EXPECT_EQ (host.createPlugin (path, 0), nullptr);

    const auto message = host.lastError();
    // The text after the prefix comes from the system's loader, so only the prefix is compared.
    EXPECT_EQ (message.rfind ("dlopen: ", 0), 0u) << message;
    EXPECT_NE (message.find ("\n  angegebener Pfad: \"" + path + "\"\n  dlopen-Ziel: \"" + path + "\""), std::string::npos)
        << message;
    EXPECT_NE (message.find ("\n  Hinweis: "), std::string::npos) << message;
    // Three line breaks make four lines: the loader's text, the given path, the dlopen target and
    // the hint.
    EXPECT_EQ (std::count (message.begin(), message.end(), '\n'), 3);

    ph::ClapProbeResult result;
    EXPECT_FALSE (ph::probeClapPlugin (path, 0, result));
    EXPECT_EQ (result.error.rfind ("dlopen: ", 0), 0u);
    EXPECT_EQ (result.error.find ('\n'), std::string::npos) << "the probe reports only the loader's line";
}

// The file is there but is no shared library, so dlopen fails as it does for a missing file. The
// message still names the target but drops the hint, and counting the plugins gives 0.
TEST (ClapCreation, UnloadableExistingFileHasNoHint)
{
    corvanta::test::TempFolder temp;
    const auto path = temp.file ("Broken.clap").getFullPathName().toStdString();
    // The temporary stream is destroyed at the end of this statement, which writes and closes the
    // file before the host opens it.
    std::ofstream (path) << "not a shared library";

    ph::PluginHost host;
    EXPECT_EQ (host.createPlugin (path, 0), nullptr);
    const auto message = host.lastError();
    EXPECT_EQ (message.rfind ("dlopen: ", 0), 0u) << message;
    EXPECT_NE (message.find ("dlopen-Ziel: \"" + path + "\""), std::string::npos);
    EXPECT_EQ (message.find ("Hinweis"), std::string::npos) << message;
    EXPECT_EQ (ph::countClapPlugins (path), 0u);
}

// Both probes fill the same result, so the second has to overwrite the name, id and instrument
// flag left by the first.
TEST (ClapCreation, ProbeDescribesEachPluginWithoutCreatingIt)
{
    ClapCallLog log;
    ph::ClapProbeResult result;
    ASSERT_TRUE (ph::probeClapPlugin (clapFixture ("CorvantaTestTwoPlugins"), 0, result));
    EXPECT_TRUE (result.ok);
    EXPECT_EQ (result.pluginCount, 2u);
    EXPECT_TRUE (result.isInstrument);
    EXPECT_EQ (result.name, "Corvanta Test Sine");
    EXPECT_EQ (result.vendor, "Corvanta Tests");
    EXPECT_EQ (result.id, "org.corvanta.test.sine");
    EXPECT_EQ (result.version, "1.2.3");
    EXPECT_EQ (result.error, "");

    ASSERT_TRUE (ph::probeClapPlugin (clapFixture ("CorvantaTestTwoPlugins"), 1, result));
    EXPECT_EQ (result.name, "Corvanta Test Gain");
    EXPECT_EQ (result.id, "org.corvanta.test.gain");
    EXPECT_FALSE (result.isInstrument) << "\"Drum\" with a capital letter is no instrument feature";

    EXPECT_EQ (log.count ("factory.create_plugin"), 0);
    // Compares the two counts with each other rather than with a number: however often a probe
    // enters the library, each init needs its deinit.
    EXPECT_EQ (log.count ("entry.init"), log.count ("entry.deinit"));
}

// One matching entry is enough, even behind "audio-effect". "Drum" and "instrumental" rule out
// matching that ignores case or accepts a mere prefix.
TEST (ClapCreation, InstrumentFeaturesMatchByteForByte)
{
    struct Case
    {
        std::vector<const char*> features;
        bool instrument;
    };

    const Case cases[] = {
        { { "audio-effect", "stereo" }, false },
        { { "audio-effect", "drum" }, true },
        { { "Drum" }, false },
        { { "instrument" }, true },
        { { "synthesizer" }, true },
        { { "sampler" }, true },
        { { "drum-machine" }, true },
        { { "instrumental" }, false },
        { {}, false },
    };

    for (const auto& c : cases)
    {
        auto list = c.features;
        // A CLAP feature list ends with a null pointer. The case without features becomes a list
        // that holds only this terminator.
        list.push_back (nullptr);
        EXPECT_EQ (ph::isClapInstrumentFeatureList (list.data()), c.instrument) << (c.features.empty() ? "" : c.features[0]);
    }
    EXPECT_FALSE (ph::isClapInstrumentFeatureList (nullptr));
}

// Index 1 of the two-plugin library is the gain, so a creation that ignored the index would give
// the sine's name instead.
TEST (ClapCreation, CreatesThePluginAtTheIndexAndReportsTheHost)
{
    ClapCallLog log;
    std::string error;
    auto gain = ph::createClapPlugin (clapFixture ("CorvantaTestTwoPlugins"), 1, error);
    ASSERT_NE (gain, nullptr) << error;
    EXPECT_EQ (gain->name(), "Corvanta Test Gain");
    EXPECT_EQ (gain->vendor(), "Corvanta Tests");
    EXPECT_FALSE (gain->hasEditor());

    const auto created = log.linesStartingWith ({ "factory.create_plugin" });
    ASSERT_EQ (created.size(), 1u);
    // The whole line is compared: the plugin id picked by the index, and the host name and CLAP
    // version the factory gets to see.
    EXPECT_EQ (created[0], "factory.create_plugin id=org.corvanta.test.gain host=ph::PluginHost version=1.2.7");

    const auto version = ph::hostClapVersion();
    EXPECT_EQ (version.major, 1u);
    EXPECT_EQ (version.minor, 2u);
    EXPECT_EQ (version.revision, 7u);
}

// The plugin keeps its library loaded: it is resident while the pointer lives and gone once the
// inner block drops it.
TEST (ClapCreation, DroppingThePluginUnloadsTheLibrary)
{
    const auto path = clapFixture ("CorvantaTestSine");
    {
        std::string error;
        auto plugin = ph::createClapPlugin (path, 0, error);
        ASSERT_NE (plugin, nullptr);
        EXPECT_TRUE (libraryIsLoaded (path));
    }
    EXPECT_FALSE (libraryIsLoaded (path));
}

TEST (ClapCreation, HostExtensionsOfferedByExactId)
{
    EXPECT_NE (ph::hostGetExtension (nullptr, "clap.gui"), nullptr);
    EXPECT_NE (ph::hostGetExtension (nullptr, "clap.timer-support"), nullptr);
    EXPECT_NE (ph::hostGetExtension (nullptr, "clap.posix-fd-support"), nullptr);
    EXPECT_NE (ph::hostGetExtension (nullptr, "clap.latency"), nullptr);
    // A trailing space is enough to miss, and an id the host does not offer gives null just as a
    // null id does.
    EXPECT_EQ (ph::hostGetExtension (nullptr, "clap.gui "), nullptr);
    EXPECT_EQ (ph::hostGetExtension (nullptr, "clap.params"), nullptr);
    EXPECT_EQ (ph::hostGetExtension (nullptr, nullptr), nullptr);

    // Callbacks on a host record without a plugin find nothing to call.
    clap_host_t host {};
    host.host_data = nullptr;
    ph::hostRequestCallback (&host);
    ph::hostRequestCallback (nullptr);
    // With no plugin to ask, a resize request is refused. The callbacks above return nothing, so
    // for them coming back is the whole check.
    EXPECT_FALSE (ph::hostGuiRequestResize (&host, 100, 100));
    EXPECT_FALSE (ph::hostGuiRequestResize (nullptr, 100, 100));
}
