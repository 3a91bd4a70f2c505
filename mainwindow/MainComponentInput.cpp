// Keyboard and mouse of the main window: the UI-scale reset, undo and redo, the computer-keyboard
// piano, the space-bar loop preview and the click that frees the keys from a text field. Then
// the sample list's model and MIDI input.

#include "mainwindow/MainComponent.h"

#include <algorithm>

namespace
{
bool isTextEditor (const juce::Component* c) { return dynamic_cast<const juce::TextEditor*> (c) != nullptr; }

bool focusIsInTextEditor() { return isTextEditor (juce::Component::getCurrentlyFocusedComponent()); }

// A card's root-note field opens its editor on the click itself, so a click on it is a click
// into a text field too.
bool isOrIsInsideTextEditor (juce::Component* c)
{
    for (; c != nullptr; c = c->getParentComponent())
        if (isTextEditor (c) || dynamic_cast<const RootNoteField*> (c) != nullptr)
            return true;
    return false;
}
} // namespace

void MainComponent::mouseDown (const juce::MouseEvent& e)
{
    // A tooltip goes with the click, not at its window's next tick (up to 123 ms later): what it
    // covered repaints with the click's own changes.
    if (tooltipWindow != nullptr)
        tooltipWindow->hideTip();
    // Registered for every click of the program: only clicks inside this window count here.
    auto* clicked = e.eventComponent;
    if (clicked == nullptr || (clicked != this && ! isParentOf (clicked)))
        return;
    if (isOrIsInsideTextEditor (clicked))
        return;
    auto* focused = juce::Component::getCurrentlyFocusedComponent();
    if (! isTextEditor (focused))
        return;

    juce::Component* target = nullptr;
    for (auto* p = focused->getParentComponent(); p != nullptr; p = p->getParentComponent())
        if (p->getWantsKeyboardFocus() && p->isEnabled() && p->isVisible() && p->isShowing())
        {
            target = p;
            break;
        }
    if (target == nullptr && isVisible() && isShowing())
        target = this;

    focused->giveAwayKeyboardFocus();
    if (target != nullptr)
        target->grabKeyboardFocus();
}

bool isOnScreenForFocus (const juce::Component& c)
{
    if (! c.isShowing() || c.getWidth() <= 0 || c.getHeight() <= 0)
        return false;
    // The part of c inside each parent in turn, in that parent's coordinates.
    auto area = c.getBounds();
    for (auto* child = &c; auto* parent = child->getParentComponent(); child = parent)
    {
        area = area.getIntersection (parent->getLocalBounds());
        if (area.isEmpty())
            return false;
        area += parent->getPosition();
    }
    return true;
}

namespace
{
/** The default order, with everything that is not on screen passed over. */
class OnScreenFocusTraverser : public juce::ComponentTraverser
{
public:
    juce::Component* getDefaultComponent (juce::Component* parent) override
    {
        const auto all = getAllComponents (parent);
        return all.empty() ? nullptr : all.front();
    }

    juce::Component* getNextComponent (juce::Component* current) override { return step (current, true); }
    juce::Component* getPreviousComponent (juce::Component* current) override { return step (current, false); }

    std::vector<juce::Component*> getAllComponents (juce::Component* parent) override
    {
        auto all = inner.getAllComponents (parent);
        all.erase (std::remove_if (all.begin(), all.end(), [] (juce::Component* c) { return ! isOnScreenForFocus (*c); }),
                   all.end());
        return all;
    }

private:
    juce::Component* step (juce::Component* current, bool forwards)
    {
        // Bounded: the default order ends with nullptr after the last control of the container.
        for (int i = 0; i < 4096 && current != nullptr; ++i)
        {
            current = forwards ? inner.getNextComponent (current) : inner.getPreviousComponent (current);
            if (current == nullptr || isOnScreenForFocus (*current))
                return current;
        }
        return nullptr;
    }

    juce::KeyboardFocusTraverser inner;
};
} // namespace

std::unique_ptr<juce::ComponentTraverser> MainComponent::createKeyboardFocusTraverser()
{
    return std::make_unique<OnScreenFocusTraverser>();
}

bool MainComponent::keyPressed (const juce::KeyPress& key)
{
    const auto mods = key.getModifiers();
    const int code = key.getKeyCode();

    if (mods.isCommandDown() && ! mods.isShiftDown() && ! mods.isAltDown() && (code == 'Q' || code == 'q'))
    {
        quitAfterAsking();
        return true;
    }

    if (mods.isCommandDown() && code == '0')
    {
        applyUiScale (1.0f, true);
        return true;
    }

    if (mods.isCommandDown() && (code == 'Z' || code == 'z') && undoRedoAllowed())
    {
        if (mods.isShiftDown() && undoHistory.canRedo())
        {
            redo();
            return true;
        }
        if (! mods.isShiftDown() && undoHistory.canUndo())
        {
            undo();
            return true;
        }
    }

    if (! focusIsInTextEditor())
    {
        if (! mods.isShiftDown() && ! mods.isCommandDown() && ! mods.isAltDown())
        {
            if (code == 'Z' || code == 'z')
            {
                computerKeyboardPiano.lowerOctave();
                return true;
            }
            if (code == 'X' || code == 'x')
            {
                computerKeyboardPiano.raiseOctave();
                return true;
            }
        }
        if (! mods.isCommandDown() && ! mods.isAltDown() && ComputerKeyboardPiano::semitoneForKey (code).has_value())
        {
            if (const auto note = computerKeyboardPiano.press (code))
                playComputerKeyboardNote (*note);
            return true;
        }
        if (code == juce::KeyPress::spaceKey)
            return toggleLoopPreviewFromKeyboard();
    }
    return false;
}

