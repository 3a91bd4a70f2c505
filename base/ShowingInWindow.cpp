/*
 * Tells whether a component and all its parents are visible in a window that is not minimised,
 * keeping the window's minimised state until a posted message clears it, so repeated calls for one
 * window ask only once.
 */
#include "base/ShowingInWindow.h"

namespace corvanta
{
namespace
{
struct MinimisedAnswer
{
    const juce::ComponentPeer* peer = nullptr;
    bool minimised = false;
    bool forgetPosted = false;
};

MinimisedAnswer& keptAnswer()
{
    static MinimisedAnswer answer;
    return answer;
}
} // namespace

bool showsInWindow (const juce::Component& c)
{
    JUCE_ASSERT_MESSAGE_THREAD
    const juce::Component* top = &c;
    for (auto* p = &c; p != nullptr; p = p->getParentComponent())
    {
        if (! p->isVisible())
            return false;
        top = p;
    }
    const auto* peer = top->getPeer();
    if (peer == nullptr)
        return false;
    auto& kept = keptAnswer();
    if (kept.peer != peer)
    {
        kept.peer = peer;
        kept.minimised = peer->isMinimised();
        // A second window replaces the answer but keeps this flag, so one clearing message at most
        // is queued.
        if (! kept.forgetPosted)
        {
            kept.forgetPosted = true;
            juce::MessageManager::callAsync ([] { keptAnswer() = {}; });
        }
    }
    return ! kept.minimised;
}
} // namespace corvanta
