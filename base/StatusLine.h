#pragma once

// The one-line status text of a screen that takes a second line and a tooltip rather than cut a
// message. Message thread only.

#include <juce_gui_basics/juce_gui_basics.h>

/** A status line (the main window's, the Autosampler's). It shows its text as spelled (on Linux a
    path in other case is another path): on one line when that holds it, else on two in a smaller
    font. A text too long even for two lines ends in an ellipsis; whenever the text takes more than
    its one line, the whole of it is the line's tooltip. The text is in the look-and-feel's label
    font (plain in the editor's look, whose labels are bold capitals). */
class StatusLine : public juce::Label
{
public:
    StatusLine();
    /** What paint draws, in the line's own coordinates. */
    juce::GlyphArrangement glyphs() const;
    /** Every character of the text is drawn. */
    bool showsWholeText() const;
    void paint (juce::Graphics&) override;
    void resized() override;

protected:
    void textWasChanged() override;

private:
    juce::Font fullFont() const;
    juce::Rectangle<float> textArea() const;
    void updateTooltip();
};
