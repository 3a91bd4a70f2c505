/*
 * Lets the user tick known plugins and sends the ticked ones to quarantine. showHidePluginsDialog
 * takes the types from the catalogue and hands them to the content, which sorts them and makes a
 * tick box for each. The move button collects the ticked types, asks an asynchronous question and,
 * when it is confirmed, passes them to the callback and closes the dialog. Dialog and question
 * both outlive the calls that open them, so their callbacks hold weak references to the catalogue
 * and the content.
 */
#include "plugins/HidePluginsDialog.h"

#include <algorithm>

juce::String hidePluginsQuestion (int count)
{
    return "Move " + juce::String (count) + (count == 1 ? " plugin" : " plugins")
           + " to quarantine? You can restore them from the Quarantine window.";
}

HidePluginsDialogContent::ListPanel::ListPanel (const juce::Array<juce::PluginDescription>& sortedTypes) : types (sortedTypes)
{
    // toggles[i] stands for types[i]. tickedTypes() relies on this shared index, so neither list
    // may be reordered or shortened alone.
    for (const auto& type : types)
    {
        auto* toggle = toggles.add (new juce::ToggleButton (type.name + "   (" + type.pluginFormatName + ")"));
        toggle->setWantsKeyboardFocus (false);
        toggle->setColour (juce::ToggleButton::textColourId, juce::Colour (0xff1a1a18));
        toggle->setColour (juce::ToggleButton::tickColourId, juce::Colour (0xff2872cc));
        toggle->setColour (juce::ToggleButton::tickDisabledColourId, juce::Colour (0xff8a8985));
        addAndMakeVisible (toggle);
    }
}

void HidePluginsDialogContent::ListPanel::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xfff7f6f3));
}

void HidePluginsDialogContent::ListPanel::layoutRows (int width)
{
    const int n = toggles.size();
    if (n == 0)
    {
        setSize (width, 24);
        return;
    }
    // One column per 200 pixels, at most five. A width under 200 gives a single column of at least
    // 80, which can be wider than the view.
    int columns = width / 200;
    int columnWidth;
    if (columns == 0)
    {
        columns = 1;
        columnWidth = juce::jmax (width, 80);
    }
    else
    {
        columns = juce::jmin (columns, 5);
        columnWidth = juce::jmax (80, (width - 10 * (columns - 1)) / columns);
    }
    // Rounded up, then filled column by column. At width 736 there are 3 columns of (736 - 20) / 3
    // = 238 pixels; ten boxes take 4 rows, and box 5 lands in column 1, row 1, at x = 248, y = 26.
    const int rows = (n + columns - 1) / columns;
    for (int i = 0; i < n; ++i)
        toggles[i]->setBounds ((columnWidth + 10) * (i / rows), 26 * (i % rows), columnWidth, 26);
    setSize (width, 26 * rows);
}

HidePluginsDialogContent::HidePluginsDialogContent (juce::Array<juce::PluginDescription>&& types, Callback callback)
    : onChosen (std::move (callback))
{
    // Natural order puts "Synth 2" before "Synth 10" and ignores case. Format and then file break
    // ties, since std::sort promises no order among equals. The panel copies the list, so the sort
    // has to come first.
    std::sort (types.begin(), types.end(), [] (const juce::PluginDescription& a, const juce::PluginDescription& b) {
        if (const int byName = a.name.compareNatural (b.name, false); byName != 0)
            return byName < 0;
        if (const int byFormat = a.pluginFormatName.compareNatural (b.pluginFormatName, false); byFormat != 0)
            return byFormat < 0;
        return a.fileOrIdentifier.compare (b.fileOrIdentifier) < 0;
    });
    panel = std::make_unique<ListPanel> (types);
    // The false leaves ownership with the panel member; the viewport only shows it.
    viewport.setViewedComponent (panel.get(), false);
    viewport.setScrollBarsShown (true, false);
    addAndMakeVisible (viewport);
    addAndMakeVisible (moveButton);
    addAndMakeVisible (cancelButton);
    moveButton.onClick = [this] { moveToQuarantineClicked(); };
    cancelButton.onClick = [this] { closeDialog(); };
}

