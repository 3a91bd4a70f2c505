// The on-screen keyboard panel from the main window's side: opening it in a call-out box over a
// card, the bookkeeping of the open box, the floating keyboard button, the owner interface the
// panel calls, and the keyboard preset library's forwarders.
//
// Threads: message thread only.

#include "mainwindow/MainComponent.h"

#include <algorithm>

namespace ScreenKbCallOutLaunch
{
// Declared ahead because the two types refer to each other: the box points to its holder, and the
// holder contains the box by value.
struct Holder;

/** The call-out box of the panel. It never goes modal, ignores Escape and outside clicks, and on
    the dismiss command hides itself and deletes its holder from a posted message. */
class Box : public juce::CallOutBox
{
public:
    Box (juce::Component& content, juce::Rectangle<int> area, juce::Component* parent) : juce::CallOutBox (content, area, parent) {}
    ~Box() override = default;

    void handleCommandMessage (int commandId) override;
    void inputAttemptWhenModal() override {}

    // Non-owning back pointer, filled in by the opener once the holder exists and cleared by the
    // first dismiss command.
    Holder* holder = nullptr;
    // Supplied by the opener. While it is empty, a dismiss hides the box but deletes nothing.
    std::function<void (Holder*)> deleteHolderLater;
};

/** Owns the panel and its box; the box goes first, then the panel. */
struct Holder
{
    Holder (std::unique_ptr<juce::Component> panel, juce::Rectangle<int> area, juce::Component* parent)
        : content (std::move (panel)), box (*content, area, parent)
    {
    }

    // Must stay declared before the box: members are built in declaration order, and the box's
    // constructor dereferences the panel.
    std::unique_ptr<juce::Component> content;
    Box box;
};

void Box::handleCommandMessage (int commandId)
{
    // juce::CallOutBox::dismiss posts this id (a file-static constant inside JUCE 7).
    if (commandId != screenKeyboardCallOutDismissCommandId)
        return;
    // Taken and cleared first, so a second dismiss command already in the queue finds null and
    // does not ask for another deletion.
    auto* toDelete = holder;
    holder = nullptr;
    exitModalState (0);
    setVisible (false);
    // Never deleted inside its own command handling: the box and the panel are on the stack.
    if (toDelete != nullptr && deleteHolderLater)
        deleteHolderLater (toDelete);
}
} // namespace ScreenKbCallOutLaunch

//==================================================================================================
/** What the keyboard panel reaches of the main window. */
struct MainComponentScreenKeyboardOwner : ScreenKeyboardOwner
{
    explicit MainComponentScreenKeyboardOwner (MainComponent& m) : mc (m) {}

    int findSampleForNote (int note, int velocity) override { return mc.findSampleForNote (note, velocity); }
    int getNumLiveSamples() const override { return (int) mc.samples.size(); }
    void liveNoteOn (int note, int sampleIndex, int velocity) override
    {
        mc.prepareLivePreview (sampleIndex);
        mc.playbackEngine.noteOn (note, sampleIndex, velocity);
    }
    void liveNoteOff (int note) override { mc.playbackEngine.noteOff (note); }
    void killAllVoices() override { mc.playbackEngine.killAllVoices(); }
    void stopLiveVoices() override { mc.stopLiveVoices(); }
    void postShowLiveSampleOnCards (int sampleIndex) override
    {
        // Posted with a safe pointer, so the message does nothing if the window is gone when it
        // arrives. The index is the one valid at the time of posting.
        juce::MessageManager::callAsync ([safe = juce::Component::SafePointer<MainComponent> (&mc), sampleIndex] {
            if (auto* m = safe.getComponent())
                m->showLiveSampleOnCards (sampleIndex);
        });
    }

