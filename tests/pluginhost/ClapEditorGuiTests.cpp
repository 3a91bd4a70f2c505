// A CLAP editor embedded into a real X11 window (runs under Xvfb).

#include "pluginhost/ClapPlugin.h"

#include "ClapFixtures.h"

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <X11/Xlib.h>

using corvanta::test::ClapCallLog;
using corvanta::test::clapFixture;

namespace
{
/** A top-level JUCE window whose native handle is the editor's parent. */
struct ParentWindow
{
    // The order of the calls matters: the native window comes into being in addToDesktop, and JUCE
    // chooses its visual there, so the opacity has to be set before.
    ParentWindow()
    {
        // Opaque, like the program's editor windows: an ARGB parent would not take an editor's
        // default-visual window.
        component.setOpaque (true);
        component.setSize (640, 480);
        component.addToDesktop (juce::ComponentPeer::windowHasTitleBar);
        component.setVisible (true);
    }

    ~ParentWindow() { component.removeFromDesktop(); }

    // Null while the component has no peer, that is before addToDesktop and after
    // removeFromDesktop.
    void* handle() const
    {
        auto* peer = component.getPeer();
        return peer != nullptr ? peer->getNativeHandle() : nullptr;
    }

    juce::Component component;
};

/** Looks at the X11 window tree through a connection of its own. */
struct XInspector
{
    // Opens the display named by the environment. The pointer is null when no X server answers, so
    // tests check it before using the other methods.
    XInspector() : display (XOpenDisplay (nullptr)) {}
    ~XInspector()
    {
        if (display != nullptr)
            XCloseDisplay (display);
    }

    // Lists direct children only, in XQueryTree's order from the bottom of the stack to the top. A
    // failed query gives an empty list.
    std::vector<Window> children (void* parent) const
    {
        Window root = 0, parentOfParent = 0;
        Window* list = nullptr;
        unsigned int count = 0;
        std::vector<Window> result;
        // Waits only for requests sent on this connection. What the plugin does on its own
        // connection must have reached the server by itself.
        XSync (display, False);
        // An X11 window is an integer id that JUCE hands out as a void pointer, so it is cast back
        // by way of uintptr_t.
        if (XQueryTree (display, static_cast<Window> (reinterpret_cast<uintptr_t> (parent)), &root, &parentOfParent, &list,
                        &count)
            != 0)
        {
            // Copied because Xlib owns the list and XFree has to release it. Without children the
            // pointer is null and the count 0, which copies nothing.
            result.assign (list, list + count);
            if (list != nullptr)
                XFree (list);
        }
        return result;
    }

    XWindowAttributes attributes (Window w) const
    {
        // Zeroed first, so a query that fills nothing reads as a size of 0 by 0 and as IsUnmapped.
        XWindowAttributes a {};
        XGetWindowAttributes (display, w, &a);
        return a;
    }

    Display* display;
};

// Uses EXPECT because the ASSERT macros return without a value and so do not fit a function that
// returns one. Callers check the pointer themselves.
std::shared_ptr<ph::IPlugin> createSine()
{
    std::string error;
    auto plugin = ph::createClapPlugin (clapFixture ("CorvantaTestSine"), 0, error);
    EXPECT_NE (plugin, nullptr) << error;
    return plugin;
}
} // namespace

