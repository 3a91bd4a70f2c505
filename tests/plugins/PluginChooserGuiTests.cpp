// The plugin chooser on real widgets (run under Xvfb): the combo boxes it fills, the inline search
// and where the keyboard focus may go while it is open, the callout list and its pick.

#include "plugins/PluginCatalogue.h"
#include "plugins/PluginChooser.h"

#include "base/Settings.h"
#include "base/WindowEventsWatch.h"
#include "WindowCaptureSupport.h"
#include "common/TestSupport.h"

#include <gtest/gtest.h>

using corvanta::test::pump;

namespace
{
// Builds a listable VST3 description. Path and ids follow from the name, so different names give
// different plugins, and the same name always gives the same one.
juce::PluginDescription instrument (const juce::String& name, const juce::String& maker = "Acme")
{
    juce::PluginDescription d;
    d.name = name;
    d.pluginFormatName = "VST3";
    d.manufacturerName = maker;
    d.fileOrIdentifier = "/usr/lib/vst3/" + name + ".vst3";
    d.uniqueId = d.deprecatedUid = name.hashCode();
    // The chooser lists instruments, so without this mark the entry could be dropped from the
    // boxes.
    d.isInstrument = true;
    return d;
}

/** Typing: the text editor reports its change asynchronously, so this waits (bounded) until the
    change message has reached the editor's listeners, however busy the machine is. */
void type (juce::TextEditor& editor, const juce::String& text)
{
    bool delivered = false;
    // The handler already on the editor is kept and called first. Replacing it outright would cut
    // off the reaction the tests want to see.
    auto previous = editor.onTextChange;
    editor.onTextChange = [&delivered, previous] {
        if (previous)
            previous();
        // Set after the earlier handler has run, so the wait below ends when its work is done too.
        delivered = true;
    };
    editor.setText (text, true);
    // Waits in steps of 10 up to 5000. Running out of time is not reported here; it shows as a
    // failed expectation in the calling test.
    for (int waited = 0; ! delivered && waited < 5000; waited += 10)
        pump (10);
    // The temporary handler refers to a local variable, so it must be gone before this function
    // returns.
    editor.onTextChange = previous;
}

struct Hooks : PluginScreenHooks
{
    // Identifiers of the loaded plugins, first layer first. The tests here leave both empty, which
    // stands for nothing loaded.
    juce::String loaded[2];
    int layouts = 0, layer1Refreshes = 0, layer2Refreshes = 0;
    // This hook counts layers from 1, while the chooser's own calls and its query array count from
    // 0.
    juce::String getLoadedPluginIdentifier (int layer) override { return loaded[layer == 1 ? 0 : 1]; }
    void refreshLayer1LoadButtons() override { ++layer1Refreshes; }
    void refreshLayer2LoadButtons() override { ++layer2Refreshes; }
    void layoutAndRepaint() override { ++layouts; }
};

/** A plain screen in a top-level window holding the widgets the chooser drives. */
struct Screen : juce::Component
{
    juce::ComboBox pluginBox, layer2PluginBox;
    juce::TextEditor pluginSearchEditor;
    ClearIconTextButton pluginSearchCloseButton;
    SearchIconTextButton pluginSearchButton, layer2PluginSearchButton;
    juce::ToggleButton vst3 { "VST3" }, au { "AU" }, clap { "CLAP" }, vst2 { "VST2" };
    juce::TextButton loadPluginButton { "Load Plugin" }, layer2LoadButton { "Load" }, elsewhere { "Elsewhere" };

