// The editor list of the main window: building, rebuilding and stacking the cards, the header's
// preview buttons, whole-state undo and redo, the loop creator header and its direct loop edits,
// the capture mode with loop-range seeding, and the focused waveform's drag binding.

#include "mainwindow/MainComponent.h"
#include "mainwindow/WindowHelpers.h"

#include "base/LaterTurn.h"
#include "base/Settings.h"
#include "base/StepBudget.h"
#include "editor/CardColumnLayout.h"
#include "editor/LoopEdits.h"

namespace
{
/** Set while syncLoopControlsFromSelected runs: it copies the focused sample's values into the
    header and changes no sample and no card, so the header update it ends with refreshes only
    cards whose Helix flag changes (message thread only). Without this, every batch Find loop
    step and every focus change refreshed every card. */
bool syncingHeaderFromSelected = false;

using corvanta::windowhelpers::hasLoop;

void colourPreviewButton (juce::TextButton& b, juce::Colour fill, juce::Colour text)
{
    b.setColour (juce::TextButton::buttonColourId, fill);
    b.setColour (juce::TextButton::buttonOnColourId, fill);
    b.setColour (juce::TextButton::textColourOffId, text);
    b.setColour (juce::TextButton::textColourOnId, text);
}
} // namespace

void MainComponent::setStatusLine (const juce::String& text)
{
    headerHintLabel.setText (text, juce::dontSendNotification);
}

//==================================================================================================
// Cards.

std::unique_ptr<SampleCardComponent> MainComponent::createSampleCardForSample (size_t index)
{
    auto card = std::make_unique<SampleCardComponent> (samples, index, loopEngine, playbackEngine);
    card->isReleaseTailActive = [this] (const SampleModel& s) { return isReleaseTailActiveForSample (s); };
    card->previewRenderer = &previewRenderer;
    // The focused sample's waveform shows its preview wherever its card is scrolled.
    card->isPreviewWantedOffView = [this] (const SampleCardComponent& c) { return c.boundSampleIndex() == selectedSampleIndex; };
    card->onLoopPreviewRendered = [this] (SampleCardComponent& c) {
        if (c.boundSampleIndex() == selectedSampleIndex)
            focusedWaveform.repaint();
    };
    card->onFindLoop = [this] (SampleCardComponent& c) {
        focusSampleOfCard (c);
        runFindLoopForSelected();
    };
    card->onApplyToAll = [this] (SampleCardComponent& c) { onCardApplyToAll (c); };
    card->onApplyHelixToAll = [this] (SampleCardComponent& c) {
        focusSampleOfCard (c);
        promptApplyHelixRegionPolicyAndRun();
    };
    card->onLoopSettingsRecalled = [this] (SampleCardComponent& c) { onCardLoopSettingsRecalled (c); };
    card->onExportToggled = [this] (SampleCardComponent& c, bool included) { onCardExportToggled (c, included); };
    card->onTrimSettingsChanged = [this] (SampleCardComponent&) {
        updateExportSizeEstimate();
        refreshHeaderBatchStats();
    };
    card->onRootNoteChanged = [this] (SampleCardComponent&) {
        cardsViewport.repaint();
        updateSampleInfoPanel();
    };
    card->onLoopDragActiveChanged = [this] (SampleCardComponent& c, bool active) { onCardLoopDragActiveChanged (c, active); };
    card->onTrimPanelToggled = [this] { onCardTrimPanelToggled(); };
    card->setTrimPanelExpanded (trimPanelExpanded);
    card->onNudgeLoop = [this] (SampleCardComponent& c, int dS, int dE) { onCardNudgeLoop (c, dS, dE); };
    card->onApplyStartTrim = [this] (SampleCardComponent& c, int n, bool all) { applyCardTrim (c, n, all, false); };
    card->onApplyEndTrim = [this] (SampleCardComponent& c, int n, bool all) { applyCardTrim (c, n, all, true); };
    card->onStartTrimBatchAllChanged = [this] (SampleCardComponent&, bool on) { onCardBatchAllChanged (true, on); };
    card->onEndTrimBatchAllChanged = [this] (SampleCardComponent&, bool on) { onCardBatchAllChanged (false, on); };
    card->onPreview = [this] (SampleCardComponent& c, int mode) { onCardPreview (c, mode); };
    card->setTextScale (uiTextScaleFactor (sharedApplicationProperties().getUserSettings()));
    return card;
}

namespace
{
/** Builds the card of sample `index` into the column, shown or (`shown` false) hidden until the
    build that makes it is done. */
void buildCardInto (MainComponent& mc, size_t index, bool shown = true)
{
    auto card = mc.createSampleCardForSample (index);
    if (shown)
        mc.cardsContainer.addAndMakeVisible (*card);
    else
        mc.cardsContainer.addChildComponent (*card);
    card->expertMode = mc.expertMode;
    // Built in its final state, so the end of a rebuild refreshes only cards the header changed
    // since.
    card->loopCreatorIsHelix = mc.loopCreatorAlgorithm == 2;
    card->refreshFromModel();
    card->resized();
    mc.cards.push_back (std::move (card));
}

/** What every change of the card list ends with after the cards themselves. */
void finishCardColumn (MainComponent& mc)
{
    mc.refreshExportFormatChoices();
    mc.layoutSampleCards();
    mc.updateUndoRedoButtons();
    mc.refreshRoundRobinPlayToggle();
    mc.updateHeaderPreviewButtons();
}
} // namespace

