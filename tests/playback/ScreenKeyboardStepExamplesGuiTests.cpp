// The keyboard panel's step engine and chord loop driven the way the user drives them: buttons,
// combo boxes, piano clicks and the MIDI hooks, with every note the panel sends logged in order.

#include "PanelInput.h"
#include "ScreenKeyboardOwnerStandIn.h"
#include "common/TestSupport.h"

#include <gtest/gtest.h>

namespace
{
using corvanta::test::TempFolder;
using corvanta::test::click;
using corvanta::test::choose;

/** A mouse click on the upper part of a piano key, press and release. */
void clickKey (AutosamplerKeyboardComponent& piano, int note)
{
    const juce::Point<int> at ((int) (piano.keyX (note) + piano.keyWidth (note) / 2.0f), 10);
    ASSERT_EQ (piano.noteAtPosition (at), note);
    piano.mouseDown (corvanta::test::mouseAt (piano, at.x, at.y));
    piano.mouseUp (corvanta::test::mouseAt (piano, at.x, at.y));
}

struct StepExamples : ::testing::Test
{
    TempFolder temp;
    RecordingKeyboardOwner owner { temp.folder };
    std::unique_ptr<Flyout> panel;

    /** A fresh panel: no state remembered from the panel before. */
    Flyout& open()
    {
        panel.reset();
        owner.lastState.reset();
        panel = std::make_unique<Flyout> (owner, editorKeyboardNoPlayHint);
        panel->setSize (680, 246);
        owner.takeLog();
        return *panel;
    }

    juce::String log() { return owner.takeLog().joinIntoString (","); }

    /** The distinct calls of the log without their order, for calls the panel makes over a set
        of notes. An octave change releases a step or chord note both as a sounding note and as
        the step's or chord's own; the second release finds nothing left to release. */
    juce::String releasedSet()
    {
        auto l = owner.takeLog();
        l.removeDuplicates (false);
        l.sortNatural();
        return l.joinIntoString (",");
    }
};
} // namespace

TEST_F (StepExamples, StepLengthChoicesSetTheStepInterval)
{
    struct Case { int id; const char* text; int ms; };
    const Case cases[] = { { 1, "Off", 0 }, { 2, "1/4", 500 }, { 3, "1/8", 250 }, { 4, "1/16", 125 } };
    for (const auto& c : cases)
    {
        auto& p = open();
        p.stepNotes = { 60, 64 };
        choose (p.stepLengthCombo, c.id);
        EXPECT_EQ (p.stepLengthCombo.getText(), c.text);
        EXPECT_EQ (p.stepIntervalMs(), c.ms) << c.text;
        click (p.playStepsButton);
        if (c.ms == 0)
        {
            EXPECT_FALSE (p.playStepsButton.getToggleState()) << c.text;
            EXPECT_FALSE (p.isTimerRunning()) << c.text;
            EXPECT_EQ (log(), "") << c.text;
        }
        else
        {
            EXPECT_EQ (p.getTimerInterval(), c.ms) << c.text;
            EXPECT_EQ (log(), "on 60") << c.text;
        }
    }
}

TEST_F (StepExamples, BarLengthChoicesSetTheChordLoopsBar)
{
    struct Case { int id; const char* text; int ms; };
    const Case cases[] = { { 1, "1/1", 2000 }, { 2, "1/2", 4000 }, { 3, "1/4", 8000 } };
    for (const auto& c : cases)
    {
        auto& p = open();
        choose (p.barLengthCombo, c.id);
        EXPECT_EQ (p.barLengthCombo.getText(), c.text);
        EXPECT_EQ (p.barLengthMs(), c.ms) << c.text;
        click (p.chordPlayButton); // every slot "—": silent bars, the loop still runs
        EXPECT_TRUE (p.chordLoopPlaying) << c.text;
        EXPECT_EQ (p.getTimerInterval(), c.ms) << c.text;
        EXPECT_EQ (log(), "") << c.text;
    }
}

