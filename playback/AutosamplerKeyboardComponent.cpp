/*
 * Draws the piano and turns mouse input into note-on and note-off callbacks. Painting and hit
 * testing take their key positions from the same geometry functions, so a click lands on the key
 * that was drawn. Without latch mode a single held note follows the pointer; with it each click
 * toggles a note that sounds until it is clicked again or everything is released. Both kinds share
 * the marked look with the notes the owner marks. Setters store state and request a repaint, and
 * paint() derives everything else from that state.
 */
#include "playback/AutosamplerKeyboardComponent.h"

#include <cmath>

namespace
{
// Offset of each pitch class from its octave's C, in white-key widths. The black keys sit
// off-centre between their white neighbours, as on a real keyboard.
constexpr float pitchClassOffset[12] { 0.0f, 0.58f, 1.0f, 1.72f, 2.0f, 3.0f, 3.51f, 4.0f, 4.65f, 5.0f, 5.79f, 6.0f };
// Used by both noteAtPosition() and paint(), so the clickable part of a black key ends where its
// drawing does.
constexpr float blackKeyHeightRatio = 0.62f;

// The pulse becomes the alpha: 0.5 gives lround (127.5) = 128. Clamping comes before the cast
// because a value above 255 would wrap round in a uint8.
juce::Colour withPulse (juce::uint8 r, juce::uint8 g, juce::uint8 b, float pulse)
{
    return juce::Colour (r, g, b, (juce::uint8) juce::jlimit (0, 255, (int) std::lround (pulse * 255.0f)));
}
} // namespace

// Notes 0 to 127 hold 75 white keys: ten full octaves of 7, then C to G of the last one.
float AutosamplerKeyboardComponent::whiteKeyWidth() const { return innerWidth() / 75.0f; }

float AutosamplerKeyboardComponent::keyX (int note) const
{
    // The 2 is the left border. Note 61 is 5 octaves plus pitch class 1, so it starts 35.58
    // white-key widths in; note 127 starts at 74 and ends exactly at 75, the inner right edge.
    return 2.0f + whiteKeyWidth() * (pitchClassOffset[note % 12] + 7.0f * (float) (note / 12));
}

float AutosamplerKeyboardComponent::keyWidth (int note) const
{
    const float w = isBlackKey (note) ? 0.7f * whiteKeyWidth() : whiteKeyWidth();
    // At least one pixel, so keys stay visible in a very narrow component, where neighbours then
    // overlap and the hit test takes the lower note.
    return juce::jmax (1.0f, w);
}

int AutosamplerKeyboardComponent::noteAtPosition (juce::Point<int> position) const
{
    const auto x = (float) position.x, y = (float) position.y;
    const float innerW = innerWidth(), innerH = innerHeight();
    if (x < 2.0f || y < 2.0f || x >= innerW + 2.0f || y >= innerH + 2.0f)
        return -1;

    // Half-open, so a point on the border of two white keys belongs to the right one only.
    const auto hits = [this, x] (int n) { return keyX (n) <= x && x < keyX (n) + keyWidth (n); };
    // Black keys lie over the white ones and are tested first, but only in their upper strip;
    // below it the same x belongs to a white key.
    if (y < 2.0f + blackKeyHeightRatio * innerH)
        for (int n = 0; n < 128; ++n)
            if (isBlackKey (n) && hits (n))
                return n;
    for (int n = 0; n < 128; ++n)
        if (! isBlackKey (n) && hits (n))
            return n;
    return -1;
}

void AutosamplerKeyboardComponent::pressNote (int note)
{
    // Ignoring -1 means that a drag off the keys keeps the last note sounding, and ignoring the
    // held note stops every small drag movement from retriggering it.
    if (note < 0 || note == heldNote)
        return;
    // The old note ends before the new one starts, so a drag plays one note at a time.
    if (heldNote >= 0)
        sendOff (heldNote);
    heldNote = note;
    sendOn (note);
    repaint();
}

void AutosamplerKeyboardComponent::releaseHeldNote()
{
    if (heldNote < 0)
        return;
    const int note = heldNote;
    // Cleared before the callback, so a handler that calls back in here finds nothing held and
    // sends no second note-off.
    heldNote = -1;
    sendOff (note);
    repaint();
}

void AutosamplerKeyboardComponent::releaseAllNotes()
{
    const bool any = ! latchedNotes.isEmpty() || heldNote >= 0;
    // The notes move to a local array first, so a callback that changes latchedNotes cannot
    // disturb the loop.
    auto latched = std::move (latchedNotes);
    latchedNotes = juce::Array<int>();
    for (int n : latched)
        sendOff (n);
    if (heldNote >= 0)
    {
        const int note = heldNote;
        heldNote = -1;
        sendOff (note);
    }
    if (any)
        repaint();
}

