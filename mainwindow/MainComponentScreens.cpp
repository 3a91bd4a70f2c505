// Header state refreshers: the two-state button pairs, the chevron and the Expert header's tabs.

#include "mainwindow/MainComponent.h"

#include <utility>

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

//==================================================================================================
// The editor and the inline autosampler.

void MainComponent::startAudioDevicesOnce()
{
    if (std::exchange (audioDevicesStarted, true))
        return;
    // JACK's client library must not open or close clients on two threads of one process at once:
    // a scan's short-lived client closed while another thread's client opens can leave the
    // library's lock with a cancelled thread, and every later JACK call of the process, this
    // window's message thread among them, then waits for ever. So the Autosampler's devices (on
    // this thread) open only once the editor's output (on its own thread) has landed.
    playbackEngine.onInitLanded = [this] {
        openAutosamplerDevicesIfWaiting();
        // Steps held while a Reconnect opened the editor's output go on.
        if (autosampler != nullptr)
            autosampler->resumeRealtimeDeviceSteps();
    };
    autosamplerDevicesWaiting = true;
    playbackEngine.startAudioInitAsync();
    if (playbackEngine.getInitState() != AudioInitState::Initialising)
        openAutosamplerDevicesIfWaiting();
}

void MainComponent::openAutosamplerDevicesIfWaiting()
{
    if (! std::exchange (autosamplerDevicesWaiting, false) || autosampler == nullptr)
        return;
    if (autosamplerShown)
    {
        // The user is on the screen: its devices are wanted now.
        autosampler->startRealtimeDevices();
        autosampler->ensurePreviewAudioAttachedForPluginPath();
        return;
    }
    // Nobody waits for them yet: one short step per turn, so the window keeps answering while
    // they open; whatever needs them first finishes the steps.
    autosampler->startRealtimeDevicesInSteps();
}

void MainComponent::openAutosampler()
{
    startAudioDevicesOnce();
    closeEditorScreenKeyboard();
    playbackEngine.stop();
    stopLiveVoices();
    setLivePlayActive (false);

    headerCollapsed = true;
    updateHeaderCollapseChevron();

    if (autosampler != nullptr)
    {
        autosampler->setEasyWorkflowMode (! expertMode);
        juce::String algorithm = "helix";
        if (expertMode)
        {
            algorithm = loopCreatorAlgorithm == 0 ? "flux" : loopCreatorAlgorithm == 2 ? "helix" : "xray";
        }
        else
        {
            // Easy renders always loop with full Helix, as the Easy editor does.
            loopCreatorAlgorithm = 2;
            helixAssistPercent = 100;
            helixAssistSlider.setValue (100, juce::dontSendNotification);
            globalCrossfadeSlider.setValue (0, juce::dontSendNotification);
            updateLoopCreatorControls();
        }
        autosampler->setLoopFindAlgorithm (algorithm);
        autosampler->helixBlendPreset = juce::jlimit (1, 4, helixBlendPreset);
        autosampler->refreshLoopModeControls();
        autosampler->refreshSummaryRow();
        // While the editor's output still opens, the preview device follows once it has landed.
        if (! autosamplerDevicesWaiting)
            autosampler->ensurePreviewAudioAttachedForPluginPath();
    }

    autosamplerShown = true;
    openSelectedMidiInputs();
    updateMidiRouteStatus();
    resized();
    repaint();
}

void MainComponent::closeAutosampler()
{
    playbackEngine.stop();
    stopLiveVoices();

    if (autosampler != nullptr)
    {
        const int id = autosampler->loopAlgorithmCombo.getSelectedId();
        loopCreatorAlgorithm = id == 1 ? 0 : id == 2 ? 1 : 2;
        if (loopCreatorAlgorithm == 2)
            globalCrossfadeSlider.setValue (0, juce::dontSendNotification);

        helixBlendPreset = juce::jlimit (1, 4, autosampler->helixBlendPreset);
        for (auto& s : samples)
            if (s.helixMode || s.helixManualPending)
                s.helixBlendPreset = helixBlendPreset;
        for (auto& card : cards)
            if (card->sample().helixMode || card->sample().helixManualPending)
            {
                card->rebuildLoopPreview();
                card->refreshFromModel();
            }
        updateLoopCreatorControls();
    }

    autosamplerShown = false;
    if (autosampler != nullptr)
        autosampler->setVisible (false);
    headerCollapsed = false;
    updateHeaderCollapseChevron();

    setLivePlayActive (true);
    updateMidiRouteStatus();
    resized();
    repaint();
}

//==================================================================================================
// Look-and-feel.

void MainComponent::lookAndFeelChanged()
{
    // A new look-and-feel brings its own colours; these two keep the program's.
    nameEditor.setColour (juce::TextEditor::backgroundColourId, juce::Colour (0xff2a2a2e));
    nameEditor.setColour (juce::TextEditor::outlineColourId, juce::Colour (0xff444448));
    nameEditor.setColour (juce::TextEditor::textColourId, juce::Colour (0xfff0f0f2));
    nameEditor.setColour (juce::TextEditor::focusedOutlineColourId, juce::Colour (0xff4a9aea));
    exportZipButton.setColour (juce::TextButton::buttonColourId, juce::Colour (0xffea580c));
    exportZipButton.setColour (juce::TextButton::buttonOnColourId, juce::Colour (0xffc2410c));
    exportZipButton.setColour (juce::TextButton::textColourOffId, juce::Colours::white);
    exportZipButton.setColour (juce::TextButton::textColourOnId, juce::Colours::white);
    repaint();
}
