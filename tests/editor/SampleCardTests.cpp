/*
 * The tests in this file work a sample card directly, without a window: they move its sliders,
 * call its button handlers and feed mouse and key events to its waveform and root-note field. They
 * then read back what reached the SampleModel and what the controls show. Sample and card share
 * state both ways: a control writes into the sample, while a sample changed by the test reaches
 * the controls only after a refresh or one of the card's update calls. Work the card puts off,
 * such as the preview rebuild or the playhead timer, is run by calling its handler by hand. The
 * later tests hold tables of the controls' texts, names, fonts, colours and ranges.
 */
#include "editor/SampleCardComponent.h"

#include "editor/CardText.h"
#include "loop/LoopEngine.h"
#include "playback/PlaybackEngine.h"

#include "EditorTestSupport.h"

#include <gtest/gtest.h>

using corvanta::test::makeSample;
using corvanta::test::mouseAt;

namespace
{
// A card on a stereo sample of 48000 frames at 48 kHz with its loop at 10000 to 11000, so half the
// loop is 500 frames. The card is declared last and is therefore destroyed first, while the sample
// and the engines it was given still exist.
struct CardFixture : ::testing::Test
{
    corvanta::LoopEngine loopEngine;
    PlaybackEngine playbackEngine;
    SampleModel s = makeSample (48000, 2, 48000.0, 10000, 11000);
    std::unique_ptr<SampleCardComponent> card;

    void SetUp() override { makeCard(); }

    // Resetting first destroys the old card before the new one is constructed; a plain assignment
    // would have both alive on the same sample for a moment.
    void makeCard()
    {
        card.reset();
        card = std::make_unique<SampleCardComponent> (s, loopEngine, playbackEngine);
        // A refresh asks this whether a drag can still be going on. A fixed answer puts the
        // outcome in the test's hands; the drag test swaps it to play a held button.
        card->isMouseButtonHeld = [] { return false; };
        // The drag test turns frame numbers into x positions on the waveform, so the card needs a
        // real size before any test runs.
        card->setSize (1200, card->getPreferredHeight());
        card->refreshFromModel();
    }

    // Writes the loop straight into the sample, as an edit from outside the card would, and
    // refreshes. The crossfade is zeroed so that none is carried over from an earlier step; a test
    // that wants one sets it after this call.
    void setLoop (int64_t start, int64_t end)
    {
        s.loopStart = start;
        s.loopEnd = end;
        s.crossfadeSamples = 0;
        card->refreshFromModel();
    }
};
} // namespace

// The slider's percentage is squared and applied to half the loop, which gives fine control over
// short crossfades. The last part goes the other way, from a crossfade in the sample back to a
// slider position.
TEST_F (CardFixture, CrossfadeSliderGrowsWithTheSquareUpToHalfTheLoop)
{
    struct Case
    {
        int64_t loopLength;
        double slider;
        int expected;
    };
    // Slider 50 on 1000 frames: 500 x 0.5 x 0.5 = 125. Odd lengths round their half down, so 3
    // frames allow 1 and 1001 allow 500. A loop of a single frame has a half of 0 and takes no
    // crossfade even at 100.
    const Case cases[] = { { 1000, 50, 125 }, { 1000, 100, 500 }, { 3, 100, 1 }, { 1001, 100, 500 }, { 1000, 0, 0 }, { 1, 100, 0 } };
    for (const auto& c : cases)
    {
        // This also sets the crossfade back to 0, so a number other than 0 below can only have
        // come from the slider move of this case.
        setLoop (10000, 10000 + c.loopLength);
        // The synchronous notification runs the card's handler inside setValue, so the sample and
        // the value label can be read on the next line without a message loop.
        card->crossfadeSlider.setValue (c.slider, juce::sendNotificationSync);
        EXPECT_EQ (s.crossfadeSamples, c.expected) << c.loopLength << " @ " << c.slider;
        EXPECT_EQ (card->crossfadeValueLabel.getText(), juce::String (c.expected) + " smp");
    }

    setLoop (10000, 11000);
    // The inverse of the first case: 125 of at most 500 is a quarter, whose square root is 0.5, so
    // the slider has to stand at 50.
    s.crossfadeSamples = 125;
    card->updateCrossfadeLabel();
    EXPECT_NEAR (card->crossfadeSlider.getValue(), 50.0, 1e-9);
    // The loop preview is not rendered on the spot. The flag stays up until the asynchronous
    // update runs, which is called by hand here; it clears the flag and leaves a filled loop
    // buffer in the sample.
    EXPECT_TRUE (card->previewRebuildPending);
    card->handleAsyncUpdate();
    EXPECT_FALSE (card->previewRebuildPending);
    EXPECT_GT (s.renderedLoopBuffer.get().getNumSamples(), 0);
}

// In both modes a move of the crossfade slider must leave the sample's crossfade alone, whether or
// not the slider is on show.
TEST_F (CardFixture, FluxAndZeroCrossfadeHelixIgnoreTheCrossfadeSlider)
{
    // No refresh follows, so the slider's handler has to look at the sample's mode at the moment
    // of the move. Without that check, 80 would write 500 x 0.64 = 320 over the 40.
    s.fluxMode = true;
    s.crossfadeSamples = 40;
    card->crossfadeSlider.setValue (80, juce::sendNotificationSync);
    EXPECT_EQ (s.crossfadeSamples, 40);

    s.fluxMode = false;
    s.helixMode = true;
    // Helix alone is not enough: it takes Helix together with a crossfade of 0 for the refresh to
    // put the amount slider in the crossfade slider's place.
    s.crossfadeSamples = 0;
    card->refreshFromModel();
    EXPECT_TRUE (card->helixAmountSlider.isVisible());
    EXPECT_FALSE (card->crossfadeSlider.isVisible());
    // The slider is hidden by now but can still be moved from code. Unchecked, 60 would write 500
    // x 0.36 = 180.
    card->crossfadeSlider.setValue (60, juce::sendNotificationSync);
    EXPECT_EQ (s.crossfadeSamples, 0);

    // The Helix amount is stored as the plain percentage, without the squaring the crossfade
    // slider uses.
    card->helixAmountSlider.setValue (70, juce::sendNotificationSync);
    EXPECT_EQ (s.helixAssistPercent, 70);
    EXPECT_EQ (card->helixAmountValueLabel.getText(), "70%");
}

