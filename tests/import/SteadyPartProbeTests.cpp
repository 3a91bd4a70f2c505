// A survey, not a check (run it by name): where the steady part of generated notes ends against
// where their release begins, over kinds, keys, holds of 0.2-3 s, releases of 4-60 dB/s and three
// rates, and whether notes held to their end, or decaying throughout (no release), are given one. Prints a summary and
// every note whose loop region runs into the release.

#include "ReleaseNotes.h"

#include "loop/SteadyPart.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

using namespace corvanta::test;

// Generated notes with known release starts go through findSteadyPart and findLoopRegion, and the
// differences are printed instead of asserted. The case list is built first, four threads then
// fill one outcome per case, and the report is written after they have joined, so its lines follow
// case order whatever the thread timing. GoogleTest skips names starting with DISABLED_ unless
// disabled tests are asked for.
TEST (SteadyPartProbe, DISABLED_ReleaseStartsOverKindsKeysHoldsAndRates)
{
    const ReleaseKind kinds[] = { ReleaseKind::harmonic,  ReleaseKind::quietHarmonic, ReleaseKind::vibrato,
                                  ReleaseKind::noisy,     ReleaseKind::chorusPair,    ReleaseKind::breathing,
                                  ReleaseKind::unsteady,  ReleaseKind::reed,          ReleaseKind::breathy,
                                  ReleaseKind::organ };
    const int keys[] = { 28, 40, 52, 64, 71, 83, 91, 94 };
    const double holds[] = { 0.2, 0.5, 1.0, 2.5 };
    const double dbPerSecond[] = { 4.0, 9.0, 17.0, 60.0 };
    const double rates[] = { 44100.0, 48000.0, 96000.0 };
    const double heldSeconds[] = { 0.5, 1.5, 3.0 };

    struct Case
    {
        ReleaseNoteSpec spec;
        // False for notes without a release, where finding one counts as an error.
        bool released = true;
    };
    std::vector<Case> cases;
    // Runs on across the loops so that the third spec field alternates between 1 and 2 from one
    // case to the next.
    int c = 0;
    for (const auto kind : kinds)
        for (const int key : keys)
            for (const double rate : rates)
            {
                // The total length is hold + 1.5 s with a 1.5 s release, so the release begins at
                // hold. A decay of exp(-t / tau) loses 20 / ln(10) / tau dB per second, hence tau
                // = 8.686 / db: 17 dB/s gives about 0.51 s.
                for (const double hold : holds)
                    for (const double db : dbPerSecond)
                        cases.push_back ({ ReleaseNoteSpec { kind, rate, 1 + (c++ % 2), hold + 1.5, 1.5,
                                                             20.0 / std::log (10.0) / db, key },
                                           true });
                // A release length of 0 keeps these notes held to their last frame.
                for (const double held : heldSeconds)
                    cases.push_back ({ ReleaseNoteSpec { kind, rate, 1 + (c++ % 2), held, 0.0, 0.1, key }, false });
            }
    // Notes that decay throughout, or swell and then decay, with no release: none must gain one.
    for (const auto kind : { ReleaseKind::fading, ReleaseKind::decayingPiano, ReleaseKind::swelling, ReleaseKind::piano })
        for (const int key : keys)
            for (const double rate : rates)
                for (const double decay : { 2.0, 3.0, 5.0 })
                    for (const double seconds : { 1.5, 3.0 })
                        if (kind != ReleaseKind::piano || decay == 3.0)
                            cases.push_back ({ ReleaseNoteSpec { kind, rate, 1 + (c++ % 2), seconds, 0.0, 0.1, key, decay,
                                                                 0.4 * seconds },
                                               false });

    struct Outcome
    {
        std::string name;
        bool released = true;
        double hold = 0.0, db = 0.0;
        double endMs = 0.0;     ///< loop region's exclusive end minus the release start (> 0: late)
        double foundMs = 0.0;   ///< found release start minus the true one
        bool found = false;
    };
    // Sized before the threads start, so each worker writes its own element without a lock and
    // nothing is reallocated.
    std::vector<Outcome> outcomes (cases.size());
    std::atomic<size_t> next { 0 };
    auto work = [&] {
        // The atomic increment hands each index to one worker; a worker stops at the first index
        // past the end.
        for (size_t i; (i = next++) < cases.size();)
        {
            const auto& cs = cases[i];
            const auto note = makeReleaseNote (cs.spec);
            const auto part = corvanta::findSteadyPart (note.buffer, note.sampleRate, -1);
            const auto region = corvanta::findLoopRegion (note.buffer, note.sampleRate, -1);
            const double ms = 1000.0 / note.sampleRate;
            Outcome o;
            o.name = note.name;
            o.released = cs.released;
            o.hold = cs.spec.seconds - cs.spec.releaseSeconds;
            // Turns the time constant back into the dB per second it was made from.
            o.db = 20.0 / std::log (10.0) / cs.spec.releaseTau;
            // Takes the later of the two last frames, so either result running into the release is
            // noticed; the + 1 makes the end exclusive.
            const int end = std::max (part.end, region.second) + 1;
            // An end 441 frames past the release start at 44.1 kHz gives 10 ms; zero or less means
            // the region stops in time.
            o.endMs = (end - note.releaseStart) * ms;
            // A negative releaseStart stands for no release found.
            o.found = part.releaseStart >= 0;
            o.foundMs = o.found ? (part.releaseStart - note.releaseStart) * ms : 0.0;
            outcomes[i] = o;
        }
    };
    std::vector<std::thread> threads;
    // Each thread copies the lambda, but its captures are references to the locals here, so the
    // threads must be joined before those are read or go out of scope.
    for (int t = 0; t < 4; ++t)
        threads.emplace_back (work);
    for (auto& t : threads)
        t.join();

    int released = 0, late = 0, early = 0, missed = 0, held = 0, gained = 0;
    double worstLate = 0.0, worstEarly = 0.0;
    for (const auto& o : outcomes)
    {
        // Notes without a release are counted apart and skip the late, early and missed checks.
        if (! o.released)
        {
            ++held;
            if (o.found)
            {
                ++gained;
                std::printf ("GAINED %s held: release found at %.1f ms before the end\n", o.name.c_str(), -o.foundMs);
            }
            continue;
        }
        ++released;
        // Independent of the checks below: a note can be late and also missed or early, so these
        // counts need not add up to the released total.
        if (o.endMs > 0.0)
        {
            ++late;
            worstLate = std::max (worstLate, o.endMs);
            std::printf ("LATE %s hold %.1f s %.0f dB/s: ends %.1f ms into the release (found %s %.1f ms)\n", o.name.c_str(),
                         o.hold, o.db, o.endMs, o.found ? "at" : "none,", o.foundMs);
        }
        if (! o.found)
            ++missed;
        else if (o.foundMs < -50.0)
        {
            ++early;
            // Early offsets are negative, so the worst is the minimum, and its sign is flipped for
            // printing.
            worstEarly = std::min (worstEarly, o.foundMs);
            std::printf ("EARLY %s hold %.1f s %.0f dB/s: found %.1f ms early\n", o.name.c_str(), o.hold, o.db, -o.foundMs);
        }
    }
    std::printf ("released %d: late %d (worst %.1f ms), found over 50 ms early %d (worst %.1f ms), no release found %d;"
                 " held %d: gained a release %d\n",
                 released, late, worstLate, early, -worstEarly, missed, held, gained);
}
