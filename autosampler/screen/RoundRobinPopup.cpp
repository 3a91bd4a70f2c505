/*
 * Builds the Round Robin slot rows, fits them into the popup's size, and passes a request to close
 * on to the owner. The constructor creates the controls for both sources once, with the row
 * controls hidden. layoutRows() then positions the set that suits the source and layer mode, but
 * it does not change visibility, so showing the right controls is a separate step for the caller.
 * The window handles Escape and its close button alike, through onClose.
 */
#include "autosampler/screen/RoundRobinPopup.h"

namespace
{
const juce::Colour rowText (0xff1b1b1d), rowBackground (0xfff0f0f3), rowOutline (0xffc0c0c4);

// Both text colours are set alike so the caption does not change with the toggle state.
void buttonColours (juce::TextButton& b, juce::Colour fill, juce::Colour text)
{
    b.setColour (juce::TextButton::buttonColourId, fill);
    b.setColour (juce::TextButton::textColourOffId, text);
    b.setColour (juce::TextButton::textColourOnId, text);
}

void setUpRangeSlider (juce::Slider& s, double initial, const juce::String& tooltip)
{
    s.setSliderStyle (juce::Slider::LinearHorizontal);
    s.setTextBoxStyle (juce::Slider::TextBoxRight, false, 36, 20);
    s.setRange (0.0, 127.0, 1.0);
    // Sets the starting value silently, so filling in a default is not mistaken for a change by
    // the user.
    s.setValue (initial, juce::dontSendNotification);
    s.setTooltip (tooltip);
    s.setColour (juce::Slider::textBoxTextColourId, rowText);
    s.setColour (juce::Slider::textBoxBackgroundColourId, rowBackground);
    s.setColour (juce::Slider::textBoxOutlineColourId, rowOutline);
    s.setColour (juce::Slider::trackColourId, juce::Colour (0xff555560));
}

/** Takes up to `wanted` pixels from what is left; never more than remains. */
int take (int& remaining, int wanted)
{
    // A negative budget counts as zero, which keeps the limits in order. With 40 px left, a
    // request for 110 gets 40 and the next request gets 0.
    const int w = juce::jlimit (0, juce::jmax (0, remaining), wanted);
    remaining -= w;
    return w;
}
} // namespace

