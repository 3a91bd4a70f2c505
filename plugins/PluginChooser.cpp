/*
 * Keeps the two layer combo boxes in step with the catalogue, the format toggles and the search
 * text. User actions change one piece of state and then run refreshPluginChooser, which reads its
 * inputs afresh, replaces the lists and refills both combos without notifications. Item ids tie
 * the parts together: 1 is "No Plugin", and an id n from 2 up stands for entry n - 2 of that
 * layer's index list, so lists and combos have to be rebuilt together. One search field serves
 * both layers, and pluginSearchLayer says whose query it edits. The callout offers a combo's items
 * as a searchable list and hands the pick back to that combo.
 */
#include "plugins/PluginChooser.h"

#include "plugins/PluginCatalogue.h"
#include "plugins/PluginClassification.h"
#include "plugins/QuarantineMatcher.h"

namespace
{
const char* const secondaryGreyProperty = "corvantaSecondaryGreyVisual";
}

// Stores references only, so the widgets, the catalogue and the hooks must outlive the chooser.
// The handlers are not installed until wireWidgets runs.
PluginChooser::PluginChooser (PluginChooserWidgets widgets, PluginCatalogue& cat, PluginScreenHooks& h)
    : w (widgets), catalogue (cat), hooks (h)
{
}

PluginChooser::~PluginChooser() = default;

void PluginChooser::wireWidgets()
{
    w.pluginSearchButton.setTooltip ("Search plugins");
    w.layer2PluginSearchButton.setTooltip ("Search plugins (layer 2)");
    w.pluginSearchButton.onClick = [this] { openPluginSearch (0); };
    w.layer2PluginSearchButton.onClick = [this] { openPluginSearch (1); };

    w.pluginSearchCloseButton.setTooltip ("Close search (clears filter if any)");
    w.pluginSearchCloseButton.setMouseCursor (juce::MouseCursor::PointingHandCursor);
    w.pluginSearchCloseButton.onClick = [this] { closePluginSearch(); };

    // The query is stored before the refresh because refreshPluginChooser reads the stored queries
    // as well as the field.
    w.pluginSearchEditor.onTextChange = [this] {
        pluginSearchQueries[juce::jlimit (0, 1, pluginSearchLayer)] = w.pluginSearchEditor.getText();
        refreshPluginChooser();
        updatePluginSearchCloseButton();
    };
    // Return and Escape do the same here: both discard the query and close the field, and Return
    // picks no match.
    w.pluginSearchEditor.onReturnKey = [this] { closePluginSearch(); };
    w.pluginSearchEditor.onEscapeKey = [this] { closePluginSearch(); };
    // Losing the focus is not yet a reason to close, since it may have moved to the close button
    // or a combo. The decision is posted, so that the component now holding the focus can be
    // looked up in a later message.
    w.pluginSearchEditor.onFocusLost = [this] {
        if (! pluginSearchOpen)
            return;
        juce::WeakReference<PluginChooser> weak (this);
        juce::MessageManager::callAsync ([weak] {
            if (auto* chooser = weak.get())
                chooser->closePluginSearchIfFocusLeft();
        });
    };
    // The search starts in the state that closePluginSearch leaves behind: hidden, with empty
    // bounds.
    w.pluginSearchEditor.setVisible (false);
    w.pluginSearchEditor.setBounds (0, 0, 0, 0);
    w.pluginSearchCloseButton.setVisible (false);
    w.pluginSearchCloseButton.setBounds (0, 0, 0, 0);

    w.chooserFilterVst3.onClick = [this] { chooserFilterClicked (0); };
    w.chooserFilterAu.onClick = [this] { chooserFilterClicked (1); };
    w.chooserFilterClap.onClick = [this] { chooserFilterClicked (2); };
    // "VST2" plugins are never listed: its toggle is kept for the profile only.
    w.chooserFilterVst2.onClick = nullptr;
}

// The index matters only when all three toggles are off; that toggle is then switched back on. If
// AU alone is on and is clicked off, index 1 turns it on again, without a notification so that
// this handler is not entered a second time.
void PluginChooser::chooserFilterClicked (int index)
{
    juce::Button* toggles[] = { &w.chooserFilterVst3, &w.chooserFilterAu, &w.chooserFilterClap };
    if (! toggles[0]->getToggleState() && ! toggles[1]->getToggleState() && ! toggles[2]->getToggleState())
        toggles[juce::jlimit (0, 2, index)]->setToggleState (true, juce::dontSendNotification);
    refreshPluginChooser();
}

