#pragma once

// Shared pieces of the main window's GUI tests: the standalone-application claim that gives the
// tests JUCE's forgiving X error handlers, alert and message-loop helpers and sample makers; the
// snapshot writer comes from the shared test header.

#include "base/Settings.h"
#include "common/SnapshotSupport.h"
#include "common/AudioTestSupport.h"
#include "common/TestSupport.h"
#include "model/SampleModel.h"
#include "playback/PlaybackEngine.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace corvanta::test
{

/** Writes a 16-bit stereo WAV of a sine at `hz`, `frames` long at 44.1 kHz. */
inline bool writeSineWav (const juce::File& file, int frames, double hz)
{
    return writeStereoSineWav (file, frames, hz);
}

// JUCE installs its forgiving X error handlers only for a standalone application; claiming to be
// one before the first window gives the tests the program's setup.
inline const bool claimedStandalone = [] {
    juce::JUCEApplicationBase::createInstance = [] () -> juce::JUCEApplicationBase* { return nullptr; };
    return true;
}();

/** The visible alert box with `title`, or null. */
inline juce::AlertWindow* findVisibleAlert (const juce::String& title)
{
    for (int i = 0; i < juce::TopLevelWindow::getNumTopLevelWindows(); ++i)
        if (auto* alert = dynamic_cast<juce::AlertWindow*> (juce::TopLevelWindow::getTopLevelWindow (i)))
            if (alert->getName() == title && alert->isVisible())
                return alert;
    return nullptr;
}

/** The first visible top-level window of type `W` (an alert box, a file chooser's dialog), or null. */
template <typename W>
W* visibleTopLevel()
{
    for (int i = 0; i < juce::TopLevelWindow::getNumTopLevelWindows(); ++i)
        if (auto* w = dynamic_cast<W*> (juce::TopLevelWindow::getTopLevelWindow (i)))
            if (w->isVisible())
                return w;
    return nullptr;
}

/** The content of the import dialog `mc` shows when it is a `Content`, or null. */
template <typename Content, typename Window>
Content* importDialogContent (Window& mc)
{
    if (auto* window = mc.importDialog.getComponent())
        return dynamic_cast<Content*> (window->getContentComponent());
    return nullptr;
}

/** The first component of `c`'s tree, `c` itself included, depth first, that `match` accepts;
    null when none does. */
inline juce::Component* findChildWhere (juce::Component& c, const std::function<bool (juce::Component&)>& match)
{
    if (match (c))
        return &c;
    for (auto* child : c.getChildren())
        if (auto* hit = findChildWhere (*child, match))
            return hit;
    return nullptr;
}

/** HOME pointed at another folder for the scope of a test. */
struct ScopedHome
{
    explicit ScopedHome (const juce::File& home)
    {
        if (const char* was = std::getenv ("HOME"))
            previous = was;
        setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
    }
    ~ScopedHome()
    {
        if (previous.has_value())
            setenv ("HOME", previous->c_str(), 1);
        else
            unsetenv ("HOME");
    }
    ScopedHome (const ScopedHome&) = delete;
    ScopedHome& operator= (const ScopedHome&) = delete;
    std::optional<std::string> previous;
};

/** The file browser inside a chooser's dialog, or null. */
inline juce::FileBrowserComponent* fileBrowserIn (juce::Component& dialog)
{
    return dynamic_cast<juce::FileBrowserComponent*> (
        findChildWhere (dialog, [] (juce::Component& c) { return dynamic_cast<juce::FileBrowserComponent*> (&c) != nullptr; }));
}

/** The text button labelled `text` inside `parent` ("Open" in a chooser's dialog), or null. */
inline juce::Button* textButtonIn (juce::Component& parent, const juce::String& text)
{
    return dynamic_cast<juce::Button*> (findChildWhere (parent, [&text] (juce::Component& c) {
        auto* b = dynamic_cast<juce::TextButton*> (&c);
        return b != nullptr && b->getButtonText() == text;
    }));
}

/** A stand-in "zenity" first on PATH while the object lives, for a desktop where zenity is
    installed: it notes that it ran and ends as a cancelled chooser does. JUCE asks which native
    chooser exists only once, so the object is made before the program's first chooser. */
struct FakeZenityOnPath
{
    FakeZenityOnPath() : oldPath (juce::SystemStats::getEnvironmentVariable ("PATH", {}))
    {
        const auto zenity = bin.file ("zenity");
        installed = zenity.replaceWithText ("#!/bin/sh\ntouch '" + calledMarker().getFullPathName() + "'\nexit 1\n")
                    && zenity.setExecutePermission (true);
        setenv ("PATH", (bin.folder.getFullPathName() + ":" + oldPath).toRawUTF8(), 1);
    }
    ~FakeZenityOnPath() { setenv ("PATH", oldPath.toRawUTF8(), 1); }
    FakeZenityOnPath (const FakeZenityOnPath&) = delete;
    FakeZenityOnPath& operator= (const FakeZenityOnPath&) = delete;

    /** The file the stand-in creates when it runs. */
    juce::File calledMarker() const { return bin.file ("zenity-was-called"); }

    TempFolder bin;
    juce::String oldPath;
    bool installed = false;
};

/** Ends every open alert box without an answer and lets the dismissal run. */
inline void dismissAllAlerts()
{
    for (int i = juce::TopLevelWindow::getNumTopLevelWindows(); --i >= 0;)
        if (auto* alert = dynamic_cast<juce::AlertWindow*> (juce::TopLevelWindow::getTopLevelWindow (i)))
            alert->exitModalState (0);
    juce::MessageManager::getInstance()->runDispatchLoopUntil (30);
}

/** A one-second-ish mono pad note `n`, looped from 1000 to 4000 unless `looped` is false. */
inline SampleModel syntheticSample (int n, bool looped = true)
{
    SampleModel s;
    s.fileName = "Pad C" + juce::String (3 + n) + ".wav";
    s.format = "wav";
    s.sampleRate = 48000.0;
    s.numberOfChannels = 1;
    juce::AudioBuffer<float> buffer (1, 4800);
    for (int i = 0; i < buffer.getNumSamples(); ++i)
        buffer.setSample (0, i, 0.3f * std::sin (0.05f * (float) i * (float) (n + 1)));
    s.length = buffer.getNumSamples();
    s.audio = std::move (buffer);
    s.loopStart = looped ? 1000 : 0;
    s.loopEnd = looped ? 4000 : 0;
    s.hasExistingLoop = looped;
    s.rootNote = 48 + 12 * n;
    return s;
}

/** Runs the message loop for `ms` milliseconds. */
inline void pumpMessages (int ms) { juce::MessageManager::getInstance()->runDispatchLoopUntil (ms); }

/** Some card waits for its preview workers: a loop render, a seam word, waveform pictures or its
    Helix line. */
template <typename Window>
bool cardWorkPending (Window& mc)
{
    for (const auto& card : mc.cards)
        if (card->isLoopPreviewPending() || card->isSeamJudgementPending() || card->waveform.isPicturePending())
            return true;
    return false;
}

/** Lets the window's loop-preview workers finish and what they made land on the message thread
    (a landed render may ask for a word, bounded). */
template <typename Window>
void settleLoopPreviews (Window& mc)
{
    mc.previewRenderer.waitUntilIdle();
    pumpMessages (30);
    for (int i = 0; i < 100 && cardWorkPending (mc); ++i)
    {
        mc.previewRenderer.waitUntilIdle();
        pumpMessages (5);
    }
}

/** The window as it shows once what its paint asks the workers for (a card's waveform pictures,
    its Helix line) has landed: a paint asks, the answers land, and the picture is taken by a
    paint that asked for nothing more. */
template <typename Window>
juce::Image settledSnapshot (Window& mc)
{
    auto image = mc.createComponentSnapshot (mc.getLocalBounds(), true, 1.0f);
    for (int i = 0; i < 10 && cardWorkPending (mc); ++i)
    {
        settleLoopPreviews (mc);
        image = mc.createComponentSnapshot (mc.getLocalBounds(), true, 1.0f);
    }
    return image;
}

/** No import, editor job or batch loop search is running in the window. */
template <typename Window>
bool windowIsIdle (Window& mc)
{
    return ! mc.isBusy() && ! mc.editorJobRunning.load() && ! mc.loopJobs.batchFindActive;
}

/** Runs the message loop until `done` holds; false when it never does. */
inline bool pumpUntilTrue (const std::function<bool()>& done, int maxTurns = 300)
{
    for (int i = 0; i < maxTurns && ! done(); ++i)
        pumpMessages (10);
    return done();
}

/** The playback engine's voices of one note: sounding (active, not releasing) and releasing. */
struct VoiceCount
{
    int sounding = 0;
    int releasing = 0;
};

template <typename Window>
VoiceCount voicesOf (Window& mc, int note)
{
    VoiceCount c;
    for (const auto& v : mc.playbackEngine.source.getVoices())
        if (v.active && v.note == note)
            ++(v.releasing ? c.releasing : c.sounding);
    return c;
}

/** True when xdotool, which the tests use to press real keys on the X server, is installed. */
inline bool hasXdotool()
{
    juce::ChildProcess which;
    return which.start ("which xdotool") && which.waitForProcessToFinish (5000) && which.getExitCode() == 0;
}

/** Runs xdotool with `args` while the message loop keeps going; true when it exits 0. */
inline bool xdotool (const juce::String& args)
{
    juce::ChildProcess process;
    if (! process.start ("xdotool " + args))
        return false;
    pumpUntilTrue ([&] { return ! process.isRunning(); }, 500);
    return process.getExitCode() == 0;
}

/** The file names of the window's samples, in list order. */
template <typename Window>
juce::StringArray sampleFileNames (const Window& mc)
{
    juce::StringArray names;
    for (const auto& s : mc.samples)
        names.add (s.fileName);
    return names;
}

/** Opens a session as the window does (its read runs on a worker) and runs the message loop until
    the read has landed: the reason it failed, or empty once the session is being installed.
    `onLanded` runs in the message that lands it, before any later turn of the loop. */
template <typename Window>
juce::String loadSessionAndWait (Window& mc, const juce::File& file, std::function<void()> onLanded = {})
{
    auto answer = std::make_shared<std::optional<juce::String>>();
    mc.loadSessionFromFile (file, [answer, onLanded] (const juce::String& error) {
        *answer = error;
        if (onLanded)
            onLanded();
    });
    if (! pumpUntilTrue ([answer] { return answer->has_value(); }, 3000))
        return "the session read never landed";
    return **answer;
}

/** Saves the session as the window does (the write runs on a worker under the busy overlay) and
    runs the message loop until the save has landed: true when it was written, else the status
    line says why. */
template <typename Window>
bool saveSessionAndWait (Window& mc, const juce::File& file)
{
    auto saved = std::make_shared<bool> (false);
    mc.saveSessionToFile (file, [saved] { *saved = true; });
    pumpUntilTrue ([&mc] { return ! mc.sessionSaveRunning.load(); }, 3000);
    return *saved;
}

/** Exports as the save dialog's answer does (the export runs on a worker under the busy overlay)
    and runs the message loop until it has landed; false when it never did. */
template <typename Window>
bool exportZipAndWait (Window& mc, const juce::File& chosen)
{
    mc.runZipExport (chosen);
    return pumpUntilTrue ([&mc] { return ! mc.isExportRunning(); }, 6000);
}

/** A stereo sine sample `name`.wav with a loop from loopStart to loopEnd (none when equal). */
inline SampleModel loopedSineSample (const juce::String& name, int root, int frames, double rate, int64_t loopStart, int64_t loopEnd)
{
    SampleModel s;
    s.fileName = name + ".wav";
    s.format = "wav";
    s.sampleRate = rate;
    s.numberOfChannels = 2;
    s.length = frames;
    juce::AudioBuffer<float> audio (2, frames);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < frames; ++i)
            audio.setSample (ch, i, 0.4f * (float) std::sin (0.03 * i));
    s.audio = std::move (audio);
    s.rootNote = root;
    s.hasExistingLoop = loopEnd > loopStart;
    s.loopStart = loopStart;
    s.loopEnd = loopEnd;
    return s;
}

