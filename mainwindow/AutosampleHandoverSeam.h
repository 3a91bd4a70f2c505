#pragma once

// What the autosample hand-over reaches in the sample editor, the header actions, the autosampler
// screen and the guided tours, which are built apart from it. Each entry is wired by
// MainComponent::initialiseAutosampleHandoverSeam to the real operation; tests replace entries to
// watch the calls. Message thread only.

#include <functional>
#include <optional>
#include <vector>

struct AutosampleHandoverSeam
{
    /** The autosampler's own part of a hand-over: all notes off, preview queue cleared, plugin
        layers reset, preview callback detached. */
    std::function<void()> silenceAutosampler;
    /** The autosampler's Helix blend preset, when it has one. */
    std::function<std::optional<int>()> autosamplerHelixBlendPreset;
    /** The autosampler's zone smoothing switch. */
    std::function<bool()> autosamplerZoneSmoothing;

    std::function<void (int index)> selectSample;
    /** The loop creator's algorithm onto the looped notes at those positions (the hand-over's own:
        the notes already in the list keep the loops the user heard). */
    std::function<void (const std::vector<int>& indices)> applyLoopAlgorithmToNotes;
    /** Apply to All from the note at index, taking its region proportionally, over the notes at
        `only` (the hand-over's own). */
    std::function<void (int index, std::vector<int> only)> applySelectedToAll;
    /** Find loop on each index in turn, retrying while another editor job runs. */
    std::function<void (std::vector<int> indices, int retries)> startBatchFindLoop;
    /** Whether at least half of the notes in [first, last) carry a usable loop. */
    std::function<bool (int first, int last)> samplesMostlyLooped;
    /** After a finish: the post-hand-off tour checks whether it is due, with the loop variant when
        most of the newCount handed-over notes are looped. */
    std::function<void (bool loopMode, int newCount)> schedulePostHandoffTour;
};
