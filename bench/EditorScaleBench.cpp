// The editor at instrument scale, in the main window (run under a display: xvfb-run).
//
// BM_EditorAction/<action>/88x10s/48000[/busy]: 88 notes of 10 s, stereo 48 kHz, looped as X-ray
// leaves them, "Release tail" on, every card built, the window shown on the display (a window that
// is not shown skips the window system's work: moving a child of a shown window asks the X server
// whether the window is minimised). Each run is one user action on the message thread (the call
// the window makes), ten runs, from the key or click until the screen has settled: everything the
// action posted has run (card builds, loop jobs) and every loop preview it asked for has been
// rendered and has landed on its card. Counters:
//   median_ms, worst_ms            wall time of the action's own call;
//   action_cpu_median_ms, action_cpu_worst_ms
//                                  the message thread's CPU time in that call (the figure a loaded
//                                  machine does not inflate);
//   settled_median_ms, settled_worst_ms
//                                  wall time from the call to the settled screen;
//   worst_turn_ms, worst_turn_cpu_ms
//                                  the longest message-loop turn of the whole road (the call itself
//                                  included), wall and message-thread CPU: how long the window
//                                  answers nothing;
//   worst_turn_seen_cpu_ms         the most message-thread CPU time of any turn, less what the
//                                  thread was not seen running: on a virtual machine the host can
//                                  hold a core for tens of ms, and the guest charges that time to
//                                  the thread that held it (see UnseenCpu);
//   worst_turn_pace, pace_median   how fast the machine ran then: the CPU time a fixed piece of work
//                                  (memory arithmetic and the message queue's system calls) took on
//                                  the message thread right after the turn with the most CPU, and
//                                  after each run, over the least it has taken in this process
//                                  (1 = as fast as this machine goes; a shared machine has minutes
//                                  in which every call costs several times its CPU); 0 when no turn
//                                  took more than 5 ms.
// What the window keeps between changes stays (each card's shown state), but the judgements the
// editor shares between cards and loop jobs are forgotten before every run, so no run profits from
// an earlier one. State alternates between runs so every run is a change. /busy runs the same
// actions while the program's own batch (X-ray searches of the set's notes on
// CORVANTA_BENCH_BUSY_THREADS threads, default one per core) keeps the cores busy.
// BatchStart starts a batch Find loop over every note on the loops the import left (the set is
// loaded again before each run): its turns are the batch's. NewSession and Home release the 88
// cards (Home as its question's "Back to start" does); DropDuringCardBuild drops a file while an
// import of the 88 notes is still building its cards; ApplyToAll runs Apply to all from the
// focused note over the 88 (its worst turn is the figure).
//
// BM_EditorRepaint/88x10s/48000: the whole window painted again with the set shown (the window's
// paint as an expose asks for it): wall and message-thread CPU per paint.
//
// BM_EditorMemory/88x10s/48000: the window's resident growth for that set against the decoded
// audio (rss_over_decoded; the goal is at most 1.5), what the loop previews hold, and the same once
// every card has rendered its preview (as playing every key does).
//
// BM_WindowImport/3s/48000/notes:n/workers:w: a folder of n generated 3 s notes dropped on a
// fresh window, "Find New Loop" with X-ray, until the import, the card builds and the batch Find
// loop after it are done; w threads for the analysis and for the batch's searches (the two
// preview workers come on top): notes_per_s end to end and peak_rss_mb.

#include "BenchWindowTools.h"
#include "base/BackgroundThread.h"
#include "base/Settings.h"
#include "BenchProcStatus.h"
#include "editor/SeamScore.h"
#include "editor/WaveformPictures.h"
#include "mainwindow/MainComponent.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <cerrno>
#include <cstdio>
#include <csignal>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
using Clock = std::chrono::steady_clock;
using namespace benchtools;
constexpr double rate = 48000.0;

/** A held note with a release tail: attack, a slowly breathing sustain to 75 %, then a fall. */
juce::AudioBuffer<float> noteAudio (int midi, double seconds)
{
    const int frames = (int) (seconds * rate);
    const double hz = 440.0 * std::pow (2.0, (midi - 69) / 12.0);
    const int releaseAt = (int) (frames * 0.75);
    juce::AudioBuffer<float> b (2, frames);
    const double w = 6.283185307179586 * hz / rate;
    for (int i = 0; i < frames; ++i)
    {
        double env = std::min (1.0, i / 960.0) * (1.0 + 0.05 * std::sin (i * 6.283185307179586 * 0.7 / rate));
        if (i > releaseAt)
            env *= std::exp (-5.0 * (i - releaseAt) / (double) (frames - releaseAt));
        const double v = 0.3 * env * (std::sin (w * i) + 0.4 * std::sin (2.0 * w * i));
        b.setSample (0, i, (float) v);
        b.setSample (1, i, (float) (0.9 * v));
    }
    return b;
}

