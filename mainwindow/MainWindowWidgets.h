#pragma once

// Small floating widgets of the main window in their plainest form: the preview-volume glyphs,
// the cards viewport, the two toasts, the export hint overlay and the keyboard button. The main
// window only creates, shows, hides and places them.

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

/** A speaker glyph beside the preview volume slider; `loud` adds sound waves. */
class PreviewVolumeSpeakerGlyph : public juce::Component
{
public:
    explicit PreviewVolumeSpeakerGlyph (bool loudGlyph) : loud (loudGlyph) { setInterceptsMouseClicks (false, false); }
    void paint (juce::Graphics&) override;
    const bool loud;
};

/** The viewport of the card column; reports every change of the visible area. */
class CorvantaCardsViewport : public juce::Viewport
{
public:
    std::function<void()> onVisibleAreaChanged;
    void visibleAreaChanged (const juce::Rectangle<int>&) override
    {
        if (onVisibleAreaChanged)
            onVisibleAreaChanged();
    }
};

/** The "card n of m" toast shown while the cards scroll. */
class CorvantaScrollIndexToast : public juce::Component
{
public:
    CorvantaScrollIndexToast() { setInterceptsMouseClicks (false, false); setAlwaysOnTop (true); }
    juce::String text;
    void paint (juce::Graphics&) override;
};

/** The export result toast at the bottom right. */
class CorvantaExportResultToast : public juce::Component
{
public:
    CorvantaExportResultToast() { setAlwaysOnTop (true); }
    std::function<void()> onClick;
    juce::String text;
    void paint (juce::Graphics&) override;
    void mouseUp (const juce::MouseEvent&) override
    {
        if (onClick)
            onClick();
    }
};

/** The hint shown over the window after an export. */
class CorvantaExportHintOverlay : public juce::Component
{
public:
    CorvantaExportHintOverlay() { setAlwaysOnTop (true); }
    std::function<void()> onClose;
    void paint (juce::Graphics&) override;
    void mouseUp (const juce::MouseEvent&) override
    {
        if (onClose)
            onClose();
    }
};

/** The round keyboard button at the bottom of the editor. */
class EditorKeyboardFabButton : public juce::Button
{
public:
    EditorKeyboardFabButton() : juce::Button ({})
    {
        setTooltip ("Open the on-screen keyboard for live play and latch on the focused sample.");
    }
    void paintButton (juce::Graphics&, bool highlighted, bool down) override;
};
