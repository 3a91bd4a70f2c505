// The layout pass: which screen shows, the header's height, its top row, the collapsed header,
// the content area of each screen and the start screen's geometry, which painting reads back.
// The expanded header bodies live in MainComponentHeaderLayout.cpp.

#include "mainwindow/MainComponent.h"

#include "mainwindow/MainComponentLayoutSupport.h"
#include "mainwindow/MainWindowResources.h"

using namespace corvanta::layout;

namespace
{
/** Runs `last` when the scope ends, also when it is left by an exception. */
struct RunLast
{
    std::function<void()> last;
    ~RunLast()
    {
        if (last)
            last();
    }
};
} // namespace

juce::Rectangle<int> MainComponent::contentAreaBounds() const
{
    const int w = std::min (getWidth(), 1900);
    return { (getWidth() - w) / 2, 0, w, getHeight() };
}

bool MainComponent::isStartScreenCondition() const
{
    return samples.empty() && ! isBusy() && ! editorJobRunning.load() && ! autosamplerShown;
}

int MainComponent::headerHeightForState() const
{
    if (headerCollapsed)
        return isStartScreenCondition() ? 45 : 73;
    if (expertMode)
        return expertHeaderLayoutVersion == 2 ? 219 : 295;
    return 156;
}

void MainComponent::setExpertHeaderLayoutVersion (int version)
{
    expertHeaderLayoutVersion = juce::jlimit (0, 2, version);
}

std::vector<juce::Component*> MainComponent::headerBodyControls()
{
    return { &nameLabel, &nameEditor, &applyNameButton,
             &exportLabel, &exportTargetCombo, &exportFormatCombo, &exportTailCombo, &tailLabel, &peakLabel, &exportPeakSlider,
             &loopOnReleaseLabel, &loopOnReleaseToggle, &loopOnlyLabel, &loopOnlyToggle, &exportZipButton,
             &livePlayToggle, &liveModeLabel, &liveModeCombo, &fadeInToggle, &fadeOutToggle, &attackLabel, &attackSlider,
             &releaseLabel, &releaseSlider, &roundRobinToggle, &reverbLabel, &reverbOffButton, &reverbLowButton,
             &reverbMidButton, &reverbHighButton, &reverbCombo,
             &loopAlgorithmLabel, &fluxButton, &xrayButton, &helixButton, &captureModeLabel, &loopModeButton,
             &oneShotModeButton, &batchSnapshotsLabel, &batchSnapshotButton1, &batchSnapshotButton2, &batchSnapshotButton3,
             &batchSnapshotButton4, &batchSnapshotResetButton, &helixAmountLabel, &helixAssistSlider, &helixBlendLabel,
             &helixBlendButton1, &helixBlendButton2, &helixBlendButton3, &helixBlendButton4, &globalCrossfadeLabel,
             &globalCrossfadeSlider, &curveEqualButton, &curveSmoothButton, &curveLateButton, &curveLinearButton,
             &releaseTailToggle, &expertHeaderTabs, &loopDetectionPaneButton, &livePlayTabButton,
             &midiInLabel, &midiInCombo, &rescanMidiButton, &livePlayPaneButton };
}

void MainComponent::setHeaderButtonLook (bool startScreen)
{
    if (startScreen)
    {
        for (auto* b : { &newUploadButton, &newAutosampleButton })
        {
            b->setButtonText ({});
            b->setColour (juce::TextButton::buttonColourId, juce::Colour (0));
            b->setColour (juce::TextButton::buttonOnColourId, juce::Colour (0));
            b->setColour (juce::TextButton::textColourOffId, juce::Colour (0));
        }
        return;
    }
    newUploadButton.setButtonText ("New Upload");
    newAutosampleButton.setButtonText ("New Autosample");
    for (auto* b : { &newUploadButton, &newAutosampleButton })
    {
        b->setColour (juce::TextButton::buttonColourId, juce::Colour (0xff2a2a2e));
        b->setColour (juce::TextButton::buttonOnColourId, juce::Colour (0xff3a3a3e));
        b->setColour (juce::TextButton::textColourOffId, juce::Colour (0xfff0f0f2));
    }
}

