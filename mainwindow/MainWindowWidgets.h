#pragma once

// Small self-drawn widgets of the main window: the preview-volume speaker glyphs, the cards
// viewport that reports scrolling, the "Sample n of m" toast, the export result toast, the export
// hint overlay and the keyboard tab at the bottom of the editor. The main window creates, shows,
// hides and places them; they run on the message thread.

#include "base/StatusLine.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

/** A speaker glyph beside the preview volume slider; `loud` adds the outer sound wave. */
class PreviewVolumeSpeakerGlyph : public juce::Component
{
public:
    explicit PreviewVolumeSpeakerGlyph (bool loudGlyph);
    void paint (juce::Graphics&) override;
    const bool loud;
    std::unique_ptr<juce::Drawable> drawable; // absent when the glyph's SVG does not parse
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

/** The "Sample n of m" toast shown while the cards scroll. */
class CorvantaScrollIndexToast : public juce::Component
{
public:
    CorvantaScrollIndexToast();
    /** Stores the text and sizes the toast to it (100..560 wide, 34 high), keeping its position. */
    void setText (const juce::String&);
    const juce::String& getText() const noexcept { return text; }
    void paint (juce::Graphics&) override;

private:
    juce::String text { "Sample" };
};

/** The export result toast at the bottom right. */
class CorvantaExportResultToast : public juce::Component
{
public:
    CorvantaExportResultToast() { setAlwaysOnTop (true); }
    void setContent (const juce::String& presetName, const juce::String& targetLabel, const juce::String& targetDetail,
                     juce::int64 zipBytes, int fileCount, bool pooled);
    std::function<void()> onClick;
    juce::StringArray lines; // preset, target, size and count lines
    void paint (juce::Graphics&) override;
    void mouseDown (const juce::MouseEvent&) override
    {
        if (onClick)
            onClick();
    }
};

/** The hint shown over the window after an export, with a close button. */
class CorvantaExportHintOverlay : public juce::Component
{
public:
    CorvantaExportHintOverlay();
    /** Stores both texts and sizes the overlay to the body: 400 wide, 130..380 high. */
    void setTitleAndBody (const juce::String& title, const juce::String& body);
    std::function<void()> onClose;
    juce::String title, body;
    juce::TextButton closeButton { "X" };
    void paint (juce::Graphics&) override;
    void resized() override;
};

/** The keyboard tab at the bottom of the editor: a tab with rounded top corners and a keyboard. */
class EditorKeyboardFabButton : public juce::Button
{
public:
    EditorKeyboardFabButton();
    void paintButton (juce::Graphics&, bool highlighted, bool down) override;
};
