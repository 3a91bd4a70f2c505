/*
 * Places the child controls of AutosamplerComponent and works out the rectangles of its cards,
 * once for an Expert and once for an Easy arrangement. A resize clears the stored rectangles and
 * then runs one of the two layouts, which cut strips off a shrinking rectangle and hand them to
 * the controls. Controls that a mode does not use are given empty bounds. Expert plans its heights
 * first and fills the cards afterwards, and some later blocks read bounds set by earlier ones.
 * Both layouts share the scan panel code and the helpers for the hardware rows.
 */
#include "autosampler/screen/AutosamplerComponent.h"

#include "base/Arithmetic.h"
#include "autosampler/screen/HardwareStrip.h"

namespace
{
using R = juce::Rectangle<int>;

// The clamp turns a negative request into zero, and removeFromLeft gives out no more than what is
// left. So the layouts can ask for fixed sizes in a narrow window: once a row is used up, the
// controls that follow get zero width.
R takeLeft (R& r, int w) { return r.removeFromLeft (juce::jmax (0, w)); }
R takeRight (R& r, int w) { return r.removeFromRight (juce::jmax (0, w)); }
R takeTop (R& r, int h) { return r.removeFromTop (juce::jmax (0, h)); }
void gapLeft (R& r, int g) { r.removeFromLeft (juce::jmin (g, r.getWidth())); }

// Frames a run of 32 px high buttons with 2 px on each side, hence the fixed height of 36. Buttons
// running from x 20 to x 120 at y 30 give a frame at (18, 28) that is 104 px wide. Both rectangles
// must be final, with last to the right of first.
R segmentAround (const R& first, const R& last)
{
    return { first.getX() - 2, first.getY() - 2, last.getRight() - first.getX() + 4, 36 };
}

// Empty rectangles are skipped, so the result covers just the controls that the current pass has
// laid out. If there are none, it stays empty.
R unionOfNonEmpty (std::initializer_list<R> rects)
{
    R result;
    for (const auto& r : rects)
        if (! r.isEmpty())
            result = result.isEmpty() ? r : result.getUnion (r);
    return result;
}
} // namespace

// A control with empty bounds is neither painted nor clickable, yet its visible flag is untouched,
// so a later pass brings it back just by giving it bounds. The pointers are dereferenced unchecked
// and must not be null.
void AutosamplerComponent::emptyBounds (std::initializer_list<juce::Component*> components)
{
    for (auto* c : components)
        c->setBounds ({});
}

// The result depends on the mode flags as well as on the size. A change to easyWorkflow,
// hardwareSource, scanPanelExpanded or the second layer toggle therefore shows up in the layout
// only after another run of this method.
void AutosamplerComponent::resized()
{
    const int w = getWidth(), h = getHeight();
    const int r16 = S (16), r14 = S (14), hdr = r16 + 4;

    // A. Common start.
    emptyBounds ({ &titleLabel, &backToEditorButton, &easyWorkflowButton, &expertWorkflowButton });
    // Each layout fills just part of this list, so clearing it first keeps frames of the previous
    // mode from lingering. layoutEasy, for example, leaves samplingCardBounds and
    // algorithmSegmentBounds untouched.
    for (auto* r : { &sourceCardBounds, &easySourceCardBounds, &calibrationHeaderBounds, &calibrationCardBounds, &velocityCardBounds,
                     &roundRobinCardBounds, &zoneSmoothingCardBounds, &outputCardBounds, &helixBlendSegmentBounds, &scanPanelBounds,
                     &samplingCardBounds, &modeCardBounds, &variationsCardBounds, &releaseTailCardBounds, &variationsDividerBounds,
                     &controlsGapBounds, &bottomAreaBounds, &sourceSegmentBounds, &loopModeSegmentBounds, &algorithmSegmentBounds,
                     &releaseTailSegmentBounds, &middleCSegmentBounds, &layer1RowBounds, &layer2RowBounds })
        *r = {};
    sourceTabs.setBounds ({});
    // The scan panel belongs to plugin sources, so an expanded flag is ignored while a hardware
    // source is selected. Both layouts compute panel from the same two flags, and the three
    // conditions have to stay in step.
    sourceTabs.setVisible (scanPanelExpanded && ! hardwareSource);
    scanPanelToggleButton.setButtonText (pluginScanToggleText (scanPanelExpanded));

    if (easyWorkflow)
        layoutEasy (w, h, r16, hdr);
    else
        layoutExpert (w, h, r16, r14, hdr);
}