// Listeners rely on reports that come in pairs: true before the first change to the loop, false
// once at the end, however many mouse moves lie between and even if the mouse-up is lost.
TEST_F (CardFixture, OneDragReportsOneTrueAndOneFalse)
{
    std::vector<bool> reports;
    juce::Array<int64_t> loopEndAtStart;
    // The loop end is noted at the moment of each report, which shows whether the card reports
    // before or after it writes the new bounds.
    card->onLoopDragActiveChanged = [&] (SampleCardComponent&, bool active)
    {
        reports.push_back (active);
        loopEndAtStart.add (s.loopEnd);
    };
    auto& wf = card->waveform;
    // The press lands exactly on the loop end's x, so it is the end marker that is grabbed. The
    // moves below go 10 pixels further right each time, up to 50, so the end has to grow.
    const float xe = wf.sampleToX ((double) s.loopEnd);
    wf.mouseDown (mouseAt (wf, xe, 50));
    for (int step = 1; step <= 5; ++step)
        wf.mouseDrag (mouseAt (wf, xe + (float) step * 10.0f, 50));
    wf.mouseUp (mouseAt (wf, xe + 50.0f, 50));
    EXPECT_EQ (reports, (std::vector<bool> { true, false }));
    EXPECT_EQ (loopEndAtStart[0], 11000) << "reported before the first write, so undo keeps the old loop";
    EXPECT_GT (s.loopEnd, 11000);
    // A loop dragged by hand leaves 1 here, the same value that recalling a snapshot leaves in the
    // snapshot test.
    EXPECT_EQ (s.loopBoundsAuthority, 1);

    // A drag whose mouse-up never arrived ends with the next refresh when no button is held.
    reports.clear();
    wf.mouseDown (mouseAt (wf, wf.sampleToX ((double) s.loopEnd), 50));
    wf.mouseDrag (mouseAt (wf, wf.sampleToX ((double) s.loopEnd) - 20.0f, 50));
    // While a button is held, a refresh must not end the drag, since refreshes can arrive in the
    // middle of one. Only after the answer turns to false does the next refresh send the missing
    // report.
    card->isMouseButtonHeld = [] { return true; };
    card->refreshFromModel();
    EXPECT_EQ (reports, (std::vector<bool> { true }));
    card->isMouseButtonHeld = [] { return false; };
    card->refreshFromModel();
    EXPECT_EQ (reports, (std::vector<bool> { true, false }));
    // The mouse-up arrives after the refresh has already closed the drag. It must not report false
    // a second time, so the count stays at 2.
    wf.mouseUp (mouseAt (wf, 0, 50));
    EXPECT_EQ (reports.size(), 2u);
}

// The info line is built from the sample alone, so no card is needed. Parts that cannot be worked
// out or do not apply are left out of the line or replaced by a placeholder.
TEST (CardText, InfoLineAndRates)
{
    // At 48000 frames a second, frame 12000 is 0.25 s and shows as 0.3, frame 48000 is 1.0 s, and
    // all 96000 frames make 2.0 s.
    auto s = makeSample (96000, 2, 48000.0, 12000, 48000);
    s.rootNote = 60;
    // The separator contains bytes outside ASCII. A juce::String made from a plain char pointer
    // expects ASCII only, so the text has to go through CharPointer_UTF8.
    const juce::String dot (juce::CharPointer_UTF8 ("  \xc2\xb7  "));
    EXPECT_EQ (corvanta::buildCardInfoText (s),
               "Loopstart 12000 samples/0.3 sec  |  Loopend 48000 samples/1.0 sec" + dot + "Total 2.0 s" + dot + "c3 (60)" + dot
                   + "Stereo" + dot + "48kHz");
    // The decimal appears only where the rate is not a whole number of kHz: 44100 gives 44.1,
    // while 48000 gives 48 and not 48.0.
    EXPECT_EQ (corvanta::formatSampleRateKhz (44100.0), "44.1kHz");
    EXPECT_EQ (corvanta::formatSampleRateKhz (48000.0), "48kHz");
    EXPECT_EQ (corvanta::formatSampleRateKhz (96000.0), "96kHz");

    // Without a sample rate there are no seconds to show, so the loop and total parts drop out,
    // while the rate itself still prints as 0kHz. A root note of -1 means none is known.
    s.sampleRate = 0.0;
    s.rootNote = -1;
    s.numberOfChannels = 1;
    EXPECT_EQ (corvanta::buildCardInfoText (s), "Root ?" + dot + "Mono" + dot + "0kHz");
    // The rate is restored first. With a rate of 0 the loop part would be missing anyway, and the
    // check could not show that being a one-shot removes it.
    s.sampleRate = 44100.0;
    s.oneShot = true;
    EXPECT_FALSE (corvanta::buildCardInfoText (s).contains ("Loopstart"));
}

