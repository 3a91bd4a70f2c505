// What the main window asks the X server while the user acts. A request that waits for the
// server's reply (a window property read, a sync, the input focus, a window's attributes) waits,
// on a busy machine, until the server gets a core and then until the program gets one back: a
// screen change that asks a few dozen times answers tens of milliseconds later than one that
// asks a few times. The requests are counted where JUCE's window system calls Xlib.

#include "base/Settings.h"
#include "base/WindowEventsWatch.h"
#include "common/TestSupport.h"
#include "mainwindow/MainComponent.h"
#include "mainwindow/MainWindowTestSupport.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/Xresource.h>
#include <X11/Xutil.h>
#include <X11/Xmd.h>
#include <X11/keysym.h>
#include <X11/XKBlib.h>
#include <X11/cursorfont.h>
#include <X11/extensions/Xrandr.h>
#include <X11/extensions/Xinerama.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xrender.h>
#include <X11/extensions/Xcomposite.h>
#include <X11/Xcursor/Xcursor.h>
#undef SIZEOF
#undef KeyPress
#include <juce_gui_basics/native/x11/juce_linux_X11_Symbols.h>

namespace
{
using corvanta::test::pumpMessages;
using corvanta::test::pumpUntilTrue;

/** The requests that wait for the X server's reply, made on the message thread while one lives:
    all of them, and the syncs among them. */
class ServerRoundTrips
{
public:
    ServerRoundTrips()
    {
        installOnce();
        tally() = {};
        counting() = true;
    }
    ~ServerRoundTrips() { counting() = false; }
    ServerRoundTrips (const ServerRoundTrips&) = delete;
    ServerRoundTrips& operator= (const ServerRoundTrips&) = delete;

    int all() const { return tally().all; }
    int syncs() const { return tally().syncs; }

private:
    struct Tally
    {
        int all = 0, syncs = 0;
    };
    static Tally& tally()
    {
        static Tally t;
        return t;
    }
    static bool& counting()
    {
        static bool on = false;
        return on;
    }
    static void note (bool sync)
    {
        if (! counting() || ! juce::MessageManager::getInstance()->isThisTheMessageThread())
            return;
        ++tally().all;
        if (sync)
            ++tally().syncs;
    }

    // Each entry of JUCE's table of Xlib functions is replaced by one that counts, then calls the
    // function it replaced. Installed once, after the window system has loaded the table.
    static void installOnce()
    {
        static const bool installed = [] {
            auto* x = juce::X11Symbols::getInstance();
#define CORVANTA_COUNTED(member, sync, result, params, args)               \
    {                                                                      \
        static auto original = x->member;                                  \
        x->member = [] params -> result { note (sync); return original args; }; \
    }
            CORVANTA_COUNTED (xSync, true, void, (::Display * d, Bool discard), (d, discard))
            CORVANTA_COUNTED (xGetWindowProperty, false, int,
                              (::Display * d, ::Window w, Atom p, long o, long l, Bool del, Atom t, Atom* at, int* af,
                               unsigned long* n, unsigned long* after, unsigned char** data),
                              (d, w, p, o, l, del, t, at, af, n, after, data))
            CORVANTA_COUNTED (xGetInputFocus, false, void, (::Display * d, ::Window* w, int* r), (d, w, r))
            CORVANTA_COUNTED (xGetWindowAttributes, false, Status, (::Display * d, ::Window w, XWindowAttributes* a), (d, w, a))
            CORVANTA_COUNTED (xGetGeometry, false, Status,
                              (::Display * d, ::Drawable w, ::Window* r, int* x0, int* y0, unsigned int* wd, unsigned int* ht,
                               unsigned int* b, unsigned int* dp),
                              (d, w, r, x0, y0, wd, ht, b, dp))
            CORVANTA_COUNTED (xQueryTree, false, Status, (::Display * d, ::Window w, ::Window* r, ::Window* p, ::Window** c, unsigned int* n),
                              (d, w, r, p, c, n))
            CORVANTA_COUNTED (xTranslateCoordinates, false, Bool,
                              (::Display * d, ::Window a, ::Window b, int x0, int y0, int* x1, int* y1, ::Window* c),
                              (d, a, b, x0, y0, x1, y1, c))
            CORVANTA_COUNTED (xQueryPointer, false, Bool,
                              (::Display * d, ::Window w, ::Window* r, ::Window* c, int* rx, int* ry, int* wx, int* wy, unsigned int* m),
                              (d, w, r, c, rx, ry, wx, wy, m))
            CORVANTA_COUNTED (xInternAtom, false, Atom, (::Display * d, const char* name, Bool only), (d, name, only))
#undef CORVANTA_COUNTED
            return true;
        }();
        (void) installed;
    }
};

SampleModel tone (const juce::String& name, int root)
{
    return corvanta::test::loopedSineSample (name, root, 24000, 44100.0, 4000, 20000);
}

/** The main window as the program shows it, with three notes in the editor as an import leaves
    them (never saved), everything they asked for landed and drawn. */
struct RoundTripGui : ::testing::Test
{
    corvanta::test::TempFolder temp;
    ScopedUserDataFolderForTesting dataFolder { temp.file ("Corvanta") };
    std::unique_ptr<MainComponent> owned;
    std::unique_ptr<juce::DocumentWindow> window;