    // The widgets are members and are only shown here, not owned by the component tree. Toggles
    // are set without notification, leaving VST3 and CLAP on, AU and VST2 off.
    Screen()
    {
        for (juce::Component* c : std::initializer_list<juce::Component*> { &pluginBox, &layer2PluginBox, &pluginSearchEditor,
                                                                            &pluginSearchCloseButton, &pluginSearchButton,
                                                                            &layer2PluginSearchButton, &vst3, &au, &clap, &vst2,
                                                                            &loadPluginButton, &layer2LoadButton, &elsewhere })
            addAndMakeVisible (c);
        vst3.setToggleState (true, juce::dontSendNotification);
        clap.setToggleState (true, juce::dontSendNotification);
        // The focus tests move the keyboard focus to these two, which needs components that accept
        // it.
        pluginBox.setWantsKeyboardFocus (true);
        elsewhere.setWantsKeyboardFocus (true);
        // Setting the size runs resized(), so the widgets have their places before the chooser is
        // built. The callout test relies on the height of 520.
        setSize (900, 520);
    }

    // The search field and its close button get no bounds here, because placing them is the
    // chooser's job when the search opens.
    void resized() override
    {
        pluginSearchButton.setBounds (16, 16, 30, 28);
        pluginBox.setBounds (52, 16, 300, 28);
        layer2PluginSearchButton.setBounds (16, 56, 30, 28);
        layer2PluginBox.setBounds (52, 56, 300, 28);
        loadPluginButton.setBounds (360, 16, 100, 28);
        layer2LoadButton.setBounds (360, 56, 100, 28);
        int x = 16;
        for (auto* t : { &vst3, &au, &clap, &vst2 })
        {
            t->setBounds (x, 100, 70, 24);
            // A toggle is 70 wide, so a step of 76 leaves a gap of 6.
            x += 76;
        }
        elsewhere.setBounds (16, 140, 120, 28);
    }

    void paint (juce::Graphics& g) override { g.fillAll (juce::Colour (0xff2a2a2e)); }
};

// The member order is part of the design: C++ builds members from top to bottom and destroys them
// in reverse. The user data folder is set before the catalogue exists, and the chooser comes last
// because it holds references to the screen, the catalogue and the hooks.
struct Harness
{
    corvanta::test::TempFolder temp;
    ScopedUserDataFolderForTesting data { temp.file ("Corvanta") };
    Hooks hooks;
    PluginCatalogue catalogue { &hooks };
    juce::DocumentWindow window { "Autosampler", juce::Colours::black, 0, true };
    Screen screen;
    PluginChooser chooser { PluginChooserWidgets { screen, screen.pluginBox, screen.layer2PluginBox, screen.pluginSearchEditor,
                                                   screen.pluginSearchCloseButton, screen.pluginSearchButton,
                                                   screen.layer2PluginSearchButton, screen.vst3, screen.au, screen.clap,
                                                   screen.vst2, screen.loadPluginButton, screen.layer2LoadButton },
                            catalogue, hooks };

    Harness()
    {
        temp.file ("Corvanta").createDirectory();
        window.setUsingNativeTitleBar (true);
        // The screen is a member of the harness, so the window must not own or delete it.
        window.setContentNonOwned (&screen, true);
        window.setVisible (true);
        for (auto& name : { "Grand Piano", "Piano Bright", "Pad Warm", "Pad Dark", "Pad Glass", "Strings" })
            catalogue.knownPluginList.addType (instrument (name));
        // The catalogue is filled and the widgets are wired before this first refresh, so every
        // test starts with filled boxes.
        chooser.wireWidgets();
        chooser.refreshPluginChooser();
        // The X server hands the new window the focus a while later. A window gaining the focus
        // with no component focused before focuses itself, which would take it from a field the
        // test has focused meanwhile (a user never opens the search in a window not yet active).
        for (int i = 0; i < 500 && ! (window.getPeer() != nullptr && window.getPeer()->isFocused()); ++i)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
        // Asking the server whether the window has the focus reads the focus event along with
        // the answer into Xlib's queue, where the loop does not see it until some later event:
        // it must be handled now, not after the test has focused a field.
        for (int i = 0; i < 100 && corvanta::wakeForQueuedWindowEvents(); ++i)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
    }
    // The screen is destroyed before the window, so the window has to let go of it first.
    ~Harness() { window.clearContentComponent(); }