// One click handler does two jobs: on an empty slot it stores the current loop settings, on a
// filled one it brings them back. Only bringing them back is reported, since only that changes the
// sample's loop.
TEST_F (CardFixture, SnapshotsStoreQuietlyAndRestoreInsideTheAudio)
{
    int recalled = 0;
    card->onLoopSettingsRecalled = [&] (SampleCardComponent&) { ++recalled; };
    setLoop (40000, 47000);
    // Set after setLoop, which clears the crossfade. 3000 is within half of the 7000 frame loop,
    // so the stored settings are valid for the audio as it is now.
    s.crossfadeSamples = 3000;
    card->snapshotButtons[1].onClick();
    EXPECT_TRUE (s.loopSnapshots[1].valid);
    EXPECT_EQ (recalled, 0);
    // A filled slot wears the same blue that marks a chosen button elsewhere on the card.
    EXPECT_EQ (card->snapshotButtons[1].findColour (juce::TextButton::buttonColourId), juce::Colour (0xff2872cc));

    // The end of the audio is cut away, then the slot is restored.
    juce::AudioBuffer<float> shorter (2, 30000);
    // A new AudioBuffer is not zeroed when it is allocated, so its contents are undefined until
    // cleared.
    shorter.clear();
    // The sample keeps its length apart from the buffer, so both must change together; the restore
    // is limited by the new 30000 frames.
    s.audio = std::move (shorter);
    s.length = 30000;
    // A different loop that is valid in the shortened audio, so the loop found after the recall is
    // the slot's work. The stored loop, 40000 to 47000, now lies wholly past the end: start may be
    // 29998 at most, end 29999, and the end must still come after the start.
    setLoop (1000, 2000);
    card->onSnapshotSlotClicked (1);
    EXPECT_EQ (recalled, 1);
    EXPECT_LE (s.loopStart, 30000 - 2);
    EXPECT_GT (s.loopEnd, s.loopStart);
    EXPECT_LE (s.loopEnd, 30000 - 1);
    EXPECT_LE (s.crossfadeSamples, (s.loopEnd - s.loopStart) / 2);
    EXPECT_EQ (s.loopBoundsAuthority, 1);

    // Clearing empties the slot and also puts its crossfade curve back to the default, so nothing
    // of the old settings stays behind in it.
    card->clearSnapshots();
    EXPECT_FALSE (s.loopSnapshots[1].valid);
    EXPECT_EQ (s.loopSnapshots[1].crossfadeCurve, "equal");
}

// A run through the rules that tie the card's look to its state. The steps build on each other, so
// text scale, root note and export name carry over from one block to the next.
TEST_F (CardFixture, DisplayStateRules)
{
    // The scale is limited to 1 to 1.25: 2.0 becomes 1.25 and 0.5 becomes 1. The file name's 13
    // point text is thus never larger than 16.25.
    card->setTextScale (2.0f);
    EXPECT_FLOAT_EQ (card->textScale, 1.25f);
    EXPECT_FLOAT_EQ (card->fileNameLabel.getFont().getHeight(), 13.0f * 1.25f);
    card->setTextScale (0.5f);
    EXPECT_FLOAT_EQ (card->textScale, 1.0f);

    // The word goes by the rounded score: 0.795 counts as 0.8, where "Great" begins.
    card->updateSeamQualityLabel (0.795f);
    EXPECT_EQ (card->seamQualityLabel.getText(), "Great");

    // Excluding from export dims the lines and disables every preview button.
    bool reported = true;
    card->onExportToggled = [&] (SampleCardComponent&, bool included) { reported = included; };
    // The state is set silently and the click handler then called by hand, so the handler runs
    // once, with the new state already in place as after a real click.
    card->exportToggle.setToggleState (false, juce::dontSendNotification);
    card->exportToggle.onClick();
    EXPECT_FALSE (reported);
    // A JUCE component keeps its alpha in 8 bits, so 0.55 comes back as about 0.549; hence the
    // tolerance.
    EXPECT_NEAR (card->infoLabel.getAlpha(), 0.55f, 0.01f);
    EXPECT_FALSE (card->playButton.isEnabled());
    EXPECT_EQ (card->playButton.findColour (juce::TextButton::buttonColourId), juce::Colour (0xff3d3d44));
    card->exportToggle.setToggleState (true, juce::dontSendNotification);
    card->exportToggle.onClick();
    EXPECT_FLOAT_EQ (card->fileNameLabel.getAlpha(), 1.0f);
    EXPECT_EQ (card->playButton.findColour (juce::TextButton::buttonColourId), juce::Colour (0xfff7f6f3));
    EXPECT_EQ (card->playButton.findColour (juce::TextButton::textColourOffId), juce::Colour (0xff1a1a18));

    // The root note's text: grey without a note, dark with one, in the card's text scale, through
    // refreshes that change nothing in between.
    const auto rootTextColour = [this] { return card->rootNoteEditor.findColour (juce::TextEditor::textColourId); };
    s.rootNote = -1;
    card->refreshFromModel();
    card->refreshFromModel();
    EXPECT_EQ (rootTextColour(), juce::Colour (0xff8a8985));
    s.rootNote = 60;
    card->refreshFromModel();
    EXPECT_EQ (rootTextColour(), juce::Colour (0xff1a1a18));
    // The expected text comes from the card's own naming, because the same note number gets
    // another octave depending on which C the sample counts as middle C.
    EXPECT_EQ (card->rootNoteEditor.getText(), card->noteNameForEditor (60, s.noteNameMiddleCIs3));
    // Unlike the labels' fonts above, the root-note field's font is read here after a refresh, so
    // that a refresh which rewrites text and colour is shown to keep the scale.
    card->setTextScale (1.25f);
    card->refreshFromModel();
    EXPECT_FLOAT_EQ (card->rootNoteEditor.getFont().getHeight(), 11.0f * 1.25f);
    card->setTextScale (1.0f);
    card->refreshFromModel();
    EXPECT_FLOAT_EQ (card->rootNoteEditor.getFont().getHeight(), 11.0f);

    // Without an export name the card shows the file name as it is, extension included. With one,
    // it shows that name with .wav added.
    s.exportName.clear();
    s.fileName = "Take 3.aif";
    card->refreshFromModel();
    EXPECT_EQ (card->fileNameLabel.getText(), "Take 3.aif");
    s.exportName = "Piano c3";
    card->refreshFromModel();
    EXPECT_EQ (card->fileNameLabel.getText(), "Piano c3.wav");

    // The count must reach 2: one report for the slider move and one for choosing Fade. The button
    // handler is called directly, the slider through its synchronous notification.
    int trimChanges = 0;
    card->onTrimSettingsChanged = [&] (SampleCardComponent&) { ++trimChanges; };
    card->startTrimSlider.setValue (500, juce::sendNotificationSync);
    EXPECT_EQ (s.trimStartPreview, 500);
    EXPECT_EQ (card->startTrimValueLabel.getText(), "500");
    EXPECT_EQ (card->endTrimSlider.findColour (juce::Slider::trackColourId), juce::Colour (0xff2872cc));
    card->endFadeButton.onClick();
    EXPECT_TRUE (s.trimEndUseFade);
    EXPECT_EQ (trimChanges, 2);

    // Trims never reach into the crossfade before the loop or the last 32 frames after it.
    s.crossfadeSamples = 0;
    // Both values are written past the sliders, so it is updateTrimLimits that has to bring them
    // back. With no crossfade the start may reach the loop start at 10000, and the end 48000 -
    // 11000 - 32 = 36968.
    s.trimStartPreview = 999999;
    s.trimEndPreview = 999999;
    card->updateTrimLimits();
    EXPECT_LE (s.trimStartPreview, 10000);
    EXPECT_EQ (s.trimEndPreview, 48000 - 11000 - 32);
}