void MainComponent::resized()
{
    {
        // Applied when the pass ends, after the keyboard button: only what changed is touched.
        const PlannedLayout::Pass pass (layoutPlan);
        // The keyboard button is placed last on every path, also when a step throws.
        RunLast keyboardButtonLast { [this] { layoutEditorKeyboardButton(); } };
        layoutPassBody();
        // The notice and the result toast float over whichever screen the pass laid out: the start
        // screen and the Autosampler return early from it, and a notice shown there (files left
        // out, a crash recovered while the window was still at its first size) must follow the
        // window as it does over the cards.
        layoutFloatingNotices();
    }
    // Every change of screen lays the window out: a tour whose screen went ends here, before a
    // click can reach what its spotlight now lights on the new screen.
    if (guidedTours != nullptr)
        guidedTours->endTourIfItsScreenWent();
}

void MainComponent::layoutPassBody()
{
    // 1-2. The autosampler shows again only on its own screen; the start screen folds the header.
    if (autosampler != nullptr)
        layoutPlan.setVisible (*autosampler, false);
    if (isStartScreenCondition())
        headerCollapsed = true;

    // 3. Logo, title and the always-present header buttons.
    if (logoWhite != nullptr)
        layoutPlan.setVisible (*logoWhite, true);
    if (logoDark != nullptr)
        layoutPlan.setVisible (*logoDark, false);
    layoutPlan.setVisible (titleLabel, logoWhite == nullptr);
    for (auto* c : std::initializer_list<juce::Component*> { &headerHintLabel, &newUploadButton, &newAutosampleButton,
                                                             &easyButton, &expertButton })
        layoutPlan.setVisible (*c, true);
    // The start screen has no chevron: hidden before the top row places the screen's own cluster.
    const bool startScreenShown = isStartScreenCondition();
    layoutPlan.setVisible (headerCollapseButton, ! startScreenShown);
    newSessionButton.setButtonText ("New Session");
    layoutPlan.hideEmpty (newSessionButton);

    // 4. The header body's default visibility; the designs below refine it.
    for (auto* c : headerBodyControls())
        layoutPlan.setVisible (*c, true);
    layoutPlan.setVisible (loopOnlyToggle, expertMode);
    for (auto* c : std::initializer_list<juce::Component*> { &livePlayPaneButton, &livePlayToggle, &reverbCombo,
                                                             &loopDetectionPaneButton, &livePlayTabButton })
        layoutPlan.setVisible (*c, false);
    for (auto* c : std::initializer_list<juce::Component*> { &captureModeLabel, &loopModeButton, &oneShotModeButton })
        layoutPlan.hideEmpty (*c);
    // Controls the later steps never place start hidden, so no design leaves them at a stale spot.
    for (auto* c : std::initializer_list<juce::Component*> { &tailLabel, &loopOnlyLabel, &loopOnReleaseLabel, &roundRobinToggle,
                                                             &batchSnapshotsLabel, &batchSnapshotButton1, &batchSnapshotButton2,
                                                             &batchSnapshotButton3, &batchSnapshotButton4, &batchSnapshotResetButton,
                                                             &releaseTailToggle, &expertHeaderTabs })
        layoutPlan.setVisible (*c, false);
    headerDividers.clear();

    // 5. Header geometry.
    auto content = contentAreaBounds();
    auto header = content.removeFromTop (headerHeightForState());
    auto bodyArea = content;
    const auto topRow = header.removeFromTop (44);
    const float s = topRowScale (topRow.getWidth());

    // 6. Top row.
    layoutTopRow (topRow, s, startScreenShown);

    // 7-8. Header body.
    if (headerCollapsed)
        layoutCollapsedHeader (header, s);
    else
        layoutExpandedHeader (header);

    // 9. Content rectangle; the nudge buttons take part in no screen of this layout.
    bodyArea.removeFromTop (8);
    const auto contentRect = bodyArea.reduced (16, 0);
    for (auto* b : { &nudgeStartMinus1Button, &nudgeStartPlus1Button, &nudgeEndMinus1Button, &nudgeEndPlus1Button,
                     &nudgeStartMinus5Button, &nudgeStartPlus5Button, &nudgeEndMinus5Button, &nudgeEndPlus5Button })
        layoutPlan.hideEmpty (*b);

    // The card column is shown, hidden and placed at once, not planned: what follows in the pass
    // reads it (the card layout, the undo buttons, the keyboard button).
    const std::initializer_list<juce::Component*> editorAreaControls { &sampleEditorLabel, &sampleInfoLabel, &exportSizeEstimateLabel,
                                                                       &loopModeLabel, &importLoopModeCombo, &findLoopButton,
                                                                       &applyToAllButton, &layerCombo, &sampleList,
                                                                       &focusedWaveform, &scrollIndexToast };
    const std::initializer_list<juce::Component*> focusedSampleTools { &playFullButton, &playFromStartButton, &loopPreviewButton,
                                                                       &crossfadeLabel, &crossfadeValueLabel, &crossfadeSlider,
                                                                       &crossfadeCurveCombo, &seamlessMatchLabel, &zoomLabel, &zoomSlider };
    const auto hideStartScreenLabels = [this] {
        for (auto* c : std::initializer_list<juce::Component*> { logoDark.get(), &startTitleLabel, &versionLabel,
                                                                 &startSubtitleLabel, &startDropHintLabel })
            if (c != nullptr)
                layoutPlan.setVisible (*c, false);
    };

    // 10. The autosampler screen.
    if (autosamplerShown && autosampler != nullptr)
    {
        startDropArea = newUploadCardArea = newAutosampleCardArea = {};
        setHeaderButtonLook (false);
        layoutPlan.setVisible (headerCollapseButton, true);
        layoutPlan.setVisible (tourHelpButton, true);
        hideStartScreenLabels();
        for (auto* c : editorAreaControls)
            layoutPlan.setVisible (*c, false);
        cardsViewport.setVisible (false);
        layoutPlan.setVisible (batchStatsLabel, false);
        layoutPlan.setVisible (*autosampler, true);
        layoutPlan.setBounds (*autosampler, contentRect);
        layoutGuidedTours();
        updateUndoRedoButtons();
        return;
    }

    // 11. Nothing loaded: the start screen, or a job that has not delivered samples yet.
    if (samples.empty())
    {
        for (auto* c : std::initializer_list<juce::Component*> { &nameLabel, &nameEditor, &applyNameButton, &exportLabel,
                                                                 &exportTargetCombo, &exportFormatCombo, &exportTailCombo, &peakLabel,
                                                                 &exportPeakSlider, &loopOnReleaseToggle, &exportZipButton,
                                                                 &globalCrossfadeLabel, &globalCrossfadeSlider, &curveEqualButton,
                                                                 &curveSmoothButton, &curveLateButton, &curveLinearButton,
                                                                 &easyButton, &expertButton })
            layoutPlan.setVisible (*c, true);
        for (auto* c : editorAreaControls)
            layoutPlan.setVisible (*c, false);
        cardsViewport.setVisible (false);
        for (auto* c : focusedSampleTools)
            layoutPlan.setVisible (*c, false);
        layoutPlan.setVisible (batchStatsLabel, false);

        if (startScreenShown)
        {
            headerCollapsed = true;
            updateHeaderCollapseChevron();
            layoutPlan.setVisible (headerCollapseButton, false);
            layoutStartScreen (contentRect);
            layoutPlan.setVisible (startSubtitleLabel, true);
            layoutPlan.setVisible (startDropHintLabel, true);
            layoutPlan.setVisible (startTitleLabel, logoDark == nullptr);
            for (auto* c : std::initializer_list<juce::Component*> { &easyButton, &expertButton, &midiInLabel, &midiInCombo,
                                                                     &rescanMidiButton, &livePlayToggle })
                layoutPlan.setVisible (*c, false);
        }
        else
        {
            startDropArea = newUploadCardArea = newAutosampleCardArea = {};
            headerCollapsed = false;
            updateHeaderCollapseChevron();
            layoutPlan.setVisible (headerCollapseButton, true);
            setHeaderButtonLook (false);
            hideStartScreenLabels();
        }

        layoutPlan.hideEmpty (newSessionButton);
        if (headerCollapsed)
        {
            for (auto* c : headerBodyControls())
                layoutPlan.setVisible (*c, false);
            layoutPlan.setVisible (headerHintLabel, false);
            layoutPlan.setVisible (batchStatsLabel, false);
            auto row = header.reduced (std::max (8, scaled (10, s)), 1);
            const int h = std::max (24, row.getHeight() - 2);
            layoutPlan.setBounds (livePlayToggle, {});
            layoutPlan.setBounds (rescanMidiButton, row.removeFromRight (std::max (64, scaled (70, s))).withHeight (h));
            row.removeFromRight (std::max (6, scaled (8, s)));
            layoutPlan.setBounds (midiInCombo, row.withHeight (h));
        }
        else if (! expertMode)
        {
            for (auto* c : easyHiddenExpertControls())
                layoutPlan.hideEmpty (*c);
            layoutPlan.hideEmpty (loopOnReleaseLabel);
            layoutPlan.hideEmpty (loopOnReleaseToggle);
            for (auto* c : std::initializer_list<juce::Component*> { &nameLabel, &nameEditor, &applyNameButton })
                layoutPlan.setVisible (*c, true);
        }
        updateUndoRedoButtons();
        return;
    }

    // 12. The editor.
    startDropArea = newUploadCardArea = newAutosampleCardArea = {};
    updateHeaderCollapseChevron();
    layoutPlan.setVisible (headerCollapseButton, true);
    setHeaderButtonLook (false);
    hideStartScreenLabels();
    for (auto* c : editorAreaControls)
        layoutPlan.setVisible (*c, false);
    for (auto* c : focusedSampleTools)
        layoutPlan.setVisible (*c, false);
    layoutPlan.setVisible (easyButton, true);
    layoutPlan.setVisible (expertButton, true);
    cardsViewport.setVisible (true);

    layoutPlan.hideEmpty (exportSizeEstimateLabel);
    updateExportSizeEstimate();

    layoutPlan.hideEmpty (sampleList);
    cardsViewport.setBounds (contentRect);
    layoutCardsScrollToast();
    sampleList.updateContent();

    for (auto* c : std::initializer_list<juce::Component*> { &nameLabel, &nameEditor, &applyNameButton, &exportLabel,
                                                             &exportTargetCombo, &exportFormatCombo, &exportTailCombo, &peakLabel,
                                                             &exportPeakSlider, &loopOnReleaseToggle, &exportZipButton,
                                                             &globalCrossfadeLabel, &globalCrossfadeSlider, &curveEqualButton,
                                                             &curveSmoothButton, &curveLateButton, &curveLinearButton,
                                                             &newAutosampleButton })
        layoutPlan.setVisible (*c, true);
    layoutPlan.setVisible (newSessionButton, false);
    layoutSampleCards();

    if (headerCollapsed)
    {
        for (auto* c : headerBodyControls())
            layoutPlan.setVisible (*c, false);
        layoutPlan.setVisible (midiInCombo, true);
        layoutPlan.setVisible (rescanMidiButton, true);
        layoutPlan.setVisible (headerHintLabel, false);
        layoutPlan.setVisible (batchStatsLabel, false);
        layoutPlan.setBounds (livePlayToggle, {});
        auto row = header.reduced (std::max (8, scaled (10, s)), 1);
        const int h = std::max (24, row.getHeight() - 2);
        const int rescanW = std::max (64, scaled (70, s));
        const int gap = std::max (6, scaled (8, s));
        const int midiW = std::min (380, std::max (120, row.getWidth() - gap - rescanW));
        layoutPlan.setBounds (midiInCombo, row.removeFromLeft (midiW).withHeight (h));
        row.removeFromLeft (gap);
        layoutPlan.setBounds (rescanMidiButton, row.removeFromLeft (rescanW).withHeight (h));
    }
    else if (! expertMode)
    {
        for (auto* c : easyHiddenExpertControls())
            layoutPlan.hideEmpty (*c);
        for (auto* c : std::initializer_list<juce::Component*> { &nameLabel, &nameEditor, &applyNameButton })
            layoutPlan.setVisible (*c, true);
    }

    layoutGuidedTours();

    updateUndoRedoButtons();
}