// Works in two phases: the vertical plan gives each card its rectangle, then the lettered blocks
// fill the cards. The order of the blocks matters, because the fade row copies its columns from
// the sustain row and the bottom area sets buttons that the source card has set before.
void AutosamplerComponent::layoutExpert (int w, int h, int r16, int r14, int hdr)
{
    expertCardsShown = true;
    const bool hw = hardwareSource, panel = scanPanelExpanded && ! hw;

    // B. Vertical plan.
    const int extra = hw ? 88 : 56 + (secondLayerToggle.getToggleState() ? 37 : 0);
    // Height of the source card. With r16 = 16, hdr = 20 and one plugin layer it is 20 + 16 + 84 +
    // 56 = 176.
    const int a = hdr + r16 + 84 + extra;
    sourceCardBounds = { 8, 5, juce::jmax (200, w - 16), a };
    // The 44 is made of the card's 4 px inner margin, the 32 px source row and an 8 px gap. Below
    // the header 36 px of the card remain, enough for the 32 px calibration row and the bottom
    // margin.
    calibrationHeaderBounds = { 8, 5 + hdr + extra + 44, sourceCardBounds.getWidth(), hdr };
    // The three middle cards share one height, taken from the taller of two contents: the first
    // term adds up the rows of the Mode card, the second those of the Variations card. With r14 =
    // 14 and hdr = 20 these are 138 and 137, so rowH is 138 + 12 = 150. The 12 holds 8 px of card
    // margins and 4 px to spare.
    const int rowH = juce::jmax (r14 + 104 + hdr, 2 * r14 + 89 + hdr) + 12;
    // Title height plus one 32 px row and 8 px of margins for the Sampling strip.
    const int t = r16 + 44;
    const int bottomReserve = corvanta::roundToInt (228.0 * uiScale);
    // The first plan runs upwards from the window's bottom edge: bottom area, middle row at m,
    // Sampling strip at p, with 12 px between them. Spare height in a tall window thus collects
    // between the source card and the strip.
    int bottomTop = h - bottomReserve;
    int m = bottomTop - rowH - 12;
    int p = m - t - 12;
    // In a low window the strip would run into the source card, so the plan is redone downwards
    // from the card. With a = 176, t = 60, rowH = 150, a reserve of 228 and h = 640, the first
    // plan gives m = 250 and p = 178; as 178 is less than 190, p becomes 190 and m becomes 262.
    if (p < a + 14)
    {
        p = a + 14;
        m = p + t + 12;
        bottomTop = juce::jmax (bottomTop, m + 12 + rowH);
    }
    // An open scan panel would lie over the Sampling strip's title; where the window still leaves
    // the bottom area its smallest keyboard, the strip and the middle row move below the panel.
    if (panel)
    {
        // The panel starts at a + 10 and is r16 + 159 high, as set for scanPanelBounds further
        // down; 5 px of air follow. With a = 176 and r16 = 16 this gives 366. A change to the
        // panel's height has to be made in both places.
        const int below = a + 10 + r16 + 159 + 5;
        if (p < below && below + t + 12 + rowH + 12 + expertBottomAreaMinimumHeight <= h)
        {
            p = below;
            m = p + t + 12;
            bottomTop = juce::jmax (bottomTop, m + 12 + rowH);
        }
    }
    samplingCardBounds = { 8, p + 4, w - 32, t };
    // Width shared by the three cards and the two 8 px gaps between them, so their outer edges
    // line up with the Sampling strip. With w = 1032, u is 1000, the Mode card gets 265 and 719
    // remain, split into 359 and 360; the odd pixel goes to the Release tail card.
    const int u = juce::jmax (1, w - 32);
    const int m1 = juce::jlimit (220, 300, corvanta::roundToInt (0.265 * u));
    const int rest = juce::jmax (1, u - m1 - 16);
    const int m2 = rest / 2, m3 = rest - m2;
    modeCardBounds = { 8, m + 4, m1, rowH };
    variationsCardBounds = { modeCardBounds.getRight() + 8, m + 4, m2, rowH };
    releaseTailCardBounds = { variationsCardBounds.getRight() + 8, m + 4, m3, rowH };
    const int e = m + rowH;
    // The bottom area keeps its reserved height while the middle row leaves room for it, and
    // otherwise starts 12 px below that row and gets shorter. In the example with h = 640, the row
    // ends at 412, so y is 424 and the area is 216 px high.
    const int y = juce::jmax (h - bottomReserve, e + 12);
    controlsGapBounds = { 8, e + 5, w - 16, y - e - 5 };
    bottomAreaBounds = { 0, y, w, h - y };
    if (panel)
        scanPanelBounds = { 8, a + 10, w - 16, r16 + 159 };

    // Needs sourceCardBounds and calibrationHeaderBounds, so it must come after the vertical plan.
    layoutExpertSourceCard (w);

    // D1. Sampling strip.
    {
        auto inner = samplingCardBounds.reduced (12, 4);
        takeTop (inner, hdr);
        auto row = takeTop (inner, 32);
        // The sustain controls start at the inner left edge of the Release tail card below, so the
        // two line up as a column. The name and note controls get what lies to the left of that
        // edge.
        const int x0 = releaseTailCardBounds.getX() + 12;
        const int sustainRight = releaseTailCardBounds.getX() + 12 + (releaseTailCardBounds.getWidth() - 24);
        auto names = row.withRight (juce::jmax (row.getX(), juce::jmin (row.getRight(), x0)));
        auto sustain = R (x0, row.getY(), juce::jmax (0, sustainRight - x0), 32);
        const int stripWidth = row.getWidth();
        nameLabel.setBounds (takeLeft (names, juce::jmin (names.getWidth(), S (44))));
        nameLabel.setJustificationType (juce::Justification::centredLeft);
        // The editor takes 32 per cent of the strip, at most 420 px, but yields to the controls on
        // its right. The 204 stands for the two 8 px gaps, the 60 px combo box, the 120 px middle
        // C segment and 8 px to spare; the three S terms are the labels among them.
        nameEditor.setBounds (takeLeft (names, juce::jmin (420, corvanta::roundToInt (0.32 * stripWidth),
                                                           juce::jmax (0, names.getWidth() - (S (74) + S (54) + S (44) + 204)))));
        gapLeft (names, 8);
        noteSpacingLabel.setBounds (takeLeft (names, S (44)).withTrimmedTop (4));
        noteSpacingCombo.setBounds (takeLeft (names, 60));
        semitonesLabel.setBounds (takeLeft (names, S (74)).withTrimmedTop (4));
        gapLeft (names, 8);
        middleCButtonsLabel.setBounds (takeLeft (names, S (54)).withTrimmedTop (4));
        middleCSegmentBounds = takeLeft (names, 120);
        auto segment = middleCSegmentBounds;
        middleCC3Button.setBounds (takeLeft (segment, 60).reduced (0, 3));
        middleCC4Button.setBounds (takeLeft (segment, 60).reduced (0, 3));
        sustainLabel.setBounds (takeLeft (sustain, S (50)).withTrimmedTop (4));
        gapLeft (sustain, 4);
        // The sustain column is m3 - 24 wide, and the label and the 4 px gap come off that, which
        // leaves m3 - S (50) - 28 for the slider.
        sustainSlider.setBounds (takeRight (sustain, juce::jmin (sustain.getWidth(), juce::jmax (1, m3 - S (50) - 28))));
        emptyBounds ({ &separatorLabel, &separatorCombo, &suffixLabel, &suffixCombo, &middleCLabel, &middleCCombo });
    }

    // D2. Mode card.
    {
        auto inner = modeCardBounds.reduced (12, 4);
        takeTop (inner, hdr);
        // Cut from the bottom before the other rows are taken from the top, so the toggle stays at
        // the card's lower edge whatever height is left over in between.
        zoneSmoothingToggle.setBounds (inner.removeFromBottom (32));
        auto row = takeTop (inner, 32);
        loopModeButton.setBounds (takeLeft (row, juce::jmax (44, row.getWidth() / 2)));
        oneShotButton.setBounds (row);
        loopModeSegmentBounds = segmentAround (loopModeButton.getBounds(), oneShotButton.getBounds());
        takeTop (inner, 4);
        loopDetectionLabel.setBounds (takeTop (inner, r14));
        loopDetectionLabel.setText ("Loop detection algorithm", juce::dontSendNotification);
        loopDetectionLabel.setColour (juce::Label::textColourId, juce::Colour (0xff8a8985));
        takeTop (inner, 4);
        row = takeTop (inner, 32);
        // The last button takes the remainder instead of a computed third, so no pixel is lost: a
        // row of 196 px splits into 65, 65 and 66.
        const int third = juce::jmax (50, row.getWidth() / 3);
        fluxButton.setBounds (takeLeft (row, third));
        xrayButton.setBounds (takeLeft (row, third));
        helixButton.setBounds (row);
        algorithmSegmentBounds = segmentAround (fluxButton.getBounds(), helixButton.getBounds());
        emptyBounds ({ &helixBlendLabel, &helixBlendButtons[0], &helixBlendButtons[1], &helixBlendButtons[2], &helixBlendButtons[3],
                       &loopAlgorithmCombo, &modeLabel });
    }

    // D3. Variations card.
    {
        auto inner = variationsCardBounds.reduced (12, 4);
        takeTop (inner, hdr);
        // One width for both toggles of this card, so that the controls to their right start in
        // the same column. It is 36 per cent of the inner width within limits, widened when the
        // toggle's text needs more, though that widening stops at half the inner width.
        const int v = juce::jmax (juce::jlimit (S (118), S (168), (int) std::round (0.36f * (float) juce::jmax (1, variationsCardBounds.getWidth() - 24))),
                                  juce::jmin (fittedToggleWidth (velocityLayersToggle), (variationsCardBounds.getWidth() - 24) / 2));
        auto row = takeTop (inner, 32);
        velocityLayersToggle.setBounds (takeLeft (row, v));
        gapLeft (row, 8);
        // The slider and the list editor share the same place in the row. The toggle decides which
        // of them gets bounds, and the other is emptied so that they cannot overlap.
        if (! velocityLayersToggle.getToggleState())
        {
            velocityLabel.setBounds (takeLeft (row, 24).withTrimmedTop (4));
            gapLeft (row, 4);
            velocitySlider.setBounds (row);
            emptyBounds ({ &velocityListLabel, &velocityListEditor });
        }
        else
        {
            emptyBounds ({ &velocityLabel, &velocitySlider });
            velocityListLabel.setText ("Velocities", juce::dontSendNotification);
            velocityListLabel.setColour (juce::Label::textColourId, juce::Colour (0xff5a5955));
            velocityListLabel.setBounds (takeLeft (row, S (60)).withTrimmedTop (4));
            gapLeft (row, 4);
            velocityListEditor.setBounds (row);
        }
        takeTop (inner, 4);
        multipleVelocityRoundsLabel.setBounds (takeTop (inner, r14));
        takeTop (inner, 8);
        variationsDividerBounds = takeTop (inner, 1).reduced (16, 0);
        takeTop (inner, 8);
        row = takeTop (inner, 32);
        roundRobinToggle.setBounds (takeLeft (row, v));
        gapLeft (row, 8);
        roundRobinSetupButton.setBounds (row);
        refreshRoundRobinSetupButton();
        takeTop (inner, 4);
        randomizeVariationsLabel.setBounds (takeTop (inner, r14));
    }

    // D4. Release tail card.
    {
        auto inner = releaseTailCardBounds.reduced (12, 4);
        takeTop (inner, hdr);
        auto row = takeTop (inner, 32);
        // Centres the pair of 104 px buttons. A row of 336 px gets a gap of 64 on the left; a row
        // narrower than 208 px gets none.
        gapLeft (row, juce::jmax (0, (row.getWidth() - 208) / 2));
        shortTailButton.setBounds (takeLeft (row, 104));
        trueZeroButton.setBounds (takeLeft (row, 104));
        releaseTailSegmentBounds = segmentAround (shortTailButton.getBounds(), trueZeroButton.getBounds());
        takeTop (inner, 8);
        row = takeTop (inner, 32);
        // Takes x and width from the sustain label and slider so that the two rows form one
        // column. The Sampling strip must therefore be laid out before this card.
        fadeLabel.setBounds (sustainLabel.getX(), row.getY(), sustainLabel.getWidth(), row.getHeight());
        fadeSlider.setBounds (sustainSlider.getX(), row.getY(), sustainSlider.getWidth(), row.getHeight());
        legacyMidiToggle.setVisible (false);
    }

    // E. Bottom area.
    {
        // The buttons are cut from the right, and the status text gets what is left of the row.
        // calibrateButton and noiseFloorButton already have bounds from the source card at this
        // point; the ones set here are those that hold.
        auto bottom = bottomAreaBounds.reduced (12, 4);
        auto row = takeTop (bottom, 32);
        startButton.setBounds (takeRight (row, 188));
        row.removeFromRight (8);
        calibrateButton.setBounds (takeRight (row, S (108)));
        row.removeFromRight (8);
        if (hw)
        {
            noiseFloorButton.setBounds (takeRight (row, 124));
            row.removeFromRight (8);
        }
        else
        {
            noiseFloorButton.setBounds ({});
        }
        emptyBounds ({ &tailStrictnessSlider, &tailLabel, &releaseTailLabel });
        if (! hw)
        {
            extendedGapToggle.setBounds (takeLeft (row, 200));
            gapLeft (row, 8);
        }
        else
        {
            extendedGapToggle.setBounds ({});
        }
        statusLabel.setBounds (row);
        takeTop (bottom, 8);
        progressBar.setBounds (takeTop (bottom, 12));
        takeTop (bottom, 10);
        summaryLabel.setBounds (takeTop (bottom, 20));
        takeTop (bottom, 8);
        noteRangeSlider.setBounds (takeTop (bottom, 36));
        takeTop (bottom, 8);
        // The rows above use 134 px and the margins 8, so an area of 228 leaves 86 for the
        // keyboard and one of 216 leaves 74. Under 56 the keyboard stops shrinking and reaches
        // past the area's lower edge instead.
        keyboard.setBounds (bottom.withHeight (juce::jmax (56, bottom.getHeight())));
    }

    // Comes last because the open panel may lie over the cards, and toFront lifts it above their
    // controls. Passing false leaves the keyboard focus where it is.
    if (panel)
    {
        layoutScanPanel (scanPanelBounds);
        sourceTabs.toFront (false);
    }
}

