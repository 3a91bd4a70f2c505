/*
 * Shows the quarantine entries in a list box and passes the selected one's key to the owner's
 * callbacks. refresh() is the one route by which entries reach the screen: it reloads them,
 * settles the selection and sets both buttons' enablement. The free functions tie the window to a
 * PluginCatalogue, open or reuse the single window, and clean the catalogue's list before
 * reloading it.
 */
#include "plugins/QuarantineWindow.h"

#include "plugins/PluginTextRules.h"

QuarantineListContent::QuarantineListContent (Callbacks callbacksToUse) : callbacks (std::move (callbacksToUse))
{
    addAndMakeVisible (list);
    addAndMakeVisible (retryButton);
    addAndMakeVisible (restoreButton);
    addAndMakeVisible (hintLabel);
    list.setRowHeight (24);

    retryButton.onClick = [this] {
        const auto key = getSelectedKey();
        if (key.isNotEmpty() && callbacks.onRetry)
            callbacks.onRetry (key);
    };
    restoreButton.onClick = [this] {
        const auto key = getSelectedKey();
        // A restore reloads the list only when the callback reports success; the result of a retry
        // is not used here.
        if (key.isNotEmpty() && callbacks.onRestore && callbacks.onRestore (key))
            refresh();
    };
    hintLabel.setColour (juce::Label::textColourId, juce::Colour (0xffc8c8ce));
    hintLabel.setJustificationType (juce::Justification::centredLeft);
    refresh();
}

QuarantineListContent::~QuarantineListContent()
{
    // The list box holds this object as its model, so it is detached before the members and base
    // classes are torn down.
    list.setModel (nullptr);
}

void QuarantineListContent::refresh()
{
    entries.clear();
    if (callbacks.getEntries)
        entries = callbacks.getEntries();
    entries.trim();
    entries.removeEmptyStrings();
    // The list box caches its row count, so it has to be told after entries changes and before the
    // selection is checked.
    list.updateContent();

    if (! entries.isEmpty())
    {
        // The unsigned casts turn -1 (no selection) into a huge number, so one comparison catches
        // both cases. With 3 entries, row 2 stays selected, while row 3 or -1 moves to row 0.
        if ((unsigned) list.getSelectedRow() >= (unsigned) entries.size())
            list.selectRow (0);
    }
    else
        list.selectRow (-1);
    // Selecting the row that is already selected sends no notification, yet the entry under it may
    // have changed, so the buttons are updated explicitly.
    selectedRowsChanged (list.getSelectedRow());
    repaint();
}

juce::String QuarantineListContent::getSelectedKey() const
{
    const int row = list.getSelectedRow();
    if (row >= 0 && row < entries.size())
        return quarantineEntryKey (entries[row]);
    return {};
}

void QuarantineListContent::selectedRowsChanged (int)
{
    const bool enabled = getSelectedKey().isNotEmpty();
    retryButton.setEnabled (enabled);
    restoreButton.setEnabled (enabled);
}

juce::String QuarantineListContent::getRowText (int row) const
{
    return row >= 0 && row < entries.size() ? quarantineEntryShown (entries[row]) : juce::String();
}

int QuarantineListContent::getNumRows() { return entries.size(); }

void QuarantineListContent::paintListBoxItem (int row, juce::Graphics& g, int width, int height, bool selected)
{
    if (selected)
    {
        g.setColour (juce::Colour (0xff2e4e72));
        g.fillRoundedRectangle (1.0f, 1.0f, (float) juce::jmax (0, width - 2), (float) juce::jmax (0, height - 2), 4.0f);
    }
    if (row < entries.size())
    {
        g.setColour (juce::Colour (0xfff0f0f2));
        g.drawText (getRowText (row), 8, 0, juce::jmax (0, width - 16), juce::jmax (0, height), juce::Justification::centredLeft, true);
    }
}

