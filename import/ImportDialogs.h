#pragma once

// The import's modal questions: the import-mode dialog (keep / find / one shot, algorithm,
// leading silence), the ELMULTI dialog (find with an algorithm, or one shot) and the list
// chooser of SFZ and EXS articulations. Each answers once through finish(), which closes the
// enclosing dialog window and posts the answer; closing the window without a choice answers
// nothing. Message thread only.

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <utility>
#include <vector>

struct ImportDialogSelection
{
    int mode = -1;      // -1 cancel, 0 keep existing loop, 1 find new loop, 2 one shot
    int algorithm = 2;  // 0 Flux, 1 X-ray, 2 Helix (mode 1 only)
    bool trimLeadingSilence = false;
};

struct TonverkImportSelection
{
    int mode = -1;      // -1 cancel, 0 loop (find new loops), 1 one shot, 2 keep the embedded loops
    int algorithm = 2;
};

struct SfzArticulationSelection
{
    int id = -1;        // position in the chooser's list, -1 cancel
};

class ImportModeDialogComponent : public juce::Component
{
public:
    ImportModeDialogComponent (bool hasLoopMetadata, int leadingSilenceFileCount,
                               std::function<void (ImportDialogSelection)> onSelection);

    void finish (ImportDialogSelection selection);
    void updateLayout();
    void paint (juce::Graphics&) override;
    void resized() override;

    const bool hasLoopMetadata;
    const int leadingSilenceFileCount;
    bool algorithmsExpanded = false;
    std::function<void (ImportDialogSelection)> onSelection;

    juce::Label titleLabel, descriptionLabel;
    juce::TextButton keepExistingButton, findNewLoopButton, oneShotButton, cancelButton;
    juce::Label algorithmsHeadingLabel, algorithmsInfoLabel;
    juce::TextButton fluxButton, xrayButton, helixButton;
    juce::ToggleButton trimLeadingSilenceToggle;
};

class TonverkImportModeDialogComponent : public juce::Component
{
public:
    /** With embedded loops (the mapping's or its WAVs' own), "Keep Existing Loop" is offered too. */
    TonverkImportModeDialogComponent (std::function<void (TonverkImportSelection)> onSelection, bool sliceImport,
                                      bool hasEmbeddedLoops = false);

    void finish (TonverkImportSelection selection);
    void refreshAlgorithmButtons();
    void paint (juce::Graphics&) override;
    void resized() override;

    std::function<void (TonverkImportSelection)> onSelection;
    const bool hasEmbeddedLoops;
    int chosenAlgorithm = 2;
    juce::Label titleLabel, descriptionLabel;
    juce::TextButton findNewLoopButton, oneShotButton, cancelButton, fluxButton, xrayButton, helixButton;
    juce::TextButton keepExistingButton; // shown only with embedded loops
};

class SfzArticulationDialogComponent : public juce::Component
{
public:
    SfzArticulationDialogComponent (const juce::String& title, const juce::String& intro, const juce::String& sourceKind,
                                    const juce::String& sourceName, const std::vector<std::pair<juce::String, int>>& entries,
                                    const juce::String& countUnit, std::function<void (SfzArticulationSelection)> onSelection);

    void finish (int id);
    void paint (juce::Graphics&) override;
    void resized() override;

    std::vector<std::pair<juce::String, int>> entries;
    std::function<void (SfzArticulationSelection)> onSelection;
    juce::Label titleLabel, descriptionLabel;
    // Entries beyond the window's height scroll: every entry stays reachable.
    juce::Viewport entryViewport;
    juce::Component entryHolder;
    juce::OwnedArray<juce::TextButton> entryButtons;
    juce::TextButton cancelButton;
};

/** Shows content in an asynchronously launched modal dialog window: background 0xff1b1b1d,
    content owned, centred around `centreAround`, Escape closes, no native title bar, not
    resizable. Returns the window. */
juce::DialogWindow* launchImportDialog (std::unique_ptr<juce::Component> content, const juce::String& title,
                                        juce::Component* centreAround);
