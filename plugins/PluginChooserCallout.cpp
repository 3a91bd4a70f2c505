/*
 * Shows a search field, a clear button and a list of the entries that contain the typed text. The
 * entries stay as they were given; filtered is the copy the list box reads through the model
 * methods, so a change of the text has to be followed by applySearchFilter. A click on a row or
 * Return in the field ends in pickRow, which reports the entry's id and then dismisses the
 * surrounding call-out box. The box's background and the callout's size are worked out here as
 * well.
 */
#include "plugins/PluginChooserCallout.h"

PluginChooserCallout::PluginChooserCallout (const juce::String& initialSearchText, std::vector<Entry> entriesIn,
                                            std::function<void (int)> pick, float fontHeight)
    : entries (std::move (entriesIn)), onPick (std::move (pick)), font (fontHeight)
{
    setOpaque (true);

    searchField.setColour (juce::TextEditor::backgroundColourId, juce::Colour (0xffffffff));
    searchField.setColour (juce::TextEditor::textColourId, juce::Colour (0xff2a2926));
    searchField.setColour (juce::TextEditor::outlineColourId, juce::Colour (0xffc8c7c3));
    searchField.setColour (juce::TextEditor::focusedOutlineColourId, juce::Colour (0xff7da9da));
    searchField.setColour (juce::TextEditor::highlightColourId, juce::Colour (0x594a9aea));
    searchField.setColour (juce::TextEditor::highlightedTextColourId, juce::Colour (0xff2a2926));
    searchField.setTextToShowWhenEmpty ("Search...", juce::Colour (0xff9a9aa0));
    searchField.setMultiLine (false);
    searchField.setBorder (juce::BorderSize<int> (1, 8, 1, 8));
    searchField.setFont (font);
    searchField.setJustification (juce::Justification::centredLeft);
    searchField.onTextChange = [this] {
        applySearchFilter();
        updateClearButtonTooltip();
    };
    // Return takes the top row, whichever row is highlighted. applySearchFilter never leaves a
    // separator there, so the top row can be picked.
    searchField.onReturnKey = [this] {
        if (! filtered.empty())
            pickRow (0);
    };
    searchField.onEscapeKey = [this] { dismiss(); };
    addAndMakeVisible (searchField);

    // The button takes no keyboard focus, so the user can go on typing in the field after clearing
    // it.
    clearButton.setWantsKeyboardFocus (false);
    clearButton.setMouseClickGrabsKeyboardFocus (false);
    clearButton.setMouseCursor (juce::MouseCursor::PointingHandCursor);
    clearButton.setColour (juce::TextButton::buttonColourId, juce::Colour (0xffe8e6e2));
    clearButton.setColour (juce::TextButton::buttonOnColourId, juce::Colour (0xffdedad6));
    clearButton.setColour (juce::TextButton::textColourOffId, juce::Colour (0xff4a4844));
    clearButton.setColour (juce::TextButton::textColourOnId, juce::Colour (0xff2a2926));
    // With text in the field a click only clears it; with an empty field it closes the callout.
    // The text is cleared silently, so the filter has to be run by hand.
    clearButton.onClick = [this] {
        if (searchField.getText().isNotEmpty())
        {
            searchField.setText ({}, juce::dontSendNotification);
            applySearchFilter();
        }
        else
        {
            dismiss();
        }
        updateClearButtonTooltip();
    };
    addAndMakeVisible (clearButton);

    list.setColour (juce::ListBox::backgroundColourId, juce::Colour (0xfff7f6f3));
    list.setColour (juce::ListBox::outlineColourId, juce::Colour (0xffc8c7c3));
    list.setColour (juce::ListBox::textColourId, juce::Colour (0xff2a2926));
    list.setOutlineThickness (0);
    list.setModel (this);
    // Row height follows the font: a height of 13 gives 21, and small fonts stop at 18.
    const int rowHeight = juce::jmax (18, juce::roundToInt (font.getHeight() + 8.0f));
    list.setRowHeight (rowHeight);
    list.getViewport()->setSingleStepSizes (20, rowHeight);
    addAndMakeVisible (list);

    // The initial text is set without a notification, so the calls below do what onTextChange
    // would have done and fill the list for the first time.
    searchField.setText (initialSearchText, juce::dontSendNotification);
    applySearchFilter();
    updateClearButtonTooltip();
    clearButton.toFront (false);
    searchField.setWantsKeyboardFocus (true);
    searchField.grabKeyboardFocus();
}

PluginChooserCallout::~PluginChooserCallout()
{
    // Detached first, so that the list box makes no model calls while the members are being
    // destroyed.
    list.setModel (nullptr);
}

// Rebuilds filtered from entries with a case-insensitive substring test. Separators survive only
// between two shown items. For "No Plugin", a separator and "Alpha", the query "alp" leaves just
// "Alpha", since the separator would come first. The query "no p" leaves just "No Plugin", since
// the loop at the end removes the trailing separator.
void PluginChooserCallout::applySearchFilter()
{
    const auto query = searchField.getText().trim().toLowerCase();
    filtered.clear();
    for (auto& e : entries)
    {
        if (e.id == 0 && e.text.isEmpty())
        {
            if (! filtered.empty() && ! (filtered.back().id == 0 && filtered.back().text.isEmpty()))
                filtered.push_back (e);
            continue;
        }
        if (query.isEmpty() || e.text.toLowerCase().contains (query))
            filtered.push_back (e);
    }
    while (! filtered.empty() && filtered.back().id == 0 && filtered.back().text.isEmpty())
        filtered.pop_back();

    // The list box must be told after filtered is complete, because it asks getNumRows for the new
    // count. The repaint is needed as well: two queries can give the same number of rows with
    // different texts.
    list.updateContent();
    list.selectRow (filtered.empty() ? -1 : 0);
    list.repaint();
}