TEST_F (StepExamples, StepLabelCountsRecordedStepsWithTwoDigitsAtLeast)
{
    struct Case { int steps; const char* text; };
    const Case cases[] = { { 0, "STEP: 00" }, { 7, "STEP: 07" }, { 9, "STEP: 09" }, { 10, "STEP: 10" },
                           { 12, "STEP: 12" }, { 130, "STEP: 130" } };
    for (const auto& c : cases)
    {
        auto& p = open();
        click (p.midiRecordButton);
        for (int i = 0; i < c.steps; ++i)
            owner.hooks.stepRecord (40 + i % 50);
        EXPECT_EQ (p.stepLabel.getText(), c.text);
        EXPECT_EQ ((int) p.stepNotes.size(), c.steps);
    }

    // In arpeggiator mode the label reads none whatever the arpeggio holds.
    auto& p = open();
    click (p.arpButton);
    for (int n : { 60, 64, 67 })
        p.handleKeyNoteOn (n);
    EXPECT_EQ (p.heldArpNotes.size(), 3u);
    EXPECT_EQ (p.stepLabel.getText(), "STEP: 00");
}

TEST_F (StepExamples, ArpeggiatorWithStepLengthOffPlaysEachPressAndLeavesItSounding)
{
    auto& p = open();
    click (p.arpButton);
    choose (p.stepLengthCombo, 1);
    owner.takeLog();

    p.handleKeyNoteOn (60);
    p.handleKeyNoteOff (60); // a key release never changes the arpeggio
    p.handleKeyNoteOn (64);
    EXPECT_EQ (log(), "on 60,on 64");
    EXPECT_FALSE (p.stepsPlaying);
    EXPECT_FALSE (p.isTimerRunning());

    p.handleKeyNoteOn (60); // out of the set, still sounding
    EXPECT_EQ (log(), "");
    EXPECT_EQ (p.heldArpNotes, (std::unordered_set<int> { 64 }));
    EXPECT_EQ (p.stepNotes, (std::vector<int> { 64 }));
}

TEST_F (StepExamples, KeyReleaseStopsTheNoteOnlyInSequencerMode)
{
    auto& p = open();
    p.handleKeyNoteOn (62);
    p.handleKeyNoteOff (62);
    EXPECT_EQ (log(), "on 62,off 62");

    click (p.arpButton);
    choose (p.stepLengthCombo, 2);
    owner.takeLog();
    p.handleKeyNoteOn (62);
    p.handleKeyNoteOff (62);
    EXPECT_EQ (log(), "on 62");
    EXPECT_TRUE (p.stepsPlaying);
    EXPECT_EQ (p.heldArpNotes.count (62), 1u);
}

TEST_F (StepExamples, ShorterStepLengthWhilePlayingKeepsThePosition)
{
    auto& p = open();
    p.stepNotes = { 60, 64, 67 };
    click (p.playStepsButton);
    p.timerCallback();
    EXPECT_EQ (log(), "on 60,off 60,on 64");

    choose (p.stepLengthCombo, 4); // "1/8" -> "1/16": the sounding step goes on, the next comes 125 ms later
    EXPECT_EQ (p.getTimerInterval(), 125);
    EXPECT_TRUE (p.stepsPlaying);
    EXPECT_EQ (log(), "");
    p.timerCallback();
    EXPECT_EQ (log(), "off 64,on 67");

    choose (p.stepLengthCombo, 1);
    EXPECT_FALSE (p.stepsPlaying);
    EXPECT_FALSE (p.isTimerRunning());
    EXPECT_EQ (log(), "off 67");
}

TEST_F (StepExamples, HoldLatchesPianoKeysInBothModes)
{
    auto& p = open();
    click (p.holdButton);
    ASSERT_TRUE (p.keyboard.latchMode);

    // Sequencer: a click latches and sounds the key, a second click releases it.
    clickKey (p.keyboard, 60);
    EXPECT_EQ (log(), "on 60");
    clickKey (p.keyboard, 60);
    EXPECT_EQ (log(), "off 60");

    // Arpeggiator: in, then unlatched on the piano but still in the arpeggio, then out.
    click (p.arpButton);
    choose (p.stepLengthCombo, 2);
    owner.takeLog();
    clickKey (p.keyboard, 60);
    EXPECT_EQ (p.heldArpNotes, (std::unordered_set<int> { 60 }));
    EXPECT_TRUE (p.stepsPlaying);
    EXPECT_EQ (log(), "on 60");
    clickKey (p.keyboard, 60);
    EXPECT_EQ (p.heldArpNotes, (std::unordered_set<int> { 60 }));
    EXPECT_TRUE (p.stepsPlaying);
    EXPECT_EQ (log(), "");
    clickKey (p.keyboard, 60);
    EXPECT_TRUE (p.heldArpNotes.empty());
    EXPECT_FALSE (p.stepsPlaying);
    EXPECT_EQ (log(), "off 60");
}

