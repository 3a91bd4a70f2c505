#include "base/StatusLine.h"

#include "base/CorvantaLookAndFeel.h"
#include "base/TwoLineText.h"

StatusLine::StatusLine()
{
    setJustificationType (juce::Justification::centredLeft);
    setBorderSize ({ 0, 8, 0, 6 });
}

juce::Font StatusLine::fullFont() const
{
    // The size the program's labels have at the current UI and text scale; in the editor's look in
    // plain type: a long path reads better so, and it stays the size of the labels around it.
    auto& self = const_cast<StatusLine&> (*this);
    if (auto* lnf = dynamic_cast<CorvantaLookAndFeel*> (&getLookAndFeel()))
        return lnf->getLabelFont (self).withStyle (juce::Font::plain);
    return getLookAndFeel().getLabelFont (self);
}

juce::Rectangle<float> StatusLine::textArea() const
{
    const auto border = getBorderSize();
    return getLocalBounds().withTrimmedLeft (border.getLeft()).withTrimmedRight (border.getRight()).toFloat();
}

juce::GlyphArrangement StatusLine::glyphs() const
{
    return corvanta::oneOrTwoLines (getText(), fullFont(), textArea(), getJustificationType());
}

bool StatusLine::showsWholeText() const
{
    auto arranged = glyphs();
    return corvanta::showsWholeText (arranged, getText());
}

void StatusLine::paint (juce::Graphics& g)
{
    g.setColour (findColour (juce::Label::textColourId));
    glyphs().draw (g);
}

void StatusLine::resized()
{
    juce::Label::resized();
    updateTooltip();
}

void StatusLine::textWasChanged() { updateTooltip(); }

void StatusLine::updateTooltip()
{
    const bool oneLine = fullFont().getStringWidthFloat (getText().trim()) <= textArea().getWidth();
    setTooltip (oneLine ? juce::String() : getText());
}
