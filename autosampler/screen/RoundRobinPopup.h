#pragma once

// The Round Robin popup: a small always-on-top window around the rows that edit the two round-robin
// slots. The content and its controls live as long as the Autosampler screen, so values typed into
// them survive closing and reopening; only the window is made on opening and deleted on closing.
// Message thread only.

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>

/** The rows of the two slots, the hint, the column headers and a close button that stays hidden. */
class RoundRobinPopupContent final : public juce::Component
{
public:
    static constexpr int singleWidth = 600, dualWidth = 636, height = 174;

    struct Row
    {
        juce::TextButton learnButton { "Learn" }, layerButton { "L1" }, resetButton { "Reset" };
        juce::Label parameterLabel, ccLabel;
        juce::TextEditor ccEditor;
        juce::Slider fromSlider, toSlider;
        juce::ComboBox stepsCombo;
    };

    RoundRobinPopupContent();

    /** Places the controls in the content's current size: Learn, name and (dual) layer button for a
        plugin source, the controller field for the hardware source; From, To, Steps and Reset in both. */
    void layoutRows (bool hardwareSource, bool dualLayer);
    /** Fonts that follow the screen's UI scale. */
    void applyUiScale (float scale);

    juce::Label hintLabel, fromHeader, toHeader, stepsHeader;
    juce::TextButton closeButton;
    std::array<Row, 2> rows;
};

/** The window the popup opens in. Escape and the close button both go through `onClose`, which
    closes (and deletes) the window. */
class RoundRobinPopupWindow final : public juce::DocumentWindow
{
public:
    RoundRobinPopupWindow();
    ~RoundRobinPopupWindow() override;

    bool keyPressed (const juce::KeyPress& key) override;
    void closeButtonPressed() override;

    std::function<void()> onClose;
};