void AutosamplerKeyboardComponent::setLatchMode (bool on)
{
    if (on == latchMode)
        return;
    // Latched notes could no longer be clicked off once the mode ends, so they are released here.
    if (! on)
        releaseAllNotes();
    latchMode = on;
}

void AutosamplerKeyboardComponent::setMarkedNotes (juce::Array<int> notes)
{
    markedNotes = std::move (notes);
    repaint();
}

void AutosamplerKeyboardComponent::setHighlightRange (int low, int high, int step)
{
    highlightLow = juce::jlimit (0, 127, low);
    // Limited from below by the low end, so the range is never empty: 100 to 90 becomes 100 to
    // 100.
    highlightHigh = juce::jlimit (highlightLow, 127, high);
    // A step of at least 1 is what lets the loop in sampledNotes() end.
    highlightStep = juce::jlimit (1, 12, step);
    repaint();
}

void AutosamplerKeyboardComponent::setPlayingNote (int note, bool emphasised)
{
    // A negative note becomes 0 here and does not clear the overlay; clearPlayingNote() does that.
    note = juce::jlimit (0, 127, note);
    if (note == playingNote && emphasised == playingNoteEmphasised)
        return;
    playingNote = note;
    playingNoteEmphasised = emphasised;
    repaint();
}

void AutosamplerKeyboardComponent::clearPlayingNote()
{
    if (playingNote == -1 && ! playingNoteEmphasised)
        return;
    playingNote = -1;
    playingNoteEmphasised = false;
    repaint();
}

void AutosamplerKeyboardComponent::activateAllKeys()
{
    if (allKeysActive)
        return;
    allKeysActive = true;
    repaint();
}

void AutosamplerKeyboardComponent::mouseDown (const juce::MouseEvent& e)
{
    const int n = noteAtPosition (e.getPosition());
    if (n < 0)
        return;
    if (! latchMode)
    {
        pressNote (n);
        return;
    }
    // The list changes before the callback, so the handler already sees the new state.
    if (latchedNotes.contains (n))
    {
        latchedNotes.removeFirstMatchingValue (n);
        sendOff (n);
    }
    else
    {
        latchedNotes.add (n);
        sendOn (n);
    }
    repaint();
}

void AutosamplerKeyboardComponent::mouseDrag (const juce::MouseEvent& e)
{
    // Latch mode ignores drags, otherwise sweeping over keys would toggle them.
    if (! latchMode)
        pressNote (noteAtPosition (e.getPosition()));
}

void AutosamplerKeyboardComponent::mouseUp (const juce::MouseEvent&)
{
    if (! latchMode)
        releaseHeldNote();
}

void AutosamplerKeyboardComponent::mouseExit (const juce::MouseEvent&)
{
    if (! latchMode)
        releaseHeldNote();
}

juce::Array<int> AutosamplerKeyboardComponent::sampledNotes() const
{
    juce::Array<int> notes;
    for (int n = highlightLow; n <= highlightHigh; n += highlightStep)
        notes.add (n);
    // The top note is included even when the step misses it: 36 to 96 by 7 stops at 92, then 96 is
    // added.
    notes.addIfNotAlreadyThere (highlightHigh);
    return notes;
}

bool AutosamplerKeyboardComponent::isMarked (int note) const
{
    return latchedNotes.contains (note) || heldNote == note || markedNotes.contains (note);
}

