#pragma once

// Window-system input that has already arrived is handled without waiting for more to arrive.
//
// JUCE's X11 loop reads the display connection only when its socket becomes readable. A request
// that waits for a reply (asking where the pointer is, whether a window is showing) reads
// everything the server sent before that reply into Xlib's own queue, so input that came in
// meanwhile (a click) sits there with nothing left on the socket to wake the loop, until some
// other event arrives. On a quiet display that can be never: the click is lost.

#include <juce_gui_basics/juce_gui_basics.h>

namespace corvanta
{
/** Starts (once) a message-thread check that hands queued window-system events to the loop.
    Call on the message thread after the GUI is up; does nothing where there is no X display. */
void keepQueuedWindowEventsFlowing();

/** Does the check once: when window-system events wait in Xlib's queue, makes the loop take them
    and returns true. */
bool wakeForQueuedWindowEvents();

/** Takes the exposures of `window`'s own X window that wait in Xlib's queue and adds their areas
    to the window's pending repaint, as JUCE's handler of the event would a turn later. True when
    there was one. Message thread. */
bool joinQueuedExposuresToRepaint (juce::Component& window);

/** At every frame of the display `window` shows on, while it is on the desktop: the exposures of
    `window` that wait in Xlib's queue join the repaint the frame makes, and the loop takes the
    other queued events (`wakeForQueuedWindowEvents`). JUCE closes a window (a question box, a
    tooltip) with a round trip that reads the exposure of the window under it into Xlib's queue,
    and a round trip of any other request can read a click. The answer to a question box usually
    repaints the whole window: the area the box uncovered is drawn in that same picture, not in a
    second one a few frames later, and a click waits a frame, not for the watch's next tick (up to
    100 ms). The frames come from JUCE's own display timer, so idle costs nothing more. */
class QueuedWindowEventsAtFrames
{
public:
    explicit QueuedWindowEventsAtFrames (juce::Component& window);

private:
    juce::VBlankAttachment attachment;
};

/** Sends what the program has drawn to the X server and waits until the server has taken it, so
    that it shows before the message thread goes on to something that blocks. Message thread. */
void showDrawnWindowsNow();

/** Sends what the program has drawn to the X server once the message being handled has returned,
    without waiting for the server. JUCE hands a window's picture to Xlib's buffer and sends it
    with the next request that flushes, a frame or more later; the window's painting calls this
    as each picture starts, so the picture leaves as soon as it is drawn. Message thread. */
void sendDrawnWindowsAfterThisMessage();

/** Asks the X server to send a held key's auto-repeat as further key presses only, without the
    key release it otherwise sends before each one. JUCE tells such a release from a real one only
    by looking for the repeat's press among the events already received; on a busy machine that
    press may come a moment later, and the held key would read as let go and pressed again. The
    setting belongs to JUCE's display connection and lasts as long as it. True when the server
    took it; false where there is no X display or the server cannot. Message thread. */
bool reportKeyRepeatsWithoutReleases();
} // namespace corvanta
