// A quit from outside: the real program, started with a HOME of its own, opens the Autosampler and
// loads a plugin as a user does (New Autosample, the plugin chooser, the plugin's name typed and
// Return, all through the X server), then gets SIGTERM (a logout) or SIGINT (Ctrl+C).
//  - The VST3 test synth, loaded: the program ends as Quit does: exit code 0, the crash sentinel
//    cleared, the settings file whole; the next start finds nothing to recover, so the plugin is
//    not marked.
//  - A CLAP plugin that never returns from its preparation: the window is stuck inside it, and the
//    program still ends within seconds, by the signal (its exit status says so), leaving what a
//    crash would leave: the sentinel names the plugin, the settings file is whole, and the next
//    start loads that plugin only in the isolated helper.
//
// Where to click, and what the window shows after each click, is measured on a main window built
// the same way in this process, in a copy of the program's HOME, on the same display: the layout
// and the painting depend only on the files and the display. Each click waits until the
// program's window shows what the click before it brought.

#include "app/MainWindow.h"
#include "base/Settings.h"
#include "common/TestSupport.h"
#include "common/WindowTestSupport.h"
#include "mainwindow/MainComponent.h"
#include "plugins/PluginCatalogue.h"
#include "plugins/PluginChooserCallout.h"
#include "pluginhost/CorvantaClapPluginFormat.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <optional>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace
{
const bool quitSignalTestsStandalone = [] {
    // JUCE's forgiving X error handlers are installed only for a standalone application.
    juce::JUCEApplicationBase::createInstance = [] () -> juce::JUCEApplicationBase* { return nullptr; };
    return true;
}();

/** Runs a command line to its end; its standard output, or nothing when it failed. */
std::optional<juce::String> run (const juce::StringArray& args)
{
    juce::ChildProcess process;
    if (! process.start (args, juce::ChildProcess::wantStdOut))
        return std::nullopt;
    const auto out = process.readAllProcessOutput();
    process.waitForProcessToFinish (20000);
    if (process.getExitCode() != 0)
        return std::nullopt;
    return out;
}

bool xdotool (const juce::StringArray& args)
{
    juce::StringArray all { "xdotool" };
    all.addArray (args);
    return run (all).has_value();
}

/** Waits, bounded, for `done`; the message loop of this process keeps running. */
bool waitFor (const std::function<bool()>& done, int limitMs)
{
    return corvanta::test::pumpUntilWithin (done, limitMs, 20);
}

/** The first visible X window whose name matches `pattern`, or 0. */
juce::int64 findWindow (const juce::String& pattern)
{
    const auto out = run ({ "xdotool", "search", "--onlyvisible", "--name", pattern });
    return out.has_value() ? juce::StringArray::fromLines (out->trim())[0].getLargeIntValue() : 0;
}

juce::Point<int> windowPosition (juce::int64 window)
{
    juce::Point<int> p;
    if (const auto out = run ({ "xdotool", "getwindowgeometry", "--shell", juce::String (window) }))
        for (const auto& line : juce::StringArray::fromLines (*out))
        {
            if (line.startsWith ("X="))
                p.x = line.substring (2).getIntValue();
            if (line.startsWith ("Y="))
                p.y = line.substring (2).getIntValue();
        }
    return p;
}

bool clickAt (juce::Point<int> p)
{
    return xdotool ({ "mousemove", "--sync", juce::String (p.x), juce::String (p.y) }) && xdotool ({ "click", "1" });
}

/** The real program as a child process with `home` as its HOME; stderr goes to a file. */
struct RunningProgram
{
    RunningProgram (const juce::File& home, const juce::File& errors, const juce::StringArray& extraEnvironment = {})
    {
        std::vector<std::string> env;
        for (char** e = environ; *e != nullptr; ++e)
            if (std::string (*e).rfind ("HOME=", 0) != 0)
                env.emplace_back (*e);
        env.push_back ("HOME=" + home.getFullPathName().toStdString());
        for (const auto& extra : extraEnvironment)
            env.push_back (extra.toStdString());
        std::vector<char*> envp;
        for (auto& e : env)
            envp.push_back (e.data());
        envp.push_back (nullptr);

        std::string program (CORVANTA_APP_EXECUTABLE);
        char* argv[] = { program.data(), nullptr };
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init (&actions);
        posix_spawn_file_actions_addopen (&actions, 2, errors.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (posix_spawn (&pid, program.c_str(), &actions, nullptr, argv, envp.data()) != 0)
            pid = -1;
        posix_spawn_file_actions_destroy (&actions);
    }

    ~RunningProgram()
    {
        if (pid > 0 && ! exitStatus)
        {
            ::kill (pid, SIGKILL);
            int status = 0;
            ::waitpid (pid, &status, 0);
        }
    }

    bool running()
    {
        if (pid <= 0 || exitStatus)
            return false;
        int status = 0;
        if (::waitpid (pid, &status, WNOHANG) == pid)
        {
            exitStatus = status;
            return false;
        }
        return true;
    }

    /** The exit status once the program has ended within `limitMs`. */
    std::optional<int> waitForExit (int limitMs)
    {
        waitFor ([this] { return ! running(); }, limitMs);
        return exitStatus;
    }

    pid_t pid = -1;
    std::optional<int> exitStatus;
};

/** A point of the window (relative to its top-left corner) and the colour it shows once a step
    has happened: the program's screen is read there until it shows it. */
struct Probe
{
    juce::Point<int> at;
    juce::Colour colour;
};

/** Where the user clicks and what the window shows after each click, measured on a window built
    as the program builds it. */
struct Road
{
    juce::Point<int> newAutosample, pluginChooser;
    Probe startScreen, autosamplerOpen, chooserOpen;
};

struct SameMenuBar final : juce::MenuBarModel
{
    juce::StringArray getMenuBarNames() override { return { "File", "Profile", "Settings", "Help" }; }
    juce::PopupMenu getMenuForIndex (int, const juce::String&) override { return {}; }
    void menuItemSelected (int, int) override {}
};

bool flatAround (const juce::Image& image, juce::Point<int> p)
{
    const auto colour = image.getPixelAt (p.x, p.y);
    for (int dy = -2; dy <= 2; ++dy)
        for (int dx = -2; dx <= 2; ++dx)
            if (image.getPixelAt (p.x + dx, p.y + dy) != colour)
                return false;
    return true;
}

/** The centre of the largest part of `area` outside `avoid`; the centre of `area` when none is. */
juce::Point<int> pointOutside (juce::Rectangle<int> area, juce::Rectangle<int> avoid)
{
    if (! area.intersects (avoid))
        return area.getCentre();
    const juce::Rectangle<int> parts[] = { area.withRight (avoid.getX() - 4), area.withLeft (avoid.getRight() + 4),
                                           area.withBottom (avoid.getY() - 4), area.withTop (avoid.getBottom() + 4) };
    juce::Rectangle<int> best;
    for (const auto& part : parts)
        if (part.getWidth() >= 8 && part.getHeight() >= 8 && part.getWidth() * part.getHeight() > best.getWidth() * best.getHeight())
            best = part;
    return best.isEmpty() ? area.getCentre() : best.getCentre();
}

/** A point inside `area`, and outside `avoid`, where `before` and `after` differ and each shows one
    flat colour around it, so that neither text edges nor antialiasing decide the comparison. */
std::optional<juce::Point<int>> changedFlatPoint (const juce::Image& before, const juce::Image& after, juce::Rectangle<int> area,
                                                  juce::Rectangle<int> avoid)
{
    area = area.reduced (3);
    for (int y = area.getY(); y < area.getBottom(); y += 2)
        for (int x = area.getX(); x < area.getRight(); x += 2)
        {
            const juce::Point<int> p (x, y);
            if (avoid.expanded (3).contains (p))
                continue;
            if (before.getPixelAt (x, y) != after.getPixelAt (x, y) && flatAround (before, p) && flatAround (after, p))
                return p;
        }
    return std::nullopt;
}

std::optional<Road> measureRoad (const juce::File& home)
{
    std::optional<Road> road;
    const juce::String previousHome = juce::SystemStats::getEnvironmentVariable ("HOME", {});
    ::setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
    {
        ScopedUserDataFolderForTesting data (home.getChildFile (".config/Corvanta"));
        SameMenuBar menu;
        auto* mc = new MainComponent();
        CorvantaApplication::MainWindow window (mc);
        window.setMenuBar (&menu);
        const auto settle = [] { juce::MessageManager::getInstance()->runDispatchLoopUntil (100); };
        const auto snapshot = [&window] { return window.createComponentSnapshot (window.getLocalBounds(), true, 1.0f); };
        const auto inWindow = [&window] (juce::Component& c) { return window.getLocalArea (&c, c.getLocalBounds()); };
        settle();

        Road r;
        const auto startImage = snapshot();
        // Clicks and probes keep off where a notice of the program's start (a plugin crash
        // recovered) shows: centred over the window, at most 400 x 380, in front of every screen.
        const auto notice = inWindow (*mc).withSizeKeepingCentre (400, 380);
        r.newAutosample = pointOutside (inWindow (mc->newAutosampleButton), notice);
        mc->startNewAutosample();
        waitFor ([mc] { return mc->autosampler != nullptr && mc->autosampler->isShowing(); }, 5000);
        settle();
        auto& a = *mc->autosampler;
        const auto autosamplerImage = snapshot();
        r.pluginChooser = pointOutside (inWindow (a.pluginChooserButton), notice);

        a.pluginChooserButton.triggerClick();
        juce::CallOutBox* box = nullptr;
        PluginChooserCallout* callout = nullptr;
        waitFor ([&] {
            for (auto* child : a.getChildren())
                if ((box = dynamic_cast<juce::CallOutBox*> (child)) != nullptr)
                    for (auto* content : box->getChildren())
                        if ((callout = dynamic_cast<PluginChooserCallout*> (content)) != nullptr)
                            return true;
            return false;
        }, 5000);
        settle();
        const auto chooserImage = snapshot();
        // Points the mouse does not rest on: the pointer stays on what it clicked, which may then
        // show its hover colour.
        const auto autosamplerPoint = changedFlatPoint (startImage, autosamplerImage, inWindow (a).withTrimmedTop (40), notice);
        const auto chooserPoint = callout != nullptr ? changedFlatPoint (autosamplerImage, chooserImage, inWindow (*callout), notice) : std::nullopt;
        if (autosamplerPoint && chooserPoint)
        {
            r.startScreen = { *autosamplerPoint, startImage.getPixelAt (autosamplerPoint->x, autosamplerPoint->y) };
            r.autosamplerOpen = { *autosamplerPoint, autosamplerImage.getPixelAt (autosamplerPoint->x, autosamplerPoint->y) };
            r.chooserOpen = { *chooserPoint, chooserImage.getPixelAt (chooserPoint->x, chooserPoint->y) };
            road = r;
        }
        if (box != nullptr)
            box->dismiss();
        settle();
        window.setMenuBar (nullptr);
    }
    juce::MessageManager::getInstance()->runDispatchLoopUntil (100);
    ::setenv ("HOME", previousHome.toRawUTF8(), 1);
    return road;
}

/** The colour the X server shows at a point of the screen. */
std::optional<juce::Colour> screenColourAt (juce::Point<int> p)
{
    const auto out = run ({ "import", "-window", "root", "-crop", "1x1+" + juce::String (p.x) + "+" + juce::String (p.y), "-depth", "8", "txt:-" });
    if (! out)
        return std::nullopt;
    // "# ImageMagick pixel enumeration: ...", then "0,0: (r,g,b)  #RRGGBB  srgb(r,g,b)".
    const auto hex = out->fromFirstOccurrenceOf ("0,0:", false, false).fromFirstOccurrenceOf ("#", false, false)
                         .upToFirstOccurrenceOf (" ", false, false).trim();
    if (hex.length() < 6)
        return std::nullopt;
    return juce::Colour ((juce::uint32) (0xff000000u | (juce::uint32) hex.substring (0, 6).getHexValue32()));
}

/** Waits, bounded, until the program's window shows the probe's colour at its point. */
bool waitForScreen (juce::Point<int> windowOrigin, const Probe& probe, int limitMs = 30000)
{
    return waitFor ([&] { return screenColourAt (windowOrigin + probe.at) == probe.colour; }, limitMs);
}

/** A HOME as a user has it after a scan: the plugin (the VST3 test synth, or the CLAP fixture
    that hangs in its preparation) in the user's plugin folder and known to the catalogue, the
    consent question answered and the tours asked not to start by themselves. */
juce::PluginDescription prepareHome (const juce::File& home, bool hangingClap = false)
{
    const auto installed = hangingClap ? home.getChildFile (".clap/CorvantaHangActivate.clap")
                                       : home.getChildFile (".vst3/CorvantaTestSynth.vst3");
    installed.getParentDirectory().createDirectory();
    if (hangingClap)
        EXPECT_TRUE (juce::File (CORVANTA_CLAP_FIXTURE_DIR).getChildFile ("CorvantaHangActivate.clap").copyFileTo (installed));
    else
        EXPECT_TRUE (juce::File (CORVANTA_TEST_SYNTH_VST3).copyDirectoryTo (installed));
    const auto data = home.getChildFile (".config/Corvanta");
    data.createDirectory();
    data.getChildFile ("Corvanta.settings")
        .replaceWithText ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES>\n"
                          "  <VALUE name=\"sentryConsent\" val=\"0\"/>\n  <VALUE name=\"sentryConsentAsked\" val=\"1\"/>\n"
                          "  <VALUE name=\"firstRunGuidedToursNeverAutoShow\" val=\"1\"/>\n</PROPERTIES>\n");

    // Describing a CLAP plugin reads its descriptor and never prepares it.
    std::unique_ptr<juce::AudioPluginFormat> format;
    if (hangingClap)
        format = createClapPluginFormat();
    else
        format = std::make_unique<juce::VST3PluginFormat>();
    juce::OwnedArray<juce::PluginDescription> found;
    format->findAllTypesForFile (found, installed.getFullPathName());
    EXPECT_FALSE (found.isEmpty());
    if (found.isEmpty())
        return {};
    ScopedUserDataFolderForTesting scoped (data);
    PluginCatalogue catalogue;
    catalogue.initPluginDataFiles();
    catalogue.knownPluginList.addType (*found[0]);
    catalogue.saveKnownPluginListCache();
    return *found[0];
}

/** New Autosample, then the chooser: its search field takes the typed name, Return picks. Each
    click waits until the program's window shows what the one before brought. */
void loadThroughTheWindow (RunningProgram& program, const Road& road, const juce::String& typedName)
{
    juce::int64 window = 0;
    ASSERT_TRUE (waitFor ([&] { return program.running() && (window = findWindow ("^Corvanta$")) != 0; }, 60000));
    const auto origin = windowPosition (window);
    ASSERT_TRUE (waitForScreen (origin, road.startScreen)) << "the start screen is painted";
    ASSERT_TRUE (clickAt (origin + road.newAutosample));
    ASSERT_TRUE (waitForScreen (origin, road.autosamplerOpen)) << "the Autosampler opened";
    ASSERT_TRUE (clickAt (origin + road.pluginChooser));
    ASSERT_TRUE (waitForScreen (origin, road.chooserOpen)) << "the chooser opened with its search field";
    ASSERT_TRUE (xdotool ({ "type", "--delay", "20", typedName }));
    ASSERT_TRUE (xdotool ({ "key", "Return" }));
}

juce::String stabilityRecords (const juce::File& home)
{
    return home.getChildFile (".config/Corvanta/plugin-stability.xml").loadFileAsString();
}

/** A quit from outside, by a logout or by Ctrl+C in a terminal. */
struct QuitSignal
{
    const char* name;
    int sig;
};
constexpr QuitSignal quitSignals[] = { { "SIGTERM", SIGTERM }, { "SIGINT", SIGINT } };

/** A HOME of its own with one plugin installed and known (prepareHome), and the road through the
    window to it measured on a copy of it. */
struct UserHome
{
    corvanta::test::TempFolder temp;
    juce::File home = temp.file ("home");
    juce::File data = home.getChildFile (".config/Corvanta");
    juce::File sentinel = data.getChildFile ("plugin-runtime-state.txt");
    juce::File diagnostics = data.getChildFile ("plugin-host-diagnostics.log");
    juce::PluginDescription plugin;
    std::optional<Road> road;

    void prepare (bool hangingClap)
    {
        plugin = prepareHome (home, hangingClap);
        ASSERT_TRUE (plugin.fileOrIdentifier.isNotEmpty());
        const auto measuringHome = temp.file ("measuring-home");
        ASSERT_TRUE (home.copyDirectoryTo (measuringHome));
        road = measureRoad (measuringHome);
        ASSERT_TRUE (road.has_value()) << "the steps show on the measured window";
    }
};
} // namespace

