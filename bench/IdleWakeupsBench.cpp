// The idle program: how often the message thread wakes with nothing happening (run under a
// display: xvfb-run).
//
// BM_IdleWakeups/<screen>: the real main window (the program's top-level window around a
// MainComponent, on the desktop) on one screen, settled, then left alone for a stretch of
// message loop. Counters:
// - wakeups_per_s: voluntary context switches of the message thread over the stretch, per
//   second: each is one sleep of the loop ended by something (a timer message, a posted
//   message, an X event);
// - turns_per_s: events the loop dispatched (one per message-queue or X-connection wake).
// The stretch runs the loop the program runs (JUCE's dispatch step, blocking in poll until
// something arrives), not runDispatchLoopUntil, which polls every millisecond when idle.
// - component_timer_hz: the sum of the rates of every running juce::Timer that is a component
//   of the window (or a top-level window of the program), with their names in the label.

#include "app/MainWindow.h"
#include "base/Settings.h"
#include "mainwindow/MainComponent.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <fstream>
#include <thread>
#include <map>
#include <string>
#include <sys/syscall.h>
#include <unistd.h>

namespace juce
{
// The step of MessageManager::runDispatchLoop on Linux: waits in poll for the next event and
// dispatches it.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace
{
constexpr double idleSeconds = 4.0;

long threadStatus (const std::string& key)
{
    std::ifstream in ("/proc/self/task/" + std::to_string ((long) syscall (SYS_gettid)) + "/status");
    std::string line;
    while (std::getline (in, line))
        if (line.rfind (key + ":", 0) == 0)
            return std::stol (line.substr (key.size() + 1));
    return -1;
}

std::string shortName (const std::type_info& t)
{
    juce::String n (t.name());
    // Itanium names: drop the length prefixes of the nested names for a readable label.
    juce::String out;
    for (int i = 0; i < n.length();)
    {
        if (juce::CharacterFunctions::isDigit (n[i]))
        {
            int len = 0;
            while (i < n.length() && juce::CharacterFunctions::isDigit (n[i]))
                len = len * 10 + (n[i++] - '0');
            out << (out.isEmpty() ? "" : "::") << n.substring (i, i + len);
            i += len;
        }
        else
            ++i;
    }
    return (out.isEmpty() ? n : out).toStdString();
}

void collectTimers (juce::Component& c, std::map<std::string, double>& hz)
{
    if (auto* t = dynamic_cast<juce::Timer*> (&c); t != nullptr && t->isTimerRunning() && t->getTimerInterval() > 0)
        hz[shortName (typeid (c))] += 1000.0 / t->getTimerInterval();
    for (auto* child : c.getChildren())
        collectTimers (*child, hz);
}

std::vector<SampleModel> notes (int count)
{
    std::vector<SampleModel> out;
    for (int k = 0; k < count; ++k)
    {
        SampleModel s;
        s.fileName = "Keys_" + juce::String (21 + k) + ".wav";
        s.format = "wav";
        s.sampleRate = 48000.0;
        s.numberOfChannels = 1;
        juce::AudioBuffer<float> b (1, 48000);
        for (int i = 0; i < b.getNumSamples(); ++i)
            b.setSample (0, i, 0.3f * std::sin (0.05f * (float) i * (1.0f + 0.01f * (float) k)));
        s.audio = std::move (b);
        s.length = 48000;
        s.rootNote = 21 + k;
        s.loopStart = 12000;
        s.loopEnd = 36000;
        s.hasExistingLoop = true;
        s.crossfadeSamples = 2400;
        out.push_back (std::move (s));
    }
    return out;
}

enum class Screen
{
    bareWindow,
    bareWindowWithTooltips,
    start,
    editorFew,
    editorFull,
    autosamplerShown,
    startAfterAutosampler,
    editorAfterAutosampler
};

void BM_IdleWakeups (benchmark::State& state, Screen screen)
{
    juce::ScopedJuceInitialiser_GUI gui;
    juce::TemporaryFile dataFolder;
    dataFolder.getFile().createDirectory();
    ScopedUserDataFolderForTesting scoped (dataFolder.getFile());
    auto* mm = juce::MessageManager::getInstance();
    {
        // JUCE's floor: a window of the same kind around an empty component (with the
        // tooltip window the program keeps, in the second row).
        std::unique_ptr<juce::TooltipWindow> tooltips;
        auto* bare = new juce::Component();
        bare->setSize (1400, 900);
        if (screen == Screen::bareWindowWithTooltips)
            tooltips = std::make_unique<juce::TooltipWindow> (bare, 500);
        auto* mcRaw = screen == Screen::bareWindow || screen == Screen::bareWindowWithTooltips ? nullptr : new MainComponent();
        auto window = std::make_unique<CorvantaApplication::MainWindow> (mcRaw != nullptr ? (juce::Component*) mcRaw : bare);
        if (mcRaw != nullptr)
            delete bare;
        auto* mc = mcRaw;
        mm->runDispatchLoopUntil (300);

        const auto load = [&] (int count) {
            mc->applyLoadedSession (notes (count), juce::var());
            for (int i = 0; i < 20000 && (mc->isBusy() || mc->editorJobRunning.load()); ++i)
                mm->runDispatchLoopUntil (1);
            mc->selectSample (0);
            mc->previewRenderer.waitUntilIdle();
        };
        switch (screen)
        {
            case Screen::bareWindow:
            case Screen::bareWindowWithTooltips:
            case Screen::start: break;
            case Screen::editorFew: load (4); break;
            case Screen::editorFull: load (88); break;
            case Screen::autosamplerShown: mc->openAutosampler(); break;
            case Screen::startAfterAutosampler:
                mc->openAutosampler();
                mm->runDispatchLoopUntil (300);
                mc->closeAutosampler();
                break;
            case Screen::editorAfterAutosampler:
                load (4);
                mc->openAutosampler();
                mm->runDispatchLoopUntil (300);
                mc->closeAutosampler();
                break;
        }
        // Let what the change posted (layouts, landed previews, the first paints) settle.
        mm->runDispatchLoopUntil (1500);

        for (auto _ : state)
        {
            const long before = threadStatus ("voluntary_ctxt_switches");
            const long beforeForced = threadStatus ("nonvoluntary_ctxt_switches");
            const auto start = std::chrono::steady_clock::now();
            const auto end = start + std::chrono::milliseconds ((int) (idleSeconds * 1000.0));
            // With nothing at all happening the loop would sleep on: one message ends the stretch.
            std::thread waker ([end] {
                std::this_thread::sleep_until (end);
                juce::MessageManager::callAsync ([] {});
            });
            long turns = 0;
            while (std::chrono::steady_clock::now() < end)
            {
                juce::dispatchNextMessageOnSystemQueue (false);
                ++turns;
            }
            waker.join();
            state.SetIterationTime (idleSeconds);
            state.counters["turns_per_s"] = (double) turns / idleSeconds;
            state.counters["wakeups_per_s"] = (double) (threadStatus ("voluntary_ctxt_switches") - before) / idleSeconds;
            state.counters["preempted_per_s"] = (double) (threadStatus ("nonvoluntary_ctxt_switches") - beforeForced) / idleSeconds;
        }

        std::map<std::string, double> hz;
        auto& desktop = juce::Desktop::getInstance();
        for (int i = 0; i < desktop.getNumComponents(); ++i)
            collectTimers (*desktop.getComponent (i), hz);
        double total = 0.0;
        std::string label;
        for (const auto& [name, rate] : hz)
        {
            total += rate;
            label += (label.empty() ? "" : " ") + name + "=" + std::to_string ((int) std::lround (rate));
        }
        state.counters["component_timer_hz"] = total;
        state.SetLabel (label.empty() ? "no component timers" : label);
        tooltips.reset();
        window.reset();
    }
    mm->runDispatchLoopUntil (50);
    dataFolder.getFile().deleteRecursively();
}
} // namespace

#define CORVANTA_IDLE(name, screen) \
    BENCHMARK_CAPTURE (BM_IdleWakeups, name, screen)->Name ("BM_IdleWakeups/" #name)->UseManualTime()->Iterations (1)->Unit (benchmark::kSecond)
CORVANTA_IDLE (JuceWindowAlone, Screen::bareWindow);
CORVANTA_IDLE (JuceWindowWithTooltips, Screen::bareWindowWithTooltips);
CORVANTA_IDLE (StartScreen, Screen::start);
CORVANTA_IDLE (Editor4Cards, Screen::editorFew);
CORVANTA_IDLE (Editor88Cards, Screen::editorFull);
CORVANTA_IDLE (AutosamplerShown, Screen::autosamplerShown);
CORVANTA_IDLE (StartScreenAutosamplerHidden, Screen::startAfterAutosampler);
CORVANTA_IDLE (Editor4CardsAutosamplerHidden, Screen::editorAfterAutosampler);