void PluginChooser::refreshPluginChooser()
{
    // 1. The chosen plugins, by identifier ("No Plugin" is not remembered).
    juce::String remembered[2];
    // This must run before the lists are replaced, because the current ids only make sense against
    // the old lists. A plugin at id 5 may sit at id 3 after the rebuild, while its identifier
    // stays the same.
    for (int layer = 0; layer < 2; ++layer)
        if (auto* d = lists.descriptionForId (layer, comboForLayer (layer).getSelectedId()))
            remembered[layer] = d->createIdentifierString();

    // 2-8. The lists. The quarantine keys are prepared once for the whole refresh.
    PluginChooserInputs in;
    in.knownTypes = catalogue.knownPluginList.getTypes();
    in.filterVst3 = w.chooserFilterVst3.getToggleState();
    in.filterAu = w.chooserFilterAu.getToggleState();
    in.filterClap = w.chooserFilterClap.getToggleState();
    // The field's text filters the shared list behind both layers, whereas the stored queries
    // narrow each layer's own index list.
    in.filterText = w.pluginSearchEditor.getText();
    in.queries[0] = pluginSearchQueries[0];
    in.queries[1] = pluginSearchQueries[1];
    // The hook counts layers from 1, the arrays here from 0.
    in.loadedIdentifiers[0] = hooks.getLoadedPluginIdentifier (1);
    in.loadedIdentifiers[1] = hooks.getLoadedPluginIdentifier (2);
    // The callback below holds this matcher by reference, so it has to live until
    // buildPluginChooserLists returns.
    const QuarantineMatcher quarantine (catalogue.quarantineEntries);
    in.isInstrument = [] (const juce::PluginDescription& d) { return isInstrumentDescription (d); };
    in.isQuarantined = [&quarantine] (const juce::PluginDescription& d) { return quarantine.isQuarantined (d); };
    in.formatPreference = [this] (const juce::String& name) { return catalogue.getPluginFormatPreference (name); };
    in.stabilityState = [this] (const juce::PluginDescription& d) { return catalogue.getPluginStabilityState (d); };
    in.stabilityReason = [this] (const juce::PluginDescription& d) { return catalogue.getPluginStabilityReason (d); };
    lists = buildPluginChooserLists (in);
    // At this point the combos still hold the old items and ids, so a listener must not look up a
    // combo's current id in the new lists.
    if (onListsRebuilt)
        onListsRebuilt (lists);

    // 9. Both combo boxes, without notifications.
    for (int layer = 0; layer < 2; ++layer)
    {
        // Item ids are the position in the layer's index list plus 2: the first plugin gets id 2,
        // the fourth id 5. descriptionForId undoes exactly this offset, so the two must change
        // together.
        auto& combo = comboForLayer (layer);
        combo.clear (juce::dontSendNotification);
        combo.addItem ("No Plugin", 1);
        combo.addSeparator();
        const auto& indices = lists.layerIndices[layer];
        for (int i = 0; i < indices.size(); ++i)
            combo.addItem (lists.itemTexts[indices[i]], i + 2);
    }

    // 10. Selections and the texts shown while nothing is selected.
    const juce::String defaults[2] = { "Choose Plugin", "Choose Layer 2 Plugin" };
    if (! lists.layerIndices[0].isEmpty() || ! lists.layerIndices[1].isEmpty())
    {
        for (int layer = 0; layer < 2; ++layer)
        {
            auto& combo = comboForLayer (layer);
            // An id of 0 means that neither the remembered nor the loaded plugin is in the new
            // list, and the combo then shows its replacement text. Selecting silently keeps a
            // rebuild from looking like a choice made by the user.
            const int id = restoredPluginChooserSelection (lists, layer, remembered[layer], in.loadedIdentifiers[layer]);
            combo.setSelectedId (id, juce::dontSendNotification);
            combo.setTextWhenNothingSelected (pluginChooserNothingSelectedText (
                pluginSearchQueries[layer].trim(), lists.layerIndices[layer].size(), id > 0, defaults[layer]));
        }
    }
    else
    {
        for (int layer = 0; layer < 2; ++layer)
        {
            auto& combo = comboForLayer (layer);
            combo.setSelectedId (0, juce::dontSendNotification);
            combo.setTextWhenNothingSelected (pluginChooserNothingSelectedText (pluginSearchQueries[layer].trim(), 0, false, defaults[layer]));
        }
        // Both lists are empty, so there is nothing to load. The two hooks below run in this case
        // too.
        w.loadPluginButton.setEnabled (false);
        w.layer2LoadButton.setEnabled (false);
    }

    // 11.
    hooks.refreshLayer1LoadButtons();
    hooks.refreshLayer2LoadButtons();
}

