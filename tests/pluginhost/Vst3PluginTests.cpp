// ph::Vst3Plugin against the interface-only fake module: creation and its messages, the orders in
// which the host drives a plugin, parameter and MIDI conversion, and the channel mapping.

#include "Vst3Fixtures.h"
#include "common/TestSupport.h"
#include "pluginhost/PluginHost.h"
#include "pluginhost/Vst3Plugin.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <fstream>

using corvanta::test::TempFolder;
using corvanta::test::vst3::Buffer;
using corvanta::test::vst3::CallLog;
using corvanta::test::vst3::fakeModulePath;
using corvanta::test::vst3::residentFakeModulePath;

namespace
{
// Names the step at which the fake module is to fail, for as long as the object lives. The
// variable belongs to the whole process and is removed at the end, not put back to an earlier
// value, so an inner instance would also end the failure of an outer one.
struct ScopedFailure
{
    explicit ScopedFailure (const char* what) { setenv ("CORVANTA_FAKE_VST3_FAIL", what, 1); }
    ~ScopedFailure() { unsetenv ("CORVANTA_FAKE_VST3_FAIL"); }
};

// Gives each test its own log file in a temporary folder. The log is initialised with a path from
// temp, so temp must stay declared above it; members are destroyed in reverse, so the folder also
// outlives the log.
struct FakeModuleTest : ::testing::Test
{
    TempFolder temp;
    CallLog log { "CORVANTA_FAKE_VST3_LOG", temp.file ("calls.log").getFullPathName().toStdString() };

    // A failed creation is recorded with its message but does not stop the test, because the fatal
    // ASSERT macros cannot be used in a function that returns a value. Callers can therefore still
    // receive null. Index 0 is the mono effect with a controller, index 1 the component without a
    // processor.
    std::shared_ptr<ph::IPlugin> create (uint32_t index = 0)
    {
        std::string error;
        auto plugin = ph::createVst3Plugin (fakeModulePath(), index, error);
        EXPECT_NE (plugin, nullptr) << error;
        return plugin;
    }

    // Keeps the lines in the order they were logged, whatever the order of the prefixes, so a
    // filtered result can still be compared as a sequence. A prefix matches at the start of the
    // line only: "Module" finds ModuleEntry and ModuleExit, while "process" does not find
    // "setProcessing 1".
    std::vector<std::string> lines (const std::vector<std::string>& prefixes) const { return log.linesStartingWith (prefixes); }
};
} // namespace

TEST_F (FakeModuleTest, CountsOnlyAudioModuleClasses)
{
    EXPECT_EQ (ph::countVst3Plugins (fakeModulePath()), 2u); // the controller class is not counted
    // A path that does not exist counts as zero plugins rather than being an error.
    EXPECT_EQ (ph::countVst3Plugins (temp.file ("Missing.vst3").getFullPathName().toStdString()), 0u);

    ph::PluginHost host;
    EXPECT_EQ (host.countPlugins (fakeModulePath()), 2u);
}

