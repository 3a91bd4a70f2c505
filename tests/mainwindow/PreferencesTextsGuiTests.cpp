/*
 * Builds the tabs of the Preferences window and compares what their controls hold with literal
 * expected values, so changing a wording, font size or colour in a tab means changing it here too.
 * Labels go through one table: a test lists its rows and a shared checker reads the live controls.
 * The contents of choice boxes are flattened to id and text pairs and compared as whole lists.
 * Three tabs are built on their own, while the audio and MIDI tab is reached through the main
 * window's menu command. The fixture puts a temporary user data folder in place before a test body
 * builds anything.
 */
#include "base/MainMenuCommand.h"
#include "base/Settings.h"
#include "common/TestSupport.h"
#include "mainwindow/MainComponent.h"
#include "mainwindow/PreferencesWindow.h"

#include <gtest/gtest.h>

#include <vector>

// What each Preferences tab says and how: every label's text, font and colour, the choices' items
// and tooltips, as a user reads them in the window.

namespace
{
// One expected label. The pointer is borrowed from a tab that must outlive the check, and it is
// dereferenced without a null test.
struct LabelRow
{
    // Printed with a failure, since the rows share one set of checks and the line number alone
    // would not tell which label is wrong.
    const char* what;
    juce::Label* label;
    juce::String text;
    float height;
    bool bold, italic;
    // Alpha comes first, then red, green and blue: 0xfff0f0f2 is an opaque near-white.
    juce::uint32 colour;
};

// Uses EXPECT throughout, so a wrong label does not stop the rows after it and one run reports
// every mismatch.
void checkLabels (const std::vector<LabelRow>& rows)
{
    for (const auto& r : rows)
    {
        EXPECT_EQ (r.label->getText(), r.text) << r.what;
        const auto font = r.label->getFont();
        EXPECT_FLOAT_EQ (font.getHeight(), r.height) << r.what;
        EXPECT_EQ (font.isBold(), r.bold) << r.what;
        EXPECT_EQ (font.isItalic(), r.italic) << r.what;
        // Compares the colour the label resolves to, whether it was set on the label itself or
        // comes from its look and feel.
        EXPECT_EQ (r.label->findColour (juce::Label::textColourId), juce::Colour (r.colour)) << r.what;
    }
}

// Pairs of item id and text in list order, so one comparison covers the number of items, their
// order, ids and wording.
std::vector<std::pair<int, juce::String>> itemsOf (const juce::ComboBox& box)
{
    std::vector<std::pair<int, juce::String>> items;
    for (int i = 0; i < box.getNumItems(); ++i)
        items.emplace_back (box.getItemId (i), box.getItemText (i));
    return items;
}

struct PreferencesTexts : ::testing::Test
{
    // Must stay above dataFolder, whose initialiser takes a path from it; destruction runs the
    // other way, so the override ends before the folder object goes.
    corvanta::test::TempFolder temp;
    ScopedUserDataFolderForTesting dataFolder { temp.file ("Corvanta") };
};
} // namespace

TEST_F (PreferencesTexts, UiScaleTab)
{
    UiScalePrefsTab tab (1.0f, 1.0f, {}, {});
    checkLabels ({
        { "title", &tab.title, "UI scale", 16.0f, true, false, 0xfff0f0f2 },
        { "secondary line", &tab.secondary, "", 12.0f, false, false, 0xff8b8d95 },
    });
    // This label is checked for text and colour only, so it stays out of the table, which would
    // also demand a font.
    EXPECT_EQ (tab.textSizeLabel.getText(), "Text size");
    EXPECT_EQ (tab.textSizeLabel.findColour (juce::Label::textColourId), juce::Colour (0xfff0f0f2));
    EXPECT_EQ (tab.resetButton.getButtonText(), "Reset to 100%");

    using Items = std::vector<std::pair<int, juce::String>>;
    // The ids are the percentages themselves: 125 stands for "125%". Renumbering the items fails
    // here even if the texts stay the same.
    EXPECT_EQ (itemsOf (tab.scaleChoice), (Items { { 75, "75%" }, { 100, "100% (Default)" }, { 125, "125%" } }));
    EXPECT_EQ (itemsOf (tab.textSizeChoice), (Items { { 100, "100%" }, { 125, "125%" } }));
    // The two gaps before "%" are narrow no-break spaces.
    EXPECT_EQ (tab.textSizeChoice.getTooltip(),
               juce::String (juce::CharPointer_UTF8 ("Skaliert nur Schrift (100\xe2\x80\xaf% oder 125\xe2\x80\xaf%).")));
}