TEST (ClapEditorGui, EditorEmbedsIntoTheParentAndGoesAgainOnClose)
{
    ClapCallLog log;
    ParentWindow parent;
    ASSERT_NE (parent.handle(), nullptr);
    XInspector x;
    ASSERT_NE (x.display, nullptr);
    // Taken as a baseline, so windows the parent may already contain do not matter.
    const auto before = x.children (parent.handle()).size();

    auto plugin = createSine();
    ASSERT_NE (plugin, nullptr);
    EXPECT_EQ (plugin->openEditor (parent.handle()), parent.handle());

    // Compares the complete list of GUI calls, so a missing, additional or reordered one fails.
    // The parent and the size are set before show, so the window first appears in its place.
    EXPECT_EQ (log.linesStartingWith ({ "gui." }),
               (std::vector<std::string> { "gui.is_api_supported api=x11 floating=0", "gui.create api=x11 floating=0",
                                           "gui.set_scale 1.00", "gui.set_parent api=x11", "gui.set_size 320 200",
                                           "gui.show" }));

    const auto children = x.children (parent.handle());
    ASSERT_EQ (children.size(), before + 1);
    // The new window lies on top of its siblings, which makes it the last in the list.
    const auto editor = children.back();
    auto a = x.attributes (editor);
    EXPECT_EQ (a.width, 320);
    EXPECT_EQ (a.height, 200);
    EXPECT_NE (a.map_state, IsUnmapped);

    int w = 0, h = 0;
    ASSERT_TRUE (plugin->getEditorSize (w, h));
    EXPECT_EQ (std::make_pair (w, h), std::make_pair (320, 200));

    ASSERT_TRUE (plugin->setEditorSize (500, 375));
    // The attributes are a snapshot, so they have to be fetched again after the resize.
    a = x.attributes (editor);
    EXPECT_EQ (a.width, 500);
    EXPECT_EQ (a.height, 374) << "the plugin snaps to even sizes through adjust_size";

    // The plugin registered its X connection and a timer; idle serves both without blocking.
    plugin->idle();
    EXPECT_EQ (log.count ("timer.on_timer"), 1);

    plugin->closeEditor();
    // A window that was merely hidden would still be in the tree, so an equal count shows that it
    // was destroyed.
    EXPECT_EQ (x.children (parent.handle()).size(), before);
    EXPECT_EQ (log.linesStartingWith ({ "gui.hide", "gui.destroy" }),
               (std::vector<std::string> { "gui.hide", "gui.destroy" }));

    // The editor opens again after a close.
    EXPECT_EQ (plugin->openEditor (parent.handle()), parent.handle());
    EXPECT_EQ (x.children (parent.handle()).size(), before + 1);
    plugin->closeEditor();
}

// Drops a plugin that is both prepared and showing its editor, and checks the order in which the
// two are taken down.
TEST (ClapEditorGui, DestroyingWithAnOpenEditorClosesItBeforeThePluginGoes)
{
    ClapCallLog log;
    ParentWindow parent;
    XInspector x;
    ASSERT_NE (x.display, nullptr);
    const auto before = x.children (parent.handle()).size();

    {
        auto plugin = createSine();
        ASSERT_NE (plugin, nullptr);
        ASSERT_TRUE (plugin->prepare (48000.0, 256));
        ASSERT_EQ (plugin->openEditor (parent.handle()), parent.handle());
        ASSERT_EQ (x.children (parent.handle()).size(), before + 1);
        // Emptied while the plugin is still alive, so the log then holds only what its destruction
        // calls.
        log.clear();
    }

    // The parent outlives the inner block, so the child window did not simply vanish along with
    // it.
    EXPECT_EQ (x.children (parent.handle()).size(), before);

    std::vector<std::string> calls;
    for (const auto& line : log.linesStartingWith ({ "plugin.", "gui.", "entry." }))
        calls.push_back (line.substr (0, line.find (' ')));
    // Audio stops first, then the GUI goes, then the plugin that owns it. entry.deinit comes last,
    // because the plugin's code belongs to the library it shuts down.
    EXPECT_EQ (calls, (std::vector<std::string> { "plugin.stop_processing", "plugin.deactivate", "gui.hide", "gui.destroy",
                                                  "plugin.destroy", "entry.deinit" }));
}

// Without an editor, opening returns null, the size query returns false, and closing what was
// never opened must do no harm.
TEST (ClapEditorGui, PluginWithoutEditorOpensNothing)
{
    ParentWindow parent;
    std::string error;
    auto gain = ph::createClapPlugin (clapFixture ("CorvantaTestTwoPlugins"), 1, error);
    ASSERT_NE (gain, nullptr) << error;
    EXPECT_FALSE (gain->hasEditor());
    EXPECT_EQ (gain->openEditor (parent.handle()), nullptr);
    int w = 0, h = 0;
    EXPECT_FALSE (gain->getEditorSize (w, h));
    gain->closeEditor();
}
