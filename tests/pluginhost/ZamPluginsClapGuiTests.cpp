// A real CLAP editor (Debian's zam-plugins) embedded into an X11 window and driven by idle (runs under Xvfb).

#include "pluginhost/PluginHost.h"

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <X11/Xlib.h>

#include <filesystem>

namespace
{
size_t childCount (Display* display, void* parent)
{
    Window root = 0, parentOfParent = 0;
    Window* list = nullptr;
    unsigned int count = 0;
    XSync (display, False);
    if (XQueryTree (display, static_cast<Window> (reinterpret_cast<uintptr_t> (parent)), &root, &parentOfParent, &list, &count) == 0)
        return 0;
    if (list != nullptr)
        XFree (list);
    return count;
}
} // namespace

TEST (ZamPluginsClapGui, ZamCompEditorOpensIdlesAndCloses)
{
    const std::string path = "/usr/lib/clap/ZamComp.clap";
    if (! std::filesystem::exists (path))
        GTEST_SKIP() << "zam-plugins is not installed";

    // An opaque window gets the screen's default visual, which the editor's own window can live in.
    juce::Component parent;
    parent.setOpaque (true);
    parent.setSize (800, 600);
    parent.addToDesktop (juce::ComponentPeer::windowHasTitleBar);
    parent.setVisible (true);
    void* handle = parent.getPeer()->getNativeHandle();
    ASSERT_NE (handle, nullptr);

    Display* display = XOpenDisplay (nullptr);
    ASSERT_NE (display, nullptr);
    const auto before = childCount (display, handle);

    ph::PluginHost host;
    auto plugin = host.createPlugin (path, 0);
    ASSERT_NE (plugin, nullptr) << host.lastError();
    ASSERT_TRUE (plugin->hasEditor());
    ASSERT_TRUE (plugin->prepare (48000.0, 512));

    std::vector<std::pair<int, int>> resizeRequests;
    plugin->setResizeRequestCallback ([&resizeRequests] (int w, int h) { resizeRequests.emplace_back (w, h); });

    ASSERT_EQ (plugin->openEditor (handle), handle);

    // The editor runs on the host's timer (its X connection is flushed there); idle drives it
    // alongside the message loop.
    for (int i = 0; i < 10; ++i)
    {
        plugin->idle();
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    }
    EXPECT_EQ (childCount (display, handle), before + 1);

    int w = 0, h = 0;
    EXPECT_TRUE (plugin->getEditorSize (w, h));

    plugin->closeEditor();
    EXPECT_EQ (childCount (display, handle), before);
    plugin->idle();

    plugin->release();
    plugin.reset();
    XCloseDisplay (display);
    parent.removeFromDesktop();
}