void AutosamplerKeyboardComponent::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xFFD6D5D1));
    const float innerW = innerWidth(), innerH = innerHeight();
    if (innerW < 4.0f || innerH < 4.0f)
        return;

    const auto sampled = sampledNotes();
    const auto isActive = [this] (int n) { return allKeysActive || (n >= highlightLow && n <= highlightHigh); };
    // With all keys active the sampled colouring is dropped and keys look like an ordinary piano.
    const auto isSampled = [this, &sampled] (int n) { return ! allKeysActive && sampled.contains (n); };

    const auto t = juce::Time::getMillisecondCounter();
    // One cycle lasts 800 ms and swings between 0.37 and 0.87, so the overlay never vanishes or
    // turns fully opaque.
    const float pulse = (float) (std::sin (juce::MathConstants<double>::twoPi * (double) (t % 800) / 800.0) * 0.25 + 0.62);
    const auto gradient = [] (juce::uint32 top, juce::uint32 bottom, float y0, float y1) {
        return juce::ColourGradient (juce::Colour (top), 0.0f, y0, juce::Colour (bottom), 0.0f, y1, false);
    };

    // White keys.
    for (int n = 0; n < 128; ++n)
    {
        if (isBlackKey (n))
            continue;
        // Half a pixel narrower than the key's hit area, which leaves a thin gap between
        // neighbours.
        const float x = keyX (n), w = keyWidth (n) - 0.5f;
        const juce::Rectangle<float> body (x, 2.0f, w, innerH);
        if (! isActive (n))
            g.setColour (juce::Colour (0xFFC8C7C3));
        else if (isSampled (n))
            g.setGradientFill (gradient (0xFF4A95E5, 0xFF2872CC, 2.0f, 2.0f + innerH));
        else
            g.setGradientFill (gradient (0xFFFFFFFF, 0xFFF4F3F0, 2.0f, 2.0f + innerH));
        g.fillRoundedRectangle (body, 2.0f);

        if (n == playingNote)
        {
            g.setColour (playingNoteEmphasised ? withPulse (0x30, 0x41, 0x5C, pulse) : withPulse (0x1E, 0x2B, 0x3F, pulse));
            // The insets can exceed the size of a narrow key, so sizes are held at zero or above.
            g.fillRoundedRectangle ({ x + 0.5f, 3.5f, juce::jmax (w - 1.0f, 0.0f), juce::jmax (innerH - 3.0f, 0.0f) }, 2.0f);
            g.setColour (juce::Colour (0xA695B7E6));
            g.drawRoundedRectangle ({ x + 0.8f, 2.8f, juce::jmax (w - 1.6f, 0.0f), juce::jmax (innerH - 1.6f, 0.0f) }, 2.0f, 1.2f);
        }
        // Drawn after the playing overlay and translucent, so a key that is both shows both.
        if (isMarked (n))
        {
            const juce::Rectangle<float> mark (x + 2.0f, 5.0f, juce::jmax (w - 4.0f, 0.0f), juce::jmax (innerH - 6.0f, 0.0f));
            g.setColour (juce::Colour (0x884A9AEA));
            g.fillRoundedRectangle (mark, 2.0f);
            g.setColour (juce::Colour (0x8C4A9AEA));
            g.drawRoundedRectangle (mark, 2.0f, 1.2f);
        }
        g.setColour (juce::Colour (0xFFE0DFDB));
        g.drawRoundedRectangle (body, 2.0f, 0.5f);
    }

    // Black keys, over the white ones.
    const float h = blackKeyHeightRatio * innerH;
    // A second pass, because white keys drawn later would cover the black keys' overlapping edges.
    for (int n = 0; n < 128; ++n)
    {
        if (! isBlackKey (n))
            continue;
        const float x = keyX (n), w = keyWidth (n);
        if (! isActive (n))
            g.setColour (juce::Colour (0xFF8F8F97));
        else if (isSampled (n))
            g.setGradientFill (gradient (0xFF1D5DA6, 0xFF143D6E, 2.0f, 2.0f + h));
        else
            g.setGradientFill (gradient (0xFF383838, 0xFF1E1E1E, 2.0f, 2.0f + h));
        g.fillRoundedRectangle ({ x, 2.0f, w, h }, 2.0f);

        if (n == playingNote)
        {
            g.setColour (playingNoteEmphasised ? withPulse (0x4A, 0x5F, 0x80, pulse) : withPulse (0x38, 0x55, 0x7B, pulse));
            g.fillRoundedRectangle ({ x + 1.0f, 3.0f, juce::jmax (w - 2.0f, 0.0f), juce::jmax (h - 2.0f, 0.0f) }, 2.0f);
            g.setColour (juce::Colour (0xB295B7E6));
            g.drawRoundedRectangle ({ x + 0.9f, 2.9f, juce::jmax (w - 1.8f, 0.0f), juce::jmax (h - 1.8f, 0.0f) }, 2.0f, 1.0f);
        }
        if (isMarked (n))
        {
            g.setColour (juce::Colour (0x996AB8F0));
            g.fillRoundedRectangle ({ x + 1.2f, 3.2f, juce::jmax (w - 2.4f, 0.0f), juce::jmax (h - 2.4f, 0.0f) }, 2.0f);
            g.setColour (juce::Colour (0x8C8EC5FF));
            g.drawRoundedRectangle ({ x + 1.0f, 3.0f, juce::jmax (w - 2.0f, 0.0f), juce::jmax (h - 2.0f, 0.0f) }, 2.0f, 1.0f);
        }
    }
}
