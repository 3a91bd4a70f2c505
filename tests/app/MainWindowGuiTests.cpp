#include "base/CrashReporting.h"
#include "app/MainWindow.h"
#include "base/BoundedPathRenderer.h"
#include "base/SentryConsentDialog.h"
#include "base/LaterTurn.h"
#include "base/Settings.h"
#include "base/WindowEventsWatch.h"
#include "base/WindowSizing.h"
#include "common/SnapshotSupport.h"
#include "common/TestSupport.h"
#include "mainwindow/MainComponent.h"

#include <gtest/gtest.h>

#include <functional>
#include <mutex>

#include <X11/Xlib.h> // last: its macros end with it
#undef KeyPress

namespace
{
// JUCE installs its forgiving X error handlers only for a standalone application; without them
// Xlib ends the process on the first harmless protocol error (an unset atom while a window is
// set up). Claiming to be standalone before the first window gives the tests the program's setup.
const bool standalone = [] {
    juce::JUCEApplicationBase::createInstance = [] () -> juce::JUCEApplicationBase* { return nullptr; };
    return true;
}();

struct ShellGui : ::testing::Test
{
    corvanta::test::TempFolder temp;
    ScopedUserDataFolderForTesting dataFolder { temp.file ("Corvanta") };

    void TearDown() override
    {
        closeCrashReporting();
        corvanta::setCrashReportEndpointForTesting ({});
    }

    juce::PropertiesFile& settings() { return *sharedApplicationProperties().getUserSettings(); }

    /** Runs the message loop until `done` holds; false when it never does. */
    static bool pumpUntil (const std::function<bool()>& done)
    {
        for (int i = 0; i < 200 && ! done(); ++i)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
        return done();
    }

    static std::optional<corvanta::Area> primary() { return corvanta::primaryDisplayUserArea(); }
};
} // namespace

TEST_F (ShellGui, MainWindowOpensCentredAtItsDefaultSizeWithTheShownLimits)
{
    ASSERT_TRUE (primary().has_value());
    const auto area = *primary();
    CorvantaApplication::MainWindow window (new MainComponent());

    EXPECT_EQ (window.getName(), "Corvanta");
    EXPECT_TRUE (window.isVisible());
    EXPECT_EQ (window.getBounds(), corvanta::initialMainWindowBounds (area, 1200, defaultMainWindowHeight()));
    EXPECT_NE (dynamic_cast<MainComponent*> (window.getContentComponent()), nullptr);
    // Its pictures are painted through the renderer whose path fills cost what the path covers.
    juce::Image image (juce::Image::ARGB, 16, 16, true);
    EXPECT_NE (dynamic_cast<corvanta::BoundedPathRenderer*> (
                   window.getLookAndFeel().createGraphicsContext (image, {}, juce::RectangleList<int> (image.getBounds())).get()),
               nullptr);

    auto* constrainer = window.getConstrainer();
    ASSERT_EQ (constrainer, &window.getCorvantaConstrainer());
    EXPECT_EQ (constrainer->getMinimumWidth(), 1200);
    EXPECT_EQ (constrainer->getMinimumHeight(), 760);
    EXPECT_EQ (constrainer->getMaximumWidth(), 3840);
    EXPECT_EQ (constrainer->getMaximumHeight(), std::max (area.getHeight(), defaultMainWindowHeight()));
}

TEST_F (ShellGui, LargerTextWidensTheDefaultWindow)
{
    settings().setValue ("uiTextScalePct", 125);
    EXPECT_EQ (defaultMainWindowWidth(), 1500);
    CorvantaApplication::MainWindow window (new MainComponent());
    EXPECT_GE (window.getWidth(), 1500);
    EXPECT_EQ (window.getConstrainer()->getMinimumWidth(), 1200);
}

/** What the X server tells another client about one top-level window from now on: its maps and
    the sizes it is given, in order. */
class ServerSideWindowEvents
{
public:
    ServerSideWindowEvents() : display (XOpenDisplay (nullptr))
    {
        if (display == nullptr)
            return;
        XSelectInput (display, DefaultRootWindow (display), SubstructureNotifyMask);
        XSync (display, False);
    }
    ~ServerSideWindowEvents()
    {
        if (display != nullptr)
            XCloseDisplay (display);
    }
    ServerSideWindowEvents (const ServerSideWindowEvents&) = delete;
    ServerSideWindowEvents& operator= (const ServerSideWindowEvents&) = delete;

