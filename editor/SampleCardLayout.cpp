// Placement of every child of the sample card in its three forms (one-shot, Expert, Easy), the
// card's painting and its preferred height.

#include "editor/SampleCardComponent.h"

#include "base/PaintedOver.h"

#include <algorithm>
#include <cmath>

namespace
{
// Rounded up, so a label sized from this does not fall a fraction of a pixel short of its text. It
// measures with the label's present font, so the font has to be set before a layout.
int textWidth (const juce::Label& label, const juce::String& text)
{
    return (int) std::ceil (label.getFont().getStringWidthFloat (text));
}

/** A button 32 tall at the vertical middle of its row. */
void placeButton (juce::Component& c, juce::Rectangle<int> column, int rowTop, int rowHeight)
{
    // With a row at 100 that is 48 tall, the button runs from 108 to 140. A row lower than 32 is
    // overrun equally above and below.
    c.setBounds (column.getX(), rowTop + rowHeight / 2 - 16, column.getWidth(), 32);
}

// Shrinks r in place. The callers here want only that effect and drop the returned strip.
juce::Rectangle<int> gap (juce::Rectangle<int>& r, int n) { return r.removeFromLeft (n); }
} // namespace

// Works inwards from both ends and leaves the slider what remains. The fixed parts and gaps take
// 295, so a column of 379 gives the slider 84. As removeFromLeft and removeFromRight stop at the
// width left, a narrow column shrinks the slider to nothing first, then the value, then the
// buttons from the inside out.
void SampleCardComponent::layoutTrimColumn (juce::Rectangle<int> area, juce::Label& label, juce::Slider& slider,
                                            juce::Label& value, juce::TextButton& cut, juce::TextButton& fade,
                                            juce::TextButton& batch, juce::TextButton& apply)
{
    const int top = area.getY(), h = area.getHeight();
    label.setBounds (area.removeFromLeft (52));
    gap (area, 2);
    placeButton (apply, area.removeFromRight (54), top, h);
    area.removeFromRight (3);
    placeButton (batch, area.removeFromRight (52), top, h);
    area.removeFromRight (3);
    placeButton (fade, area.removeFromRight (48), top, h);
    area.removeFromRight (3);
    placeButton (cut, area.removeFromRight (42), top, h);
    area.removeFromRight (4);
    value.setBounds (area.removeFromRight (28));
    area.removeFromRight (4);
    slider.setBounds (area);
}

// Expects the 96 tall panel that resized() cuts. Less 8 on each side and 8 for the caption, 72
// remain: row1 takes 36, the gap 4 and row2 the last 32, which is just the height of a button.
void SampleCardComponent::layoutTrimRows (juce::Rectangle<int> panel)
{
    auto inner = panel.reduced (8);
    inner.removeFromTop (8); // caption
    const auto row1 = inner.removeFromTop (36);
    inner.removeFromTop (4);
    const auto row2 = inner.removeFromTop (36);
    const auto layoutRow = [] (juce::Rectangle<int> row, juce::Label& label, juce::Slider& slider, juce::Label& value,
                               juce::TextButton& cut, juce::TextButton& fade, juce::TextButton& batch, juce::TextButton& apply)
    {
        const int top = row.getY(), h = row.getHeight();
        label.setBounds (row.removeFromLeft (52));
        // The share is taken of the width left after the label, not of the whole row: a row of 462
        // leaves 410, and the slider gets 172. Here the slider is proportional and spare width
        // stays at the right end, unlike in layoutTrimColumn().
        slider.setBounds (row.removeFromLeft ((int) (0.42 * row.getWidth())));
        value.setBounds (row.removeFromLeft (40));
        placeButton (cut, row.removeFromLeft (42), top, h);
        gap (row, 2);
        placeButton (fade, row.removeFromLeft (42), top, h);
        gap (row, 2);
        placeButton (batch, row.removeFromLeft (52), top, h);
        gap (row, 4);
        placeButton (apply, row.removeFromLeft (52), top, h);
    };
    layoutRow (row1, startTrimLabel, startTrimSlider, startTrimValueLabel, startCutButton, startFadeButton, startBatchAllButton, startApplyButton);
    layoutRow (row2, endTrimLabel, endTrimSlider, endTrimValueLabel, endCutButton, endFadeButton, endBatchAllButton, endApplyButton);
}

// The text has to be set first, because currentLayoutInputs() measures what the label holds at
// that moment.
void SampleCardComponent::refreshInfoLabel()
{
    infoLabel.setText (buildInfoText(), juce::dontSendNotification);
    // The line moves between the header row and the root row only when its width says so.
    layoutIfChanged();
}

