#pragma once

// Window-system input that has already arrived is handled without waiting for more to arrive.
//
// JUCE's X11 loop reads the display connection only when its socket becomes readable. A request
// that waits for a reply (asking where the pointer is, whether a window is showing) reads
// everything the server sent before that reply into Xlib's own queue, so input that came in
// meanwhile (a click) sits there with nothing left on the socket to wake the loop, until some
// other event arrives. On a quiet display that can be never: the click is lost.

namespace corvanta
{
/** Starts (once) a message-thread check that hands queued window-system events to the loop.
    Call on the message thread after the GUI is up; does nothing where there is no X display. */
void keepQueuedWindowEventsFlowing();

/** Does the check once: when window-system events wait in Xlib's queue, makes the loop take them
    and returns true. */
bool wakeForQueuedWindowEvents();
} // namespace corvanta