// Fills the source card from top to bottom. The heights taken here must add up to what
// layoutExpert set aside in extra, since the Calibration header has been placed from that sum.
void AutosamplerComponent::layoutExpertSourceCard (int)
{
    const bool hw = hardwareSource;
    auto inner = sourceCardBounds.reduced (12, 4);
    takeTop (inner, S (16) + 4);
    auto row = takeTop (inner, 32);

    // C1. Source segment and the plugin list controls.
    const int segmentWidth = juce::jlimit (268, 360, corvanta::roundToInt (0.2 * row.getWidth()));
    sourceSegmentBounds = takeLeft (row, segmentWidth);
    {
        auto segment = sourceSegmentBounds;
        hardwareSourceButton.setBounds (takeLeft (segment, juce::jmax (118, sourceSegmentBounds.getWidth() / 2)));
        pluginSourceButton.setBounds (takeLeft (segment, juce::jmax (118, sourceSegmentBounds.getWidth() / 2)));
    }
    emptyBounds ({ &filterVst2Toggle, &minimalAuToggle, &clapUiHalfScaleToggle });
    if (! hw)
    {
        gapLeft (row, 8);
        filterClapToggle.setBounds (takeLeft (row, S (78)));
        gapLeft (row, 6);
        filterVst3Toggle.setBounds (takeLeft (row, S (76)));
        gapLeft (row, 6);
        filterAuToggle.setBounds (takeLeft (row, S (64)));
        int hideWidth = 168, toggleWidth = 156;
        // The two buttons need 168 + 8 + 156 = 332 px. With less, they share the rest: 200 px
        // gives 100 to quarantineSelectedButton and 92 to the panel toggle. At 60 px the first
        // takes everything and the toggle gets no width.
        if (row.getWidth() < 156 + 176)
        {
            const int rem = row.getWidth();
            hideWidth = juce::jmin (168, juce::jmax (80, rem / 2));
            toggleWidth = juce::jmax (0, rem - hideWidth - 8);
        }
        quarantineSelectedButton.setBounds (takeRight (row, hideWidth));
        row.removeFromRight (juce::jmin (8, row.getWidth()));
        scanPanelToggleButton.setBounds (takeRight (row, toggleWidth));
    }
    else
    {
        gapLeft (row, 8);
        pathStatusLabel.setBounds (takeLeft (row, juce::jlimit (300, 560, row.getWidth())));
        emptyBounds ({ &filterClapToggle, &filterVst3Toggle, &filterAuToggle, &quarantineSelectedButton, &scanPanelToggleButton,
                       &pluginChooser, &pluginChooserButton, &pluginSearchButton, &loadPluginButton, &showPluginUiButton, &layer1MixSlider,
                       &secondLayerToggle, &layer1Label, &layer2Label, &layer2Chooser, &layer2ChooserButton, &layer2SearchButton,
                       &loadLayer2Button, &showLayer2UiButton, &layer2MixSlider, &pluginSearchEditor, &pluginSearchCloseButton });
    }

    if (! hw)
    {
        // C2. Layer rows.
        takeTop (inner, 24);
        row = takeTop (inner, 32);
        const bool twoLayers = secondLayerToggle.getToggleState();
        const int rowWidth = row.getWidth();
        if (twoLayers)
        {
            layer1Label.setBounds (takeLeft (row, 48));
            gapLeft (row, 4);
        }
        else
        {
            layer1Label.setBounds ({});
        }
        // About 30 per cent of the row, between 100 and 360, and less when the row is short. The
        // two deductions differ by 52, which is the layer label of 48 px and its 4 px gap. A
        // single-layer row of 440 px would allow only 94, so the lower limit of 100 applies.
        const int chooserWidth = juce::jmax (100, juce::jlimit (100, 360, juce::jmin (corvanta::roundToInt (0.3 * rowWidth),
                                                                                      rowWidth - (twoLayers ? 398 : 346))));
        // The two layer rows line up column for column, so one lambda lays out both.
        auto layoutLayerRow = [&] (juce::ComboBox& chooser, juce::Button& chooserButton, juce::Button& searchButton,
                                   juce::Button& loadButton, juce::Button& showUiButton, juce::Slider& mixSlider)
        {
            chooser.setBounds (takeLeft (row, chooserWidth));
            // The button covers the combo box exactly and is brought in front of it, so it is the
            // button that is seen and clicked.
            chooserButton.setBounds (chooser.getBounds());
            chooserButton.toFront (false);
            gapLeft (row, 8);
            // The search button has no place of its own here, but the gaps on both sides of it
            // stay, which leaves 16 px between the chooser and the load button.
            searchButton.setBounds ({});
            gapLeft (row, 8);
            loadButton.setBounds (takeLeft (row, 96));
            gapLeft (row, 8);
            showUiButton.setBounds (takeLeft (row, 96));
            gapLeft (row, 8);
            mixSlider.setBounds (takeLeft (row, 192));
        };
        layoutLayerRow (pluginChooser, pluginChooserButton, pluginSearchButton, loadPluginButton, showPluginUiButton, layer1MixSlider);
        gapLeft (row, 8);
        secondLayerToggle.setBounds (takeLeft (row, juce::jmax (S (118), fittedToggleWidth (secondLayerToggle))));
        pluginSearchEditor.setBounds ({});
        pluginSearchCloseButton.setBounds ({});
        pluginSearchCloseButton.setVisible (false);

        if (twoLayers)
        {
            takeTop (inner, 5);
            // The lambda holds row by reference, so giving row a new strip is what moves the
            // second call one line down.
            row = takeTop (inner, 32);
            layer2Label.setBounds (takeLeft (row, 48));
            gapLeft (row, 4);
            layoutLayerRow (layer2Chooser, layer2ChooserButton, layer2SearchButton, loadLayer2Button, showLayer2UiButton, layer2MixSlider);
            // This rectangle is read from the final control bounds, so it must follow the row's
            // layout. It reaches 5 px past the controls at the sides and 4 px above and below.
            layer2RowBounds = unionOfNonEmpty ({ layer2Label.getBounds(), layer2Chooser.getBounds(), loadLayer2Button.getBounds(),
                                                 showLayer2UiButton.getBounds(), layer2MixSlider.getBounds() })
                                  .expanded (5, 4);
        }
        else
        {
            emptyBounds ({ &layer2Label, &layer2Chooser, &layer2ChooserButton, &layer2SearchButton, &loadLayer2Button,
                           &showLayer2UiButton, &layer2MixSlider });
        }
        layer1RowBounds = unionOfNonEmpty ({ pluginChooser.getBounds(), loadPluginButton.getBounds(), showPluginUiButton.getBounds(),
                                             layer1MixSlider.getBounds(), secondLayerToggle.getBounds() })
                              .expanded (5, 4);
        if (twoLayers)
            layer1RowBounds = layer1RowBounds.getUnion (layer1Label.getBounds().expanded (3, 2));
        emptyBounds ({ &midiOutCombo, &audioInputCombo, &midiChannelCombo, &monitorToggle, &monoToggle, &refreshDevicesButton,
                       &monitorLabel, &monitorVolumeSlider, &testMidiAudioButton });
    }
    else
    {
        // C3. Hardware rows.
        takeTop (inner, 8);
        const int stripWidth = juce::jmin (inner.getWidth(), 907);
        int left = 0, right = 0;
        computeHardwareRowSplit (stripWidth, monitorLabel, left, right);
        // The device row is cut at the left width from computeHardwareRowSplit, while the control
        // row below it uses the whole strip of at most 907 px.
        auto deviceRow = takeTop (inner, 32).withWidth (stripWidth);
        layoutHardwareDeviceRow (deviceRow.withWidth (juce::jmin (stripWidth, left)), midiOutCombo, audioInputCombo);
        takeTop (inner, 8);
        layoutHardwareControlRow (takeTop (inner, 32).withWidth (stripWidth), midiChannelCombo, monitorToggle, monoToggle,
                                  refreshDevicesButton, testMidiAudioButton, monitorLabel, monitorVolumeSlider);
    }

    // C4. Calibration row, right under the painted Calibration header (the hardware rows end 8 px
    // higher than the plugin rows the header position allows for).
    takeTop (inner, calibrationHeaderBounds.getBottom() - inner.getY());
    row = takeTop (inner, 32);
    calibrateButton.setBounds (takeRight (row, 120));
    row.removeFromRight (juce::jmin (8, row.getWidth()));
    noiseFloorButton.setBounds (takeRight (row, 148));
    row.removeFromRight (juce::jmin (8, row.getWidth()));
    if (! hw)
    {
        // From 431 px up, the path badge takes 250 and a gap of 8, which leaves at least 173 for
        // the gain label. In a narrower row the badge gives way entirely.
        if (row.getWidth() >= 431)
        {
            pathStatusLabel.setBounds (takeLeft (row, 250));
            gapLeft (row, 8);
        }
        else
        {
            pathStatusLabel.setBounds ({});
        }
    }
    inputGainLabel.setBounds (row);
}

