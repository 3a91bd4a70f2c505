// The plugin editor windows with real X11 embedding (run under Xvfb, which has no window manager:
// a native title bar adds no frame). Debian's zam-plugins give a real VST3 editor (through JUCE's
// VST3 format) and a real CLAP editor (through the program's CLAP format); the in-tree CLAP
// fixture gives an editor of a chosen size; a small stand-in ph plugin shows what no real plugin
// can be made to do on demand.

#include "plugins/PluginChooserLists.h"
#include "plugins/PluginEditorWindows.h"
#include "plugins/PluginLayersEditorState.h"

#include "WindowCaptureSupport.h"
#include "base/Settings.h"
#include "common/TestSupport.h"
#include "pluginhost/CorvantaClapPluginFormat.h"
#include "pluginhost/PluginHost.h"

#include <gtest/gtest.h>

#include <cstdlib>

using corvanta::test::grabFromServer;
using corvanta::test::pump;

namespace
{
// Xvfb has no window manager, so JUCE's reads of WM atoms fail; Xlib's default handler would end
// the test program (a JUCE application installs a forgiving one).
const bool xErrorsForgiven = [] {
    XSetErrorHandler ([] (Display*, XErrorEvent*) { return 0; });
    return true;
}();

const char* const zamVst3 = "/usr/lib/vst3/ZamComp.vst3";
const char* const zamClap = "/usr/lib/clap/ZamComp.clap";

struct XConnection
{
    Display* display = XOpenDisplay (nullptr);
    ~XConnection()
    {
        if (display != nullptr)
            XCloseDisplay (display);
    }
};

/** Every window below `parent`, depth first; empty when `parent` no longer exists. */
std::vector<Window> descendants (Display* display, Window parent)
{
    std::vector<Window> result;
    Window root = 0, up = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    XSync (display, False);
    if (XQueryTree (display, parent, &root, &up, &children, &count) == 0)
        return result;
    for (unsigned int i = 0; i < count; ++i)
    {
        result.push_back (children[i]);
        for (auto w : descendants (display, children[i]))
            result.push_back (w);
    }
    if (children != nullptr)
        XFree (children);
    return result;
}

int coloursOtherThan (const juce::Image& image, juce::Colour background)
{
    std::set<juce::uint32> seen;
    for (int y = 0; y < image.getHeight(); y += 2)
        for (int x = 0; x < image.getWidth(); x += 2)
        {
            const auto c = image.getPixelAt (x, y).getARGB() | 0xff000000u;
            if (c != background.getARGB())
                seen.insert (c);
        }
    return (int) seen.size();
}

/** A layer state with its instances set directly, as loading would leave them. */
struct TestLayers : PluginEditorLayerState
{
    std::unique_ptr<juce::AudioPluginInstance> instance, layer2;
    ph::IPlugin* clapOverride = nullptr;
    juce::PluginDescription description;
    PluginCatalogue::PluginLoadPolicy policy;
    bool ready = true, realtime = true, uiHalf = false, hardware = false;
    juce::AudioDeviceManager deviceManager;
    juce::CriticalSection lock;
    double rate = 48000.0;
    int block = 512;
    int prepares = 0, marks = 0;
    juce::StringArray status, log;
    juce::File dataFolder;

    bool isPluginReady() override { return ready; }
    bool hasRealtimePlugin() override { return realtime; }
    juce::AudioPluginInstance* getPluginInstance() override { return instance.get(); }
    juce::AudioPluginInstance* getLayer2Instance() override { return layer2.get(); }
    ph::IPlugin* currentClapPlugin() override
    {
        return clapOverride != nullptr ? clapOverride : PluginEditorLayerState::currentClapPlugin();
    }
    bool getCurrentPluginDescription (juce::PluginDescription& d) override
    {
        d = description;
        return instance != nullptr;
    }
    juce::String getLoadedPluginIdentifier() override { return instance != nullptr ? description.createIdentifierString() : juce::String(); }
    juce::String getLoadedPluginName() override { return instance != nullptr ? description.name : juce::String(); }
    PluginCatalogue::PluginLoadPolicy computePluginLoadPolicy (const juce::PluginDescription&) override { return policy; }
    bool isUiHalf() override { return uiHalf; }
    bool isHardwareSourceMode() override { return hardware; }
    juce::AudioDeviceManager& getDeviceManager() override { return deviceManager; }
    juce::CriticalSection& getPluginAudioLock() override { return lock; }
    double getCurrentSampleRate() override { return rate; }
    int getCurrentBlockSize() override { return block; }
    void setCurrentSampleRateAndBlockSize (double r, int b) override
    {
        rate = r;
        block = b;
    }
    void preparePluginForRealtime (juce::AudioPluginInstance& i, double r, int b, int c, bool keep) override
    {
        ++prepares;
        PluginEditorLayerState::preparePluginForRealtime (i, r, b, c, keep);
    }
    void markLayer1PreparedForRealtime() override { ++marks; }
    void setStatusText (const juce::String& t) override { status.add (t); }
    void appendHostDiagnosticsLog (const juce::String& t) override { log.add (t); }
    juce::File getDataFolder() override { return dataFolder; }

