// Letting go of a whole set in the window, three times in a row, as a user replaces one (run under
// a display: xvfb-run).
//
// BM_WindowReplace/<road>/88x10s/48000[/busy]: a folder of 88 notes of 10 s (48 kHz stereo, 24-bit
// WAVs with their loops) is dropped on a shown window and imported keeping its loops, so the set
// owns its audio as an import makes it; then the user replaces it, and the next run imports the
// folder again. The roads:
//   NewSession    File > New Session, answered "Discard" (the set is unsaved);
//   Home          the header's home button, answered "Discard";
//   SessionOpen   a saved session of the same 88 notes opened over the set (the chooser's answer
//                 given as the window takes it), until its cards are built.
// Each run is timed from the user's last click (sent through the X server) to the last change of
// the window's pixels, and the road lasts until the screen has been quiet for 400 ms and at least
// one second in all, so the old set is freed inside it. Counters: settled_median_ms,
// settled_worst_ms (the first replacement and the ones after it alike), answered_worst_ms (to the
// first change of the pixels: what the window shows at once of a session still being read),
// worst_turn_ms and worst_turn_cpu_ms (the longest message-loop turn of the roads: a turn whose
// wall time its CPU time does not explain waited, on the allocator or elsewhere), and each
// replacement on its own, since the window must answer as well the third time as the first:
// settled_<n>_ms, answered_<n>_ms, worst_turn_<n>_ms and worst_turn_cpu_<n>_ms for n = 1, 2, 3.
// /busy runs the program's own batch (X-ray searches of the notes on every core) beside it all.

#include "BenchNotes.h"
#include "BenchTurns.h"
#include "base/MainMenuCommand.h"
#include "base/Settings.h"
#include "session/SessionArchive.h"

#include <benchmark/benchmark.h>

#include <string>

#include "ScreenRoad.h" // Xlib last: its macros end with it

namespace
{
using namespace benchtools;

/** The notes as files, their set in memory for the busy batch, and a session archive of them. */
struct ReplaceFixture
{
    // Held to the end of the process: shut down by a static destructor, JUCE would reach for its
    // own statics, which may have gone before this fixture.
    juce::ScopedJuceInitialiser_GUI& gui = *new juce::ScopedJuceInitialiser_GUI();
    FolderOfNotes folder { 88, 10.0, true };
    std::vector<SampleModel> set = instrument (88, 10.0);
    juce::TemporaryFile session { ".corvanta" };
    bool sessionWritten = false;

    ReplaceFixture()
    {
        juce::String error;
        sessionWritten = writeSessionArchive (session.getFile(), set, juce::var(), error);
    }

    static ReplaceFixture& get()
    {
        static ReplaceFixture fixture;
        return fixture;
    }
};

/** A fresh window of its own, shown, with a data folder of its own. */
struct ReplaceWindow
{
    juce::TemporaryFile data;
    std::unique_ptr<ScopedUserDataFolderForTesting> scoped;
    std::unique_ptr<MainComponent> mc;
    std::unique_ptr<ShownWindow> window;

    ReplaceWindow()
    {
        data.getFile().createDirectory();
        scoped = std::make_unique<ScopedUserDataFolderForTesting> (data.getFile());
        mc = std::make_unique<MainComponent>();
        window = std::make_unique<ShownWindow> (*mc);
        mc->expertMode = true;
        mc->resized();
    }