    struct Seen
    {
        int mapsSeen = 0, sizesAfterMap = 0;
        juce::Rectangle<int> sizeAtMap; // the size the server held when it mapped the window
    };

    /** The events about `window` so far (once JUCE's requests have reached the server). */
    Seen read (juce::Component& window)
    {
        Seen seen;
        if (display == nullptr)
            return seen;
        corvanta::showDrawnWindowsNow(); // JUCE's own connection: sent and taken by the server
        XSync (display, False);
        const auto id = (::Window) (juce::pointer_sized_uint) window.getPeer()->getNativeHandle();
        juce::Rectangle<int> size;
        while (XPending (display) > 0)
        {
            XEvent e;
            XNextEvent (display, &e);
            if (e.type == ConfigureNotify && e.xconfigure.window == id)
            {
                const juce::Rectangle<int> next (0, 0, e.xconfigure.width, e.xconfigure.height);
                if (seen.mapsSeen > 0 && next != size)
                    ++seen.sizesAfterMap;
                size = next;
            }
            else if (e.type == MapNotify && e.xmap.window == id && seen.mapsSeen++ == 0)
            {
                seen.sizeAtMap = size;
            }
        }
        return seen;
    }

private:
    Display* display;
};

/** A hidden child that counts the restyles its parent sends (each comes with a layout). */
struct RestyleCounter : juce::Component
{
    void lookAndFeelChanged() override { ++restyles; }
    int restyles = 0;
};

