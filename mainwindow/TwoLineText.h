#pragma once

// Text that takes a second line rather than be cut: the status line and the header's combo boxes
// show a long text (a path, "Tonverk+ (1 elmulti & 1 wav file)") whole on two lines in the height
// of one.

#include <juce_graphics/juce_graphics.h>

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
} // namespace corvanta