std::vector<juce::Component*> MainComponent::easyHiddenExpertControls()
{
    return { &globalCrossfadeLabel, &globalCrossfadeSlider, &curveEqualButton, &curveSmoothButton, &curveLateButton,
             &curveLinearButton, &livePlayToggle, &liveModeLabel, &liveModeCombo, &fadeInToggle, &fadeOutToggle,
             &attackLabel, &attackSlider, &releaseLabel, &releaseSlider, &roundRobinToggle, &reverbLabel, &reverbOffButton,
             &reverbLowButton, &reverbMidButton, &reverbHighButton, &reverbCombo, &loopAlgorithmLabel, &fluxButton,
             &xrayButton, &helixButton, &captureModeLabel, &loopModeButton, &oneShotModeButton, &batchSnapshotsLabel,
             &batchSnapshotButton1, &batchSnapshotButton2, &batchSnapshotButton3, &batchSnapshotButton4,
             &batchSnapshotResetButton, &helixAmountLabel, &helixAssistSlider, &helixBlendLabel, &helixBlendButton1,
             &helixBlendButton2, &helixBlendButton3, &helixBlendButton4, &loopOnlyLabel, &loopOnlyToggle, &releaseTailToggle };
}

void MainComponent::layoutTopRow (juce::Rectangle<int> topRow, float s, bool startScreenShown)
{
    const auto r = [s] (int n) { return scaled (n, s); };
    const int rowY = topRow.getY() + 7;

    // 1. Title or logo.
    const juce::Rectangle<int> title (topRow.getX() + r (16), topRow.getY() + 10, std::max (72, r (100)), 24);
    if (logoWhite == nullptr)
    {
        layoutPlan.setBounds (titleLabel, title);
        titleLabel.setJustificationType (juce::Justification::centredLeft);
    }
    else
    {
        logoWhite->setTransformToFit (title.toFloat(), juce::RectanglePlacement::xLeft | juce::RectanglePlacement::yMid);
        layoutPlan.setBounds (titleLabel, {});
    }

    // 2. Easy / Expert.
    juce::Rectangle<int> group (topRow.getX() + r (130), rowY, std::max (120, r (160)), 30);
    const int segment = std::max (58, group.getWidth() / 2);
    layoutPlan.setBounds (easyButton, group.removeFromLeft (segment));
    layoutPlan.setBounds (expertButton, group.removeFromLeft (segment));

    // 3. The two large buttons at the right.
    const int wA = std::max (120, r (150));
    layoutPlan.setBounds (newAutosampleButton, topRow.getRight() - std::max (8, r (14)) - wA, rowY, wA, 30);
    const int wU = std::max (82, r (110));
    layoutPlan.setBounds (newUploadButton, layoutPlan.getBounds (newAutosampleButton).getX() - std::max (6, r (6)) - wU, rowY, wU, 30);

    // 4. Home, tour, chevron, undo and redo, centred between the mode pair and the upload button;
    // the start screen places its own cluster instead. Each button is placed once a pass: a shown
    // component that moves asks the window system whether the window is minimised.
    const int wChevron = std::max (28, r (36));
    const int wTour = std::max (26, r (32));
    const int wButton = std::max (26, r (32));
    const int gap = std::max (4, r (6));
    const int clusterWidth = wTour + 3 * wButton + 4 * gap + wChevron;
    const int left = layoutPlan.getBounds (expertButton).getRight() + std::max (4, r (6));
    const int limit = layoutPlan.getBounds (newUploadButton).getX() - std::max (4, r (6));
    const int homeX = clusterX (left, limit, clusterWidth);
    const int tourX = homeX + wButton + gap;
    const int chevronX = tourX + wTour + gap;
    const int undoX = chevronX + wChevron + gap;
    const juce::Rectangle<int> redo (undoX + wButton + gap, rowY, wButton, 30);
    if (startScreenShown)
    {
        layoutStartScreenCluster (topRow, s);
    }
    else
    {
        layoutPlan.setVisible (homeButton, true);
        homeButton.setEnabled (true);
        layoutPlan.setBounds (homeButton, homeX, rowY, wButton, 30);
        layoutPlan.setBounds (tourHelpButton, tourX, rowY, wTour, 30);
        layoutPlan.setBounds (headerCollapseButton, chevronX, rowY, wChevron, 30);
        layoutPlan.setBounds (undoButton, undoX, rowY, wButton, 30);
        layoutPlan.setBounds (redoButton, redo);
    }

    // 5. Preview volume, only when the slider and both glyphs fit.
    const int pad = std::max (6, r (10));
    const int g = std::max (4, r (6));
    const int icon = std::max (16, r (22));
    // Where the editor's cluster ends, on the start screen too.
    const int leftX = redo.getRight() + std::max (4, r (6)) + pad;
    const int rightX = layoutPlan.getBounds (newUploadButton).getX() - pad;
    const int minW = std::max (150, r (220));
    const int maxW = std::max (minW, r (320));
    const int sliderX = leftX + icon + g;
    const int available = (rightX - icon - g) - sliderX;
    // Each is placed once: a component of the shown window that moves asks the window system
    // whether the window is minimised, so an empty place first and the same place again after
    // would cost two round trips a layout for nothing.
    juce::Rectangle<int> lowIcon, slider, highIcon;
    if (available >= minW)
    {
        const int width = clampLoFirst (available, minW, maxW);
        const int end = sliderX + width;
        if (end + icon + g <= rightX + 1 && previewVolumeLowIcon != nullptr && previewVolumeHighIcon != nullptr)
        {
            lowIcon = { leftX, rowY, icon, 30 };
            slider = { sliderX, rowY, width, 30 };
            highIcon = { end + g, rowY, icon, 30 };
        }
    }
    if (previewVolumeLowIcon != nullptr)
        layoutPlan.setBounds (*previewVolumeLowIcon, lowIcon);
    layoutPlan.setBounds (previewGainSlider, slider);
    if (previewVolumeHighIcon != nullptr)
        layoutPlan.setBounds (*previewVolumeHighIcon, highIcon);

    // 6.
    layoutPlan.setBounds (newSessionButton, {});
    layoutPlan.setVisible (newAutosampleButton, true);
}