TEST_F (ShellGui, TheWindowFirstShowsAtItsStoredScaleAndIsNotLaidOutAgainForIt)
{
    // The display is 1920 x 1080 with no window manager: the user area is the whole screen. The
    // window opens at 1344 x 799 (70 % and 74 % of it; 1500 wide with the larger text) and the
    // scale fits it: 125 % of 1344 x 799 is 1680 x 999, centred.
    const auto area = primary();
    ASSERT_TRUE (area.has_value());
    ASSERT_EQ (*area, corvanta::Area (0, 0, 1920, 1080)) << "the hand-worked sizes are for a 1920 x 1080 display";
    const struct
    {
        double storedScale, storedText;
        float scale;
        juce::Rectangle<int> bounds; // empty: not worked out by hand
        const char* name;
    } cases[] = {
        { 125, 100, 1.25f, { 120, 40, 1680, 999 }, "125" },
        { 100, 100, 1.0f, { 288, 140, 1344, 799 }, "100" },
        { 110, 100, 1.0f, { 288, 140, 1344, 799 }, "110-snapped-to-100" },
        { 75, 125, 0.75f, {}, "75-text125" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        settings().setValue ("uiScalePct", c.storedScale);
        settings().setValue ("uiTextScalePct", c.storedText);
        ServerSideWindowEvents server;
        auto* mc = new MainComponent();
        CorvantaApplication::MainWindow window (mc);

        // As the window returns it has shown: its scale is already the stored one.
        EXPECT_TRUE (window.isShowing());
        EXPECT_FLOAT_EQ (mc->uiScale, c.scale);
        EXPECT_FLOAT_EQ (mc->lookAndFeel.uiScale, c.scale);
        if (! c.bounds.isEmpty())
            EXPECT_EQ (window.getBounds(), c.bounds) << window.getBounds().toString();
        const auto shownBounds = window.getBounds();
        const auto shownContent = mc->getBounds();
        corvanta::test::writeComponentSnapshot (window, juce::String ("main-window-first-shown-ui") + c.name);

        // What the start posted runs now: nothing of it restyles, moves or resizes the window.
        RestyleCounter counter;
        mc->addChildComponent (counter);
        bool posted = false;
        juce::MessageManager::callAsync ([&posted] { posted = true; }); // after every message the start posted
        ASSERT_TRUE (pumpUntil ([&] { return posted; }));
        EXPECT_EQ (counter.restyles, 0) << "the shown window was restyled and laid out again";
        EXPECT_EQ (window.getBounds(), shownBounds) << window.getBounds().toString();
        EXPECT_EQ (mc->getBounds(), shownContent) << mc->getBounds().toString();
        EXPECT_TRUE (mc->uiScaleRestored);

        // The X server mapped the window at its final size and was given no other size after.
        const auto seen = server.read (window);
        EXPECT_EQ (seen.mapsSeen, 1);
        EXPECT_EQ (seen.sizeAtMap.getWidth(), shownBounds.getWidth());
        EXPECT_EQ (seen.sizeAtMap.getHeight(), shownBounds.getHeight());
        EXPECT_EQ (seen.sizesAfterMap, 0);
        mc->removeChildComponent (&counter);
    }
}

TEST_F (ShellGui, AWindowDraggedOffEveryDisplayComesBack)
{
    CorvantaApplication::MainWindow window (new MainComponent());
    window.setBoundsConstrained ({ -5000, -5000, 1300, 800 });
    EXPECT_TRUE (corvanta::intersectsAnyDisplay (window.getBounds(), corvanta::displayUserAreas()));
    placeMainWindow (nullptr); // does nothing
}

/** Over the window's content, the last thing each picture paints: notes whether the audio devices
    had started when the window's first picture was drawn. */
struct FirstPictureProbe : juce::Component
{
    explicit FirstPictureProbe (MainComponent& content) : mc (content) { setInterceptsMouseClicks (false, false); }
    void paint (juce::Graphics&) override
    {
        if (painted)
            return;
        painted = true;
        devicesStartedBeforeIt = mc.autosampler->realtimeDevicesStarted || mc.playbackEngine.getInitState() != AudioInitState::Idle;
    }
    MainComponent& mc;
    bool painted = false, devicesStartedBeforeIt = true;
};

TEST_F (ShellGui, TheWindowShowsBeforeItsAudioDevicesOpenAndTheyOpenRightAfter)
{
    auto* mc = new MainComponent();
    ASSERT_NE (mc->autosampler, nullptr);
    EXPECT_EQ (mc->playbackEngine.getInitState(), AudioInitState::Idle) << "the editor's output opened with the window's content";
    EXPECT_FALSE (mc->autosampler->realtimeDevicesStarted) << "the Autosampler's devices opened with the window's content";
    EXPECT_EQ (mc->autosampler->previewOutput->previewDeviceManager.getCurrentAudioDevice(), nullptr);

    FirstPictureProbe probe (*mc);
    mc->addAndMakeVisible (probe);
    probe.setBounds (mc->getLocalBounds());
    CorvantaApplication::MainWindow window (mc);
    ASSERT_TRUE (pumpUntil ([&] { return probe.painted && mc->autosampler->realtimeDevicesStarted; }));
    EXPECT_FALSE (probe.devicesStartedBeforeIt) << "the first picture waited for a device";
    EXPECT_NE (mc->playbackEngine.getInitState(), AudioInitState::Idle) << "the editor's output never started";
    mc->removeChildComponent (&probe);
}

TEST_F (ShellGui, AContentNeverShownOpensItsDevicesWhenTheyAreNeeded)
{
    const struct
    {
        const char* what;
        std::function<void (MainComponent&)> action;
    } needs[] = {
        { "a preview", [] (MainComponent& mc) { EXPECT_FALSE (mc.previewOutputReady()); } },
        { "the Autosampler", [] (MainComponent& mc) { mc.openAutosampler(); } },
    };
    for (const auto& need : needs)
    {
        MainComponent mc;
        const int syncsBefore = mc.autosampler->previewSyncCount;
        {
            // The editor's output held in the middle of its opening: nothing else of the process
            // may open a device meanwhile, since JACK's client library can deadlock the process
            // when two threads open and close clients at once. Its opener takes this lock and then
            // waits for the message thread, which runs no loop here: taken first, the lock holds
            // the opener; taken by the opener, the message thread does, and waiting for the lock
            // would wait for ever.
            const std::unique_lock<std::mutex> opening (mc.playbackEngine.getDeviceMutex(), std::try_to_lock);
            need.action (mc);
            EXPECT_EQ (mc.playbackEngine.getInitState(), AudioInitState::Initialising) << need.what;
            EXPECT_FALSE (mc.autosampler->realtimeDevicesStarted) << need.what << ": opened beside the editor's output";
            EXPECT_EQ (mc.autosampler->previewSyncCount, syncsBefore) << need.what << ": the preview output followed a device not yet open";
        }
        // Once the editor's output has landed, the Autosampler's devices follow, and its shown
        // screen's preview output follows the editor's device.
        ASSERT_TRUE (pumpUntil ([&] { return mc.autosampler->realtimeDevicesStarted; })) << need.what;
        EXPECT_NE (mc.playbackEngine.getInitState(), AudioInitState::Initialising) << need.what;
        if (mc.autosamplerShown)
            EXPECT_GT (mc.autosampler->previewSyncCount, syncsBefore) << need.what;
    }
}

TEST_F (ShellGui, TheAutosamplersDevicesOpenOneStepPerTurnAndWhatNeedsThemFinishesTheSteps)
{
    // One piece of later-turn work per pass of the loop, so each pass is seen on its own.
    corvanta::LaterTurn::setPassBudgetMs (0.0);
    const struct
    {
        const char* what;
        std::function<void (MainComponent&)> need; // empty: nothing needs them; the steps run out
    } needs[] = {
        { "nothing", {} },
        { "the screen shown", [] (MainComponent& mc) { mc.openAutosampler(); } },
        { "the preview following the editor's output", [] (MainComponent& mc) { mc.autosampler->syncPreviewAudioOutputWithEditor (false); } },
        { "the Preferences' MIDI output", [] (MainComponent& mc) { mc.autosampler->selectHardwareMidiOutput ("no such output"); } },
        { "the hardware input", [] (MainComponent& mc) { mc.autosampler->setupHardwareAudioInput(); } },
    };
    for (const auto& n : needs)
    {
        SCOPED_TRACE (n.what);
        MainComponent mc;
        auto& screen = *mc.autosampler;
        mc.startAudioDevicesOnce();
        // Work queued behind a step runs before the next step: a probe queued as the editor's
        // output lands, queueing itself again each time it runs, sees the steps one at a time.
        // A need comes when two steps have run.
        std::vector<int> seen;
        bool noStepWhileLanding = false, openedByTheNeed = false;
        std::function<void()> probe = [&] {
            seen.push_back (screen.nextRealtimeDeviceStep);
            if (n.need && seen.back() == 2)
            {
                n.need (mc);
                openedByTheNeed = screen.realtimeDevicesOpened();
            }
            if (! screen.realtimeDevicesOpened())
                corvanta::LaterTurn::call (probe);
        };
        auto landed = mc.playbackEngine.onInitLanded;
        mc.playbackEngine.onInitLanded = [&, landed] {
            landed();
            noStepWhileLanding = screen.realtimeDevicesStarted && screen.nextRealtimeDeviceStep == 0;
            corvanta::LaterTurn::call (probe);
        };
        const int lastSeen = n.need ? 2 : AutosamplerComponent::realtimeDeviceStepCount;
        ASSERT_TRUE (pumpUntil ([&] { return screen.realtimeDevicesOpened() && ! seen.empty() && seen.back() == lastSeen; }));
        EXPECT_TRUE (noStepWhileLanding) << "a step ran in the turn the editor's output landed in";
        EXPECT_NE (mc.playbackEngine.getInitState(), AudioInitState::Initialising);
        if (n.need)
        {
            EXPECT_TRUE (openedByTheNeed) << "what needs the devices went on without them";
            EXPECT_EQ (seen, (std::vector<int> { 1, 2 }));
        }
        else
        {
            EXPECT_EQ (seen, (std::vector<int> { 1, 2, 3, 4, 5 }));
        }
        EXPECT_EQ (screen.audioCallbackAttached, screen.previewOutput->audioCallbackAttached);
    }
    corvanta::LaterTurn::setPassBudgetMs (corvanta::LaterTurn::defaultPassBudgetMs);
}

TEST_F (ShellGui, TheAutosamplersDeviceStepsWaitWhileTheEditorsOutputOpensAgain)
{
    corvanta::LaterTurn::setPassBudgetMs (0.0);
    MainComponent mc;
    auto& screen = *mc.autosampler;
    mc.startAudioDevicesOnce();
    ASSERT_TRUE (pumpUntil ([&] { return screen.realtimeDevicesStarted; }));
    int step = screen.nextRealtimeDeviceStep;
    {
        // Reconnect: the editor's output opens again on its own thread, held in the driver here.
        // JACK's client library must not open a client on two threads at once: no step runs.
        const std::lock_guard<std::mutex> opening (mc.playbackEngine.getDeviceMutex());
        mc.playbackEngine.restartAudio();
        ASSERT_EQ (mc.playbackEngine.getInitState(), AudioInitState::Initialising);
        ASSERT_TRUE (pumpUntil ([&] { return screen.realtimeDeviceStepsHeld; }));
        step = screen.nextRealtimeDeviceStep;
        juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
        EXPECT_EQ (screen.nextRealtimeDeviceStep, step) << "a step ran while the editor's output opened";
        EXPECT_FALSE (screen.realtimeDevicesOpened());
    }
    // Once it has landed the steps go on to the end.
    ASSERT_TRUE (pumpUntil ([&] { return screen.realtimeDevicesOpened(); }));
    EXPECT_FALSE (screen.realtimeDeviceStepsHeld);
    EXPECT_NE (mc.playbackEngine.getInitState(), AudioInitState::Initialising);
    corvanta::LaterTurn::setPassBudgetMs (corvanta::LaterTurn::defaultPassBudgetMs);
}

// The display these tests run on has no window manager, so a window is marked minimised here as
// one marks it: in its WM_STATE. JUCE reads that state only through an atom that exists when it
// first meets the display, which a window manager makes; made before any window, as one would be.
// The connection stays open: a server whose last client leaves starts afresh, without the atom.
Display* const windowManagersConnection = [] {
    auto* display = XOpenDisplay (nullptr);
    if (display != nullptr)
        XInternAtom (display, "WM_STATE", False);
    return display;
}();

/** Marks `window` minimised (IconicState) or normal in its WM_STATE. */
void markMinimised (juce::Component& window, bool minimised)
{
    auto* display = XOpenDisplay (nullptr);
    ASSERT_NE (display, nullptr);
    const auto state = XInternAtom (display, "WM_STATE", False);
    const long data[2] = { minimised ? 3L : 1L, 0L }; // IconicState or NormalState, no icon window
    XChangeProperty (display, (Window) (juce::pointer_sized_uint) window.getPeer()->getNativeHandle(), state, state, 32,
                     PropModeReplace, reinterpret_cast<const unsigned char*> (data), 2);
    XSync (display, False);
    XCloseDisplay (display);
}

TEST_F (ShellGui, TheWindowsPaintImageIsKeptInUseBetweenActions)
{
    struct PaintCounter : juce::Component
    {
        PaintCounter() { setInterceptsMouseClicks (false, false); }
        void paint (juce::Graphics& g) override
        {
            ++paints;
            lastClip = g.getClipBounds();
        }
        int paints = 0;
        juce::Rectangle<int> lastClip;
    } counter;
    auto* mc = new MainComponent();
    mc->addAndMakeVisible (counter);
    counter.setBounds (mc->getLocalBounds());
    CorvantaApplication::MainWindow window (mc);
    ASSERT_TRUE (pumpUntil ([&] { return counter.paints > 0 && mc->audioDevicesStarted; }));
    // More often than JUCE lets an unused paint image go (three seconds), a busy machine included.
    EXPECT_LE (corvanta::WarmPaintBuffer::intervalMs, 2000);

    // A repaint the window asked for itself (its devices opening, on a busy machine) may land in
    // the same paint as the tick's pixel, or before it; such a paint says nothing, and the road is
    // taken again. A tick that repainted more than its pixel would show in every attempt.
    bool onePixel = false;
    for (int attempt = 0; attempt < 5 && ! onePixel; ++attempt)
    {
        const int before = counter.paints;
        mc->warmPaintBuffer.keepWarm();
        ASSERT_TRUE (pumpUntil ([&] { return counter.paints > before; }));
        onePixel = counter.lastClip == juce::Rectangle<int> (0, 0, 1, 1);
    }
    EXPECT_TRUE (onePixel) << "one pixel, not the window: " << counter.lastClip.toString();

    // A minimised window keeps no image. Its repaints are still painted (JUCE does not ask whether
    // the window is minimised), so a marker pixel repainted right after the tick shows whether the
    // tick asked for one: both land in the same paint. A paint of more than the two (the window's
    // own repaint of something else) says nothing either way, and the road is taken again.
    markMinimised (window, true);
    bool answered = false; // what the window knew of its state before is forgotten by now
    juce::MessageManager::callAsync ([&answered] { answered = true; });
    ASSERT_TRUE (pumpUntil ([&] { return answered; }));
    ASSERT_TRUE (window.getPeer()->isMinimised());
    const auto marker = juce::Rectangle<int> (1, 1).withCentre (mc->getLocalBounds().getCentre());
    const auto markerAndPixel = marker.getUnion ({ 0, 0, 1, 1 });
    bool told = false;
    for (int attempt = 0; attempt < 5 && ! told; ++attempt)
    {
        const int seen = counter.paints;
        mc->warmPaintBuffer.keepWarm();
        counter.repaint (marker);
        ASSERT_TRUE (pumpUntil ([&] { return counter.paints > seen && counter.lastClip.contains (marker); }));
        told = counter.lastClip == marker || counter.lastClip == markerAndPixel;
    }
    ASSERT_TRUE (told) << "every paint was of more than the marker and the pixel";
    EXPECT_EQ (counter.lastClip, marker) << "a minimised window's image was kept in use: " << counter.lastClip.toString();
    markMinimised (window, false);
    mc->removeChildComponent (&counter);
}

TEST_F (ShellGui, EscapeOnTheConsentDialogStoresADeclineAndAskedFlag)
{
    juce::Component::SafePointer<SentryConsentDialog> dialog (SentryConsentDialog::showNow());
    ASSERT_NE (dialog.getComponent(), nullptr);
    EXPECT_TRUE (dialog->isCurrentlyModal());
    EXPECT_EQ (dialog->getContentComponent()->getBounds().getWidth(), 540);

    static_cast<juce::Component*> (dialog.getComponent())->keyPressed (juce::KeyPress (juce::KeyPress::escapeKey));
    EXPECT_EQ (readCrashReportConsent(), 0);
    EXPECT_TRUE (wasCrashReportConsentAsked());
    EXPECT_TRUE (pumpUntil ([&] { return dialog == nullptr; })); // the dialog deletes itself
}

TEST_F (ShellGui, AcceptingStartsTheReporterAndSendsOneMessage)
{
    corvanta::setCrashReportEndpointForTesting ("https://public@crash.example.invalid/42");
    juce::Component::SafePointer<SentryConsentDialog> dialog (SentryConsentDialog::showNow());
    auto* content = dynamic_cast<SentryConsentDialog::Content*> (dialog->getContentComponent());
    ASSERT_NE (content, nullptr);
    EXPECT_EQ (content->acceptButton.getBounds(), juce::Rectangle<int> (276, 262, 244, 38));
    EXPECT_EQ (content->declineButton.getBounds(), juce::Rectangle<int> (20, 262, 244, 38));
    EXPECT_EQ (content->body.getBounds(), juce::Rectangle<int> (20, 54, 500, 166));
    EXPECT_EQ (content->note.getBounds(), juce::Rectangle<int> (20, 230, 500, 24));
    EXPECT_TRUE (content->body.getText().startsWith ("Corvanta can send anonymous crash reports"));
    EXPECT_EQ (content->acceptButton.getButtonText(), "Yes, send reports");

    content->acceptButton.triggerClick();
    EXPECT_TRUE (pumpUntil ([&] { return dialog == nullptr; }));
    EXPECT_EQ (readCrashReportConsent(), 1);
    EXPECT_TRUE (isCrashReportingRunning());
    const auto events = temp.file ("Corvanta/sentry-db").findChildFiles (juce::File::findFiles, false, "*.json");
    ASSERT_EQ (events.size(), 1);
    EXPECT_EQ (juce::JSON::parse (events[0].loadFileAsString())["message"]["formatted"].toString(), "It works!");
}

TEST_F (ShellGui, ConsentDialogOfABuildThatCannotSendPromisesNoReport)
{
    // This build has no crash-report endpoint: the question may be answered, but nothing on it
    // may say that a report will be sent.
    ASSERT_TRUE (corvanta::crashReportEndpoint().isEmpty());
    juce::Component::SafePointer<SentryConsentDialog> dialog (SentryConsentDialog::showNow());
    auto* content = dynamic_cast<SentryConsentDialog::Content*> (dialog->getContentComponent());
    ASSERT_NE (content, nullptr);
    const auto body = content->body.getText();
    EXPECT_TRUE (body.contains ("never sends a report")) << body;
    EXPECT_TRUE (body.contains ("Your choice is kept")) << body;
    EXPECT_FALSE (body.contains ("Corvanta can send")) << body;
    EXPECT_FALSE (content->acceptButton.getButtonText().containsIgnoreCase ("send"));
    corvanta::test::writeComponentSnapshot (*dialog, "consent-dialog-without-service");

    content->acceptButton.triggerClick(); // the choice is still kept for a build that can send
    EXPECT_TRUE (pumpUntil ([&] { return dialog == nullptr; }));
    EXPECT_EQ (readCrashReportConsent(), 1);
    EXPECT_FALSE (isCrashReportingRunning());
}

TEST_F (ShellGui, AnsweredConsentIsNotAskedAgain)
{
    setCrashReportConsent (0);
    SentryConsentDialog::showAsyncOnce();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    for (int i = 0; i < juce::TopLevelWindow::getNumTopLevelWindows(); ++i)
        EXPECT_EQ (dynamic_cast<SentryConsentDialog*> (juce::TopLevelWindow::getTopLevelWindow (i)), nullptr);
}
