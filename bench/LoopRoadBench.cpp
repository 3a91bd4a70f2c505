// The whole road of one recorded note to its looped card, against the engine's search alone, on a
// 3 s 44.1 kHz stereo note with a steady sustain and a 0.5 s exponential release. Run on one core
// (taskset -c N). Goal: the road within 1.5x of the search alone for X-ray and Flux, 2x for Helix.
//
// BM_LoopRoad/<algorithm>/3s/44100: the import analysis with the defaults (Easy editor), then the
// batch Find loop's plan, search and apply on the imported sample.
// BM_EngineSearch/<algorithm>/3s/44100: LoopEngine::findBestLoop on the same note with the
// algorithm and the note's root, nothing else.
// Counter peak_over_audio: the resident memory the road adds at its peak over the note's decoded
// audio (measured once, after the timed runs; goal at most 0.5, so an import's peak stays within
// 1.5x its audio).
// BM_LoopRoadKeys/<algorithm>/88x3s/<rate>: the same note on every key from A0 to C8 at 48 and
// 96 kHz, the road and the search alone per key (the median of three runs of each). Goal: for
// every algorithm, no key's road over 1.5x its search, the lowest octave included.
// Counter placed_hash (and the label's "placed" hex): a hash of the loop every key's road placed
// (points, crossfade and curve), to show a faster road still places the same loops.
// ROADKEY_PRINT=1 prints every key's ratio, road and search to stderr; ROADKEY_KEYS=30,33 runs
// only the keys listed; ROADKEY_RUNS=9 runs each key's road and search nine times (3 to 99) and
// takes the medians, for a steadier look at a few keys on a busy machine.
// BM_LoopRoadFluxMend/<note>/<seconds>s/<rate>: Flux's road on notes whose found loop no
// whole-period move mends, so the mend weighs loops at every phase of a cycle: a decaying
// piano-like A2 (2.57 s, 44.1 kHz, stereo) and a key-40 player who cannot hold the level, held
// 0.26 s (1.76 s, 96 kHz, stereo). Counters road_over_search (the road against the engine's
// search alone, each the median of three runs) and joined (1 when the placed loop joins cleanly).
// BM_LoopRoadXrayBeating/<note>/<hold>s/<rate>: X-ray's road on two voices a few cents apart, drawn
// as the loop survey draws its duo notes (F4 held 1.61 s, seed 8080; D2 held 0.5 s, seed 4242),
// whose loop of 12-15 cycles drifts in shape so that its crossfade grows until the cycle before
// the jump joins the one after it. Counters road_over_search (goal at most 1.5) and
// crossfade_over_loop.

#include "BenchProcStatus.h"
#include "editor/LoopJobPlanning.h"
#include "import/ImportAnalysis.h"
#include "tests/import/LoopSurveyNotes.h"
#include "tests/import/ReleaseNotes.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <utility>