// The timer follows what the card was told through setPlaybackState, while the playhead follows
// what the engine is playing. The test moves the two apart in each direction and calls
// timerCallback by hand instead of waiting for ticks.
TEST_F (CardFixture, ThePlayheadTimerLooksWhileTheCardShowsAsPlaying)
{
    // The audio thread's part, as the device would call it: the stop's fade ends in a block.
    playbackEngine.source.prepareToPlay (512, 48000.0);
    juce::AudioBuffer<float> block (2, 512);
    // Stopping only starts a fade, so blocks have to be pulled before the engine falls silent. The
    // limit of 64 blocks, 32768 frames, keeps a fade that never ends from hanging the test. A
    // failed ASSERT leaves only this lambda, not the test around it.
    const auto renderUntilSilent = [&] {
        for (int i = 0; i < 64 && playbackEngine.isPlaying(); ++i)
            playbackEngine.source.getNextAudioBlock (juce::AudioSourceChannelInfo (&block, 0, 512));
        ASSERT_FALSE (playbackEngine.isPlaying());
    };

    // A preview of this card's sample: the playhead follows it on the card's timer.
    playbackEngine.setSample (&s);
    // Starting the source does not inform the card, which is why setPlaybackState is called
    // separately below.
    playbackEngine.source.startPlayback (PlaybackMode::Loop);
    ASSERT_TRUE (playbackEngine.isPlaying());
    card->setPlaybackState (PlaybackMode::Loop, true);
    EXPECT_TRUE (card->isTimerRunning());
    card->timerCallback();
    EXPECT_TRUE (card->isTimerRunning());
    EXPECT_TRUE (card->waveform.isPlayheadVisible());

    // The preview goes silent without the card being told (paused for an edit, or ended on the
    // audio thread): the playhead goes, and the card keeps looking while it shows as playing.
    playbackEngine.stop();
    renderUntilSilent();
    card->timerCallback();
    EXPECT_FALSE (card->waveform.isPlayheadVisible());
    EXPECT_TRUE (card->isTimerRunning());

    // It plays again without a new playback state (an edit's pause ending): the playhead is back.
    playbackEngine.source.startPlayback (PlaybackMode::Loop);
    card->timerCallback();
    EXPECT_TRUE (card->waveform.isPlayheadVisible());

    // Told it stopped, the card stops looking.
    playbackEngine.stop();
    renderUntilSilent();
    card->setPlaybackState (PlaybackMode::Loop, false);
    EXPECT_FALSE (card->isTimerRunning());
    EXPECT_FALSE (card->waveform.isPlayheadVisible());

    // A live note marks the card as playing, but no preview of it sounds: no playhead. The
    // window tells the card once the note has faded.
    card->setPlaybackState (2, true);
    card->timerCallback();
    EXPECT_FALSE (card->waveform.isPlayheadVisible());
    card->setPlaybackState (0, false);
    EXPECT_FALSE (card->isTimerRunning());

    // A preview of another sample never shows on this card.
    SampleModel other = s;
    // The other sample is an exact copy, so equal contents must not be enough for the card to take
    // the preview for its own.
    playbackEngine.setSample (&other);
    playbackEngine.source.startPlayback (PlaybackMode::FromStart);
    card->setPlaybackState (PlaybackMode::FromStart, true);
    card->timerCallback();
    EXPECT_FALSE (card->waveform.isPlayheadVisible());
    // The engine was handed a pointer to a local variable of this test, so it has to fall silent
    // before that variable goes out of scope.
    playbackEngine.stop();
    renderUntilSilent();
    card->setPlaybackState (0, false);
    EXPECT_FALSE (card->isTimerRunning());
}

