/*
 * Builds three modal import dialogs and the window that hosts them. Each dialog turns a button
 * click into a small selection value, whose first field is -1 for Cancel, and its finish method
 * hands that to finishDialog. That helper dismisses the enclosing window and posts the answer to
 * the caller's handler through the message queue, so the handler runs after the click has
 * returned. Layout goes through RowCursor and ColumnCursor, which deal out the space inside the
 * margins and give zero once it runs out. launchImportDialog takes ownership of a dialog component
 * and shows it without blocking.
 */
#include "import/ImportDialogs.h"

#include "import/SfzArticulations.h"

namespace
{
const juce::Colour dialogBackground (0xff1b1b1d);
const juce::Colour titleText (0xfff0f0f2);
const juce::Colour bodyText (0xffc7c7cd);

// Sets both the off and the on pair of colours, because a toggled TextButton draws with the on
// pair; setting one alone would leave the look-and-feel's default showing in the other state.
void styleDialogButton (juce::TextButton& b)
{
    b.setColour (juce::TextButton::buttonColourId, juce::Colour (0xff4f4f5a));
    b.setColour (juce::TextButton::buttonOnColourId, juce::Colour (0xff60606a));
    b.setColour (juce::TextButton::textColourOffId, juce::Colour (0xfff4f4f7));
    b.setColour (juce::TextButton::textColourOnId, juce::Colours::white);
}

void stylePrimaryButton (juce::TextButton& b)
{
    b.setColour (juce::TextButton::buttonColourId, juce::Colour (0xff3a7bd5));
    b.setColour (juce::TextButton::buttonOnColourId, juce::Colour (0xff2563eb));
    b.setColour (juce::TextButton::textColourOffId, juce::Colours::white);
    b.setColour (juce::TextButton::textColourOnId, juce::Colours::white);
}

// The text is set without notification, so filling a label calls none of its listeners.
void styleLabel (juce::Label& l, const juce::String& text, float size, bool bold, juce::Justification j, juce::Colour c)
{
    l.setText (text, juce::dontSendNotification);
    l.setFont (juce::Font (size, bold ? juce::Font::bold : juce::Font::plain));
    l.setJustificationType (j);
    l.setColour (juce::Label::textColourId, c);
}

// Flattens the edges where the three buttons meet so they read as one segmented control. This
// looks right only while the layouts place them in this order with no gap between them.
void joinSegments (juce::TextButton& flux, juce::TextButton& xray, juce::TextButton& helix)
{
    flux.setConnectedEdges (juce::Button::ConnectedOnRight);
    xray.setConnectedEdges (juce::Button::ConnectedOnLeft | juce::Button::ConnectedOnRight);
    helix.setConnectedEdges (juce::Button::ConnectedOnLeft);
}

// Fills the background and draws a rounded card 8 pixels in from each side. The outline starts at
// 8.5 so that its 1 pixel stroke covers whole pixels: at width 740 the fill spans 8 to 732 and the
// stroke's outer edge lands on the same limits. The clamps keep a component under 17 pixels from
// getting a negative size.
void paintCard (juce::Graphics& g, const juce::Component& c)
{
    const float w = (float) c.getWidth(), h = (float) c.getHeight();
    g.fillAll (dialogBackground);
    g.setColour (juce::Colour (0xff222226));
    g.fillRoundedRectangle (8.0f, 8.0f, std::max (0.0f, w - 16.0f), std::max (0.0f, h - 16.0f), 10.0f);
    g.setColour (juce::Colour (0xff3a3a3f));
    g.drawRoundedRectangle (8.5f, 8.5f, std::max (0.0f, w - 17.0f), std::max (0.0f, h - 17.0f), 10.0f, 1.0f);
}

/** Closes the enclosing dialog window and posts the answer to a copy of the handler. */
template <typename Selection>
void finishDialog (juce::Component& content, const std::function<void (Selection)>& handler, Selection selection)
{
    // The handler is a reference to a member of the content, which goes away with the window, so
    // it is copied before the window is dismissed.
    auto callback = handler;
    // The modal result is 0 whatever was chosen; the choice travels through the handler alone.
    // Content that sits in no DialogWindow skips the dismissal and still posts its answer.
    if (auto* window = content.findParentComponentOfClass<juce::DialogWindow>())
        window->exitModalState (0);
    // The lambda holds the handler and the selection by value and nothing of the component, so it
    // can run after the dialog has been deleted. An empty handler posts nothing.
    if (callback)
        juce::MessageManager::callAsync ([callback, selection] { callback (selection); });
}

/** Rows laid top-down: each height and gap is taken from the remaining height, never negative. */
struct RowCursor
{
    // The top of the next free row and the height left below it.
    int y, remaining;
    int take (int h)
    {
        // A request beyond the remaining height is cut to it: with 20 left, take (36) gives 20 and
        // later calls give 0. Controls that do not fit collapse to zero height instead of running
        // past the margin.
        const int t = std::max (0, std::min (h, remaining));
        y += t;
        remaining -= t;
        return t; // the height actually given
    }
};

// The same scheme sideways: x is the next free left edge and remaining the width left, so buttons
// at the end of a narrow row shrink first.
struct ColumnCursor
{
    int x, remaining;
    int take (int w)
    {
        const int t = std::max (0, std::min (w, remaining));
        x += t;
        remaining -= t;
        return t;
    }
};
} // namespace

