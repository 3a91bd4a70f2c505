// The editor's header actions at the cards, in a window on the display: one refresh per card per
// action, a layout only for a card whose geometry changed, and the cards as the user then sees
// them (the card column back on screen, the keyboard focus where it was).

#include "mainwindow/TourTestSupport.h"

namespace
{
struct CardRefresh : ::testing::Test
{
    corvanta::test::TempFolder temp;
    ScopedUserDataFolderForTesting dataFolder { temp.file ("Corvanta") };
    std::unique_ptr<TourWindow> window;

    MainComponent& mc() { return window->mc; }

    void SetUp() override
    {
        sharedApplicationProperties().getUserSettings()->setValue ("firstRunGuidedToursNeverAutoShow", true);
        window = std::make_unique<TourWindow>();
        corvanta::test::pumpMessages (100);
    }

    void TearDown() override
    {
        window.reset();
        corvanta::test::dismissAllAlerts();
    }

    /** A filled Expert editor: `looped` notes with a loop, then `plain` notes without one. */
    void load (int looped, int plain)
    {
        auto& m = mc();
        m.samples.clear();
        for (int i = 0; i < looped + plain; ++i)
            m.samples.push_back (corvanta::test::syntheticSample (i, i < looped));
        m.selectedSampleIndex = 0;
        m.expertMode = true;
        m.rebuildSampleCards();
        m.resized();
        m.selectLoopCreatorAlgorithm (1);
        corvanta::test::pumpMessages (30);
    }

    /** An edit taken as the card's nudge buttons take it: one undo step, then the loop moves. */
    void editThenUndoable()
    {
        mc().pushUndoSnapshot();
        mc().nudgeSelectedLoop (24, 24);
    }

    struct Counts
    {
        std::vector<int> refreshes, layouts;
    };
    Counts counts()
    {
        Counts c;
        for (auto& card : mc().cards)
        {
            c.refreshes.push_back (card->refreshCount);
            c.layouts.push_back (card->layoutCount);
        }
        return c;
    }

    /** Runs `action` and checks every card: one refresh, and a layout exactly when `relaidOut`
        says its geometry changed. */
    void expectOnePass (const char* what, const std::function<void()>& action, const std::function<bool (int)>& relaidOut)
    {
        SCOPED_TRACE (what);
        const auto before = counts();
        action();
        const auto after = counts();
        ASSERT_EQ (after.refreshes.size(), before.refreshes.size());
        for (size_t i = 0; i < after.refreshes.size(); ++i)
        {
            EXPECT_EQ (after.refreshes[i] - before.refreshes[i], 1) << "card " << i << " refreshes once";
            EXPECT_EQ (after.layouts[i] - before.layouts[i], relaidOut ((int) i) ? 1 : 0) << "card " << i;
        }
        // The column is back on screen, every card in it.
        EXPECT_TRUE (mc().cardsContainer.isShowing());
        for (auto& card : mc().cards)
            EXPECT_TRUE (card->isShowing());
    }
};
} // namespace

