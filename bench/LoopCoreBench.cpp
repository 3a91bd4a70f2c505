// Loop engine core: the X-ray search, the loop renderer, the release tail and the seam measures
// that every search calls thousands of times. Cases are named by what and size, e.g.
// BM_XrayFind/3s/44100, so figures compare across commits.

#include "loop/LoopEngine.h"
#include "loop/LoopRender.h"
#include "loop/SearchPrimitives.h"

#include "tests/loop/LoopFixtures.h"

#include <benchmark/benchmark.h>

#include <string>

namespace
{
using namespace corvanta;

// The note is made once before the timed loop, so the figure covers the search and none of the
// synthesis.
void xrayFind (benchmark::State& state, double seconds, double rate)
{
    const auto buffer = test::makeRecordedNote (rate, seconds, 2);
    FindLoopOptions options;
    options.algorithm = FindLoopOptions::Algorithm::Xray;
    for (auto _ : state)
        benchmark::DoNotOptimize (LoopEngine::findBestLoop (buffer, rate, options));
}

// Renders the same loop for every case, 5 s to 25 s of a 30 s note (frames 220500 to 1102500), so
// that only the tag and the preset tell the cases apart.
void renderLoop (benchmark::State& state, const char* tag, int preset)
{
    const double rate = 44100.0;
    const auto buffer = test::makeRecordedNote (rate, 30.0, 2);
    const int loopStart = static_cast<int> (5.0 * rate), loopEnd = static_cast<int> (25.0 * rate);
    for (auto _ : state)
        benchmark::DoNotOptimize (LoopEngine::renderCrossfadedLoop (buffer, loopStart, loopEnd, 2000, rate, 57, tag,
                                                                    "equal", 40, preset));
}

void releaseTail (benchmark::State& state)
{
    const double rate = 44100.0;
    const auto buffer = test::makeRecordedNote (rate, 30.0, 2);
    const int loopStart = static_cast<int> (5.0 * rate), loopEnd = static_cast<int> (10.0 * rate);
    juce::AudioBuffer<float> target;
    for (auto _ : state)
    {
        // Each pass starts again from the untouched note. The copy is inside the timed loop, so
        // the figure includes copying 1323000 frames per channel.
        target.makeCopyOf (buffer);
        LoopEngine::renderReleaseTail (target, buffer, loopStart, loopEnd, rate, -1);
        benchmark::DoNotOptimize (target.getReadPointer (0));
    }
}

// The mono signal shared by the four seam and pitch cases: 3 s at 44.1 kHz, 132300 samples. The
// positions those cases pass, up to 110000, must stay below that length if the note is shortened.
struct SeamMaterial
{
    SeamMaterial() : x (mixToMono (test::makeRecordedNote (44100.0, 3.0, 1))) {}
    std::vector<float> x;
};

const SeamMaterial& seamMaterial()
{
    // Built on the first call, which each case makes before its timed loop, so no figure includes
    // it.
    static const SeamMaterial material;
    return material;
}

void seamCostBench (benchmark::State& state)
{
    const auto& x = seamMaterial().x;
    int i = 0;
    for (auto _ : state)
    {
        // The masks move the seam from pass to pass and keep it in a small range: starts 30000 to
        // 30255, ends 90000 to 90511. Pass 300 gives 30044 and 90300, so the loop is 60000 long
        // for the first 256 passes and 60256 for the next 256.
        benchmark::DoNotOptimize (seamCost (x, 30000 + (i & 255), 90000 + (i & 511), 200.45f));
        ++i;
    }
}

void evaluateSeamBench (benchmark::State& state)
{
    const auto& x = seamMaterial().x;
    int i = 0;
    for (auto _ : state)
    {
        // The same walk over positions as in seamCostBench, so the two figures can be set side by
        // side.
        benchmark::DoNotOptimize (evaluateSeam (x, 30000 + (i & 255), 90000 + (i & 511), 200.45f));
        ++i;
    }
}

void polishBench (benchmark::State& state)
{
    const auto& x = seamMaterial().x;
    for (auto _ : state)
        benchmark::DoNotOptimize (polishLoopSeam (x, 30000, 90000, 20000, 110000, 40000, 90000, 62, 93, 200.45f));
}

void pitchBench (benchmark::State& state)
{
    const auto& x = seamMaterial().x;
    for (auto _ : state)
        benchmark::DoNotOptimize (estimatePitchPeriod (x, 20000, 110000, 44100.0));
}

// The initialiser runs before main, so the cases are registered by the time the library looks for
// them. The value itself only gives the lambda a place to run.
const bool registered = []
{
    for (const double seconds : { 1.0, 3.0, 10.0 })
        for (const double rate : { 44100.0, 48000.0, 96000.0 })
        {
            // The casts keep decimals out of the name: std::to_string of the double 44100.0 would
            // give 44100.000000.
            const std::string name = "BM_XrayFind/" + std::to_string (static_cast<int> (seconds)) + "s/"
                                     + std::to_string (static_cast<int> (rate));
            // Captured by value, because the case runs long after these loop variables are gone.
            benchmark::RegisterBenchmark (name.c_str(), [seconds, rate] (benchmark::State& s) { xrayFind (s, seconds, rate); })
                ->Unit (benchmark::kMillisecond);
        }
    benchmark::RegisterBenchmark ("BM_RenderCrossfadedLoop/30s/44100/xray", [] (benchmark::State& s) { renderLoop (s, "algo1", 1); })
        ->Unit (benchmark::kMillisecond);
    benchmark::RegisterBenchmark ("BM_RenderCrossfadedLoop/30s/44100/helix4", [] (benchmark::State& s) { renderLoop (s, "helix", 4); })
        ->Unit (benchmark::kMillisecond);
    benchmark::RegisterBenchmark ("BM_RenderCrossfadedLoop/30s/44100/flux", [] (benchmark::State& s) { renderLoop (s, "flux", 1); })
        ->Unit (benchmark::kMillisecond);
    benchmark::RegisterBenchmark ("BM_RenderReleaseTail/30s/44100", releaseTail)->Unit (benchmark::kMillisecond);
    benchmark::RegisterBenchmark ("BM_SeamCost/60000", seamCostBench)->Unit (benchmark::kMicrosecond);
    benchmark::RegisterBenchmark ("BM_EvaluateSeam/60000", evaluateSeamBench)->Unit (benchmark::kMicrosecond);
    benchmark::RegisterBenchmark ("BM_PolishLoopSeam/60000", polishBench)->Unit (benchmark::kMillisecond);
    benchmark::RegisterBenchmark ("BM_EstimatePitchPeriod/44100", pitchBench)->Unit (benchmark::kMillisecond);
    return true;
}();
} // namespace
