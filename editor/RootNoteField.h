#pragma once

// The card's root-note field. It draws its note name the way a text editor draws it and holds a
// juce::TextEditor only while the user edits: every juce::TextEditor registers a desktop-wide
// mouse listener as it is made and removes it as it goes, and on X each of those asks the window
// system where the pointer is. A column of eighty-eight cards each holding an editor waited on
// the display server twice per card for every release and once per card for every build.
// Message thread only.

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

/** Its colours are set under juce::TextEditor's ids (text, background, outline); the editor
    takes them, the font, the hint and the tooltip when it opens. */
class RootNoteField : public juce::Component,
                      public juce::SettableTooltipClient,
                      private juce::TextEditor::Listener
{
public:
    RootNoteField();
    ~RootNoteField() override;

    /** What the field holds; while it is edited, the editor's text is replaced too. No callback. */
    void setText (const juce::String& text);
    /** The text as the user sees it: the editor's while it is edited. */
    juce::String getText() const;

    /** Shown in grey while the field is empty and not edited. */
    void setTextToShowWhenEmpty (const juce::String& text, juce::Colour colour);
    void setFont (const juce::Font& font);
    juce::Font getFont() const noexcept { return font; }
    /** Opens the editor (once) with the keyboard focus and the caret after the text. */
    void beginEditing();
    bool isBeingEdited() const noexcept { return editor != nullptr; }
    /** The open editor, or null. */
    juce::TextEditor* getEditor() const noexcept { return editor.get(); }

    /** Return or Escape pressed in the editor, or the editor lost the keyboard focus. After each
        the field closes its editor (after a focus loss, unless the editor has the focus again). */
    std::function<void()> onReturnKey, onEscapeKey, onFocusLost;

    void paint (juce::Graphics&) override;
    void resized() override;
    void colourChanged() override;
    void enablementChanged() override;
    void focusGained (FocusChangeType) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void mouseDoubleClick (const juce::MouseEvent&) override;
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

private:
    void textEditorReturnKeyPressed (juce::TextEditor&) override;
    void textEditorEscapeKeyPressed (juce::TextEditor&) override;
    void textEditorFocusLost (juce::TextEditor&) override;
    void closeEditor();
    /** Runs a handler of the caller's, then closes the editor unless it has the focus again
        (always, with `evenWithFocus`). */
    void runThenClose (std::function<void()> handler, bool evenWithFocus);
    void styleEditor();

    juce::String text, emptyText;
    juce::Colour emptyTextColour;
    juce::Font font { 11.0f };
    std::unique_ptr<juce::TextEditor> editor;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (RootNoteField)
};
