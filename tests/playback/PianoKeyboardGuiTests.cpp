/*
 * Drives AutosamplerKeyboardComponent by calling its handlers and setters directly, and checks how
 * points map to notes, which callbacks fire and in what order, how latch and ranges behave, and
 * what gets painted. Mouse events come from mouseAt; LoggedPiano turns both callbacks into one
 * ordered list, so a log comparison checks sequence as well as content. The painting test renders
 * components into images, samples single pixels and writes some of the images out as PNG files.
 * Each test builds its own components, so no state passes between tests.
 */
#include "PanelInput.h"
#include "playback/AutosamplerKeyboardComponent.h"

#include <gtest/gtest.h>

namespace
{
using corvanta::test::mouseAt;

juce::File snapshotFolder()
{
    auto folder = juce::File (CORVANTA_TEST_BINARY_DIR).getChildFile ("snapshots");
    folder.createDirectory();
    return folder;
}

// Scale 1 makes image pixels match component coordinates, so callers can sample at positions taken
// from keyX. A failed write marks the test failed, but the image is still returned and the
// caller's pixel checks run.
juce::Image writeSnapshot (juce::Component& c, const juce::String& name)
{
    const auto image = c.createComponentSnapshot (c.getLocalBounds(), true, 1.0f);
    const auto file = snapshotFolder().getChildFile (name + ".png");
    // A JUCE FileOutputStream on an existing file starts at its end, so without the delete a
    // second run would append its PNG after the old one.
    file.deleteFile();
    juce::FileOutputStream out (file);
    EXPECT_TRUE (out.openedOk());
    EXPECT_TRUE (juce::PNGImageFormat().writeImageToStream (image, out));
    return image;
}

/** A piano whose callbacks append "+n" and "-n" to a log. */
struct LoggedPiano
{
    LoggedPiano (int w = 304, int h = 104)
    {
        piano.setSize (w, h);
        // Both lambdas hold this, so the struct must stay at one address while its piano can call
        // back.
        piano.onNoteOn = [this] (int n) { log.add ("+" + juce::String (n)); };
        piano.onNoteOff = [this] (int n) { log.add ("-" + juce::String (n)); };
    }
    /** x, y of the centre of a note's upper part. */
    juce::Point<int> above (int note) const
    {
        // Truncating to whole pixels stays on the key: at the default size note 61 gives 144.32 +
        // 1.4 = 145.72, so x is 145.
        return { (int) (piano.keyX (note) + piano.keyWidth (note) / 2.0f), 10 };
    }
    AutosamplerKeyboardComponent piano;
    juce::StringArray log;
};
} // namespace

TEST (PianoKeyboard, GeometryAtThreeHundredFourPixels)
{
    AutosamplerKeyboardComponent piano;
    piano.setSize (304, 104);
    // A 2-pixel margin on each side leaves 300 pixels for the 75 white keys of notes 0 to 127.
    EXPECT_FLOAT_EQ (piano.whiteKeyWidth(), 4.0f);
    // 35 white keys lie below note 60, so it starts at 2 + 35 * 4 = 142.
    EXPECT_FLOAT_EQ (piano.keyX (60), 142.0f);
    EXPECT_FLOAT_EQ (piano.keyWidth (60), 4.0f);
    // The black key is 2.8 pixels wide, 0.7 of a white one, and sits off centre: 1.68 pixels lie
    // left of the seam at 146 and 1.12 right of it.
    EXPECT_NEAR (piano.keyX (61), 144.32f, 1e-4);
    EXPECT_NEAR (piano.keyX (61) + piano.keyWidth (61), 147.12f, 1e-4);
    EXPECT_FLOAT_EQ (piano.keyX (127) + piano.keyWidth (127), 302.0f);

    struct Case { int x, y, note; };
    // The left and top edges at 2 belong to the keys; the right edge at 302 and the bottom edge at
    // 102 do not, and give -1.
    const Case cases[] = {
        { 145, 10, 61 }, { 145, 70, 60 }, { 143, 10, 60 },
        { 145, 63, 61 }, { 145, 64, 60 },   // black keys reach y 2 + 0.62 * 100 = 64
        { 1, 10, -1 }, { 10, 1, -1 }, { 302, 10, -1 }, { 148, 102, -1 }, { 148, 101, 62 },
        { 2, 2, 0 }, { 301, 90, 127 },
    };
    for (const auto& c : cases)
        EXPECT_EQ (piano.noteAtPosition ({ c.x, c.y }), c.note) << c.x << "," << c.y;

    piano.setSize (79, 50); // one pixel per white key; black keys fall back to one pixel
    EXPECT_FLOAT_EQ (piano.keyWidth (60), 1.0f);
    EXPECT_FLOAT_EQ (piano.keyWidth (61), 1.0f);
}

