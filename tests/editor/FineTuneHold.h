#pragma once

// Holds an Apply Helix job in its per-note fine tune, so a test acts while that worker runs
// however the machine schedules it: the fine tune's first notes run, then its worker waits before
// note `at` until the job is cancelled (undo, a new list, its owner destroyed).

#include "editor/EditorLoopJobs.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

namespace corvanta::test
{
/** Shared with the worker, which may still be waiting when a failed assertion ends the test. */
struct FineTuneHold
{
    /** True from the moment the worker waits; it stays true. */
    std::atomic<bool> reached { false };
};

inline std::shared_ptr<FineTuneHold> holdHelixFineTuneAt (EditorLoopJobs& jobs, int at)
{
    auto hold = std::make_shared<FineTuneHold>();
    jobs.beforeHelixFineTuneNote = [hold, at] (int sampleIndex, const std::atomic<bool>& cancel) {
        if (sampleIndex != at)
            return;
        hold->reached = true;
        while (! cancel.load())
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
    };
    return hold;
}
} // namespace corvanta::test