// Gathers the conditions that layoutIfChanged() compares with lastLayout. A new condition that
// resized() branches on belongs here too, or a change of it alone will not bring about a layout.
SampleCardComponent::LayoutInputs SampleCardComponent::currentLayoutInputs() const
{
    const auto& s = sample();
    LayoutInputs in;
    in.width = getWidth();
    in.height = getHeight();
    in.oneShot = s.oneShot;
    // A loop whose start equals its end counts as none, and a one-shot has none whatever its loop
    // points say. resized(), getPreferredHeight() and paint() repeat this test, and all of them
    // have to change together.
    in.hasLoop = s.hasExistingLoop && s.loopStart < s.loopEnd && ! s.oneShot;
    // Any crossfade above zero wins over helix: with helixMode set and crossfadeSamples at 64 the
    // card shows the crossfade controls, at 0 the helix amount.
    in.helixAmountMode = in.hasLoop && ! s.fluxMode && (s.helixMode || s.helixManualPending) && s.crossfadeSamples <= 0;
    in.fluxMode = s.fluxMode;
    in.helixSlot = s.helixManualPending && ! s.oneShot;
    in.expertMode = expertMode;
    in.trimPanelExpanded = trimPanelExpanded;
    // infoRowWidth dates from the last resized(). If the card has been given another width since,
    // in.width differs as well, so the layout is still redone.
    in.infoOnRootRow = textWidth (infoLabel, infoLabel.getText()) + 12 > infoRowWidth;
    in.textScale = textScale;
    return in;
}

void SampleCardComponent::layoutIfChanged()
{
    // Called even when the layout proves unchanged, so a deferred preview does not have to wait
    // for a change of form or size.
    renderDeferredPreviewIfNear();
    if (! (currentLayoutInputs() == lastLayout))
    {
        RefreshScope::beforeLayout();
        resized();
    }
}