TEST_F (CardRefresh, HeaderActionsRefreshEveryCardOnceAndLayOutOnlyChangedCards)
{
    load (6, 2);
    const auto looped = [] (int i) { return i < 6; };
    const auto every = [] (int) { return true; };

    // X-ray to Helix: a looped card trades its crossfade row for the Helix amount (it shrinks);
    // a card without a loop keeps its geometry.
    expectOnePass ("Helix", [&] { mc().selectLoopCreatorAlgorithm (2); }, looped);
    EXPECT_TRUE (mc().cards[0]->helixAmountSlider.isVisible());
    EXPECT_FALSE (mc().cards[0]->crossfadeSlider.isVisible());
    EXPECT_EQ (mc().cards[0]->getHeight(), mc().cards[0]->getPreferredHeight());

    // A nudge on the focused card, then undo: every card is rebound to the restored list and
    // refreshed once; the geometry stays, so nothing is laid out again.
    const auto loopEnd = mc().samples[0].loopEnd;
    editThenUndoable();
    expectOnePass ("undo", [&] { mc().undo(); }, [] (int) { return false; });
    EXPECT_EQ (mc().samples[0].loopEnd, loopEnd);
    EXPECT_TRUE (mc().cards[0]->helixAmountSlider.isVisible());

    // Easy and Expert change every card's form.
    expectOnePass ("Easy", [&] { mc().switchToEasyMode(); }, every);
    EXPECT_FALSE (mc().cards[0]->expertMode);
    expectOnePass ("Expert", [&] { mc().switchToExpertMode(); }, every);
    EXPECT_TRUE (mc().cards[7]->expertMode);
    EXPECT_EQ (mc().cards[7]->getHeight(), mc().cards[7]->getPreferredHeight());

    // Easy left the loop creator on Helix. X-ray, then X-ray once more: the second click changes no
    // geometry, so it refreshes each card once and lays none out.
    expectOnePass ("X-ray", [&] { mc().selectLoopCreatorAlgorithm (1); }, looped);
    expectOnePass ("X-ray again", [&] { mc().selectLoopCreatorAlgorithm (1); }, [] (int) { return false; });
}

TEST_F (CardRefresh, TheColumnGoesOffScreenForAnActionButNeverTheCardHoldingTheFocus)
{
    // Inside an action the cards are laid out off screen (a moved child of a window on screen
    // costs a round trip to the X server); what shows is asked once, at the start. A card whose
    // root-note field holds the keyboard focus stays where it is, so the field keeps the focus.
    load (4, 0);
    for (const bool focusInCard : { false, true })
    {
        SCOPED_TRACE (focusInCard ? "focus in card 2" : "focus elsewhere");
        auto& field = mc().cards[2]->rootNoteEditor;
        if (focusInCard)
            ASSERT_TRUE (corvanta::test::pumpUntilTrue ([&] {
                field.grabKeyboardFocus();
                return field.hasKeyboardFocus (true);
            }));
        const auto before = counts();
        {
            const SampleCardComponent::RefreshScope action (&mc().cardsContainer);
            for (auto& card : mc().cards)
            {
                EXPECT_TRUE (card->isShowingOnScreen());
                EXPECT_FALSE (card->isShowing() && card.get() != mc().cards[2].get());
                card->refreshFromModel();
                card->refreshFromModel();
            }
            EXPECT_EQ (mc().cards[2]->isShowing(), focusInCard);
            EXPECT_EQ (counts().refreshes, before.refreshes) << "refreshes wait for the end of the action";
        }
        const auto after = counts();
        for (size_t i = 0; i < after.refreshes.size(); ++i)
            EXPECT_EQ (after.refreshes[i] - before.refreshes[i], 1) << "card " << i;
        EXPECT_TRUE (mc().cardsContainer.isShowing());
        for (auto& card : mc().cards)
            EXPECT_TRUE (card->isShowing());
        if (focusInCard)
            EXPECT_TRUE (field.hasKeyboardFocus (true)) << "the field's editor kept the focus";
    }
}