void MainComponent::layoutStartScreenCluster (juce::Rectangle<int> topRow, float s)
{
    const auto r = [s] (int n) { return scaled (n, s); };
    const int rowY = topRow.getY() + 7;
    const int wHome = std::max (26, r (32));
    const int wTour = std::max (26, r (32));
    const int gap = std::max (4, r (6));
    const int clusterWidth = wTour + 3 * wHome + 3 * gap;
    const int left = layoutPlan.getBounds (expertButton).getRight() + std::max (4, r (6));
    const int limit = topRow.getRight()
                      - (std::max (8, r (14)) + std::max (6, r (6)) + std::max (120, r (150)) + std::max (82, r (110)) + std::max (4, r (6)));
    const int x = clusterX (left, limit, clusterWidth);
    layoutPlan.setVisible (homeButton, true);
    homeButton.setEnabled (true);
    layoutPlan.setBounds (homeButton, x, rowY, wHome, 30);
    layoutPlan.setVisible (tourHelpButton, true);
    layoutPlan.setBounds (tourHelpButton, x + wHome + gap, rowY, wTour, 30);
    layoutPlan.setBounds (headerCollapseButton, {});
    const int undoX = x + wHome + gap + wTour + gap;
    layoutPlan.setBounds (undoButton, undoX, rowY, wHome, 30);
    layoutPlan.setBounds (redoButton, undoX + wHome + gap, rowY, wHome, 30);
}