RoundRobinPopupContent::RoundRobinPopupContent()
{
    hintLabel.setText ("Assign plugin parameters, set value range (0-127) and steps.", juce::dontSendNotification);
    hintLabel.setColour (juce::Label::textColourId, juce::Colour (0xff555560));
    hintLabel.setJustificationType (juce::Justification::topLeft);
    addAndMakeVisible (hintLabel);
    addChildComponent (closeButton);

    for (auto* header : { &fromHeader, &toHeader, &stepsHeader })
    {
        header->setColour (juce::Label::textColourId, juce::Colour (0xff7a7a80));
        header->setJustificationType (juce::Justification::centred);
        // Clicks on a header pass through to whatever lies beneath it.
        header->setInterceptsMouseClicks (false, false);
        addAndMakeVisible (header);
    }
    fromHeader.setText ("From", juce::dontSendNotification);
    toHeader.setText ("To", juce::dontSendNotification);
    stepsHeader.setText ("Steps", juce::dontSendNotification);

    for (auto& row : rows)
    {
        buttonColours (row.learnButton, juce::Colour (0xffe4e4e8), rowText);
        row.learnButton.setTooltip ("Click, then move a knob in the plugin UI to assign this slot.");
        buttonColours (row.layerButton, rowBackground, rowText);
        row.layerButton.setTooltip ("Choose which plugin layer this Round Robin slot controls (Dual-Layer only). Switching the layer "
                                    "clears the current parameter assignment for this slot.");
        buttonColours (row.resetButton, rowBackground, rowText);
        row.resetButton.setTooltip ("Reset this slot (clears assigned parameter / CC and range).");

        row.parameterLabel.setText ("(none)", juce::dontSendNotification);
        row.parameterLabel.setColour (juce::Label::textColourId, juce::Colour (0xff3a3a40));
        row.ccLabel.setText ("MIDI CC", juce::dontSendNotification);
        row.ccLabel.setColour (juce::Label::textColourId, juce::Colour (0xff3a3a40));
        row.ccLabel.setJustificationType (juce::Justification::centredRight);

        auto& cc = row.ccEditor;
        cc.setInputRestrictions (3, "0123456789");
        cc.setTextToShowWhenEmpty ("0-127", juce::Colour (0xff9a9aa0));
        cc.setJustification (juce::Justification::centred);
        cc.setMultiLine (false);
        // Escape and Return travel on to the popup window, so Escape closes it from the field too.
        cc.setEscapeAndReturnKeysConsumed (false);
        cc.setTooltip ("MIDI CC number (0-127) to vary on the external synth for this Round Robin slot.");
        cc.setColour (juce::TextEditor::textColourId, rowText);
        cc.setColour (juce::TextEditor::backgroundColourId, rowBackground);
        cc.setColour (juce::TextEditor::outlineColourId, rowOutline);
        cc.setColour (juce::TextEditor::focusedOutlineColourId, juce::Colour (0xff2872cc));

        setUpRangeSlider (row.fromSlider, 0.0, "Start value (0-127)");
        setUpRangeSlider (row.toSlider, 127.0, "End value (0-127)");

        // Each item's ID is its step count, so the selected ID can be read as the number of steps.
        // Selecting ID 3 below therefore means three steps, not the third item. IDs must not start
        // at 0, which a ComboBox uses for no selection.
        for (int steps = 2; steps <= 9; ++steps)
            row.stepsCombo.addItem (juce::String (steps), steps);
        row.stepsCombo.setSelectedId (3, juce::dontSendNotification);
        row.stepsCombo.setTooltip ("Number of evenly spaced variations per slot (2-9).");
        row.stepsCombo.setColour (juce::ComboBox::textColourId, rowText);
        row.stepsCombo.setColour (juce::ComboBox::backgroundColourId, rowBackground);
        row.stepsCombo.setColour (juce::ComboBox::outlineColourId, rowOutline);
        row.stepsCombo.setColour (juce::ComboBox::arrowColourId, rowText);

        // addChildComponent() leaves these hidden, unlike addAndMakeVisible(), because a row never
        // needs the CC controls and the Learn controls at once. The list is spelled out as base
        // pointers since the controls have different classes.
        for (juce::Component* c : std::initializer_list<juce::Component*> { &row.learnButton, &row.layerButton, &row.parameterLabel,
                                                                             &row.ccLabel, &row.ccEditor, &row.fromSlider, &row.toSlider,
                                                                             &row.stepsCombo, &row.resetButton })
            addChildComponent (c);
    }
    applyUiScale (1.0f);
    setSize (singleWidth, height);
}

// Works from fixed base sizes, so repeated calls do not add up: the headers are 12 px at 1.0 and
// 18 px at 1.5, whatever was set before. Only fonts change here; the pixel sizes in layoutRows()
// stay as they are.
void RoundRobinPopupContent::applyUiScale (float scale)
{
    for (auto* header : { &fromHeader, &toHeader, &stepsHeader })
        header->setFont (juce::Font (12.0f * scale, juce::Font::italic));
    hintLabel.setFont (juce::Font (13.0f * scale));
    for (auto& row : rows)
        row.ccLabel.setFont (juce::Font (12.0f * scale));
}