TEST (PianoKeyboard, ClicksDragsAndMarginsSendTheRightNotes)
{
    LoggedPiano p;
    p.piano.mouseDown (mouseAt (p.piano, 1, 10));
    // y 103 is in the bottom margin, although x 150 is over a key.
    p.piano.mouseDown (mouseAt (p.piano, 150, 103));
    EXPECT_TRUE (p.log.isEmpty());

    p.piano.mouseDown (mouseAt (p.piano, 143, 80));
    p.piano.mouseDrag (mouseAt (p.piano, 144, 80)); // same key: nothing
    p.piano.mouseDrag (mouseAt (p.piano, p.above (62).x, 80));
    p.piano.mouseDrag (mouseAt (p.piano, 1, 80));   // off the keys: keeps the note
    EXPECT_EQ (p.piano.heldNote, 62);
    // The release goes by the held note, not the pointer, which is off the keys here.
    p.piano.mouseUp (mouseAt (p.piano, 1, 80));
    EXPECT_EQ (p.log, (juce::StringArray { "+60", "-60", "+62", "-62" }));
    EXPECT_EQ (p.piano.heldNote, -1);

    p.log.clear();
    p.piano.mouseDown (mouseAt (p.piano, 143, 80));
    p.piano.mouseExit (mouseAt (p.piano, 400, 80));
    // The exit already released the note, so this call must not log a second "-60".
    p.piano.releaseHeldNote();
    EXPECT_EQ (p.log, (juce::StringArray { "+60", "-60" }));

    // Empty callbacks are skipped.
    AutosamplerKeyboardComponent silent;
    silent.setSize (304, 104);
    silent.mouseDown (mouseAt (silent, 143, 80));
    silent.mouseUp (mouseAt (silent, 143, 80));
}

TEST (PianoKeyboard, LatchTogglesNotesAndReleasesThemInLatchOrder)
{
    LoggedPiano p;
    p.piano.pressNote (50); // held before latch: keeps sounding until releaseAllNotes
    p.piano.setLatchMode (true);
    p.piano.mouseDown (mouseAt (p.piano, 143, 80));
    p.piano.mouseDown (mouseAt (p.piano, 143, 80));
    EXPECT_EQ (p.log, (juce::StringArray { "+50", "+60", "-60" }));

    p.log.clear();
    p.piano.mouseDown (mouseAt (p.piano, 143, 80));
    p.piano.mouseDown (mouseAt (p.piano, p.above (64).x, 80));
    // The drag and the release both land on 67, yet neither latches it nor drops 64.
    p.piano.mouseDrag (mouseAt (p.piano, p.above (67).x, 80)); // nothing in latch mode
    p.piano.mouseUp (mouseAt (p.piano, p.above (67).x, 80));
    EXPECT_EQ (p.piano.latchedNotes, (juce::Array<int> { 60, 64 }));
    // Leaving latch mode releases the latched notes first, then the note held since before it, so
    // "-50" comes last.
    p.piano.setLatchMode (false);
    EXPECT_EQ (p.log, (juce::StringArray { "+60", "+64", "-60", "-64", "-50" }));
    EXPECT_TRUE (p.piano.latchedNotes.isEmpty());
    EXPECT_EQ (p.piano.heldNote, -1);

    p.log.clear();
    p.piano.setLatchMode (false); // unchanged: nothing
    p.piano.releaseAllNotes();
    p.piano.setMarkedNotes ({ 1, 2 });
    EXPECT_TRUE (p.log.isEmpty());
}