void MainComponent::releaseCards()
{
    if (cards.empty())
        return;
    // Taking a card out of its parent walks every one of its sixty-odd children to tell them, and
    // on screen each asks whether the window shows (a round trip to the window system on X): for a
    // whole set that held the turn that lets go of it for tens of ms, over a hundred on a busy
    // machine. A card deleted while it is still a hidden child skips the walk. So the cards go
    // inert and hidden where they are, with the column off screen meanwhile so it is painted once
    // as it shows again, and they are deleted a few per turn after. Hidden and kept from the
    // accessibility tree, they take no click, no focus, no paint and no place in a traversal; only
    // `cards` names the set's own.
    for (auto& card : cards)
        card->retire();
    // The keyboard focus leaves the old set first, to the window as a click outside a text field
    // takes it (a card holding it would otherwise keep the column on screen).
    if (auto* focused = juce::Component::getCurrentlyFocusedComponent(); focused != nullptr && cardsContainer.isParentOf (focused))
    {
        focused->giveAwayKeyboardFocus();
        if (isShowing())
            grabKeyboardFocus();
    }
    const bool columnShown = cardsContainer.isVisible();
    if (columnShown)
        cardsContainer.setVisible (false);
    retiredCards.reserve (retiredCards.size() + cards.size());
    for (auto& card : cards)
    {
        card->setVisible (false);
        card->setInterceptsMouseClicks (false, false);
        card->setAccessible (false);
        retiredCards.push_back (std::move (card));
    }
    cards.clear();
    if (columnShown)
        cardsContainer.setVisible (true);
    if (! cardRetirementTimer.isTimerRunning())
        cardRetirementTimer.startTimer (CardRetirementTimer::gapMs);
}

void MainComponent::CardRetirementTimer::timerCallback()
{
    // The cards being built come first: deleting waits for the build to end, and a while after
    // its last step. JUCE's Linux loop handles every queued message in one go, and the timer
    // thread posts the next due timers while it does: a tick due right after the last step would
    // share its turn.
    if (owner.cardBuildSteps.isStepPending()
        || juce::Time::getMillisecondCounterHiRes() - owner.cardBuildSteps.lastStepEndMs < quietAfterBuildMs)
        return;
    auto& retired = owner.retiredCards;
    // Cards are deleted while the tick's time lasts, at least one: what deleting one costs grows
    // on a busy machine, and the window's paint may share the turn.
    corvanta::StepBudget budget (budgetMs);
    size_t count = 0;
    while (count < retired.size() && budget.allowsAnotherPiece())
        retired[count++].reset();
    retired.erase (retired.begin(), retired.begin() + (std::ptrdiff_t) count);
    if (retired.empty())
        stopTimer();
}

void MainComponent::releaseCardsBeforeListChange()
{
    // Cards and the focused waveform read the list by index. Dropping them before the list is
    // replaced or reordered keeps every refresh that runs before the rebuild from showing one
    // sample's card over another's, and from spending renders on cards about to go.
    ++cardListGeneration;
    releaseCards();
    focusedWaveform.setSample (nullptr);
    dropPendingSessionCardBuild();
    // An import still building its cards belonged to the old list.
    pendingImportFinish = nullptr;
    // The live records follow the list by index: after a replace or re-sort they would play the
    // wrong sample, every card refresh would copy them whole, and they would hold the old audio
    // until live play is next switched on. They go now (live play rebuilds them when it is switched
    // on after the change), released off this thread.
    retiredImportWorkers.retire (playbackEngine.setLiveSamples (nullptr));
}

void MainComponent::letGoOfSampleList (bool noSetFollows)
{
    // A replaced list's audio, with the undo states and the last kept copy that share it, is
    // released on the reaper: handing hundreds of MB back to the system can hold a thread for tens
    // of ms, and on this one that is a window that does not answer. Whichever holder lets go last
    // frees the audio, so none of them may stay behind here.
    struct Held
    {
        std::vector<SampleModel> list, kept;
        std::deque<EditorUndoHistory::SampleList> states;
        bool noSetFollows = false;

        ~Held()
        {
            list.clear();
            kept.clear();
            states.clear();
            // With no set to load, the pages kept warm for the next buffers (as many MB as a few
            // dozen notes) would stay with an idle window until the next import.
            if (noSetFollows)
                SharedAudioBuffer::releaseKeptPages();
        }
    };
    auto held = std::make_shared<Held>();
    held->noSetFollows = noSetFollows;
    held->list.swap (samples);
    held->kept = unsavedWork.takeKept();
    held->states = undoHistory.takeAll();
    updateUndoRedoButtons();
    retiredImportWorkers.retire (std::shared_ptr<const void> (std::move (held)));
}

void MainComponent::dropPendingSessionCardBuild()
{
    // A session whose cards were still being built gives up its busy state with them.
    if (! sessionCardBuildPending)
        return;
    sessionCardBuildPending = false;
    importJobRunning = false;
    stopTimer();
    holdCardColumnPaint (false);
}