    // The main window's rule: a round-robin number above 1 somewhere. A lone layer numbered 1 is
    // no round robin, so the panel's "RR" stays off for it as the header's toggle does.
    bool hasRoundRobinSamples() const override { return mc.hasRoundRobinSamples(); }
    bool isRoundRobinPlayEnabled() const override { return mc.livePlayRoundRobinEnabled; }
    void setRoundRobinPlayEnabled (bool on) override
    {
        // The flag and the header toggle are kept equal here. The toggle is set without
        // notification, so its listeners are not called for a change that came from the panel.
        mc.livePlayRoundRobinEnabled = on;
        mc.roundRobinToggle.setToggleState (on, juce::dontSendNotification);
    }

    // Replaces whatever hooks an earlier panel left. The three mutexes are taken one after another
    // and never nested, so no lock order arises between them. Every input hook starts switched
    // off; the panel turns each on through its own setter.
    void installScreenKeyboardHooks (const void* panel, ScreenKeyboardHooks hooks) override
    {
        mc.keyboardPresetLibrary.setKeyboardPresetsChangedHook (hooks.presetsChanged);
        mc.keyboardPresetLibrary.setApplyKeyboardPresetHook (hooks.applyPreset);
        {
            // The hook, its active flag and the capture state change under one lock, so a reader
            // holding it cannot meet the new hook together with notes or a slot from the old
            // panel.
            const std::lock_guard<std::mutex> lock (mc.midiFillHookMutex);
            mc.screenKeyboardHooks.midiFill = std::move (hooks.midiFill);
            mc.midiFillHookActive = false;
            mc.midiFillTargetSlot = 0;
            mc.midiFillHeldNotes.clear();
            mc.midiFillLatchedNotes.clear();
        }
        {
            const std::lock_guard<std::mutex> lock (mc.stepRecordHookMutex);
            mc.screenKeyboardHooks.stepRecord = std::move (hooks.stepRecord);
            mc.stepRecordHookActive = false;
        }
        {
            const std::lock_guard<std::mutex> lock (mc.arpeggiatorInputHookMutex);
            mc.screenKeyboardHooks.arpeggiatorInput = std::move (hooks.arpeggiatorInput);
            mc.arpeggiatorInputHookActive = false;
        }
        // An identity token for removeScreenKeyboardHooks, which only compares it and does not
        // dereference it.
        mc.screenKeyboardHooksOwner = panel;
    }
    void removeScreenKeyboardHooks (const void* panel) override
    {
        // Panels close asynchronously, so an old one may call this after its successor has
        // installed hooks. If A opens, then B, A's late removal does not match B's token and
        // leaves B's hooks alone. The null test is needed because null would match the state with
        // no owner.
        if (panel == nullptr || panel != mc.screenKeyboardHooksOwner)
            return;
        mc.screenKeyboardHooksOwner = nullptr;
        mc.keyboardPresetLibrary.setKeyboardPresetsChangedHook (nullptr);
        mc.keyboardPresetLibrary.clearApplyKeyboardPresetHook();
        mc.clearMidiFillHook();
        mc.clearStepRecordHook();
        mc.clearArpeggiatorInputHook();
    }
    void setStepRecordHookEnabled (bool on) override
    {
        // Only the flag changes; the hook itself stays installed and can be switched on again.
        const std::lock_guard<std::mutex> lock (mc.stepRecordHookMutex);
        mc.stepRecordHookActive = on;
    }
    void setArpeggiatorInputHookEnabled (bool on) override
    {
        const std::lock_guard<std::mutex> lock (mc.arpeggiatorInputHookMutex);
        mc.arpeggiatorInputHookActive = on;
    }
    void setMidiFillArmed (bool on) override
    {
        const std::lock_guard<std::mutex> lock (mc.midiFillHookMutex);
        mc.midiFillHookActive = on;
        // Arming starts a fresh capture at slot 0. Disarming leaves the slot and note lists as
        // they are, since the next arming clears them.
        if (on)
        {
            mc.midiFillTargetSlot = 0;
            mc.midiFillHeldNotes.clear();
            mc.midiFillLatchedNotes.clear();
        }
    }
    bool isMidiFillArmed() override
    {
        const std::lock_guard<std::mutex> lock (mc.midiFillHookMutex);
        return mc.midiFillHookActive;
    }
    int getMidiFillTargetSlot() override
    {
        const std::lock_guard<std::mutex> lock (mc.midiFillHookMutex);
        // -1 means not armed, so it can't be confused with slot 0.
        return mc.midiFillHookActive ? mc.midiFillTargetSlot : -1;
    }
    void resetMidiFillCapture() override
    {
        // Restarts the capture without touching the armed flag.
        const std::lock_guard<std::mutex> lock (mc.midiFillHookMutex);
        mc.midiFillTargetSlot = 0;
        mc.midiFillHeldNotes.clear();
        mc.midiFillLatchedNotes.clear();
    }

