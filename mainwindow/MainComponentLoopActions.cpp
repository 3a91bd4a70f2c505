// The header's loop section: the loop creator, the Helix amount and blend, the crossfade controls
// and the release tail; then the loop commands of the focused sample, the previews and the
// focused waveform's marker drag. Message thread only; loops render synchronously on the cards.

#include "mainwindow/MainComponent.h"
#include "mainwindow/WindowHelpers.h"

#include "base/Arithmetic.h"

namespace
{
using corvanta::windowhelpers::setStatusText;

using corvanta::windowhelpers::hasLoop;
bool isHelixDriven (const SampleModel& s) { return s.helixMode || s.helixManualPending; }

void rerender (SampleCardComponent& card)
{
    card.rebuildLoopPreview();
    card.refreshFromModel();
}
} // namespace

//==================================================================================================
// Loop creator, Helix and crossfade.

void MainComponent::selectLoopCreatorAlgorithm (int algorithm)
{
    // Steps 4 and 6 both refresh every card: one refresh (and a layout where one is due) each.
    const SampleCardComponent::RefreshScope refreshOnce (&cardsContainer);
    loopCreatorAlgorithm = juce::jlimit (0, 2, algorithm);
    if (loopCreatorAlgorithm == 2)
        globalCrossfadeSlider.setValue (0, juce::dontSendNotification);

    for (auto& s : samples)
    {
        if (! hasLoop (s))
            continue;
        switch (loopCreatorAlgorithm)
        {
            case 0:
                s.fluxMode = true;
                s.helixMode = false;
                s.helixManualPending = false;
                s.crossfadeCurve = "linear";
                s.crossfadeSamples = 0;
                break;
            case 1:
                s.fluxMode = false;
                s.helixManualPending = false;
                s.helixMode = false;
                s.crossfadeCurve = "linear";
                break;
            default:
                s.fluxMode = false;
                s.helixManualPending = false;
                s.helixMode = true;
                s.crossfadeSamples = 0;
                s.helixAssistPercent = helixAssistPercent;
                s.helixBlendPreset = helixBlendPreset;
                break;
        }
    }

    if (loopCreatorAlgorithm == 1)
    {
        crossfadeCurveCombo.setSelectedId (2, juce::dontSendNotification);
        curveEqualButton.setToggleState (false, juce::dontSendNotification);
        curveSmoothButton.setToggleState (false, juce::dontSendNotification);
        curveLateButton.setToggleState (false, juce::dontSendNotification);
        curveLinearButton.setToggleState (true, juce::dontSendNotification);
        globalCrossfadeSlider.setValue (50, juce::dontSendNotification);
        applyGlobalCrossfade (false);
    }

    for (auto& card : cards)
    {
        if (hasLoop (card->sample()))
            card->rebuildLoopPreview();
        card->refreshFromModel();
        card->repaint();
    }

    static const char* const names[] = { "Flux", "X-ray", "Helix" };
    setStatusText (headerHintLabel, "Loop creator set to " + juce::String (names[loopCreatorAlgorithm]) + ".");
    updateLoopCreatorControls();
    resized();
    repaint();
}

void MainComponent::onHelixAssistChanged()
{
    if (loopControlsSyncGuard)
        return;
    helixAssistPercent = juce::jlimit (0, 100, corvanta::roundToInt (helixAssistSlider.getValue()));
    for (auto& s : samples)
        if (isHelixDriven (s))
        {
            s.helixAssistPercent = helixAssistPercent;
            s.helixBlendPreset = helixBlendPreset;
        }

    for (auto& card : cards)
    {
        if (! isHelixDriven (card->sample()))
            continue;
        if (helixAssistDragActive)
        {
            // While dragging only the numbers follow; every loop renders once, at the drag end.
            card->helixAmountSlider.setValue (helixAssistPercent, juce::dontSendNotification);
            card->helixAmountValueLabel.setText (juce::String (helixAssistPercent) + "%", juce::dontSendNotification);
            card->helixAmountSlider.repaint();
            card->helixAmountValueLabel.repaint();
        }
        else
        {
            rerender (*card);
        }
    }
    focusedWaveform.repaint();
}

void MainComponent::onHelixAssistDragStarted() { helixAssistDragActive = true; }

void MainComponent::onHelixAssistDragEnded()
{
    helixAssistDragActive = false;
    if (loopControlsSyncGuard)
        return;
    for (auto& card : cards)
        if (isHelixDriven (card->sample()))
            rerender (*card);
    focusedWaveform.repaint();
}

void MainComponent::selectHelixBlendPreset (int preset)
{
    const SampleCardComponent::RefreshScope refreshOnce (&cardsContainer);
    helixBlendPreset = juce::jlimit (1, 4, preset);
    for (auto& s : samples)
        if (isHelixDriven (s))
            s.helixBlendPreset = helixBlendPreset;
    for (auto& card : cards)
        if (isHelixDriven (card->sample()))
            rerender (*card);
    focusedWaveform.repaint();
    updateLoopCreatorControls();
}

void MainComponent::onGlobalCrossfadeChanged()
{
    setStatusLine ("Global Crossfade: " + juce::String (juce::roundToInt (globalCrossfadeSlider.getValue())) + "%");
    applyGlobalCrossfade (false);
}
void MainComponent::onGlobalCrossfadeDragEnded() { applyGlobalCrossfade (true); }