namespace
{
/** Stands in for a component's own painting while its repaints are held: it paints the component
    as it is whenever its parent paints it, but lets none of the repaints asked inside it reach
    the window. */
struct HeldRepaints : juce::CachedComponentImage
{
    explicit HeldRepaints (juce::Component& c) : owner (c) {}
    void paint (juce::Graphics& g) override { owner.paintEntireComponent (g, false); }
    bool invalidateAll() override { return false; }
    bool invalidate (const juce::Rectangle<int>&) override { return false; }
    void releaseResources() override {}
    juce::Component& owner;
};
} // namespace

void MainComponent::holdCardColumnPaint (bool held)
{
    if (held == cardColumnPaintHeld)
        return;
    cardColumnPaintHeld = held;
    cardsViewport.setCachedComponentImage (held ? new HeldRepaints (cardsViewport) : nullptr);
    // Whatever the column changed meanwhile is painted now, with the window around it.
    if (! held)
        repaint();
}

void MainComponent::showFocusedSample (int index)
{
    if (index < 0)
    {
        focusedWaveform.setSample (nullptr);
        return;
    }
    focusedWaveform.setSampleSource ([this, index] {
        return index < (int) samples.size() ? &samples[(size_t) index] : nullptr;
    });
}

void MainComponent::rebuildSampleCards()
{
    ++cardListGeneration;
    dropPendingSessionCardBuild();
    releaseCards();
    // Built and laid out with the column off screen: each child a card places on screen asks the
    // window system whether the window shows.
    const SampleCardComponent::RefreshScope offScreen (&cardsContainer);
    for (size_t i = 0; i < samples.size(); ++i)
        buildCardInto (*this, i);
    // Fresh cards already show their samples with the header's Helix flag.
    finishCardColumn (*this);
}

void MainComponent::rebindSampleCards()
{
    if (cards.size() != samples.size())
    {
        rebuildSampleCards();
        return;
    }
    for (size_t i = 0; i < cards.size(); ++i)
    {
        cards[i]->bindToSample (samples, i);
        cards[i]->expertMode = expertMode;
    }
    finishCardListChange();
}

void MainComponent::finishCardListChange()
{
    for (auto& card : cards)
    {
        card->loopCreatorIsHelix = loopCreatorAlgorithm == 2;
        card->refreshFromModel();
    }
    finishCardColumn (*this);
}

void MainComponent::CardBuildSteps::post (std::function<void()> step)
{
    next = std::move (step);
    if (std::exchange (handedOn, true))
        return;
    corvanta::LaterTurn::call ([weak = std::weak_ptr<CardBuildSteps*> (self)] {
        if (auto steps = weak.lock())
            (*steps)->runNext();
    });
}

void MainComponent::CardBuildSteps::runNext()
{
    handedOn = false;
    auto step = std::exchange (next, nullptr);
    if (step == nullptr)
        return;
    step();
    lastStepEndMs = juce::Time::getMillisecondCounterHiRes();
}

void MainComponent::rebuildSampleCardsUiBatched (std::function<void()> onDone)
{
    const auto generation = ++cardListGeneration;
    releaseCards();
    cardBuildFinishedEarly = false;
    previewLateCards = false;

    struct SliceState
    {
        juce::Component::SafePointer<MainComponent> owner;
        uint64_t nextIndex = 0;
        uint64_t total = 0;
        std::function<void()> onDone;
        uint64_t generation = 0;
    };
    auto state = std::make_shared<SliceState>();
    state->owner = this;
    state->generation = generation;
    state->total = samples.size();
    state->onDone = std::move (onDone);

    auto step = std::make_shared<std::function<void()>>();
    // The step holds itself only weakly: the posted copy keeps it alive, and the chain ends when
    // the last step returns without posting again.
    std::weak_ptr<std::function<void()>> weakStep = step;
    *step = [state, weakStep] {
        auto* mc = state->owner.getComponent();
        // Another rebuild, or a list change that dropped the cards, took over: this one ends.
        if (mc == nullptr || mc->cardListGeneration != state->generation)
            return;
        state->total = mc->samples.size();
        // The cards are built hidden: each child a card places inside a component on screen asks
        // the window system whether the window shows, and the column would be painted at every
        // step. The last step shows them all and lays the column out with it off screen.
        const auto firstBuilt = mc->cards.size();
        {
            // Each card takes its place in the column as it is built, still hidden, so the last
            // step has nothing to lay out anew.
            std::vector<int> heights;
            heights.reserve (state->total);
            for (auto& card : mc->cards)
                heights.push_back (card->getPreferredHeight());
            // What a card costs varies with its sample and with the machine's load: the step
            // builds cards while its time lasts, at least one so the build always moves on.
            corvanta::StepBudget budget (mc->cardBuildSteps.budgetMs);
            while (state->nextIndex < state->total && budget.allowsAnotherPiece())
            {
                // A card reads its sample once it has its place: before that it counts as in
                // view (it has no column yet) and would measure its seam as played here, tens of
                // thousands of frames, where a card far from the view measures nothing until it
                // comes near. Its refresh ends its own piece, so the budget sees all it cost.
                const SampleCardComponent::RefreshScope placedFirst;
                buildCardInto (*mc, (size_t) state->nextIndex++, false);
                auto& card = *mc->cards.back();
                // The finish ran before this card was built: the card gets what it gave the others.
                if (mc->previewLateCards && hasLoop (card.sample()))
                    card.rebuildLoopPreview();
                heights.push_back (card.getPreferredHeight());
                card.setBounds (layoutCardColumn (heights, mc->cardsViewport.getWidth(), mc->cardsViewport.getHeight()).cardBounds.back());
            }
        }
        // Showing and laying out the whole column takes a pass of its own rather than one that
        // built cards.
        const bool lastBuilt = mc->cards.size() > firstBuilt;
        if (state->nextIndex >= state->total && ! lastBuilt)
        {
            const SampleCardComponent::RefreshScope offScreen (&mc->cardsContainer);
            for (auto& card : mc->cards)
            {
                card->setVisible (true);
                if (card->loopCreatorIsHelix != (mc->loopCreatorAlgorithm == 2))
                {
                    card->loopCreatorIsHelix = mc->loopCreatorAlgorithm == 2;
                    card->refreshFromModel();
                }
            }
            mc->refreshExportFormatChoices();
            mc->layoutSampleCards();
            mc->refreshRoundRobinPlayToggle();
            mc->updateHeaderPreviewButtons();
        }

        // Once its finish has run, the build goes on without showing its progress: the overlay
        // belongs to the job that settled it.
        if (! mc->cardBuildFinishedEarly)
        {
            mc->busyProgress.store (batchedRebuildProgress (state->nextIndex, state->total));
            mc->setBusyMessage (batchedRebuildMessage (state->nextIndex, state->total));
            mc->repaintBusyDisplay();
        }

        if (state->nextIndex < state->total || lastBuilt)
        {
            if (auto self = weakStep.lock())
                mc->cardBuildSteps.post ([self] { (*self)(); });
            return;
        }
        // What the build's owner does once the cards are there (a session's or an import's
        // finish) takes a pass of its own too, after the one that showed the column.
        if (state->onDone)
            mc->cardBuildSteps.post ([state] {
                if (auto* owner = state->owner.getComponent(); owner != nullptr && owner->cardListGeneration == state->generation)
                    state->onDone();
            });
    };
    cardBuildSteps.post ([step] { (*step)(); });
}

