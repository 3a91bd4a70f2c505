#pragma once

// JUCE's Linux message loop runs in rounds: it polls every watched descriptor, copies the callbacks
// of all that are ready, then calls the copies one after the other. A callback early in a round
// (the message queue's, which runs the user's clicks) can therefore free what a later copy of the
// same round still uses. JUCE's VST3 host serves a plugin editor's descriptors through a run loop
// that lives only as long as a plugin instance or an editor of it holds it: an unload that closes
// the editor and deletes the last instance in one round frees that run loop under the plugin's
// pending descriptor callback.
//
// Closing an editor unregisters its descriptors at once, so from the next round on no copy of
// them can be pending. What the callbacks use (the instance that holds the run loop) is therefore
// kept until a later round has begun. This object tells whether an editor was closed in the round
// that runs now, and releases things once a later round has begun: a descriptor of its own that it
// makes ready is served only in a round after the one that made it ready.
//
// Thread: message thread only.

#include <juce_events/juce_events.h>

#include <functional>
#include <memory>

class EventLoopRounds : public juce::DeletedAtShutdown
{
public:
    /** The one of this process, made on first use. */
    static EventLoopRounds& get();

    /** A plugin editor was just closed: its descriptors may still have copies pending in this round. */
    void noteEditorClosed();

    /** An editor was closed in the round running now (or, outside the loop, since the loop last ran):
        what its descriptor callbacks use must not be freed before a later round. */
    bool editorClosedThisRound() const;

    /** Runs `release` on the message thread once a later round of the loop than this one has begun. */
    void releaseInLaterRound (std::function<void()> release);

    /** Runs every pending release now: their owner goes away, or no loop runs any more. */
    void releaseAllNow();

    /** Releases not yet run (editor-closed notes included). */
    int pendingCount() const;

    ~EventLoopRounds() override;

private:
    EventLoopRounds();
    struct State;
    std::shared_ptr<State> state;

    JUCE_DECLARE_NON_COPYABLE (EventLoopRounds)
};