TEST_F (FakeModuleTest, CreationFailuresLeaveOneMessage)
{
    const auto missing = temp.file ("Missing.vst3").getFullPathName().toStdString();
    const auto emptyBundle = temp.file ("Empty.vst3");
    emptyBundle.getChildFile ("Contents").createDirectory();
    const auto junk = temp.file ("Junk.vst3");
    junk.replaceWithText ("not a library");

    // One way for creation to fail: failure is the step handed to ScopedFailure, or null when the
    // path or index alone is enough. prefixOnly is for messages that end in the system loader's
    // own text, which is not the same everywhere.
    struct Case
    {
        std::string path;
        uint32_t index;
        const char* failure;
        std::string expected;
        bool prefixOnly;
    };
    // The cases follow the stages of a load: finding the path, finding the library in the bundle,
    // dlopen, module entry, factory, class index, and creating and initialising the component.
    // Index 2 is the first one past the two audio classes, hence the range 0..1 in its message.
    const std::vector<Case> cases {
        { missing, 0, nullptr, "VST3-Modul nicht gefunden: \"" + missing + "\"", false },
        { emptyBundle.getFullPathName().toStdString(), 0, nullptr,
          "VST3-Bundle ohne Bibliothek: \"" + emptyBundle.getFullPathName().toStdString() + "/Contents/x86_64-linux/Empty.so\"", false },
        { junk.getFullPathName().toStdString(), 0, nullptr, "dlopen: ", true },
        { fakeModulePath(), 0, "entry", "ModuleEntry() fehlgeschlagen", false },
        { fakeModulePath(), 0, "factory", "GetPluginFactory() = null", false },
        { fakeModulePath(), 2, nullptr, "Plugin-Index 2 außerhalb (0..1)", false },
        { fakeModulePath(), 0, "create", "IComponent konnte nicht erstellt werden", false },
        { fakeModulePath(), 0, "initialize", "IComponent::initialize() fehlgeschlagen", false },
    };

    for (const auto& c : cases)
    {
        // Held by pointer so that the variable is set only for cases that name a step. It lives to
        // the end of the iteration and so covers both the direct creation and the one through
        // PluginHost below.
        std::unique_ptr<ScopedFailure> failure;
        if (c.failure != nullptr)
            failure = std::make_unique<ScopedFailure> (c.failure);

        std::string error;
        EXPECT_EQ (ph::createVst3Plugin (c.path, c.index, error), nullptr) << c.expected;
        if (c.prefixOnly)
            EXPECT_EQ (error.rfind (c.expected, 0), 0u) << error;
        else
            EXPECT_EQ (error, c.expected);

        // PluginHost must pass the same message on through lastError() unchanged.
        ph::PluginHost host;
        EXPECT_EQ (host.createPlugin (c.path, c.index), nullptr);
        EXPECT_EQ (host.lastError(), error);
    }

    // A module whose ModuleEntry failed is not owed a ModuleExit; one that entered is.
    log.clear();
    {
        ScopedFailure failure ("entry");
        std::string error;
        ph::createVst3Plugin (fakeModulePath(), 0, error);
    }
    EXPECT_EQ (lines ({ "Module" }), (std::vector<std::string> { "ModuleEntry" }));

    ph::PluginHost host;
    EXPECT_NE (host.createPlugin (fakeModulePath(), 0), nullptr);
    // On this host, which has had no failure, a successful creation leaves the error text empty.
    EXPECT_EQ (host.lastError(), "");
}

TEST_F (FakeModuleTest, CreationInitialisesAndConnectsBothParts)
{
    auto plugin = create();
    ASSERT_NE (plugin, nullptr);
    EXPECT_EQ (plugin->format(), ph::PluginFormat::Vst3);
    EXPECT_EQ (plugin->name(), "Fake Mono Effect");
    EXPECT_EQ (plugin->vendor(), "Corvanta Fakes");

    // Both parts are initialised before either is connected, so neither can get a message from its
    // peer while it is still uninitialised. The component's line carries the host's name, so the
    // context already has to be usable inside initialize.
    EXPECT_EQ (log.lines(), (std::vector<std::string> {
                                "ModuleEntry",
                                "component initialize host=ph::PluginHost message hello 42",
                                "controller initialize",
                                "component connect",
                                "controller connect",
                            }));
}

TEST_F (FakeModuleTest, ControllerThatFailsToInitialiseIsNotUsed)
{
    // The plugin still processes; it just offers no parameters and no editor.
    {
        ScopedFailure failure ("controllerInitialize");
        auto plugin = create();
        ASSERT_NE (plugin, nullptr);
        EXPECT_TRUE (plugin->parameters().empty());
        EXPECT_FALSE (plugin->hasEditor());
        EXPECT_TRUE (plugin->prepare (48000.0, 64));
    }
    // The plugin was destroyed at the end of the scope above, so this log covers its teardown as
    // well as its creation.
    EXPECT_EQ (lines ({ "controller" }), std::vector<std::string> { "controller initialize" })
        << "neither connected nor terminated";
}