    int logCount (const juce::String& line) const
    {
        int n = 0;
        for (auto& l : log)
            n += l == line ? 1 : 0;
        return n;
    }
};

/** The main window holding a plain screen component, and the editor windows on it. */
struct Harness
{
    corvanta::test::TempFolder temp;
    TestLayers layers;
    juce::DocumentWindow mainWindow { "Corvanta", juce::Colours::darkgrey, 0, true };
    std::unique_ptr<juce::Component> screen = std::make_unique<juce::Component>();
    std::unique_ptr<PluginEditorWindows> windows;

    Harness()
    {
        layers.dataFolder = temp.file ("Corvanta");
        layers.dataFolder.createDirectory();
        mainWindow.setUsingNativeTitleBar (true);
        screen->setSize (1200, 800);
        mainWindow.setContentNonOwned (screen.get(), true);
        mainWindow.setTopLeftPosition (0, 0);
        mainWindow.setVisible (true);
        windows = std::make_unique<PluginEditorWindows> (*screen, layers);
        windows->popupPositionProvider = [] (int, int) { return std::optional<juce::Point<int>> (juce::Point<int> (100, 120)); };
    }
    ~Harness()
    {
        windows.reset();
        mainWindow.clearContentComponent();
    }

    /** The CLAP path's delays run at once, in order, instead of on the clock. */
    void runDelayedStepsAtOnce()
    {
        windows->postAfterDelay = [] (int, std::function<void()> f) { f(); };
    }

    juce::File sizesFile() const { return layers.dataFolder.getChildFile ("plugin-ui-sizes.xml"); }
};

std::unique_ptr<juce::AudioPluginInstance> createInstance (juce::AudioPluginFormat& format, const juce::String& path,
                                                           juce::PluginDescription& description)
{
    juce::OwnedArray<juce::PluginDescription> types;
    format.findAllTypesForFile (types, path);
    if (types.isEmpty())
        return {};
    description = *types[0];
    juce::String error;
    return format.createInstanceFromDescription (description, 48000.0, 512, error);
}

/** ZamComp's VST3 build installed as layer 1, as loading leaves it; false when it is missing. */
bool installZamVst3 (Harness& h)
{
    juce::VST3PluginFormat vst3;
    h.layers.instance = createInstance (vst3, zamVst3, h.layers.description);
    return h.layers.instance != nullptr;
}

juce::String xpath (const juce::File& file, const juce::String& expression)
{
    juce::ChildProcess p;
    if (! p.start (juce::StringArray { "xmllint", "--xpath", expression, file.getFullPathName() }))
        return "<xmllint did not start>";
    return p.readAllProcessOutput().trim();
}

/** A ph plugin whose editor answers as the test says; openEditor succeeds without a child window. */
struct StandInClapPlugin : ph::IPlugin
{
    int width = 5000, height = 5000;
    bool resizable = true, editorOpen = false;
    int closes = 0;
    std::function<void (int, int)> resizeRequest;

    ph::PluginFormat format() const override { return ph::PluginFormat::Clap; }
    std::string name() const override { return "Stand-in"; }
    std::string vendor() const override { return "Corvanta"; }
    bool prepare (double, uint32_t) override { return true; }
    void release() override {}
    bool isPrepared() const override { return true; }
    void process (ph::AudioBlock&, const std::vector<ph::MidiEvent>&) override {}
    std::vector<ph::ParameterInfo> parameters() override { return {}; }
    void setParameter (uint32_t, double) override {}
    double getParameter (uint32_t) override { return 0.0; }
    bool hasEditor() override { return true; }
    void* openEditor (void* parent) override
    {
        if (editorOpen)
            return nullptr;
        editorOpen = true;
        return parent;
    }
    void closeEditor() override
    {
        editorOpen = false;
        ++closes;
    }
    bool getEditorSize (int& w, int& h) override
    {
        w = width;
        h = height;
        return true;
    }
    void setResizeRequestCallback (std::function<void (int, int)> cb) override { resizeRequest = std::move (cb); }
    bool canResizeEditor() override { return resizable; }
    bool setEditorSize (int w, int h) override
    {
        if (! resizable)
            return false;
        width = w;
        height = h;
        return true;
    }
    void idle() override {}
};
} // namespace