// Used by both workflows, with the height of area chosen by the caller: r16 + 159 in Expert, which
// has an extra quarantine row, and r16 + 135 in Easy.
void AutosamplerComponent::layoutScanPanel (juce::Rectangle<int> area)
{
    sourceTabs.setBounds (area.reduced (12, 4));
    // Selecting index 1 needs a second tab to exist; false suppresses the change message. The
    // bounds of pluginPage are read after this, once the tabs have their size and the tab is
    // chosen.
    if (sourceTabs.getNumTabs() > 1)
        sourceTabs.setCurrentTabIndex (1, false);
    auto content = pluginPage.getLocalBounds().reduced (12, 8);
    const int r16 = S (16);
    auto titleRow = takeTop (content, r16);
    const int side = juce::jlimit (22, 26, r16 + 6);
    auto closeArea = takeRight (titleRow, side);
    // The square may be taller than the title row, so it is centred on the space taken from the
    // row instead of cut to it. With r16 = 16 it is 22 px high and sticks out 3 px above and
    // below.
    scanPanelCloseButton.setBounds (juce::Rectangle<int> (side, side).withCentre (closeArea.getCentre()));
    titleRow.removeFromRight (6);
    pluginScanHeaderLabel.setBounds (titleRow);
    pluginLoadHeaderLabel.setBounds ({});
    takeTop (content, 8);
    auto row = takeTop (content, 32);
    scanPluginsButton.setBounds (takeLeft (row, 132));
    gapLeft (row, 8);
    if (! easyWorkflow)
    {
        retryQuarantinedButton.setBounds (takeLeft (row, S (132)));
        gapLeft (row, 8);
    }
    else
    {
        retryQuarantinedButton.setBounds ({});
    }
    skipScanButton.setBounds (takeLeft (row, 64));
    gapLeft (row, 8);
    scanVst3Toggle.setVisible (true);
    scanClapToggle.setVisible (true);
    scanAuToggle.setVisible (false);
    scanVst2Toggle.setBounds ({});
    // Toggles are placed from left to right while they fit. One that is hidden or too wide for the
    // rest of the row gets empty bounds and uses no space, so a narrower one after it can still be
    // placed.
    for (auto [toggle, width] : { std::pair<juce::ToggleButton*, int> { &scanClapToggle, S (78) }, { &scanVst3Toggle, S (76) }, { &scanAuToggle, S (64) } })
    {
        if (toggle->isVisible() && row.getWidth() >= width)
        {
            toggle->setBounds (takeLeft (row, width));
            if (row.getWidth() >= 6)
                gapLeft (row, 6);
        }
        else
        {
            toggle->setBounds ({});
        }
    }
    takeTop (content, 8);
    row = takeTop (content, 32);
    scanPathsLabel.setBounds ({});
    useDefaultFoldersButton.setBounds (takeRight (row, 120));
    row.removeFromRight (8);
    addFolderButton.setBounds (takeRight (row, 120));
    row.removeFromRight (8);
    scanPathsEditor.setBounds (row);
    takeTop (content, 4);
    scanFormatsLabel.setBounds (takeTop (content, 14));
    takeTop (content, 4);
    if (! easyWorkflow)
    {
        row = takeTop (content, 32);
        clearQuarantineButton.setBounds (takeRight (row, S (120)));
        row.removeFromRight (8);
        showQuarantineButton.setBounds (takeRight (row, S (120)));
    }
    else
    {
        emptyBounds ({ &clearQuarantineButton, &showQuarantineButton });
    }
    scanPanelCloseButton.toFront (false);
}