// Cuts rows off the top of area one after another, so the order of the blocks is the order on the
// card. It sets visibility as well as bounds, because one card can change form: what a form does
// not use is hidden, given empty bounds, or both.
void SampleCardComponent::resized()
{
    ++layoutCount;
    waveform.pictureWorker = previewRenderer;
    renderDeferredPreviewIfNear();
    const bool oneShot = sample().oneShot;
    const bool hasLoop = sample().hasExistingLoop && sample().loopStart < sample().loopEnd && ! oneShot;
    const bool helixAmountMode = hasLoop && ! sample().fluxMode && (sample().helixMode || sample().helixManualPending)
                                 && sample().crossfadeSamples <= 0;
    const bool crossfadeMode = hasLoop && ! helixAmountMode;
    const bool helixSlot = sample().helixManualPending && ! oneShot;
    const bool expertForm = expertMode && ! oneShot;
    const bool trimVisible = oneShot || (expertMode && trimPanelExpanded);
    // hasLoop already rules out one-shots, so nudging needs a loop, Expert and an open trim panel.
    const bool nudgeVisible = hasLoop && expertMode && trimVisible;

    auto area = getLocalBounds();
    // Margins of 12 at the sides and 4 above and below, kept from going negative on a tiny card. A
    // card of 600 x 300 leaves 576 x 292. x and w keep the full content width for the rows below,
    // while area itself is used up.
    area = juce::Rectangle<int> (area.getX() + 12, area.getY() + 4, std::max (0, area.getWidth() - 24), std::max (0, area.getHeight() - 8));
    const int x = area.getX(), w = area.getWidth();
    // paint() draws whichever of these four are not empty, and each form below sets only those it
    // needs. Without the reset, a panel of the former form would stay on the card.
    trimDividerBounds = {};
    actionPanelBounds = {};
    trimPanelBounds = {};
    nudgePanelBounds = {};

    juce::Component* const trimControls[] = { &startTrimLabel, &startTrimSlider, &startTrimValueLabel, &startCutButton,
                                              &startFadeButton, &startBatchAllButton, &startApplyButton,
                                              &endTrimLabel, &endTrimSlider, &endTrimValueLabel, &endCutButton,
                                              &endFadeButton, &endBatchAllButton, &endApplyButton };

    // Header row.
    {
        auto row = area.removeFromTop (34);
        const int top = row.getY(), h = row.getHeight(), c = top + h / 2;
        const auto t = row.removeFromLeft (70);
        exportToggle.setBounds (t.getX(), c - 14, t.getWidth(), 28);
        gap (row, 4);
        // A fifth of the width left, held between 80 and 200, and then to what the row still has.
        // A card 1000 wide has 902 left here, which gives 180.
        fileNameLabel.setBounds (row.removeFromLeft (std::min (row.getWidth(), std::max (80, std::min (200, (int) (0.2 * row.getWidth()))))));
        gap (row, 4);
        moveBothButton.setBounds (row.removeFromLeft (74).withY (c - 16).withHeight (32));
        gap (row, 14);
        // At least 66 wide and growing with its text, so a longer text leaves the info line less
        // room.
        snapshotLabel.setBounds (row.removeFromLeft (std::min (row.getWidth(), std::max (66, textWidth (snapshotLabel, snapshotLabel.getText()) + 8))));
        gap (row, 4);
        for (auto& b : snapshotButtons)
        {
            b.setBounds (row.removeFromLeft (84).withY (c - 16).withHeight (32));
            gap (row, 4);
        }
        resetSnapshotsButton.setBounds (row.removeFromLeft (56).withY (c - 16).withHeight (32));
        gap (row, 8);
        // The info line takes the rest of the header row when it fits there; on narrower cards it
        // moves to the root row, which is mostly empty, rather than being cut short.
        infoRowWidth = row.getWidth();
        // The same test as in currentLayoutInputs(), so that the two agree right after a layout. A
        // text of 188 stays in a row of 200, while one of 189 moves. The empty bounds given to a
        // moved line are replaced in the root row below.
        infoOnRootRow = textWidth (infoLabel, infoLabel.getText()) + 12 > infoRowWidth;
        infoLabel.setBounds (infoOnRootRow ? juce::Rectangle<int>() : row);
    }

    // Root row.
    area.removeFromTop (4);
    {
        auto row = area.removeFromTop (22);
        const int c = row.getY() + row.getHeight() / 2;
        // The label is placed from x and the row then loses the same width, so the editor follows
        // 6 after it: a text of 50 makes the label 62 and puts the editor at x + 68.
        const int labelW = std::min (w, std::max (46, textWidth (rootLabel, rootLabel.getText()) + 12));
        rootLabel.setBounds (x, c - 9, labelW, 18);
        row.removeFromLeft (labelW);
        gap (row, 6);
        rootNoteEditor.setBounds (row.removeFromLeft (132).withY (c - 10).withHeight (20));
        if (infoOnRootRow)
        {
            gap (row, 16);
            infoLabel.setBounds (row);
        }
    }

    // Seam row.
    area.removeFromTop (4);
    // This row takes 28 with its gap, against 4 without it. The difference of 24 is the one
    // between the bases 92 and 68 in getPreferredHeight().
    if (crossfadeMode)
    {
        auto row = area.removeFromTop (20);
        seamlessMatchLabel.setBounds (row.removeFromLeft (120));
        const int qw = std::min (52, row.getWidth());
        seamQualityLabel.setBounds (x + w - qw, row.getY(), qw, row.getHeight());
        area.removeFromTop (8);
    }
    else
    {
        seamlessMatchLabel.setVisible (false);
        seamQualityLabel.setVisible (false);
        seamlessMatchLabel.setBounds ({});
        seamQualityLabel.setBounds ({});
        area.removeFromTop (4);
    }

    // Easy gives the waveform a taller strip: a switch of mode finds the strip's traces at the
    // other height drawn ahead by the worker.
    constexpr int expertWaveformHeight = 130, easyWaveformHeight = 155;
    // One-shots have the 155 strip in both modes, so they pass 0 in place of a second height.
    waveform.otherModeHeight = oneShot ? 0 : expertForm ? easyWaveformHeight : expertWaveformHeight;
    waveform.setBounds (area.removeFromTop (expertForm ? expertWaveformHeight : easyWaveformHeight));
    area.removeFromTop (8);

    juce::Component* const crossfadeControls[] = { &crossfadeLabel, &crossfadeSlider, &crossfadeValueLabel };
    juce::Component* const helixControls[] = { &helixAmountLabel, &helixAmountSlider, &helixAmountValueLabel };
    juce::Component* const snapshotControls[] = { &snapshotLabel, &moveBothButton, &snapshotButtons[0], &snapshotButtons[1],
                                                  &snapshotButtons[2], &snapshotButtons[3], &resetSnapshotsButton };

    if (oneShot)
    {
        for (auto* c : { (juce::Component*) &findLoopButton, (juce::Component*) &applyToAllButton, (juce::Component*) &zoomLabel,
                         (juce::Component*) &zoomSlider, (juce::Component*) &trimToggleButton })
            c->setBounds ({});
        for (auto* c : crossfadeControls) c->setBounds ({});
        for (auto* c : helixControls) c->setBounds ({});
        zoomLabel.setVisible (false);
        zoomSlider.setVisible (false);
        trimToggleButton.setVisible (false);
        seamlessMatchLabel.setVisible (false);
        seamQualityLabel.setVisible (false);
        // Only hidden: the bounds from the header row stay, so the info line has the same room in
        // every form.
        for (auto* c : snapshotControls) c->setVisible (false);

        // These 4 extra pixels are why getPreferredHeight() adds 215 for a one-shot and 211 for an
        // Easy card.
        area.removeFromTop (4);
        const auto row = area.removeFromTop (48);
        const int top = row.getY(), r = row.getHeight();
        // A third of the width, at most 184, goes to the preview buttons, and the trim panel has
        // the rest less a gap of 8. With w at 976 that is 184 and 784.
        const int G = std::min (w, std::min (184, std::max (0, w / 3)));
        actionPanelBounds = { x + w - G, top, G, r };
        trimPanelBounds = { x, top, (w - G) - std::min (8, w - G), r };
        const auto inner = trimPanelBounds.reduced (8);
        const int ix = inner.getX(), iy = inner.getY(), iw = inner.getWidth(), ih = inner.getHeight();
        // Two columns with a gap of 10 and the divider in its middle. An inner width of 768 gives
        // 379, 10 and 379; when the halves are uneven, the odd pixel goes to the right column.
        const int H = std::min (iw, std::max (0, (iw - 10) / 2));
        const int d = std::min (10, iw - H);
        trimDividerBounds = { ix + H + d / 2, iy + 6, 1, std::max (0, ih - 12) };
        layoutTrimColumn ({ ix, iy, H, ih }, startTrimLabel, startTrimSlider, startTrimValueLabel, startCutButton,
                          startFadeButton, startBatchAllButton, startApplyButton);
        layoutTrimColumn ({ ix + H + d, iy, iw - H - d, ih }, endTrimLabel, endTrimSlider, endTrimValueLabel, endCutButton,
                          endFadeButton, endBatchAllButton, endApplyButton);

        // In the row of 48 this comes to top + 8, which centres the 32 tall buttons and matches
        // buttonTop in the other forms.
        juce::Rectangle<int> buttons (actionPanelBounds.getX() + 6, top + std::max (0, r - 8) / 2 - 12, std::max (0, G - 12), 32);
        startButton.setBounds (buttons.removeFromLeft (54));
        gap (buttons, 4);
        loopButton.setBounds (buttons.removeFromLeft (50));
        gap (buttons, 4);
        playButton.setBounds (buttons.removeFromLeft (52));
    }
    else
    {
        const auto row = area.removeFromTop (48);
        const int top = row.getY(), r = row.getHeight();
        actionPanelBounds = { x, top, w, r };
        const int iw = std::max (0, w - 16);
        const int h = std::max (0, r - 8);
        const int controlTop = top + 4;
        const int buttonTop = controlTop + h / 2 - 16;

        // Just the room for the buttons: three of 104 with two gaps of 4 make 320, and two with
        // one gap make 212.
        const int A = std::min (iw, helixSlot ? 320 : 212);
        juce::Rectangle<int> tools (x + 8, buttonTop, A, 32);
        findLoopButton.setBounds (tools.removeFromLeft (104));
        gap (tools, 4);
        applyToAllButton.setBounds (tools.removeFromLeft (104));
        if (helixSlot)
        {
            gap (tools, 4);
            applyHelixButton.setBounds (tools.removeFromLeft (104));
        }
        else
        {
            applyHelixButton.setBounds ({});
        }

        const int left = x + 8 + A, rest = iw - A;
        // The three buttons and their gaps fill 164 of the 172, so 8 stay free at the right end.
        const int P = std::min (172, rest);
        juce::Rectangle<int> preview (left + rest - P, buttonTop, P, 32);
        startButton.setBounds (preview.removeFromLeft (54));
        gap (preview, 4);
        loopButton.setBounds (preview.removeFromLeft (50));
        gap (preview, 4);
        playButton.setBounds (preview.removeFromLeft (52));

        const int m = rest - P;
        // g is the width of the block of loop amount and zoom, centred in the space m between
        // tools and preview. An m of 576 is filled whole; an m of 800 gives 620, starting 90 in.
        // The block does not go below 380, even when m does.
        const int g = std::max (380, std::min (620, m));
        const int gx = left + m / 2 - g / 2;
        // Width reserved ahead of the zoom controls. Without a loop it stays 0, and zoom starts at
        // the left of the block.
        int slot = 0;
        if (helixAmountMode)
        {
            slot = 312;
            juce::Rectangle<int> s (gx, controlTop, slot, h);
            // Measured on the fixed wording rather than on what the label holds, so the slider
            // does not shift with the label's text. A text of 90 makes 102, and with slider, gap
            // and value 268 of the 312 are used.
            helixAmountLabel.setBounds (s.removeFromLeft (std::min (312, std::max (100, textWidth (helixAmountLabel, "Helix amount") + 12))));
            helixAmountSlider.setBounds (s.removeFromLeft (118));
            gap (s, 4);
            helixAmountValueLabel.setBounds (s.removeFromLeft (44));
            for (auto* c : crossfadeControls) c->setBounds ({});
        }
        else if (hasLoop)
        {
            // Reserved in flux mode too, although the crossfade controls get empty bounds there,
            // so zoom keeps its place when flux is switched on or off.
            slot = 280;
            if (sample().fluxMode)
            {
                for (auto* c : crossfadeControls) c->setBounds ({});
            }
            else
            {
                juce::Rectangle<int> s (gx, controlTop, slot, h);
                crossfadeLabel.setBounds (s.removeFromLeft (std::min (280, std::max (74, textWidth (crossfadeLabel, "Crossfade") + 12))));
                crossfadeSlider.setBounds (s.removeFromLeft (110));
                gap (s, 4);
                crossfadeValueLabel.setBounds (s.removeFromLeft (58));
            }
            for (auto* c : helixControls) c->setBounds ({});
        }
        else
        {
            for (auto* c : crossfadeControls) c->setBounds ({});
            for (auto* c : helixControls) c->setBounds ({});
        }

        // With g at 576 and a slot of 280 this part is 296 wide. The gap, a label of 46 and the
        // slider leave 132, enough for the trim button and its gap.
        juce::Rectangle<int> zoomPart (gx + slot, controlTop, g - slot, h);
        gap (zoomPart, 8);
        zoomLabel.setBounds (zoomPart.removeFromLeft (std::min (zoomPart.getWidth(), std::max (46, textWidth (zoomLabel, "Zoom") + 10))));
        zoomSlider.setBounds (zoomPart.removeFromLeft (110));
        // Needed because the one-shot form hides both, and the card may have come from it. The
        // snapshot controls are shown again below for the same reason.
        zoomLabel.setVisible (true);
        zoomSlider.setVisible (true);
        if (expertForm)
        {
            gap (zoomPart, 4);
            trimToggleButton.setBounds (zoomPart.removeFromLeft (72).withY (buttonTop).withHeight (32));
            trimToggleButton.setVisible (true);
        }
        else
        {
            trimToggleButton.setBounds ({});
            trimToggleButton.setVisible (false);
        }
        for (auto* c : snapshotControls) c->setVisible (true);
    }

    // Trim and nudge panel.
    for (auto* c : trimControls) c->setVisible (trimVisible);
    for (auto& b : nudgeButtons) b.setVisible (nudgeVisible);

    if (! oneShot)
    {
        if (expertMode && trimPanelExpanded)
        {
            area.removeFromTop (8);
            // With the gap of 8 above it, this is the 104 that getPreferredHeight() adds for an
            // open panel.
            const auto panel = area.removeFromTop (96);
            if (hasLoop)
            {
                // Three quarters for trimming, a gap of 8 and the rest for nudging: with w at 976
                // that is 732 and 236.
                const int tw = std::min (w, (int) (0.75 * w));
                trimPanelBounds = { x, panel.getY(), tw, panel.getHeight() };
                const int t = std::min (8, w - tw);
                nudgePanelBounds = { x + tw + t, panel.getY(), w - tw - t, panel.getHeight() };
                layoutTrimRows (trimPanelBounds);

                auto inner = nudgePanelBounds.reduced (8);
                inner.removeFromTop (8);
                auto row1 = inner.removeFromTop (32);
                inner.removeFromTop (4);
                auto row2 = inner.removeFromTop (32);
                // Four buttons to a row, at least 30 each. A nudge panel of 236 has 220 inside,
                // which makes 53 per button.
                const int R = std::max (30, (inner.getWidth() - 6) / 4);
                for (int i = 0; i < 4; ++i)
                {
                    // Button i stands directly above button i + 4, so the order in the array
                    // decides the place on the card, and the array must hold eight.
                    nudgeButtons[(size_t) i].setBounds (row1.removeFromLeft (R));
                    nudgeButtons[(size_t) i + 4].setBounds (row2.removeFromLeft (R));
                }
            }
            else
            {
                trimPanelBounds = { x, panel.getY(), w, panel.getHeight() };
                layoutTrimRows (trimPanelBounds);
                for (auto& b : nudgeButtons) b.setBounds ({});
            }
        }
        else
        {
            for (auto* c : trimControls) c->setBounds ({});
            for (auto& b : nudgeButtons) b.setBounds ({});
        }
        // Takes back the bounds given in the action row, as Easy does not offer the helix amount.
        // Its slot stays reserved, so zoom stands in the same place in both modes.
        if (! expertMode)
            for (auto* c : helixControls) c->setBounds ({});
    }
    else
    {
        for (auto& b : nudgeButtons) b.setBounds ({});
    }
    // Recorded last, because currentLayoutInputs() reads the infoRowWidth measured above.
    // Recording it here covers every call of resized(), so a following layoutIfChanged() does not
    // lay out the same state twice.
    lastLayout = currentLayoutInputs();
}

