#pragma once

// The main window's content. For now an empty editor surface carrying the members the
// application shell reaches for; the editor screen itself is built here later.

#include "app/CorvantaLookAndFeel.h"
#include "app/HeaderButtons.h"
#include "playback/PlaybackEngine.h"

#include <juce_gui_basics/juce_gui_basics.h>

class AutosamplerComponent;

class MainComponent : public juce::Component
{
public:
    MainComponent();
    ~MainComponent() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    /** Runs loop edits with undo and redo over synthetic samples; 0 when all went well. */
    int runEditorUndoRedoStressTest();

    // Members the application shell uses (menu, preferences, update and scale code).
    std::unique_ptr<juce::FileChooser> fileChooser;
    juce::String lastSessionFolder;
    juce::String lastProfileFolder;
    juce::String currentSessionFile;
    juce::Label statusLabel;
    std::unique_ptr<juce::DocumentWindow> checkForUpdatesWindow;
    std::unique_ptr<juce::DocumentWindow> preferencesWindow;
    AutosamplerComponent* autosampler = nullptr;

    PlaybackEngine playbackEngine;
    CorvantaLookAndFeel lookAndFeel;

    CorvantaHeaderChevronButton headerChevronButton;
    CorvantaHeaderHomeButton homeButton;
    CorvantaHeaderTourHelpButton tourHelpButton;
    CorvantaHeaderUndoRedoButton undoButton;
    CorvantaHeaderUndoRedoButton redoButton;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MainComponent)
};