    // Returns 0 if the text is not listed. No combo item can have that id; selecting it means
    // selecting nothing.
    int idOf (juce::ComboBox& box, const juce::String& text)
    {
        for (int i = 0; i < box.getNumItems(); ++i)
            if (box.getItemText (i) == text)
                return box.getItemId (i);
        return 0;
    }
};
} // namespace

TEST (PluginChooserGui, CombosListNoPluginASeparatorAndThePluginsAndKeepTheChoiceAcrossRefreshes)
{
    Harness h;
    auto& box = h.screen.pluginBox;
    // "No Plugin" and the six instruments. A combo box does not count separators as items, so the
    // one in between is missing from this number and from the item indices.
    ASSERT_EQ (box.getNumItems(), 7);
    EXPECT_EQ (box.getItemText (0), "No Plugin");
    EXPECT_EQ (box.getItemId (0), 1);
    EXPECT_EQ (box.getItemText (1), "Grand Piano (VST3)");
    // Id 1 belongs to "No Plugin", so plugin ids start at 2 and the plugin in row n of the layer's
    // list has id n + 2.
    EXPECT_EQ (box.getItemId (1), 2);
    EXPECT_EQ (box.getTextWhenNothingSelected(), "Choose Plugin");
    EXPECT_EQ (h.screen.layer2PluginBox.getTextWhenNothingSelected(), "Choose Layer 2 Plugin");

    int changes = 0;
    box.onChange = [&changes] { ++changes; };
    box.setSelectedId (h.idOf (box, "Strings (VST3)"), juce::dontSendNotification);
    // "Another" sorts to the front and moves "Strings" from id 7 to id 8. The selection must
    // therefore be kept by plugin; keeping the id would select "Piano Bright".
    h.catalogue.knownPluginList.addType (instrument ("Another"));
    h.chooser.refreshPluginChooser();
    EXPECT_EQ (box.getText(), "Strings (VST3)");
    EXPECT_EQ (changes, 0) << "a refresh never loads";

    box.setSelectedId (1, juce::dontSendNotification);
    h.chooser.refreshPluginChooser();
    EXPECT_EQ (box.getSelectedId(), 0) << "No Plugin is never reselected";

    // Loading gets the lists it maps combo ids through.
    juce::Array<juce::PluginDescription> copied;
    h.chooser.onListsRebuilt = [&copied] (const PluginChooserLists& lists) { copied = lists.chooserTypes; };
    h.chooser.refreshPluginChooser();
    // The six instruments and "Another". The lists hold plugins alone, so "No Plugin" is not among
    // them.
    EXPECT_EQ (copied.size(), 7);

    // Nothing listed: nothing selected, both Load buttons off.
    h.catalogue.knownPluginList.clear();
    h.chooser.refreshPluginChooser();
    EXPECT_EQ (box.getSelectedId(), 0);
    EXPECT_FALSE (h.screen.loadPluginButton.isEnabled());
    EXPECT_FALSE (h.screen.layer2LoadButton.isEnabled());
}

TEST (PluginChooserGui, FilterTogglesKeepOneOfTheThreeFormatsOn)
{
    Harness h;
    // AU is off from the start, so this and the next line leave none of the three on. No
    // notification is sent, so the handler called below is the first to see that state.
    h.screen.clap.setToggleState (false, juce::dontSendNotification);
    h.screen.vst3.setToggleState (false, juce::dontSendNotification);
    h.chooser.chooserFilterClicked (0);
    // The handler does not accept the empty choice and turns VST3 back on.
    EXPECT_TRUE (h.screen.vst3.getToggleState());
    EXPECT_EQ (h.screen.pluginBox.getNumItems(), 7);
}

