// The first forms of the operations that the sample editor, playback and live play, export,
// sessions, tours, the autosampler screen and the header actions give the main window. Each does
// the least its contract promises, so construction, teardown and the menus run end to end; the
// full behaviour of each area replaces its part of this file.

#include "mainwindow/MainComponent.h"

#include "app/Settings.h"

#include <stdexcept>

namespace
{
void setStatus (juce::Label& statusLine, const juce::String& text)
{
    statusLine.setText (text, juce::dontSendNotification);
}
} // namespace

//==================================================================================================
// Live play.


void MainComponent::clearMidiFillHook()
{
    const std::lock_guard<std::mutex> lock (midiFillHookMutex);
    screenKeyboardHooks.midiFill = nullptr;
    midiFillHookActive = false;
}

void MainComponent::clearStepRecordHook()
{
    const std::lock_guard<std::mutex> lock (stepRecordHookMutex);
    screenKeyboardHooks.stepRecord = nullptr;
    stepRecordHookActive = false;
}

void MainComponent::clearArpeggiatorInputHook()
{
    const std::lock_guard<std::mutex> lock (arpeggiatorInputHookMutex);
    screenKeyboardHooks.arpeggiatorInput = nullptr;
    arpeggiatorInputHookActive = false;
}
