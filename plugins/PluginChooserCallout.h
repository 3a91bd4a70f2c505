#pragma once

// The searchable plugin list that opens in a callout over a layer's combo box in place of the
// combo's own menu. It only picks: the pick callback selects the id in the combo, whose change
// handler loads the plugin. It never touches the layer's stored search text.

#include "plugins/IconTextButtons.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <vector>

class PluginChooserCallout : public juce::Component, private juce::ListBoxModel
{
public:
    struct Entry
    {
        juce::String text;
        int id = 0; // 0 marks a separator
    };

    PluginChooserCallout (const juce::String& initialSearchText, std::vector<Entry> entries,
                          std::function<void (int)> onPick, float fontHeight);
    ~PluginChooserCallout() override;

    void applySearchFilter();
    void updateClearButtonTooltip();

    void paint (juce::Graphics& g) override;
    void resized() override;

    /** What the user sees and does, for the screen's wiring and for tests. */
    const std::vector<Entry>& getFilteredEntries() const { return filtered; }
    juce::TextEditor& getSearchField() { return searchField; }
    ClearIconTextButton& getClearButton() { return clearButton; }
    juce::ListBox& getListBox() { return list; }
    /** A click on one row, as the list box reports it. */
    void clickRow (int row) { pickRow (row); }

private:
    int getNumRows() override;
    void paintListBoxItem (int row, juce::Graphics& g, int width, int height, bool selected) override;
    void listBoxItemClicked (int row, const juce::MouseEvent&) override;
    void pickRow (int row);
    void dismiss();

    std::vector<Entry> entries, filtered;
    std::function<void (int)> onPick;
    juce::Font font;
    juce::TextEditor searchField;
    ClearIconTextButton clearButton;
    juce::ListBox list;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PluginChooserCallout)
};

/** The callout box's background: a soft shadow, a light fill and a thin outline. */
class PluginChooserCalloutLookAndFeel : public juce::LookAndFeel_V4
{
public:
    void drawCallOutBoxBackground (juce::CallOutBox& box, juce::Graphics& g, const juce::Path& path,
                                   juce::Image& cachedImage) override;
};

/** The callout's size for a combo box: width within 220..520, height from the room below it. */
juce::Rectangle<int> pluginChooserCalloutSize (int comboWidth, int screenHeight, int comboBottom);