TEST (PluginEditorWindowsGui, Vst3EditorEmbedsRemembersItsBoundsClosesOnceAndLeavesWindowsEnabled)
{
    if (! juce::File (zamVst3).exists())
        GTEST_SKIP() << "zam-plugins is not installed";
    XConnection x;
    ASSERT_NE (x.display, nullptr);

    Harness h;
    ASSERT_TRUE (installZamVst3 (h));
    h.layers.policy.pauseDeviceOnUiClose = true; // the close then logs its pause, once per close

    h.windows->showPluginWindow();
    ASSERT_NE (h.windows->pluginWindow, nullptr);
    auto* window = h.windows->pluginWindow.get();
    EXPECT_EQ (window->getName(), "Plugin UI");
    EXPECT_TRUE (window->isAlwaysOnTop());
    EXPECT_TRUE (window->isUsingNativeTitleBar());
    EXPECT_EQ (window->getPosition(), juce::Point<int> (100, 120));
    EXPECT_FALSE (h.windows->pluginWindowOpening.load());
    EXPECT_TRUE (h.layers.log.contains ("showPluginWindow: begin"));
    EXPECT_TRUE (h.layers.log.contains ("showPluginWindow: policy risk=medium genericEditor=no pauseDeviceOnUiOpen=no "
                                        "pauseDeviceOnUiClose=yes persistUiBounds=yes vitalSimpleEmbed=no "
                                        "rolandMinimalHostUi=no userLeanAuUi=no policySimpleUiEmbed=no simpleEmbed=no"));
    pump (400);

    // The plugin's own X window sits below ours, at the editor's size, and drew something.
    auto* editor = dynamic_cast<juce::AudioProcessorEditor*> (window->getContentComponent());
    ASSERT_NE (editor, nullptr);
    const Window windowId = corvanta::test::xWindowOf (*window);
    const auto below = descendants (x.display, windowId);
    ASSERT_FALSE (below.empty());
    bool editorSized = false;
    for (auto w : below)
        editorSized = editorSized || (corvanta::test::xWindowBounds (x.display, w).getWidth() == editor->getWidth() && corvanta::test::xWindowBounds (x.display, w).getHeight() == editor->getHeight());
    EXPECT_TRUE (editorSized) << "editor " << editor->getWidth() << "x" << editor->getHeight();
    // The plugin draws from its own thread when it gets round to it: on a busy machine that can
    // be seconds after the window shows, so look until it has drawn rather than once.
    juce::Image shot;
    for (int i = 0; i < 200; ++i)
    {
        shot = grabFromServer (x.display, windowId, "zam-vst3-plugin-ui");
        if (coloursOtherThan (shot, juce::Colour (0xff2a2a2e)) > 8)
            break;
        pump (50);
    }
    EXPECT_GT (coloursOtherThan (shot, juce::Colour (0xff2a2a2e)), 8);

    // A move rewrites plugin-ui-sizes.xml.
    window->setTopLeftPosition (300, 200);
    const auto id = h.layers.description.createIdentifierString();
    EXPECT_EQ (xpath (h.sizesFile(), "string(/PLUGIN_UI_SIZES/PLUGIN[@id='" + id + "']/@x)"), "300");
    EXPECT_EQ (xpath (h.sizesFile(), "string(/PLUGIN_UI_SIZES/PLUGIN[@id='" + id + "']/@y)"), "200");
    EXPECT_EQ (xpath (h.sizesFile(), "string(/PLUGIN_UI_SIZES/PLUGIN/@name)"), id.upToFirstOccurrenceOf ("@@", false, false));

    // Escape twice: hidden at once, one close posted.
    auto* peer = window->getPeer();
    ASSERT_NE (peer, nullptr);
    peer->handleKeyPress (juce::KeyPress (juce::KeyPress::escapeKey));
    EXPECT_FALSE (window->isVisible());
    peer->handleKeyPress (juce::KeyPress (juce::KeyPress::escapeKey));
    pump (50);
    EXPECT_EQ (h.windows->pluginWindow, nullptr);
    EXPECT_EQ (h.layers.logCount ("closePluginWindow: pausing device for safe AU editor teardown"), 1);
    EXPECT_EQ (h.layers.prepares, 1);
    EXPECT_EQ (h.layers.marks, 1);
    EXPECT_TRUE (descendants (x.display, windowId).empty());

    // A reopen restores the remembered bounds.
    h.windows->showPluginWindow();
    ASSERT_NE (h.windows->pluginWindow, nullptr);
    EXPECT_EQ (h.windows->pluginWindow->getPosition(), juce::Point<int> (300, 200));
    pump (100);

    // Deleting leaves no child and every desktop window enabled.
    const Window reopenedId = corvanta::test::xWindowOf (*h.windows->pluginWindow);
    h.mainWindow.setEnabled (false);
    h.windows->deletePluginWindow();
    EXPECT_EQ (h.windows->pluginWindow, nullptr);
    EXPECT_TRUE (descendants (x.display, reopenedId).empty());
    EXPECT_TRUE (h.mainWindow.isEnabled());
    EXPECT_FALSE (h.layers.instance->isSuspended());
}

TEST (PluginEditorWindowsGui, WithoutPersistenceTheSizesFileIsNeitherReadNorWritten)
{
    if (! juce::File (zamVst3).exists())
        GTEST_SKIP() << "zam-plugins is not installed";
    Harness h;
    ASSERT_TRUE (installZamVst3 (h));
    h.layers.policy.noUiBoundsPersistence = true;

    h.windows->showPluginWindow();
    ASSERT_NE (h.windows->pluginWindow, nullptr);
    h.windows->pluginWindow->setTopLeftPosition (333, 222);
    h.windows->deletePluginWindow();
    EXPECT_FALSE (h.sizesFile().exists());
    EXPECT_TRUE (h.layers.log[1].contains (" persistUiBounds=no"));
}