void MainComponent::layoutSampleCards()
{
    // The view keeps in place the card the user is looking at: the focused card when it is in
    // view, else the first card in view (a sample focused in the list may lie far off screen,
    // and following it would move every card the user sees).
    int anchorIndex = -1, anchorOldY = -1;
    const auto oldView = cardsViewport.getViewPosition();
    const auto viewArea = cardsViewport.getViewArea();
    const auto inView = [this, &viewArea] (int i) {
        return i >= 0 && i < (int) cards.size() && cards[(size_t) i] != nullptr && cards[(size_t) i]->getBoundsInParent().intersects (viewArea);
    };
    if (inView (selectedSampleIndex))
        anchorIndex = selectedSampleIndex;
    for (int i = 0; anchorIndex < 0 && i < (int) cards.size(); ++i)
        if (inView (i))
            anchorIndex = i;
    if (anchorIndex >= 0)
        anchorOldY = cards[(size_t) anchorIndex]->getY();

    std::vector<int> heights;
    heights.reserve (cards.size());
    for (auto& card : cards)
        heights.push_back (card->getPreferredHeight());
    const auto layout = layoutCardColumn (heights, cardsViewport.getWidth(), cardsViewport.getHeight(), anchorIndex, anchorOldY,
                                          oldView.y);
    const bool viewFollows = layout.viewY.has_value() && cardsViewport.isVisible();
    const auto viewAfter = viewArea.withY (viewFollows ? *layout.viewY : oldView.y);
    {
        bool moves = cardsContainer.getWidth() != layout.containerWidth || cardsContainer.getHeight() != layout.containerHeight;
        for (size_t i = 0; i < cards.size() && ! moves; ++i)
            moves = cards[i]->getBounds() != layout.cardBounds[i];
        if (moves)
            SampleCardComponent::RefreshScope::beforeLayout();
        const SampleCardComponent::PlacementScope placement (viewAfter);
        for (size_t i = 0; i < cards.size(); ++i)
            cards[i]->setBounds (layout.cardBounds[i]);
        cardsContainer.setBounds (cardsContainer.getX(), cardsContainer.getY(), layout.containerWidth, layout.containerHeight);
        if (viewFollows)
            cardsViewport.setViewPosition (oldView.x, *layout.viewY);
    }
    // A shorter column may have pulled the view up past where the cards were judged.
    if (cardsViewport.getViewArea() != viewAfter)
        renderPreviewsNearView();

    updateExportSizeEstimate();
    refreshHeaderBatchStats();
    layoutEditorKeyboardButton();
}

