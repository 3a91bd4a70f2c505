#pragma once

// Small helpers the main window's source files share.

#include "model/SampleModel.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace corvanta::windowhelpers
{
/** Shows a status text without notifying the label's listeners. */
inline void setStatusText (juce::Label& statusLine, const juce::String& text)
{
    statusLine.setText (text, juce::dontSendNotification);
}

/** A sample with a loop of at least one frame. */
inline bool hasLoop (const SampleModel& s) noexcept { return s.hasExistingLoop && s.loopStart < s.loopEnd; }
} // namespace corvanta::windowhelpers