/** A held stereo note as a card's sample: `audio` at `rate` with root `midi`, looped from a third
    to a half of its length with a 2000-sample crossfade. */
inline SampleModel heldStereoNote (const juce::String& fileName, int midi, double rate, juce::AudioBuffer<float> audio)
{
    const int frames = audio.getNumSamples();
    SampleModel s;
    s.fileName = fileName;
    s.format = "wav";
    s.sampleRate = rate;
    s.numberOfChannels = 2;
    s.audio = std::move (audio);
    s.length = frames;
    s.rootNote = midi;
    s.loopStart = frames / 3;
    s.loopEnd = frames / 2;
    s.hasExistingLoop = true;
    s.crossfadeSamples = 2000;
    return s;
}

/** A 2 s stereo sine at `midi`'s pitch with a 20 ms attack, as heldStereoNote makes it a card's
    sample, named "Keys_<midi>.wav". */
inline SampleModel heldSineNote (int midi)
{
    const double rate = 48000.0;
    const int frames = (int) (2.0 * rate);
    juce::AudioBuffer<float> audio (2, frames);
    const double hz = 440.0 * std::pow (2.0, (midi - 69) / 12.0);
    for (int i = 0; i < frames; ++i)
    {
        const double t = i / rate;
        const float v = (float) (0.4 * std::min (1.0, t / 0.02) * std::sin (2.0 * juce::MathConstants<double>::pi * hz * t));
        audio.setSample (0, i, v);
        audio.setSample (1, i, 0.9f * v);
    }
    return heldStereoNote ("Keys_" + juce::String (midi) + ".wav", midi, rate, std::move (audio));
}

