#include "editor/RootNoteField.h"

#include "base/CorvantaLookAndFeel.h"

namespace
{
// Where a single-line juce::TextEditor puts its text: inside its border (1 pixel at the top and
// left, 3 at the right) and its indents (4 pixels each way), top-left.
constexpr int borderTop = 1, borderLeft = 1, borderBottom = 1, borderRight = 3;
constexpr int indent = 4;

class FieldValue : public juce::AccessibilityTextValueInterface
{
public:
    explicit FieldValue (RootNoteField& f) : field (f) {}

    bool isReadOnly() const override { return false; }
    juce::String getCurrentValueAsString() const override { return field.getText(); }
    void setValueAsString (const juce::String& newValue) override
    {
        field.setText (newValue);
        if (field.onFocusLost)
            field.onFocusLost();
    }

private:
    RootNoteField& field;
};
} // namespace

RootNoteField::RootNoteField()
{
    setWantsKeyboardFocus (true);
    setMouseCursor (juce::MouseCursor::IBeamCursor);
}

RootNoteField::~RootNoteField()
{
    if (editor != nullptr)
        editor->removeListener (this);
}

void RootNoteField::setText (const juce::String& newText)
{
    if (editor != nullptr && editor->getText() != newText)
        editor->setText (newText, false);
    if (text == newText)
        return;
    text = newText;
    if (editor == nullptr)
        repaint();
}

juce::String RootNoteField::getText() const
{
    return editor != nullptr ? editor->getText() : text;
}

void RootNoteField::setTextToShowWhenEmpty (const juce::String& newText, juce::Colour colour)
{
    emptyText = newText;
    emptyTextColour = colour;
    if (editor != nullptr)
        editor->setTextToShowWhenEmpty (emptyText, emptyTextColour);
    repaint();
}

void RootNoteField::setFont (const juce::Font& newFont)
{
    if (font == newFont)
        return;
    font = newFont;
    if (editor != nullptr)
    {
        editor->setFont (font);
        editor->applyFontToAllText (font, true);
    }
    repaint();
}

void RootNoteField::styleEditor()
{
    for (const auto id : { juce::TextEditor::textColourId, juce::TextEditor::backgroundColourId, juce::TextEditor::outlineColourId })
        if (isColourSpecified (id))
            editor->setColour (id, findColour (id));
    editor->setFont (font);
    editor->applyFontToAllText (font, true);
    editor->applyColourToAllText (findColour (juce::TextEditor::textColourId), true);
    editor->setTextToShowWhenEmpty (emptyText, emptyTextColour);
    editor->setTooltip (getTooltip());
}

void RootNoteField::colourChanged()
{
    if (editor != nullptr)
        styleEditor();
    repaint();
}

void RootNoteField::enablementChanged()
{
    repaint();
}

void RootNoteField::beginEditing()
{
    if (editor == nullptr)
    {
        editor = std::make_unique<juce::TextEditor>();
        editor->setMultiLine (false, false);
        editor->setReturnKeyStartsNewLine (false);
        editor->setScrollbarsShown (false);
        editor->setCaretVisible (true);
        editor->setPopupMenuEnabled (false);
        styleEditor();
        editor->setText (text, false);
        editor->setBounds (getLocalBounds());
        editor->addListener (this);
        addAndMakeVisible (*editor);
        // The focus belongs to the editor now: a click outside it hands the focus to the nearest
        // parent that takes it, which must not be this field (it would open the editor again).
        setWantsKeyboardFocus (false);
    }
    if (isShowing() && ! editor->hasKeyboardFocus (false))
        editor->grabKeyboardFocus();
}

void RootNoteField::closeEditor()
{
    if (editor == nullptr)
        return;
    // Taken out of the focus first: a focused child removed from its parent hands the focus to
    // that parent, this field, which would open an editor again.
    if (editor->hasKeyboardFocus (true))
        editor->giveAwayKeyboardFocus();
    editor->removeListener (this);
    const auto outgoing = std::move (editor);
    removeChildComponent (outgoing.get());
    setWantsKeyboardFocus (true);
    repaint();
}

void RootNoteField::resized()
{
    if (editor != nullptr)
        editor->setBounds (getLocalBounds());
}

