// Tasks the MIDI thread posts for the keyboard panel, run after that panel has gone. The notes come
// from a thread of their own, as from a MIDI input; the panel closes the way the window closes it;
// then the queue runs. Built with AddressSanitizer over the main window's and the panel's sources,
// so a call into the deleted panel ends the run with a report.

#include "base/Settings.h"
#include "common/TestSupport.h"
#include "mainwindow/MainComponent.h"
#include "mainwindow/MainWindowTestSupport.h"

#include <gtest/gtest.h>

#include <thread>

namespace
{
using namespace corvanta::test;

/** The main window's content with two looped notes and their cards, in a window of its own. */
struct PanelEditor : ::testing::Test
{
    TempFolder temp;
    ScopedUserDataFolderForTesting dataFolder { temp.file ("Corvanta") };
    juce::DocumentWindow window { "panel", juce::Colours::black, 0 };
    std::unique_ptr<MainComponent> mc = std::make_unique<MainComponent>();

    void SetUp() override
    {
        mc->samples.push_back (loopedSineSample ("Pad C3", 48, 48000, 48000.0, 6000, 30000));
        mc->samples.push_back (loopedSineSample ("Pad C4", 60, 48000, 48000.0, 6000, 30000));
        window.setContentNonOwned (mc.get(), false);
        window.setSize (1400, 900);
        window.setVisible (true);
        mc->rebuildSampleCards();
        mc->resized();
        pumpMessages (50);
        mc->playbackEngine.source.prepareToPlay (480, 48000.0);
    }

    void TearDown() override
    {
        dismissAllAlerts();
        window.clearContentComponent();
        mc.reset();
        pumpMessages (20);
    }

    Flyout* openPanel()
    {
        mc->showEditorScreenKeyboardForCard (*mc->cards[0], std::nullopt, editorKeyboardNoPlayHint);
        auto* box = mc->screenKeyboardCallOut.getComponent();
        return box != nullptr ? dynamic_cast<Flyout*> (box->getChildComponent (0)) : nullptr;
    }

    /** The notes arrive on a thread of their own, as a MIDI input delivers them. */
    void playFromMidiThread (std::initializer_list<int> notes)
    {
        std::thread input ([this, list = std::vector<int> (notes)] {
            for (int n : list)
                mc->handleIncomingMidiMessage (nullptr, juce::MidiMessage::noteOn (1, n, (juce::uint8) 100));
            for (int n : list)
                mc->handleIncomingMidiMessage (nullptr, juce::MidiMessage::noteOff (1, n));
        });
        input.join();
    }

    int activeVoices() const
    {
        int n = 0;
        for (const auto& v : mc->playbackEngine.source.getVoices())
            n += v.active ? 1 : 0;
        return n;
    }
};
} // namespace

TEST_F (PanelEditor, ArpeggiatorNoteQueuedBeforeThePanelClosesReachesNothing)
{
    auto* panel = openPanel();
    ASSERT_NE (panel, nullptr);
    click (panel->arpButton);
    click (panel->holdButton);
    ASSERT_TRUE (mc->arpeggiatorInputHookActive) << "Arp with Hold takes external notes";

    playFromMidiThread ({ 64 });
    mc->destroyScreenKeyboardPanelsNow(); // as when the window closes with the panel open
    pumpMessages (50);                    // the queued notes run now

    EXPECT_EQ (mc->screenKeyboardHooksOwner, nullptr);
    EXPECT_EQ (activeVoices(), 0) << "a note meant for the closed arpeggiator plays nothing";

    // A note after the panel went is live play again.
    mc->handleIncomingMidiMessage (nullptr, juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100));
    pumpMessages (20);
    EXPECT_EQ (activeVoices(), 1);
}

TEST_F (PanelEditor, ChordQueuedForAClosedPanelFillsOnlyThePanelArmedWhenItRuns)
{
    auto* first = openPanel();
    ASSERT_NE (first, nullptr);
    click (first->midiFillButton);
    ASSERT_TRUE (mc->midiFillHookActive);

    playFromMidiThread ({ 60, 64, 67 });
    mc->destroyScreenKeyboardPanelsNow();
    // Another panel opens and arms MIDI fill before the queued chord runs.
    auto* second = openPanel();
    ASSERT_NE (second, nullptr);
    click (second->midiFillButton);
    pumpMessages (50);

    EXPECT_EQ (second->chordCombos[0].getSelectedId(), 2) << "C major lands in the armed panel's first slot";
    EXPECT_EQ (mc->midiFillTargetSlot, 1);
}

TEST_F (PanelEditor, PanelsGoWithTheWindowAndAQueuedDeletionFindsNothingToDelete)
{
    juce::Component::SafePointer<Flyout> open = openPanel();
    ASSERT_NE (open.getComponent(), nullptr);
    open->keyboard.pressNote (60);
    // A second panel closed with its deletion still queued when the window goes.
    juce::Component::SafePointer<Flyout> dismissed = openPanel();
    mc->closeEditorScreenKeyboard();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (1);

    window.clearContentComponent();
    mc.reset();
    pumpMessages (30); // the queued deletion finds the window gone

    EXPECT_EQ (open.getComponent(), nullptr) << "the open panel is deleted with the window";
    EXPECT_EQ (dismissed.getComponent(), nullptr) << "the dismissed panel is deleted too";
}