void MainComponent::updateHeaderPreviewButtons()
{
    if (samples.empty())
    {
        for (auto* b : { &playFullButton, &playFromStartButton, &loopPreviewButton })
            b->setEnabled (false);
        return;
    }
    const auto& s = samples[(size_t) (selectedSampleIndex >= 0 && selectedSampleIndex < (int) samples.size() ? selectedSampleIndex : 0)];
    playFullButton.setEnabled (s.includeInExport);
    playFromStartButton.setEnabled (s.includeInExport && ! s.oneShot);
    loopPreviewButton.setEnabled (s.includeInExport);

    const juce::Colour red (0xff991b1b), green (0xff166534);
    const bool playing = playbackEngine.isPlaying();
    const int mode = playbackEngine.playbackMode();
    playFullButton.setColour (juce::TextButton::buttonColourId, playing && mode == 1 ? red : green);
    loopPreviewButton.setColour (juce::TextButton::buttonColourId, playing && mode == 4 ? red : green);
    if (s.oneShot)
        colourPreviewButton (playFromStartButton, juce::Colour (0xff3d3d44), juce::Colour (0xff9a9aa0));
    else
        colourPreviewButton (playFromStartButton, playing && mode == 2 ? red : green, juce::Colours::white);
}

//==================================================================================================
// Undo and redo.

void MainComponent::pushUndoSnapshot()
{
    if (undoHistory.push (samples))
        updateUndoRedoButtons();
}

void MainComponent::clearUndoHistory()
{
    undoHistory.clear();
    updateUndoRedoButtons();
}

void MainComponent::updateUndoRedoButtons()
{
    undoButton.setVisible (true);
    redoButton.setVisible (true);
    const bool editable = undoRedoAllowed();
    undoButton.setEnabled (editable && undoHistory.canUndo());
    redoButton.setEnabled (editable && undoHistory.canRedo());
}

bool MainComponent::undoRedoAllowed() const
{
    // The overlay stays up for as long as isBusy() holds (a session save outlasts an export's own
    // overlay): a restore meanwhile would replace the list the job started from.
    return ! samples.empty() && cardsViewport.isVisible() && ! autosamplerShown && ! isBusy();
}

namespace
{
/** Undo and redo share everything but the stack they take from. */
template <typename Take>
void restoreFromHistory (MainComponent& mc, Take take)
{
    {
        // The rebind and the header update both refresh every card: once each, at the end.
        const SampleCardComponent::RefreshScope refreshOnce (&mc.cardsContainer, SampleCardComponent::RefreshScope::Offscreen::forLayout);
        EditorUndoHistory::RestoreScope restoring (mc.undoHistory);
        // Voices go before the list they play from is replaced.
        mc.playbackEngine.stop();
        mc.stopLiveVoices();
        mc.focusedWaveform.setSample (nullptr);
        mc.playbackEngine.setSample (nullptr);
        // The cards stay: they read their samples by index, and the restore rebinds them.
        std::vector<SampleModel> restored;
        take (restored);
        mc.samples = std::move (restored);
        // No loop job result may land in the restored list.
        ++mc.jobGeneration;
        mc.loopJobs.sampleListReplaced();
        mc.restoreAfterUndoRedo();
    }
    mc.updateUndoRedoButtons();
}
} // namespace

void MainComponent::undo()
{
    if (! undoHistory.canUndo())
        return;
    restoreFromHistory (*this, [this] (std::vector<SampleModel>& out) { undoHistory.takeUndo (samples, out); });
}

void MainComponent::redo()
{
    if (! undoHistory.canRedo())
        return;
    restoreFromHistory (*this, [this] (std::vector<SampleModel>& out) { undoHistory.takeRedo (samples, out); });
}

void MainComponent::showSamplesInLayerCombo()
{
    std::vector<std::pair<juce::String, int>> items;
    for (size_t i = 0; i < samples.size(); ++i)
        if (samples[i].fileName.isNotEmpty()) // the selector lists no unnamed item
            items.emplace_back (samples[i].fileName, (int) i + 1);
    showComboItems (layerCombo, items);
}

void MainComponent::showComboItems (juce::ComboBox& combo, const std::vector<std::pair<juce::String, int>>& items)
{
    bool same = combo.getNumItems() == (int) items.size();
    for (int i = 0; same && i < (int) items.size(); ++i)
        same = combo.getItemText (i) == items[(size_t) i].first && combo.getItemId (i) == items[(size_t) i].second;
    if (same)
        return;
    combo.clear (juce::dontSendNotification);
    for (const auto& [text, id] : items)
        combo.addItem (text, id);
}

void MainComponent::restoreAfterUndoRedo()
{
    // 1
    playbackEngine.stop();
    stopLiveVoices();
    setLivePlayActive (false);

    // 2-3
    const int count = (int) samples.size();
    sampleList.updateContent();
    showSamplesInLayerCombo();
    if (count == 0)
        selectedSampleIndex = -1;
    else
    {
        selectedSampleIndex = juce::jlimit (0, count - 1, selectedSampleIndex);
        layerCombo.setSelectedId (selectedSampleIndex + 1, juce::dontSendNotification);
        sampleList.selectRow (selectedSampleIndex, true, true);
    }

    // A snapshot keeps the capture mode its samples had when it was taken. The mode is the
    // header's and no undo step of its own: the restored samples take the mode shown now, so no
    // card of a One Shot set comes back with a loop layout, nor one of a Loop set as a one-shot.
    takeHeaderCaptureMode();

    // 4: a list of the same length keeps its cards, rebound and refreshed; the previews render
    // only where the restored loop differs from what the card last rendered.
    rebindSampleCards();
    for (auto& card : cards)
        if (hasLoop (card->sample()))
            card->rebuildLoopPreview();

    // 5
    updateLoopCreatorControls();

    // 6
    selectSample (selectedSampleIndex);

    // 7
    updateSampleInfoPanel();
    refreshExportControlsForLoops();
    setLivePlayActive (! samples.empty());
    playbackEngine.setLiveSamples (&samples);
    layOutAgainAndRepaintWhatChanged();
}