//==================================================================================================

ImportModeDialogComponent::ImportModeDialogComponent (bool hasLoopMetadataIn, int leadingSilenceCount,
                                                      std::function<void (ImportDialogSelection)> handler)
    : hasLoopMetadata (hasLoopMetadataIn), leadingSilenceFileCount (leadingSilenceCount), onSelection (std::move (handler))
{
    styleLabel (titleLabel, hasLoopMetadata ? "Import Options" : "Import Mode", 19.0f, true,
                juce::Justification::centredLeft, titleText);
    styleLabel (descriptionLabel,
                hasLoopMetadata ? "Keep Existing keeps imported loop points.\nFind New Loop opens algorithm choices below.\n"
                                  "One Shot disables loops for imported files."
                                : "Choose how imported files should be treated.\nFind New Loop opens algorithm choices below.",
                14.0f, false, juce::Justification::topLeft, bodyText);
    styleLabel (algorithmsHeadingLabel, "Loop Detection Algorithms", 14.5f, true, juce::Justification::centredLeft, titleText);
    styleLabel (algorithmsInfoLabel,
                "FLUX\nfor steady sounds with little or no modulation/movement (e.g. raw saw/sine).\n\nX-RAY\nfor samples "
                "with stronger movement and timbral changes (higher crossfade recommended).\n\nHELIX\nfor difficult "
                "material where Flux/X-ray do not deliver the desired result.\n\nGENERAL INFO\nSome sounds continuously "
                "decay in loudness. In such cases, One Shot with a longer release tail\ncan be the better choice (e.g. piano).",
                14.5f, true, juce::Justification::topLeft, bodyText);

    // The count changes the wording and the initial tick, not the availability: with none detected
    // the user can still switch trimming on.
    trimLeadingSilenceToggle.setButtonText (
        leadingSilenceFileCount < 1
            ? juce::String ("Remove leading silence at file start (quiet padding below ~-78 dB; none detected in this batch)")
            : "Remove leading silence at file start (quiet padding below ~-78 dB; detected in "
                  + juce::String (leadingSilenceFileCount) + " file(s))");
    trimLeadingSilenceToggle.setToggleState (leadingSilenceFileCount > 0, juce::dontSendNotification);
    trimLeadingSilenceToggle.setColour (juce::ToggleButton::textColourId, titleText);
    trimLeadingSilenceToggle.setColour (juce::ToggleButton::tickColourId, juce::Colour (0xff3a7bd5));
    trimLeadingSilenceToggle.setColour (juce::ToggleButton::tickDisabledColourId, juce::Colour (0xff666666));

    keepExistingButton.setButtonText ("Keep Existing Loop");
    findNewLoopButton.setButtonText ("Find New Loop  >");
    oneShotButton.setButtonText ("One Shot");
    cancelButton.setButtonText ("Cancel");
    fluxButton.setButtonText ("Flux");
    xrayButton.setButtonText ("X-ray");
    helixButton.setButtonText ("Helix");
    // Keep Existing is styled here even when the batch has no loop metadata and the button is
    // never added as a child.
    for (auto* b : { &keepExistingButton, &findNewLoopButton, &oneShotButton, &cancelButton, &fluxButton, &xrayButton, &helixButton })
        styleDialogButton (*b);
    joinSegments (fluxButton, xrayButton, helixButton);

    // Reads the tick when a button is clicked, so the answer carries the user's last setting
    // rather than the initial one.
    auto toggle = [this] { return trimLeadingSilenceToggle.getToggleState(); };
    // The fields are mode, algorithm and trim. Mode uses the numbers of ImportAnalysisRequest: 0
    // keep, 1 find new, 2 one shot. Algorithm is 0 Flux, 1 X-ray, 2 Helix, and choices that search
    // for no loop pass 2 as a filler. Flux with the box ticked therefore answers { 1, 0, true }.
    keepExistingButton.onClick = [this, toggle] { finish ({ 0, 2, toggle() }); };
    oneShotButton.onClick = [this, toggle] { finish ({ 2, 2, toggle() }); };
    cancelButton.onClick = [this] { finish ({ -1, 2, false }); };
    fluxButton.onClick = [this, toggle] { finish ({ 1, 0, toggle() }); };
    xrayButton.onClick = [this, toggle] { finish ({ 1, 1, toggle() }); };
    helixButton.onClick = [this, toggle] { finish ({ 1, 2, toggle() }); };
    // This button gives no answer; it folds the algorithm section in or out and the dialog stays
    // open. The search is chosen by the Flux, X-ray and Helix buttons inside that section.
    findNewLoopButton.onClick = [this] {
        algorithmsExpanded = ! algorithmsExpanded;
        const juce::String text = algorithmsExpanded ? "Find New Loop  v" : "Find New Loop  >";
        if (findNewLoopButton.getButtonText() != text)
            findNewLoopButton.setButtonText (text);
        updateLayout();
    };

    // The casts give the braced list one element type; labels, text buttons and toggles have
    // different pointer types, from which the loop could not deduce one.
    for (juce::Component* c : { (juce::Component*) &titleLabel, (juce::Component*) &descriptionLabel,
                                (juce::Component*) &findNewLoopButton, (juce::Component*) &oneShotButton,
                                (juce::Component*) &cancelButton, (juce::Component*) &algorithmsHeadingLabel,
                                (juce::Component*) &algorithmsInfoLabel, (juce::Component*) &fluxButton,
                                (juce::Component*) &xrayButton, (juce::Component*) &helixButton,
                                (juce::Component*) &trimLeadingSilenceToggle })
        addAndMakeVisible (c);
    // The flag tested here is tested again in resized(), so a button that was not added also takes
    // no space in the row.
    if (hasLoopMetadata)
        addAndMakeVisible (keepExistingButton);

    // Comes last because it sizes the component and so lays out the controls prepared above.
    updateLayout();
}