/** The engine's start attempt ends as if a device had opened, so previews start; these machines
    have no sound card, and the tests pull the audio from the source themselves. */
inline void treatAudioOutputAsOpen (PlaybackEngine& engine)
{
    EXPECT_TRUE (pumpUntilTrue ([&] { return engine.getInitState() != AudioInitState::Initialising; }, 600));
    engine.handleInitCompletion (engine.getInitGeneration(), true, {});
}

/** Ends every alert and every other modal component (choosers too) and lets the endings run. */
inline void cancelAllModals()
{
    dismissAllAlerts();
    juce::ModalComponentManager::getInstance()->cancelAllModalComponents();
    pumpMessages (30);
}
/** What a mouse click does to a button: a toggle button flips first, then onClick runs. */
inline void click (juce::Button& b)
{
    if (b.getClickingTogglesState())
        b.setToggleState (! b.getToggleState(), juce::dontSendNotification);
    if (b.onClick)
        b.onClick();
}

/** A click as the windowing system delivers it: pressed and released at `where` (in `c`'s
    coordinates) on the peer of `c`'s window, which finds the component under the point itself. */
inline void clickThroughPeer (juce::Component& c, juce::Point<int> where)
{
    auto* peer = c.getPeer();
    if (peer == nullptr)
        return;
    const auto inPeer = peer->getComponent().getLocalPoint (&c, where).toFloat();
    const auto now = juce::Time::currentTimeMillis();
    const auto type = juce::MouseInputSource::InputSourceType::mouse;
    peer->handleMouseEvent (type, inPeer, {}, juce::MouseInputSource::defaultPressure, 0.0f, now);
    peer->handleMouseEvent (type, inPeer, juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier),
                            juce::MouseInputSource::defaultPressure, 0.0f, now + 1);
    peer->handleMouseEvent (type, inPeer, {}, juce::MouseInputSource::defaultPressure, 0.0f, now + 60);
}

