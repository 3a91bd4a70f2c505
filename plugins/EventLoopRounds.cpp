#include "plugins/EventLoopRounds.h"

#include <algorithm>
#include <vector>

#if JUCE_LINUX || JUCE_BSD
 #include <fcntl.h>
 #include <unistd.h>
#endif

struct EventLoopRounds::State
{
    struct Entry
    {
        std::function<void()> release;
        /** Runs of the descriptor callback still to come before this entry may go. */
        int runsLeft = 1;
        bool editorNote = false;
    };

    std::vector<Entry> entries;
    int pipeRead = -1, pipeWrite = -1;
    /** A byte is in the pipe that no run has drained yet. */
    bool armed = false;
    bool closed = false;

    void arm()
    {
        if (armed || pipeWrite < 0)
            return;
        const char byte = 1;
        armed = ::write (pipeWrite, &byte, 1) == 1;
    }

    void drain()
    {
        char bytes[64];
        while (::read (pipeRead, bytes, sizeof (bytes)) > 0)
        {
        }
        armed = false;
    }

    /** One run of the descriptor callback: each run happens in a round of its own. */
    void run()
    {
        if (closed)
            return;
        drain();
        std::vector<Entry> due;
        for (auto& e : entries)
            --e.runsLeft;
        const auto firstKept = std::stable_partition (entries.begin(), entries.end(), [] (const Entry& e) { return e.runsLeft <= 0; });
        std::move (entries.begin(), firstKept, std::back_inserter (due));
        entries.erase (entries.begin(), firstKept);
        if (! entries.empty())
            arm();
        // A release may add entries of its own; they wait for a round after this one.
        for (auto& e : due)
            if (e.release)
                e.release();
    }
};

namespace
{
EventLoopRounds* currentRounds = nullptr;
}

EventLoopRounds& EventLoopRounds::get()
{
    if (currentRounds == nullptr)
        currentRounds = new EventLoopRounds();
    return *currentRounds;
}

EventLoopRounds::EventLoopRounds() : state (std::make_shared<State>())
{
#if JUCE_LINUX || JUCE_BSD
    int fds[2] = { -1, -1 };
    if (::pipe (fds) == 0)
    {
        for (int fd : fds)
        {
            ::fcntl (fd, F_SETFL, ::fcntl (fd, F_GETFL) | O_NONBLOCK);
            ::fcntl (fd, F_SETFD, FD_CLOEXEC);
        }
        state->pipeRead = fds[0];
        state->pipeWrite = fds[1];
        // The callback holds the state, not this object: a copy of it may run after this is gone.
        juce::LinuxEventLoop::registerFdCallback (state->pipeRead, [s = state] (int) { s->run(); });
    }
#endif
}

EventLoopRounds::~EventLoopRounds()
{
    if (currentRounds == this)
        currentRounds = nullptr;
    releaseAllNow();
    state->closed = true;
#if JUCE_LINUX || JUCE_BSD
    if (state->pipeRead >= 0)
    {
        juce::LinuxEventLoop::unregisterFdCallback (state->pipeRead);
        ::close (state->pipeRead);
        ::close (state->pipeWrite);
        state->pipeRead = state->pipeWrite = -1;
    }
#endif
}

void EventLoopRounds::noteEditorClosed()
{
    if (state->pipeRead < 0)
        return;
    State::Entry entry;
    entry.editorNote = true;
    entry.runsLeft = state->armed ? 2 : 1;
    state->entries.push_back (std::move (entry));
    state->arm();
}

bool EventLoopRounds::editorClosedThisRound() const
{
    return std::any_of (state->entries.begin(), state->entries.end(), [] (const State::Entry& e) { return e.editorNote; });
}

void EventLoopRounds::releaseInLaterRound (std::function<void()> release)
{
    if (state->pipeRead < 0)
    {
        // No descriptor of our own (not on Linux, or no pipe): the next message is the best there is.
        juce::MessageManager::callAsync (std::move (release));
        return;
    }
    State::Entry entry;
    entry.release = std::move (release);
    // With a byte already waiting, this round's copy of the callback may still be to come: the run
    // after that one is the first that surely belongs to a later round.
    entry.runsLeft = state->armed ? 2 : 1;
    state->entries.push_back (std::move (entry));
    state->arm();
}

void EventLoopRounds::releaseAllNow()
{
    while (! state->entries.empty())
    {
        auto due = std::move (state->entries);
        state->entries.clear();
        for (auto& e : due)
            if (e.release)
                e.release();
    }
}

int EventLoopRounds::pendingCount() const
{
    return (int) state->entries.size();
}