void ImportModeDialogComponent::finish (ImportDialogSelection selection)
{
    finishDialog (*this, onSelection, selection);
}

// Fits the component, and its window if there is one, to the folded or unfolded state. The
// constructor calls it before any window exists, so the window part then does nothing.
void ImportModeDialogComponent::updateLayout()
{
    // Both heights must hold the rows of resized() plus 32 of margin. In the taller case, with
    // loop metadata, the rows need 168 folded and 432 unfolded, against 210 and 444 available.
    // Raise these numbers when adding or enlarging a row, or the last rows get squeezed.
    const int height = algorithmsExpanded ? 476 : 242;
    setSize (740, height);
    if (auto* window = findParentComponentOfClass<juce::DialogWindow>())
    {
        // The border is added on top so that the content area itself keeps 740 by the chosen
        // height.
        const auto border = window->getContentComponentBorder();
        window->setSize (740 + border.getLeftAndRight(), height + border.getTopAndBottom());
    }
    // setSize lays out again only when the size really changes, so the explicit call makes sure
    // the visibility of the algorithm section follows the flag. A second pass is harmless, as
    // resized() works everything out afresh.
    resized();
    repaint();
}

// Places the controls from the current size and also shows or hides the algorithm section, so it
// depends on algorithmsExpanded as well as on the bounds.
void ImportModeDialogComponent::resized()
{
    const int w = getWidth();
    const int a = std::max (0, w - 40);
    RowCursor rows { 16, std::max (0, getHeight() - 32) };

    // The top is read before take() moves y. Reading rows.y inside the setBounds call would depend
    // on the order in which the arguments are evaluated, which C++ leaves open.
    auto row = [&] (juce::Component& c, int h) {
        const int top = rows.y;
        c.setBounds (20, top, a, rows.take (h));
    };
    row (titleLabel, 28);
    rows.take (6);
    row (descriptionLabel, hasLoopMetadata ? 56 : 40);
    rows.take (10);
    trimLeadingSilenceToggle.setVisible (true);
    row (trimLeadingSilenceToggle, 26);
    rows.take (6);

    const int top = rows.y;
    // The height is taken once and shared by the buttons of this row; taking it per button would
    // stack them downwards.
    const int f = rows.take (36);
    ColumnCursor cols { 20, a };
    auto place = [&] (juce::Component& c, int width) {
        const int x = cols.x;
        c.setBounds (x, top, cols.take (width), f);
    };
    // With Keep Existing the row needs 174 + 8 + 174 + 8 + 124 + 8 + 104 = 600 of the 700
    // available at the normal width.
    if (hasLoopMetadata)
    {
        place (keepExistingButton, 174);
        cols.take (8);
    }
    place (findNewLoopButton, 174);
    cols.take (8);
    place (oneShotButton, 124);
    cols.take (8);
    place (cancelButton, 104);

    // Runs before the early return below, so that folding hides the controls. Their old bounds
    // stay in place but no longer show.
    for (juce::Component* c : { (juce::Component*) &algorithmsHeadingLabel, (juce::Component*) &algorithmsInfoLabel,
                                (juce::Component*) &fluxButton, (juce::Component*) &xrayButton, (juce::Component*) &helixButton })
        c->setVisible (algorithmsExpanded);
    if (! algorithmsExpanded)
        return;

    rows.take (10);
    row (algorithmsHeadingLabel, 22);
    rows.take (6);
    row (algorithmsInfoLabel, 182);
    rows.take (8);
    const int algoTop = rows.y;
    const int ah = rows.take (36);
    // Three widths of 120 with no gap, at x 20, 140 and 260, to match the joined edges.
    ColumnCursor algo { 20, a };
    for (auto* b : { &fluxButton, &xrayButton, &helixButton })
    {
        const int x = algo.x;
        b->setBounds (x, algoTop, algo.take (120), ah);
    }
}