    void SetUp() override
    {
        sharedApplicationProperties().getUserSettings()->setValue ("firstRunGuidedToursNeverAutoShow", true);
        owned = std::make_unique<MainComponent>();
        window = std::make_unique<juce::DocumentWindow> ("Corvanta", juce::Colours::black, 0);
        window->setContentNonOwned (owned.get(), false);
        window->setBounds (0, 0, 1400, 900);
        window->setVisible (true);
        auto& mc = *owned;
        mc.expertMode = true;
        mc.samples = { tone ("A", 60), tone ("B", 62), tone ("C", 64) };
        mc.rebuildSampleCards();
        mc.sampleList.updateContent();
        mc.selectSample (0);
        mc.headerCollapsed = false;
        mc.updateHeaderCollapseChevron();
        mc.resized();
        corvanta::test::settleLoopPreviews (mc);
        pumpMessages (50);
    }

    void TearDown() override
    {
        corvanta::test::cancelAllModals();
        window.reset();
        owned.reset();
        pumpMessages (10);
    }
};
} // namespace

TEST_F (RoundTripGui, ANewSessionOverTheEditorAsksTheServerAlmostNothing)
{
    // The start screen replaces the editor: the header's controls move and the name goes back to
    // its default. Moved or edited while they show, each control (and each part of a text editor)
    // asked whether the window is minimised: a dozen round trips for one click.
    auto& mc = *owned;
    mc.nameEditor.setText ("Grand piano", false);
    int trips = 0;
    {
        const ServerRoundTrips count;
        mc.startNewSession();
        trips = count.all();
    }
    EXPECT_TRUE (mc.isStartScreenCondition());
    EXPECT_EQ (mc.nameEditor.getText(), "record");
    EXPECT_LE (trips, 1);
    corvanta::test::writeSnapshotImage (corvanta::test::settledSnapshot (mc), "round-trips-new-session-start-screen-1400x900");
}

TEST_F (RoundTripGui, ModeSwitchesMoveTheHeaderControlsWithoutAskingTheServerForEach)
{
    // Easy and Expert lay the header out anew: dozens of controls move. The cards' column moves
    // with the header's height and asks for itself; the header's controls ask nothing.
    auto& mc = *owned;
    for (const bool expert : { false, true })
    {
        SCOPED_TRACE (expert ? "to Expert" : "to Easy");
        int trips = 0;
        {
            const ServerRoundTrips count;
            if (expert)
                mc.switchToExpertMode();
            else
                mc.switchToEasyMode();
            trips = count.all();
        }
        EXPECT_EQ (mc.expertMode, expert);
        EXPECT_LE (trips, 6);
        pumpMessages (20);
        corvanta::test::writeSnapshotImage (corvanta::test::settledSnapshot (mc),
                                            expert ? "round-trips-expert-header-1400x900" : "round-trips-easy-header-1400x900");
    }
}

TEST_F (RoundTripGui, AnsweringTheWorkQuestionPutsTheBoxAwayBeforeTheWorkRuns)
{
    // Home with unsaved notes asks Save / Discard / Cancel; Discard clears the session and the box
    // goes. Deleted while it still showed, each of its children asked on its way out whether the
    // box was minimised, after the session's work and before the window's picture. Put away
    // first, it asks nothing.
    struct BoxWatch : juce::ComponentListener
    {
        explicit BoxWatch (MainComponent& owner) : mc (owner) {}
        void componentVisibilityChanged (juce::Component& c) override
        {
            if (! c.isVisible() && ! hidden)
            {
                hidden = true;
                samplesWhenHidden = mc.samples.size();
            }
        }
        MainComponent& mc;
        bool hidden = false;
        size_t samplesWhenHidden = 0;
    };
    auto& mc = *owned;
    mc.onHomeClicked();
    juce::AlertWindow* box = nullptr;
    ASSERT_TRUE (pumpUntilTrue ([&] { return (box = corvanta::test::findVisibleAlert ("Return to start screen?")) != nullptr; }));
    BoxWatch watch (mc);
    box->addComponentListener (&watch);
    const juce::Component::SafePointer<juce::Component> boxAlive (box);

    box->triggerButtonClick ("Discard");
    ASSERT_TRUE (pumpUntilTrue ([&] { return boxAlive == nullptr; }));
    EXPECT_TRUE (mc.samples.empty());
    EXPECT_TRUE (mc.isStartScreenCondition());
    EXPECT_TRUE (watch.hidden) << "the box left the screen before it was deleted";
    EXPECT_EQ (watch.samplesWhenHidden, 3u) << "and before the session was cleared";
}

TEST_F (RoundTripGui, APressOnTheWindowLeavesRaisingItToTheWindowSystem)
{
    // The window system raises and activates the window for every press before handing it on. The
    // window raising itself again for the same press read its user time and synced with the
    // server, then asked for the input focus and its attributes, before the click was handled.
    auto& mc = *owned;
    auto* peer = mc.getPeer();
    ASSERT_NE (peer, nullptr);
    const auto where = mc.getScreenPosition().toFloat() + juce::Point<float> (4.0f, 4.0f) - peer->getBounds().getPosition().toFloat();
    const auto time = juce::Time::currentTimeMillis();
    int syncs = 0;
    {
        const ServerRoundTrips count;
        peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, where,
                                juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier), juce::MouseInputSource::defaultPressure,
                                juce::MouseInputSource::defaultOrientation, time);
        peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, where, juce::ModifierKeys(),
                                juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation, time + 10);
        syncs = count.syncs();
    }
    EXPECT_EQ (syncs, 0);
}
