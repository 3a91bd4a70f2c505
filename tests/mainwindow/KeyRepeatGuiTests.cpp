// A computer-keyboard key held down on a real X server: its auto-repeat must never reach the main
// window as the key let go. The test reads what the server sends to JUCE's own display connection
// before JUCE handles it, through JUCE's X11 window-system class.

#include "base/Settings.h"
#include "common/TestSupport.h"
#include "mainwindow/MainComponent.h"
#include "mainwindow/MainWindowTestSupport.h"

#include <gtest/gtest.h>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#undef KeyPress
#include <juce_gui_basics/native/x11/juce_linux_XWindowSystem.h>

namespace
{
using corvanta::test::pumpMessages;
using corvanta::test::hasXdotool;
using corvanta::test::pumpUntilTrue;
using corvanta::test::voicesOf;
using corvanta::test::xdotool;

// X.h's event types; JUCE's headers take the name KeyPress for their own class.
constexpr int xKeyPressEvent = 2;
constexpr int xKeyReleaseEvent = 3;

struct QueuedKeyEvents
{
    int presses = 0;
    int releases = 0;
};

/** The events of `keycode` the X server has sent to JUCE's connection and JUCE has not handled
    yet. Reads what waits on the socket into Xlib's queue and takes nothing out of it. */
QueuedKeyEvents queuedKeyEvents (::Display* display, unsigned int keycode)
{
    struct Scan
    {
        unsigned int keycode;
        QueuedKeyEvents found;
    } scan { keycode, {} };
    const juce::XWindowSystemUtilities::ScopedXLock lock;
    XEventsQueued (display, QueuedAfterReading);
    XEvent unused {};
    XCheckIfEvent (
        display, &unused,
        [] (::Display*, XEvent* e, XPointer arg) -> Bool {
            auto& s = *reinterpret_cast<Scan*> (arg);
            if (e->xkey.keycode == s.keycode)
            {
                if (e->type == xKeyPressEvent)
                    ++s.found.presses;
                else if (e->type == xKeyReleaseEvent)
                    ++s.found.releases;
            }
            return False; // leave every event where it is
        },
        reinterpret_cast<XPointer> (&scan));
    return scan.found;
}

struct KeyRepeatGui : ::testing::Test
{
    corvanta::test::TempFolder temp;
    ScopedUserDataFolderForTesting dataFolder { temp.file ("Corvanta") };
    std::unique_ptr<MainComponent> owned = std::make_unique<MainComponent>();
    MainComponent& mc = *owned;

    void SetUp() override
    {
        pumpUntilTrue ([this] { return mc.headerHintLabel.getText() == "Global crossfade is disabled in Helix mode."; });
        mc.samples = { corvanta::test::loopedSineSample ("Mid", 60, 48000, 48000.0, 6000, 40000) };
        mc.rebuildSampleCards();
        mc.sampleList.updateContent();
        mc.selectSample (0);
        corvanta::test::treatAudioOutputAsOpen (mc.playbackEngine);
        mc.setLivePlayActive (true);
        mc.playbackEngine.source.prepareToPlay (512, 48000.0);
        mc.playbackEngine.setLiveSamples (&mc.samples);
        mc.playbackEngine.setLivePlayEnabled (true);

        mc.setOpaque (true);
        mc.addToDesktop (juce::ComponentPeer::windowHasTitleBar);
        mc.setVisible (true);
        ASSERT_TRUE (pumpUntilTrue ([&] {
            mc.grabKeyboardFocus();
            return mc.hasKeyboardFocus (false);
        }));
    }

    void TearDown() override
    {
        xdotool ("keyup a");
        mc.removeFromDesktop();
        owned.reset();
        pumpMessages (10);
    }
};
} // namespace

TEST_F (KeyRepeatGui, AHeldKeyRepeatsWithoutReleasesSoABusyWindowStillHearsOneNote)
{
    if (! hasXdotool())
        GTEST_SKIP() << "xdotool is not installed";
    auto* display = juce::XWindowSystem::getInstance()->getDisplay();
    ASSERT_NE (display, nullptr);
    const auto keycode = (unsigned int) XKeysymToKeycode (display, XK_a);

    ASSERT_TRUE (xdotool ("keydown a"));
    ASSERT_TRUE (pumpUntilTrue ([&] { return voicesOf (mc, 60).sounding == 1; }));

    // The window is busy: nothing is handled while the server's auto-repeat runs. Whatever JUCE
    // finds when it comes back, a release among the repeats is read as the key let go as soon as
    // its repeat press is not there yet.
    QueuedKeyEvents queued;
    for (int slice = 0; slice < 1000 && queued.presses < 3; ++slice)
    {
        juce::Thread::sleep (5);
        queued = queuedKeyEvents (display, keycode);
    }
    ASSERT_GE (queued.presses, 3) << "the X server sent no auto-repeat for the held key";
    EXPECT_EQ (queued.releases, 0) << "each repeat comes with a release that a busy window takes for the key let go";

    ASSERT_TRUE (pumpUntilTrue ([&] { return queuedKeyEvents (display, keycode).presses == 0; }));
    auto v = voicesOf (mc, 60);
    EXPECT_EQ (v.sounding, 1);
    EXPECT_EQ (v.releasing, 0) << "a repeat released and retriggered the note";
    EXPECT_EQ (mc.computerKeyboardPiano.heldKeys().size(), 1u);

    // Let go: the note is released at once, and only once.
    ASSERT_TRUE (xdotool ("keyup a"));
    ASSERT_TRUE (pumpUntilTrue ([&] { return mc.computerKeyboardPiano.heldKeys().empty(); }));
    v = voicesOf (mc, 60);
    EXPECT_EQ (v.sounding, 0);
    EXPECT_EQ (v.releasing, 1);
}