// Sums by hand the rows that resized() cuts, so a change of a row height there needs the same
// change here. Expert and Easy differ by 25, as their waveforms do (130 and 155). An Easy card
// without a loop gets 68 + 211 + 14 = 293, of which the rows and margins use 287.
int SampleCardComponent::getPreferredHeight() const
{
    const bool hasLoop = sample().hasExistingLoop && sample().loopStart < sample().loopEnd && ! sample().oneShot;
    const bool helixAmountMode = hasLoop && ! sample().fluxMode && (sample().helixMode || sample().helixManualPending)
                                 && sample().crossfadeSamples <= 0;
    const bool crossfadeMode = hasLoop && ! helixAmountMode;
    const int base = crossfadeMode ? 92 : 68;
    int height = 0;
    if (sample().oneShot)
        height = base + 215;
    else if (expertMode)
        height = base + 186 + (trimPanelExpanded ? 104 : 0);
    else
        height = base + 211;
    return height + 14;
}

// Also draws into the pictures of keptShadowRim(). Those are kept by size alone, so the shadow may
// depend on nothing but w and h.
void SampleCardComponent::paintCardShadow (juce::Graphics& g, int w, int h)
{
    juce::DropShadow (juce::Colour (0x14000000), 6, { 0, 2 }).drawForRectangle (g, { 1, 1, std::max (w - 2, 0), std::max (h - 2, 0) });
}

