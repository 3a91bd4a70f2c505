// Header state refreshers: the two-state button pairs, the chevron and the Expert header's tabs.

#include "mainwindow/MainComponent.h"

void MainComponent::updateEasyExpertButtons()
{
    easyButton.setEnabled (true);
    expertButton.setEnabled (true);
    colourSegmentButton (easyButton, ! expertMode);
    colourSegmentButton (expertButton, expertMode);
    easyButton.setToggleState (! expertMode, juce::dontSendNotification);
    expertButton.setToggleState (expertMode, juce::dontSendNotification);
}

void MainComponent::updateLoopOneShotButtons()
{
    colourSegmentButton (loopModeButton, loopModeEnabled);
    colourSegmentButton (oneShotModeButton, ! loopModeEnabled);
    loopModeButton.repaint();
    oneShotModeButton.repaint();
}

void MainComponent::updateHeaderCollapseChevron()
{
    if (headerCollapseButton.collapsed != headerCollapsed)
    {
        headerCollapseButton.collapsed = headerCollapsed;
        headerCollapseButton.repaint();
    }
}

void MainComponent::updateExpertHeaderPaneButtons()
{
    if (expertHeaderLayoutVersion == 2)
    {
        expertHeaderTabs.setCurrentTabIndex (juce::jlimit (0, 2, expertHeaderTabIndex), false);
        updateExpertHeaderTabColours();
        return;
    }
    colourSegmentButton (livePlayTabButton, livePlayPaneShown);
    colourSegmentButton (loopDetectionPaneButton, ! livePlayPaneShown);
}

void MainComponent::updateExpertHeaderTabColours()
{
    const int count = expertHeaderTabs.getNumTabs();
    if (expertHeaderLayoutVersion != 2 || count == 0)
        return;
    const int t = juce::jlimit (0, count - 1, expertHeaderTabIndex);
    bool changed = false;
    for (int i = 0; i < count; ++i)
    {
        const juce::Colour colour (i == t ? 0xff354a62 : 0xff24242c);
        if (expertHeaderTabs.getTabBackgroundColour (i) != colour)
        {
            expertHeaderTabs.setTabBackgroundColour (i, colour);
            changed = true;
        }
    }
    if (changed)
        expertHeaderTabs.repaint();
}

void MainComponent::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    if (source != &expertHeaderTabs)
        return;
    const int i = expertHeaderTabs.getCurrentTabIndex();
    if (i >= 0 && i <= 2)
    {
        expertHeaderTabIndex = i;
        livePlayPaneShown = i == 0;
    }
    updateExpertHeaderTabColours();
    resized();
    repaint();
}