void ImportModeDialogComponent::paint (juce::Graphics& g) { paintCard (g, *this); }

//==================================================================================================

TonverkImportModeDialogComponent::TonverkImportModeDialogComponent (std::function<void (TonverkImportSelection)> handler,
                                                                    bool sliceImport, bool embeddedLoops)
    : onSelection (std::move (handler)), hasEmbeddedLoops (embeddedLoops)
{
    styleLabel (titleLabel, sliceImport ? "Tonverk-style slice import (.elmulti trim)" : "ELMULTI mapping import", 18.0f,
                true, juce::Justification::centredLeft, titleText);
    const juce::String firstLine = sliceImport ? "The .elmulti file contains trim-start / trim-end (one WAV + slices).\n"
                                               : "No trim-start/trim-end in .elmulti - each slot uses the full referenced file.\n";
    // Embedded loops take precedence over the slice case here: a slice import that carries loop
    // points gets the Keep Existing wording.
    juce::String rest;
    if (hasEmbeddedLoops)
        rest = "The mapping or its WAVs carry loop points: Keep Existing Loop keeps them.\nFind New Loop (and algorithm) "
               "searches anew; One Shot disables loops.";
    else if (sliceImport)
        rest = "Tonverk autosampler WAVs do not carry loop points; Corvanta runs the finder below on each slice.\nChoose "
               "Find New Loop (and algorithm) or One Shot.";
    else
        rest = "Velocity layers from the mapping are preserved when present.\nTonverk WAVs have no embedded loops; use Find "
               "New Loop to search, or One Shot.";
    styleLabel (descriptionLabel, firstLine + rest, 13.5f, false, juce::Justification::topLeft, bodyText);
    keepExistingButton.setButtonText ("Keep Existing Loop");
    findNewLoopButton.setButtonText ("Find New Loop");
    oneShotButton.setButtonText ("One Shot");
    cancelButton.setButtonText ("Cancel");
    fluxButton.setButtonText ("Flux");
    xrayButton.setButtonText ("X-ray");
    helixButton.setButtonText ("Helix");
    // Find New Loop gets the accent colour as the main action, so it is left out of the plain
    // styling loop that follows.
    stylePrimaryButton (findNewLoopButton);
    for (auto* b : { &keepExistingButton, &oneShotButton, &cancelButton, &fluxButton, &xrayButton, &helixButton })
        styleDialogButton (*b);
    joinSegments (fluxButton, xrayButton, helixButton);

    // The mode numbers differ from those of the other import dialog: here 0 is find new, 1 one
    // shot, 2 keep. The two selections must not be swapped or compared without translation. One
    // Shot and Cancel pass 2 as algorithm whatever was picked.
    keepExistingButton.onClick = [this] { finish ({ 2, chosenAlgorithm }); };
    findNewLoopButton.onClick = [this] { finish ({ 0, chosenAlgorithm }); };
    oneShotButton.onClick = [this] { finish ({ 1, 2 }); };
    cancelButton.onClick = [this] { finish ({ -1, 2 }); };
    int algorithm = 0;
    for (auto* b : { &fluxButton, &xrayButton, &helixButton })
    {
        // Picking an algorithm only records it and keeps the dialog open; Find New Loop sends it
        // later. The index is captured by value, so the buttons keep their own 0, 1 and 2 while
        // the counter moves on.
        b->onClick = [this, algorithm] {
            chosenAlgorithm = algorithm;
            refreshAlgorithmButtons();
        };
        ++algorithm;
    }

    for (juce::Component* c : { (juce::Component*) &titleLabel, (juce::Component*) &descriptionLabel,
                                (juce::Component*) &fluxButton, (juce::Component*) &xrayButton, (juce::Component*) &helixButton,
                                (juce::Component*) &findNewLoopButton, (juce::Component*) &oneShotButton,
                                (juce::Component*) &cancelButton })
        addAndMakeVisible (c);
    if (hasEmbeddedLoops)
        addAndMakeVisible (keepExistingButton);
    // Shows the initial algorithm as chosen before the first click.
    refreshAlgorithmButtons();
    // The rows need 178 of the 228 inside the margins, and the button row with Keep Existing needs
    // 634 of 660, so new controls have little width to spare.
    setSize (700, 260);
}