TEST (PluginChooserGui, InlineSearchFiltersTheLayerAndSurvivesFocusOnACombo)
{
    Harness h;
    // triggerClick() only posts the click, so the message loop has to run before the search is
    // open.
    h.screen.pluginSearchButton.triggerClick();
    pump (20);
    ASSERT_TRUE (h.chooser.pluginSearchOpen);
    auto& field = h.screen.pluginSearchEditor;
    EXPECT_TRUE (field.isVisible());
    // The field takes the left edge, top and height of the combo box and is 60 narrower than its
    // 300.
    EXPECT_EQ (field.getBounds(), juce::Rectangle<int> (52, 16, 240, 28));
    EXPECT_EQ (h.screen.pluginSearchCloseButton.getTooltip(), "Close search");

    type (field, "pad");
    EXPECT_EQ (h.chooser.pluginSearchQueries[0], "pad");
    // "No Plugin" stays in the box next to the three Pad plugins, but the text on the next line
    // counts matches alone.
    EXPECT_EQ (h.screen.pluginBox.getNumItems(), 4);
    EXPECT_EQ (h.screen.pluginBox.getTextWhenNothingSelected(), "3 matches - click to select");
    EXPECT_EQ (h.screen.layer2PluginBox.getNumItems(), 4) << "the open field filters the shared list";
    EXPECT_EQ (h.screen.pluginSearchCloseButton.getTooltip(), "Clear search and close");
    EXPECT_TRUE (h.screen.pluginSearchCloseButton.isVisible());
    // Changes the layer's query behind the field's back. The field still says "pad" and keeps
    // three plugins in the shared list; the query narrows this layer to "Pad Glass", which also
    // checks the singular wording.
    h.chooser.pluginSearchQueries[0] = "glass";
    h.chooser.refreshPluginChooser();
    EXPECT_EQ (h.screen.pluginBox.getTextWhenNothingSelected(), "1 match - click to select");
    h.chooser.pluginSearchQueries[0] = "pad";
    h.chooser.refreshPluginChooser();

    corvanta::test::writePng (h.screen.createComponentSnapshot (h.screen.getLocalBounds()), "snapshots", "plugin-chooser-search-open");

    // The window losing the focus to another program keeps it too.
    ASSERT_NE (h.window.getPeer(), nullptr);
    field.grabKeyboardFocus();
    // Tells the window directly that it lost the focus, so no second program is needed.
    h.window.getPeer()->handleFocusLoss();
    pump (30);
    EXPECT_TRUE (h.chooser.pluginSearchOpen);
    EXPECT_EQ (h.chooser.pluginSearchQueries[0], "pad");

    // Focus to a combo keeps the search.
    field.grabKeyboardFocus();
    h.screen.pluginBox.grabKeyboardFocus();
    // Gives a delayed reaction time to run; checking at once could pass before the search had a
    // chance to close.
    pump (30);
    EXPECT_TRUE (h.chooser.pluginSearchOpen);
    EXPECT_EQ (h.chooser.pluginSearchQueries[0], "pad");

    // Focus anywhere else closes it and drops the layer's filter.
    field.grabKeyboardFocus();
    h.screen.elsewhere.grabKeyboardFocus();
    pump (30);
    EXPECT_FALSE (h.chooser.pluginSearchOpen);
    EXPECT_TRUE (h.chooser.pluginSearchQueries[0].isEmpty());
    EXPECT_FALSE (field.isVisible());
    // Closing hides the field and empties its bounds too, so it takes up no place on the screen.
    EXPECT_TRUE (field.getBounds().isEmpty());
    EXPECT_FALSE (h.screen.pluginSearchCloseButton.isVisible());
    EXPECT_EQ (h.screen.pluginBox.getNumItems(), 7);

    // The magnifier toggles.
    h.chooser.openPluginSearch (1);
    EXPECT_TRUE (h.chooser.pluginSearchOpen);
    // A second call for the same layer closes the search and does not open it anew.
    h.chooser.openPluginSearch (1);
    EXPECT_FALSE (h.chooser.pluginSearchOpen);
}

