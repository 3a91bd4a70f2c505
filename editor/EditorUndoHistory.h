#pragma once

// Whole-state undo and redo of the editor: each entry is a full copy of the sample list. Copies
// are cheap because a copied SampleModel shares its audio buffers; nothing writes into a shared
// buffer, so an entry keeps the audio it was taken with. Message thread only.

#include "model/SampleModel.h"

#include <deque>
#include <vector>

class EditorUndoHistory
{
public:
    /** How many states undo can go back. */
    static constexpr int capacity = 5;

    using SampleList = std::vector<SampleModel>;

    /** Stores a copy of `current` as the newest undo state and forgets every redo state. Ignored
        while a restore runs and when `current` is empty; false then. */
    bool push (const SampleList& current);

    /** Moves the newest undo state out and keeps a copy of `current` for redo. Nothing (false)
        when there is no undo state. */
    bool takeUndo (const SampleList& current, SampleList& restored);

    /** The mirror image of takeUndo; the undo side is trimmed to the capacity. */
    bool takeRedo (const SampleList& current, SampleList& restored);

    /** Takes back the newest undo state (an edit that turned out to change nothing). When that
        push had let the oldest states go to make room, they come back: an edit that changed
        nothing costs no undo step, also on a full stack. The redo side stays empty. */
    void dropNewestUndo();

    void clear();

    /** Empties both sides and hands their states over, for the caller to release where it likes
        (they may be the last holders of a replaced list's audio). */
    std::deque<SampleList> takeAll();

    bool canUndo() const noexcept { return ! undoStack.empty(); }
    bool canRedo() const noexcept { return ! redoStack.empty(); }
    int undoCount() const noexcept { return (int) undoStack.size(); }
    int redoCount() const noexcept { return (int) redoStack.size(); }
    const SampleList& newestUndo() const { return undoStack.back(); }

    /** Pushes are ignored while one of these lives (an undo or redo restoring the list). */
    struct RestoreScope
    {
        explicit RestoreScope (EditorUndoHistory& h) : history (h) { ++history.suppressDepth; }
        ~RestoreScope() { --history.suppressDepth; }
        EditorUndoHistory& history;
    };
    bool isRestoring() const noexcept { return suppressDepth > 0; }

private:
    std::deque<SampleList> undoStack; // oldest first
    std::deque<SampleList> redoStack;
    /** The oldest states the last push let go, oldest first, until any other change of the
        stacks: dropNewestUndo puts them back. */
    std::deque<SampleList> droppedByLastPush;
    int suppressDepth = 0;
};

/** The synthetic sample of the undo stress test: 3 s of a stereo sine at 48 kHz with its loop,
    root note and name derived from n. */
SampleModel makeStressTestSample (int n);
