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

class AudioMidiPrefsTab : public juce::Component
{
public:
    AudioMidiPrefsTab (AutosamplerComponent* autosampler, PlaybackEngine& engine);
    void resized() override;
    void fillMidiOutputs();
    void onMidiOutputChanged();

    AutosamplerComponent* autosampler;
    PlaybackEngine& engine;
    juce::StringArray midiOutputIdentifiers;

    juce::Label title, audioNote, midiTitle, midiNote, footer;
    juce::TextButton reconnectButton { "Reconnect audio" };
    juce::ComboBox midiOutputChoice;
    juce::AudioDeviceSelectorComponent deviceSelector;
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