TEST (PluginChooserGui, CalloutFiltersWithoutStraySeparatorsAndReturnPicksTheFirst)
{
    // An entry with empty text and id 0 is a separator.
    std::vector<PluginChooserCallout::Entry> entries { { "No Plugin", 1 }, { {}, 0 }, { "Grand Piano (VST3)", 2 },
                                                       { "Pad Warm (VST3)", 3 }, { "Piano Bright (VST3)", 4 } };
    int picked = 0;
    PluginChooserCallout callout ("", entries, [&picked] (int id) { picked = id; }, 13.0f);
    callout.setSize (300, 320);
    // An empty query keeps all five entries, the separator among them.
    EXPECT_EQ (callout.getFilteredEntries().size(), 5u);
    EXPECT_EQ (callout.getClearButton().getTooltip(), "Close");

    type (callout.getSearchField(), "piano");
    // Ids 2 and 4 match. "No Plugin" is filtered like any other entry, and the separator goes with
    // it.
    ASSERT_EQ (callout.getFilteredEntries().size(), 2u);
    EXPECT_EQ (callout.getFilteredEntries().front().id, 2);
    EXPECT_EQ (callout.getFilteredEntries().back().id, 4);
    // The filter selects the first row by itself, which is why Return can pick without a click or
    // an arrow key.
    EXPECT_EQ (callout.getListBox().getSelectedRow(), 0);
    EXPECT_EQ (callout.getClearButton().getTooltip(), "Clear search");

    callout.getSearchField().onReturnKey();
    EXPECT_EQ (picked, 2);

    // A separator is never first or last; a filter that matches nothing selects nothing.
    type (callout.getSearchField(), "no plugin");
    // "No Plugin" alone matches, so the separator behind it would be last and is left out.
    ASSERT_EQ (callout.getFilteredEntries().size(), 1u);
    type (callout.getSearchField(), "nothing at all");
    EXPECT_TRUE (callout.getFilteredEntries().empty());
    EXPECT_EQ (callout.getListBox().getSelectedRow(), -1);
    // Cleared because it still holds 2 from the earlier pick, which would hide whether Return
    // picked something now.
    picked = 0;
    callout.getSearchField().onReturnKey();
    EXPECT_EQ (picked, 0);

    // A separator row picks nothing.
    type (callout.getSearchField(), {});
    // The empty text brings back all five entries, with the separator in row 1.
    callout.clickRow (1);
    EXPECT_EQ (picked, 0);
}

TEST (PluginChooserGui, CalloutStartsWithTheLayerQueryClearsOnlyItsOwnAndPicksAsynchronously)
{
    Harness h;
    // Index 1 is the second layer. The refresh must come before the callout is created, since the
    // callout shows what the layer's list holds at that time.
    h.chooser.pluginSearchQueries[1] = "pad";
    h.chooser.refreshPluginChooser();
    auto callout = h.chooser.createChooserCallout (1);
    callout->setSize (320, 300);
    EXPECT_EQ (callout->getSearchField().getText(), "pad");
    // The three Pad plugins. The starting query filters at once and removes "No Plugin" and the
    // separator.
    ASSERT_EQ (callout->getFilteredEntries().size(), 3u);

    callout->getClearButton().triggerClick();
    pump (10);
    EXPECT_TRUE (callout->getSearchField().getText().isEmpty());
    EXPECT_EQ (callout->getFilteredEntries().size(), 5u) << "No Plugin, the separator and the three listed";
    // Clearing empties the callout's own field; the layer's query remains, which is why the
    // callout still offers three plugins and not six.
    EXPECT_EQ (h.chooser.pluginSearchQueries[1], "pad");

    int changes = 0;
    // Takes the place of any handler the box had, so the pick is counted here.
    h.screen.layer2PluginBox.onChange = [&changes] { ++changes; };
    callout->clickRow (3); // the second plugin row
    EXPECT_EQ (changes, 0) << "the change arrives asynchronously";
    pump (30);
    EXPECT_EQ (changes, 1);
    // With the text cleared, rows 0 and 1 are "No Plugin" and the separator, so row 3 is "Pad
    // Glass", and the box must show the same text.
    EXPECT_EQ (h.screen.layer2PluginBox.getText(), callout->getFilteredEntries()[3].text);
}

