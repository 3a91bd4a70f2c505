#pragma once

// Whether the editor holds work that neither a session save nor an export has kept: the window
// asks before quitting only then.

#include "model/SampleModel.h"

#include <vector>

/** The sample list as it was last saved, exported, loaded or cleared, compared with the list on
    screen. Copies share their audio, so keeping a list costs no audio memory. */
class UnsavedWorkTracker
{
public:
    /** The list on screen is now kept (saved, exported, loaded from a session, or cleared). */
    void markKept (const std::vector<SampleModel>& samples) { kept = samples; }

    /** True when `samples` is not empty and differs from the kept list in anything a session
        stores or an export writes: other audio, loop, crossfade, trim, root note, inclusion,
        names, loop mode or stored loop snapshots. An undo back to the kept state counts as no
        change. */
    bool hasUnsavedWork (const std::vector<SampleModel>& samples) const;

private:
    std::vector<SampleModel> kept;
};

/** Whether two samples agree in everything the user can change and a session or an export keeps. */
bool sameKeptContent (const SampleModel& a, const SampleModel& b);
