#include "mainwindow/MainComponent.h"

#include <stdexcept>

MainComponent::MainComponent()
{
    setLookAndFeel (&lookAndFeel);
    undoButton.isUndo = true;
    redoButton.isUndo = false;
    setSize (1200, 740);
}

MainComponent::~MainComponent()
{
    setLookAndFeel (nullptr);
}

void MainComponent::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xfff5f3ef));
}

void MainComponent::resized() {}

int MainComponent::runEditorUndoRedoStressTest()
{
    try
    {
        throw std::logic_error ("the sample editor is not part of this build yet");
    }
    catch (const std::exception& e)
    {
        juce::Logger::writeToLog ("runEditorUndoRedoStressTest std::exception: " + juce::String (e.what()));
        return 1;
    }
}