TEST (PianoKeyboard, RangesAndPlayingNoteAreClamped)
{
    AutosamplerKeyboardComponent piano;
    EXPECT_EQ (piano.sampledNotes(), (juce::Array<int> { 36, 42, 48, 54, 60, 66, 72, 78, 84, 90, 96 }));
    piano.setHighlightRange (36, 90, 7);
    // Steps of 7 from 36 reach 85, and the next, 92, is past the top; 90 is still listed, because
    // the high end is included even off the step.
    EXPECT_EQ (piano.sampledNotes(), (juce::Array<int> { 36, 43, 50, 57, 64, 71, 78, 85, 90 }));

    struct Case { int low, high, step, eLow, eHigh, eStep; };
    // A high end below the low end is raised to it, the ends are kept within 0..127 and the step
    // within 1..12.
    const Case cases[] = { { 100, 50, 0, 100, 100, 1 }, { -5, 200, 40, 0, 127, 12 }, { 10, 20, -3, 10, 20, 1 } };
    for (const auto& c : cases)
    {
        piano.setHighlightRange (c.low, c.high, c.step);
        EXPECT_EQ (piano.highlightLow, c.eLow);
        EXPECT_EQ (piano.highlightHigh, c.eHigh);
        EXPECT_EQ (piano.highlightStep, c.eStep);
    }

    piano.setPlayingNote (200, true);
    EXPECT_EQ (piano.playingNote, 127);
    EXPECT_TRUE (piano.playingNoteEmphasised);
    // -1 means no playing note, so a negative argument becomes note 0 rather than clearing the
    // mark.
    piano.setPlayingNote (-4, false);
    EXPECT_EQ (piano.playingNote, 0);
    piano.clearPlayingNote();
    EXPECT_EQ (piano.playingNote, -1);
    EXPECT_FALSE (piano.playingNoteEmphasised);
}

TEST (PianoKeyboard, PaintsKeysAndMarksAndOnlyTheBackgroundWhenTiny)
{
    AutosamplerKeyboardComponent tiny;
    tiny.setSize (7, 7);
    const auto small = tiny.createComponentSnapshot (tiny.getLocalBounds(), true, 1.0f);
    for (int y = 0; y < 7; ++y)
        for (int x = 0; x < 7; ++x)
            ASSERT_EQ (small.getPixelAt (x, y).getARGB(), 0xFFD6D5D1u) << x << "," << y;

    // The autosampler's look: a sampled range with the note being rendered.
    AutosamplerKeyboardComponent sampler;
    sampler.setSize (760, 90);
    sampler.setHighlightRange (36, 96, 6);
    sampler.setPlayingNote (60, true);
    const auto samplerImage = writeSnapshot (sampler, "piano-autosampler-760x90");
    // y 80 is below the black keys, which end near y 55 at this height, so the sample hits plain
    // white key. Note 48 is on the 36 + 6n grid; 24 is below the range.
    const auto sampledKey = samplerImage.getPixelAt ((int) (sampler.keyX (48) + sampler.keyWidth (48) / 2), 80);
    const auto inactiveKey = samplerImage.getPixelAt ((int) (sampler.keyX (24) + sampler.keyWidth (24) / 2), 80);
    EXPECT_GT (sampledKey.getBlue(), sampledKey.getRed() + 60) << "sampled keys are blue";
    EXPECT_EQ (inactiveKey.getARGB(), 0xFFC8C7C3u);

    // The keyboard panel's look: every key active, a chord marked (the panel's piano is 656 x 78).
    AutosamplerKeyboardComponent panelPiano;
    panelPiano.setSize (656, 78);
    panelPiano.activateAllKeys();
    panelPiano.setMarkedNotes ({ 60, 64, 67, 70 });
    const auto image = writeSnapshot (panelPiano, "piano-panel-656x78");
    // Notes 64 and 65 are neighbouring white keys, one marked and one not, so the mark accounts
    // for the colour difference.
    const auto marked = image.getPixelAt ((int) (panelPiano.keyX (64) + panelPiano.keyWidth (64) / 2), 70);
    const auto plain = image.getPixelAt ((int) (panelPiano.keyX (65) + panelPiano.keyWidth (65) / 2), 70);
    EXPECT_GT (plain.getRed(), 235);
    EXPECT_LT (marked.getRed(), plain.getRed() - 40) << "marked white keys are tinted blue";

    AutosamplerKeyboardComponent reference;
    reference.setSize (304, 104);
    writeSnapshot (reference, "piano-304x104");
}
