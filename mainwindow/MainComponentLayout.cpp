// Layout and painting. This first pass shows the start screen: a dark header row with the
// navigation buttons and a light area with the product title and the drop hint. Every control
// not placed here is hidden.

#include "mainwindow/MainComponent.h"

namespace
{
constexpr int startHeaderHeight = 64;
}

void MainComponent::resized()
{
    const juce::Array<juce::Component*> headerRow { &tourHelpButton, &undoButton, &redoButton, &titleLabel, &headerHintLabel,
                                                    &newUploadButton, &newAutosampleButton, &newSessionButton, &homeButton,
                                                    &previewGainSlider, previewVolumeLowIcon.get(), previewVolumeHighIcon.get() };
    const juce::Array<juce::Component*> startScreen { &startTitleLabel, &startSubtitleLabel, &startDropHintLabel };

    for (auto* child : getChildren())
    {
        if (child == logoWhite.get() || child == logoDark.get() || headerRow.contains (child) || startScreen.contains (child))
            continue;
        // Floating widgets show and hide themselves.
        if (child == tooltipWindow.get() || child == &scrollIndexToast || child == &exportResultToast || child == &exportHintOverlay)
            continue;
        child->setVisible (false);
    }

    auto header = getLocalBounds().removeFromTop (startHeaderHeight).reduced (16, 14);
    const int rowH = header.getHeight();

    auto left = header.removeFromLeft (160);
    if (logoWhite != nullptr)
    {
        logoWhite->setVisible (true);
        logoWhite->setTransformToFit (left.toFloat().withSizeKeepingCentre ((float) left.getWidth(), 26.0f),
                                      juce::RectanglePlacement::xLeft | juce::RectanglePlacement::yMid);
    }
    titleLabel.setVisible (logoWhite == nullptr);
    titleLabel.setBounds (left);

    auto right = header.removeFromRight (std::min (header.getWidth(), 640));
    for (auto* b : { static_cast<juce::Component*> (&tourHelpButton), static_cast<juce::Component*> (&homeButton) })
    {
        b->setVisible (true);
        b->setBounds (right.removeFromRight (rowH));
        right.removeFromRight (8);
    }
    for (auto* b : { &newSessionButton, &newAutosampleButton, &newUploadButton })
    {
        b->setVisible (true);
        b->setBounds (right.removeFromRight (130));
        right.removeFromRight (8);
    }
    redoButton.setBounds (right.removeFromRight (rowH));
    undoButton.setBounds (right.removeFromRight (rowH));
    redoButton.setVisible (true);
    undoButton.setVisible (true);

    header.removeFromLeft (12);
    auto volume = header.removeFromRight (std::min (header.getWidth(), 220));
    previewVolumeLowIcon->setBounds (volume.removeFromLeft (18).withSizeKeepingCentre (18, 18));
    previewVolumeHighIcon->setBounds (volume.removeFromRight (22).withSizeKeepingCentre (22, 18));
    previewGainSlider.setBounds (volume.reduced (4, 4));
    headerHintLabel.setBounds (header);

    auto body = getLocalBounds().withTrimmedTop (startHeaderHeight);
    auto centre = body.withSizeKeepingCentre (std::min (body.getWidth() - 40, 900), 240);
    auto titleArea = centre.removeFromTop (90);
    if (logoDark != nullptr)
    {
        logoDark->setVisible (true);
        logoDark->setTransformToFit (titleArea.toFloat().reduced (0.0f, 12.0f), juce::RectanglePlacement::centred);
    }
    startTitleLabel.setVisible (logoDark == nullptr);
    startTitleLabel.setBounds (titleArea);
    startSubtitleLabel.setBounds (centre.removeFromTop (40));
    centre.removeFromTop (30);
    startDropHintLabel.setBounds (centre.removeFromTop (60));

    layoutEditorKeyboardButton();
}

void MainComponent::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xfff5f3ef));
    g.setColour (juce::Colour (0xff1b1b1d));
    g.fillRect (getLocalBounds().removeFromTop (startHeaderHeight));

    if (samples.empty() && ! autosamplerShown)
    {
        auto drop = startDropHintLabel.getBounds().expanded (24, 16).toFloat();
        g.setColour (juce::Colour (0xff9a9aa2));
        juce::Path outline;
        outline.addRoundedRectangle (drop, 12.0f);
        const float dashes[] = { 6.0f, 5.0f };
        juce::Path dashed;
        juce::PathStrokeType (1.5f).createDashedStroke (dashed, outline, dashes, 2);
        g.fillPath (dashed);
    }
}

void MainComponent::paintOverChildren (juce::Graphics& g)
{
    if (! isBusy() && ! editorJobRunning)
        return;
    g.setColour (juce::Colour (0x99000000));
    g.fillRect (getLocalBounds());
    g.setColour (juce::Colours::white);
    g.setFont (juce::Font (16.0f, juce::Font::bold));
    g.drawText (getBusyMessage(), getLocalBounds(), juce::Justification::centred, true);
}

void MainComponent::visibilityChanged() {}

void MainComponent::parentHierarchyChanged() {}

void MainComponent::lookAndFeelChanged()
{
    repaint();
}