// Follows the note through typed text, the field, the sample and the export name. Each step starts
// from the state the one before it left, so their order matters.
TEST_F (CardFixture, RootNoteEditorCommits)
{
    // The field opens a text editor to be typed in; Return commits and closes it, Escape puts the
    // sample's note back and closes it, a focus loss commits and closes it.
    int changes = 0;
    card->onRootNoteChanged = [&] (SampleCardComponent&) { ++changes; };
    auto& field = card->rootNoteEditor;
    // Opens the field, types, then ends the edit in the way the caller passes in, and checks that
    // it closed. The editor belongs to the field and may be gone once the edit ends, so after that
    // only the field is asked.
    const auto typeThen = [&] (const juce::String& typed, const std::function<void (juce::TextEditor&)>& finish) {
        field.beginEditing();
        auto* editor = field.getEditor();
        ASSERT_NE (editor, nullptr);
        EXPECT_EQ (editor->getText(), field.getText()) << "the editor opens on the field's text";
        editor->setText (typed);
        EXPECT_EQ (field.getText(), typed);
        finish (*editor);
        // The closing may need a pass of the message loop, so messages are run a millisecond at a
        // time, at most 50 times, and no longer than the editor stays open.
        for (int i = 0; i < 50 && field.isBeingEdited(); ++i)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
        EXPECT_FALSE (field.isBeingEdited()) << "the editor closed";
    };
    // Key presses and the focus loss are handed straight to the editor, so the test needs neither
    // a window nor the keyboard focus.
    const auto pressReturn = [] (juce::TextEditor& e) { e.keyPressed (juce::KeyPress (juce::KeyPress::returnKey)); };
    const auto pressEscape = [] (juce::TextEditor& e) { e.keyPressed (juce::KeyPress (juce::KeyPress::escapeKey)); };
    const auto loseFocus = [] (juce::TextEditor& e) { e.focusLost (juce::Component::focusChangedByMouseClick); };

    s.exportName = "Piano";
    s.rootNote = -1;
    card->refreshFromModel();
    EXPECT_EQ (field.getText(), "");

    // A typed number is taken as a MIDI note: 60 is stored, the field shows its name c3, and the
    // name is added to the export name, which held no note before.
    typeThen ("60", pressReturn);
    EXPECT_EQ (s.rootNote, 60);
    EXPECT_EQ (s.exportName, "Piano c3");
    EXPECT_EQ (field.getText(), "c3");
    card->commitRootNoteText(); // a second commit of the same text changes nothing
    EXPECT_EQ (s.exportName, "Piano c3");

    // Text that is no note is dropped: the field returns to the sample's note and nothing is
    // reported.
    const int before = changes;
    typeThen ("xyz", loseFocus);
    EXPECT_EQ (field.getText(), "c3");
    EXPECT_EQ (changes, before);

    // Empty text, unlike unreadable text, is a valid entry that removes the note. The note already
    // in the export name stays there.
    typeThen ("", loseFocus);
    EXPECT_EQ (s.rootNote, -1);
    EXPECT_EQ (s.exportName, "Piano c3");
    EXPECT_TRUE (card->infoLabel.getText().contains ("Root ?"));

    // The sample changes without a refresh, so the field still shows its old text. Escape must
    // bring back the note the sample holds now, 62 or d3, and not what the field showed before.
    s.rootNote = 62;
    typeThen ("garbage", pressEscape);
    EXPECT_EQ (field.getText(), "d3");
    EXPECT_EQ (s.rootNote, 62);

    // A refresh while the editor is open writes the sample's note into it.
    field.beginEditing();
    s.rootNote = 64;
    card->refreshFromModel();
    ASSERT_NE (field.getEditor(), nullptr);
    EXPECT_EQ (field.getEditor()->getText(), "e3");
}

// The trim sliders' handlers must look up the sample anew at each move. One that held on to the
// record from construction would write into a list that is gone.
TEST (CardTrimSliders, AMoveAfterTheCardIsReboundWritesTheRecordItShowsNow)
{
    corvanta::LoopEngine loopEngine;
    PlaybackEngine playbackEngine;
    // The list is on the heap so that the test can destroy it while the card lives on, as happens
    // when an undo replaces the samples.
    auto list = std::make_unique<std::vector<SampleModel>> (1, makeSample (48000, 2, 48000.0, 20000, 30000));
    SampleCardComponent card (*list, 0, loopEngine, playbackEngine);
    card.setSize (1200, card.getPreferredHeight());
    card.refreshFromModel();

    // An undo hands the card a restored list and lets the old one go.
    auto restored = std::make_unique<std::vector<SampleModel>> (*list);
    card.bindToSample (*restored, 0);
    // The old list goes only after the card is bound to the new one, and before the refresh and
    // the slider moves, so each of them has to work without it.
    list.reset();
    card.refreshFromModel();

    // Both values are well inside the limits for a loop of 20000 to 30000 in 48000 frames, so they
    // must arrive unchanged.
    card.startTrimSlider.setValue (1500.0, juce::sendNotificationSync);
    card.endTrimSlider.setValue (700.0, juce::sendNotificationSync);
    EXPECT_EQ ((*restored)[0].trimStartPreview, 1500);
    EXPECT_EQ ((*restored)[0].trimEndPreview, 700);
    EXPECT_EQ (card.startTrimSlider.getValue(), 1500.0);
}