HidePluginsDialogContent::~HidePluginsDialogContent()
{
    // The panel is declared after the viewport and so destroyed before it; the viewport lets go of
    // it first.
    viewport.setViewedComponent (nullptr, false);
}

void HidePluginsDialogContent::resized()
{
    auto inner = getLocalBounds().reduced (12, 10);
    auto buttons = inner.removeFromBottom (38);
    const int moveWidth = juce::jmin (220, buttons.getWidth());
    moveButton.setBounds (buttons.getX(), buttons.getY(), moveWidth, 32);
    // The move button has first claim on the width. In a strip of 736 it gets 220 and Cancel 110;
    // in a strip of 200 it takes everything and Cancel shrinks to 0.
    const int cancelWidth = juce::jmax (0, juce::jmin (110, buttons.getWidth() - moveWidth - 10));
    cancelButton.setBounds (buttons.getRight() - cancelWidth, buttons.getY(), cancelWidth, 32);
    viewport.setBounds (inner);
    // Comes after the viewport's bounds are set, because the visible width follows from them.
    panel->layoutRows (juce::jmax (1, viewport.getMaximumVisibleWidth()));
}

juce::Array<juce::PluginDescription> HidePluginsDialogContent::tickedTypes() const
{
    juce::Array<juce::PluginDescription> chosen;
    for (int i = 0; i < panel->toggles.size(); ++i)
        if (panel->toggles[i]->getToggleState())
            chosen.add (panel->types[i]);
    return chosen;
}

void HidePluginsDialogContent::moveToQuarantineClicked()
{
    const auto chosen = tickedTypes();
    if (chosen.isEmpty())
        return;
    juce::WeakReference<HidePluginsDialogContent> weak (this);
    auto options = juce::MessageBoxOptions()
                       .withIconType (juce::MessageBoxIconType::QuestionIcon)
                       .withTitle ("Move to quarantine")
                       .withMessage (hidePluginsQuestion (chosen.size()))
                       .withButton ("Move")
                       .withButton ("Cancel")
                       .withAssociatedComponent (this);
    // chosen is captured by value, so the answer applies to the boxes that were ticked when the
    // question was asked. Any result but 1, the "Move" button, changes nothing.
    juce::AlertWindow::showAsync (options, [weak, chosen] (int result) {
        if (result != 1 || weak == nullptr)
            return;
        if (weak->onChosen)
            weak->onChosen (chosen);
        // Tested a second time because the callback may have deleted the content.
        if (weak != nullptr)
            weak->closeDialog();
    });
}

void HidePluginsDialogContent::closeDialog()
{
    // Does nothing when the content is not inside a DialogWindow.
    if (auto* dialog = findParentComponentOfClass<juce::DialogWindow>())
        dialog->exitModalState (0);
}

void showHidePluginsDialog (PluginCatalogue& catalogue, juce::Component* centreAround)
{
    auto types = catalogue.typesForHidePluginsDialog();
    if (types.isEmpty())
        return; // the catalogue has shown "No plugins in the list."

    juce::WeakReference<PluginCatalogue> weak (&catalogue);
    auto* content = new HidePluginsDialogContent (std::move (types), [weak] (const juce::Array<juce::PluginDescription>& chosen) {
        if (weak != nullptr)
            weak->quarantineFromHidePluginsDialog (chosen, "Hide plugins dialog");
    });
    // Set before the launch, since the dialog window takes its size from its content.
    content->setSize (760, 520);

    juce::DialogWindow::LaunchOptions options;
    options.content.setOwned (content);
    options.dialogTitle = "Hide plugins";
    options.dialogBackgroundColour = juce::Colour (0xfff2f1ed);
    options.escapeKeyTriggersCloseButton = true;
    options.useNativeTitleBar = false;
    options.resizable = true;
    options.useBottomRightCornerResizer = true;
    options.componentToCentreAround = centreAround;
    options.launchAsync();
}