TEST (PluginEditorWindowsGui, PostedCloseDoesNothingWhenTheScreenIsGone)
{
    if (! juce::File (zamVst3).exists())
        GTEST_SKIP() << "zam-plugins is not installed";
    Harness h;
    ASSERT_TRUE (installZamVst3 (h));
    h.layers.policy.pauseDeviceOnUiClose = true;

    h.windows->showPluginWindow();
    ASSERT_NE (h.windows->pluginWindow, nullptr);
    h.windows->pluginWindow->closeButtonPressed(); // posts the close
    h.mainWindow.clearContentComponent();
    h.screen.reset();                              // the screen goes first
    pump (50);
    EXPECT_NE (h.windows->pluginWindow, nullptr) << "nothing ran on the gone screen's behalf";
    h.windows.reset();
    EXPECT_EQ (h.layers.logCount ("closePluginWindow: pausing device for safe AU editor teardown"), 0);
}

TEST (PluginEditorWindowsGui, PauseOnCloseIsDecidedWhenTheWindowOpens)
{
    if (! juce::File (zamVst3).exists())
        GTEST_SKIP() << "zam-plugins is not installed";
    struct Case
    {
        bool hardwareAtOpen, hardwareAtClose;
        int pauses, prepares;
    };
    const Case cases[] = {
        { true, true, 0, 0 },   // opened with the hardware source: never touches the device
        { true, false, 0, 0 },
        { false, true, 1, 0 },  // pauses and restarts, but no re-prepare with the hardware source
        { false, false, 1, 1 },
    };
    for (auto& c : cases)
    {
        Harness h;
        ASSERT_TRUE (installZamVst3 (h));
        h.layers.policy.pauseDeviceOnUiClose = true;
        h.layers.hardware = c.hardwareAtOpen;
        h.windows->showPluginWindow();
        ASSERT_NE (h.windows->pluginWindow, nullptr);
        h.layers.hardware = c.hardwareAtClose;
        h.windows->pluginWindow->closeButtonPressed();
        pump (30);
        EXPECT_EQ (h.windows->pluginWindow, nullptr);
        EXPECT_EQ (h.layers.logCount ("closePluginWindow: pausing device for safe AU editor teardown"), c.pauses)
            << c.hardwareAtOpen << c.hardwareAtClose;
        EXPECT_EQ (h.layers.prepares, c.prepares) << c.hardwareAtOpen << c.hardwareAtClose;
    }
}

TEST (PluginEditorWindowsGui, HalfSizeToggleReopensAJuceHostedWindowOnly)
{
    if (! juce::File (zamVst3).exists())
        GTEST_SKIP() << "zam-plugins is not installed";
    StandInClapPlugin clap; // outlives the windows, which close its editor when they go
    Harness h;
    ASSERT_TRUE (installZamVst3 (h));
    h.windows->showPluginWindow();
    ASSERT_NE (h.windows->pluginWindow, nullptr);
    juce::Component::SafePointer<juce::Component> first (h.windows->pluginWindow.get());

    h.layers.uiHalf = true;
    h.windows->uiHalfToggleClicked();
    EXPECT_EQ (first.getComponent(), nullptr);
    EXPECT_EQ (h.windows->pluginWindow, nullptr);
    pump (30);
    ASSERT_NE (h.windows->pluginWindow, nullptr) << "reopened by the posted show";
    EXPECT_TRUE (h.layers.log.contains ("showPluginWindow: begin"));
    h.windows->deletePluginWindow();

    // A CLAP window stays as it is.
    h.layers.clapOverride = &clap;
    h.runDelayedStepsAtOnce();
    h.windows->showPluginWindow();
    auto* clapWindow = h.windows->clapEditorWindow.get();
    ASSERT_NE (clapWindow, nullptr);
    h.windows->uiHalfToggleClicked();
    pump (20);
    EXPECT_EQ (h.windows->clapEditorWindow.get(), clapWindow);
}

TEST (PluginEditorWindowsGui, Layer2WindowIsRebuiltOnEverySecondShow)
{
    if (! juce::File (zamVst3).exists())
        GTEST_SKIP() << "zam-plugins is not installed";
    Harness h;
    juce::VST3PluginFormat vst3;
    h.layers.instance = createInstance (vst3, zamVst3, h.layers.description);
    juce::PluginDescription d2;
    h.layers.layer2 = createInstance (vst3, zamVst3, d2);
    ASSERT_NE (h.layers.layer2, nullptr);

    h.windows->showPluginWindowLayer2();
    ASSERT_NE (h.windows->layer2PluginWindow, nullptr);
    EXPECT_EQ (h.windows->layer2PluginWindow->getName(), "Plugin (layer 2)");
    juce::Component::SafePointer<juce::Component> first (h.windows->layer2PluginWindow.get());

    h.windows->showPluginWindowLayer2();
    EXPECT_EQ (first.getComponent(), nullptr) << "the open window was deleted";
    ASSERT_NE (h.windows->layer2PluginWindow, nullptr);
    EXPECT_EQ (h.layers.logCount ("showPluginWindowLayer2: opened"), 2);
    EXPECT_FALSE (h.layers.layer2->isSuspended());

    h.windows->layer2PluginWindow->closeButtonPressed();
    EXPECT_FALSE (h.windows->layer2PluginWindow->isVisible());
    pump (50);
    EXPECT_EQ (h.windows->layer2PluginWindow, nullptr);

    h.layers.layer2.reset();
    h.windows->showPluginWindowLayer2();
    EXPECT_EQ (h.layers.status.strings.getLast(), "Load layer 2 first.");
}