TEST_F (FakeModuleTest, PrepareActivatesMainBusesOnlyAndIsIdempotent)
{
    auto plugin = create();
    ASSERT_TRUE (plugin->prepare (48000.0, 256));
    EXPECT_TRUE (plugin->isPrepared());

    // The bus lines read direction, index, state: input 0 and output 0 are switched on, and the
    // second input is explicitly switched off. VST3 wants setupProcessing while the component is
    // inactive, so it has to come before setActive, and setProcessing comes last.
    const std::vector<std::string> expected {
        "activateBus audio in 0 1",
        "activateBus audio in 1 0",
        "activateBus audio out 0 1",
        "setupProcessing mode=0 size=0 block=256 rate=48000",
        "setActive 1",
        "setProcessing 1",
    };
    const std::vector<std::string> prefixes { "activateBus", "setupProcessing", "setActive", "setProcessing" };
    EXPECT_EQ (lines (prefixes), expected);

    // A second prepare keeps the earlier rate and block size and touches nothing.
    EXPECT_TRUE (plugin->prepare (44100.0, 512));
    EXPECT_EQ (lines (prefixes), expected);

    // Release, then a new rate and block size.
    log.clear();
    plugin->release();
    EXPECT_FALSE (plugin->isPrepared());
    // Stopping runs in the reverse order of starting: processing ends before the component is
    // deactivated.
    EXPECT_EQ (lines (prefixes), (std::vector<std::string> { "setProcessing 0", "setActive 0" }));
    plugin->release();
    // Still two lines in total, so releasing a plugin that is not prepared makes no further calls.
    EXPECT_EQ (lines (prefixes).size(), 2u);

    ASSERT_TRUE (plugin->prepare (96000.0, 128));
    // Only after a release do a new rate and block size reach the component; the second prepare
    // above ignored its 44100 and 512.
    EXPECT_EQ (lines ({ "setupProcessing" }), (std::vector<std::string> { "setupProcessing mode=0 size=0 block=128 rate=96000" }));
}

TEST_F (FakeModuleTest, FailedSetupOrActivationLeavesThePluginUnpreparedForAnotherTry)
{
    auto plugin = create();
    // Both failures hit the same plugin one after the other, so whatever the failed setup leaves
    // behind must not disturb the failed activation, nor the successful prepare at the end.
    for (const char* what : { "setup", "activate" })
    {
        {
            ScopedFailure failure (what);
            EXPECT_FALSE (plugin->prepare (48000.0, 64)) << what;
            EXPECT_FALSE (plugin->isPrepared());
        }
        Buffer buffer (1, 64, 0.5f);
        // An unprepared plugin must leave the audio as it is: the samples stay at 0.5 instead of
        // being cleared.
        plugin->process (buffer.block, {});
        EXPECT_EQ (buffer.peak (0), 0.5f);
    }
    EXPECT_TRUE (plugin->prepare (48000.0, 64));
    // A single line for three attempts: neither failed prepare got as far as starting the
    // processing, only the last one did.
    EXPECT_EQ (lines ({ "setProcessing" }), (std::vector<std::string> { "setProcessing 1" }));
}

TEST_F (FakeModuleTest, ProcessBeforePrepareLeavesBuffersAndKeepsQueuedParameters)
{
    auto plugin = create();
    // No block can take this change yet, so it has to wait in the queue until the first one
    // processed after prepare.
    plugin->setParameter (7, 2.0);

    Buffer buffer (1, 64, 0.25f);
    plugin->process (buffer.block, {});
    EXPECT_EQ (buffer.peak (0), 0.25f);
    EXPECT_TRUE (lines ({ "process" }).empty());

    ASSERT_TRUE (plugin->prepare (48000.0, 64));
    plugin->process (buffer.block, {});
    // The plain range is 0 to 4, so 2.0 travels as 2 / 4 = 0.5 normalised. The samples become 0.25
    // * 2 = 0.5, which shows that the refused block neither used up nor lost the change.
    EXPECT_EQ (lines ({ "param" }), (std::vector<std::string> { "param id=7 offset=0 value=0.5000" }));
    EXPECT_FLOAT_EQ (buffer.data[0][10], 0.5f); // input times the plain gain 2
}

