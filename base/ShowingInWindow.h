#pragma once

// Whether a component shows, asking the window system at most once per message.
//
// juce::Component::isShowing asks the window's peer whether the window is minimised on every
// call, and on X that is a round trip to the server (a property read). A loop over a column of
// cards that asks each card whether it shows waited for the server once per card; while the
// machine is busy each round trip can take milliseconds.

#include <juce_gui_basics/juce_gui_basics.h>

namespace corvanta
{
/** What `c.isShowing()` answers: `c` and all its parents visible, on a window that is on the
    desktop and not minimised. Whether the window is minimised is asked once and kept until the
    message being handled returns (the window's state changes only through messages the loop
    handles after it). Message thread only. */
bool showsInWindow (const juce::Component& c);
} // namespace corvanta