TEST (PluginEditorWindowsGui, NotReadyOrNothingLoadedOpensNothing)
{
    Harness h;
    h.layers.ready = false;
    h.windows->showPluginWindow();
    h.layers.ready = true;
    h.windows->showPluginWindow(); // no instance
    EXPECT_EQ (h.windows->pluginWindow, nullptr);
    EXPECT_EQ (h.layers.status, (juce::StringArray { "Plugin is still stabilizing. Please wait a moment.",
                                                     "Plugin is still stabilizing. Please wait a moment." }));
    h.windows->deletePluginWindow(); // harmless with nothing open
    h.windows->deletePluginWindowLayer2();
}

TEST (PluginEditorWindowsGui, ZamClapEditorAttachesAfterTheDelayIsIdledAndClosesWithoutAChild)
{
    if (! juce::File (zamClap).exists())
        GTEST_SKIP() << "zam-plugins is not installed";
    XConnection x;
    ASSERT_NE (x.display, nullptr);

    Harness h;
    auto format = createClapPluginFormat();
    h.layers.instance = createInstance (*format, zamClap, h.layers.description);
    ASSERT_NE (h.layers.instance, nullptr);
    auto* plugin = h.layers.currentClapPlugin();
    ASSERT_NE (plugin, nullptr);
    ASSERT_TRUE (plugin->prepare (48000.0, 512));

    // The delayed steps are recorded with their delays and run here, so a slow machine cannot let
    // the attach overtake the check before it.
    std::vector<std::pair<int, std::function<void()>>> posted;
    h.windows->postAfterDelay = [&posted] (int delayMs, std::function<void()> f) { posted.emplace_back (delayMs, std::move (f)); };
    h.windows->showPluginWindow();
    ASSERT_NE (h.windows->clapEditorWindow, nullptr);
    auto* window = h.windows->clapEditorWindow.get();
    EXPECT_EQ (window->getName(), "Plugin UI");
    EXPECT_FALSE (window->isEditorResizable());
    EXPECT_EQ (h.windows->pluginWindow, nullptr);
    const Window windowId = corvanta::test::xWindowOf (*window);
    pump (30);
    ASSERT_EQ (posted.size(), 1u);
    EXPECT_EQ (posted[0].first, 100);
    EXPECT_TRUE (descendants (x.display, windowId).empty()) << "nothing attached before the delay";
    grabFromServer (x.display, windowId, "clap-window-empty");

    auto attach = std::move (posted[0].second);
    posted.clear();
    attach();
    std::vector<int> delays;
    for (auto& step : posted)
    {
        delays.push_back (step.first);
        step.second();
    }
    EXPECT_EQ (delays, (std::vector<int> { 0, 16, 33, 66, 120, 200, 220 })) << "idle pumped, then one resync";
    EXPECT_EQ (h.layers.logCount ("showPluginWindow: CLAP editor attached"), 1);
    ASSERT_EQ (descendants (x.display, windowId).size(), 1u);
    int ew = 0, eh = 0;
    ASSERT_TRUE (plugin->getEditorSize (ew, eh));
    EXPECT_EQ (window->getContentComponent()->getWidth(), ew);
    EXPECT_EQ (window->getContentComponent()->getHeight(), eh);
    // The editor draws from its own timer, driven by idle: give it up to two seconds.
    juce::Image shot;
    for (int i = 0; i < 40; ++i)
    {
        plugin->idle();
        pump (50);
        shot = grabFromServer (x.display, windowId, "zam-clap-plugin-ui");
        if (coloursOtherThan (shot, juce::Colour (0xff1a1a1e)) > 8)
            break;
    }
    EXPECT_GT (coloursOtherThan (shot, juce::Colour (0xff1a1a1e)), 8);

    // Showing again only brings it to the front.
    h.windows->showPluginWindow();
    EXPECT_EQ (h.windows->clapEditorWindow.get(), window);

    h.windows->deletePluginWindow();
    EXPECT_EQ (h.windows->clapEditorWindow, nullptr);
    EXPECT_TRUE (descendants (x.display, windowId).empty());

    // The editor was closed: it opens again into another window.
    juce::Component other;
    other.setOpaque (true);
    other.setSize (400, 300);
    other.addToDesktop (0);
    other.setVisible (true);
    void* handle = other.getPeer()->getNativeHandle();
    EXPECT_EQ (plugin->openEditor (handle), handle);
    plugin->closeEditor();
    other.removeFromDesktop();
    plugin->release();
}