TEST_F (FakeModuleTest, ParameterChangesReachTheNextBlockAtOffsetZeroInOrder)
{
    auto plugin = create();
    ASSERT_TRUE (plugin->prepare (48000.0, 64));

    plugin->setParameter (7, 1.0);
    plugin->setParameter (7, 3.0);
    EXPECT_DOUBLE_EQ (plugin->getParameter (7), 3.0);
    // The controller hears of each change at once, before any block runs, as 1 / 4 = 0.25 and 3 /
    // 4 = 0.75. The processor gets the same two values only with the next block.
    EXPECT_EQ (lines ({ "controller setParam" }), (std::vector<std::string> {
                                                      "controller setParamNormalized id=7 value=0.2500",
                                                      "controller setParamNormalized id=7 value=0.7500",
                                                  }));

    Buffer buffer (1, 64, 1.0f);
    plugin->process (buffer.block, {});
    plugin->process (buffer.block, {}); // the queue was emptied by the first block
    // Both changes arrive, not just the newest, and in the order they were set: with equal offsets
    // only the order decides that 0.75 is the final value. The second block adds no line.
    EXPECT_EQ (lines ({ "param" }), (std::vector<std::string> {
                                         "param id=7 offset=0 value=0.2500",
                                         "param id=7 offset=0 value=0.7500",
                                     }));
}

TEST_F (FakeModuleTest, ParametersArePlainValuesAndUnreadableOnesAreSkipped)
{
    auto plugin = create();
    const auto params = plugin->parameters();
    ASSERT_EQ (params.size(), 1u);
    EXPECT_EQ (params[0].id, 7u);
    EXPECT_EQ (params[0].name, "Gain \xc3\xa4");
    // These are on the same plain scale that setParameter takes, so a caller never handles
    // normalised values. The default of 1.0 is 0.25 normalised, and getParameter returns it as
    // long as nothing has been set.
    EXPECT_DOUBLE_EQ (params[0].minValue, 0.0);
    EXPECT_DOUBLE_EQ (params[0].maxValue, 4.0);
    EXPECT_DOUBLE_EQ (params[0].defaultValue, 1.0);
    EXPECT_DOUBLE_EQ (plugin->getParameter (7), 1.0);
}

TEST_F (FakeModuleTest, MidiBecomesNoteEventsAndEverythingElseIsDropped)
{
    auto plugin = create();
    ASSERT_TRUE (plugin->prepare (48000.0, 64));

    // Each event is offset, status byte and two data bytes. The high half of the status is the
    // kind of message and the low half the channel counted from 0, so 0x92 is a note on for
    // channel 2.
    const std::vector<ph::MidiEvent> events {
        { 5, 0xB0, 7, 100 },  // controller change: not passed on
        { 10, 0x92, 60, 127 },
        { 20, 0x92, 60, 0 },  // note on with velocity 0 is a note off
        { 30, 0x81, 61, 64 },
        { 40, 0xE0, 0, 64 },  // pitch bend: dropped
        { 500, 0x90, 62, 1 }, // an offset past the block stays inside it
    };
    Buffer buffer (1, 64);
    plugin->process (buffer.block, events);

    // Velocities are divided by 127: 127 gives 1.0, 64 gives 0.5039 and 1 gives 0.0079. The offset
    // 500 is pulled back to 63, the last sample of a 64-sample block, so that the note is kept and
    // not lost.
    EXPECT_EQ (lines ({ "note", "event" }), (std::vector<std::string> {
                                                "noteOn offset=10 bus=0 flags=1 ch=2 pitch=60 vel=1.0000 tuning=0.0 length=0 id=-1",
                                                "noteOff offset=20 bus=0 flags=1 ch=2 pitch=60 vel=0.0000 tuning=0.0 id=-1",
                                                "noteOff offset=30 bus=0 flags=1 ch=1 pitch=61 vel=0.5039 tuning=0.0 id=-1",
                                                "noteOn offset=63 bus=0 flags=1 ch=0 pitch=62 vel=0.0079 tuning=0.0 length=0 id=-1",
                                            }));
}