namespace
{
// Has to stay within cardRim: the shadow shows where the rounded corners leave the face open, and
// the kept pictures hold nothing further in than 16.
constexpr float cardFaceCorner = 12.0f;
/** The corner of the action, trim and nudge panels. */
constexpr float panelCorner = 10.0f;
} // namespace

void SampleCardComponent::paintCardFace (juce::Graphics& g, int w, int h)
{
    g.setColour (juce::Colour (0xffe9e8e4));
    g.fillRoundedRectangle (0.0f, 0.0f, (float) w, (float) h, cardFaceCorner);
    g.setColour (juce::Colour (0x26000000));
    // Set in by half a pixel, so that the line of 1 fills whole pixels at the edge instead of
    // blurring over two.
    g.drawRoundedRectangle (0.5f, 0.5f, (float) std::max (w - 1, 0), (float) std::max (h - 1, 0), cardFaceCorner, 1.0f);
}

// Uses the same corner as paintCardFace(); if the two parted, the cover would no longer describe
// what the face paints.
juce::RectangleList<int> SampleCardComponent::faceCover (int w, int h)
{
    return corvanta::roundedRectangleCover ({ 0, 0, std::max (w, 0), std::max (h, 0) }, cardFaceCorner);
}

namespace
{
/** The face covers all but this rim of the card: only there does the shadow show. */
constexpr int cardRim = 16;

/** The rims drawn so far, newest last, each as the pictures of its strips in card coordinates;
    they go with the GUI, at shutdown. */
struct KeptCardShadows : juce::DeletedAtShutdown
{
    struct Rim
    {
        int w = 0, h = 0;
        std::vector<std::pair<juce::Rectangle<int>, juce::Image>> strips;
    };
    std::vector<Rim> rims;
    // The singleton holds a plain pointer, which would dangle once JUCE deletes the object at
    // shutdown.
    ~KeptCardShadows() override { clearSingletonInstance(); }
    JUCE_DECLARE_SINGLETON_SINGLETHREADED_MINIMAL (KeptCardShadows)
};
JUCE_IMPLEMENT_SINGLETON (KeptCardShadows)

/** The shadow of a w x h card along its rim, drawn once per size. The cards of a column share a
    few sizes (Easy and Expert, one-shots, the focused card, a resize in between); the oldest
    goes when a new one comes. Message thread only. */
const KeptCardShadows::Rim& keptShadowRim (int w, int h)
{
    constexpr size_t keptSizes = 16;
    auto& kept = KeptCardShadows::getInstance()->rims;
    for (size_t i = 0; i < kept.size(); ++i)
        if (kept[i].w == w && kept[i].h == h)
        {
            // Moves the size just found to the end and keeps the order of the others: A B C D
            // becomes A C D B when B is asked for. The front is thus the size unused for longest,
            // and that is the one erased below.
            if (i + 1 < kept.size())
                std::rotate (kept.begin() + (std::ptrdiff_t) i, kept.begin() + (std::ptrdiff_t) i + 1, kept.end());
            return kept.back();
        }
    if (kept.size() >= keptSizes)
        kept.erase (kept.begin());
    KeptCardShadows::Rim rim { w, h, {} };
    std::vector<juce::Rectangle<int>> strips;
    // On a card this small the strips would overlap or get no height, so one picture holds it
    // whole. Otherwise the strips meet without overlapping, which matters because a translucent
    // shadow blended twice would come out darker. At 300 x 200 the side strips run from 16 to 184.
    if (w <= 2 * cardRim || h <= 2 * cardRim)
        strips = { { 0, 0, w, h } };
    else
        strips = { { 0, 0, w, cardRim }, { 0, h - cardRim, w, cardRim }, { 0, cardRim, cardRim, h - 2 * cardRim },
                   { w - cardRim, cardRim, cardRim, h - 2 * cardRim } };
    for (const auto& strip : strips)
    {
        // Starts out cleared to transparent, so the picture holds the shadow alone and can be
        // blended over whatever lies behind the card.
        juce::Image image (juce::Image::ARGB, strip.getWidth(), strip.getHeight(), true, juce::SoftwareImageType());
        {
            // Whole-pixel offsets: each pixel of the strip is what the shadow drawn on the card gives.
            juce::Graphics g (image);
            g.setOrigin (-strip.getPosition());
            SampleCardComponent::paintCardShadow (g, w, h);
        }
        rim.strips.emplace_back (strip, std::move (image));
    }
    kept.push_back (std::move (rim));
    // The reference points into the vector, so it holds only until the next call, which may
    // reorder, erase or reallocate.
    return kept.back();
}
} // namespace