std::vector<SampleModel> instrument (int notes, double seconds)
{
    static const char* names[] = { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" };
    std::vector<SampleModel> out;
    for (int k = 0; k < notes; ++k)
    {
        const int midi = 21 + k % 88;
        SampleModel s;
        s.fileName = "Piano_" + juce::String (names[midi % 12]) + juce::String (midi / 12 - 2) + "_" + juce::String (k) + ".wav";
        s.format = "wav";
        s.sampleRate = rate;
        s.numberOfChannels = 2;
        s.audio = noteAudio (midi, seconds);
        s.length = s.audio.getNumSamples();
        s.rootNote = midi;
        s.loopStart = (int64_t) (s.length * 0.35);
        s.loopEnd = (int64_t) (s.length * 0.7);
        s.hasExistingLoop = true;
        s.crossfadeSamples = (int) ((s.loopEnd - s.loopStart) / 5);
        out.push_back (std::move (s));
    }
    return out;
}

double decodedMb (const std::vector<SampleModel>& samples)
{
    double mb = 0.0;
    for (const auto& s : samples)
        mb += double (s.audio.getNumChannels()) * s.audio.getNumSamples() * sizeof (float) / 1048576.0;
    return mb;
}

/** The machine's pace on the calling thread: the CPU time a fixed piece of work takes now over the
    least it took when first measured. The work is what a turn of the window is made of: arithmetic
    over memory, and the system calls each posted message costs (one byte written to a socket and
    read back, as JUCE's Linux message queue does). CPU time should not depend on the machine's
    load, but on a shared virtual machine it does: its slow minutes show here. The work stays in
    the cache, so a turn slowed by other threads' memory traffic (the busy batch's) shows at 1. */
class MachinePace
{
public:
    static MachinePace& get()
    {
        static MachinePace pace;
        return pace;
    }

    /** The pace now: 1 at the fastest this run has seen. Message thread (any one thread). */
    double now()
    {
        const double ms = workCpuMs();
        fastestMs = std::min (fastestMs, ms);
        return ms / fastestMs;
    }

private:
    MachinePace()
    {
        socketpair (AF_LOCAL, SOCK_STREAM, 0, sockets);
        memory.resize (1 << 18);
        for (int i = 0; i < 15; ++i)
            fastestMs = std::min (fastestMs, workCpuMs());
    }
    ~MachinePace()
    {
        close (sockets[0]);
        close (sockets[1]);
    }

    double workCpuMs()
    {
        const double start = threadCpuMs();
        float acc = 0.0f;
        for (int pass = 0; pass < 4; ++pass)
            for (size_t i = 0; i < memory.size(); ++i)
            {
                memory[i] = memory[i] * 0.5f + (float) (i & 15);
                acc += memory[i];
            }
        benchmark::DoNotOptimize (acc);
        for (int i = 0; i < 64; ++i)
        {
            unsigned char byte = 0xff;
            [[maybe_unused]] const auto written = write (sockets[0], &byte, 1);
            [[maybe_unused]] const auto got = read (sockets[1], &byte, 1);
        }
        return threadCpuMs() - start;
    }

    int sockets[2] = { -1, -1 };
    std::vector<float> memory;
    double fastestMs = 1.0e9;
};

/** The part of the message thread's CPU time that passed while the thread was not seen running.
    On a virtual machine the host can hold a virtual core for tens of milliseconds; the guest's
    clock goes on meanwhile and charges that time to the thread that held the core, as user or
    system time, though none of its instructions ran (a profiler's timer samples are missing over
    such a stretch). A timer on the message thread's CPU clock is answered at the scheduler ticks
    the thread runs through, one tick apart while it runs throughout. Two answers several ticks
    of CPU time apart, in a stretch of wall time less than twice that (the thread ran most of it),
    mark such a stretch: all of it but one tick counts here. While one lives (made on the message
    thread) `ms()` grows by what it finds; 0 on a machine without such stretches. An estimate: a
    stretch the thread ran less than half of is not counted, whatever happened in it. */
class UnseenCpu
{
public:
    UnseenCpu()
    {
        struct sigaction action {};
        action.sa_handler = &onTick;
        action.sa_flags = SA_RESTART; // the window's reads and writes go on as if nothing came
        sigemptyset (&action.sa_mask);
        sigaction (SIGPROF, &action, &previous);
        sigevent event {};
        event.sigev_notify = SIGEV_THREAD_ID;
        event.sigev_signo = SIGPROF;
        event._sigev_un._tid = (pid_t) syscall (SYS_gettid);
        armed = timer_create (CLOCK_THREAD_CPUTIME_ID, &event, &timer) == 0;
        if (armed)
        {
            itimerspec every {};
            every.it_interval.tv_nsec = every.it_value.tv_nsec = 1000000;
            timer_settime (timer, 0, &every, nullptr);
        }
    }
    ~UnseenCpu()
    {
        if (armed)
            timer_delete (timer);
        sigaction (SIGPROF, &previous, nullptr);
        lastCpuNs = -1;
    }
    UnseenCpu (const UnseenCpu&) = delete;
    UnseenCpu& operator= (const UnseenCpu&) = delete;

    static double ms() { return (double) unseenNs.load() / 1.0e6; }

private:
    static int64_t nowNs (clockid_t clock)
    {
        timespec t {};
        clock_gettime (clock, &t);
        return (int64_t) t.tv_sec * 1000000000 + t.tv_nsec;
    }

    // Async-signal-safe: lock-free atomics and clock_gettime only.
    static void onTick (int)
    {
        const int savedErrno = errno;
        const int64_t cpu = nowNs (CLOCK_THREAD_CPUTIME_ID), wall = nowNs (CLOCK_MONOTONIC);
        const int64_t lastCpu = lastCpuNs.exchange (cpu), lastWall = lastWallNs.exchange (wall);
        if (lastCpu >= 0 && cpu > lastCpu)
            noteGap (cpu - lastCpu, wall - lastWall);
        errno = savedErrno;
    }

    static void noteGap (int64_t cpuGap, int64_t wallGap)
    {
        // Running throughout, the answers come a tick apart: the shortest such gap is the tick.
        if (wallGap <= cpuGap + cpuGap / 20 && cpuGap < tickNs.load())
            tickNs = cpuGap;
        // Several ticks of CPU time with no answer between, in a stretch the thread ran at least
        // half of: ticks came while it ran, or none came at all. Checked against a profiler's
        // samples, this finds most of what the profiler misses and nothing where it misses none.
        const int64_t tick = tickNs.load();
        if (cpuGap > std::max<int64_t> (3 * tick, 10000000) && wallGap < 2 * cpuGap)
            unseenNs += cpuGap - tick;
    }

    static inline std::atomic<int64_t> lastCpuNs { -1 }, lastWallNs { 0 }, tickNs { 4000000 }, unseenNs { 0 };
    struct sigaction previous {};
    timer_t timer {};
    bool armed = false;
};

/** CORVANTA_BENCH_LONG_TURNS=<ms>: each action call or turn whose message-thread CPU exceeds ms is
    printed to stderr with where that time went (user and system CPU, what of it the thread was
    not seen running, voluntary and involuntary context switches, page faults) and its start on
    CLOCK_MONOTONIC, to find it in a profile. */
class LongTurnLog
{
public:
    LongTurnLog()
    {
        getrusage (RUSAGE_THREAD, &before);
        clock_gettime (CLOCK_MONOTONIC, &start);
    }

    void reportIfLong (const char* what, double wallMs, double cpuMs, double unseenMs) const
    {
        static const double threshold = [] {
            const char* ms = std::getenv ("CORVANTA_BENCH_LONG_TURNS");
            return ms != nullptr ? std::atof (ms) : -1.0;
        }();
        // Past the threshold's CPU, or past the window's 100 ms wall budget whatever its CPU (a
        // turn that waited: its context switches tell on what).
        if (threshold < 0.0 || (cpuMs <= threshold && wallMs <= 100.0))
            return;
        rusage after {};
        getrusage (RUSAGE_THREAD, &after);
        const double pace = MachinePace::get().now();
        std::fprintf (stderr, "long %s at %.6f: wall %.1f ms, cpu %.1f ms (user %.1f, system %.1f; not seen running %.1f), context switches %ld voluntary and %ld involuntary, page faults %ld, pace after it %.2f\n",
                      what, (double) start.tv_sec + start.tv_nsec / 1e9, wallMs, cpuMs, ms (after.ru_utime) - ms (before.ru_utime),
                      ms (after.ru_stime) - ms (before.ru_stime), unseenMs, after.ru_nvcsw - before.ru_nvcsw,
                      after.ru_nivcsw - before.ru_nivcsw, after.ru_minflt - before.ru_minflt, pace);
    }

private:
    static double ms (const timeval& t) { return (double) t.tv_sec * 1e3 + (double) t.tv_usec / 1e3; }
    rusage before {};
    timespec start {};
};

/** An action call or one loop slice, timed from construction to `finish`: wall clock, the message
    thread's CPU time, and that CPU time less what the thread was not seen running (UnseenCpu). */
class TurnTimer
{
public:
    struct Times
    {
        double wallMs = 0.0, cpuMs = 0.0, seenCpuMs = 0.0;
    };

    TurnTimer() : start (Clock::now()), cpuStart (threadCpuMs()), unseenStart (UnseenCpu::ms()) {}

    /** The times so far; printed as `what` when long (LongTurnLog). */
    Times finish (const char* what) const
    {
        Times t;
        t.cpuMs = threadCpuMs() - cpuStart;
        t.wallMs = std::chrono::duration<double, std::milli> (Clock::now() - start).count();
        const double unseen = std::min (t.cpuMs, UnseenCpu::ms() - unseenStart);
        t.seenCpuMs = t.cpuMs - unseen;
        log.reportIfLong (what, t.wallMs, t.cpuMs, unseen);
        return t;
    }

private:
    LongTurnLog log;
    Clock::time_point start;
    double cpuStart, unseenStart;
};

/** The longest single loop slice: wall clock (a 1 ms wait included), which bounds the longest
    posted message, and the message thread's own CPU time in it, which a busy shared machine
    (other processes taking the core mid-slice) does not inflate, with and without what the
    thread was not seen running (a virtual machine's host holding the core). */
struct LongestTurn
{
    double wallMs = 0.0, cpuMs = 0.0, seenCpuMs = 0.0;
    /** The machine's pace right after the turn with the most CPU (MachinePace); measured only for
        a turn of more than a few ms that is the longest so far, outside every turn's time. */
    double paceAtWorst = 0.0;
    void add (const TurnTimer::Times& t, double paceAfter = 0.0)
    {
        wallMs = std::max (wallMs, t.wallMs);
        seenCpuMs = std::max (seenCpuMs, t.seenCpuMs);
        if (t.cpuMs > cpuMs)
        {
            cpuMs = t.cpuMs;
            paceAtWorst = paceAfter;
        }
    }
    void add (const LongestTurn& other) { add (TurnTimer::Times { other.wallMs, other.cpuMs, other.seenCpuMs }, other.paceAtWorst); }
    /** Whether a turn of `cpu` ms is the longest so far and long enough to measure the pace after. */
    bool wantsPaceAfter (double cpu) const { return cpu > cpuMs && cpu > 5.0; }
};

/** Nothing the window started is still running or waiting: no import, card build, loop job or
    batch, and no loop preview, seam word or waveform picture asked for and not landed. */
bool settled (MainComponent& mc)
{
    if (mc.isBusy() || mc.editorJobRunning.load() || mc.loopJobs.batchFindActive || mc.cardBuildSteps.isStepPending()
        || mc.cardRetirementTimer.isTimerRunning())
        return false;
    for (const auto& card : mc.cards)
        if (card->isLoopPreviewPending() || card->isSeamJudgementPending() || card->waveform.isPicturePending())
            return false;
    return true;
}

/** Runs the message loop until the window has settled. */
LongestTurn pumpUntilIdle (MainComponent& mc, int maxTurns = 100000)
{
    auto* mm = juce::MessageManager::getInstance();
    LongestTurn longest;
    for (int i = 0; i < maxTurns && ! settled (mc); ++i)
    {
        const TurnTimer timer;
        mm->runDispatchLoopUntil (1);
        const auto turn = timer.finish ("turn");
        longest.add (turn, longest.wantsPaceAfter (turn.cpuMs) ? MachinePace::get().now() : 0.0);
    }
    return longest;
}

/** The program's own batch on every core: X-ray searches of the set's notes, one after another on
    each thread, until it is stopped, on threads of the batch's own (background) priority. */
class BusyBatch
{
public:
    BusyBatch (const std::vector<SampleModel>& notes, int threads)
    {
        for (int t = 0; t < threads; ++t)
            workers.emplace_back ([this, &notes, t] {
                // As the window's batch workers do: the message thread keeps its priority over them.
                corvanta::runThisThreadInBackground();
                corvanta::FindLoopOptions options;
                options.algorithm = corvanta::FindLoopOptions::Algorithm::Xray;
                for (size_t k = (size_t) t; ! stop.load(); k = (k + 7) % notes.size())
                {
                    options.rootNote = notes[k].rootNote;
                    benchmark::DoNotOptimize (corvanta::LoopEngine::findBestLoop (notes[k].audio.get(), notes[k].sampleRate, options));
                }
            });
    }
    ~BusyBatch()
    {
        stop = true;
        for (auto& w : workers)
            w.join();
    }

    static int threadCount()
    {
        if (const char* n = std::getenv ("CORVANTA_BENCH_BUSY_THREADS"))
            return std::max (1, std::atoi (n));
        return (int) std::max (1u, std::thread::hardware_concurrency());
    }

private:
    std::atomic<bool> stop { false };
    std::vector<std::thread> workers;
};

struct EditorFixture
{
    juce::ScopedJuceInitialiser_GUI gui;
    juce::TemporaryFile dataFolder;
    std::unique_ptr<ScopedUserDataFolderForTesting> scopedFolder;
    std::unique_ptr<MainComponent> mc;
    std::unique_ptr<ShownWindow> window;
    std::vector<SampleModel> set;
    double rssBeforeMb = 0.0, rssAfterMb = 0.0;

    EditorFixture()
    {
        // The machine's fastest pace is taken before the window loads anything.
        MachinePace::get();
        dataFolder.getFile().createDirectory();
        scopedFolder = std::make_unique<ScopedUserDataFolderForTesting> (dataFolder.getFile());
        mc = std::make_unique<MainComponent>();
        window = std::make_unique<ShownWindow> (*mc);
        mc->expertMode = true;
        rssBeforeMb = corvanta::bench::procStatusKb ("VmRSS") / 1024.0;
        set = instrument (88, 10.0);
        mc->applyLoadedSession (std::vector<SampleModel> (set), juce::var());
        pumpUntilIdle (*mc);
        mc->selectSample (40);
        // Every card's preview rendered and landed: the window as it then stays.
        mc->previewRenderer.waitUntilIdle();
        juce::MessageManager::getInstance()->runDispatchLoopUntil (300);
        rssAfterMb = corvanta::bench::procStatusKb ("VmRSS") / 1024.0;
    }

    ~EditorFixture()
    {
        window.reset();
        mc.reset();
        scopedFolder.reset();
        dataFolder.getFile().deleteRecursively();
    }

    static EditorFixture& get()
    {
        static EditorFixture fixture;
        return fixture;
    }
};

/** CORVANTA_BENCH_KEEP_PICTURES=1: cards rebuilt over the same audio take the pictures the cards
    before them left (a session of the same set, an undo that rebuilds the column); by default each
    run draws its first pictures anew, as a session or an import of new audio does. */
bool keepHandedDownPictures()
{
    const char* keep = std::getenv ("CORVANTA_BENCH_KEEP_PICTURES");
    return keep != nullptr && std::atoi (keep) != 0;
}

double median (std::vector<double> v)
{
    std::sort (v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

double worst (const std::vector<double>& v)
{
    return v.empty() ? 0.0 : *std::max_element (v.begin(), v.end());
}

/** Times `action (run)` with the turns it posts until the screen settles; see the top of the file.
    `before` runs first, untimed; with `settleBefore` what it posted runs to its end before the
    action. With `busy` the program's batch runs beside it. */
void timeAction (benchmark::State& state, const std::function<void (MainComponent&, int run)>& action,
                 const std::function<void (MainComponent&, int run)>& before = {}, bool settleBefore = true, bool busy = false)
{
    auto& fixture = EditorFixture::get();
    auto& mc = *fixture.mc;
    std::unique_ptr<BusyBatch> batch;
    if (busy)
        batch = std::make_unique<BusyBatch> (fixture.set, BusyBatch::threadCount());
    std::vector<double> ms, cpuMs, settledMs, pace;
    LongestTurn worstTurn;
    const UnseenCpu unseen;
    int run = 0;
    for (auto _ : state)
    {
        if (before)
            before (mc, run);
        if (settleBefore)
            pumpUntilIdle (mc);
        corvanta::forgetPlayedSeamJudgements();
        corvanta::forgetWaveformColumns();
        if (! keepHandedDownPictures())
            WaveformComponent::forgetHandedDownPictures();
        const auto start = Clock::now();
        const TurnTimer timer;
        action (mc, run);
        const auto call = timer.finish ("call");
        ms.push_back (call.wallMs);
        cpuMs.push_back (call.cpuMs);
        worstTurn.add (call, worstTurn.wantsPaceAfter (call.cpuMs) ? MachinePace::get().now() : 0.0);
        state.SetIterationTime (call.wallMs / 1000.0);
        const auto followUp = pumpUntilIdle (mc);
        settledMs.push_back (std::chrono::duration<double, std::milli> (Clock::now() - start).count());
        worstTurn.add (followUp);
        pace.push_back (MachinePace::get().now());
        ++run;
    }
    batch.reset();
    state.counters["median_ms"] = median (ms);
    state.counters["worst_ms"] = worst (ms);
    state.counters["action_cpu_median_ms"] = median (cpuMs);
    state.counters["action_cpu_worst_ms"] = worst (cpuMs);
    state.counters["settled_median_ms"] = median (settledMs);
    state.counters["settled_worst_ms"] = worst (settledMs);
    state.counters["worst_turn_ms"] = worstTurn.wallMs;
    state.counters["worst_turn_cpu_ms"] = worstTurn.cpuMs;
    state.counters["worst_turn_seen_cpu_ms"] = worstTurn.seenCpuMs;
    state.counters["worst_turn_pace"] = worstTurn.paceAtWorst;
    state.counters["pace_median"] = median (pace);
}

/** The set as the fixture loads it: every card built and its preview landed, note 40 focused. */
/** The set as an opened session or an import hands it to the window: audio only the window holds.
    Copies of the fixture's set share the fixture's buffers, so letting them go would never cost
    what freeing a user's 88 notes costs. */
std::vector<SampleModel> setOwningItsAudio()
{
    auto set = EditorFixture::get().set;
    for (auto& s : set)
        s.audio = juce::AudioBuffer<float> (s.audio.get());
    return set;
}

void loadTheSet (MainComponent& mc)
{
    mc.applyLoadedSession (setOwningItsAudio(), juce::var());
    pumpUntilIdle (mc);
    mc.selectSample (40);
}

/** What the session reader handed over for the next SessionLoad run. */
std::vector<SampleModel>& readSession()
{
    static std::vector<SampleModel> set;
    return set;
}

std::vector<int> everySample (const MainComponent& mc)
{
    std::vector<int> all ((size_t) mc.samples.size());
    for (size_t i = 0; i < all.size(); ++i)
        all[i] = (int) i;
    return all;
}

/** One file dropped on the window while it builds the cards of the import before. */
const juce::File& droppedNote()
{
    static const struct Holder
    {
        juce::File folder, note;
        Holder()
        {
            folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                         .getNonexistentChildFile ("corvanta-bench-dropped-note", "", false);
            folder.createDirectory();
            note = folder.getChildFile ("Dropped_C3.wav");
            juce::AudioBuffer<float> audio = noteAudio (48, 1.0);
            juce::WavAudioFormat wav;
            auto* stream = new juce::FileOutputStream (note);
            std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream, rate, 2, 24, {}, 0));
            writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
        }
        ~Holder() { folder.deleteRecursively(); }
    } holder;
    return holder.note;
}

/** The analysed set handed to the import's finish, as its job posts it (loops kept). */
ImportAnalysisResult analysedSet()
{
    ImportAnalysisResult result;
    result.samples = EditorFixture::get().set;
    result.processedCount = (int) result.samples.size();
    result.mode = 0;
    result.algorithm = corvanta::FindLoopOptions::Algorithm::Xray;
    return result;
}

/** Closes the import-mode dialog a drop opened, as its Cancel does. */
void cancelImportDialog (MainComponent& mc)
{
    if (auto* window = mc.importDialog.getComponent())
        if (auto* dialog = dynamic_cast<ImportModeDialogComponent*> (window->getContentComponent()))
            dialog->cancelButton.triggerClick();
    pumpUntilIdle (mc);
}

struct EditorAction
{
    const char* name;
    std::function<void (MainComponent&, int run)> action;
    std::function<void (MainComponent&, int run)> before;
    bool settleBefore = true;
    int iterations = 10;
    /** Puts the fixture back as the other cases expect it, after the last run. */
    bool reloadAfter = false;
    bool alsoBusy = true;
};

std::vector<EditorAction> editorActions()
{
    return {
        { "FocusChange", [] (MainComponent& mc, int run) { mc.selectSample (run % 2 == 0 ? 20 : 60); } },
        { "LoopNudge",
          [] (MainComponent& mc, int run) {
              const int d = run % 2 == 0 ? 48 : -48;
              mc.nudgeSelectedLoop (d, d);
          } },
        // A drag of the loop end: the first step keeps the undo state, three steps move the end,
        // the release refreshes the card.
        { "HandleDrag",
          [] (MainComponent& mc, int run) {
              auto& s = mc.samples[(size_t) mc.selectedSampleIndex];
              mc.onFocusedWaveformLoopDragStarted();
              for (int step = 0; step < 3; ++step)
              {
                  s.loopEnd += run % 2 == 0 ? 100 : -100;
                  mc.onFocusedWaveformLoopDragged();
              }
              mc.onFocusedWaveformLoopDragEnded();
          } },
        { "HeaderAlgorithmClick", [] (MainComponent& mc, int run) { mc.selectLoopCreatorAlgorithm (run % 2 == 0 ? 2 : 1); } },
        { "CrossfadeSlider",
          [] (MainComponent& mc, int run) { mc.crossfadeSlider.setValue (run % 2 == 0 ? 40.0 : 60.0, juce::sendNotificationSync); } },
        { "ReleaseTailToggle",
          [] (MainComponent& mc, int) {
              mc.releaseTailToggle.setToggleState (! mc.releaseTailToggle.getToggleState(), juce::dontSendNotification);
              mc.releaseTailToggle.onClick();
          } },
        // One edit to undo and redo, taken as the card's nudge buttons take it.
        { "UndoRedo", [] (MainComponent& mc, int run) { run % 2 == 0 ? mc.undo() : mc.redo(); },
          [] (MainComponent& mc, int run) {
              if (run == 0)
              {
                  mc.pushUndoSnapshot();
                  mc.nudgeSelectedLoop (24, 24);
              }
          } },
        // The header's Easy and Expert buttons in turn; ten runs end where they started, in Expert.
        { "EasyExpertSwitch", [] (MainComponent& mc, int run) { run % 2 == 0 ? mc.switchToEasyMode() : mc.switchToExpertMode(); } },
        // The same with the focused card in view, as after a click on it: the cards around it
        // keep their pictures through the switch and the view follows it.
        { "EasyExpertSwitchFocusInView", [] (MainComponent& mc, int run) { run % 2 == 0 ? mc.switchToEasyMode() : mc.switchToExpertMode(); },
          [] (MainComponent& mc, int run) {
              if (run != 0)
                  return;
              if (mc.selectedSampleIndex < 0 || mc.selectedSampleIndex >= (int) mc.cards.size())
                  mc.selectSample (40);
              mc.cardsViewport.setViewPosition (0, mc.cards[(size_t) mc.selectedSampleIndex]->getY() - 40);
          } },
        // A batch Find loop over every note as an import starts it, on the loops the import left:
        // the start's own turn, then the batch runs to its end in the turns that follow.
        { "BatchStart",
          [] (MainComponent& mc, int) { mc.loopJobs.startSequentialPostBatchFindLoopForSampleIndices (everySample (mc), 40); },
          [] (MainComponent& mc, int) { loadTheSet (mc); }, true, 3, true, false },
        // Undo while a batch over every note searches ahead on its workers.
        { "UndoDuringBatch", [] (MainComponent& mc, int) { mc.undo(); },
          [] (MainComponent& mc, int) {
              pumpUntilIdle (mc);
              mc.loopJobs.startSequentialPostBatchFindLoopForSampleIndices (everySample (mc), 40);
              for (int i = 0; i < 20; ++i)
                  juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
          },
          false, 3, false, false },
        // The set read again over the one shown: the notes shown before are let go.
        { "SessionLoad",
          [] (MainComponent& mc, int) {
              mc.applyLoadedSession (std::move (readSession()), juce::var());
              mc.selectSample (40);
          },
          [] (MainComponent&, int) { readSession() = setOwningItsAudio(); } },
        // The analysed notes (loops kept) entering an emptied editor.
        { "ImportFinish",
          [] (MainComponent& mc, int) {
              auto result = analysedSet();
              mc.importJobRunning = true;
              mc.finishImportAnalysis (result);
          },
          [] (MainComponent& mc, int) {
              mc.startNewSession();
              mc.importCancelRequested = false;
          },
          true, 10, true },
        // The header's New Session with the 88 cards on screen.
        { "NewSession", [] (MainComponent& mc, int) { mc.startNewSession(); }, [] (MainComponent& mc, int) { loadTheSet (mc); },
          true, 10, true },
        // Home, answered "Back to start".
        { "Home", [] (MainComponent& mc, int) { mc.returnToStartScreen(); }, [] (MainComponent& mc, int) { loadTheSet (mc); }, true,
          10, true },
        // A file dropped while an import of the 88 notes builds its cards: the drop settles that
        // import, then reads the file and asks how to import it.
        { "DropDuringCardBuild", [] (MainComponent& mc, int) { mc.filesDropped ({ droppedNote().getFullPathName() }, 10, 10); },
          [] (MainComponent& mc, int) {
              cancelImportDialog (mc);
              mc.startNewSession();
              mc.importCancelRequested = false;
              auto result = analysedSet();
              mc.importJobRunning = true;
              mc.finishImportAnalysis (result);
              for (int i = 0; i < 100000 && mc.cards.size() < 8; ++i)
                  juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
          },
          false, 5, true },
        // Apply to all from the focused note over the 88: the job's turns on the message thread.
        { "ApplyToAll",
          [] (MainComponent& mc, int) { mc.loopJobs.applySelectedToAll (40, corvanta::ApplyToAllRegionPolicy::UseFocusedSample); },
          [] (MainComponent& mc, int) { loadTheSet (mc); }, true, 2, true, false },
    };
}

const bool editorActionsRegistered = [] {
    for (const bool busy : { false, true })
        for (const auto& a : editorActions())
        {
            if (busy && ! a.alsoBusy)
                continue;
            const auto name = std::string ("BM_EditorAction/") + a.name + "/88x10s/48000" + (busy ? "/busy" : "");
            benchmark::RegisterBenchmark (name.c_str(),
                                          [a, busy] (benchmark::State& state) {
                                              timeAction (state, a.action, a.before, a.settleBefore, busy);
                                              if (a.reloadAfter)
                                              {
                                                  auto& mc = *EditorFixture::get().mc;
                                                  cancelImportDialog (mc);
                                                  loadTheSet (mc);
                                              }
                                          })
                ->UseManualTime()
                ->Iterations (a.iterations)
                ->Unit (benchmark::kMillisecond);
        }
    return true;
}();

/** The whole shown editor painted again into an image of the window's size, as an expose or a
    full repaint of the window with nothing changed paints it (what each card keeps stays):
    wall and message-thread CPU per paint. */
void BM_EditorRepaint (benchmark::State& state)
{
    auto& f = EditorFixture::get();
    auto& mc = *f.mc;
    juce::Image image (juce::Image::ARGB, mc.getWidth(), mc.getHeight(), true);
    std::vector<double> cpu;
    for (auto _ : state)
    {
        const auto start = Clock::now();
        const double cpuStart = threadCpuMs();
        {
            juce::Graphics g (image);
            mc.paintEntireComponent (g, true);
        }
        cpu.push_back (threadCpuMs() - cpuStart);
        state.SetIterationTime (std::chrono::duration<double> (Clock::now() - start).count());
    }
    state.counters["cpu_median_ms"] = median (cpu);
    state.counters["cpu_worst_ms"] = worst (cpu);
}

void BM_EditorMemory (benchmark::State& state)
{
    auto& f = EditorFixture::get();
    for (auto _ : state)
        benchmark::DoNotOptimize (f.mc->samples.data());
    const double decoded = decodedMb (f.set);
    // The fixture's own copy of the set shares the window's audio, so it adds nothing.
    state.counters["decoded_mb"] = decoded;
    state.counters["window_rss_growth_mb"] = f.rssAfterMb - f.rssBeforeMb;
    state.counters["rss_over_decoded"] = (f.rssAfterMb - f.rssBeforeMb) / decoded;

    // The owners: what the previews hold, and how many cards rendered one (those near the view).
    const auto previews = [&f] (int& count) {
        double mb = 0.0;
        count = 0;
        for (const auto& s : f.mc->samples)
            if (s.renderedLoopBuffer.getNumSamples() > 0)
            {
                ++count;
                mb += double (s.renderedLoopBuffer.getNumChannels()) * s.renderedLoopBuffer.getNumSamples() * sizeof (float) / 1048576.0;
            }
        return mb;
    };
    int rendered = 0;
    state.counters["preview_mb"] = previews (rendered);
    state.counters["previews_rendered"] = rendered;

    // Every key played once: each card renders its preview as live play does before a note.
    for (auto& card : f.mc->cards)
        card->ensureLoopPreviewCurrent();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (100);
    const double rssEvery = corvanta::bench::procStatusKb ("VmRSS") / 1024.0;
    state.counters["every_preview_mb"] = previews (rendered);
    state.counters["every_preview_rss_over_decoded"] = (rssEvery - f.rssBeforeMb) / decoded;
}

//==================================================================================================
// The import in the window, end to end.

struct FolderOfNotes
{
    juce::File folder;
    explicit FolderOfNotes (int notes)
    {
        folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                     .getNonexistentChildFile ("corvanta-bench-window-import", "", false);
        folder.createDirectory();
        for (auto& s : instrument (notes, 3.0))
        {
            juce::WavAudioFormat wav;
            auto* stream = new juce::FileOutputStream (folder.getChildFile (s.fileName));
            std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream, rate, 2, 24, {}, 0));
            writer->writeFromAudioSampleBuffer (s.audio.get(), 0, s.audio.getNumSamples());
        }
    }
    ~FolderOfNotes() { folder.deleteRecursively(); }
};