// Works as a toggle: while a search is open, a click on either magnifier only closes it. With
// layer 1's search open, the first click on layer 2's magnifier closes and clears it, and a second
// click opens the field for layer 2.
void PluginChooser::openPluginSearch (int layer)
{
    if (pluginSearchOpen)
    {
        closePluginSearch();
        return;
    }
    pluginSearchLayer = juce::jlimit (0, 1, layer);
    pluginSearchOpen = true;

    const auto magnifier = magnifierForLayer (pluginSearchLayer).getBounds();
    // Places the 240 pixel field 6 pixels right of the magnifier, but keeps 8 pixels free at the
    // screen's right edge. On a screen 1000 wide, a magnifier ending at 700 gives x = 706, and one
    // ending at 800 gives 752 instead of 806. On a very narrow screen x stays at 8.
    const int x = juce::jmax (8, juce::jmin (magnifier.getRight() + 6, juce::jmax (8, w.screen.getWidth() - 248)));
    w.pluginSearchEditor.setBounds (x, magnifier.getY(), 240, magnifier.getHeight());
    w.pluginSearchEditor.setText (pluginSearchQueries[pluginSearchLayer], juce::dontSendNotification);
    w.pluginSearchEditor.setVisible (true);
    w.pluginSearchEditor.toFront (false);
    w.pluginSearchEditor.grabKeyboardFocus();

    // Both calls depend on the steps above: the layout needs the open flag and the field's bounds,
    // and the close button shows only while the field is visible.
    layoutPluginSearchClearButton();
    updatePluginSearchCloseButton();
    refreshPluginChooser();
    hooks.layoutAndRepaint();
}

void PluginChooser::closePluginSearch()
{
    // The stored query and the field's text both feed the refresh below, so both are emptied
    // first. Closing therefore always drops the filter.
    pluginSearchQueries[juce::jlimit (0, 1, pluginSearchLayer)].clear();
    if (w.pluginSearchEditor.getText().isNotEmpty())
        w.pluginSearchEditor.setText ({}, juce::dontSendNotification);
    // Cleared before the field is hidden, because hiding a focused field can make it lose the
    // focus, and onFocusLost must then find the search already closed.
    pluginSearchOpen = false;
    w.pluginSearchEditor.setVisible (false);
    w.pluginSearchEditor.setBounds (0, 0, 0, 0);
    w.pluginSearchCloseButton.setVisible (false);
    w.pluginSearchCloseButton.setBounds (0, 0, 0, 0);
    refreshPluginChooser();
    hooks.layoutAndRepaint();
}

void PluginChooser::layoutPluginSearchClearButton()
{
    const auto field = w.pluginSearchEditor.getBounds();
    if (pluginSearchOpen && field.getWidth() > 0 && field.getHeight() > 0)
    {
        // A square inside the field's right end, centred vertically. A field 24 high gives a side
        // of 18, placed 3 below the top and 4 in from the right; the side never falls below 14.
        const int s = juce::jmax (14, field.getHeight() - 6);
        w.pluginSearchCloseButton.setBounds (field.getRight() - s - 4, field.getY() + (field.getHeight() - s) / 2, s, s);
        w.pluginSearchCloseButton.toFront (false);
    }
    else
    {
        w.pluginSearchCloseButton.setBounds (0, 0, 0, 0);
    }
}