// Spends the height from top to bottom through `rest`, so rows that no longer fit shrink to
// nothing instead of running past the margin. At a height of 200, 172 px are usable; the hint and
// headers with their gaps take 78, and the remaining 94 hold three 28 px rows. Call it again after
// a change of size, source or layer mode.
void RoundRobinPopupContent::layoutRows (bool hardwareSource, bool dualLayer)
{
    const int margin = 14;
    const int w = juce::jmax (0, getWidth() - 2 * margin);
    int rest = juce::jmax (0, getHeight() - 2 * margin);
    int y = margin;

    closeButton.setBounds ({});

    const int hintHeight = take (rest, 54);
    hintLabel.setBounds (margin, y, w, hintHeight);
    y += hintHeight + take (rest, 6);

    // The three value columns, shared by the headers and the rows.
    auto placeColumns = [w] (int x, int rowY, int rowHeight, juce::Component& from, juce::Component& to, juce::Component& steps,
                             juce::Component* reset)
    {
        // Measures from the column's start to the right margin. With w = 560 and x = 208 there are
        // 366 px: the three columns and their gaps use 298, and 60 of the last 68 go to the reset
        // button.
        int remaining = margin + w - x;
        const int fromWidth = take (remaining, 110);
        from.setBounds (x, rowY, fromWidth, rowHeight);
        x += fromWidth + take (remaining, 6);
        const int toWidth = take (remaining, 110);
        to.setBounds (x, rowY, toWidth, rowHeight);
        x += toWidth + take (remaining, 6);
        const int stepsWidth = take (remaining, 60);
        steps.setBounds (x, rowY, stepsWidth, rowHeight);
        x += stepsWidth + take (remaining, 6);
        // The header line passes null because it has no reset column.
        if (reset != nullptr)
            reset->setBounds (x, rowY, take (remaining, 60), rowHeight);
    };

    // Must equal the width the rows use before their From slider, or the headers stand beside
    // their columns. Learn and name need 52 + 6 + 130 + 6 = 194, and the layer button adds 30 + 6
    // to make 230. A hardware source ignores dualLayer and keeps 194.
    const int labelColumn = juce::jmin (w, dualLayer && ! hardwareSource ? 230 : 194);
    const int headerHeight = take (rest, 14);
    placeColumns (margin + labelColumn, y, headerHeight, fromHeader, toHeader, stepsHeader, nullptr);
    y += headerHeight + take (rest, 4);

    for (auto& row : rows)
    {
        const int rowHeight = take (rest, 28);
        int x = margin;
        if (hardwareSource)
        {
            // The label and the gap are taken out of `column`, so what is left, 194 - 58 - 8 =
            // 128, becomes the editor's width. The full width is kept separately to move x on to
            // the value columns.
            int column = juce::jmin (w, 194);
            const int columnWidth = column;
            const int labelWidth = take (column, 58);
            row.ccLabel.setBounds (x, y, labelWidth, rowHeight);
            const int gap = take (column, 8);
            // The field is inset by 2 px above and below, 24 px high in a full row, and never gets
            // a negative height when the row is squeezed.
            row.ccEditor.setBounds (x + labelWidth + gap, y + 2, column, juce::jmax (0, rowHeight - 4));
            x += columnWidth;
        }
        else
        {
            int remaining = w;
            if (dualLayer)
            {
                // The layer button comes first and pushes the rest of the row 36 px to the right,
                // as the wider label column above allows for.
                const int layerWidth = take (remaining, 30);
                row.layerButton.setBounds (x, y, layerWidth, rowHeight);
                x += layerWidth + take (remaining, 6);
            }
            const int learnWidth = take (remaining, 52);
            row.learnButton.setBounds (x, y, learnWidth, rowHeight);
            x += learnWidth + take (remaining, 6);
            const int nameWidth = take (remaining, 130);
            row.parameterLabel.setBounds (x, y, nameWidth, rowHeight);
            x += nameWidth + take (remaining, 6);
        }
        placeColumns (x, y, rowHeight, row.fromSlider, row.toSlider, row.stepsCombo, &row.resetButton);
        y += rowHeight + take (rest, 4);
    }
}

RoundRobinPopupWindow::RoundRobinPopupWindow()
    : juce::DocumentWindow ("Round Robin", juce::Colour (0xfffafafa), juce::DocumentWindow::closeButton)
{
    setUsingNativeTitleBar (true);
    setAlwaysOnTop (true);
    setResizable (false, false);
    // Key presses go to the focused component, so the window must accept focus for keyPressed() to
    // see Escape.
    setWantsKeyboardFocus (true);
}

RoundRobinPopupWindow::~RoundRobinPopupWindow()
{
    // The callback goes first: nothing may call back into the screen while the window dies.
    onClose = nullptr;
    // Removes the content while this window is still whole, and after onClose is cleared, so its
    // teardown cannot reach the owner.
    clearContentComponent();
}

bool RoundRobinPopupWindow::keyPressed (const juce::KeyPress& key)
{
    // Escape takes the same path as the close button and is reported as handled. Other keys return
    // false so that they can be handled elsewhere.
    if (key.getKeyCode() == juce::KeyPress::escapeKey)
    {
        closeButtonPressed();
        return true;
    }
    return false;
}

void RoundRobinPopupWindow::closeButtonPressed()
{
    // The window neither hides nor deletes itself; that is left to onClose. With no callback set,
    // a request to close does nothing.
    if (onClose)
        onClose();
}