void BM_WindowImport (benchmark::State& state)
{
    const int notes = (int) state.range (0);
    const int workers = (int) state.range (1);
    EditorFixture::get(); // the GUI is up
    FolderOfNotes folder (notes);
    for (auto _ : state)
    {
        juce::TemporaryFile data;
        data.getFile().createDirectory();
        ScopedUserDataFolderForTesting scoped (data.getFile());
        auto mc = std::make_unique<MainComponent>();
        mc->setSize (1600, 1000);
        mc->importAnalysisWorkerCount = workers;
        mc->loopJobs.batchSearchWorkers = workers;
        corvanta::bench::resetPeakRss();
        const auto start = Clock::now();
        mc->filesDropped ({ folder.folder.getFullPathName() }, 10, 10);
        ImportModeDialogComponent* dialog = nullptr;
        for (int i = 0; i < 100000 && dialog == nullptr; ++i)
        {
            juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
            if (auto* window = mc->importDialog.getComponent())
                dialog = dynamic_cast<ImportModeDialogComponent*> (window->getContentComponent());
        }
        if (dialog == nullptr)
        {
            state.SkipWithError ("the import dialog never opened");
            return;
        }
        dialog->findNewLoopButton.triggerClick();
        dialog->xrayButton.triggerClick();
        for (int i = 0; i < 5; ++i)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
        pumpUntilIdle (*mc);
        const double seconds = std::chrono::duration<double> (Clock::now() - start).count();
        state.SetIterationTime (seconds);
        state.counters["notes_per_s"] = notes / seconds;
        state.counters["cards"] = (double) mc->cards.size();
        state.counters["peak_rss_mb"] = corvanta::bench::procStatusKb ("VmHWM") / 1024.0;
        mc.reset();
        data.getFile().deleteRecursively();
    }
}
} // namespace

BENCHMARK (BM_EditorRepaint)->Name ("BM_EditorRepaint/88x10s/48000")->UseManualTime()->Iterations (100)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_EditorMemory)->Name ("BM_EditorMemory/88x10s/48000")->Iterations (1);
BENCHMARK (BM_WindowImport)
    ->Name ("BM_WindowImport/3s/48000")
    ->ArgNames ({ "notes", "workers" })
    ->ArgsProduct ({ { 11, 44, 88, 176 }, { 1, 4 } })
    ->UseManualTime()
    ->Iterations (1)
    ->Unit (benchmark::kSecond);