TEST_F (FakeModuleTest, StereoBlockOnAMonoBusGetsOnlyItsFirstChannelProcessed)
{
    auto plugin = create();
    ASSERT_TRUE (plugin->prepare (48000.0, 64));
    plugin->setParameter (7, 2.0);

    Buffer buffer (2, 64, 0.5f);
    plugin->process (buffer.block, {});
    // The gain doubles 0.5 to 1.0 on the first channel over the whole block. The second channel
    // has no counterpart on the mono bus and keeps its input instead of being silenced.
    EXPECT_EQ (buffer.data[0][0], 1.0f);
    EXPECT_EQ (buffer.data[0][63], 1.0f);
    EXPECT_EQ (buffer.data[1][0], 0.5f);
    EXPECT_EQ (buffer.data[1][63], 0.5f);
    // The numbers count buses, not channels: the switched-off second input is still passed along,
    // so the component sees as many inputs as it declares.
    EXPECT_EQ (lines ({ "process", "sidechain" }), (std::vector<std::string> { "process samples=64 inputs=2 outputs=1" }));
}

TEST_F (FakeModuleTest, BlocksLongerThanPreparedAreRefused)
{
    auto plugin = create();
    ASSERT_TRUE (plugin->prepare (48000.0, 64));
    // One sample more than prepared. The whole block is refused, not cut to 64, so even its first
    // samples stay at 0.5.
    Buffer buffer (1, 65, 0.5f);
    plugin->setParameter (7, 4.0);
    plugin->process (buffer.block, {});
    EXPECT_EQ (buffer.peak (0), 0.5f);
    EXPECT_TRUE (lines ({ "process" }).empty());

    Buffer fits (1, 64, 0.5f);
    plugin->process (fits.block, {});
    // 0.5 times the queued gain of 4 gives 2.0.
    EXPECT_EQ (fits.peak (0), 2.0f); // the change queued meanwhile still arrives
}

TEST_F (FakeModuleTest, ComponentWithoutProcessorIsCreatedButCannotBePrepared)
{
    {
        auto plugin = create (1);
        ASSERT_NE (plugin, nullptr);
        EXPECT_EQ (plugin->name(), "Fake No Processor");
        EXPECT_FALSE (plugin->prepare (48000.0, 64));
        EXPECT_TRUE (plugin->parameters().empty());
        EXPECT_FALSE (plugin->hasEditor());
        // The parent is a made-up non-null value, so the null result has to come from the lack of
        // an editor and not from a missing parent.
        EXPECT_EQ (plugin->openEditor (reinterpret_cast<void*> (1)), nullptr);
        EXPECT_DOUBLE_EQ (plugin->getParameter (7), 0.0);
    }
    // No controller line appears at all, and the component is still deactivated and terminated on
    // destruction even though prepare never succeeded.
    EXPECT_EQ (lines ({ "noProcessor", "controller" }), (std::vector<std::string> {
                                                            "noProcessor initialize",
                                                            "noProcessor setActive 0",
                                                            "noProcessor terminate",
                                                        }));
}

