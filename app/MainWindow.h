#pragma once

#include "app/CorvantaApplication.h"
#include "base/BoundedPathRenderer.h"
#include "base/WindowSizing.h"

/** The one top-level window: JUCE's own title bar, resizable from the corner, the main
    component as owned content, and a constrainer that keeps it on a display. */
class CorvantaApplication::MainWindow : public juce::DocumentWindow
{
public:
    /** Builds the window around `content` (owned), sizes and places it, and shows it. */
    explicit MainWindow (juce::Component* content);
    ~MainWindow() override;

    void visibilityChanged() override;
    void closeButtonPressed() override;

    CorvantaWindowConstrainer& getCorvantaConstrainer() noexcept { return constrainer; }

private:
    CorvantaWindowConstrainer constrainer;
    // The window's own look, which JUCE asks for the context each picture is painted into: set
    // in the constructor, let go of in the destructor while the window's children are still there.
    corvanta::WindowLookAndFeel windowLookAndFeel;
};
