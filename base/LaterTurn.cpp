#include "base/LaterTurn.h"

#include <juce_events/juce_events.h>

#if JUCE_LINUX
 #include <sys/eventfd.h>
 #include <unistd.h>
#endif

#include <memory>
#include <vector>

namespace corvanta
{
namespace
{
#if JUCE_LINUX
/** An eventfd the loop polls with its other sources: when it is set, the next pass runs what was
    queued before that pass. Work queued while that runs sets it again and so waits for the pass
    after. Deleted with the GUI (its loop goes too), made again by the next call. */
class LaterTurnSource : public juce::DeletedAtShutdown
{
public:
    LaterTurnSource()
    {
        fd = eventfd (0, EFD_NONBLOCK | EFD_CLOEXEC);
        if (fd >= 0)
            juce::LinuxEventLoop::registerFdCallback (fd, [state = state] (int readyFd) { runQueued (*state, readyFd); });
    }

    ~LaterTurnSource() override
    {
        state->alive = false;
        if (fd >= 0)
        {
            juce::LinuxEventLoop::unregisterFdCallback (fd);
            close (fd);
        }
        clearSingletonInstance();
    }

    void add (std::function<void()> f)
    {
        if (fd < 0)
        {
            juce::MessageManager::callAsync (std::move (f));
            return;
        }
        state->queued.push_back (std::move (f));
        const eventfd_t one = 1;
        [[maybe_unused]] const auto written = write (fd, &one, sizeof (one));
    }

    JUCE_DECLARE_SINGLETON_SINGLETHREADED_MINIMAL (LaterTurnSource)

private:
    /** Shared with the loop's copy of the callback, which may outlive this object by one pass. */
    struct State
    {
        bool alive = true;
        std::vector<std::function<void()>> queued;
    };

    static void runQueued (State& s, int readyFd)
    {
        eventfd_t count = 0;
        [[maybe_unused]] const auto got = read (readyFd, &count, sizeof (count));
        if (! s.alive)
            return;
        // Only what was queued before this pass; what these queue waits for the next one.
        auto now = std::move (s.queued);
        s.queued.clear();
        for (auto& f : now)
            if (f)
                f();
    }

    std::shared_ptr<State> state = std::make_shared<State>();
    int fd = -1;
};

JUCE_IMPLEMENT_SINGLETON (LaterTurnSource)
#endif
} // namespace

void LaterTurn::call (std::function<void()> f)
{
    JUCE_ASSERT_MESSAGE_THREAD
#if JUCE_LINUX
    LaterTurnSource::getInstance()->add (std::move (f));
#else
    // Elsewhere the window system's input interleaves with posted messages.
    juce::MessageManager::callAsync (std::move (f));
#endif
}
} // namespace corvanta