//==================================================================================================
// The loop creator header.

void MainComponent::updateLoopCreatorControls()
{
    const bool helixActive = loopModeEnabled && loopCreatorAlgorithm == 2;
    const bool fluxActive = loopModeEnabled && loopCreatorAlgorithm == 0;
    const bool xrayActive = loopModeEnabled && loopCreatorAlgorithm == 1;

    // 1-2
    int value = 0;
    for (auto* b : { &fluxButton, &xrayButton, &helixButton })
    {
        colourSegmentButton (*b, loopModeEnabled && loopCreatorAlgorithm == value++);
        b->setEnabled (loopModeEnabled);
    }
    int preset = 1;
    std::array<juce::TextButton*, 4> blendButtons { &helixBlendButton1, &helixBlendButton2, &helixBlendButton3, &helixBlendButton4 };
    for (auto* b : blendButtons)
        colourSegmentButton (*b, helixBlendPreset == preset++);

    // 3
    const float labelAlpha = helixActive ? 1.0f : loopModeEnabled ? 0.6f : 0.35f;
    helixAmountLabel.setAlpha (labelAlpha);
    helixBlendLabel.setAlpha (labelAlpha);
    helixAssistSlider.setEnabled (helixActive);
    for (auto* b : blendButtons)
        b->setEnabled (helixActive);

    // 4
    // The curve buttons belong to the global crossfade: off with it, they fade with it (a
    // selected curve would otherwise stay bright blue on a control that does nothing).
    const float crossfadeAlpha = xrayActive ? 1.0f : inactiveCrossfadeAlpha;
    globalCrossfadeSlider.setEnabled (xrayActive);
    for (auto* b : { &curveEqualButton, &curveSmoothButton, &curveLateButton, &curveLinearButton })
    {
        b->setEnabled (xrayActive);
        b->setAlpha (crossfadeAlpha);
    }
    globalCrossfadeSlider.setAlpha (crossfadeAlpha);
    globalCrossfadeLabel.setAlpha (crossfadeAlpha);

    // 5
    const juce::String tip = fluxActive ? "Crossfade is not active in Flux mode. Flux makes a hard, sample-accurate loop seam and is "
                                          "intended for raw waveforms (saw, sine, pulse-width, etc.) where no blending is needed."
                             : helixActive ? "Crossfade is handled per loop by the Helix algorithm. The global crossfade slider is "
                                             "therefore disabled while Helix is the active loop finder."
                                           : "Global crossfade length applied to all loops (used by X-ray and manual loops).";
    globalCrossfadeSlider.setTooltip (tip);
    globalCrossfadeLabel.setTooltip (tip);

    // 6
    for (auto* b : { &fluxButton, &xrayButton, &helixButton })
        b->repaint();
    for (auto* b : blendButtons)
        b->repaint();
    setSwitchEnabled (releaseTailToggle, loopModeEnabled && loopCreatorAlgorithm != 0);

    // 7
    for (auto& card : cards)
    {
        const bool flagChanged = card->loopCreatorIsHelix != helixActive;
        card->loopCreatorIsHelix = helixActive;
        if (releaseTailToggle.getToggleState())
            card->rebuildLoopPreview();
        if (flagChanged || ! syncingHeaderFromSelected)
            card->refreshFromModel();
    }

    // 8
    updateLoopOneShotButtons();
}

void MainComponent::syncLoopControlsFromSelected()
{
    if (selectedSampleIndex < 0 || selectedSampleIndex >= (int) samples.size())
        return;
    const auto& s = samples[(size_t) selectedSampleIndex];
    loopControlsSyncGuard = true;

    helixAssistPercent = juce::jlimit (0, 100, s.helixAssistPercent);
    helixBlendPreset = juce::jlimit (1, 4, s.helixBlendPreset);
    helixAssistSlider.setValue (helixAssistPercent, juce::dontSendNotification);

    crossfadeSlider.setValue (sliderValueForCrossfade (s.crossfadeSamples, s.loopStart, s.loopEnd), juce::dontSendNotification);
    crossfadeValueLabel.setText (juce::String (s.crossfadeSamples) + " samples", juce::dontSendNotification);

    const auto curve = s.crossfadeCurve.trim().toLowerCase();
    crossfadeCurveCombo.setSelectedId (curve == "linear" ? 2 : curve == "smooth" ? 3 : curve == "late" ? 4 : 1, juce::dontSendNotification);
    curveEqualButton.setToggleState (curve.isEmpty() || curve == "equal", juce::dontSendNotification);
    curveSmoothButton.setToggleState (curve == "smooth", juce::dontSendNotification);
    curveLateButton.setToggleState (curve == "late", juce::dontSendNotification);
    curveLinearButton.setToggleState (curve == "linear", juce::dontSendNotification);

    const bool lockedHelixRange = loopCreatorAlgorithm == 2 && hasLoop (s) && expertMode && s.helixManualPending
                                  && ! s.hasLoopChangedSinceHelixAction();
    bool findEnabled = ! lockedHelixRange;
    if (editorJobRunning)
        findEnabled = batchFindShowsProgress;
    findLoopButton.setEnabled (findEnabled);

    loopControlsSyncGuard = false;
    const juce::ScopedValueSetter<bool> headerOnly (syncingHeaderFromSelected, true);
    updateLoopCreatorControls();
}

