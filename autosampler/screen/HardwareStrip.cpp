/*
 * Keeps the chosen MIDI output and audio input in the shared user settings, and places the strip's
 * controls in rows whose height and width the caller supplies. The load functions return empty
 * strings when there are no user settings, and the save functions then store nothing. For the
 * control row, the split into a left and a right part is worked out first, the buttons then fill
 * the left part, and the monitor group gets what remains. Each layout function takes its row by
 * value and cuts pieces from its own copy, so the caller's rectangle is unchanged.
 */
#include "autosampler/screen/HardwareStrip.h"

#include "base/Settings.h"

#include <cmath>

namespace
{
// Runs `write` before returning, so callers can let their lambdas capture arguments by reference.
// Without user settings `write` is not called and the caller is not told.
void storeSetting (const std::function<void (juce::PropertiesFile&)>& write)
{
    auto& props = sharedApplicationProperties();
    if (auto* user = props.getUserSettings())
    {
        write (*user);
        saveSettingsIfNeeded (*user);
    }
}

// An empty caption is measured as "Monitor" so the group keeps a sensible width, and the result is
// rounded up so a fraction of a pixel cannot cut the text.
int monitorTextWidth (const juce::Label& label)
{
    const auto text = label.getText().isEmpty() ? juce::String ("Monitor") : label.getText();
    return (int) std::ceil (label.getFont().getStringWidthFloat (text));
}
} // namespace

void saveHardwareMidiOutIdentifier (const juce::String& identifier)
{
    // The key must stay the same as in loadHardwareMidiOutIdentifier(), or the load finds no value
    // and returns an empty string.
    storeSetting ([&] (juce::PropertiesFile& f) { f.setValue ("autosamplerHardwareMidiOutIdentifier", identifier); });
}

juce::String loadHardwareMidiOutIdentifier()
{
    auto* user = sharedApplicationProperties().getUserSettings();
    return user != nullptr ? user->getValue ("autosamplerHardwareMidiOutIdentifier") : juce::String();
}

void saveHardwareAudioInputSelection (const juce::String& type, const juce::String& device)
{
    // Both values go through one callback, so a single save covers the type and the device
    // together.
    storeSetting ([&] (juce::PropertiesFile& f)
    {
        f.setValue ("autosamplerHardwareAudioInputType", type);
        f.setValue ("autosamplerHardwareAudioInputDevice", device);
    });
}

std::pair<juce::String, juce::String> loadHardwareAudioInputSelection()
{
    auto* user = sharedApplicationProperties().getUserSettings();
    if (user == nullptr)
        return {};
    return { user->getValue ("autosamplerHardwareAudioInputType"), user->getValue ("autosamplerHardwareAudioInputDevice") };
}

void layoutHardwareDeviceRow (juce::Rectangle<int> row, juce::Component& midiOutCombo, juce::Component& audioInputCombo)
{
    // The audio input gets about four thirds of an even half. For a 600 px row, a is 296 and b is
    // 395, so the MIDI output gets 600 - 395 - 8 = 197 and the audio input the last 395. In a
    // narrow row the MIDI output's 100 px minimum wins: at 200 px it takes 100 and leaves 92.
    const int w = row.getWidth();
    const int a = juce::jmax (1, (w - 8) / 2);
    const int b = juce::jmax (140, (int) std::lround ((double) a * 1.3333334));
    const int m = juce::jmin (w, juce::jmax (100, w - b - 8));
    midiOutCombo.setBounds (row.removeFromLeft (m));
    row.removeFromLeft (juce::jmin (8, row.getWidth()));
    audioInputCombo.setBounds (row);
}

int monitorGroupPreferredWidth (const juce::Label& monitorLabel)
{
    const int t = monitorTextWidth (monitorLabel);
    // Caption, 8 px gap and 156 px for the slider: 72 + 8 + 156 = 236, or (t + 14) + 8 + 156 = t +
    // 178 for a longer caption. The 72 and 14 must match layoutMonitorGroup().
    return t + 14 > 72 ? t + 178 : 236;
}

void computeHardwareRowSplit (int rowWidth, const juce::Label& monitorLabel, int& leftWidth, int& rightWidth)
{
    rightWidth = juce::jlimit (176, 340, monitorGroupPreferredWidth (monitorLabel));
    leftWidth = rowWidth - rightWidth - 8;
    // The buttons want 420 px plus the gap, so the monitor side shrinks first, down to 168. With a
    // short caption in a 600 px row, right falls from 236 to 172 and left becomes 420.
    if (rowWidth - rightWidth < 428)
    {
        rightWidth = juce::jmax (168, rowWidth - 428);
        leftWidth = rowWidth - rightWidth - 8;
    }
    // This minimum can make the two widths and the gap exceed the row. At 300 px they are 160, 8
    // and 168, so callers must cap them.
    leftWidth = juce::jmax (160, leftWidth);
}