TEST (PluginEditorWindowsGui, FixtureClapEditorSizesRefusedResizesAndLateRequests)
{
    juce::File fixture (juce::String (CORVANTA_CLAP_FIXTURE_DIR) + "/CorvantaTestSine.clap");
    ASSERT_TRUE (fixture.existsAsFile());
    setenv ("CORVANTA_CLAP_FIXTURE_EDITOR_SIZE", "60x60", 1);
    setenv ("CORVANTA_CLAP_FIXTURE_EDITOR_RESIZABLE", "0", 1);
    struct Unset
    {
        ~Unset()
        {
            unsetenv ("CORVANTA_CLAP_FIXTURE_EDITOR_SIZE");
            unsetenv ("CORVANTA_CLAP_FIXTURE_EDITOR_RESIZABLE");
        }
    } unset;

    Harness h;
    h.runDelayedStepsAtOnce();
    auto format = createClapPluginFormat();
    h.layers.instance = createInstance (*format, fixture.getFullPathName(), h.layers.description);
    ASSERT_NE (h.layers.instance, nullptr);
    auto* plugin = h.layers.currentClapPlugin();
    ASSERT_NE (plugin, nullptr);

    h.windows->showPluginWindow();
    ASSERT_NE (h.windows->clapEditorWindow, nullptr);
    int ew = 0, eh = 0;
    if (! plugin->getEditorSize (ew, eh) || ew != 60 || eh != 60)
    {
        h.windows->closeClapEditorWindow();
        GTEST_SKIP() << "this build of the CLAP fixture has no editor size variants";
    }
    auto* window = h.windows->clapEditorWindow.get();
    auto* content = window->getContentComponent();
    EXPECT_EQ (content->getWidth(), 400);
    EXPECT_EQ (content->getHeight(), 300);
    EXPECT_FALSE (window->isEditorResizable());

    // A user resize the fixed editor refuses snaps back.
    window->setContentComponentSize (700, 500);
    EXPECT_EQ (content->getWidth(), 400);
    EXPECT_EQ (content->getHeight(), 300);

    h.windows->closeClapEditorWindow();
    EXPECT_EQ (h.windows->clapEditorWindow, nullptr);
}

TEST (PluginEditorWindowsGui, HugeClapEditorShrinksIntoTheMainWindowAndLateResizeRequestsChangeNothing)
{
    StandInClapPlugin plugin; // outlives the windows, which close its editor when they go
    Harness h;
    h.runDelayedStepsAtOnce();
    h.layers.clapOverride = &plugin;

    h.windows->showPluginWindow();
    ASSERT_NE (h.windows->clapEditorWindow, nullptr);
    auto* window = h.windows->clapEditorWindow.get();
    EXPECT_TRUE (plugin.editorOpen);
    EXPECT_TRUE (window->isEditorResizable());
    EXPECT_LE (window->getWidth(), h.mainWindow.getWidth());
    EXPECT_LE (window->getHeight(), h.mainWindow.getHeight());
    EXPECT_GE (window->getContentComponent()->getWidth(), 120);
    EXPECT_GE (window->getContentComponent()->getHeight(), 80);
    EXPECT_EQ (plugin.width, window->getContentComponent()->getWidth()) << "the editor follows the content";

    // A resize request from the plugin: applied on the message thread.
    ASSERT_TRUE (plugin.resizeRequest != nullptr);
    auto request = plugin.resizeRequest;
    request (500, 400);
    pump (20);
    EXPECT_EQ (window->getContentComponent()->getWidth(), 500);
    EXPECT_EQ (window->getContentComponent()->getHeight(), 400);

    // One that arrives after the window closed changes nothing.
    h.windows->closeClapEditorWindow();
    EXPECT_EQ (plugin.resizeRequest, nullptr);
    EXPECT_EQ (plugin.closes, 1);
    request (640, 480);
    pump (20);
    EXPECT_EQ (h.windows->clapEditorWindow, nullptr);

    // A plugin without an editor opens nothing.
    struct NoEditor : StandInClapPlugin
    {
        bool hasEditor() override { return false; }
    } none;
    h.layers.clapOverride = &none;
    h.windows->showPluginWindow();
    EXPECT_EQ (h.windows->clapEditorWindow, nullptr);
    h.layers.clapOverride = &plugin;
    EXPECT_EQ (h.layers.status.strings.getLast(), "CLAP: this plugin reports no editor (extension missing or not supported).");
}

TEST (PluginEditorWindowsGui, EmptyProviderCentresTheClapWindowOnTheMainDisplay)
{
    StandInClapPlugin plugin;
    Harness h;
    h.windows->postAfterDelay = [] (int, std::function<void()>) {}; // never attach
    h.windows->popupPositionProvider = nullptr;
    h.layers.clapOverride = &plugin;

    h.windows->showPluginWindow();
    ASSERT_NE (h.windows->clapEditorWindow, nullptr);
    const auto area = primaryDisplayUserArea().value_or (fallbackPrimaryUserArea());
    EXPECT_EQ (h.windows->clapEditorWindow->getBounds().getCentre().x, area.getCentre().x);
    EXPECT_FALSE (plugin.editorOpen);
    h.windows->deletePluginWindow();
    EXPECT_EQ (plugin.closes, 1);
}

