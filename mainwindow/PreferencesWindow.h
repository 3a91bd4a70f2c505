#pragma once

// The Preferences window: a non-modal desktop window with the tabs "Audio & MIDI", "UI scale",
// "Loop" and "Privacy". Every control acts at once except the loop range, which "Apply" stores.
// The main window owns the one open window; the window and its callbacks hold only safe
// references back to it. Message thread only.

#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

class AutosamplerComponent;
class MainComponent;
class PlaybackEngine;

class AudioMidiPrefsTab : public juce::Component, private juce::Timer, private juce::ComponentListener
{
public:
    AudioMidiPrefsTab (AutosamplerComponent* autosampler, PlaybackEngine& engine);
    ~AudioMidiPrefsTab() override;
    void resized() override;
    void fillMidiOutputs();
    void onMidiOutputChanged();

    /** The device selector works on the engine's device manager, which a start attempt rebuilds
        on its own thread: it exists only while no attempt holds the device lock. Builds it when
        the lock is free now (never waits for it); false when an attempt still runs. */
    bool tryBuildDeviceSelector();
    /** "Reconnect audio": the selector goes before the engine's new attempt starts and comes back
        once that attempt has let go of the device. */
    void reconnect();

    AutosamplerComponent* autosampler;
    PlaybackEngine& engine;
    juce::StringArray midiOutputIdentifiers;

    /** The least room the device selector is left between the MIDI choice and the footer: below
        it the tab's rows scroll as a whole and the selector shows at its own full height. */
    static constexpr int minimumSelectorRoom = 160;

    // The rows, in a view that scrolls them as a whole when the tab is too short for them.
    juce::Viewport tabView;
    juce::Component rowsHolder;
    juce::Label title, audioNote, midiTitle, midiNote, footer;
    juce::TextButton reconnectButton { "Reconnect audio" };
    juce::ComboBox midiOutputChoice;
    juce::Label deviceWaitLabel;
    // The framework's selector sizes its own height to its controls (more of them once a device
    // is open); it scrolls inside the room between the MIDI choice and the footer instead of
    // running over the footer and out of the tab.
    juce::Viewport deviceSelectorView;
    std::unique_ptr<juce::AudioDeviceSelectorComponent> deviceSelector;

private:
    void timerCallback() override;
    /** The selector grew or shrank (a device opened, its advanced settings shown): the rows follow. */
    void componentMovedOrResized (juce::Component&, bool wasMoved, bool wasResized) override;
    void layOutRows (int width, int height);
};

class UiScalePrefsTab : public juce::Component
{
public:
    UiScalePrefsTab (float uiScale, float textScaleFactor, std::function<void (float)> onScale, std::function<void (float)> onTextSize);
    void resized() override;
    void onScaleChosen();
    void onTextSizeChosen();
    void onResetTo100();

    std::function<void (float)> scaleCallback, textSizeCallback;
    juce::Label title, secondary, textSizeLabel;
    juce::ComboBox scaleChoice, textSizeChoice;
    juce::TextButton resetButton { "Reset to 100%" };
};

class LoopPrefsTab : public juce::Component
{
public:
    LoopPrefsTab();
    void resized() override;
    void updateRangeLabel();
    void updateStatus();
    void onRangeDragged();
    void onApply();
    void onResetDefaults();

    /** The thumbs after a drag: the moved thumb stops 30 points from the other, within 30..95. */
    static std::pair<double, double> constrainRange (double a, double b, double lastStart, double lastEnd);

    double lastStartPct = 40.0, lastEndPct = 85.0, savedStartPct = 40.0, savedEndPct = 85.0;
    juce::Label title, intro, rangeCaption, rangeReadout, status, notes;
    juce::Slider rangeSlider { juce::Slider::TwoValueHorizontal, juce::Slider::NoTextBox };
    juce::TextButton applyButton { "Apply" };
    juce::TextButton resetButton { "Reset to defaults (40 % - 85 %)" };
};

class PrivacyPrefsTab : public juce::Component, private juce::Timer
{
public:
    PrivacyPrefsTab();
    ~PrivacyPrefsTab() override;
    void resized() override;
    void updateStatus();
    void onConsentToggled();
    void timerCallback() override;

    juce::Label title, body, status, contentsNote, processorNote;
    juce::ToggleButton consentToggle { "Send anonymous crash reports to help improve Corvanta" };
};

class PreferencesContent : public juce::Component
{
public:
    PreferencesContent (AutosamplerComponent* autosampler, PlaybackEngine& engine, float uiScale, float textScaleFactor,
                        std::function<void (float)> onScale, std::function<void (float)> onTextSize);
    ~PreferencesContent() override;
    void resized() override;

    juce::TabbedComponent tabs { juce::TabbedButtonBar::TabsAtTop };
    std::unique_ptr<AudioMidiPrefsTab> audioMidiTab;
    std::unique_ptr<UiScalePrefsTab> uiScaleTab;
    std::unique_ptr<LoopPrefsTab> loopTab;
    std::unique_ptr<PrivacyPrefsTab> privacyTab;
};

class PreferencesWindow : public juce::DialogWindow
{
public:
    PreferencesWindow (MainComponent& owner, PreferencesContent* content);

    void closeButtonPressed() override;
    void userTriedToCloseWindow() override;
    bool escapeKeyPressed() override;

    PreferencesContent* getContent() const { return dynamic_cast<PreferencesContent*> (getContentComponent()); }

private:
    void close();
    juce::Component::SafePointer<juce::Component> owner;
};