namespace
{
using namespace corvanta;
using Algorithm = FindLoopOptions::Algorithm;

SampleModel roadNote (double rate = 44100.0, int key = 57)
{
    const int frames = (int) (3.0 * rate);
    const int releaseStart = frames - (int) (0.5 * rate);
    const double hz = 440.0 * std::pow (2.0, (key - 69) / 12.0);
    juce::AudioBuffer<float> b (2, frames);
    for (int i = 0; i < frames; ++i)
    {
        const double t = i / rate;
        const double phase = juce::MathConstants<double>::twoPi * hz * t;
        double v = 0.5 * std::sin (phase) + 0.25 * std::sin (2.0 * phase + 0.7) + 0.12 * std::sin (3.0 * phase + 1.9);
        if (t < 0.03)
            v *= t / 0.03;
        if (i >= releaseStart)
            v *= std::exp (-((i - releaseStart) / rate) / 0.15);
        b.setSample (0, i, (float) v);
        b.setSample (1, i, (float) (0.8 * v));
    }
    SampleModel s;
    s.sampleRate = rate;
    s.numberOfChannels = 2;
    s.length = frames;
    s.audio = std::move (b);
    s.rootNote = key;
    s.fileName = "Road_" + juce::String (key) + ".wav";
    return s;
}

/** Folds what the road placed (loop points, crossfade length and curve) into a running FNV-1a
    hash, so a change that is meant to make the road faster can show it placed the same loops. */
void hashPlacedLoop (uint64_t& hash, const SampleModel& s)
{
    auto fold = [&hash] (int64_t v) {
        for (int i = 0; i < 8; ++i)
        {
            hash ^= (uint64_t) ((v >> (8 * i)) & 0xff);
            hash *= 1099511628211ull;
        }
    };
    fold (s.loopStart);
    fold (s.loopEnd);
    fold (s.crossfadeSamples);
    for (const char c : s.crossfadeCurve.toStdString())
        fold ((int64_t) c);
}

/** The road of one note as loopRoad runs it: the note as it comes out, with the loop the road
    placed, which is folded into `placed` when given. */
SampleModel runRoad (const SampleModel& note, LoopEngine& engine, Algorithm algorithm, const LoopCreatorSettings& settings,
              uint64_t* placed = nullptr)
{
    ImportAnalysisRequest request;
    request.samples = { note };
    request.algorithm = algorithm;
    ImportJobContext context;
    ImportAnalysisProgress progress { &context };
    auto result = runImportAnalysis (request, engine, progress);
    auto& sample = result->samples[0];
    FindLoopTaskResult found;
    found.task = planFindLoop (sample, 0, settings);
    found.search = runFindLoopSearch (found.task);
    applyFindLoopResultToSample (sample, found, settings);
    benchmark::DoNotOptimize (sample.loopEnd);
    if (placed != nullptr)
        hashPlacedLoop (*placed, sample);
    return sample;
}

double threadSeconds()
{
    timespec t {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return (double) t.tv_sec + 1.0e-9 * (double) t.tv_nsec;
}

struct RoadAndSearch
{
    double road = 0.0, search = 0.0;
};

/*  One road and one bare search of a note, in seconds of this thread's CPU, each after the
    remembered searches are forgotten so that neither reuses the other's work. */
RoadAndSearch timeRoadAndSearch (benchmark::State& state, const SampleModel& note, LoopEngine& engine, Algorithm algorithm,
                                 const LoopCreatorSettings& settings, const FindLoopOptions& options,
                                 uint64_t* placed = nullptr)
{
    state.PauseTiming();
    LoopEngine::forgetRememberedSearches();
    state.ResumeTiming();
    const double t0 = threadSeconds();
    runRoad (note, engine, algorithm, settings, placed);
    const double t1 = threadSeconds();
    state.PauseTiming();
    LoopEngine::forgetRememberedSearches();
    const double t2 = threadSeconds();
    const auto result = LoopEngine::findBestLoop (note.audio.get(), note.sampleRate, options);
    benchmark::DoNotOptimize (result.loopEnd);
    const double t3 = threadSeconds();
    state.ResumeTiming();
    return { t1 - t0, t3 - t2 };
}

/** Whether a key runs: every key, unless ROADKEY_KEYS lists some ("30,32,33"), for a closer look
    at a few of them (the counters and the placed hash then cover only those). */
bool keyWanted (int key)
{
    const char* listed = std::getenv ("ROADKEY_KEYS");
    if (listed == nullptr || *listed == 0)
        return true;
    for (const char* p = listed; *p != 0;)
    {
        char* next = nullptr;
        const long k = std::strtol (p, &next, 10);
        if (next == p)
        {
            ++p;
            continue;
        }
        if (k == key)
            return true;
        p = next;
    }
    return false;
}

/** The middle one of three times. */
double medianOf (double a, double b, double c)
{
    return std::max (std::min (a, b), std::min (std::max (a, b), c));
}

/** Every key of a piano (A0 to C8), 3 s each: the road and the engine's search alone, each on the
    thread's CPU clock with nothing remembered from before. Each key runs the road and the search in
    turn three times and takes the median of each: a single run on a machine shared with other work
    is off by a fifth now and then, and the worst of 88 such ratios would measure that instead of the
    road. The time is the road's; the counters hold the worst road/search ratio of any key
    (worst_key is its MIDI note), that of the lowest octave (A0 to G#1), the sums of the medians and
    how many keys are over 1.5x; the label lists those keys with their ratios. */
void loopRoadKeys (benchmark::State& state, Algorithm algorithm, double rate)
{
    const bool printKeys = std::getenv ("ROADKEY_PRINT") != nullptr;
    LoopEngine engine (1);
    LoopCreatorSettings settings;
    settings.algorithm = static_cast<int> (algorithm);
    for (auto _ : state)
    {
        double road = 0.0, search = 0.0, worst = 0.0, worstLow = 0.0;
        int worstKey = 0, keysOver = 0;
        uint64_t placed = 1469598103934665603ull;
        std::string over;
        for (int key = 21; key <= 108; ++key)
        {
            if (! keyWanted (key))
                continue;
            state.PauseTiming();
            const auto note = roadNote (rate, key);
            FindLoopOptions options;
            options.algorithm = algorithm;
            options.rootNote = key;
            state.ResumeTiming();

            const char* runsAsked = std::getenv ("ROADKEY_RUNS");
            const int runs = runsAsked != nullptr ? std::max (3, std::min (99, std::atoi (runsAsked))) : 3;
            double roadTimes[99] {}, searchTimes[99] {};
            for (int run = 0; run < runs; ++run)
            {
                const auto times = timeRoadAndSearch (state, note, engine, algorithm, settings, options,
                                                      run == 0 ? &placed : nullptr);
                roadTimes[run] = times.road;
                searchTimes[run] = times.search;
            }
            std::sort (roadTimes, roadTimes + runs);
            std::sort (searchTimes, searchTimes + runs);
            const double keyRoad = roadTimes[runs / 2];
            const double keySearch = searchTimes[runs / 2];

            road += keyRoad;
            search += keySearch;
            const double ratio = keyRoad / std::max (1.0e-9, keySearch);
            if (printKeys)
                std::fprintf (stderr, "key %3d ratio %.3f road %.3f ms search %.3f ms\n", key, ratio, 1000.0 * keyRoad,
                              1000.0 * keySearch);
            if (ratio > worst)
            {
                worst = ratio;
                worstKey = key;
            }
            if (key < 33)
                worstLow = std::max (worstLow, ratio);
            if (ratio > 1.5)
            {
                ++keysOver;
                over += (over.empty() ? "" : " ") + std::to_string (key) + ":" + std::to_string (ratio).substr (0, 4);
            }
        }
        state.counters["road_s"] = road;
        state.counters["search_s"] = search;
        state.counters["worst_ratio"] = worst;
        state.counters["worst_key"] = worstKey;
        state.counters["low_octave_ratio"] = worstLow;
        state.counters["notes_per_s"] = 88.0 / std::max (1.0e-9, road);
        state.counters["keys_over_1_5"] = keysOver;
        // The low 24 bits of the hash of every key's placed loop (a double holds them exactly).
        state.counters["placed_hash"] = (double) (placed & 0xffffff);
        char placedText[32];
        std::snprintf (placedText, sizeof (placedText), "; placed %016llx", (unsigned long long) placed);
        state.SetLabel ((over.empty() ? std::string ("no key over 1.5x") : "over 1.5x " + over) + placedText);
    }
}

/** A made note as an import hands it over, named `prefix` and its root note. */
template <typename Made>
SampleModel importedNote (const Made& made, const juce::String& prefix)
{
    SampleModel note;
    note.sampleRate = made.sampleRate;
    note.numberOfChannels = made.buffer.getNumChannels();
    note.length = made.buffer.getNumSamples();
    note.audio = made.buffer;
    note.rootNote = made.rootNote;
    note.fileName = prefix + juce::String (made.rootNote) + ".wav";
    return note;
}

/** Times `algorithm`'s road on `note` against its search alone (counter road_over_search, each
    the median of three runs) and returns the loop the road placed, searched afresh. */
SampleModel timeRoadOverSearch (benchmark::State& state, const SampleModel& note, Algorithm algorithm)
{
    LoopEngine engine (1);
    LoopCreatorSettings settings;
    settings.algorithm = static_cast<int> (algorithm);
    FindLoopOptions options;
    options.algorithm = algorithm;
    options.rootNote = note.rootNote;
    double roadTimes[3] = {}, searchTimes[3] = {};
    int run = 0;
    for (auto _ : state)
    {
        const auto times = timeRoadAndSearch (state, note, engine, algorithm, settings, options);
        roadTimes[run % 3] = times.road;
        searchTimes[run % 3] = times.search;
        ++run;
    }
    state.counters["road_over_search"] = medianOf (roadTimes[0], roadTimes[1], roadTimes[2])
                                         / std::max (1.0e-9, medianOf (searchTimes[0], searchTimes[1], searchTimes[2]));
    LoopEngine::forgetRememberedSearches();
    return runRoad (note, engine, algorithm, settings);
}

void fluxMendRoad (benchmark::State& state, const test::ReleaseNoteSpec& spec)
{
    const auto note = importedNote (test::makeReleaseNote (spec), "Mend_");
    // The loop the road placed, judged as the card plays it.
    const auto sample = timeRoadOverSearch (state, note, Algorithm::Flux);
    const LoopJudge judge (sample);
    state.counters["joined"] = judge.joinRank ({ (int) sample.loopStart, (int) sample.loopEnd }) == 2 ? 1.0 : 0.0;
}

/** X-ray's road on a note of two voices that beat, drawn as the loop survey draws its duo notes
    (seed `seed`, the first draw of `key` at `rate`), whose crossfade grows until the cycle before
    the jump joins the one after it. Counters road_over_search (each the median of three runs)
    and crossfade_over_loop (the placed loop's crossfade over its length). */
void xrayBeatingRoad (benchmark::State& state, uint32_t seed, int key, double rate)
{
    uint32_t draws = seed * 2654435761u + 7919u * (uint32_t) test::SurveyFamily::duo + 1u;
    test::SurveyNoteSpec spec;
    for (int i = 0; i < 16 && ! (spec.key == key && spec.sampleRate == rate); ++i)
        spec = test::randomSurveySpec (test::SurveyFamily::duo, draws);
    const auto note = importedNote (test::makeSurveyNote (spec), "Duo_");
    const auto sample = timeRoadOverSearch (state, note, Algorithm::Xray);
    state.counters["crossfade_over_loop"] = (double) sample.crossfadeSamples / (double) std::max<int64_t> (1, sample.loopEnd - sample.loopStart);
}

void loopRoad (benchmark::State& state, Algorithm algorithm)
{
    const auto note = roadNote();
    LoopEngine engine (1);
    LoopCreatorSettings settings;
    settings.algorithm = static_cast<int> (algorithm);
    for (auto _ : state)
    {
        // Each run is a first road for the note: no search remembered from the run before.
        LoopEngine::forgetRememberedSearches();
        runRoad (note, engine, algorithm, settings);
    }
    LoopEngine::forgetRememberedSearches();
    state.counters["peak_over_audio"] = (double) corvanta::bench::peakAddedKb ([&] { runRoad (note, engine, algorithm, settings); })
                                        / corvanta::bench::audioKb (note.audio.get().getNumChannels(), note.audio.get().getNumSamples());
}

void engineSearch (benchmark::State& state, Algorithm algorithm)
{
    const auto note = roadNote();
    FindLoopOptions options;
    options.algorithm = algorithm;
    options.rootNote = note.rootNote;
    for (auto _ : state)
    {
        const auto result = LoopEngine::findBestLoop (note.audio.get(), note.sampleRate, options);
        benchmark::DoNotOptimize (result.loopEnd);
    }
}


/** Registered by name, so each case reads exactly BM_LoopRoad/<algorithm>/3s/44100. */
const bool registered = [] {
    const std::pair<const char*, Algorithm> algorithms[] = { { "Flux", Algorithm::Flux },
                                                             { "Xray", Algorithm::Xray },
                                                             { "Helix", Algorithm::Helix } };
    for (const auto& [name, algorithm] : algorithms)
    {
        const auto a = algorithm;
        benchmark::RegisterBenchmark ((std::string ("BM_LoopRoad/") + name + "/3s/44100").c_str(),
                                      [a] (benchmark::State& state) { loopRoad (state, a); })
            ->Unit (benchmark::kMillisecond);
        benchmark::RegisterBenchmark ((std::string ("BM_EngineSearch/") + name + "/3s/44100").c_str(),
                                      [a] (benchmark::State& state) { engineSearch (state, a); })
            ->Unit (benchmark::kMillisecond);
    }
    benchmark::RegisterBenchmark ("BM_LoopRoadFluxMend/decayingPiano/2.57s/44100", [] (benchmark::State& state) {
        fluxMendRoad (state, { test::ReleaseKind::decayingPiano, 44100.0, 2, 2.57, 1.5, 1.5793, 45, 4.2 });
    })->Unit (benchmark::kMillisecond)->Iterations (3);
    benchmark::RegisterBenchmark ("BM_LoopRoadFluxMend/unsteady/1.76s/96000", [] (benchmark::State& state) {
        fluxMendRoad (state, { test::ReleaseKind::unsteady, 96000.0, 2, 1.76, 1.5, 2.02, 40 });
    })->Unit (benchmark::kMillisecond)->Iterations (3);
    benchmark::RegisterBenchmark ("BM_LoopRoadXrayBeating/duoF4/1.6s/96000", [] (benchmark::State& state) {
        xrayBeatingRoad (state, 8080u, 65, 96000.0);
    })->Unit (benchmark::kMillisecond)->Iterations (3);
    benchmark::RegisterBenchmark ("BM_LoopRoadXrayBeating/duoD2/0.5s/96000", [] (benchmark::State& state) {
        xrayBeatingRoad (state, 4242u, 38, 96000.0);
    })->Unit (benchmark::kMillisecond)->Iterations (3);
    for (const auto& [name, algorithm] : algorithms)
        for (const double rate : { 48000.0, 96000.0 })
        {
            const auto a = algorithm;
            const auto r = rate;
            benchmark::RegisterBenchmark ((std::string ("BM_LoopRoadKeys/") + name + "/88x3s/" + std::to_string ((int) rate)).c_str(),
                                          [a, r] (benchmark::State& state) { loopRoadKeys (state, a, r); })
                ->Unit (benchmark::kSecond)
                ->Iterations (1);
        }
    return true;
}();
} // namespace