// The card's controls as constructed: texts, fonts, colours, toggles and ranges from the card's
// control table, and the three-line root-note tooltip on the caption and the field alike.
TEST_F (CardFixture, ControlsAsConstructed)
{
    // The rows hold references to the controls of the fixture's card, so the table is good only
    // while that card exists.
    struct LabelRow
    {
        const juce::Label& label;
        const char* text;
        float size;
        bool bold;
        juce::uint32 colour;
        juce::Justification justification;
    };
    const auto left = juce::Justification::centredLeft;
    const LabelRow labels[] = {
        { card->rootLabel, "Root", 10.0f, false, 0xff8a8985, left },
        { card->snapshotLabel, "Snapshot", 11.0f, true, 0xff1b1b1d, juce::Justification::centredRight },
        { card->seamlessMatchLabel, "Seamless Match", 11.0f, false, 0xff6b6b72, left },
        { card->crossfadeLabel, "Crossfade", 11.0f, false, 0xff8a8985, left },
        { card->helixAmountLabel, "Helix amount", 11.0f, false, 0xff8a8985, left },
        { card->zoomLabel, "Zoom", 11.0f, false, 0xff8a8985, left },
        { card->startTrimLabel, "Start trim", 11.0f, false, 0xff8a8985, left },
        { card->endTrimLabel, "End trim", 11.0f, false, 0xff8a8985, left },
        { card->startTrimValueLabel, "0", 11.0f, false, 0xff666666, juce::Justification::centred },
        { card->endTrimValueLabel, "0", 11.0f, false, 0xff666666, juce::Justification::centred },
    };
    for (const auto& r : labels)
    {
        EXPECT_EQ (r.label.getText(), r.text);
        EXPECT_FLOAT_EQ (r.label.getFont().getHeight(), r.size) << r.text;
        EXPECT_EQ (r.label.getFont().isBold(), r.bold) << r.text;
        EXPECT_EQ (r.label.findColour (juce::Label::textColourId), juce::Colour (r.colour)) << r.text;
        EXPECT_EQ (r.label.getJustificationType(), r.justification) << r.text;
    }
    EXPECT_FLOAT_EQ (card->fileNameLabel.getFont().getHeight(), 13.0f);
    EXPECT_TRUE (card->fileNameLabel.getFont().isBold());
    EXPECT_FLOAT_EQ (card->infoLabel.getFont().getHeight(), 12.0f);
    EXPECT_FLOAT_EQ (card->seamQualityLabel.getFont().getHeight(), 12.0f);
    EXPECT_TRUE (card->seamQualityLabel.getFont().isBold());

    // The colours come in pairs: face and text0 for the button switched off, faceOn and text1 for
    // it switched on.
    struct ButtonRow
    {
        const juce::TextButton& button;
        const char* text;
        bool toggles;
        juce::uint32 face, faceOn, text0, text1;
    };
    // The three buttons that toggle, both Batch and Move Both, turn blue with white text when on.
    // The nudge buttons run S-1, S+1, S-5, S+5 and then the same for E, so index 2 is S-5 and
    // index 7 is E+5.
    const ButtonRow buttons[] = {
        { card->findLoopButton, "Find loop", false, 0xfff7f6f3, 0xfffaf9f7, 0xff1a1a18, 0xff1a1a18 },
        { card->applyToAllButton, "Apply to all", false, 0xfff7f6f3, 0xfffaf9f7, 0xff1a1a18, 0xff1a1a18 },
        { card->applyHelixButton, "Apply Helix", false, 0xffea580c, 0xffc2410c, 0xffffffff, 0xffffffff },
        { card->playButton, "Play", false, 0xfff7f6f3, 0xfffaf9f7, 0xff1a1a18, 0xff1a1a18 },
        { card->startButton, "Start", false, 0xfff7f6f3, 0xfffaf9f7, 0xff1a1a18, 0xff1a1a18 },
        { card->loopButton, "Loop", false, 0xfff7f6f3, 0xfffaf9f7, 0xff1a1a18, 0xff1a1a18 },
        { card->startBatchAllButton, "Batch", true, 0xfff7f6f3, 0xff2872cc, 0xff1a1a18, 0xffffffff },
        { card->endBatchAllButton, "Batch", true, 0xfff7f6f3, 0xff2872cc, 0xff1a1a18, 0xffffffff },
        { card->startApplyButton, "Apply", false, 0xff1b1b1d, 0xfffaf9f7, 0xffffffff, 0xff1a1a18 },
        { card->endApplyButton, "Apply", false, 0xff1b1b1d, 0xfffaf9f7, 0xffffffff, 0xff1a1a18 },
        { card->resetSnapshotsButton, "Reset", false, 0xfff7f6f3, 0xfffaf9f7, 0xff1a1a18, 0xff1a1a18 },
        { card->moveBothButton, "Move Both", true, 0xfff7f6f3, 0xff2872cc, 0xff1a1a18, 0xffffffff },
        { card->snapshotButtons[0], "Snapshot\n1", false, 0xfff7f6f3, 0xfffaf9f7, 0xff1a1a18, 0xff1a1a18 },
        { card->snapshotButtons[3], "Snapshot\n4", false, 0xfff7f6f3, 0xfffaf9f7, 0xff1a1a18, 0xff1a1a18 },
        { card->nudgeButtons[2], "S-5", false, 0xfff7f6f3, 0xfffaf9f7, 0xff1a1a18, 0xff1a1a18 },
        { card->nudgeButtons[7], "E+5", false, 0xfff7f6f3, 0xfffaf9f7, 0xff1a1a18, 0xff1a1a18 },
    };
    for (const auto& r : buttons)
    {
        const juce::String what = r.text;
        EXPECT_EQ (r.button.getButtonText(), what);
        EXPECT_EQ (r.button.getClickingTogglesState(), r.toggles) << what;
        EXPECT_FALSE (r.button.getToggleState()) << what;
        EXPECT_EQ (r.button.findColour (juce::TextButton::buttonColourId), juce::Colour (r.face)) << what;
        EXPECT_EQ (r.button.findColour (juce::TextButton::buttonOnColourId), juce::Colour (r.faceOn)) << what;
        EXPECT_EQ (r.button.findColour (juce::TextButton::textColourOffId), juce::Colour (r.text0)) << what;
        EXPECT_EQ (r.button.findColour (juce::TextButton::textColourOnId), juce::Colour (r.text1)) << what;
    }
    // Cut is chosen on both sides of a fresh sample: the selected style; Fade the neutral one.
    EXPECT_EQ (card->startCutButton.findColour (juce::TextButton::buttonColourId), juce::Colour (0xff2872cc));
    EXPECT_EQ (card->endFadeButton.findColour (juce::TextButton::buttonColourId), juce::Colour (0xfff7f6f3));
    EXPECT_EQ (card->trimToggleButton.getButtonText(), juce::String (juce::CharPointer_UTF8 ("\xe2\x96\xbe Trim")));
    EXPECT_EQ (card->exportToggle.getButtonText(), "Export");
    EXPECT_TRUE (card->exportToggle.getClickingTogglesState());
    EXPECT_EQ (card->exportToggle.findColour (juce::ToggleButton::tickColourId), juce::Colour (0xff1c5fa8));

    struct SliderRow
    {
        const juce::Slider& slider;
        const char* what;
        double min, max;
    };
    for (const auto& r : { SliderRow { card->crossfadeSlider, "crossfade", 0, 100 }, SliderRow { card->helixAmountSlider, "Helix amount", 0, 100 },
                           SliderRow { card->zoomSlider, "zoom", 1, 40 } })
    {
        EXPECT_EQ (r.slider.getMinimum(), r.min) << r.what;
        EXPECT_EQ (r.slider.getMaximum(), r.max) << r.what;
        EXPECT_EQ (r.slider.getInterval(), 1.0) << r.what;
        EXPECT_FALSE (r.slider.isScrollWheelEnabled()) << r.what << ": the wheel scrolls the card list";
        EXPECT_EQ (r.slider.getSliderStyle(), juce::Slider::LinearHorizontal) << r.what;
        EXPECT_EQ (r.slider.getTextBoxPosition(), juce::Slider::NoTextBox) << r.what;
        EXPECT_EQ (r.slider.findColour (juce::Slider::thumbColourId), juce::Colour (0xfffaf9f7)) << r.what;
        // The look-and-feel's call takes a non-const slider although it is only asked for a size
        // here, hence the cast on the table's const reference.
        EXPECT_EQ (r.slider.getLookAndFeel().getSliderThumbRadius (const_cast<juce::Slider&> (r.slider)), 19) << r.what;
    }

    const juce::String tooltip =
        "The root note is read from the embedded metadata first (e.g. AIFF INST or WAV smpl). If missing, Corvanta parses the "
        "file name (e.g. \"...C3...\", \"..._60...\").\n"
        "If neither yields a note, type a value here (e.g. C3, F#4, MIDI 0-127) or assign via live preview.\n"
        "In the list on the left, detected notes appear after the name; cards without a root sort to the end.";
    EXPECT_EQ (card->rootLabel.getTooltip(), tooltip);
    EXPECT_EQ (card->rootNoteEditor.getTooltip(), tooltip);
}