TEST (QuitFromOutside, SigtermOrSigintWithAPluginLoadedEndsTheProgramAsQuitDoes)
{
    if (! xdotool ({ "version" }))
        GTEST_SKIP() << "xdotool is not installed";

    for (const auto& c : quitSignals)
    {
        SCOPED_TRACE (c.name);
        UserHome user;
        user.prepare (false);
        ASSERT_FALSE (::testing::Test::HasFatalFailure());
        const auto& temp = user.temp;
        const auto &home = user.home, &data = user.data, &sentinel = user.sentinel, &diagnostics = user.diagnostics;
        const auto& road = user.road;

        {
            RunningProgram program (home, temp.file ("errors-1.txt"));
            ASSERT_GT (program.pid, 0);
            loadThroughTheWindow (program, *road, "CorvantaTestSynth");
            ASSERT_FALSE (::testing::Test::HasFatalFailure());
            ASSERT_TRUE (waitFor ([&] { return diagnostics.loadFileAsString().contains ("loadSelectedPlugin: success"); }, 60000))
                << diagnostics.loadFileAsString();
            ASSERT_TRUE (sentinel.existsAsFile()) << "the loaded plugin is guarded by the sentinel while it plays";

            ASSERT_EQ (::kill (program.pid, c.sig), 0);
            const auto status = program.waitForExit (60000);
            ASSERT_TRUE (status.has_value()) << "the program ended";
            EXPECT_TRUE (WIFEXITED (*status)) << "ended by signal " << (WIFSIGNALED (*status) ? WTERMSIG (*status) : 0);
            EXPECT_EQ (WIFEXITED (*status) ? WEXITSTATUS (*status) : -1, 0);
        }
        EXPECT_FALSE (sentinel.existsAsFile()) << "the unload at the end cleared the sentinel";
        const auto settings = juce::parseXML (data.getChildFile ("Corvanta.settings"));
        ASSERT_NE (settings, nullptr) << "the settings file is whole";
        EXPECT_NE (settings->getChildByAttribute ("name", "sentryConsentAsked"), nullptr);
        EXPECT_NE (settings->getChildByAttribute ("name", "exportDeviceLastUserPick"), nullptr) << "what the run wrote is kept";

        // The next start finds nothing to recover.
        {
            RunningProgram program (home, temp.file ("errors-2.txt"));
            ASSERT_GT (program.pid, 0);
            ASSERT_TRUE (waitFor ([&] { return program.running() && findWindow ("^Corvanta$") != 0; }, 60000));
            ASSERT_EQ (::kill (program.pid, SIGTERM), 0);
            const auto status = program.waitForExit (60000);
            ASSERT_TRUE (status.has_value());
            EXPECT_TRUE (WIFEXITED (*status) && WEXITSTATUS (*status) == 0);
        }
        const auto records = stabilityRecords (home);
        EXPECT_FALSE (records.contains ("recovered-after")) << records;
        EXPECT_FALSE (records.contains ("\"warn\"")) << "the plugin is not marked: " << records;
    }
}