/** Shows `content`, at the size it has, in `window` with the system's title bar at the top left
    of the screen, where the tests that read the screen's pixels look for it. */
inline void showAtTopLeft (juce::DocumentWindow& window, juce::Component& content)
{
    window.setUsingNativeTitleBar (true);
    window.setContentNonOwned (&content, true);
    window.setTopLeftPosition (0, 0);
    window.setVisible (true);
}

/** The main window's content in a window of its own, over a settings folder of its own; the
    content goes before the window at the end, with every modal dialog it left cancelled. */
template <typename Content>
struct ContentWindowTest : ::testing::Test
{
    TempFolder temp;
    ScopedUserDataFolderForTesting dataFolder { temp.file ("Corvanta") };
    juce::DocumentWindow window { "test", juce::Colours::black, 0 };
    std::unique_ptr<Content> mc = std::make_unique<Content>();

    void showContent()
    {
        window.setContentNonOwned (mc.get(), false);
        window.setVisible (true);
    }

    /** Shown at 1400 x 900 on the Expert workflow, where an autosample hand-over is analysed by
        two workers: the window an Expert-Helix hand-over lands in. */
    void showForExpertHandOver()
    {
        mc->setSize (1400, 900);
        showContent();
        window.setSize (1400, 900);
        mc->autosampleImportWorkerCount = 2;
        mc->autosampler->setEasyWorkflowMode (false);
    }

    void TearDown() override
    {
        cancelAllModals();
        window.clearContentComponent();
        mc.reset();
        pumpMessages (20);
    }
};

} // namespace corvanta::test
