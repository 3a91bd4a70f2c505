#pragma once

// The main window header's own look-and-feels: each draws one kind of control differently from
// the shared light look-and-feel and has no state of its own.

#include <juce_gui_basics/juce_gui_basics.h>

/** Switch-style toggles: a 30 x 16 track with a 12 px knob, then the text. */
class HeaderSwitchLookAndFeel : public juce::LookAndFeel_V4
{
public:
    /** Where the text starts, past the track: a title laid beside a switch starts here too. */
    static constexpr int textInset = 36;

    void drawToggleButton (juce::Graphics&, juce::ToggleButton&, bool highlighted, bool down) override;
};

/** The NAME strip's compact "Apply To All" button. */
class CompactHdrTextButtonLookAndFeel : public juce::LookAndFeel_V4
{
public:
    juce::Font getTextButtonFont (juce::TextButton&, int buttonHeight) override;
};

/** The Expert header's tab bar. */
class ExpertHeaderTabsLookAndFeel : public juce::LookAndFeel_V4
{
public:
    juce::Font getTabButtonFont (juce::TabBarButton&, float height) override;
};

/** The blue export-size badge of the header. */
class CorvantaHeaderBatchStatsLabelLookAndFeel : public juce::LookAndFeel_V4
{
public:
    void drawLabel (juce::Graphics&, juce::Label&) override;
};

/** Header combo boxes: the pop-up opens below the box, and the text is 13 px (JUCE's 16 for a
    32 px box would cut "Screen keyboard (no hardware)" in the strip of the smallest window). A
    text the box is too narrow for takes two lines rather than be cut. */
class HeaderComboDownwardPopupLookAndFeel : public juce::LookAndFeel_V4
{
public:
    juce::PopupMenu::Options getOptionsForComboBoxPopupMenu (juce::ComboBox&, juce::Label&) override;
    juce::Font getComboBoxFont (juce::ComboBox&) override;
    void drawLabel (juce::Graphics&, juce::Label&) override;
};
