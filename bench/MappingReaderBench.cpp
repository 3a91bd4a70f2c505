// The mapping readers on large instruments: an SFZ of many regions (with its include expanded)
// and an EXS instrument of many zones, read from disk as the import does.

#include "import/ExsReader.h"
#include "import/SfzReader.h"
#include "BenchProcStatus.h"

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace
{
struct ScratchFolder
{
    ScratchFolder()
        : folder (juce::File::getSpecialLocation (juce::File::tempDirectory)
                      .getNonexistentChildFile ("corvanta-bench-mapping", "", false))
    {
        folder.createDirectory();
    }
    ~ScratchFolder() { folder.deleteRecursively(); }
    juce::File folder;
};

void putU32 (std::vector<uint8_t>& b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + size_t (i)] = uint8_t (v >> (8 * i));
}

std::vector<uint8_t> chunk (uint8_t type, uint32_t id, size_t payloadSize)
{
    std::vector<uint8_t> b (84 + payloadSize, 0);
    b[0] = 1;
    b[1] = 1;
    b[3] = type;
    putU32 (b, 4, uint32_t (payloadSize));
    putU32 (b, 8, id);
    b[16] = 'T';
    b[17] = 'B';
    b[18] = 'O';
    b[19] = 'S';
    return b;
}

std::vector<uint8_t> exsInstrument (int zones)
{
    std::vector<uint8_t> file;
    for (int i = 0; i < zones; ++i)
    {
        auto zone = chunk (1, uint32_t (i), 96);
        zone[84] = 0x08;
        zone[85] = uint8_t (i % 128);
        zone[91] = 127;
        zone[94] = 127;
        putU32 (zone, 84 + 16, 48000);
        putU32 (zone, 84 + 92, uint32_t (i));
        file.insert (file.end(), zone.begin(), zone.end());
    }
    for (int i = 0; i < zones; ++i)
    {
        auto sample = chunk (3, uint32_t (i), 592);
        const auto name = "Sample " + std::to_string (i) + ".wav";
        std::copy (name.begin(), name.end(), sample.begin() + 84 + 336);
        file.insert (file.end(), sample.begin(), sample.end());
    }
    return file;
}
} // namespace

static void BM_SfzParse (benchmark::State& state)
{
    ScratchFolder scratch;
    std::string regions;
    for (int i = 0; i < state.range (0); ++i)
        regions += "<region> sample=Strings/Violin Sus " + std::to_string (i) + ".wav lokey=" + std::to_string (i % 128)
                   + " hikey=" + std::to_string (i % 128) + " pitch_keycenter=c4 loop_start=1200 loop_end=48199 ; comment\n";
    scratch.folder.getChildFile ("regions.sfz").replaceWithData (regions.data(), regions.size());
    const auto main = scratch.folder.getChildFile ("main.sfz");
    main.replaceWithText ("<control> default_path=Samples\\\n<global> loop_mode=loop_continuous\n<group> sw_last=c1\n#include \"regions.sfz\"\n");

    for (auto _ : state)
    {
        juce::String error;
        auto parsed = parseSfzFile (main, error);
        benchmark::DoNotOptimize (parsed);
    }
    state.SetItemsProcessed (state.iterations() * state.range (0));
}
BENCHMARK (BM_SfzParse)->Name ("BM_SfzParse/regions")->Arg (1000)->Arg (10000)->Unit (benchmark::kMillisecond);

/** A group of 20,000 opcodes before N regions: every region sees the group's opcodes without a
    copy of them, so the time grows with the text, not with opcodes times regions. */
static void BM_SfzParseWideGroup (benchmark::State& state)
{
    ScratchFolder scratch;
    std::string text = "<group>";
    for (int i = 0; i < 20000; ++i)
        text += " label_cc" + std::to_string (i) + "=x";
    text += "\n";
    for (int i = 0; i < state.range (0); ++i)
        text += "<region> sample=s" + std::to_string (i % 50) + ".wav key=" + std::to_string (i % 128) + "\n";
    const auto main = scratch.folder.getChildFile ("group.sfz");
    main.replaceWithData (text.data(), text.size());
    for (auto _ : state)
    {
        juce::String error;
        auto parsed = parseSfzFile (main, error);
        benchmark::DoNotOptimize (parsed);
    }
    state.SetItemsProcessed (state.iterations() * state.range (0));
}
BENCHMARK (BM_SfzParseWideGroup)->Name ("BM_SfzParseWideGroup/regions")->Arg (2000)->Arg (20000)->Unit (benchmark::kMillisecond);

static void BM_ExsParse (benchmark::State& state)
{
    ScratchFolder scratch;
    const auto file = scratch.folder.getChildFile ("big.exs");
    const auto bytes = exsInstrument (int (state.range (0)));
    file.replaceWithData (bytes.data(), bytes.size());

    for (auto _ : state)
    {
        juce::String error;
        auto zones = parseExsFile (file, error);
        benchmark::DoNotOptimize (zones);
    }
    state.SetItemsProcessed (state.iterations() * state.range (0));
}
BENCHMARK (BM_ExsParse)->Name ("BM_ExsParse/zones")->Arg (500)->Arg (5000)->Unit (benchmark::kMillisecond);

/** One line of a million regions: refused at the first region past the limit. Reports the CPU
    time and how far the peak resident size grew while the file was answered. */
static void BM_SfzRefuseOneLineOfRegions (benchmark::State& state)
{
    ScratchFolder scratch;
    std::string line;
    line.reserve (size_t (state.range (0)) * 24 + 1);
    for (int i = 0; i < state.range (0); ++i)
        line += "<region>sample=one.wav ";
    line += "\n";
    const auto file = scratch.folder.getChildFile ("hostile.sfz");
    file.replaceWithData (line.data(), line.size());
    line = {};

    long growthKb = 0;
    for (auto _ : state)
    {
        // Memory an earlier run freed goes back to the system first, so every run pays for what it
        // touches, as the first reading of such a file in the program does.
        state.PauseTiming();
        malloc_trim (0);
        corvanta::bench::resetPeakRss();
        const long before = corvanta::bench::procStatusKb ("VmRSS");
        state.ResumeTiming();
        juce::String error;
        auto parsed = parseSfzFile (file, error);
        benchmark::DoNotOptimize (parsed);
        state.PauseTiming();
        growthKb = std::max (growthKb, corvanta::bench::procStatusKb ("VmHWM") - before);
        if (! parsed.empty() || ! error.startsWith ("SFZ file has more than"))
            state.SkipWithError ("the file was not refused");
        parsed = {};
        state.ResumeTiming();
    }
    state.counters["peak_growth_mb"] = growthKb / 1024.0;
}
BENCHMARK (BM_SfzRefuseOneLineOfRegions)->Name ("BM_SfzRefuseOneLineOfRegions/regions")->Arg (1000000)
    ->Unit (benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