TEST_F (FakeModuleTest, DestructionStopsDisconnectsTerminatesAndUnloadsInOrder)
{
    {
        auto plugin = create();
        ASSERT_TRUE (plugin->prepare (48000.0, 64));
        // Drops the lines of creation and prepare so that only the teardown is compared.
        log.clear();
    }
    // The order matters: audio stops first, the two parts are disconnected while both still exist,
    // and the controller is terminated before the component. The factory must go before
    // ModuleExit, since its code lives in that module. "setActive 0" comes twice, once from
    // stopping and once more right before the component is terminated.
    EXPECT_EQ (log.lines(), (std::vector<std::string> {
                                "setProcessing 0",
                                "setActive 0",
                                "component disconnect",
                                "controller disconnect",
                                "controller terminate",
                                "setActive 0",
                                "component terminate",
                                "factory released",
                                "ModuleExit",
                            }));
}

TEST_F (FakeModuleTest, TwoPluginsOfOneModuleShareOneLoad)
{
    {
        auto first = create (0);
        auto second = create (1);
        ASSERT_NE (first, nullptr);
        ASSERT_NE (second, nullptr);
        first.reset();
        // The second plugin still runs code from this module, so destroying the first must not
        // exit it.
        EXPECT_TRUE (lines ({ "ModuleExit" }).empty());
    }
    EXPECT_EQ (lines ({ "Module" }), (std::vector<std::string> { "ModuleEntry", "ModuleExit" }));
}

TEST_F (FakeModuleTest, ALibraryAnotherHostHoldsGetsNoSecondEntryOrExit)
{
    // Another host of this process (JUCE's VST3 format keeps its modules loaded) opened the
    // library and called its ModuleEntry; our ModuleExit would undo that host's entry.
    const auto library = fakeModulePath() + "/Contents/x86_64-linux/CorvantaFakeVst3.so";
    // Takes a reference of the test's own on the library, so it is already mapped when create()
    // asks for it and stays mapped after the plugin is gone.
    void* otherHost = dlopen (library.c_str(), RTLD_LAZY | RTLD_LOCAL);
    ASSERT_NE (otherHost, nullptr);
    {
        auto plugin = create();
        ASSERT_NE (plugin, nullptr);
        EXPECT_TRUE (plugin->prepare (48000.0, 64));
    }
    // Neither line was logged, although the plugin could be created and prepared as usual.
    EXPECT_TRUE (lines ({ "Module" }).empty());
    dlclose (otherHost);

    // Alone again, we enter and exit ourselves.
    create().reset();
    // With the test's reference closed, the next plugin is again the one that enters the module,
    // and its destruction exits it. The comparison covers the whole log, so it confirms once more
    // that the first plugin did neither.
    EXPECT_EQ (lines ({ "Module" }), (std::vector<std::string> { "ModuleEntry", "ModuleExit" }));
}

TEST_F (FakeModuleTest, EditorEmbedsByX11WindowIdWithAFrameThatOffersTheRunLoop)
{
    auto plugin = create();
    // Stands in for a window id carried in a pointer; no such window exists. The log below shows
    // that the value reaches the view unchanged.
    void* parent = reinterpret_cast<void*> (0x1234);

    // Asking whether there is an editor makes a view and lets it go again.
    EXPECT_TRUE (plugin->hasEditor());
    EXPECT_EQ (log.lines(), (std::vector<std::string> { "ModuleEntry", "component initialize host=ph::PluginHost message hello 42",
                                                        "controller initialize", "component connect", "controller connect",
                                                        "controller createView", "view destroyed" }));
    log.clear();

    int width = 0, height = 0;
    ASSERT_EQ (plugin->openEditor (parent), parent);
    // The platform type is asked first, because a view that cannot embed needs no frame. The frame
    // is set before attached, so the view can already find the run loop through it and ask for a
    // resize while it is being attached.
    EXPECT_EQ (log.lines(), (std::vector<std::string> {
                                "controller createView",
                                "view isPlatformTypeSupported X11EmbedWindowID",
                                "view setFrame frame",
                                "view attached X11EmbedWindowID parent=0x1234 runLoop=1",
                                "view onSize 300x200", // the view's own resize request through the frame
                            }));
    ASSERT_TRUE (plugin->getEditorSize (width, height));
    // This is the size the view asked for through the frame, so the request was carried out and
    // not just received.
    EXPECT_EQ (width, 300);
    EXPECT_EQ (height, 200);
    EXPECT_FALSE (plugin->canResizeEditor());
    EXPECT_FALSE (plugin->setEditorSize (400, 300));
    // Fails the test if it is ever called from here on, including during the close below.
    plugin->setResizeRequestCallback ([] (int, int) { FAIL() << "VST3 resize requests are not forwarded"; });

    log.clear();
    EXPECT_EQ (plugin->openEditor (parent), nullptr); // one view at a time
    EXPECT_TRUE (log.lines().empty());

    plugin->closeEditor();
    // The reverse of opening: the view leaves the window first, then loses its frame, and only
    // then is let go, so it never keeps a pointer to a frame that may be gone.
    EXPECT_EQ (log.lines(), (std::vector<std::string> { "view removed", "view setFrame null", "view destroyed" }));
    EXPECT_FALSE (plugin->getEditorSize (width, height));
    log.clear();
    plugin->closeEditor();
    EXPECT_TRUE (log.lines().empty());
}