TEST_F (PreferencesTexts, LoopTab)
{
    // The expected readout and status both show the range that the reset button names as default,
    // and the span is its width: 85 - 40 = 45 points.
    LoopPrefsTab tab;
    checkLabels ({
        { "title", &tab.title, "Helix - Easy mode loop range", 16.0f, true, false, 0xfff0f0f2 },
        { "intro", &tab.intro,
          "Pick the rough loop window Corvanta seeds before refining the loop with Helix in Easy mode (import and "
          "autosampler -> editor transition). Move the left thumb to set the loop start and the right thumb to set the "
          "loop end, both expressed as a percentage of the sustain. Allowed range is 30 % to 95 %; the loop must span "
          "at least 30 % of the sustain so a clean seam can be found. Click 'Apply' to save your changes.",
          13.0f, false, false, 0xffc7c7cd },
        { "range caption", &tab.rangeCaption, "Loop range (start - end)", 12.0f, true, false, 0xffe2e2ea },
        { "range readout", &tab.rangeReadout, "40 % - 85 %  (45 pp span)", 13.0f, true, false, 0xfff0f0f2 },
        { "status", &tab.status, "Saved: 40 % - 85 %.", 11.5f, false, true, 0xffe1b86b },
        { "notes", &tab.notes,
          "Notes: changes apply to the next import and the next autosampler -> editor transition. Existing loops in "
          "your session are not retroactively moved.",
          12.0f, false, false, 0xff8b8d95 },
    });
    EXPECT_EQ (tab.intro.getMinimumHorizontalScale(), 1.0f); // wraps, never squeezed
    EXPECT_EQ (tab.applyButton.getButtonText(), "Apply");
    EXPECT_EQ (tab.applyButton.findColour (juce::TextButton::buttonColourId), juce::Colour (0xff2f7adf));
    EXPECT_EQ (tab.resetButton.getButtonText(), "Reset to defaults (40 % - 85 %)");
    // The bounds limit both thumbs. With the 30 point minimum span the tooltip states, the start
    // could go no higher than 95 - 30 = 65; that span is checked here only as text.
    EXPECT_EQ (tab.rangeSlider.getMinimum(), 30.0);
    EXPECT_EQ (tab.rangeSlider.getMaximum(), 95.0);
    EXPECT_EQ (tab.rangeSlider.getInterval(), 1.0);
    EXPECT_EQ (tab.rangeSlider.getTooltip(), "Left thumb: loop start as % of sustain. Right thumb: loop end as % of "
                                             "sustain. Minimum span 30 percentage points.");
}

TEST_F (PreferencesTexts, PrivacyTab)
{
    PrivacyPrefsTab tab;
    checkLabels ({
        { "title", &tab.title, "Privacy & crash reports", 16.0f, true, false, 0xfff0f0f2 },
        { "body", &tab.body,
          "Crash reports help us find and fix bugs faster. All data is anonymous: no personal information, file "
          "names, or audio is ever transmitted. You can turn this on or off any time.",
          13.0f, false, false, 0xffc7c7cd },
        { "contents note", &tab.contentsNote,
          "Reports include: Corvanta version, your operating system, and a technical snapshot (call stack, memory "
          "addresses) of the program at the moment of a crash or error. They never include personal data, project "
          "files, audio buffers, or plugin presets.",
          12.5f, false, false, 0xffb8b8c0 },
        { "processor note", &tab.processorNote,
          "Crash reports are processed by Sentry on our behalf. If you change your mind, switch the toggle off and "
          "any in-flight reports stop immediately.",
          11.5f, false, false, 0xff8b8d95 },
    });
    // A minimum scale of 1 keeps these long paragraphs from being condensed to fit; the one-line
    // title is not held to it.
    for (auto* l : { &tab.body, &tab.contentsNote, &tab.processorNote })
        EXPECT_EQ (l->getMinimumHorizontalScale(), 1.0f);
    EXPECT_EQ (tab.consentToggle.getButtonText(), "Send anonymous crash reports to help improve Corvanta");
    EXPECT_EQ (tab.consentToggle.findColour (juce::ToggleButton::textColourId), juce::Colour (0xfff0f0f2));
    EXPECT_EQ (tab.consentToggle.findColour (juce::ToggleButton::tickColourId), juce::Colour (0xff7ec8ff));
    // Only the font of the status line is checked; its text is left open.
    EXPECT_FLOAT_EQ (tab.status.getFont().getHeight(), 12.0f);
    EXPECT_TRUE (tab.status.getFont().isItalic());
}