// The shadow goes first and the opaque face over it. The kept pictures lack the middle of the
// shadow, and the face is what hides that. The test for an empty size also keeps pictures without
// pixels out of the store.
void SampleCardComponent::drawCardFrame (juce::Graphics& g, int w, int h)
{
    // Scaled (a high-resolution display), the pictures would be resampled: the shadow is drawn.
    if (g.getInternalContext().getPhysicalPixelScaleFactor() != 1.0f || w <= 0 || h <= 0)
        paintCardShadow (g, w, h);
    else
    {
        // Blended at full opacity, whatever colour the context was left with.
        const juce::Graphics::ScopedSaveState state (g);
        g.setOpacity (1.0f);
        for (const auto& [strip, image] : keptShadowRim (w, h).strips)
            g.drawImageAt (image, strip.getX(), strip.getY());
    }
    paintCardFace (g, w, h);
}

// Derived from the card's size alone, with numbers that have to follow the rows in resized(). For
// 600 x 300 the bar starts at 126, is 402 wide and lies at 77, inside the seam row that runs from
// 68 to 88. On a low card each part takes only what height is left.
juce::Rectangle<int> SampleCardComponent::seamBarBounds (int w, int h)
{
    // A card shorter than its margins has no room for the bar: it gets no width rather than
    // being drawn across whatever row is left.
    int W = h < 24 ? 0 : std::max (w - 32, 0), H = std::max (h - 24, 0);
    const int a = std::min (26, H); H -= a;
    const int b = std::min (4, H); H -= b;
    const int c = std::min (22, H); H -= c;
    const int d = std::min (6, H); H -= d;
    const int l = std::min (110, W); W -= l;
    W -= std::min (56, W);
    return { l + 16, a + b + c + d + 12 + (std::min (18, H) - 4) / 2, W, 4 };
}

