// The header's mode switches: Easy / Expert, the Expert panes and the chevron (Loop / One Shot
// belong with the capture mode of the editor list).
// Each changes the main window's state, tells the cards, the playback engine and the inline
// autosampler, and lays the window out again.

#include "mainwindow/MainComponent.h"

namespace
{
/** The Expert header shows `tab` (0 Live Play, 1 Loop Detection) in both header designs. */
void showExpertPane (MainComponent& mc, int tab)
{
    mc.livePlayPaneShown = tab == 0;
    mc.expertHeaderTabIndex = tab;
    mc.expertHeaderTabs.setCurrentTabIndex (tab, false);
    mc.updateExpertHeaderPaneButtons();
}

void setCardsExpert (std::vector<std::unique_ptr<SampleCardComponent>>& cards, bool expert)
{
    for (auto& card : cards)
        card->setExpertMode (expert);
}
} // namespace

void MainComponent::switchToEasyMode()
{
    // The header update and the mode switch both refresh every card: once each, at the end.
    const SampleCardComponent::RefreshScope refreshOnce (&cardsContainer);
    // Easy always loops with full Helix: the controls that would say otherwise are hidden there.
    expertMode = false;
    loopCreatorAlgorithm = 2;
    helixAssistPercent = 100;
    helixAssistSlider.setValue (100, juce::dontSendNotification);
    globalCrossfadeSlider.setValue (0, juce::dontSendNotification);
    if (autosampler != nullptr)
    {
        autosampler->setEasyWorkflowMode (true);
        autosampler->setLoopFindAlgorithm ("helix");
    }
    if (autosamplerShown && autosampler != nullptr)
        autosampler->setVisible (true);
    if (! autosamplerShown)
    {
        headerCollapsed = false;
        updateHeaderCollapseChevron();
    }
    updateLoopCreatorControls();
    updateEasyExpertButtons();
    setCardsExpert (cards, false);
    layoutSampleCards();
    resized();
    repaint();
}

void MainComponent::switchToExpertMode()
{
    const SampleCardComponent::RefreshScope refreshOnce (&cardsContainer);
    expertMode = true;
    showExpertPane (*this, 1);
    updateEasyExpertButtons();
    if (autosampler != nullptr)
        autosampler->setEasyWorkflowMode (false);
    if (autosamplerShown && autosampler != nullptr)
        autosampler->setVisible (true);
    if (! autosamplerShown)
    {
        headerCollapsed = false;
        updateHeaderCollapseChevron();
    }
    setCardsExpert (cards, true);
    layoutSampleCards();
    resized();
    repaint();
}

void MainComponent::showLoopDetectionPane()
{
    showExpertPane (*this, 1);
    resized();
    repaint();
}

void MainComponent::showLivePlayPane()
{
    showExpertPane (*this, 0);
    resized();
    repaint();
}

void MainComponent::toggleHeaderCollapsed()
{
    headerCollapsed = ! headerCollapsed;
    updateHeaderCollapseChevron();
    resized();
    repaint();
}