// The window leaves its page unpainted where the header or a card's face comes over it, and a
// card its face where its waveform or a panel does. Whatever the window was painted over, every
// pixel must come out the same: the window is painted whole over two different colours and the
// pictures compared, in Expert and Easy, with the header folded, with the column scrolled so a
// card is cut by the view's edge, and with the column half off screen (only what is shown of a
// card covers anything).
TEST_F (CardRefresh, TheWindowPaintsEveryPixelWhateverItIsPaintedOver)
{
    load (4, 1);
    const auto paintedOver = [this] (juce::Colour under) {
        juce::Image image (juce::Image::ARGB, mc().getWidth(), mc().getHeight(), true, juce::SoftwareImageType());
        juce::Graphics g (image);
        g.fillAll (under);
        mc().paintEntireComponent (g, true);
        return image;
    };
    const auto expectAlike = [&] (const char* state) {
        SCOPED_TRACE (state);
        corvanta::test::settledSnapshot (mc());
        const auto a = paintedOver (juce::Colour (0xffff00ff)), b = paintedOver (juce::Colour (0xff00ff00));
        int differing = 0;
        juce::Point<int> first;
        for (int y = 0; y < a.getHeight(); ++y)
            for (int x = 0; x < a.getWidth(); ++x)
                if (a.getPixelAt (x, y) != b.getPixelAt (x, y) && differing++ == 0)
                    first = { x, y };
        EXPECT_EQ (differing, 0) << "first at " << first.toString();
    };

    expectAlike ("Expert");
    mc().cardsViewport.setViewPosition (0, mc().cards[0]->getHeight() / 2 + 7);
    expectAlike ("Expert, scrolled");
    mc().selectLoopCreatorAlgorithm (2);
    expectAlike ("Helix");
    mc().switchToEasyMode();
    expectAlike ("Easy");
    mc().toggleHeaderCollapsed();
    expectAlike ("Easy, header folded");
    mc().toggleHeaderCollapsed();
    mc().cardsContainer.setTopLeftPosition (mc().cardsContainer.getX() + 301, mc().cardsContainer.getY());
    expectAlike ("column moved right, cut by the view");
}

