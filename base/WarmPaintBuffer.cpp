#include "base/WarmPaintBuffer.h"

#include "base/ShowingInWindow.h"

namespace corvanta
{
WarmPaintBuffer::WarmPaintBuffer (juce::Component& window) : owner (window)
{
    startTimer (intervalMs);
}

WarmPaintBuffer::~WarmPaintBuffer()
{
    stopTimer();
}

void WarmPaintBuffer::keepWarm()
{
    // A hidden or minimised window keeps no image worth keeping.
    if (showsInWindow (owner))
        owner.repaint (0, 0, 1, 1);
}
} // namespace corvanta