void MainComponent::applyCrossfadeSliderToSelected()
{
    if (loopControlsSyncGuard || selectedSampleIndex < 0 || selectedSampleIndex >= (int) samples.size())
        return;
    auto& s = samples[(size_t) selectedSampleIndex];
    s.crossfadeSamples = crossfadeForSliderValue (crossfadeSlider.getValue(), s.loopStart, s.loopEnd);
    crossfadeValueLabel.setText (juce::String (s.crossfadeSamples) + " samples", juce::dontSendNotification);
    if (auto* card = cardForSampleIndex (selectedSampleIndex))
        refreshCardAfterEdit (*card);
    else
        playbackEngine.refreshSample (s);
    focusedWaveform.repaint();
    updateSampleInfoPanel();
}

void MainComponent::nudgeSelectedLoop (int startDelta, int endDelta)
{
    if (selectedSampleIndex < 0 || selectedSampleIndex >= (int) samples.size())
        return;
    auto& s = samples[(size_t) selectedSampleIndex];
    nudgeLoopPoints (s, startDelta, endDelta);
    if (auto* card = cardForSampleIndex (selectedSampleIndex))
    {
        card->showNextLoopEditAtOnce();
        refreshCardAfterEdit (*card);
    }
    else
        playbackEngine.refreshSample (s);
    focusedWaveform.repaint();
    syncLoopControlsFromSelected();
    updateSampleInfoPanel();
}

void MainComponent::applyGlobalCrossfade (bool rebuildPreviews)
{
    if (loopCreatorAlgorithm == 2)
    {
        setStatusLine ("Global crossfade is disabled in Helix mode.");
        return;
    }
    const double percent = juce::jlimit (0.0, 50.0, globalCrossfadeSlider.getValue());
    applyGlobalCrossfadeToSamples (samples, percent);
    for (auto& card : cards)
    {
        card->updateCrossfadeLabel();
        if (rebuildPreviews)
            card->rebuildLoopPreview();
        else
            playbackEngine.refreshSample (card->sample());
    }
    // While the slider moves the status line keeps its running value; the summary comes with the
    // drag's end.
    if (rebuildPreviews)
        setStatusLine ("Global crossfade updated: " + juce::String ((int) percent) + "%");
}

//==================================================================================================
// Batch snapshots.

void MainComponent::adoptLoopCreatorFrom (const SampleModel& s)
{
    if (s.helixMode || s.helixManualPending)
    {
        loopCreatorAlgorithm = 2;
        helixAssistPercent = juce::jlimit (0, 100, s.helixAssistPercent);
        helixBlendPreset = juce::jlimit (1, 4, s.helixBlendPreset);
        helixAssistSlider.setValue (helixAssistPercent, juce::dontSendNotification);
        globalCrossfadeSlider.setValue (0.0, juce::dontSendNotification);
    }
    else
    {
        loopCreatorAlgorithm = s.fluxMode ? 0 : 1;
    }
}

void MainComponent::updateBatchSnapshotButtons()
{
    const std::array<juce::TextButton*, 4> buttons { &batchSnapshotButton1, &batchSnapshotButton2, &batchSnapshotButton3, &batchSnapshotButton4 };
    const auto idle = [] (juce::TextButton& b) {
        b.setColour (juce::TextButton::buttonColourId, juce::Colour (0xff2a2a2e));
        b.setColour (juce::TextButton::buttonOnColourId, juce::Colour (0xff3a3a3e));
        b.setColour (juce::TextButton::textColourOffId, juce::Colour (0xfff0f0f2));
        b.setColour (juce::TextButton::textColourOnId, juce::Colour (0xfff0f0f2));
    };
    for (size_t i = 0; i < buttons.size(); ++i)
    {
        if (! batchLoopSnapshots[i].empty())
            colourSegmentButton (*buttons[i], true);
        else
            idle (*buttons[i]);
        buttons[i]->repaint();
    }
    idle (batchSnapshotResetButton);
}

void MainComponent::clearBatchLoopSnapshots()
{
    for (auto& slot : batchLoopSnapshots)
        slot.clear();
    updateBatchSnapshotButtons();
}