    KeyboardPresetLibrary& getKeyboardPresetLibrary() override { return mc.keyboardPresetLibrary; }
    // Goes through the window rather than straight to the library, because the window adds its
    // activeFileChooser to the call.
    void launchKeyboardPresetExport (const KeyboardPreset& preset) override { mc.launchKeyboardPresetExport (preset); }
    void launchKeyboardPresetImport() override { mc.launchKeyboardPresetImport(); }
    // A reference to the window's own member, so what a panel writes there outlives that panel and
    // is there for the next one.
    std::optional<ScreenKeyboardState>& getLastScreenKeyboardState() override { return mc.lastScreenKeyboardState; }
    void forgetScreenKeyboardCallOut (juce::CallOutBox* box) override { mc.forgetScreenKeyboardCallOut (box); }

    MainComponent& mc;
};

//==================================================================================================
// Opening and closing.

void MainComponent::showEditorScreenKeyboardForCard (SampleCardComponent& card, std::optional<juce::Rectangle<int>> anchorOnScreen,
                                                     EditorKeyboardOnboardingPlayHint hint)
{
    if (autosamplerShown)
    {
        juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, "Screen keyboard",
                                                "Close the Autosampler to use live play in the editor.", "OK");
        return;
    }
    if (samples.empty())
        return;

    // An open panel closes asynchronously while the new one opens.
    dropClosedScreenKeyboardCallOut();
    closeEditorScreenKeyboard();

    // The card's sample is matched by address, not by content, so equal samples are not confused.
    // Without a match the selection stays as it was.
    for (size_t i = 0; i < samples.size(); ++i)
        if (&samples[i] == &card.sample())
            selectedSampleIndex = (int) i;

    if (! livePlayActive)
        setLivePlayActive (true);
    // Tested again because setLivePlayActive may leave the flag false. Giving up here comes before
    // any panel is built, though the selection has already moved to the card.
    if (! livePlayActive)
    {
        juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, "Live Play", "Live Play could not be started.", "OK");
        return;
    }

    // Made on first use and then shared by every later panel.
    if (screenKeyboardOwner == nullptr)
        screenKeyboardOwner = std::make_shared<MainComponentScreenKeyboardOwner> (*this);
    auto panel = std::make_unique<Flyout> (*screenKeyboardOwner, hint);
    // The width leaves 48 pixels of the window free, within limits: a window 1000 wide gives 952,
    // one 1300 wide gives 1100, and one 600 wide still gives 680.
    panel->setSize (juce::jlimit (680, 1100, getWidth() - 48), 246);

    juce::Rectangle<int> anchor;
    // An absent or empty anchor falls back to the card.
    if (anchorOnScreen.has_value() && anchorOnScreen->getWidth() > 0 && anchorOnScreen->getHeight() > 0)
        anchor = *anchorOnScreen;
    else
    {
        const auto c = card.getScreenBounds();
        // A 12 by 12 target centred near the card's lower edge. For a card at x 100, y 50, 200
        // wide and 300 high it starts at 194, 336 and ends 2 pixels above the bottom edge at 350.
        anchor = { c.getX() + c.getWidth() / 2 - 6, c.getY() + c.getHeight() - 14, 12, 12 };
    }
    // Both kinds of anchor are in screen coordinates, while the box is a child of this window; a
    // null source means the screen.
    anchor = getLocalArea (nullptr, anchor);

    auto* holder = new ScreenKbCallOutLaunch::Holder (std::move (panel), anchor, this);
    // The list owns the raw pointer. It may hold several holders at once, as a dismissed one stays
    // in it until its posted deletion runs.
    screenKeyboardHolders.push_back (holder);
    // Only possible now, since the box is constructed inside the holder. Both fields must be set
    // before a dismiss command can arrive, or the holder would not be deleted on closing.
    holder->box.holder = holder;
    holder->box.deleteHolderLater = [safe = juce::Component::SafePointer<MainComponent> (this)] (ScreenKbCallOutLaunch::Holder* h) {
        juce::MessageManager::callAsync ([safe, h] {
            // A holder the window already deleted (it closed meanwhile) is not touched.
            if (auto* m = safe.getComponent())
            {
                auto& holders = m->screenKeyboardHolders;
                if (auto it = std::find (holders.begin(), holders.end(), h); it != holders.end())
                {
                    // Removed from the list before deletion, so the list holds no dangling pointer
                    // while the panel and box are being destroyed.
                    holders.erase (it);
                    delete h;
                }
            }
        });
    };
    holder->box.setVisible (true);
    holder->box.toFront (true);
    screenKeyboardCallOut = &holder->box;
}