void MainComponent::layoutStartScreen (juce::Rectangle<int> c)
{
    const auto a = c.reduced (120, 24).reduced (24, 26);
    const int columnW = std::max (620, a.getWidth() - 400);
    juce::Rectangle<int> column (a.getCentreX() - columnW / 2, a.getCentreY() - a.getHeight() / 2, columnW, a.getHeight());
    column.removeFromTop (std::max (0, (column.getHeight() - 502) / 2));

    const auto titleRow = column.removeFromTop (48);
    versionLabel.setText (programVersionString(), juce::dontSendNotification);
    // The version sits just after the word-mark; a wider logo than the usual one pushes it right
    // rather than letting the two overlap.
    int versionX = titleRow.getCentreX() + 120;
    if (logoDark != nullptr)
    {
        const auto fitted = juce::RectanglePlacement (juce::RectanglePlacement::centred)
                                .appliedTo (logoDark->getDrawableBounds(), titleRow.toFloat());
        versionX = std::max (versionX, (int) std::ceil (fitted.getRight()) + 6);
    }
    layoutPlan.setBounds (versionLabel, clampLoFirst (versionX, titleRow.getX(), titleRow.getRight() - 132),
                            titleRow.getY() + 12, 132, std::max (20, titleRow.getHeight() - 12));
    layoutPlan.setVisible (versionLabel, true);
    layoutPlan.toFront (versionLabel);
    if (logoDark == nullptr)
    {
        layoutPlan.setBounds (startTitleLabel, titleRow);
    }
    else
    {
        layoutPlan.setVisible (*logoDark, true);
        logoDark->setTransformToFit (titleRow.toFloat(), juce::RectanglePlacement::centred);
        layoutPlan.setBounds (startTitleLabel, {});
    }

    column.removeFromTop (10);
    layoutPlan.setBounds (startSubtitleLabel, column.removeFromTop (32));
    column.removeFromTop (22);

    const auto cardsRow = column.removeFromTop (166);
    const int cardW = std::max (260, (cardsRow.getWidth() - 28) / 2);
    const int cx = cardsRow.getCentreX();
    newUploadCardArea = { cx - cardW - 14, cardsRow.getY(), cardW, 166 };
    newAutosampleCardArea = { cx + 14, cardsRow.getY(), cardW, 166 };
    setHeaderButtonLook (true);
    layoutPlan.setVisible (newUploadButton, true);
    layoutPlan.setVisible (newAutosampleButton, true);
    layoutPlan.setBounds (newUploadButton, newUploadCardArea);
    layoutPlan.setBounds (newAutosampleButton, newAutosampleCardArea);

    column.removeFromTop (18);
    startDropArea = column.removeFromTop (170);
    layoutPlan.setBounds (startDropHintLabel, startDropArea.reduced (16, 16));
}

