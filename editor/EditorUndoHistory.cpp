/*
 * Keeps whole sample lists on two deques, newest at the back. An undo or redo takes one state from
 * its own side, while a copy of the caller's current list goes to the other. States that a push
 * evicts wait in a third deque, so that dropNewestUndo can reverse that push. A numbered synthetic
 * sample for stress tests is built here too.
 */
#include "editor/EditorUndoHistory.h"

#include <cmath>

namespace
{
/** A stored state never says "searching": the search that ran when it was taken belongs to the
    list of that moment, and a restore stops every job, so a restored card would stay busy. */
void storeWithoutRunningSearches (std::deque<EditorUndoHistory::SampleList>& stack, const EditorUndoHistory::SampleList& list)
{
    stack.push_back (list);
    for (auto& s : stack.back())
        s.findLoopRunning = false;
}
} // namespace

bool EditorUndoHistory::push (const SampleList& current)
{
    if (suppressDepth > 0 || current.empty())
        return false;
    redoStack.clear();
    droppedByLastPush.clear();
    // Room is made before the append: with 5 states stored the oldest leaves, 4 remain and the new
    // one makes 5 again.
    while ((int) undoStack.size() > capacity - 1)
    {
        droppedByLastPush.push_back (std::move (undoStack.front()));
        undoStack.pop_front();
    }
    storeWithoutRunningSearches (undoStack, current);
    return true;
}

bool EditorUndoHistory::takeUndo (const SampleList& current, SampleList& restored)
{
    if (undoStack.empty())
        return false;
    droppedByLastPush.clear();
    // The copy is taken before `restored` is written, so both arguments may be the same list.
    storeWithoutRunningSearches (redoStack, current);
    restored = std::move (undoStack.back());
    undoStack.pop_back();
    return true;
}

bool EditorUndoHistory::takeRedo (const SampleList& current, SampleList& restored)
{
    if (redoStack.empty())
        return false;
    droppedByLastPush.clear();
    storeWithoutRunningSearches (undoStack, current);
    // Trimmed after the append, so the state just stored stays. What goes here is not kept for
    // dropNewestUndo.
    while ((int) undoStack.size() > capacity)
        undoStack.pop_front();
    restored = std::move (redoStack.back());
    redoStack.pop_back();
    return true;
}

void EditorUndoHistory::dropNewestUndo()
{
    if (undoStack.empty())
        return;
    undoStack.pop_back();
    while (! droppedByLastPush.empty())
    {
        // From the back to the front keeps the age order: A and B, dropped ahead of C, come back
        // as A, B, C.
        undoStack.push_front (std::move (droppedByLastPush.back()));
        droppedByLastPush.pop_back();
    }
}

void EditorUndoHistory::clear()
{
    undoStack.clear();
    redoStack.clear();
    droppedByLastPush.clear();
}

std::deque<EditorUndoHistory::SampleList> EditorUndoHistory::takeAll()
{
    // The result runs undo, dropped, redo, which is not the order in time.
    std::deque<SampleList> states;
    states.swap (undoStack);
    for (auto& s : droppedByLastPush)
        states.push_back (std::move (s));
    droppedByLastPush.clear();
    for (auto& s : redoStack)
        states.push_back (std::move (s));
    redoStack.clear();
    return states;
}

SampleModel makeStressTestSample (int n)
{
    SampleModel s;
    s.fileName = "stress-" + juce::String (n) + ".wav";
    s.format = "WAV";
    s.sampleRate = 48000.0;
    s.numberOfChannels = 2;
    s.length = 144000;
    juce::AudioBuffer<float> audio (2, 144000);
    auto* left = audio.getWritePointer (0);
    auto* right = audio.getWritePointer (1);
    for (int i = 0; i < 144000; ++i)
    {
        left[i] = std::sin ((float) i * 0.02f) * 0.12f;
        right[i] = left[i] * 0.98f;
    }
    s.audio = std::move (audio);
    s.rootNote = n + 60;
    s.hasExistingLoop = true;
    // For n = 10 the loop runs from 11000 to 30000.
    s.loopStart = 200 * (int64_t) n + 9000;
    s.loopEnd = 400 * (int64_t) n + 26000;
    s.crossfadeSamples = 0;
    s.fluxMode = false;
    s.helixMode = false;
    s.helixManualPending = false;
    s.oneShot = false;
    s.alreadyNormalizedToMinus3Db = true;
    return s;
}
