#pragma once

// Text that takes a second line rather than be cut: the status lines and every combo box show a
// long text (a path, "Tonverk+ (1 elmulti & 1 wav file)", a device name) whole on two lines in the
// height of one, and the layouts size combo boxes by the same measure.

#include <juce_gui_basics/juce_gui_basics.h>

namespace corvanta
{
/** `text` laid out in `area`: on one line at `font` when it fits; else on two lines at `font`
    made no taller than half the area, broken at the space that makes the longer line shortest;
    when no break lets both lines fit, the first line takes what fits and the second ends in an
    ellipsis. An area lower than two lines of 8 px keeps one line, ending in an ellipsis. */
juce::GlyphArrangement oneOrTwoLines (const juce::String& text, const juce::Font& font, juce::Rectangle<float> area,
                                      juce::Justification justification);

/** The narrowest width in which oneOrTwoLines shows `text` whole, for an area `areaHeight` high. */
float oneOrTwoLinesWidth (const juce::String& text, const juce::Font& font, float areaHeight);

/** Whether `glyphs` hold every character of `text` (spaces aside). */
bool showsWholeText (juce::GlyphArrangement& glyphs, const juce::String& text);

/** What a combo box shows of its text label: the label's text as spelled, at the label's font,
    in the label less its border, on one line or two (oneOrTwoLines). */
juce::GlyphArrangement comboTextGlyphs (juce::Label& text);

/** Draws a combo box's text label as comboTextGlyphs lays it out and returns true; returns false,
    drawing nothing, for a label that is no combo box's or that is being edited. Every look-and-feel
    draws combo box texts through this, so the widths below hold for all of them. */
bool drawComboText (juce::Graphics&, juce::Label&);

/** What a combo box `height` px high keeps beside its text: the room for the arrow and the text
    label's border, as its look-and-feel places the label; `textHeight` is set to the height left
    for the text. The box is given that height (and at least 100 px of width) to be measured; the
    caller places it again after. */
int comboChrome (juce::ComboBox& box, int height, float& textHeight);

/** Width a combo box `height` px high needs to show `text` whole on one line. */
int comboWidthForText (juce::ComboBox& box, const juce::String& text, int height = 32);

/** Width a combo box `height` px high needs to show each of its items whole, on one line or on the
    two drawComboText gives a text too long for one. */
int comboWidthShowingEveryItem (juce::ComboBox& box, int height = 32);
} // namespace corvanta