TEST (PluginChooserGui, CalloutOpensOverTheComboAndIsDrawnForReview)
{
    Harness h;
    h.chooser.showChooserCallout (0);
    pump (100);

    // The callout is opened as a child of the screen, so it is searched for among the children by
    // type.
    juce::CallOutBox* box = nullptr;
    for (auto* child : h.screen.getChildren())
        if (auto* c = dynamic_cast<juce::CallOutBox*> (child))
            box = c;
    ASSERT_NE (box, nullptr);
    // The call-out box holds its content as its first child.
    auto* callout = dynamic_cast<PluginChooserCallout*> (box->getChildComponent (0));
    ASSERT_NE (callout, nullptr);
    EXPECT_EQ (callout->getWidth(), 300);
    // 520 is the screen's height and 44 the bottom edge of the combo box (16 + 28). Less another
    // 24 this gives 452, which lies within the limits of 220 and 460.
    EXPECT_EQ (callout->getHeight(), juce::jlimit (220, 460, 520 - 44 - 24));
    // "No Plugin", the separator and the six instruments. Unlike the combo box, this list counts
    // the separator.
    EXPECT_EQ (callout->getFilteredEntries().size(), 8u);
    corvanta::test::writePng (box->createComponentSnapshot (box->getLocalBounds()), "snapshots", "plugin-chooser-callout");
    // Opens a connection of its own to the X server and closes it again. If none can be opened,
    // the picture is skipped and the test goes on.
    if (Display* display = XOpenDisplay (nullptr))
    {
        corvanta::test::grabFromServer (display, corvanta::test::xWindowOf (h.window), "plugin-chooser-callout");
        XCloseDisplay (display);
    }

    // Row 2 is the first plugin, after "No Plugin" and the separator. The pick arrives through the
    // message loop, hence the wait.
    callout->clickRow (2);
    pump (50);
    EXPECT_EQ (h.screen.pluginBox.getText(), "Grand Piano (VST3)");
}

TEST (PluginChooserGui, SecondaryGreyMarkIsSetAndRemoved)
{
    juce::TextButton button ("Load Plugin");
    setSecondaryGreyVisual (button, true);
    EXPECT_TRUE ((bool) button.getProperties()["corvantaSecondaryGreyVisual"]);
    setSecondaryGreyVisual (button, true);
    // Set twice and removed once: the mark is a plain flag, not a counter, so a single removal is
    // enough.
    setSecondaryGreyVisual (button, false);
    // The property must be gone altogether, not merely set to false.
    EXPECT_FALSE (button.getProperties().contains ("corvantaSecondaryGreyVisual"));
}

TEST (PluginChooserGui, IconButtonsLightenOrDarkenLikeTheFramework)
{
    const juce::Colour base (0x80406080);
    // Each channel keeps its distance from 255 divided by 1 + amount, cut to a whole number, and
    // the alpha stays. Red is 0x40 = 64, so 255 - 191 / 1.08 = 78.1 gives 78.
    EXPECT_EQ (iconButtonBrighter (base, 0.08f), juce::Colour::fromRGBA ((juce::uint8) (int) (255 - 191 / 1.08f), (juce::uint8) (int) (255 - 159 / 1.08f), (juce::uint8) (int) (255 - 127 / 1.08f), 0x80));
    // Darkening divides the channel itself: 64 / 1.1 = 58.2 gives 58.
    EXPECT_EQ (iconButtonDarker (base, 0.1f), juce::Colour::fromRGBA ((juce::uint8) (int) (0x40 / 1.1f), (juce::uint8) (int) (0x60 / 1.1f), (juce::uint8) (int) (0x80 / 1.1f), 0x80));
    // The lines above fix the numbers; this one and the next tie them to the framework's own
    // functions, so a change on either side is noticed.
    EXPECT_EQ (iconButtonBrighter (base, 0.08f), base.brighter (0.08f));
    EXPECT_EQ (iconButtonDarker (base, 0.1f), base.darker (0.1f));
}