void MainComponent::forgetScreenKeyboardCallOut (juce::CallOutBox* box)
{
    // Ignores every box but the current one, so a late call from a closing panel cannot clear the
    // record of its replacement.
    if (box != nullptr && screenKeyboardCallOut.getComponent() == box)
        screenKeyboardCallOut = nullptr;
}

void MainComponent::dropClosedScreenKeyboardCallOut()
{
    // A dismissed box is hidden at once but exists until its holder is deleted. Without this step
    // the openers would take it for an open panel in the meantime.
    if (auto* box = screenKeyboardCallOut.getComponent(); box != nullptr && ! box->isShowing())
        screenKeyboardCallOut = nullptr;
}

void MainComponent::closeEditorScreenKeyboard()
{
    if (auto* box = screenKeyboardCallOut.getComponent())
    {
        // Forgotten before the command is even delivered, so a new panel can be recorded straight
        // away. Hiding and deletion follow from Box::handleCommandMessage.
        forgetScreenKeyboardCallOut (box);
        box->postCommandMessage (screenKeyboardCallOutDismissCommandId);
    }
}

// Deletes every holder synchronously instead of by message. Deletions still queued stay harmless,
// because they look their holder up in the list and no longer find it.
void MainComponent::destroyScreenKeyboardPanelsNow()
{
    screenKeyboardCallOut = nullptr;
    // Moved to a local first, so code reached from the destructors sees an empty member list
    // rather than one with dying entries.
    auto holders = std::move (screenKeyboardHolders);
    screenKeyboardHolders.clear();
    for (auto* h : holders)
        delete h;
}

void MainComponent::openScreenKeyboardForFocusedCard (juce::Rectangle<int> buttonOnScreen)
{
    if (cards.empty())
        return;
    dropClosedScreenKeyboardCallOut();
    // An open panel is left where it is; closing it is the job of toggleEditorScreenKeyboard.
    if (screenKeyboardCallOut != nullptr)
        return;
    // Without a usable selection, such as -1, the first card is taken; the check above guarantees
    // there is one.
    const bool focusedValid = selectedSampleIndex >= 0 && selectedSampleIndex < (int) cards.size();
    showEditorScreenKeyboardForCard (*cards[(size_t) (focusedValid ? selectedSampleIndex : 0)], buttonOnScreen, editorKeyboardNoPlayHint);
}