void TonverkImportModeDialogComponent::finish (TonverkImportSelection selection)
{
    finishDialog (*this, onSelection, selection);
}

// Makes the three buttons act as a radio group by hand: each pass resets every button from
// chosenAlgorithm, so a previous choice loses its highlight. Call it after any change to that
// field.
void TonverkImportModeDialogComponent::refreshAlgorithmButtons()
{
    int algorithm = 0;
    for (auto* b : { &fluxButton, &xrayButton, &helixButton })
    {
        // The post-increment compares with the current index and then advances it, so the order of
        // the list has to be Flux, X-ray, Helix, as in the constructor.
        const bool on = chosenAlgorithm == algorithm++;
        // Set without notification, since this runs inside a click handler and only the look
        // should change.
        b->setToggleState (on, juce::dontSendNotification);
        b->setColour (juce::TextButton::buttonColourId, on ? juce::Colour (0xff3a7bd5) : juce::Colour (0xff4f4f5a));
        // A toggled button draws in its "on" colour: the chosen one must read blue too.
        b->setColour (juce::TextButton::buttonOnColourId, on ? juce::Colour (0xff3a7bd5) : juce::Colour (0xff60606a));
        b->setColour (juce::TextButton::textColourOffId, on ? juce::Colours::white : juce::Colour (0xfff4f4f7));
    }
}

