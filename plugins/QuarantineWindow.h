#pragma once

// The quarantine window: a top-level window listing the quarantine entries one per row, with
// "Retry Selected" and "Restore Selected" for the selected entry. It neither reads nor writes files:
// the entries, the retry and the restore come through three callbacks that act only while their
// owner exists. At most one window exists; the owner keeps it in a std::unique_ptr and the window's
// close button has it deleted. Message thread only.

#include "plugins/PluginCatalogue.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

class QuarantineListContent : public juce::Component,
                              public juce::ListBoxModel
{
public:
    struct Callbacks
    {
        std::function<juce::StringArray()> getEntries;
        std::function<bool (const juce::String&)> onRetry;
        std::function<bool (const juce::String&)> onRestore;
    };

    explicit QuarantineListContent (Callbacks callbacks);
    ~QuarantineListContent() override;

    void resized() override;
    int getNumRows() override;
    void paintListBoxItem (int row, juce::Graphics& g, int width, int height, bool selected) override;
    void selectedRowsChanged (int lastRowSelected) override;

    /** Reloads the entries (trimmed, blank ones dropped) and keeps a row selected when any. */
    void refresh();
    /** The key of the selected entry; empty when none is selected. */
    juce::String getSelectedKey() const;
    /** The text a row shows: its entry with the key as it is spelled (quarantineEntryShown). */
    juce::String getRowText (int row) const;

    Callbacks callbacks;
    juce::StringArray entries;
    juce::ListBox list { "Quarantine List", this };
    juce::TextButton retryButton { "Retry Selected" };
    juce::TextButton restoreButton { "Restore Selected" };
    juce::Label hintLabel { {}, "Select a quarantined plugin, then retry or restore it." };
};

class QuarantineWindow : public juce::DocumentWindow
{
public:
    QuarantineWindow (QuarantineListContent::Callbacks callbacks, std::function<void()> onCloseToUse);
    ~QuarantineWindow() override;
    void closeButtonPressed() override;

    std::function<void()> onClose;
};

/** The callbacks a quarantine window gets from the catalogue: a copy of the entries, "Retry
    Selected" and "Restore Selected"; an empty list and false once the catalogue is gone. */
QuarantineListContent::Callbacks quarantineCallbacksFor (PluginCatalogue& catalogue);

/** "Show Quarantine": brings an open window to the front and reloads its list, or opens a new one
    in `window`, whose close button empties `window`. */
void showQuarantineWindow (std::unique_ptr<juce::DocumentWindow>& window, PluginCatalogue& catalogue);

/** Drops the entries that only record a non-instrument (saving the list when any went) and
    reloads an open window's list. */
void refreshQuarantineListContents (PluginCatalogue& catalogue, juce::DocumentWindow* window);