void PluginChooserCallout::updateClearButtonTooltip()
{
    clearButton.setTooltip (searchField.getText().isNotEmpty() ? "Clear search" : "Close");
}

int PluginChooserCallout::getNumRows()
{
    return (int) filtered.size();
}

void PluginChooserCallout::paintListBoxItem (int row, juce::Graphics& g, int width, int height, bool selected)
{
    if (! juce::isPositiveAndBelow (row, (int) filtered.size()))
        return;
    const auto& e = filtered[(size_t) row];
    // A separator row is drawn as a line one pixel high at half the row's height, with 6 pixels
    // free on either side, and never shows a selection.
    if (e.id == 0 && e.text.isEmpty())
    {
        g.setColour (juce::Colour (0xffc8c7c3));
        g.fillRect (6, height / 2, juce::jmax (0, width - 12), 1);
        return;
    }
    if (selected)
    {
        g.setColour (juce::Colour (0xff4a9aea));
        g.fillRoundedRectangle (2.0f, 1.0f, (float) (width - 4), (float) (height - 2), 4.0f);
        g.setColour (juce::Colour (0xffffffff));
    }
    else
    {
        g.setColour (juce::Colour (0xff2a2926));
    }
    g.setFont (font);
    g.drawText (e.text, 8, 0, width - 16, height, juce::Justification::centredLeft, true);
}

void PluginChooserCallout::listBoxItemClicked (int row, const juce::MouseEvent&)
{
    pickRow (row);
}

// Rows outside the list and separators, whose id is 0, are ignored and leave the callout open. "No
// Plugin" has id 1 and is reported like any other item.
void PluginChooserCallout::pickRow (int row)
{
    if (! juce::isPositiveAndBelow (row, (int) filtered.size()))
        return;
    const auto& e = filtered[(size_t) row];
    if (e.id < 1)
        return;
    if (onPick)
        onPick (e.id);
    dismiss();
}

// CallOutBox::dismiss only posts a message, so callers may still use this object afterwards.
// Outside a call-out box nothing happens.
void PluginChooserCallout::dismiss()
{
    if (auto* box = findParentComponentOfClass<juce::CallOutBox>())
        box->dismiss();
}

void PluginChooserCallout::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xfff7f6f3));
    g.setColour (juce::Colour (0xffc8c7c3));
    g.drawRoundedRectangle (0.5f, 0.5f, (float) getWidth() - 1.0f, (float) getHeight() - 1.0f, 10.0f, 1.0f);
}

// Lays out the search row above the list inside an 8 pixel margin. At 300 by 300 with a font
// height of 13, W and H are 284, the row is 27 high and the button 21 wide at x = 271. The field
// is 259 wide, 4 short of the button, and the list starts at y = 43 with a height of 249. The jmin
// and jmax calls keep the sizes from going negative when the callout is tiny.
void PluginChooserCallout::resized()
{
    const int W = juce::jmax (0, getWidth() - 16);
    const int H = juce::jmax (0, getHeight() - 16);
    const int r = juce::jmin (H, juce::jmax (26, juce::roundToInt (font.getHeight() + 14.0f)));
    const int b = juce::jmin (W, juce::jmax (14, r - 6));
    clearButton.setBounds (8 + W - b, 8, b, r);
    searchField.setBounds (8, 8, (W - b) - juce::jmin (W - b, 4), r);
    clearButton.toFront (false);
    const int gap = juce::jmin (H - r, 8);
    list.setBounds (8, 8 + r + gap, W, H - r - gap);
}

void PluginChooserCalloutLookAndFeel::drawCallOutBoxBackground (juce::CallOutBox&, juce::Graphics& g, const juce::Path& path,
                                                                juce::Image& cachedImage)
{
    // The blurred shadow is costly, so it is rendered only while the cached image is empty and
    // reused on later paints. The image is at least 1 by 1, which keeps it valid for an empty
    // path.
    if (cachedImage.isNull())
    {
        const auto bounds = path.getBounds();
        cachedImage = juce::Image (juce::Image::ARGB, juce::jmax (1, (int) bounds.getRight() + 8),
                                   juce::jmax (1, (int) bounds.getBottom() + 8), true);
        juce::Graphics g2 (cachedImage);
        juce::DropShadow (juce::Colours::black.withAlpha ((juce::uint8) 76), 12, { 0, 4 }).drawForPath (g2, path);
    }
    // Images are drawn with the current colour's opacity, so an opaque colour is set to keep the
    // shadow at its own strength.
    g.setColour (juce::Colours::black);
    g.drawImageAt (cachedImage, 0, 0);
    g.setColour (juce::Colour (0xfff7f6f3));
    g.fillPath (path);
    g.setColour (juce::Colour (0xffc8c7c3));
    g.strokePath (path, juce::PathStrokeType (1.0f));
}

// A combo 180 wide gives the minimum width of 220. A screen 700 high with the combo's bottom at
// 300 leaves 700 - 300 - 24 = 376 for the height. With 500 and 400 only 76 remain, and the height
// is raised to 220, more than the room below the combo.
juce::Rectangle<int> pluginChooserCalloutSize (int comboWidth, int screenHeight, int comboBottom)
{
    const int w = juce::jlimit (220, 520, comboWidth);
    const int h = juce::jlimit (220, 460, juce::jmax (200, screenHeight) - comboBottom - 24);
    return { 0, 0, w, h };
}