void PluginChooser::updatePluginSearchCloseButton()
{
    if (! pluginSearchOpen || ! w.pluginSearchEditor.isVisible())
    {
        w.pluginSearchCloseButton.setVisible (false);
        return;
    }
    w.pluginSearchCloseButton.setVisible (true);
    w.pluginSearchCloseButton.setTooltip (w.pluginSearchEditor.getText().isNotEmpty() ? "Clear search and close" : "Close search");
    w.pluginSearchCloseButton.toFront (false);
}

void PluginChooser::closePluginSearchIfFocusLeft()
{
    // The search may have been closed between the posting of this check and its run.
    if (! pluginSearchOpen)
        return;
    // No focused component means the window itself lost the focus (another program came to the
    // front): the search stays, and the field gets the focus back with the window.
    auto* focused = juce::Component::getCurrentlyFocusedComponent();
    if (focused == nullptr)
        return;
    // The focus may sit in a child, such as a combo's inner label, so descendants count as part of
    // the widget.
    auto within = [focused] (juce::Component& c) { return focused == &c || c.isParentOf (focused); };
    if ((within (w.pluginSearchEditor) || focused == &w.pluginSearchCloseButton || focused == &w.pluginSearchButton
            || focused == &w.layer2PluginSearchButton || within (w.pluginBox) || within (w.layer2PluginBox)))
        return;
    closePluginSearch();
}

// Sliders are optional; without one, the layer's gain keeps its last value, initially 1.0.
void PluginChooser::syncLayerMixFromSliders()
{
    if (w.layer1MixSlider != nullptr)
        layer1MixGain = (float) w.layer1MixSlider->getValue();
    if (w.layer2MixSlider != nullptr)
        layer2MixGain = (float) w.layer2MixSlider->getValue();
}

std::unique_ptr<PluginChooserCallout> PluginChooser::createChooserCallout (int layer)
{
    layer = juce::jlimit (0, 1, layer);
    auto& combo = comboForLayer (layer);

    // The combo's menu in order: "No Plugin", the separator, then every plugin item.
    std::vector<PluginChooserCallout::Entry> entries;
    for (juce::PopupMenu::MenuItemIterator it (*combo.getRootMenu()); it.next();)
    {
        const auto& item = it.getItem();
        // The callout recognises a separator by id 0 together with an empty text.
        if (item.isSeparator)
            entries.push_back ({ {}, 0 });
        else
            entries.push_back ({ item.text, item.itemID });
    }

    juce::Component::SafePointer<juce::Component> screen (&w.screen);
    juce::Component::SafePointer<juce::ComboBox> box (&combo);
    // The callback holds safe pointers, so a pick does nothing once the screen or the combo is
    // gone. The asynchronous notification lets the combo's change handler run after the callout
    // has finished handling the pick.
    auto onPick = [screen, box] (int id) {
        if (screen != nullptr && box != nullptr)
            box->setSelectedId (id, juce::sendNotificationAsync);
    };
    return std::make_unique<PluginChooserCallout> (pluginSearchQueries[layer], std::move (entries), std::move (onPick),
                                                   13.0f * uiScale);
}

void PluginChooser::showChooserCallout (int layer)
{
    layer = juce::jlimit (0, 1, layer);
    auto& combo = comboForLayer (layer);
    auto callout = createChooserCallout (layer);
    // The size is set before the launch because the call-out box arranges itself around its
    // content's size.
    callout->setBounds (pluginChooserCalloutSize (combo.getWidth(), w.screen.getHeight(), combo.getBottom()));
    auto& box = juce::CallOutBox::launchAsynchronously (std::move (callout), w.screen.getLocalArea (combo.getParentComponent(), combo.getBounds()), &w.screen);
    // setLookAndFeel takes no ownership, which is why the object is a member and not a local.
    box.setLookAndFeel (&calloutLookAndFeel);
}

void setSecondaryGreyVisual (juce::Button& button, bool on)
{
    auto& props = button.getProperties();
    // A missing property and a false one both count as off, so switching off a button that was
    // never marked causes no repaint.
    const bool before = props.contains (secondaryGreyProperty) && (bool) props[secondaryGreyProperty];
    if (on)
        props.set (secondaryGreyProperty, true);
    else
        props.remove (secondaryGreyProperty);
    const bool after = props.contains (secondaryGreyProperty) && (bool) props[secondaryGreyProperty];
    if (before != after)
        button.repaint();
}