TEST_F (FakeModuleTest, EditorThatCannotEmbedIsLetGo)
{
    auto plugin = create();
    void* parent = reinterpret_cast<void*> (0x1234);
    {
        ScopedFailure failure ("platform");
        log.clear();
        EXPECT_EQ (plugin->openEditor (parent), nullptr);
        // Refused at the first question, so no frame was set and there is none to take back.
        EXPECT_EQ (log.lines(), (std::vector<std::string> { "controller createView", "view isPlatformTypeSupported X11EmbedWindowID",
                                                            "view destroyed" }));
    }
    {
        ScopedFailure failure ("attach");
        log.clear();
        EXPECT_EQ (plugin->openEditor (parent), nullptr);
        // Here the frame was already set when attaching failed, so it must be cleared before the
        // view is let go.
        EXPECT_EQ (log.linesStartingWith ({ "view setFrame", "view destroyed" }),
                   (std::vector<std::string> { "view setFrame frame", "view setFrame null", "view destroyed" }));
    }
    EXPECT_EQ (plugin->openEditor (parent), parent); // nothing was left open
}

TEST_F (FakeModuleTest, DestroyingWithTheEditorOpenStopsThenClosesTheEditorBeforeTerminating)
{
    {
        auto plugin = create();
        ASSERT_TRUE (plugin->prepare (48000.0, 64));
        ASSERT_NE (plugin->openEditor (reinterpret_cast<void*> (0x1234)), nullptr);
        log.clear();
    }
    // The editor closes once processing has stopped but before the parts are disconnected, because
    // the view was made by the controller and must be gone before that is terminated.
    EXPECT_EQ (log.lines(), (std::vector<std::string> {
                                "setProcessing 0",
                                "setActive 0",
                                "view removed",
                                "view setFrame null",
                                "view destroyed",
                                "component disconnect",
                                "controller disconnect",
                                "controller terminate",
                                "setActive 0",
                                "component terminate",
                                "factory released",
                                "ModuleExit",
                            }));
}

TEST_F (FakeModuleTest, ALibraryThatStaysMappedAfterOurExitIsEnteredAgain)
{
    // Two full lives of a plugin from a library that stays mapped in between. On the second round
    // the library is found already loaded, just as when another host holds it, but here the
    // earlier entry was our own and has been undone by our exit.
    for (int round = 0; round < 2; ++round)
    {
        std::string error;
        auto plugin = ph::createVst3Plugin (residentFakeModulePath(), 0, error);
        ASSERT_NE (plugin, nullptr) << error;
        EXPECT_TRUE (plugin->prepare (48000.0, 64));
    }
    // Each round needs its own pair. Without the second ModuleEntry, the plugin of round two would
    // run in a module that had already been exited.
    EXPECT_EQ (lines ({ "Module" }), (std::vector<std::string> { "ModuleEntry", "ModuleExit", "ModuleEntry", "ModuleExit" }));
}