// Lays out one column from top to bottom. Unlike in Expert, the scan panel takes its height out of
// the column, and the bottom block is then cut from the lower end of what remains.
void AutosamplerComponent::layoutEasy (int w, int h, int r16, int hdr)
{
    expertCardsShown = false;
    const bool hw = hardwareSource, panel = scanPanelExpanded && ! hw;

    // F1.
    emptyBounds ({ &hardwareSourceButton, &pluginSourceButton, &minimalAuToggle, &calibrateButton, &noiseFloorButton,
                   &tailStrictnessSlider, &tailLabel, &inputGainLabel, &velocityLayersToggle, &velocityLabel, &velocitySlider,
                   &velocityListLabel, &velocityListEditor, &multipleVelocityRoundsLabel, &randomizeVariationsLabel, &separatorLabel,
                   &separatorCombo, &suffixLabel, &suffixCombo, &releaseTailLabel, &shortTailButton, &trueZeroButton, &fadeLabel,
                   &fadeSlider, &zoneSmoothingToggle, &extendedGapToggle, &legacyMidiToggle, &loopDetectionLabel, &fluxButton,
                   &xrayButton, &helixButton, &helixBlendLabel, &helixBlendButtons[0], &helixBlendButtons[1], &helixBlendButtons[2],
                   &helixBlendButtons[3], &summaryLabel, &noteRangeSlider, &keyboard, &pathStatusLabel, &roundRobinToggle,
                   &roundRobinSetupButton, &filterClapToggle, &filterVst3Toggle, &filterAuToggle, &filterVst2Toggle,
                   &quarantineSelectedButton, &clapUiHalfScaleToggle, &middleCLabel, &middleCCombo, &loopAlgorithmCombo, &modeLabel });

    // F2. Source strip.
    R base (8, 5, w - 16, h - 9);
    takeTop (base, 6);
    const int y0 = base.getY();
    takeTop (base, r16 + 8);
    auto row = takeTop (base, 32).reduced (12, 0);
    sourceSegmentBounds = takeLeft (row, juce::jmin (row.getWidth(), juce::jlimit (268, 360, corvanta::roundToInt (0.2 * row.getWidth()))));
    {
        auto segment = sourceSegmentBounds;
        const int half = juce::jmax (118, sourceSegmentBounds.getWidth() / 2);
        hardwareSourceButton.setBounds (takeLeft (segment, juce::jmin (segment.getWidth(), half)));
        pluginSourceButton.setBounds (takeLeft (segment, juce::jmin (segment.getWidth(), half)));
    }
    gapLeft (row, 8);
    if (! hw)
    {
        scanPanelToggleButton.setBounds (takeRight (row, juce::jmin (row.getWidth(), 156)));
        row.removeFromRight (juce::jmin (8, row.getWidth()));
        pathStatusLabel.setBounds (row);
    }
    else
    {
        scanPanelToggleButton.setBounds ({});
        pathStatusLabel.setBounds (takeLeft (row, juce::jmin (row.getWidth(), juce::jlimit (300, 560, row.getWidth()))));
    }
    easySourceCardBounds = { 8, y0, w - 16, r16 + 40 };

    // F3. Plugin row or hardware rows.
    takeTop (base, 12);
    // The margins take 20 px of the height, which leaves 32 for the single plugin row, or 72 for
    // two hardware rows with 8 px between them.
    auto block = takeTop (base, hw ? 92 : 52).reduced (12, 10);
    emptyBounds ({ &layer1Label, &layer2Label, &layer2Chooser, &layer2ChooserButton, &layer2SearchButton, &loadLayer2Button,
                   &showLayer2UiButton, &layer2MixSlider, &layer1MixSlider, &secondLayerToggle, &pluginSearchButton,
                   &pluginSearchEditor, &pluginSearchCloseButton });
    pluginSearchCloseButton.setVisible (false);
    if (! hw)
    {
        row = takeTop (block, 32);
        const int width = row.getWidth();
        // About 30 per cent of the row, between 100 and 360. The 250 held back covers the gaps and
        // the two 96 px buttons after the chooser, 216 in all, with 34 to spare.
        pluginChooser.setBounds (takeLeft (row, juce::jmin (juce::jlimit (100, 360, corvanta::roundToInt (0.3 * width)),
                                                            juce::jmax (100, width - 250))));
        pluginChooserButton.setBounds (pluginChooser.getBounds());
        pluginChooserButton.toFront (false);
        gapLeft (row, 16);
        loadPluginButton.setBounds (takeLeft (row, 96));
        gapLeft (row, 8);
        showPluginUiButton.setBounds (takeLeft (row, 96));
        emptyBounds ({ &midiOutCombo, &audioInputCombo, &midiChannelCombo, &monitorToggle, &monoToggle, &refreshDevicesButton,
                       &monitorLabel, &monitorVolumeSlider, &testMidiAudioButton });
    }
    else
    {
        const int stripWidth = juce::jmin (block.getWidth(), 907);
        int left = 0, right = 0;
        computeHardwareRowSplit (stripWidth, monitorLabel, left, right);
        layoutHardwareDeviceRow (takeTop (block, 32).withWidth (juce::jmin (stripWidth, left)), midiOutCombo, audioInputCombo);
        takeTop (block, 8);
        layoutHardwareControlRow (takeTop (block, 32).withWidth (stripWidth), midiChannelCombo, monitorToggle, monoToggle,
                                  refreshDevicesButton, testMidiAudioButton, monitorLabel, monitorVolumeSlider);
        emptyBounds ({ &pluginChooser, &pluginChooserButton, &loadPluginButton, &showPluginUiButton });
    }

    // F4. Scan panel.
    takeTop (base, 12);
    if (panel)
    {
        scanPanelBounds = takeTop (base, r16 + 135);
        layoutScanPanel (scanPanelBounds);
        takeTop (base, 12);
    }

    // F5. Bottom block.
    auto bottom = base.removeFromBottom (juce::jmin (base.getHeight(), hdr + 328));
    {
        auto strip = takeTop (bottom, hdr + 52).reduced (12, 10);
        takeTop (strip, hdr);
        row = takeTop (strip, 32);
        nameLabel.setBounds ({});
        nameEditor.setBounds (takeLeft (row, 320));
        gapLeft (row, 8);
        noteSpacingLabel.setBounds (takeLeft (row, S (42)));
        noteSpacingCombo.setBounds (takeLeft (row, 70));
        semitonesLabel.setBounds (takeLeft (row, S (76)).withTrimmedTop (4));
        gapLeft (row, 8);
        middleCButtonsLabel.setBounds (takeLeft (row, S (54)).withTrimmedTop (4));
        middleCSegmentBounds = takeLeft (row, 120);
        auto segment = middleCSegmentBounds;
        middleCC3Button.setBounds (takeLeft (segment, 60).reduced (0, 3));
        middleCC4Button.setBounds (takeLeft (segment, 60).reduced (0, 3));
        gapLeft (row, 8);
        sustainLabel.setBounds (takeLeft (row, S (52)));
        sustainSlider.setBounds (row);
    }
    takeTop (bottom, 12);
    {
        auto strip = takeTop (bottom, 52).reduced (12, 10);
        // Built around the strip's centre so that the row keeps its 32 px even when the strip has
        // been squeezed.
        row = R (strip.getX(), strip.getCentreY() - 16, strip.getWidth(), 32);
        loopModeButton.setBounds (takeLeft (row, 92));
        oneShotButton.setBounds (takeLeft (row, 92));
        gapLeft (row, 8);
        startButton.setBounds (takeRight (row, 172));
        row.removeFromRight (juce::jmin (8, row.getWidth()));
        if (hw)
        {
            calibrateButton.setBounds (takeRight (row, 96));
            row.removeFromRight (juce::jmin (8, row.getWidth()));
            // A sixth of what is left of the row, between 96 and 148: with 720 px left the button
            // is 120 wide.
            noiseFloorButton.setBounds (takeRight (row, juce::jlimit (96, 148, juce::jmax (96, row.getWidth() / 6))));
            row.removeFromRight (juce::jmin (8, row.getWidth()));
        }
        statusLabel.setBounds (row);
    }
    takeTop (bottom, 12);
    {
        auto area = takeTop (bottom, 200).withTrimmedLeft (12).withTrimmedRight (12).withTrimmedTop (10);
        summaryLabel.setBounds (takeTop (area, 20));
        takeTop (area, 8);
        progressBar.setBounds (takeTop (area, 12));
        takeTop (area, 10);
        noteRangeSlider.setBounds (takeTop (area, 36));
        takeTop (area, 8);
        // The rows above take 94 of the 190 px, so the keyboard normally gets 96. It does not go
        // below 86, even if it then reaches past the area.
        keyboard.setBounds (area.withHeight (juce::jmax (86, area.getHeight())));
    }

    // F6.
    controlsGapBounds = base;
}
