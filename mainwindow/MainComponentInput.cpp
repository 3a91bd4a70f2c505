// Keyboard, mouse, file drops, the sample list model and MIDI input.

#include "mainwindow/MainComponent.h"

void MainComponent::mouseDown (const juce::MouseEvent& e)
{
    // Seen for every mouse-down on the screen: a click outside the NAME field ends its editing.
    if (nameEditor.hasKeyboardFocus (true) && e.eventComponent != &nameEditor
        && ! nameEditor.isParentOf (e.eventComponent) && isParentOf (e.eventComponent))
        grabKeyboardFocus();
}

bool MainComponent::keyPressed (const juce::KeyPress& key)
{
    if (key == juce::KeyPress ('0', juce::ModifierKeys::commandModifier, 0))
    {
        applyUiScale (1.0f, true);
        return true;
    }
    return false;
}

bool MainComponent::keyStateChanged (bool)
{
    return false;
}

int MainComponent::getNumRows()
{
    return (int) samples.size();
}

void MainComponent::paintListBoxItem (int row, juce::Graphics& g, int width, int height, bool rowIsSelected)
{
    if (row < 0 || row >= (int) samples.size())
        return;
    if (rowIsSelected)
        g.fillAll (juce::Colour (0xffdde7f5));
    g.setColour (juce::Colour (0xff202020));
    g.setFont (juce::Font (13.0f));
    g.drawText (samples[(size_t) row].fileName, 6, 0, width - 12, height, juce::Justification::centredLeft, true);
}

void MainComponent::selectedRowsChanged (int) {}