// The text scale, clamped to 1..1.25, multiplies every label's own size; the TRIM caption and
// the button looks follow it too (the painting and the shared looks are tested with pictures).
TEST_F (CardFixture, TextScaleMultipliesEveryLabelsSize)
{
    // The size is the one at scale 1, so each expected height is this number times the limited
    // scale.
    struct Row
    {
        const juce::Label& label;
        float size;
        bool bold;
    };
    const Row rows[] = {
        { card->fileNameLabel, 13, true },     { card->infoLabel, 12, false },       { card->rootLabel, 10, false },
        { card->snapshotLabel, 11, true },     { card->seamlessMatchLabel, 11, false }, { card->seamQualityLabel, 12, true },
        { card->crossfadeLabel, 11, false },   { card->crossfadeValueLabel, 11, false }, { card->helixAmountLabel, 11, false },
        { card->helixAmountValueLabel, 11, false }, { card->zoomLabel, 11, false },   { card->startTrimLabel, 11, false },
        { card->endTrimLabel, 11, false },     { card->startTrimValueLabel, 11, false }, { card->endTrimValueLabel, 11, false },
    };
    // The order goes up, down, past both limits and back to 1. The size must be worked out from
    // the label's own size each time: the file name at 1.1 is 13 x 1.1 = 14.3, whereas scaling the
    // 16.25 left by the first step would give 17.875.
    for (const float asked : { 1.25f, 1.1f, 3.0f, 0.5f, 1.0f })
    {
        card->setTextScale (asked);
        const float scale = juce::jlimit (1.0f, 1.25f, asked);
        EXPECT_FLOAT_EQ (card->textScale, scale) << asked;
        for (const auto& r : rows)
        {
            EXPECT_FLOAT_EQ (r.label.getFont().getHeight(), r.size * scale) << r.label.getText() << " at " << asked;
            EXPECT_EQ (r.label.getFont().isBold(), r.bold) << r.label.getText();
        }
        EXPECT_FLOAT_EQ (card->rootNoteEditor.getFont().getHeight(), 11.0f * scale) << asked;
    }
}

