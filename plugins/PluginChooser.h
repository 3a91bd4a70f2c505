#pragma once

// The plugin chooser of the autosampler screen: the two layer combo boxes built from the known
// plugins, the format filters, the inline search over one row and the searchable callout list.
// The screen owns the widgets and lays them out; this object fills and drives them. Everything
// runs on the message thread; posted work holds a weak reference and does nothing once the
// chooser is gone.

#include "plugins/IconTextButtons.h"
#include "plugins/PluginChooserCallout.h"
#include "plugins/PluginChooserLists.h"

#include <juce_audio_processors/juce_audio_processors.h>

class PluginCatalogue;
class PluginScreenHooks;

/** The screen's widgets that the chooser drives. */
struct PluginChooserWidgets
{
    juce::Component& screen;
    juce::ComboBox& pluginBox;
    juce::ComboBox& layer2PluginBox;
    juce::TextEditor& pluginSearchEditor;
    ClearIconTextButton& pluginSearchCloseButton;
    SearchIconTextButton& pluginSearchButton;
    SearchIconTextButton& layer2PluginSearchButton;
    juce::Button& chooserFilterVst3;
    juce::Button& chooserFilterAu;
    juce::Button& chooserFilterClap;
    juce::Button& chooserFilterVst2;
    juce::Button& loadPluginButton;
    juce::Button& layer2LoadButton;
    juce::Slider* layer1MixSlider = nullptr;
    juce::Slider* layer2MixSlider = nullptr;
};

class PluginChooser
{
public:
    PluginChooser (PluginChooserWidgets widgets, PluginCatalogue& catalogue, PluginScreenHooks& hooks);
    ~PluginChooser();

    /** Sets the widgets' own texts and handlers: the search field, its close button, the two
        magnifiers and the filter toggles. */
    void wireWidgets();

    void refreshPluginChooser();
    void openPluginSearch (int layer);
    void closePluginSearch();
    void updatePluginSearchCloseButton();
    void layoutPluginSearchClearButton();
    void closePluginSearchIfFocusLeft();
    void syncLayerMixFromSliders();

    /** A click on one of the chooser filter toggles (0 VST3, 1 AU, 2 CLAP): at least one stays on. */
    void chooserFilterClicked (int index);

    /** The callout for one layer (0 or 1), its entries taken from that layer's combo box. */
    std::unique_ptr<PluginChooserCallout> createChooserCallout (int layer);
    /** The click on a layer's invisible combo button: the callout, modal, pointing at the combo. */
    void showChooserCallout (int layer);

    /** The description an item id of a layer's combo chooses, none when it maps to nothing. */
    const juce::PluginDescription* descriptionForId (int layer, int itemId) const { return lists.descriptionForId (layer, itemId); }
    const PluginChooserLists& getLists() const { return lists; }

    /** Runs after every rebuild, before the combos are filled: loading keeps its own copy of the
        shared list and the index lists, through which it maps a combo id to a description. */
    std::function<void (const PluginChooserLists&)> onListsRebuilt;

    bool pluginSearchOpen = false;
    int pluginSearchLayer = 0;
    juce::String pluginSearchQueries[2];
    float layer1MixGain = 1.0f, layer2MixGain = 1.0f;
    /** Font scale of the callout (the screen's UI scale). */
    float uiScale = 1.0f;

private:
    juce::ComboBox& comboForLayer (int layer) { return layer == 0 ? w.pluginBox : w.layer2PluginBox; }
    juce::Button& magnifierForLayer (int layer) { return layer == 0 ? static_cast<juce::Button&> (w.pluginSearchButton) : w.layer2PluginSearchButton; }

    PluginChooserWidgets w;
    PluginCatalogue& catalogue;
    PluginScreenHooks& hooks;
    PluginChooserLists lists;
    PluginChooserCalloutLookAndFeel calloutLookAndFeel;

    JUCE_DECLARE_WEAK_REFERENCEABLE (PluginChooser)
    JUCE_DECLARE_NON_COPYABLE (PluginChooser)
};

/** Marks a button for the look-and-feel's secondary grey (component property
    "corvantaSecondaryGreyVisual"); repaints only when the mark changed. */
void setSecondaryGreyVisual (juce::Button& button, bool on);