TEST (PluginEditorWindowsGui, LoadedThroughThePluginLayersTheEditorOpensAndUnloadingClosesIt)
{
    // The in-tree test instrument: ZamComp, an effect with a side chain, crashes inside its own
    // processing during loading's warm-up blocks.
    const auto synth = juce::File (CORVANTA_TEST_BINARY_DIR).getChildFile ("tests/pluginhost/fixtures/vst3/bundles/VST3/CorvantaTestSynth.vst3");
    if (! synth.exists())
        GTEST_SKIP() << "the VST3 test synth is not built";

    // The screen's side of the wiring: loading's window hooks call the editor windows.
    struct ScreenHooks : PluginLayersHooks
    {
        PluginEditorWindows* windows = nullptr;
        juce::StringArray status;
        void setStatusText (const juce::String& t) override { status.add (t); }
        void showPluginWindow() override
        {
            if (windows != nullptr)
                windows->showPluginWindow();
        }
        void deletePluginWindow() override
        {
            if (windows != nullptr)
                windows->deletePluginWindow();
        }
        void deletePluginWindowLayer2() override
        {
            if (windows != nullptr)
                windows->deletePluginWindowLayer2();
        }
    };

    corvanta::test::TempFolder temp;
    temp.file ("Corvanta").createDirectory();
    ScopedUserDataFolderForTesting data (temp.file ("Corvanta"));
    PluginCatalogue catalogue;
    ScreenHooks hooks;
    PluginLayers layers (catalogue, &hooks);
    juce::AudioDeviceManager deviceManager;
    PluginLayersEditorState state (layers, hooks, deviceManager);
    juce::DocumentWindow mainWindow ("Corvanta", juce::Colours::darkgrey, 0, true);
    juce::Component screen;
    screen.setSize (1200, 800);
    mainWindow.setContentNonOwned (&screen, true);
    mainWindow.setVisible (true);
    PluginEditorWindows windows (screen, state);
    hooks.windows = &windows;

    juce::VST3PluginFormat vst3;
    juce::PluginDescription description;
    auto instance = createInstance (vst3, synth.getFullPathName(), description);
    ASSERT_NE (instance, nullptr);
    catalogue.knownPluginList.addType (description);
    layers.applyLoadedPluginInstance (std::move (instance), description, description, {});
    ASSERT_TRUE (layers.pluginReady.load());

    windows.showPluginWindow();
    ASSERT_NE (windows.pluginWindow, nullptr);
    EXPECT_EQ (windows.pluginWindow->getName(), "Plugin UI");
    const auto identifier = layers.loadedPluginIdentifier;

    layers.unloadPlugin();
    EXPECT_EQ (windows.pluginWindow, nullptr);
    // The closed window remembered its bounds under the loaded plugin's identifier.
    auto sizes = juce::XmlDocument::parse (temp.file ("Corvanta").getChildFile ("plugin-ui-sizes.xml"));
    ASSERT_NE (sizes, nullptr);
    EXPECT_NE (sizes->getChildByAttribute ("id", identifier), nullptr);

    // Loading maps combo ids through the lists the chooser keeps in it.
    PluginChooserInputs in;
    in.knownTypes = catalogue.knownPluginList.getTypes();
    keepChooserListsIn (layers, buildPluginChooserLists (in));
    EXPECT_EQ (layers.chooserTypes.size(), 1);
    EXPECT_EQ (layers.layer1ChooserIndices.size(), 1);
    hooks.windows = nullptr; // the windows go before the layers
    mainWindow.clearContentComponent();
}