void layoutHardwareButtons (juce::Rectangle<int> row, juce::Component& midiChannelCombo, juce::Component& monitorToggle,
                            juce::Component& monoToggle, juce::Component& refreshDevicesButton, juce::Component& testMidiAudioButton)
{
    // Captures the row by reference, so each call starts where the last one ended.
    auto take = [&row] (juce::Component& c, int width)
    {
        c.setBounds (row.removeFromLeft (juce::jmin (row.getWidth(), width)).withHeight (32));
        row.removeFromLeft (juce::jmin (8, row.getWidth()));
    };
    take (midiChannelCombo, 62);
    take (monitorToggle, 102);
    take (monoToggle, 90);
    const int r = juce::jmax (0, row.getWidth());
    // Refresh and Test share the rest equally. With 420 px, 278 go to the first three controls and
    // their gaps, leaving 142 and so 67 each. An odd spare pixel stays unused, and under 10 px
    // both get no width.
    const int half = r >= 9 ? (r - 8) / 2 : 0;
    refreshDevicesButton.setBounds (row.removeFromLeft (juce::jmin (r, half)).withHeight (32));
    row.removeFromLeft (juce::jmin (8, row.getWidth()));
    testMidiAudioButton.setBounds (row.removeFromLeft (juce::jmin (row.getWidth(), half)).withHeight (32));
}

void layoutMonitorGroup (juce::Rectangle<int> row, juce::Label& monitorLabel, juce::Slider& monitorVolumeSlider)
{
    const int t = monitorTextWidth (monitorLabel);
    auto label = row.removeFromLeft (juce::jmin (row.getWidth(), juce::jmax (72, t + 14)));
    // The caption sits 4 px lower but ends at the row's bottom edge; a row under 5 px high gives
    // it no height.
    monitorLabel.setBounds (label.getX(), label.getY() + 4, label.getWidth(), row.getHeight() < 5 ? 0 : row.getHeight() - 4);
    row.removeFromLeft (juce::jmin (8, row.getWidth()));
    monitorVolumeSlider.setBounds (row.withHeight (32));
    monitorVolumeSlider.setTextBoxStyle (juce::Slider::TextBoxRight, false, 52, 28);
}

void layoutHardwareControlRow (juce::Rectangle<int> row, juce::Component& midiChannelCombo, juce::Component& monitorToggle,
                               juce::Component& monoToggle, juce::Component& refreshDevicesButton, juce::Component& testMidiAudioButton,
                               juce::Label& monitorLabel, juce::Slider& monitorVolumeSlider)
{
    int left = 0, right = 0;
    const int w = row.getWidth();
    computeHardwareRowSplit (w, monitorLabel, left, right);
    // Caps the left part at the real row. The monitor group then gets the true remainder rather
    // than `right`: a 300 px row leaves it 132, and one of 160 px or less leaves it nothing.
    const int l = juce::jmin (w, left);
    layoutHardwareButtons (row.removeFromLeft (l), midiChannelCombo, monitorToggle, monoToggle, refreshDevicesButton, testMidiAudioButton);
    row.removeFromLeft (juce::jmin (8, w - l));
    layoutMonitorGroup (row, monitorLabel, monitorVolumeSlider);
}

void setCalibrateButtonTextForSource (juce::Button& button, bool hardware)
{
    if (hardware)
    {
        button.setButtonText ("Input Check");
        button.setTooltip ("Tests the lowest, middle, and highest notes of the selected MIDI range at velocity 127 (not every step), "
                           "measures peaks, adjusts input trim toward -1 dBFS, and estimates latency. Click again to stop if it takes "
                           "too long. Use if autosamples are too quiet or clip.");
    }
    else
    {
        button.setButtonText ("Calibrate v127");
        button.setTooltip ("Plays each note in the selected MIDI range at MIDI velocity 127, measures the instrument output (including "
                           "a dual-layer mix if enabled), and sets input trim so peaks land near -1 dBFS. Run before autosampling if "
                           "levels are much too low or hot.");
    }
    // The on and off colours are equal, so the button looks the same in either toggle state and
    // for either source.
    button.setColour (juce::TextButton::buttonColourId, juce::Colour (0xfff7f6f3));
    button.setColour (juce::TextButton::buttonOnColourId, juce::Colour (0xfff7f6f3));
    button.setColour (juce::TextButton::textColourOffId, juce::Colour (0xff1a1a18));
    button.setColour (juce::TextButton::textColourOnId, juce::Colour (0xff1a1a18));
}