    ~ReplaceWindow()
    {
        window.reset();
        mc.reset();
        scoped.reset();
        data.getFile().deleteRecursively();
    }
};

/** The button showing `text` in any window on the screen (a question box's answer), if shown. */
juce::Button* shownButton (const juce::String& text)
{
    auto& desktop = juce::Desktop::getInstance();
    for (int i = desktop.getNumComponents(); --i >= 0;)
    {
        std::vector<juce::Component*> stack { desktop.getComponent (i) };
        while (! stack.empty())
        {
            auto* c = stack.back();
            stack.pop_back();
            if (auto* b = dynamic_cast<juce::Button*> (c); b != nullptr && b->getButtonText() == text && b->isShowing())
                return b;
            for (auto* child : c->getChildren())
                stack.push_back (child);
        }
    }
    return nullptr;
}

/** Runs the message loop until `done` holds (false after `limitMs`). */
bool pumpUntil (const std::function<bool()>& done, int limitMs = 60000)
{
    const auto start = Clock::now();
    while (! done())
    {
        if (std::chrono::duration<double, std::milli> (Clock::now() - start).count() > limitMs)
            return false;
        juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
    }
    return true;
}

/** The folder dropped on the window and imported keeping the files' loops, until every card is
    built and the window has settled. */
bool importTheFolder (MainComponent& mc, const juce::File& folder)
{
    if (! mc.samples.empty()) // the set a session brought: the import starts on an empty editor
        mc.startNewSession();
    mc.filesDropped ({ folder.getFullPathName() }, 10, 10);
    ImportModeDialogComponent* dialog = nullptr;
    if (! pumpUntil ([&] {
            if (auto* window = mc.importDialog.getComponent())
                dialog = dynamic_cast<ImportModeDialogComponent*> (window->getContentComponent());
            return dialog != nullptr;
        }))
        return false;
    dialog->keepExistingButton.triggerClick();
    return pumpUntil ([&] { return ! mc.importDialog.getComponent() && mc.samples.size() == 88 && mc.cards.size() == 88 && settled (mc); });
}

/** Clicks `button` through the X server: the pointer goes there first and its hover settles. */
void aimAt (UserInput& input, MainComponent& mc, const PixelWatch& watch, juce::Button& button)
{
    input.moveTo (button.getScreenBounds().getCentre());
    waitForQuietScreen (mc, watch);
}

enum class Road
{
    newSession,
    home,
    sessionOpen
};

void BM_WindowReplace (benchmark::State& state, Road road, bool busy)
{
    auto& fixture = ReplaceFixture::get();
    if (road == Road::sessionOpen && ! fixture.sessionWritten)
    {
        state.SkipWithError ("the session archive could not be written");
        return;
    }
    ReplaceWindow w;
    auto& mc = *w.mc;
    UserInput input;
    PixelWatch watch (nativeWindowOf (*w.window));
    if (! screenWorks (state, input, watch))
        return;
    std::unique_ptr<BusyBatch> batch;
    if (busy)
        batch = std::make_unique<BusyBatch> (fixture.set, BusyBatch::threadCount());
    std::vector<double> settledMs, answeredMs;
    LongestTurn worstTurn;
    const UnseenCpu unseen;
    for (auto _ : state)
    {
        if (! importTheFolder (mc, fixture.folder.folder))
        {
            state.SkipWithError ("the import did not finish");
            break;
        }
        std::function<void()> lastClick;
        if (road == Road::sessionOpen)
        {
            // The chooser's answer, as the window takes it once the user picked the archive.
            input.moveTo (mc.cardsViewport.getScreenBounds().getCentre());
            waitForQuietScreen (mc, watch);
            const auto file = fixture.session.getFile();
            lastClick = [&mc, file] { mc.onSessionFileChosen (file); };
        }
        else
        {
            // File > New Session (the header shows no button for it in this editor), or the header's
            // home button clicked.
            if (road == Road::newSession)
                mc.handleMenuCommand (NewSession);
            else
            {
                aimAt (input, mc, watch, mc.homeButton);
                input.click();
            }
            juce::Button* discard = nullptr;
            if (! pumpUntil ([&] { return (discard = shownButton ("Discard")) != nullptr; }, 10000))
            {
                state.SkipWithError ("the question did not come");
                break;
            }
            // The box is mapped and drawn before the pointer goes to its answer.
            pumpUntil ([] { return false; }, 150);
            aimAt (input, mc, watch, *discard);
            lastClick = [&input] { input.click(); };
        }
        const auto timed = timeScreenRoad (mc, watch, lastClick, 1000.0);
        settledMs.push_back (std::max (0.0, timed.settledMs));
        answeredMs.push_back (std::max (0.0, timed.answeredMs));
        worstTurn.add (timed.worstTurn);
        const auto n = std::to_string (settledMs.size());
        state.counters["settled_" + n + "_ms"] = settledMs.back();
        state.counters["answered_" + n + "_ms"] = answeredMs.back();
        state.counters["worst_turn_" + n + "_ms"] = timed.worstTurn.wallMs;
        state.counters["worst_turn_cpu_" + n + "_ms"] = timed.worstTurn.cpuMs;
        state.SetIterationTime (std::max (0.0, timed.settledMs) / 1000.0);
    }
    batch.reset();
    countSettledRoads (state, settledMs, worstTurn);
    state.counters["answered_worst_ms"] = worst (answeredMs);
}

const bool registered = [] {
    for (const bool busy : { false, true })
        for (const auto& [name, road] : { std::pair { "NewSession", Road::newSession }, std::pair { "Home", Road::home },
                                          std::pair { "SessionOpen", Road::sessionOpen } })
        {
            const auto title = std::string ("BM_WindowReplace/") + name + "/88x10s/48000" + (busy ? "/busy" : "");
            benchmark::RegisterBenchmark (title.c_str(), [road = road, busy] (benchmark::State& state) { BM_WindowReplace (state, road, busy); })
                ->UseManualTime()
                ->Iterations (3)
                ->Unit (benchmark::kMillisecond);
        }
    return true;
}();
} // namespace