bool MainComponent::keyStateChanged (bool)
{
    if (! computerKeyboardPiano.anyHeld())
        return false;
    for (const int note : computerKeyboardPiano.releaseKeysNotDown (isComputerKeyDown))
        releaseComputerKeyboardNote (note);
    return false;
}

void MainComponent::focusOfChildComponentChanged (FocusChangeType)
{
    // A key let go while another window has the focus is never reported to this one: release the
    // held piano notes as soon as the keys stop coming here, so no note hangs.
    if (! hasKeyboardFocus (true))
        releaseAllHeldComputerKeys();
}

void MainComponent::releaseAllHeldComputerKeys()
{
    for (const int note : computerKeyboardPiano.releaseAll())
        releaseComputerKeyboardNote (note);
}

void MainComponent::playComputerKeyboardNote (int note)
{
    if (autosamplerShown && autosampler != nullptr)
    {
        autosampler->handleExternalMidiNoteOn (note, ComputerKeyboardPiano::velocity);
        return;
    }
    if (! livePlayActive)
        return; // the key stays held until released; nothing sounds
    const int index = findSampleForNote (note, ComputerKeyboardPiano::velocity);
    if (index < 0 || index >= (int) samples.size())
    {
        headerHintLabel.setText ("Live Play: no playable sample mapped.", juce::dontSendNotification);
        return;
    }
    prepareLivePreview (index);
    playbackEngine.noteOn (note, index, ComputerKeyboardPiano::velocity);
    lastLiveNote = note;
    lastLiveSampleIndex = index;
    showLiveSampleOnCards (index);
}

void MainComponent::releaseComputerKeyboardNote (int note)
{
    // The release follows the route of the moment, not the one the note started on.
    if (autosamplerShown && autosampler != nullptr)
        autosampler->handleExternalMidiNoteOff (note);
    else if (livePlayActive)
        playbackEngine.noteOff (note);
}

bool MainComponent::toggleLoopPreviewFromKeyboard()
{
    SampleCardComponent* target = nullptr;
    for (auto& card : cards)
        if (card->hasKeyboardFocus (true))
        {
            target = card.get();
            break;
        }
    if (target == nullptr && selectedSampleIndex >= 0 && selectedSampleIndex < (int) samples.size())
        for (auto& card : cards)
            if (&card->sample() == &samples[(size_t) selectedSampleIndex])
            {
                target = card.get();
                break;
            }
    if (target == nullptr)
        return false;

    if (importJobRunning || editorJobRunning)
    {
        headerHintLabel.setText ("Please wait until loop finding finishes before playing.", juce::dontSendNotification);
        return true;
    }
    if (! target->sample().includeInExport)
    {
        headerHintLabel.setText (juce::String (juce::CharPointer_UTF8 (
                                     "Export aus \xe2\x80\x94 keine Sound-Vorschau. Haken bei \xe2\x80\x9e" "Export\xe2\x80\x9c setzen zum Anh\xc3\xb6ren.")),
                                 juce::dontSendNotification);
        return true;
    }

    playbackEngine.setSample (&target->sample());
    liveMarkShown = false;
    if (playbackEngine.isPlaying() && playbackEngine.playbackMode() == PlaybackMode::Loop)
    {
        playbackEngine.stop();
        for (auto& card : cards)
            card->setPlaybackState (PlaybackMode::Loop, false);
    }
    else if (previewOutputReady())
    {
        playbackEngine.source.startPlayback (PlaybackMode::Loop);
        const int mode = playbackEngine.playbackMode();
        const bool playing = playbackEngine.isPlaying();
        for (auto& card : cards)
            card->setPlaybackState (mode, card.get() == target && playing);
    }
    updateHeaderPreviewButtons();
    return true;
}

//==================================================================================================
// The sample list.

int MainComponent::getNumRows()
{
    return (int) samples.size();
}

void MainComponent::paintListBoxItem (int row, juce::Graphics& g, int width, int height, bool rowIsSelected)
{
    if (rowIsSelected)
        g.fillAll (juce::Colour (0xff21304d));
    g.setColour (rowIsSelected ? juce::Colours::white : juce::Colour (0xff1b1b1d));
    if (row < 0 || row >= (int) samples.size())
        return;
    const auto& sample = samples[(size_t) row];
    g.setOpacity (sample.includeInExport ? 1.0f : 0.55f);
    g.setFont (juce::Font (13.0f));
    g.drawText (sampleListRowText (sample), 8, 0, width - 12, height, juce::Justification::centredLeft, true);
    g.setOpacity (1.0f);
}

void MainComponent::selectedRowsChanged (int lastRowSelected)
{
    // selectSample highlights the row itself; that echo must not focus the sample a second time.
    if (lastRowSelected != selectedSampleIndex)
        selectSample (lastRowSelected);
}