TEST (QuitFromOutside, SigtermOrSigintWhileAPluginHangsInItsPreparationEndsTheProgramAsACrashWould)
{
    if (! xdotool ({ "version" }))
        GTEST_SKIP() << "xdotool is not installed";

    for (const auto& c : quitSignals)
    {
        SCOPED_TRACE (c.name);
        UserHome user;
        user.prepare (true);
        ASSERT_FALSE (::testing::Test::HasFatalFailure());
        const auto& temp = user.temp;
        const auto &home = user.home, &data = user.data, &sentinel = user.sentinel, &diagnostics = user.diagnostics;
        const auto& plugin = user.plugin;
        const auto& road = user.road;
        const auto callLog = temp.file ("plugin-calls.txt");
        const juce::StringArray logCalls { "CORVANTA_CLAP_FIXTURE_LOG=" + callLog.getFullPathName() };

        {
            RunningProgram program (home, temp.file ("errors-1.txt"), logCalls);
            ASSERT_GT (program.pid, 0);
            loadThroughTheWindow (program, *road, plugin.name);
            ASSERT_FALSE (::testing::Test::HasFatalFailure());
            // The window's thread is now inside the plugin's activate, which never returns.
            ASSERT_TRUE (waitFor ([&] { return callLog.loadFileAsString().contains ("plugin.activate"); }, 60000))
                << diagnostics.loadFileAsString();
            ASSERT_TRUE (program.running());

            ASSERT_EQ (::kill (program.pid, c.sig), 0);
            const auto status = program.waitForExit (30000);
            ASSERT_TRUE (status.has_value()) << "the program still runs with its window stuck in the plugin";
            EXPECT_TRUE (WIFSIGNALED (*status)) << "exit code " << (WIFEXITED (*status) ? WEXITSTATUS (*status) : -1);
            EXPECT_EQ (WIFSIGNALED (*status) ? WTERMSIG (*status) : 0, c.sig);
        }
        EXPECT_TRUE (sentinel.existsAsFile()) << "the sentinel names the plugin the program was stuck in";
        EXPECT_TRUE (sentinel.loadFileAsString().contains (plugin.fileOrIdentifier)) << sentinel.loadFileAsString();
        EXPECT_NE (juce::parseXML (data.getChildFile ("Corvanta.settings")), nullptr) << "the settings file is whole";

        // The next start recovers: the plugin is marked, and loading it starts it in the isolated
        // helper only; the program itself never prepares it again.
        {
            RunningProgram program (home, temp.file ("errors-2.txt"), logCalls);
            ASSERT_GT (program.pid, 0);
            loadThroughTheWindow (program, *road, plugin.name);
            ASSERT_FALSE (::testing::Test::HasFatalFailure());
            ASSERT_TRUE (waitFor ([&] { return diagnostics.loadFileAsString().contains ("crash-marked plugin runs in the isolated host only"); },
                                  60000))
                << diagnostics.loadFileAsString();
            ASSERT_EQ (::kill (program.pid, SIGTERM), 0);
            ASSERT_TRUE (program.waitForExit (30000).has_value());
        }
        EXPECT_TRUE (stabilityRecords (home).contains ("recovered-after-previous-host-crash")) << stabilityRecords (home);
    }
}