void MainComponent::toggleEditorScreenKeyboard()
{
    if (samples.empty())
        return;
    dropClosedScreenKeyboardCallOut();
    if (screenKeyboardCallOut != nullptr)
    {
        closeEditorScreenKeyboard();
        return;
    }
    // Opening is posted, with the button's position captured now. The posted call checks again for
    // cards and for an open box, so two quick clicks queued before the first runs still give one
    // panel.
    juce::MessageManager::callAsync ([safe = juce::Component::SafePointer<MainComponent> (this),
                                      area = editorKeyboardButton.getScreenBounds()] {
        if (auto* m = safe.getComponent())
            m->openScreenKeyboardForFocusedCard (area);
    });
}

void MainComponent::layoutEditorKeyboardButton()
{
    if (! samples.empty() && ! autosamplerShown && cardsViewport.isVisible())
    {
        // 82 by 34 pixels, centred and flush with the bottom edge: in a window 1000 wide it spans
        // x 459 to 541.
        layoutPlan.place (editorKeyboardButton, { getWidth() / 2 - 41, getHeight() - 34, 82, 34 });
        layoutPlan.toFront (editorKeyboardButton);
    }
    else
    {
        // Only the record of an already closed box is dropped; a panel still showing is not closed
        // by the button going away.
        dropClosedScreenKeyboardCallOut();
        layoutPlan.hideEmpty (editorKeyboardButton);
    }
}

//==================================================================================================
// The keyboard preset library.

void MainComponent::loadKeyboardPresetLibrary() { keyboardPresetLibrary.loadKeyboardPresetLibrary(); }
void MainComponent::loadFactoryKeyboardPresets() { keyboardPresetLibrary.loadFactoryKeyboardPresets(); }
void MainComponent::saveKeyboardPresetLibrary() { keyboardPresetLibrary.saveKeyboardPresetLibrary(); }
int MainComponent::getNumKeyboardPresets() const { return keyboardPresetLibrary.getNumKeyboardPresets(); }
// The index is passed on unchecked, as in the other forwarders that take one.
KeyboardPreset MainComponent::keyboardPresetAt (int index) const { return keyboardPresetLibrary.keyboardPresetAt (index); }
void MainComponent::addKeyboardPreset (KeyboardPreset preset) { keyboardPresetLibrary.addKeyboardPreset (std::move (preset)); }
void MainComponent::removeKeyboardPreset (int index) { keyboardPresetLibrary.removeKeyboardPreset (index); }
void MainComponent::setLastSelectedKeyboardPreset (int index) { keyboardPresetLibrary.setLastSelectedKeyboardPreset (index); }
juce::String MainComponent::nextFreeKeyboardPresetName() const { return keyboardPresetLibrary.nextFreeKeyboardPresetName(); }
void MainComponent::notifyKeyboardPresetsChanged() { keyboardPresetLibrary.notifyKeyboardPresetsChanged(); }
void MainComponent::fillKeyboardPresetCombo (juce::ComboBox& box) { keyboardPresetLibrary.fillKeyboardPresetCombo (box); }
void MainComponent::setKeyboardPresetsChangedHook (std::function<void()> hook) { keyboardPresetLibrary.setKeyboardPresetsChangedHook (std::move (hook)); }
void MainComponent::setApplyKeyboardPresetHook (std::function<void (KeyboardPreset)> hook) { keyboardPresetLibrary.setApplyKeyboardPresetHook (std::move (hook)); }
void MainComponent::clearApplyKeyboardPresetHook() { keyboardPresetLibrary.clearApplyKeyboardPresetHook(); }
// Export and import are both given the window's single activeFileChooser, so the two share one
// chooser member.
void MainComponent::launchKeyboardPresetExport (const KeyboardPreset& preset) { keyboardPresetLibrary.launchKeyboardPresetExport (preset, activeFileChooser); }
void MainComponent::launchKeyboardPresetImport() { keyboardPresetLibrary.launchKeyboardPresetImport (activeFileChooser); }
