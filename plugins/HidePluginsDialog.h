#pragma once

// The Hide Plugins dialog: every known plugin as a tick box, in columns; "Move to quarantine" asks
// once and hands the ticked descriptions to a callback (the catalogue quarantines them), "Cancel"
// closes. Nothing is uninstalled; the quarantine window restores. Message thread only.

#include "plugins/PluginCatalogue.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

class HidePluginsDialogContent : public juce::Component
{
public:
    using Callback = std::function<void (const juce::Array<juce::PluginDescription>&)>;

    class ListPanel : public juce::Component
    {
    public:
        explicit ListPanel (const juce::Array<juce::PluginDescription>& sortedTypes);
        void paint (juce::Graphics& g) override;
        /** Lays the tick boxes out in columns for the visible width `width` (at least 1). */
        void layoutRows (int width);

        juce::Array<juce::PluginDescription> types;
        juce::OwnedArray<juce::ToggleButton> toggles;
    };

    HidePluginsDialogContent (juce::Array<juce::PluginDescription>&& types, Callback callback);
    ~HidePluginsDialogContent() override;
    void resized() override;

    /** The ticked descriptions, in list order. */
    juce::Array<juce::PluginDescription> tickedTypes() const;
    /** "Move to quarantine": nothing when none is ticked, else the question box. */
    void moveToQuarantineClicked();

    juce::Viewport viewport;
    std::unique_ptr<ListPanel> panel;
    juce::TextButton moveButton { "Move to quarantine" };
    juce::TextButton cancelButton { "Cancel" };
    Callback onChosen;

private:
    void closeDialog();
    JUCE_DECLARE_WEAK_REFERENCEABLE (HidePluginsDialogContent)
};

/** The question the dialog asks before moving `count` plugins. */
juce::String hidePluginsQuestion (int count);

/** "Hide Plugins": "No plugins in the list." when the list is empty, else the dialog (760 x 520,
    titled "Hide plugins", centred on `centreAround`) whose callback quarantines the ticked plugins
    with the reason "Hide plugins dialog". */
void showHidePluginsDialog (PluginCatalogue& catalogue, juce::Component* centreAround);