void MainComponent::layoutCollapsedHeader (juce::Rectangle<int> header, float s)
{
    rescanMidiButton.setButtonText (expertMode ? "Rescan" : juce::String (juce::CharPointer_UTF8 ("\xe2\x86\xbb")));
    rescanMidiButton.setTooltip (expertMode ? juce::String() : juce::String ("Rescan MIDI devices"));

    for (auto* c : headerBodyControls())
        if (c != &midiInCombo && c != &rescanMidiButton)
            layoutPlan.hideEmpty (*c);
    layoutPlan.hideEmpty (headerHintLabel);
    layoutPlan.hideEmpty (batchStatsLabel);

    if (isStartScreenCondition())
    {
        layoutPlan.hideEmpty (midiInCombo);
        layoutPlan.hideEmpty (rescanMidiButton);
        return;
    }
    layoutPlan.setVisible (midiInCombo, true);
    layoutPlan.setVisible (rescanMidiButton, true);
    auto row = header.reduced (std::max (8, scaled (10, s)), 1);
    const int h = std::max (24, row.getHeight() - 2);
    const int rescanW = expertMode ? std::max (64, scaled (70, s)) : std::max (28, scaled (32, s));
    const int gap = std::max (6, scaled (8, s));
    const int midiW = std::min (380, std::max (120, row.getWidth() - gap - rescanW));
    layoutPlan.setBounds (midiInCombo, row.removeFromLeft (midiW).withHeight (h));
    row.removeFromLeft (gap);
    layoutPlan.setBounds (rescanMidiButton, row.removeFromLeft (rescanW).withHeight (h));
}