void TonverkImportModeDialogComponent::resized()
{
    const int a = std::max (0, getWidth() - 40);
    RowCursor rows { 16, std::max (0, getHeight() - 32) };
    auto row = [&] (juce::Component& c, int h) {
        const int top = rows.y;
        c.setBounds (20, top, a, rows.take (h));
    };
    row (titleLabel, 28);
    rows.take (8);
    row (descriptionLabel, 52);
    rows.take (8);
    {
        // The block keeps its top, h and cols local, so the action row below can use the same
        // names.
        const int top = rows.y;
        const int h = rows.take (34);
        ColumnCursor cols { 20, a };
        for (auto* b : { &fluxButton, &xrayButton, &helixButton })
        {
            const int x = cols.x;
            b->setBounds (x, top, cols.take (120), h);
        }
    }
    rows.take (12);
    // The action buttons sit under the algorithm row, as the algorithm is picked first and then
    // confirmed with Find New Loop.
    const int top = rows.y;
    const int h = rows.take (36);
    ColumnCursor cols { 20, a };
    auto place = [&] (juce::Component& c, int width) {
        const int x = cols.x;
        c.setBounds (x, top, cols.take (width), h);
    };
    if (hasEmbeddedLoops)
    {
        place (keepExistingButton, 180);
        cols.take (10);
    }
    place (findNewLoopButton, 180);
    cols.take (10);
    place (oneShotButton, 140);
    cols.take (10);
    place (cancelButton, 104);
}

void TonverkImportModeDialogComponent::paint (juce::Graphics& g) { paintCard (g, *this); }

//==================================================================================================

SfzArticulationDialogComponent::SfzArticulationDialogComponent (const juce::String& title, const juce::String& intro,
                                                                const juce::String& sourceKind, const juce::String& sourceName,
                                                                const std::vector<std::pair<juce::String, int>>& entriesIn,
                                                                const juce::String& countUnit,
                                                                std::function<void (SfzArticulationSelection)> handler)
    : entries (entriesIn), onSelection (std::move (handler))
{
    styleLabel (titleLabel, title, 18.0f, true, juce::Justification::centredLeft, titleText);
    styleLabel (descriptionLabel, intro + "\n\n" + sourceKind + ": " + sourceName, 13.5f, false,
                juce::Justification::topLeft, bodyText);
    addAndMakeVisible (titleLabel);
    addAndMakeVisible (descriptionLabel);

    // An entry's position in the list is its id, so the handler must look the answer up in the
    // same list in the same order; the displayed name plays no part in the answer.
    for (int i = 0; i < (int) entries.size(); ++i)
    {
        // The array takes ownership of the button and returns a plain pointer, which stays valid
        // for the rest of the loop body and for the holder's child list.
        auto* b = entryButtons.add (std::make_unique<juce::TextButton> (
            sfzArticulationName (entries[(size_t) i].first) + "  (" + juce::String (entries[(size_t) i].second) + " "
            + countUnit + ")"));
        stylePrimaryButton (*b);
        b->onClick = [this, i] { finish (i); };
        // The buttons are children of the holder, not of the dialog, so the viewport can scroll
        // them together while the title and Cancel stay put.
        entryHolder.addAndMakeVisible (b);
    }
    // Passing false leaves the holder owned by this component; the viewport must not delete a
    // member.
    entryViewport.setViewedComponent (&entryHolder, false);
    // Vertical bar only; resized() keeps the rows as wide as the visible area, so there is nothing
    // to scroll to sideways.
    entryViewport.setScrollBarsShown (true, false);
    addAndMakeVisible (entryViewport);

    cancelButton.setButtonText ("Cancel");
    styleDialogButton (cancelButton);
    cancelButton.onClick = [this] { finish (-1); };
    addAndMakeVisible (cancelButton);

    // The height grows with the entries up to eight rows and then stays: 3 entries give 322, 20
    // entries give 542 and a scrolling list. The 190 covers the 32 of margin, 112 for title, intro
    // and gaps, and the 46 that resized() holds back for Cancel.
    const int n = juce::jlimit (1, 8, (int) entries.size());
    setSize (640, 44 * n + 190);
}