void MainComponent::onBatchSnapshotClicked (int slotIndex)
{
    if (slotIndex < 0 || slotIndex > 3 || samples.empty())
        return;
    auto& slot = batchLoopSnapshots[(size_t) slotIndex];
    if (slot.empty())
    {
        slot = captureBatchSnapshot (samples);
        updateBatchSnapshotButtons();
        resized();
        repaint();
        return;
    }
    if (slot.size() != samples.size())
    {
        slot.clear();
        updateBatchSnapshotButtons();
        setStatusLine ("Batch snapshots: layer count changed; slot cleared.");
        return;
    }

    for (int i : restoreBatchSnapshot (samples, slot))
        if (auto* card = cardForSampleIndex (i))
        {
            card->updateTrimLimits();
            card->updateTrimModeButtons();
            refreshCardAfterEdit (*card);
        }

    adoptLoopCreatorFrom (samples[(size_t) (selectedSampleIndex >= 0 && selectedSampleIndex < (int) samples.size() ? selectedSampleIndex : 0)]);
    updateLoopCreatorControls();
    syncLoopControlsFromSelected();
    updateSampleInfoPanel();
    updateBatchSnapshotButtons();
    resized();
    repaint();
}

//==================================================================================================
// Capture mode and loop-range seeding.

void MainComponent::takeHeaderCaptureMode()
{
    for (auto& s : samples)
        s.oneShot = ! loopModeEnabled;
}

void MainComponent::applyCaptureModeToSamples()
{
    takeHeaderCaptureMode();
    for (auto& card : cards)
        card->refreshFromModel();
    layoutSampleCards();
    updateHeaderPreviewButtons();
    refreshExportControlsForLoops();
}

void MainComponent::seedLoopRanges()
{
    LoopSeedSettings settings;
    settings.algorithm = loopCreatorAlgorithm;
    settings.expertMode = expertMode;
    settings.helixAssistPercent = helixAssistPercent;
    settings.helixBlendPreset = helixBlendPreset;
    bool changed = false;
    for (auto& s : samples)
        if (seedLoopRangeForSample (s, settings))
        {
            changed = true;
            playbackEngine.refreshSample (s);
        }
    if (! changed)
        return;
    for (auto& card : cards)
    {
        card->refreshFromModel();
        if (hasLoop (card->sample()))
            card->rebuildLoopPreview();
    }
    layoutSampleCards();
    updateSampleInfoPanel();
    repaint();
}

void MainComponent::autoFindLoopOnFirstUnloopedSample()
{
    if (! autoFindLoopPending || ! expertMode || samples.empty() || editorJobRunning)
        return;
    autoFindLoopPending = false;
    int target = -1;
    if (selectedSampleIndex >= 0 && selectedSampleIndex < (int) samples.size() && ! hasLoop (samples[(size_t) selectedSampleIndex]))
        target = selectedSampleIndex;
    for (int i = 0; target < 0 && i < (int) samples.size(); ++i)
        if (! hasLoop (samples[(size_t) i]))
            target = i;
    if (target < 0)
        return;

    loopCreatorAlgorithm = 2;
    globalCrossfadeSlider.setValue (0.0, juce::dontSendNotification);
    updateLoopCreatorControls();
    selectedSampleIndex = target;
    sampleList.updateContent();
    sampleList.selectRow (target, true, true);
    if (layerCombo.getNumItems() > target)
        layerCombo.setSelectedId (target + 1, juce::dontSendNotification);
    syncLoopControlsFromSelected();
    updateSampleInfoPanel();
    runFindLoopForSelected();
}

void MainComponent::switchToLoopMode()
{
    loopModeEnabled = true;
    liveModeCombo.setSelectedId (1, juce::dontSendNotification);
    pushLivePlaySettingsToEngine();
    applyCaptureModeToSamples();
    seedLoopRanges();
    if (autosampler != nullptr)
        autosampler->setLoopMode (true);
    playbackEngine.stop();
    updateLoopCreatorControls();
    autoFindLoopOnFirstUnloopedSample();
}

void MainComponent::switchToOneShotMode()
{
    loopModeEnabled = false;
    liveModeCombo.setSelectedId (3, juce::dontSendNotification);
    pushLivePlaySettingsToEngine();
    applyCaptureModeToSamples();
    if (autosampler != nullptr)
        autosampler->setLoopMode (false);
    playbackEngine.stop();
    updateLoopCreatorControls();
}

void MainComponent::onLiveModeChanged()
{
    const int id = liveModeCombo.getSelectedId();
    const bool loop = id == 1 || id == 2;
    if (loop != loopModeEnabled)
    {
        loopModeEnabled = loop;
        applyCaptureModeToSamples();
        if (autosampler != nullptr)
            autosampler->setLoopMode (loop);
        updateLoopOneShotButtons();
        updateLoopCreatorControls();
    }
    pushLivePlaySettingsToEngine();
}

//==================================================================================================
// The focused waveform's marker drags: one undo step per drag, holding the loop from before it.

void MainComponent::onFocusedWaveformLoopDragStarted()
{
    if (! dragUndoSnapshotTaken)
    {
        pushUndoSnapshot();
        dragUndoSnapshotTaken = true;
    }
}

void MainComponent::onFocusedWaveformLoopDragged()
{
    onFocusedWaveformLoopDragStarted();
    updateSampleInfoPanel();
}

void MainComponent::onFocusedWaveformLoopDragEnded()
{
    dragUndoSnapshotTaken = false;
    if (selectedSampleIndex < 0 || selectedSampleIndex >= (int) samples.size())
        return;
    if (auto* card = cardForSampleIndex (selectedSampleIndex))
        refreshCardAfterEdit (*card);
    else
        playbackEngine.refreshSample (samples[(size_t) selectedSampleIndex]);
}