//==================================================================================================
// Floating widgets placed by the pass.

void MainComponent::showCardsScrollToast()
{
    if (! cardsViewport.isVisible() || cards.size() < 2)
        return;
    const int y = cardsViewport.getViewPositionY();
    int top = 8;
    int found = -1, remembered = 0;
    for (int i = 0; i < (int) cards.size(); ++i)
    {
        const int h = cards[(size_t) i]->getHeight();
        if (h <= 0)
            continue;
        if (y < top + h)
        {
            found = i;
            break;
        }
        remembered = i;
        top += h + 8;
    }
    if (found < 0)
        found = remembered;
    scrollIndexToast.setText ("Sample " + juce::String (found + 1) + " of " + juce::String ((int) cards.size()));
    // Through the plan: the view scrolls during a layout pass too, when the pass moves the cards.
    layoutPlan.setVisible (scrollIndexToast, true);
    layoutCardsScrollToast();
    scrollToastHideTimer.startTicks (CardsScrollToastHideTimer::ticks);
}

void MainComponent::layoutCardsScrollToast()
{
    if (! cardsViewport.isVisible())
    {
        layoutPlan.setVisible (scrollIndexToast, false);
        return;
    }
    const auto v = cardsViewport.getBounds();
    const auto toast = layoutPlan.getBounds (scrollIndexToast);
    const int w = std::max (0, std::min (v.getWidth() - 20, toast.getWidth()));
    layoutPlan.setBounds (scrollIndexToast, v.getX() + v.getWidth() / 2 - w / 2, v.getY() + 10, w, toast.getHeight());
    if (layoutPlan.isVisible (scrollIndexToast))
    {
        layoutPlan.toFront (scrollIndexToast);
        if (layoutPlan.isVisible (editorKeyboardButton))
            layoutPlan.toFront (editorKeyboardButton);
        keepTourInFront();
    }
}