void QuarantineListContent::resized()
{
    // Space is handed out from the top and bottom, and the list gets the rest. For 400 x 300: the
    // label takes y 10 to 30, the buttons start at y 258, and the list fills 38 to 250. Each jmin
    // against what is left keeps sizes from going negative in a tiny window.
    const int w = juce::jmax (0, getWidth() - 20);
    int left = juce::jmax (0, getHeight() - 20);
    int y = 10;

    const int labelHeight = juce::jmin (left, 20);
    hintLabel.setBounds (10, y, w, labelHeight);
    y += labelHeight;
    left -= labelHeight;

    const int gap = juce::jmin (8, left);
    y += gap;
    left -= gap;

    const int rowHeight = juce::jmin (32, left);
    const int rowY = y + left - rowHeight;
    const int retryWidth = juce::jmin (w, 144);
    const int buttonGap = juce::jmin (8, w - retryWidth);
    retryButton.setBounds (10, rowY, retryWidth, rowHeight);
    restoreButton.setBounds (10 + retryWidth + buttonGap, rowY, juce::jmin (160, w - retryWidth - buttonGap), rowHeight);
    left -= rowHeight;

    list.setBounds (10, y, w, left - juce::jmin (8, left));
}

QuarantineWindow::QuarantineWindow (QuarantineListContent::Callbacks callbacks, std::function<void()> onCloseToUse)
    : juce::DocumentWindow ("Quarantine", juce::Colour (0xff2a2a2e), juce::DocumentWindow::closeButton, true),
      onClose (std::move (onCloseToUse))
{
    setUsingNativeTitleBar (true);
    setAlwaysOnTop (true);
    setResizable (true, true);
    setResizeLimits (520, 320, 2200, 1600);
    setContentOwned (new QuarantineListContent (std::move (callbacks)), true);
    setSize (980, 520);
    setVisible (true);
}

QuarantineWindow::~QuarantineWindow() = default;

void QuarantineWindow::closeButtonPressed()
{
    setVisible (false);
    // The callback deletes this window: call it from a copy, as the last thing done here.
    if (auto callback = onClose)
        callback();
}

QuarantineListContent::Callbacks quarantineCallbacksFor (PluginCatalogue& catalogue)
{
    // The callbacks can outlive the catalogue, so they hold a weak reference and test it at each
    // call.
    juce::WeakReference<PluginCatalogue> weak (&catalogue);
    QuarantineListContent::Callbacks callbacks;
    callbacks.getEntries = [weak] { return weak != nullptr ? weak->quarantineEntries : juce::StringArray(); };
    callbacks.onRetry = [weak] (const juce::String& key) { return weak != nullptr && weak->retrySelectedQuarantinedPlugin (key); };
    callbacks.onRestore = [weak] (const juce::String& key) { return weak != nullptr && weak->restoreSelectedQuarantinedPlugin (key); };
    return callbacks;
}

void showQuarantineWindow (std::unique_ptr<juce::DocumentWindow>& window, PluginCatalogue& catalogue)
{
    if (window != nullptr)
    {
        window->setVisible (true);
        window->toFront (true);
        if (auto* content = dynamic_cast<QuarantineListContent*> (window->getContentComponent()))
            content->refresh();
        return;
    }
    // The close callback keeps the address of the caller's unique_ptr, so that pointer must stay
    // where it is for as long as the window lives.
    auto* slot = &window;
    window = std::make_unique<QuarantineWindow> (quarantineCallbacksFor (catalogue), [slot] { slot->reset(); });
}

void refreshQuarantineListContents (PluginCatalogue& catalogue, juce::DocumentWindow* window)
{
    if (! catalogue.quarantineEntries.isEmpty())
    {
        juce::StringArray kept;
        for (const auto& entry : catalogue.quarantineEntries)
        {
            const auto lower = entry.toLowerCase();
            if (! lower.contains ("effect-or-non-instrument") && ! lower.contains ("not-an-instrument"))
                kept.add (entry);
        }
        // Entries are only ever left out of kept, so an equal size means nothing changed and the
        // save can be skipped.
        if (kept.size() != catalogue.quarantineEntries.size())
        {
            catalogue.quarantineEntries = kept;
            catalogue.saveQuarantineList();
        }
    }
    // A window with other content fails the cast and is left alone.
    if (window != nullptr)
        if (auto* content = dynamic_cast<QuarantineListContent*> (window->getContentComponent()))
            content->refresh();
}
