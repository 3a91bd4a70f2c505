#include "base/LaterTurn.h"

#include "base/StepBudget.h"

#include <juce_events/juce_events.h>

#if JUCE_LINUX
 #include <sys/eventfd.h>
 #include <unistd.h>
#endif

#include <iterator>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace corvanta
{
namespace
{
/** The time one pass spends on later-turn work, in ms (message thread). */
double& passBudget()
{
    static double ms = LaterTurn::defaultPassBudgetMs;
    return ms;
}

#if JUCE_LINUX
/** An eventfd the loop polls with its other sources: when it is set, the next pass runs what was
    queued before that pass. Work queued while that runs sets it again and so waits for the pass
    after. Deleted with the GUI (its loop goes too), made again by the next call on the message
    thread. Workers reach the live one through `live`, under its lock. */
class LaterTurnSource : public juce::DeletedAtShutdown
{
public:
    /** What the loop's copy of the callback and the workers share; it may outlive the source. */
    struct State
    {
        std::mutex lock;
        bool alive = true;
        int fd = -1;
        std::vector<std::function<void()>> queued;

        /** Queues `f` and wakes the loop; false once the source is gone. Call under `lock`. */
        bool addLocked (std::function<void()>& f)
        {
            if (! alive || fd < 0)
                return false;
            queued.push_back (std::move (f));
            const eventfd_t one = 1;
            [[maybe_unused]] const auto written = write (fd, &one, sizeof (one));
            return true;
        }
    };

    LaterTurnSource()
    {
        {
            const std::lock_guard<std::mutex> hold (state->lock);
            state->fd = eventfd (0, EFD_NONBLOCK | EFD_CLOEXEC);
            if (state->fd >= 0)
                juce::LinuxEventLoop::registerFdCallback (state->fd, [s = state] (int readyFd) { runQueued (*s, readyFd); });
        }
        const std::lock_guard<std::mutex> hold (liveLock());
        live() = state;
    }

    ~LaterTurnSource() override
    {
        {
            const std::lock_guard<std::mutex> hold (liveLock());
            live().reset();
        }
        std::vector<std::function<void()>> dropped;
        int fd = -1;
        {
            const std::lock_guard<std::mutex> hold (state->lock);
            state->alive = false;
            dropped = std::move (state->queued);
            fd = std::exchange (state->fd, -1);
        }
        if (fd >= 0)
        {
            juce::LinuxEventLoop::unregisterFdCallback (fd);
            close (fd);
        }
        clearSingletonInstance();
    }

    void add (std::function<void()> f)
    {
        {
            const std::lock_guard<std::mutex> hold (state->lock);
            if (state->addLocked (f))
                return;
        }
        juce::MessageManager::callAsync (std::move (f));
    }

    /** The source workers post to, empty while none exists; read and written under `liveLock`. */
    static std::shared_ptr<State>& live()
    {
        static std::shared_ptr<State> s;
        return s;
    }
    static std::mutex& liveLock()
    {
        static std::mutex m;
        return m;
    }

    JUCE_DECLARE_SINGLETON_SINGLETHREADED_MINIMAL (LaterTurnSource)

private:
    static void runQueued (State& s, int readyFd)
    {
        eventfd_t count = 0;
        [[maybe_unused]] const auto got = read (readyFd, &count, sizeof (count));
        // Only what was queued before this pass; what these queue waits for the next one.
        std::vector<std::function<void()>> now;
        {
            const std::lock_guard<std::mutex> hold (s.lock);
            if (! s.alive)
                return;
            now = std::move (s.queued);
            s.queued.clear();
        }
        // Results of many workers can be waiting at once: the pass runs them while its time
        // lasts, and what is left goes first in the next pass, after the window's input.
        StepBudget budget (passBudget());
        size_t ran = 0;
        while (ran < now.size() && budget.allowsAnotherPiece())
            if (auto& f = now[ran++])
                f();
        if (ran == now.size())
            return;
        const std::lock_guard<std::mutex> hold (s.lock);
        if (! s.alive || s.fd < 0)
            return;
        s.queued.insert (s.queued.begin(), std::make_move_iterator (now.begin() + (std::ptrdiff_t) ran),
                         std::make_move_iterator (now.end()));
        const eventfd_t one = 1;
        [[maybe_unused]] const auto written = write (s.fd, &one, sizeof (one));
    }

    std::shared_ptr<State> state = std::make_shared<State>();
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

void LaterTurn::setPassBudgetMs (double ms)
{
    JUCE_ASSERT_MESSAGE_THREAD
    passBudget() = ms;
}

void LaterTurn::post (std::function<void()> f)
{
#if JUCE_LINUX
    std::shared_ptr<LaterTurnSource::State> target;
    {
        const std::lock_guard<std::mutex> hold (LaterTurnSource::liveLock());
        target = LaterTurnSource::live();
    }
    if (target != nullptr)
    {
        const std::lock_guard<std::mutex> hold (target->lock);
        if (target->addLocked (f))
            return;
    }
    // No source yet (or it just went): the message thread queues it, and makes one when the GUI
    // still runs.
    juce::MessageManager::callAsync ([f = std::move (f)]() mutable { LaterTurn::call (std::move (f)); });
#else
    juce::MessageManager::callAsync (std::move (f));
#endif
}
} // namespace corvanta