void MainComponent::keepTourInFront()
{
    // A showing tour goes back over the window's toasts, which raise themselves as they appear.
    if (guidedTours != nullptr)
        if (auto* overlay = guidedTours->onboardingOverlay.get(); overlay != nullptr && overlay->isVisible())
            layoutPlan.toFront (*overlay);
}

void MainComponent::layoutExportResultToast()
{
    exportResultToast.setTopLeftPosition (getWidth() - 20 - exportResultToast.getWidth(), getHeight() - 20 - exportResultToast.getHeight());
    layoutPlan.toFront (exportResultToast);
    keepTourInFront();
}

void MainComponent::layoutFloatingNotices()
{
    if (exportResultToast.isVisible())
        layoutExportResultToast();
    if (exportHintOverlay.isVisible())
        layoutExportHintOverlay();
}

void MainComponent::layoutExportHintOverlay()
{
    const auto area = getLocalBounds().reduced (24);
    layoutPlan.setBounds (exportHintOverlay, layoutPlan.getBounds (exportHintOverlay).withCentre (area.getCentre()));
    layoutPlan.toFront (exportHintOverlay);
    keepTourInFront();
}

void MainComponent::layoutHeaderBatchStats (juce::Rectangle<int> row, bool showStats)
{
    headerHintLabel.setFont (juce::Font (14.5f));
    const int h = std::min (row.getHeight(), 22);
    if (showStats && ! samples.empty())
        updateExportSizeEstimate();
    // A badge without an estimate would be an empty blue box.
    if (showStats && ! samples.empty() && batchStatsLabel.getText().isNotEmpty())
    {
        const auto border = batchStatsLabel.getBorderSize();
        const int textW = (int) std::ceil (batchStatsLabel.getFont().getStringWidthFloat (batchStatsLabel.getText()));
        const int statsW = std::min (row.getWidth(), textW + border.getLeftAndRight() + 2);
        auto stats = row.removeFromRight (statsW);
        layoutPlan.setVisible (batchStatsLabel, true);
        layoutPlan.setBounds (batchStatsLabel, stats.withSizeKeepingCentre (stats.getWidth(), h));
        // Over the status text it ends. Raised only when under it: raised on every layout, it would
        // change places with the keyboard button, which raises itself over the cards, and each
        // move repaints both.
        if (getIndexOfChildComponent (&batchStatsLabel) < getIndexOfChildComponent (&headerHintLabel))
            layoutPlan.toFront (batchStatsLabel);
        row.removeFromRight (std::min (8, row.getWidth()));
    }
    else
    {
        layoutPlan.hideEmpty (batchStatsLabel);
    }
    layoutPlan.setBounds (headerHintLabel, row.withSizeKeepingCentre (row.getWidth(), h));
}

void MainComponent::visibilityChanged() { guidedTours->postAutoStartIfPending(); }

void MainComponent::parentHierarchyChanged()
{
    // The window system raises and activates the window on every button press before the press
    // reaches a component. A window that raises itself again for the same press asks the X
    // server four more times (the user time, a sync, the input focus and the window's
    // attributes) before the click is handled, each a wait for the server on a busy machine.
    if (auto* window = dynamic_cast<juce::TopLevelWindow*> (getTopLevelComponent()); window != nullptr)
        window->setBroughtToFrontOnMouseClick (false);
    guidedTours->postAutoStartIfPending();
}