void SfzArticulationDialogComponent::finish (int id)
{
    finishDialog (*this, onSelection, SfzArticulationSelection { id });
}

void SfzArticulationDialogComponent::resized()
{
    const int a = std::max (0, getWidth() - 40);
    RowCursor rows { 16, std::max (0, getHeight() - 32) };
    auto row = [&] (juce::Component& c, int h) {
        const int top = rows.y;
        c.setBounds (20, top, a, rows.take (h));
    };
    row (titleLabel, 26);
    rows.take (6);
    row (descriptionLabel, 70);
    rows.take (10);

    // Each entry takes a row of 36 and a gap of 8, and Cancel sits 6 below the last row. Rows that
    // do not fit above Cancel's row (6 + 36, with the last gap) scroll in the space the rows that
    // fit take, so every entry and Cancel stay reachable.
    const int listHeight = std::min ((int) entryButtons.size() * 44, std::max (0, rows.remaining - 46));
    const int listTop = rows.y;
    rows.take (listHeight);
    // The last row needs no gap after it, hence the 8 less: 3 rows make 124 of content in a list
    // of 132. The clamp turns the -8 of an empty list into 0.
    const int contentHeight = std::max (0, (int) entryButtons.size() * 44 - 8);
    const bool scrolls = contentHeight > listHeight;
    // When the list scrolls, the rows give up the bar's thickness and 4 more, so the bar neither
    // covers the buttons nor makes the holder wider than the view.
    const int buttonWidth = std::max (0, a - (scrolls ? entryViewport.getScrollBarThickness() + 4 : 0));
    // Positions are relative to the holder, so they start at 0 and do not include listTop.
    for (int i = 0; i < entryButtons.size(); ++i)
        entryButtons[i]->setBounds (0, i * 44, buttonWidth, 36);
    entryHolder.setSize (buttonWidth, contentHeight);
    entryViewport.setBounds (20, listTop, a, listHeight);

    const int g = rows.take (6);
    juce::ignoreUnused (g);
    // Uses what is left, at most 36 high and 140 wide. At the size set by the constructor the list
    // leaves 46, so after the gap of 6 the button gets its full height.
    cancelButton.setBounds (20, rows.y, std::min (a, 140), std::max (0, std::min (rows.remaining, 36)));
}

void SfzArticulationDialogComponent::paint (juce::Graphics& g) { paintCard (g, *this); }

//==================================================================================================

juce::DialogWindow* launchImportDialog (std::unique_ptr<juce::Component> content, const juce::String& title,
                                        juce::Component* centreAround)
{
    juce::DialogWindow::LaunchOptions options;
    options.dialogTitle = title;
    options.dialogBackgroundColour = dialogBackground;
    // Ownership passes to the options and from there to the window, so the caller's pointer is
    // empty afterwards and the content lives as long as the window.
    options.content.setOwned (content.release());
    options.componentToCentreAround = centreAround;
    options.escapeKeyTriggersCloseButton = true;
    options.useNativeTitleBar = false;
    options.resizable = false;
    // Returns at once with the dialog still open. The window deletes itself when dismissed, so
    // callers must not delete the returned pointer or keep it without a way to notice the
    // deletion; the answer arrives through the handler given to the content.
    return options.launchAsync();
}