TEST_F (PreferencesTexts, AudioMidiTab)
{
    MainComponent mc;
    mc.handleMenuCommand (Preferences);
    // Stops the test before the next line dereferences the window. No messages are pumped in
    // between, so the command has to create the window before it returns.
    ASSERT_NE (mc.preferencesWindow, nullptr);
    // Refers into the window's content, so it must not be used once the window is closed at the
    // end.
    auto& tab = *mc.preferencesWindow->getContent()->audioMidiTab;
    checkLabels ({
        { "title", &tab.title, "Audio output (editor + live preview)", 16.0f, true, false, 0xfff0f0f2 },
        { "audio note", &tab.audioNote,
          "Corvanta opens the device at 48 kHz when supported (same nominal rate as the autosampler path). The audio "
          "callback is 32-bit float (JUCE); hardware bit depth follows the driver and is not forced to 24-bit from "
          "here. Autosampler plugin preview uses this same output; it is reapplied when you close Preferences or open "
          "New Autosample. If headphones do not switch, use Reconnect or pick the device below.",
          13.0f, false, false, 0xffc7c7cd },
        { "MIDI title", &tab.midiTitle, "MIDI output (hardware autosampler)", 16.0f, true, false, 0xfff0f0f2 },
        { "MIDI note", &tab.midiNote,
          "When you autosample a hardware synth, MIDI note events are sent to this port. The same port is shown in "
          "the Autosampler hardware strip; changes here apply immediately.",
          13.0f, false, false, 0xffc7c7cd },
        { "footer", &tab.footer, "More settings may appear here later (default sample folder, theme, updates).", 12.0f,
          false, false, 0xff8b8d95 },
    });
    EXPECT_EQ (tab.reconnectButton.getButtonText(), "Reconnect audio");
    EXPECT_EQ (tab.midiOutputChoice.getTooltip(), "Choose the MIDI output device for hardware autosampling.");
    EXPECT_TRUE (tab.midiOutputChoice.isEnabled()); // the window has an autosampler

    // One item per system output, numbered from 1 and named after the device, or a placeholder.
    const auto outputs = juce::MidiOutput::getAvailableDevices();
    // The outputs depend on the machine running the test, so both outcomes are covered and the
    // expected list is read from the system.
    if (outputs.isEmpty())
    {
        EXPECT_EQ (itemsOf (tab.midiOutputChoice), (std::vector<std::pair<int, juce::String>> { { 1, "(No MIDI outputs)" } }));
        // Id 0 is JUCE's value for no selection: the placeholder is listed under id 1 but not
        // chosen.
        EXPECT_EQ (tab.midiOutputChoice.getSelectedId(), 0);
    }
    else
    {
        // A differing count ends the test here, before the loop compares items that have no
        // counterpart.
        ASSERT_EQ (tab.midiOutputChoice.getNumItems(), outputs.size());
        for (int i = 0; i < outputs.size(); ++i)
        {
            // Ids start one above the index because JUCE reserves 0: the device at index 0 has id
            // 1, the one at index 2 has id 3.
            EXPECT_EQ (tab.midiOutputChoice.getItemId (i), i + 1);
            // A device that reports no name is listed by its identifier, so no entry is blank for
            // lack of a name.
            EXPECT_EQ (tab.midiOutputChoice.getItemText (i), outputs[i].name.isNotEmpty() ? outputs[i].name : outputs[i].identifier);
        }
    }
    mc.preferencesWindow->closeButtonPressed();
}
