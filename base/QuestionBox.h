#pragma once

// A question in a box of the program's look, answered asynchronously.

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace corvanta
{
/** Shows `options` as juce::AlertWindow::showAsync shows them (the box the associated
    component's look-and-feel makes, modal, deleted once answered) and calls `answered` with the
    result of the button pressed (1, 2, ... in order, 0 for the last of several, as the
    look-and-feel numbers them).

    The box is put away before `answered` runs. Deleted while it shows, each of its children
    taken off it asks the X server whether the box is minimised, after the answer's own work
    (a whole session cleared and laid out) and before its paint. And a press on the box does not
    raise it once more after the window system raised it for that press. */
void showQuestionBox (const juce::MessageBoxOptions& options, std::function<void (int)> answered);
} // namespace corvanta