// Relies on the rectangles set by resized() for the present form. Paints from back to front:
// frame, seam bar, panels, divider, captions, wait animation.
void SampleCardComponent::paint (juce::Graphics& g)
{
    const int w = getWidth(), h = getHeight();
    {
        // The waveform's background and the panels come over the face whole where they lie.
        juce::Graphics::ScopedSaveState frameOnly (g);
        corvanta::excludePaintedOver (g, *this, waveform, waveform.backgroundCover());
        // Same size test and same corner as the panel fill below, which is opaque. Leaving out a
        // panel that is not then drawn would make a hole in the face. The clip ends with this
        // block, so the panels can paint there.
        for (const auto& p : { actionPanelBounds, trimPanelBounds, nudgePanelBounds })
            if (p.getWidth() >= 1 && p.getHeight() >= 1)
                corvanta::excludePaintedOver (g, *this, *this, corvanta::roundedRectangleCover (p, panelCorner));
        drawCardFrame (g, w, h);
    }

    const bool loop = sample().hasExistingLoop && sample().loopStart < sample().loopEnd && ! sample().oneShot;
    // Comes to the same as crossfadeMode in resized(), so the bar appears just when its row has
    // been laid out. helixMode without a crossfade gives no bar; with a crossfade, or in flux
    // mode, it does.
    const bool barShown = loop && (sample().fluxMode
                                   || ((! sample().helixMode || sample().crossfadeSamples > 0)
                                       && (! sample().helixManualPending || sample().crossfadeSamples > 0)));
    if (barShown)
    {
        const auto bar = seamBarBounds (w, h);
        const int bx = bar.getX(), by = bar.getY(), W = bar.getWidth();
        g.setColour (juce::Colour (0xffe5e5e8));
        g.fillRoundedRectangle ((float) bx, (float) by, (float) W, 4.0f, 2.0f);
        const float s = (float) seamQualityScore;
        if (s > 0.0f)
        {
            const juce::uint32 colour = s >= 0.8f ? 0xff16a34a : s >= 0.5f ? 0xff2563eb : s >= 0.3f ? 0xffd97706 : 0xffdc2626;
            g.setColour (juce::Colour (colour));
            // The fill is the score's share of the track, so the score is expected between 0 and
            // 1. With W at 402, a score of 0.75 gives 302, in the colour for 0.5 and up. At 0 only
            // the empty track shows.
            g.fillRoundedRectangle ((float) bx, (float) by, (float) (int) std::round (W * s), 4.0f, 2.0f);
        }
    }

    for (const auto& p : { actionPanelBounds, trimPanelBounds, nudgePanelBounds })
    {
        if (p.getWidth() < 1 || p.getHeight() < 1)
            continue;
        const auto f = p.toFloat();
        g.setColour (juce::Colour (0xfff2f1ed));
        g.fillRoundedRectangle (f, panelCorner);
        g.setColour (juce::Colour (0x44ffffff));
        g.drawRoundedRectangle (f.getX() + 0.5f, f.getY() + 0.5f, std::max (f.getWidth() - 1.0f, 0.0f), std::max (f.getHeight() - 1.0f, 0.0f), panelCorner, 1.0f);
        g.setColour (juce::Colour (0xffc8c7c3));
        g.drawLine (f.getX() + 1.0f, f.getBottom() - 1.0f, f.getRight() - 1.0f, f.getBottom() - 1.0f, 1.0f);
    }
    // Only the one-shot form sets the divider; the others leave it empty.
    if (! trimDividerBounds.isEmpty())
    {
        g.setColour (juce::Colour (0x26000000));
        g.fillRect (trimDividerBounds);
    }

    if (! sample().oneShot)
    {
        const auto caption = [&] (juce::Rectangle<int> panel, int width, const char* text)
        {
            if (panel.isEmpty())
                return;
            // Ends 16 below the panel's top, exactly where the first row of controls begins. A
            // closed panel is empty and gets no caption.
            const juce::Rectangle<int> r (panel.getX() + 10, panel.getY() + 6, width, 10);
            g.setColour (juce::Colour (0xffe9e8e4));
            g.fillRect (r);
            g.setColour (juce::Colour (0xffa5a4a0));
            g.setFont (juce::Font (10.0f * textScale, juce::Font::bold));
            g.drawText (text, r, juce::Justification::centred, true);
        };
        caption (trimPanelBounds, 40, "TRIM");
        caption (nudgePanelBounds, 46, "NUDGE");
    }

    if (sample().findLoopRunning && findLoopButton.isVisible() && findLoopButton.getWidth() >= 1 && findLoopButton.getHeight() >= 1)
    {
        const auto b = findLoopButton.getBounds();
        // On the button of 104 x 32 the square of 16 lies 68 from the left and 8 from the top.
        // Each paint draws a single frame, so the animation turns only as the card is repainted.
        const juce::Rectangle<int> square (b.getX() + 24 + (b.getWidth() - 16) / 2, b.getY() + (b.getHeight() - 16) / 2, 16, 16);
        g.setColour (juce::Colour (0x2a000000));
        g.fillEllipse (square.toFloat());
        getLookAndFeel().drawSpinningWaitAnimation (g, juce::Colour (0xff2f7fff), square.getX(), square.getY(), 16, 16);
    }
}