void MainComponent::onCrossfadeCurveComboChanged()
{
    if (selectedSampleIndex < 0 || selectedSampleIndex >= (int) samples.size())
        return;
    const int id = crossfadeCurveCombo.getSelectedId();
    samples[(size_t) selectedSampleIndex].crossfadeCurve = id == 2 ? "linear" : id == 3 ? "smooth" : id == 4 ? "late" : "equal";
    updateSampleInfoPanel();
}

void MainComponent::selectCrossfadeEnvelope (const juce::String& curveName)
{
    const SampleCardComponent::RefreshScope refreshOnce (&cardsContainer);
    const auto curve = curveName.trim().toLowerCase();
    for (auto& s : samples)
        s.crossfadeCurve = curve;
    for (auto& card : cards)
        rerender (*card);
    const std::pair<juce::TextButton*, const char*> buttons[] = {
        { &curveEqualButton, "equal" }, { &curveSmoothButton, "smooth" }, { &curveLateButton, "late" }, { &curveLinearButton, "linear" }
    };
    for (const auto& [button, name] : buttons)
        button->setToggleState (curve == name, juce::dontSendNotification);
    setStatusText (headerHintLabel, "Crossfade envelope: " + curve);
    updateSampleInfoPanel();
    repaint();
}

void MainComponent::onReleaseTailToggled()
{
    const SampleCardComponent::RefreshScope refreshOnce (&cardsContainer);
    for (auto& card : cards)
        rerender (*card);
    repaint();
}

//==================================================================================================
// Loop commands, previews and the focused waveform.

juce::String previewBlockedText (AudioInitState state, const juce::String& engineError)
{
    switch (state)
    {
        case AudioInitState::Ready:
            return {};
        case AudioInitState::Idle:
        case AudioInitState::Initialising:
            return "Preview cannot play: the audio output is still opening.";
        case AudioInitState::Failed:
        case AudioInitState::TimedOut:
            break;
    }
    const auto reason = engineError.trim();
    return "Preview cannot play: " + (reason.isNotEmpty() ? reason : juce::String ("no audio output is open."))
           + " Use Reconnect in Settings > Preferences > Audio & MIDI.";
}

bool MainComponent::previewOutputReady()
{
    startAudioDevicesOnce();
    const auto blocked = previewBlockedText (playbackEngine.getInitState(), playbackEngine.getLastError());
    if (blocked.isEmpty())
        return true;
    // Nothing would pull the audio: leave no button lit and no playhead standing still.
    playbackEngine.stop();
    liveMarkShown = false;
    for (auto& card : cards)
        card->setPlaybackState (0, false);
    updateHeaderPreviewButtons();
    setStatusLine (blocked);
    // The status line is hidden with a collapsed header: the notice at the bottom shows always.
    showExportNotice ("Preview cannot play", blocked.fromFirstOccurrenceOf ("Preview cannot play: ", false, false));
    return false;
}

void MainComponent::togglePreview (int mode)
{
    if (mode == 2 && ! playFromStartButton.isEnabled())
        return;
    if (playbackEngine.isPlaying() && playbackEngine.playbackMode() == mode)
    {
        playbackEngine.stop();
    }
    else if (previewOutputReady())
    {
        // What plays is the loop as it stands, not a preview still rendering.
        if (auto* card = cardForSampleIndex (selectedSampleIndex))
            card->ensureLoopPreviewCurrent();
        playbackEngine.source.startPlayback ((PlaybackMode) mode);
    }
    updateHeaderPreviewButtons();
    watchPreviewEnd();
}

void MainComponent::watchPreviewEnd()
{
    if (playbackEngine.isPreviewDue() || playbackEngine.isAnyVoiceSounding())
        previewEndWatch.startTimer (50);
}

void MainComponent::PreviewEndWatch::timerCallback()
{
    auto& m = owner;
    // A sounding note keeps its card's mark, released or not: the mark goes with the sound.
    if (m.playbackEngine.isAnyVoiceSounding())
        return;
    const bool previewDue = m.playbackEngine.isPreviewDue();
    if (m.liveMarkShown)
    {
        // The last note has faded: the cards show what the engine plays now, which is the
        // preview the notes held back, if one is left.
        m.liveMarkShown = false;
        const bool playing = m.playbackEngine.isPlaying();
        const int mode = m.playbackEngine.playbackMode();
        const auto* previewed = m.playbackEngine.currentSample();
        for (auto& card : m.cards)
        {
            const bool shows = playing && &card->sample() == previewed;
            if (card->thisCardPlaying || shows)
                card->setPlaybackState (mode, shows);
        }
        m.updateHeaderPreviewButtons();
    }
    // A preview paused for an edit plays again once the edit ends: its card keeps its mark.
    if (previewDue)
        return;
    stopTimer();
    const int mode = m.playbackEngine.playbackMode();
    for (auto& card : m.cards)
        if (card->thisCardPlaying)
            card->setPlaybackState (mode, false);
    m.updateHeaderPreviewButtons();
}

void MainComponent::onZoomChanged() { focusedWaveform.setZoom ((float) zoomSlider.getValue()); }

