// The test instrument's editor embedded into a real X11 window (run under Xvfb): it opens as a
// child of the parent the caller owns, reports its size, is served by the message loop, and goes
// away again on close and when the plugin is destroyed with its editor still open.

#include "Vst3Fixtures.h"
#include "pluginhost/PluginHost.h"

#include <juce_gui_basics/juce_gui_basics.h>
#include <gtest/gtest.h>

#include <X11/Xlib.h>

using corvanta::test::vst3::testSynthPath;

namespace
{
// Xvfb runs without a window manager, so atoms such as WM_STATE do not exist and JUCE's property
// reads on them fail with BadAtom. A JUCE application installs a forgiving X error handler; a test
// program is not one, and Xlib's default handler would end the process.
const bool xErrorsForgiven = [] {
    XSetErrorHandler ([] (Display*, XErrorEvent*) { return 0; });
    return true;
}();

/** A top-level window of our own whose X11 id is the editor's parent. */
struct ParentWindow
{
    ParentWindow()
    {
        component.setSize (640, 480);
        component.addToDesktop (juce::ComponentPeer::windowIsTemporary);
        component.setVisible (true);
    }
    ~ParentWindow() { component.removeFromDesktop(); }

    void* handle() const { return component.getPeer() != nullptr ? component.getPeer()->getNativeHandle() : nullptr; }

    juce::Component component;
};

/** Our own connection to the X server, to look at the window tree as the server sees it. */
struct XView
{
    XView() : display (XOpenDisplay (nullptr)) {}
    ~XView()
    {
        if (display != nullptr)
            XCloseDisplay (display);
    }

    std::vector<::Window> children (void* parent) const
    {
        XSync (display, False);
        ::Window root = 0, parentOfParent = 0, *list = nullptr;
        unsigned int count = 0;
        std::vector<::Window> out;
        if (XQueryTree (display, (::Window) parent, &root, &parentOfParent, &list, &count) != 0)
        {
            out.assign (list, list + count);
            XFree (list);
        }
        return out;
    }

    bool viewable (::Window w) const
    {
        XWindowAttributes a {};
        return XGetWindowAttributes (display, w, &a) != 0 && a.map_state == IsViewable;
    }

    Display* display;
};

template <typename Condition>
bool pumpUntil (Condition done)
{
    for (int i = 0; i < 300 && ! done(); ++i)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
    return done();
}
} // namespace

TEST (Vst3EditorGui, OpensAsChildOfTheParentAndClosesAgain)
{
    XView x;
    ASSERT_NE (x.display, nullptr) << "no X display (run under xvfb-run)";
    ParentWindow parent;
    ASSERT_NE (parent.handle(), nullptr);

    ph::PluginHost host;
    auto plugin = host.createPlugin (testSynthPath(), 0);
    ASSERT_NE (plugin, nullptr) << host.lastError();
    ASSERT_TRUE (plugin->hasEditor());
    ASSERT_TRUE (plugin->prepare (48000.0, 256));

    int width = 0, height = 0;
    EXPECT_FALSE (plugin->getEditorSize (width, height)); // nothing open yet

    ASSERT_EQ (plugin->openEditor (parent.handle()), parent.handle());
    EXPECT_EQ (plugin->openEditor (parent.handle()), nullptr); // one editor at a time

    ASSERT_TRUE (plugin->getEditorSize (width, height));
    EXPECT_GT (width, 0);
    EXPECT_GT (height, 0);
    EXPECT_FALSE (plugin->canResizeEditor());
    EXPECT_FALSE (plugin->setEditorSize (400, 300));
    plugin->idle();

    // The editor's window hangs below ours and is shown once the message loop has served it.
    EXPECT_TRUE (pumpUntil ([&] {
        for (auto w : x.children (parent.handle()))
            if (x.viewable (w))
                return true;
        return false;
    }));

    // The plugin keeps playing while its editor is open.
    corvanta::test::vst3::Buffer buffer (2, 256);
    plugin->process (buffer.block, { { 0, 0x90, 69, 127 } });
    EXPECT_GT (buffer.peak (0), 0.1f);

    plugin->closeEditor();
    EXPECT_FALSE (plugin->getEditorSize (width, height));
    EXPECT_TRUE (pumpUntil ([&] { return x.children (parent.handle()).empty(); }));
    plugin->closeEditor(); // nothing open: nothing happens

    // It opens again after a close.
    ASSERT_EQ (plugin->openEditor (parent.handle()), parent.handle());
    EXPECT_TRUE (pumpUntil ([&] { return ! x.children (parent.handle()).empty(); }));
    plugin->closeEditor();
}

TEST (Vst3EditorGui, DestroyingAPluginWithItsEditorOpenTakesTheEditorDownFirst)
{
    XView x;
    ASSERT_NE (x.display, nullptr);
    ParentWindow parent;

    ph::PluginHost host;
    auto plugin = host.createPlugin (testSynthPath(), 0);
    ASSERT_NE (plugin, nullptr) << host.lastError();
    ASSERT_TRUE (plugin->prepare (48000.0, 256));
    ASSERT_EQ (plugin->openEditor (parent.handle()), parent.handle());
    EXPECT_TRUE (pumpUntil ([&] { return ! x.children (parent.handle()).empty(); }));

    plugin.reset(); // stops processing, closes the editor, terminates, unloads
    EXPECT_TRUE (pumpUntil ([&] { return x.children (parent.handle()).empty(); }));

    // The module loads again afterwards.
    auto again = host.createPlugin (testSynthPath(), 0);
    ASSERT_NE (again, nullptr) << host.lastError();
    ASSERT_EQ (again->openEditor (parent.handle()), parent.handle());
    again->closeEditor();
}