// Every child control carries the component name of the card's control table (tests and
// accessibility find controls by it); labels, sliders, the root-note field, the waveform and the
// snapshot slots have none. Visible texts differ from the names ("Find loop" is named "Find Loop").
TEST_F (CardFixture, EveryControlCarriesItsComponentName)
{
    auto& c = *card;
    // The member's name is there for failure messages, since component names are empty for many
    // rows and shared by others, such as the two Cut buttons.
    struct Row
    {
        const char* member;
        const juce::Component* control;
        const char* name;
        const char* text; // the visible text of a button, nullptr for other controls
    };
    // These 40 rows and the 8 nudge buttons and 4 snapshot slots added below make 52, which the
    // last check compares with the card's number of children. A control added to the card
    // therefore needs a row here too.
    std::vector<Row> rows = {
        { "fileNameLabel", &c.fileNameLabel, "", nullptr },
        { "rootLabel", &c.rootLabel, "", nullptr },
        { "rootNoteEditor", &c.rootNoteEditor, "", nullptr },
        { "snapshotLabel", &c.snapshotLabel, "", nullptr },
        { "infoLabel", &c.infoLabel, "", nullptr },
        { "seamlessMatchLabel", &c.seamlessMatchLabel, "", nullptr },
        { "seamQualityLabel", &c.seamQualityLabel, "", nullptr },
        { "exportToggle", &c.exportToggle, "Export", "Export" },
        { "waveform", &c.waveform, "", nullptr },
        { "findLoopButton", &c.findLoopButton, "Find Loop", "Find loop" },
        { "applyToAllButton", &c.applyToAllButton, "Apply To All", "Apply to all" },
        { "applyHelixButton", &c.applyHelixButton, "Apply Helix To All", "Apply Helix" },
        { "playButton", &c.playButton, "Full", "Play" },
        { "startButton", &c.startButton, "From Start", "Start" },
        { "loopButton", &c.loopButton, "Loop", "Loop" },
        { "crossfadeSlider", &c.crossfadeSlider, "", nullptr },
        { "crossfadeLabel", &c.crossfadeLabel, "", nullptr },
        { "crossfadeValueLabel", &c.crossfadeValueLabel, "", nullptr },
        { "helixAmountSlider", &c.helixAmountSlider, "", nullptr },
        { "helixAmountLabel", &c.helixAmountLabel, "", nullptr },
        { "helixAmountValueLabel", &c.helixAmountValueLabel, "", nullptr },
        { "zoomSlider", &c.zoomSlider, "", nullptr },
        { "zoomLabel", &c.zoomLabel, "", nullptr },
        { "startTrimSlider", &c.startTrimSlider, "", nullptr },
        { "endTrimSlider", &c.endTrimSlider, "", nullptr },
        { "startTrimLabel", &c.startTrimLabel, "", nullptr },
        { "endTrimLabel", &c.endTrimLabel, "", nullptr },
        { "startTrimValueLabel", &c.startTrimValueLabel, "", nullptr },
        { "endTrimValueLabel", &c.endTrimValueLabel, "", nullptr },
        { "startBatchAllButton", &c.startBatchAllButton, "Batch all", "Batch" },
        { "endBatchAllButton", &c.endBatchAllButton, "Batch all", "Batch" },
        { "startCutButton", &c.startCutButton, "Cut", "Cut" },
        { "startFadeButton", &c.startFadeButton, "Fade", "Fade" },
        { "endCutButton", &c.endCutButton, "Cut", "Cut" },
        { "endFadeButton", &c.endFadeButton, "Fade", "Fade" },
        { "startApplyButton", &c.startApplyButton, "Apply", "Apply" },
        { "endApplyButton", &c.endApplyButton, "Apply", "Apply" },
        { "resetSnapshotsButton", &c.resetSnapshotsButton, "Reset", "Reset" },
        { "moveBothButton", &c.moveBothButton, "Move Both", "Move Both" },
        { "trimToggleButton", &c.trimToggleButton, "Trim / Nudge", "\xe2\x96\xbe Trim" },
    };
    // In the order of the card's button array, because the loop below pairs them by index. A nudge
    // button's name and its visible text are the same.
    const char* nudges[] = { "S-1", "S+1", "S-5", "S+5", "E-1", "E+1", "E-5", "E+5" };
    for (size_t i = 0; i < 8; ++i)
        rows.push_back ({ "nudgeButtons", &c.nudgeButtons[i], nudges[i], nudges[i] });
    static const char* slotTexts[] = { "Snapshot\n1", "Snapshot\n2", "Snapshot\n3", "Snapshot\n4" };
    for (size_t i = 0; i < 4; ++i)
        rows.push_back ({ "snapshotButtons", &c.snapshotButtons[i], "", slotTexts[i] });

    for (const auto& r : rows)
    {
        SCOPED_TRACE (r.member);
        EXPECT_EQ (r.control->getName(), juce::String (juce::CharPointer_UTF8 (r.name)));
        // A null text marks a control that is not a button; the cast then gives access to the
        // button's text without the table needing a second pointer type.
        if (r.text != nullptr)
            if (auto* b = dynamic_cast<const juce::Button*> (r.control))
                EXPECT_EQ (b->getButtonText(), juce::String (juce::CharPointer_UTF8 (r.text)));
        EXPECT_EQ (r.control->getParentComponent(), &c) << "a child of the card";
    }
    // Every child of the card is in the table.
    EXPECT_EQ ((size_t) c.getNumChildComponents(), rows.size());
}
