// Where a note's steady part ends: the release search every road runs once per note before any
// loop window is built. Cases are named by the note, its length and rate, e.g.
// BM_FindSteadyPart/chorus-hold0.7s-4dBs/2.2s/44100: a release under a rising hold, one under a
// beat that swings the level faster than the release falls (C7), a plain release (and one as the
// road's benchmark note has it: 3 s, a 0.5 s release of 58 dB/s, whose level the beat's period
// sweep tries every period on before it is told from a beat), a note held to
// its end (the search finds nothing and looks once more), a swell, and a beat that peaks during a
// long hold and falls after its top as fast as a slow release (96 kHz), and a low note played
// with a level that jitters by up to 20 % per cycle, held 0.2 s before a 4 dB/s release; and two
// voices 12 cents apart on A1 held 0.22 s, whose beat of 0.4 Hz hides the release's knee from the
// total level, so that the note's partials are read and the knee they fit is walked back.

#include "loop/SteadyPart.h"

#include "tests/import/LoopSurveyNotes.h"
#include "tests/import/ReleaseNotes.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <string>

namespace
{
using namespace corvanta;
using test::ReleaseKind;

void steadyPart (benchmark::State& state, test::ReleaseNoteSpec spec)
{
    const auto note = test::makeReleaseNote (spec);
    for (auto _ : state)
        benchmark::DoNotOptimize (findSteadyPart (note.buffer, note.sampleRate, -1));
}

test::ReleaseNoteSpec heldThenReleased (ReleaseKind kind, double rate, double hold, double dbPerSecond, int key = 76)
{
    return { kind, rate, 2, hold + 1.5, 1.5, 20.0 / std::log (10.0) / dbPerSecond, key };
}

const bool registered = []
{
    struct Case
    {
        const char* what;
        test::ReleaseNoteSpec spec;
    };
    test::ReleaseNoteSpec swelling { ReleaseKind::swelling, 44100.0, 2, 5.5, 0.0, 0.1, 45, 2.0 };
    swelling.swellSeconds = 3.0;
    const Case cases[] = {
        { "chorus-hold0.7s-4dBs", heldThenReleased (ReleaseKind::chorusPair, 44100.0, 0.7, 4.0) },
        { "chorus-C7-hold1s-4dBs", heldThenReleased (ReleaseKind::chorusPair, 48000.0, 1.0, 4.0, 96) },
        { "harmonic-hold1s-9dBs", heldThenReleased (ReleaseKind::harmonic, 48000.0, 1.0, 9.0) },
        { "harmonic-hold2.5s-58dBs", { ReleaseKind::harmonic, 48000.0, 2, 3.0, 0.5, 0.15, 57 } },
        { "harmonic-held", { ReleaseKind::harmonic, 44100.0, 2, 30.0, 0.0, 0.1, 57 } },
        { "breathing-held", { ReleaseKind::breathing, 48000.0, 2, 10.0, 0.0, 0.1, 57 } },
        { "swelling-3s-2dBs", swelling },
        { "chorus-n82-hold2.5s-29dBs", { ReleaseKind::chorusPair, 96000.0, 2, 3.0, 0.5, 0.15, 82 } },
        { "unsteady-n40-hold0.2s-4dBs", heldThenReleased (ReleaseKind::unsteady, 44100.0, 0.2, 4.0, 40) },
    };
    {
        // The 13th of the 12-cent pairs the steady-part tests draw from seed 4242.
        uint32_t state = 4242u * 2654435761u + 7919u * (uint32_t) test::SurveyFamily::pair + 1u + 12000u;
        test::SurveyNoteSpec spec;
        for (int i = 0; i <= 12; ++i)
            spec = test::randomSurveySpec (test::SurveyFamily::pair, state);
        spec.detuneCents = 12.0;
        benchmark::RegisterBenchmark ("BM_FindSteadyPart/pair12c-n33-hold0.22s-5dBs/2.2s/48000", [spec] (benchmark::State& s) {
            const auto note = test::makeSurveyNote (spec);
            for (auto _ : s)
                benchmark::DoNotOptimize (findSteadyPart (note.buffer, note.sampleRate, -1));
        })->Unit (benchmark::kMillisecond);
    }
    for (const auto& c : cases)
    {
        char seconds[16];
        std::snprintf (seconds, sizeof (seconds), "%gs", c.spec.seconds);
        const std::string name = std::string ("BM_FindSteadyPart/") + c.what + "/" + seconds + "/"
                                 + std::to_string (static_cast<int> (c.spec.sampleRate));
        const auto spec = c.spec;
        benchmark::RegisterBenchmark (name.c_str(), [spec] (benchmark::State& s) { steadyPart (s, spec); })
            ->Unit (benchmark::kMillisecond);
    }
    return true;
}();
} // namespace
