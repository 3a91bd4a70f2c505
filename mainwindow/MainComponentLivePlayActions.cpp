// The Expert header's Live Play pane: the envelope and fade switches, round robin and reverb. They
// only copy their settings into the playback engine (MIDI IN, Rescan and the live MODE belong with
// live play itself, MainComponentLivePlay.cpp).

#include "mainwindow/MainComponent.h"

void MainComponent::onLiveFadeToggled() { pushLivePlaySettingsToEngine(); }
void MainComponent::onLiveEnvelopeChanged() { pushLivePlaySettingsToEngine(); }
void MainComponent::onLivePlayRoundRobinToggled() { livePlayRoundRobinEnabled = roundRobinToggle.getToggleState(); }

void MainComponent::onReverbButtonClicked (int reverb)
{
    reverbCombo.setSelectedId (reverb + 1, juce::dontSendNotification);
    refreshLivePlayModeButtonColours();
    pushLivePlaySettingsToEngine();
}
