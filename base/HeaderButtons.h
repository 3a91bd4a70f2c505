#pragma once

// The main window header's icon buttons. They paint themselves completely and use no
// look-and-feel; placement, tooltips and click handling belong to the main window.

#include <juce_gui_basics/juce_gui_basics.h>

class CorvantaHeaderChevronButton : public juce::Button
{
public:
    CorvantaHeaderChevronButton() : juce::Button ({}) {}
    /** True while the header is collapsed: the chevron points down. */
    bool collapsed = false;
    void paintButton (juce::Graphics&, bool highlighted, bool down) override;
};

class CorvantaHeaderHomeButton : public juce::Button
{
public:
    CorvantaHeaderHomeButton() : juce::Button ({}) {}
    void paintButton (juce::Graphics&, bool highlighted, bool down) override;
};

class CorvantaHeaderTourHelpButton : public juce::Button
{
public:
    CorvantaHeaderTourHelpButton() : juce::Button ({}) {}
    void paintButton (juce::Graphics&, bool highlighted, bool down) override;
};

class CorvantaHeaderUndoRedoButton : public juce::Button
{
public:
    CorvantaHeaderUndoRedoButton() : juce::Button ({}) {}
    /** True for undo; redo draws the mirror image. */
    bool isUndo = true;
    void paintButton (juce::Graphics&, bool highlighted, bool down) override;
};
