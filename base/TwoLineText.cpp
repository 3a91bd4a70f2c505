/*
 * Fits a text into a small area on one line or, failing that, on two lines in a font that may be
 * smaller, and sizes combo boxes by the same rule. The layout first looks for the most even break
 * and fills the first line greedily only when that break is still too wide. The width functions
 * use the same break and font as the drawing, so a box sized by them matches what is later
 * painted. Nothing is squeezed horizontally; what does not fit ends in an ellipsis.
 */
#include "base/TwoLineText.h"

#include <algorithm>
#include <cmath>

namespace corvanta
{
namespace
{
// Least height of a line when two are stacked: an area lower than 16 keeps to one line.
constexpr float smallestLine = 8.0f;

juce::Font twoLineFont (const juce::Font& font, float areaHeight)
{
    // The font only ever shrinks: a 14 px font becomes 10 in an area 20 high and stays 14 in one
    // 40 high.
    return font.withHeight (std::min (font.getHeight(), areaHeight / 2.0f));
}

// An empty second line means that no break was found; callers test for that.
struct Break
{
    juce::String first, second;
    float width = 0.0f; // of the longer line
};

/** The break at a space that makes the longer of the two lines shortest; none (the whole text on
    the first line) when the text has no space between words. */
Break balancedBreak (const juce::String& text, const juce::Font& font)
{
    Break best { text, {}, font.getStringWidthFloat (text) };
    for (int i = text.indexOfChar (' '); i >= 0; i = text.indexOfChar (i + 1, ' '))
    {
        const auto first = text.substring (0, i).trimEnd();
        const auto second = text.substring (i + 1).trimStart();
        if (first.isEmpty() || second.isEmpty())
            continue;
        const float width = std::max (font.getStringWidthFloat (first), font.getStringWidthFloat (second));
        // The first usable break replaces the unbroken text whatever its width; on a tie the
        // earlier break stays. With characters of equal width, "aa bb cccc" gives 7 for the first
        // space and 5 for the second, so "aa bb" / "cccc" wins.
        if (best.second.isEmpty() || width < best.width)
            best = { first, second, width };
    }
    return best;
}

/** The longest run of words from the start that fits `width`; at least the first word. */
Break greedyBreak (const juce::String& text, const juce::Font& font, float width)
{
    Break fill { text, {}, 0.0f };
    int lastFit = -1;
    for (int i = text.indexOfChar (' '); i >= 0; i = text.indexOfChar (i + 1, ' '))
    {
        // Longer runs from the start are wider still, so the search can stop here.
        if (font.getStringWidthFloat (text.substring (0, i).trimEnd()) > width)
            break;
        lastFit = i;
    }
    // Even the first word is too wide: break after it anyway. Without a space this stays -1 and
    // the text is left whole.
    if (lastFit < 0)
        lastFit = text.indexOfChar (' ');
    if (lastFit > 0)
        fill = { text.substring (0, lastFit).trimEnd(), text.substring (lastFit + 1).trimStart(), width };
    return fill;
}
} // namespace

juce::GlyphArrangement oneOrTwoLines (const juce::String& text, const juce::Font& font, juce::Rectangle<float> area,
                                      juce::Justification justification)
{
    juce::GlyphArrangement glyphs;
    const auto trimmed = text.trim();
    // The scale of 1.0 passed below forbids JUCE to narrow the glyphs, so a text too wide is
    // shortened instead.
    if (font.getStringWidthFloat (trimmed) <= area.getWidth() || area.getHeight() < 2.0f * smallestLine)
    {
        glyphs.addFittedText (font, trimmed, area.getX(), area.getY(), area.getWidth(), area.getHeight(), justification, 1, 1.0f);
        return glyphs;
    }
    const auto small = twoLineFont (font, area.getHeight());
    auto lines = balancedBreak (trimmed, small);
    // A single long word gains nothing from a second line, so it keeps the full-size font.
    if (lines.second.isEmpty())
    {
        glyphs.addFittedText (font, trimmed, area.getX(), area.getY(), area.getWidth(), area.getHeight(), justification, 1, 1.0f);
        return glyphs;
    }
    // No break fits both lines. Filling the first one leaves as little as possible to be cut from
    // the second.
    if (lines.width > area.getWidth())
        lines = greedyBreak (trimmed, small, area.getWidth());

    // The two lines as one block, placed in the area as the justification places one line.
    const float lineHeight = small.getHeight();
    // Height left over by the two lines: an area of 30 with 12 px lines leaves 6, so a centred
    // block starts 3 px down.
    const float spare = std::max (0.0f, area.getHeight() - 2.0f * lineHeight);
    const float top = area.getY()
                      + (justification.testFlags (juce::Justification::top)      ? 0.0f
                         : justification.testFlags (juce::Justification::bottom) ? spare
                                                                                 : spare / 2.0f);
    // The block already has its vertical place, so within its own strip each line is centred and
    // keeps just the horizontal flags.
    const auto eachLine = juce::Justification (justification.getOnlyHorizontalFlags() | juce::Justification::verticallyCentred);
    glyphs.addFittedText (small, lines.first, area.getX(), top, area.getWidth(), lineHeight, eachLine, 1, 1.0f);
    glyphs.addFittedText (small, lines.second, area.getX(), top + lineHeight, area.getWidth(), lineHeight, eachLine, 1, 1.0f);
    return glyphs;
}

// The least width at which oneOrTwoLines cuts nothing: a text 100 wide whose best break is 55 wide
// needs 55 if two lines are allowed, else 100.
float oneOrTwoLinesWidth (const juce::String& text, const juce::Font& font, float areaHeight)
{
    const auto trimmed = text.trim();
    const float oneLine = font.getStringWidthFloat (trimmed);
    if (areaHeight < 2.0f * smallestLine)
        return oneLine;
    const auto lines = balancedBreak (trimmed, twoLineFont (font, areaHeight));
    return lines.second.isEmpty() ? oneLine : std::min (oneLine, lines.width);
}

bool showsWholeText (juce::GlyphArrangement& glyphs, const juce::String& text)
{
    juce::String drawn;
    for (int i = 0; i < glyphs.getNumGlyphs(); ++i)
        drawn += juce::String::charToString (glyphs.getGlyph (i).getCharacter());
    // The space at a line break is not drawn, so spaces are left out on both sides. An ellipsis in
    // place of characters makes the comparison fail.
    const auto withoutSpaces = [] (const juce::String& s) { return s.removeCharacters (" \t\r\n"); };
    return withoutSpaces (drawn) == withoutSpaces (text);
}

juce::GlyphArrangement comboTextGlyphs (juce::Label& text)
{
    const auto area = text.getBorderSize().subtractedFrom (text.getLocalBounds()).toFloat();
    return oneOrTwoLines (text.getText(), text.getFont(), area, text.getJustificationType());
}

// False means nothing was drawn and the caller must paint the label itself: it is not directly
// inside a combo box, or its editor is open.
bool drawComboText (juce::Graphics& g, juce::Label& label)
{
    if (dynamic_cast<juce::ComboBox*> (label.getParentComponent()) == nullptr || label.isBeingEdited())
        return false;
    g.fillAll (label.findColour (juce::Label::backgroundColourId));
    g.setColour (label.findColour (juce::Label::textColourId).withMultipliedAlpha (label.isEnabled() ? 1.0f : 0.5f));
    comboTextGlyphs (label).draw (g);
    return true;
}

// Returns the width the box needs besides its text and sets textHeight to the height left for the
// text. It may resize the box, and the new size stays.
int comboChrome (juce::ComboBox& box, int height, float& textHeight)
{
    // Measured at the height it is laid out at (the font may follow it).
    if (box.getHeight() != height || box.getWidth() < 100)
        box.setSize (std::max (100, box.getWidth()), height);
    // A separate label takes the look-and-feel's placement, so the box's own label is not moved.
    juce::Label probe;
    box.getLookAndFeel().positionComboBoxText (box, probe);
    auto border = probe.getBorderSize();
    for (auto* child : box.getChildren())
        if (auto* label = dynamic_cast<juce::Label*> (child))
            border = label->getBorderSize();
    textHeight = (float) (probe.getHeight() - border.getTopAndBottom());
    // A box 100 wide with a text label of 70 and side borders of 5 each gives 40.
    return box.getWidth() - probe.getWidth() + border.getLeftAndRight();
}

int comboWidthForText (juce::ComboBox& box, const juce::String& text, int height)
{
    float textHeight = 0.0f;
    const int chrome = comboChrome (box, height, textHeight);
    return (int) std::ceil (box.getLookAndFeel().getComboBoxFont (box).getStringWidthFloat (text)) + chrome;
}

int comboWidthShowingEveryItem (juce::ComboBox& box, int height)
{
    float textHeight = 0.0f;
    // Must come before the loop, which needs textHeight, and before the font is asked for, since
    // that may depend on the box's height.
    const int chrome = comboChrome (box, height, textHeight);
    const auto font = box.getLookAndFeel().getComboBoxFont (box);
    float widest = 0.0f;
    for (int i = 0; i < box.getNumItems(); ++i)
        widest = std::max (widest, oneOrTwoLinesWidth (box.getItemText (i), font, textHeight));
    return (int) std::ceil (widest) + 1 + chrome;
}
} // namespace corvanta