TEST (PluginEditorWindowsGui, EachEditorWindowIsDrawnAtItsSizeForReview)
{
    // Every kind of editor window, as the X server shows it (the plugin's own child window
    // included), written to <build>/snapshots for review: the decorated layer-1 window at the
    // editor's size, the simple-embed window with a generic editor at max(280, w) x max(200, h),
    // the simple-embed window around the plugin's editor (at max(360, w) x max(240, h) when the
    // editor lets itself be sized, at its own size when it does not), the layer-2
    // window, and the CLAP window at 400 x 300 around an editor too small to size it.
    if (! juce::File (zamVst3).exists())
        GTEST_SKIP() << "zam-plugins is not installed";
    XConnection x;
    ASSERT_NE (x.display, nullptr);

    Harness h;
    ASSERT_TRUE (installZamVst3 (h));
    const auto snapshot = [&] (juce::Component& window, const juce::String& name, int fewestColours = 9)
    {
        // The plugin draws from its own thread when it gets round to it: look until it has drawn.
        juce::Image shot;
        for (int i = 0; i < 200; ++i)
        {
            pump (50);
            shot = corvanta::test::readXServerPixels (x.display, corvanta::test::xWindowOf (window), window.getLocalBounds());
            if (shot.isValid() && coloursOtherThan (shot, juce::Colour (0xff2a2a2e)) >= fewestColours)
                break;
        }
        ASSERT_TRUE (shot.isValid()) << name;
        EXPECT_EQ (shot.getBounds(), window.getLocalBounds()) << name;
        EXPECT_GE (coloursOtherThan (shot, juce::Colour (0xff2a2a2e)), fewestColours) << name << ": nothing drawn";
        corvanta::test::writePng (shot, "snapshots", name);
    };
    struct Row
    {
        const char* name;
        bool simpleEmbed, generic;
    };
    const Row rows[] = {
        { "plugin-ui-window-decorated", false, false },
        { "plugin-ui-window-simple-embed-generic", true, true },
        { "plugin-ui-window-simple-embed", true, false },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        h.layers.policy = {};
        h.layers.policy.policySimpleUiEmbed = row.simpleEmbed;
        h.layers.policy.genericEditor = row.generic;
        h.layers.policy.noUiBoundsPersistence = true; // each row at its own size, not the last one's
        h.windows->showPluginWindow();
        ASSERT_NE (h.windows->pluginWindow, nullptr);
        auto& window = *h.windows->pluginWindow;
        EXPECT_EQ (window.getName(), "Plugin UI");
        auto* editor = window.getContentComponent();
        ASSERT_NE (editor, nullptr);
        EXPECT_EQ (dynamic_cast<juce::GenericAudioProcessorEditor*> (editor) != nullptr, row.generic);
        // Under Xvfb a native title bar adds no frame: the window is its content.
        const int w = editor->getWidth(), h2 = editor->getHeight();
        if (! row.simpleEmbed)
            EXPECT_EQ (window.getLocalBounds(), juce::Rectangle<int> (w, h2));
        else if (row.generic)
            EXPECT_EQ (window.getLocalBounds(), juce::Rectangle<int> (std::max (280, w), std::max (200, h2)));
        else if (dynamic_cast<juce::AudioProcessorEditor*> (editor)->isResizable())
            EXPECT_EQ (window.getLocalBounds(), juce::Rectangle<int> (std::max (360, w), std::max (240, h2)));
        else // the window follows its content, and a fixed editor keeps its own size
            EXPECT_EQ (window.getLocalBounds(), juce::Rectangle<int> (w, h2));
        EXPECT_EQ (window.getPosition(), juce::Point<int> (100, 120));
        snapshot (window, row.name);
        h.windows->deletePluginWindow();
        EXPECT_EQ (h.windows->pluginWindow, nullptr);
    }

    juce::VST3PluginFormat vst3;
    juce::PluginDescription d2;
    h.layers.layer2 = createInstance (vst3, zamVst3, d2);
    ASSERT_NE (h.layers.layer2, nullptr);
    h.layers.policy = {};
    h.windows->showPluginWindowLayer2();
    ASSERT_NE (h.windows->layer2PluginWindow, nullptr);
    EXPECT_EQ (h.windows->layer2PluginWindow->getName(), "Plugin (layer 2)");
    snapshot (*h.windows->layer2PluginWindow, "plugin-ui-window-layer2");
    h.windows->deletePluginWindowLayer2();

    juce::File fixture (juce::String (CORVANTA_CLAP_FIXTURE_DIR) + "/CorvantaTestSine.clap");
    ASSERT_TRUE (fixture.existsAsFile());
    setenv ("CORVANTA_CLAP_FIXTURE_EDITOR_SIZE", "60x60", 1);
    setenv ("CORVANTA_CLAP_FIXTURE_EDITOR_RESIZABLE", "0", 1);
    struct Unset
    {
        ~Unset()
        {
            unsetenv ("CORVANTA_CLAP_FIXTURE_EDITOR_SIZE");
            unsetenv ("CORVANTA_CLAP_FIXTURE_EDITOR_RESIZABLE");
        }
    } unset;
    h.layers.layer2.reset();
    h.layers.instance.reset();
    h.runDelayedStepsAtOnce();
    auto format = createClapPluginFormat();
    h.layers.instance = createInstance (*format, fixture.getFullPathName(), h.layers.description);
    ASSERT_NE (h.layers.instance, nullptr);
    auto* plugin = h.layers.currentClapPlugin();
    ASSERT_NE (plugin, nullptr);
    h.windows->showPluginWindow();
    ASSERT_NE (h.windows->clapEditorWindow, nullptr);
    int ew = 0, eh = 0;
    if (! plugin->getEditorSize (ew, eh) || ew != 60 || eh != 60)
        ADD_FAILURE() << "the CLAP fixture did not take the editor size it was given";
    else
    {
        auto& window = *h.windows->clapEditorWindow;
        EXPECT_EQ (window.getName(), "Plugin UI");
        EXPECT_EQ (window.getLocalBounds(), juce::Rectangle<int> (400, 300));
        // The content's own colour around the fixture's small editor, which paints one colour.
        snapshot (window, "clap-editor-window-small-editor", 2);
    }
    h.windows->closeClapEditorWindow();
}
