#pragma once

// Whether the editor holds work that neither a session save nor an export has kept: the window
// asks before quitting, and before anything that replaces the samples, only then.

#include "model/SampleModel.h"

#include <juce_core/juce_core.h>

#include <utility>
#include <vector>

/** The sample list and the editor state a session stores, as they were last saved, exported,
    loaded or cleared, compared with what is on screen. Copies share their audio, so keeping a
    list costs no audio memory. */
class UnsavedWorkTracker
{
public:
    /** What is on screen is now kept (saved, exported, loaded from a session, or cleared).
        `sessionUi` is the editor state as a session stores it (its `ui` object). */
    void markKept (const std::vector<SampleModel>& samples, const juce::var& sessionUi)
    {
        kept = samples;
        keptUi = sessionUi.clone();
    }

    /** Hands over the kept list, keeping nothing: a replaced sample list's last copy, whose audio
        is let go of where its owner lets go of the list. */
    std::vector<SampleModel> takeKept() noexcept { return std::exchange (kept, {}); }

    /** An export kept what it wrote, nothing more: the samples at `written` (indices into
        `samples`) as they are now but for their snapshot slots, and NAME. Snapshot slots, the
        samples it left out and the header settings stay as they were kept before; a sample or a
        slot nothing has kept stays unsaved. */
    void markExported (const std::vector<SampleModel>& samples, const std::vector<int>& written, const juce::var& sessionUi);

    /** What differs from the kept state, in the user's words ("sample edits", "NAME", "snapshot
        slots", "header settings"), in that order; empty when nothing does. An empty editor has
        nothing to lose. The focused sample, the zoom, the shown header tab, its collapse and the
        MIDI input are where the user looks or what is plugged in, not work: they never count. An
        undo back to the kept state counts as no change. */
    juce::StringArray unsavedParts (const std::vector<SampleModel>& samples, const juce::var& sessionUi) const;

private:
    std::vector<SampleModel> kept;
    juce::var keptUi;
};

/** Whether two samples agree in everything the user can change and a session or an export keeps:
    audio, loop, crossfade, trim, root note, inclusion, names, loop mode, stored loop snapshots. */
bool sameKeptContent (const SampleModel& a, const SampleModel& b);

/** The body of the question asked before unsaved work would go: what is unsaved, then what each
    answer does. */
juce::String unsavedWorkQuestionText (const juce::StringArray& parts, const juce::String& whatHappens);