// A card's root-note field holds a text editor only while the user types in it: a column of cards
// registers no desktop-wide mouse listener per card (each costs a round trip to the X server as it
// comes and goes). Clicked, typed and left as a user does, through the window's peer; closed, the
// field draws what the text editor it stands for drew.
TEST_F (CardRefresh, TheRootNoteFieldHoldsAnEditorOnlyWhileTheUserTypesInIt)
{
    load (4, 0);
    auto& card = *mc().cards[0];
    auto& field = card.rootNoteEditor;
    auto* peer = mc().getPeer();
    ASSERT_NE (peer, nullptr);
    const auto editorsInColumn = [&] {
        int n = 0;
        std::function<void (juce::Component&)> visit = [&] (juce::Component& c) {
            n += dynamic_cast<juce::TextEditor*> (&c) != nullptr ? 1 : 0;
            for (auto* child : c.getChildren())
                visit (*child);
        };
        visit (mc().cardsContainer);
        return n;
    };
    const auto clickAt = [] (juce::Component& c, juce::Point<int> where) { corvanta::test::clickThroughPeer (c, where); };
    const auto type = [&] (const juce::String& text) {
        for (auto ch : text)
            peer->handleKeyPress (juce::KeyPress ((int) ch, {}, ch));
    };
    const auto press = [&] (int keyCode) { peer->handleKeyPress (juce::KeyPress (keyCode)); };
    const auto closes = [&] { return corvanta::test::pumpUntilTrue ([&] { return ! field.isBeingEdited(); }); };
    const auto rootName = [&] { return SampleCardComponent::noteNameForEditor (card.sample().rootNote, card.sample().noteNameMiddleCIs3); };
    // A point of the card itself, on no control: where a click takes the focus out of the field.
    const auto cardBackground = [&] {
        for (int y = 2; y < card.getHeight(); y += 3)
            for (int x = card.getWidth() - 3; x > card.getWidth() / 2; x -= 7)
                if (card.getComponentAt (x, y) == &card)
                    return juce::Point<int> (x, y);
        return juce::Point<int> (-1, -1);
    };
    ASSERT_TRUE (field.isShowing());
    EXPECT_EQ (editorsInColumn(), 0) << "no card holds a text editor before one is edited";

    // Clicked: the editor opens under the click with the keyboard focus and the field's text.
    clickAt (field, field.getLocalBounds().getCentre());
    ASSERT_TRUE (field.isBeingEdited());
    EXPECT_TRUE (field.getEditor()->hasKeyboardFocus (false));
    EXPECT_EQ (field.getEditor()->getText(), rootName());
    EXPECT_EQ (editorsInColumn(), 1);
    field.getEditor()->selectAll();
    type ("F#4");
    EXPECT_EQ (field.getText(), "F#4");
    corvanta::test::writeComponentSnapshot (card, "card_root_note_field_typing");

    // A click on the card commits the text, closes the editor and leaves the focus with the card.
    const auto background = cardBackground();
    ASSERT_GE (background.x, 0);
    clickAt (card, background);
    ASSERT_TRUE (closes());
    EXPECT_EQ (rootName(), "f#4");
    EXPECT_EQ (field.getText(), "f#4");
    EXPECT_TRUE (card.hasKeyboardFocus (false));
    EXPECT_EQ (editorsInColumn(), 0);
    // The new note asks for a render of its own and the word judged on it: the picture waits for both.
    corvanta::test::settleLoopPreviews (mc());
    corvanta::test::writeComponentSnapshot (card, "card_root_note_field_committed");

    // Escape puts the sample's note back; Return commits.
    clickAt (field, { 8, field.getHeight() / 2 });
    ASSERT_TRUE (field.isBeingEdited());
    field.getEditor()->selectAll();
    type ("xyz");
    press (juce::KeyPress::escapeKey);
    ASSERT_TRUE (closes());
    EXPECT_EQ (field.getText(), "f#4");
    EXPECT_EQ (rootName(), "f#4");

    // Tab reaches the field as it reached the text editor: the editor opens with the focus.
    ASSERT_TRUE (corvanta::test::pumpUntilTrue ([&] {
        card.grabKeyboardFocus();
        return card.hasKeyboardFocus (false);
    }));
    for (int i = 0; i < 40 && ! field.isBeingEdited(); ++i)
        if (auto* focused = juce::Component::getCurrentlyFocusedComponent())
            focused->moveKeyboardFocusToSibling (true);
    ASSERT_TRUE (field.isBeingEdited()) << "Tab never reached the root-note field";
    EXPECT_TRUE (field.getEditor()->hasKeyboardFocus (false));
    field.getEditor()->selectAll();
    type ("60");
    press (juce::KeyPress::returnKey);
    ASSERT_TRUE (closes());
    EXPECT_EQ (card.sample().rootNote, 60);
    EXPECT_EQ (field.getText(), rootName());

    // Closed, the field draws what a text editor styled as the card styled it drew, in both text
    // colours, with the hint when empty and at a larger text.
    corvanta::test::pumpMessages (30);
    juce::TextEditor reference;
    reference.setMultiLine (false, false);
    reference.setScrollbarsShown (false);
    reference.setLookAndFeel (&field.getLookAndFeel());
    reference.setTextToShowWhenEmpty ("c3, F#4, or 60", juce::Colour (0xff6b6b72));
    reference.setBounds (field.getLocalBounds());
    for (const int root : { 60, -1, 73 })
        for (const float scale : { 1.0f, 1.25f })
        {
            SCOPED_TRACE ("root " + juce::String (root) + ", text scale " + juce::String (scale));
            card.sample().rootNote = root;
            card.setTextScale (scale);
            card.refreshFromModel();
            for (const auto id : { juce::TextEditor::textColourId, juce::TextEditor::backgroundColourId, juce::TextEditor::outlineColourId })
                reference.setColour (id, field.findColour (id));
            reference.setFont (field.getFont());
            reference.setText (field.getText());
            reference.applyFontToAllText (field.getFont(), true);
            reference.applyColourToAllText (field.findColour (juce::TextEditor::textColourId), true);
            const auto drawn = field.createComponentSnapshot (field.getLocalBounds(), true, 1.0f);
            const auto expected = reference.createComponentSnapshot (reference.getLocalBounds(), true, 1.0f);
            int differing = 0;
            for (int y = 0; y < drawn.getHeight(); ++y)
                for (int x = 0; x < drawn.getWidth(); ++x)
                    differing += drawn.getPixelAt (x, y) != expected.getPixelAt (x, y) ? 1 : 0;
            EXPECT_EQ (differing, 0) << "pixels the field draws otherwise than the text editor";
        }
    reference.setLookAndFeel (nullptr);
    card.setTextScale (1.0f);
}