void RootNoteField::paint (juce::Graphics& g)
{
    if (editor != nullptr)
        return;
    const int w = getWidth(), h = getHeight();
    const auto background = findColour (juce::TextEditor::backgroundColourId);
    auto* corvantaLook = dynamic_cast<CorvantaLookAndFeel*> (&getLookAndFeel());
    if (corvantaLook != nullptr)
        CorvantaLookAndFeel::fillTextFieldBackground (g, w, h, background);
    else
        g.fillAll (background);

    const juce::Rectangle<int> textArea (borderLeft, borderTop, w - borderLeft - borderRight, h - borderTop - borderBottom);
    if (text.isNotEmpty())
    {
        juce::Graphics::ScopedSaveState state (g);
        g.reduceClipRegion (textArea);
        g.setColour (findColour (juce::TextEditor::textColourId));
        // The text editor's baseline: its line's height less the font's descent, rounded.
        const float baseline = (float) (borderTop + indent) + (float) juce::roundToInt (font.getHeight() - font.getDescent());
        juce::GlyphArrangement glyphs;
        glyphs.addLineOfText (font, text, (float) (borderLeft + indent), baseline);
        glyphs.draw (g);
    }
    else if (emptyText.isNotEmpty())
    {
        const juce::Rectangle<int> emptyArea (indent, indent, textArea.getWidth() - indent, h - indent);
        if (! emptyArea.isEmpty())
        {
            g.setColour (emptyTextColour);
            g.setFont (font);
            g.drawText (emptyText, emptyArea, juce::Justification::topLeft, true);
        }
    }

    if (corvantaLook != nullptr)
    {
        CorvantaLookAndFeel::drawTextFieldOutline (g, w, h, background, false);
    }
    else if (isEnabled())
    {
        g.setColour (findColour (juce::TextEditor::outlineColourId));
        g.drawRect (0, 0, w, h);
    }
}

void RootNoteField::focusGained (FocusChangeType)
{
    beginEditing();
}

// The click that opened the editor reached this field: the editor places the caret or selects
// as if the click had been its own.
void RootNoteField::mouseDown (const juce::MouseEvent& e)
{
    if (editor == nullptr && isEnabled())
        beginEditing();
    if (editor != nullptr)
        editor->mouseDown (e.getEventRelativeTo (editor.get()));
}

void RootNoteField::mouseDrag (const juce::MouseEvent& e)
{
    if (editor != nullptr)
        editor->mouseDrag (e.getEventRelativeTo (editor.get()));
}

void RootNoteField::mouseUp (const juce::MouseEvent& e)
{
    if (editor != nullptr)
        editor->mouseUp (e.getEventRelativeTo (editor.get()));
}

void RootNoteField::mouseDoubleClick (const juce::MouseEvent& e)
{
    if (editor != nullptr)
        editor->mouseDoubleClick (e.getEventRelativeTo (editor.get()));
}

void RootNoteField::runThenClose (std::function<void()> handler, bool evenWithFocus)
{
    // A handler may release the card this field belongs to, or replace the handler itself.
    const SafePointer<RootNoteField> self (this);
    if (handler)
        handler();
    if (self != nullptr && editor != nullptr && (evenWithFocus || ! editor->hasKeyboardFocus (true)))
        closeEditor();
}

void RootNoteField::textEditorReturnKeyPressed (juce::TextEditor&)
{
    runThenClose (onReturnKey, true);
}

void RootNoteField::textEditorEscapeKeyPressed (juce::TextEditor&)
{
    runThenClose (onEscapeKey, true);
}

void RootNoteField::textEditorFocusLost (juce::TextEditor&)
{
    // The editor may have the focus again by now (a click back into it before this message).
    runThenClose (onFocusLost, false);
}

std::unique_ptr<juce::AccessibilityHandler> RootNoteField::createAccessibilityHandler()
{
    return std::make_unique<juce::AccessibilityHandler> (
        *this, juce::AccessibilityRole::editableText,
        juce::AccessibilityActions().addAction (juce::AccessibilityActionType::press, [this] { beginEditing(); }),
        juce::AccessibilityHandler::Interfaces { std::make_unique<FieldValue> (*this) });
}