TEST_F (StepExamples, MarksShowThePressedKeysNotTheShiftedPitch)
{
    auto& p = open();
    click (p.octaveUpButton);
    p.handleKeyNoteOn (60);
    EXPECT_EQ (log(), "on 72");
    EXPECT_EQ (p.keyboard.markedNotes, juce::Array<int> { 60 });
    p.handleKeyNoteOff (60);
    EXPECT_EQ (log(), "off 72");
    EXPECT_TRUE (p.keyboard.markedNotes.isEmpty());

    // In arpeggiator mode the held notes are marked too, also between their steps.
    click (p.octaveResetButton);
    click (p.arpButton);
    choose (p.stepLengthCombo, 2);
    p.handleKeyNoteOn (64);
    p.handleKeyNoteOn (60);
    auto marks = p.keyboard.markedNotes;
    marks.sort();
    EXPECT_EQ (marks, (juce::Array<int> { 60, 64 }));
}

TEST_F (StepExamples, ProgressionAnOctaveDownAndAtAQuarterBar)
{
    auto& p = open();
    const int ids[] = { 2, 84, 47, 65 }; // C, Am, F, G
    for (size_t i = 0; i < 4; ++i)
        choose (p.chordCombos[i], ids[i]);
    click (p.octaveDownButton);
    choose (p.barLengthCombo, 3);
    click (p.chordPlayButton);
    EXPECT_EQ (p.getTimerInterval(), 8000);

    const char* bars[] = {
        "on 24,on 36,on 48,on 52,on 55",
        "off 24,off 36,off 48,off 52,off 55,on 33,on 45,on 57,on 60,on 64",
        "off 33,off 45,off 57,off 60,off 64,on 29,on 41,on 53,on 57,on 60",
        "off 29,off 41,off 53,off 57,off 60,on 31,on 43,on 55,on 59,on 62",
        "off 31,off 43,off 55,off 59,off 62,on 24,on 36,on 48,on 52,on 55",
    };
    EXPECT_EQ (log(), bars[0]);
    for (size_t i = 1; i < std::size (bars); ++i)
    {
        p.timerCallback();
        EXPECT_EQ (log(), bars[i]) << "bar " << i + 1;
    }
}

TEST_F (StepExamples, OctaveChangeWhilePlayingReleasesAtTheOldPitchAndGoesOnHigher)
{
    auto& p = open();
    p.stepNotes = { 60, 64 };
    click (p.playStepsButton);
    EXPECT_EQ (log(), "on 60");
    click (p.octaveUpButton);
    EXPECT_EQ (releasedSet(), "off 60");
    EXPECT_TRUE (p.stepsPlaying);
    p.timerCallback();
    EXPECT_EQ (log(), "on 76");
    p.timerCallback();
    EXPECT_EQ (log(), "off 76,on 72");
    EXPECT_FALSE (p.octaveUpButton.isEnabled());
    EXPECT_TRUE (p.octaveResetButton.isEnabled());

    // The chord loop: the sounding chord is released where it was started, the next bar is lower.
    auto& q = open();
    choose (q.chordCombos[0], 2);
    choose (q.chordCombos[1], 84);
    click (q.chordPlayButton);
    EXPECT_EQ (log(), "on 36,on 48,on 60,on 64,on 67");
    click (q.octaveDownButton);
    EXPECT_EQ (releasedSet(), "off 36,off 48,off 60,off 64,off 67");
    q.timerCallback();
    EXPECT_EQ (log(), "on 33,on 45,on 57,on 60,on 64");
}
