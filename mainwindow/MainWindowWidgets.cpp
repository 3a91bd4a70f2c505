/*
 * Draws the main window's small widgets by hand and sizes the toasts and the hint to their
 * content. The setters store text, set the size and request a repaint; the paint methods then lay
 * the text out again with the same margins, so the numbers in a setter and its paint method must
 * change together. Position is left to the owner, and clicks are passed on through callbacks that
 * may be empty.
 */
#include "mainwindow/MainWindowWidgets.h"


#include <cmath>

namespace
{
// Colours are ARGB; the leading ee makes the background slightly see-through, while the others are
// opaque.
constexpr juce::uint32 toastBackground = 0xee101118;
constexpr juce::uint32 toastOutline = 0xff3d3d48;
constexpr juce::uint32 titleText = 0xfff0f0f5;
constexpr juce::uint32 bodyText = 0xffe4e4ea;

// 24 x 24 speaker glyphs, one path each: a small box with a cone widening to the right, then
// concentric sound waves (both for the loud glyph, the inner one for the quiet glyph).
const char* const loudSpeakerSvg =
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><path fill="#f0f0f2" d="M3 9h4l5-4v14l-5-4H3z M14.5 8.2a5 5 0 0 1 0 7.6l-1.2-1.3a3.3 3.3 0 0 0 0-5z M17.2 5.2a9 9 0 0 1 0 13.6l-1.2-1.3a7.2 7.2 0 0 0 0-11z"/></svg>)";
const char* const quietSpeakerSvg =
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><path fill="#f0f0f2" d="M5 9h4l5-4v14l-5-4H5z M16.5 8.2a5 5 0 0 1 0 7.6l-1.2-1.3a3.3 3.3 0 0 0 0-5z"/></svg>)";

void paintToastFrame (juce::Graphics& g, juce::Rectangle<float> r, float corner)
{
    g.setColour (juce::Colour (toastBackground));
    g.fillRoundedRectangle (r, corner);
    g.setColour (juce::Colour (toastOutline));
    // The half-pixel inset keeps the 1 px stroke, which is centred on its path, inside the
    // component's bounds.
    g.drawRoundedRectangle (r.reduced (0.5f), corner, 1.0f);
}
} // namespace

//==================================================================================================
PreviewVolumeSpeakerGlyph::PreviewVolumeSpeakerGlyph (bool loudGlyph) : loud (loudGlyph)
{
    // Clicks fall through to whatever lies beneath the glyph.
    setInterceptsMouseClicks (false, false);
    if (auto xml = juce::parseXML (juce::String (loud ? loudSpeakerSvg : quietSpeakerSvg)))
        drawable = juce::Drawable::createFromSVG (*xml);
}

void PreviewVolumeSpeakerGlyph::paint (juce::Graphics& g)
{
    if (drawable == nullptr)
        return;
    // The larger inset draws the quiet glyph smaller: in a 24 px square it gets 17.5 px, the loud
    // one 22 px.
    const float inset = loud ? 1.0f : 3.25f;
    const juce::Rectangle<float> area (inset, inset, std::max ((float) getWidth() - 2.0f * inset, 0.0f),
                                       std::max ((float) getHeight() - 2.0f * inset, 0.0f));
    drawable->drawWithin (g, area, juce::RectanglePlacement::centred, 1.0f);
}

//==================================================================================================
CorvantaScrollIndexToast::CorvantaScrollIndexToast()
{
    setInterceptsMouseClicks (false, false);
    setAlwaysOnTop (true);
}

void CorvantaScrollIndexToast::setText (const juce::String& t)
{
    text = t;
    const juce::Font font (13.5f);
    // The 28 px are the two 14 px side margins used in paint. A text 80.3 px wide gives 81 + 28 =
    // 109; one of 60 px is raised to 100.
    const int w = juce::jlimit (100, 560, (int) std::ceil (font.getStringWidthFloat (text)) + 28);
    setSize (w, 34);
    // Needed when the new text leaves the size unchanged, since setSize then triggers no repaint.
    repaint();
}

void CorvantaScrollIndexToast::paint (juce::Graphics& g)
{
    g.setColour (juce::Colour (0xe8101118));
    g.fillRoundedRectangle (getLocalBounds().toFloat(), 10.0f);
    g.setColour (juce::Colour (0xfff5f5f7));
    g.setFont (juce::Font (13.5f));
    g.drawFittedText (text, 14, 0, std::max (getWidth() - 28, 0), getHeight(), juce::Justification::centred, 1);
}

//==================================================================================================
void CorvantaExportResultToast::setContent (const juce::String& presetName, const juce::String& targetLabel,
                                            const juce::String& targetDetail, juce::int64 zipBytes, int fileCount, bool pooled)
{
    // Without this, a second export would append its lines below those of the first.
    lines.clear();
    lines.add ("Preset: " + (presetName.isEmpty() ? juce::String ("-") : presetName));
    lines.add ("Target: " + targetLabel + "  |  " + targetDetail);
    lines.add ("ZIP file size: " + juce::File::descriptionOfSizeInBytes (zipBytes));
    lines.add ((pooled ? "Bundled regions: " : "WAV files written: ") + juce::String (fileCount));
    // The height fits paint exactly: 28 px of margins, 24 + 4 for the heading and four rows of 18
    // + 2 make 136.
    setSize (400, 136);
    repaint();
}

void CorvantaExportResultToast::paint (juce::Graphics& g)
{
    paintToastFrame (g, getLocalBounds().toFloat(), 12.0f);
    auto area = getLocalBounds().reduced (18, 14);

    g.setColour (juce::Colour (titleText));
    g.setFont (juce::Font (16.5f, juce::Font::bold));
    g.drawText ("Export successful.", area.removeFromTop (std::min (24, area.getHeight())), juce::Justification::topLeft, true);
    area.removeFromTop (std::min (4, area.getHeight()));

    g.setColour (juce::Colour (bodyText));
    g.setFont (juce::Font (14.0f));
    for (const auto& line : lines)
    {
        g.drawFittedText (line, area.removeFromTop (std::min (18, area.getHeight())), juce::Justification::topLeft, 3);
        area.removeFromTop (std::min (2, area.getHeight()));
    }
}

//==================================================================================================
CorvantaExportHintOverlay::CorvantaExportHintOverlay()
{
    setAlwaysOnTop (true);
    closeButton.setTooltip ("Close");
    closeButton.setColour (juce::TextButton::buttonColourId, juce::Colours::transparentBlack);
    closeButton.setColour (juce::TextButton::buttonOnColourId, juce::Colours::transparentBlack);
    closeButton.setColour (juce::TextButton::textColourOffId, juce::Colour (0xffc8c8d8));
    closeButton.setColour (juce::TextButton::textColourOnId, juce::Colour (titleText));
    // The callback is looked up at click time, so the owner can assign it after construction. The
    // overlay does not hide itself.
    closeButton.onClick = [this] {
        if (onClose)
            onClose();
    };
    addAndMakeVisible (closeButton);
}

void CorvantaExportHintOverlay::setTitleAndBody (const juce::String& newTitle, const juce::String& newBody)
{
    title = newTitle;
    body = newBody;
    juce::AttributedString text;
    text.append (body, juce::Font (13.5f), juce::Colour (bodyText));
    juce::TextLayout layout;
    // 336 is the text width paint arrives at for a 400 px overlay: 400 - 28 - 36. A different
    // width here would wrap the body differently from what is drawn.
    layout.createLayout (text, 336.0f);
    // The 70 px cover the margins, the title row and its gap (54 px) plus 16 px to spare. A 100 px
    // body gives 170; bodies under 60 px get the minimum of 130, and those over 310 px stop at
    // 380.
    const int height = juce::jlimit (130, 380, (int) std::lround (layout.getHeight()) + 70);
    setSize (400, height);
    repaint();
}

void CorvantaExportHintOverlay::resized()
{
    // At 400 px wide the button starts at x = 358, 8 px right of where paint's text column ends.
    closeButton.setBounds (getWidth() - 42, 10, 28, 28);
}

void CorvantaExportHintOverlay::paint (juce::Graphics& g)
{
    paintToastFrame (g, getLocalBounds().toFloat(), 12.0f);
    juce::Rectangle<int> area (14, 12, std::max (getWidth() - 28, 0) - 36, std::max (getHeight() - 24, 0));
    // Below 64 px of overlay width the subtraction above goes negative, so the width is brought
    // back to zero.
    area.setWidth (std::max (area.getWidth(), 0));

    g.setColour (juce::Colour (titleText));
    g.setFont (juce::Font (15.0f, juce::Font::bold));
    g.drawText (title, area.removeFromTop (std::min (22, area.getHeight())), juce::Justification::topLeft, true);
    area.removeFromTop (std::min (8, area.getHeight()));

    juce::AttributedString text;
    text.append (body, juce::Font (13.5f), juce::Colour (bodyText));
    juce::TextLayout layout;
    layout.createLayout (text, (float) area.getWidth());
    layout.draw (g, area.withX (14).toFloat());
}

//==================================================================================================
EditorKeyboardFabButton::EditorKeyboardFabButton() : juce::Button ({})
{
    setTooltip ("Open the on-screen keyboard for live play and latch on the focused sample.");
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
}

void EditorKeyboardFabButton::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    const float w = (float) getWidth(), h = (float) getHeight();
    // The half-width and half-height limits keep the two corners from overlapping on a tiny tab. A
    // 30 px high, wide tab gets 8; a 16 px high one gets 6.72.
    const float r = std::min ({ 0.42f * h, 8.0f, h * 0.5f, w * 0.5f });
    const float c = 0.45f * r; // control-point distance of the corner curves

    juce::Path tab;
    // The outline runs clockwise from the bottom left; only the top corners are curved, so the tab
    // stands flat on its lower edge.
    tab.startNewSubPath (0.0f, h);
    tab.lineTo (0.0f, r);
    tab.cubicTo (0.0f, r - c, r - c, 0.0f, r, 0.0f);
    tab.lineTo (w - r, 0.0f);
    tab.cubicTo (w - r + c, 0.0f, w, r - c, w, r);
    tab.lineTo (w, h);
    tab.closeSubPath();

    // Pressed wins over hovered when both are set.
    g.setColour (juce::Colour (down ? 0xff303034 : highlighted ? 0xff37373b : 0xff1c1c20));
    g.fillPath (tab);
    g.setColour (juce::Colour (0xff3e3e44));
    g.strokePath (tab, juce::PathStrokeType (1.0f));

    const float p = std::max (0.12f * std::min (w, h), 3.0f);
    const float gw = w - 2.0f * p, gh = h - 1.4f * p;
    // Too small for keys, so only the tab is drawn. Past this check k is at least 10 / 7, which
    // keeps the key width k - 1 positive.
    if (gw < 10.0f || gh < 8.0f)
        return;
    const float k = gw / 7.0f;
    const float corner = std::min (0.18f * k, 2.0f);
    for (int i = 0; i < 7; ++i)
    {
        // Half a pixel is left free on either side, so neighbouring white keys stand 1 px apart.
        const juce::Rectangle<float> key ((float) i * k + p + 0.5f, 0.7f * p, k - 1.0f, gh);
        g.setColour (juce::Colour (0xffe8e8ec));
        g.fillRoundedRectangle (key, corner);
        g.setColour (juce::Colour (0x30000000));
        g.drawRoundedRectangle (key, corner, 0.6f);
    }
    g.setColour (juce::Colour (0xff202026));
    // Each black key is centred on the border between white keys j and j + 1. Skipping 2 leaves
    // the gap between E and F, giving one octave from C to B. They come after the white keys
    // because they overlap them.
    for (int j : { 0, 1, 3, 4, 5 })
    {
        const float bw = 0.58f * k;
        g.fillRoundedRectangle ((float) (j + 1) * k + p - bw * 0.5f, 0.7f * p, bw, 0.55f * gh, 0.8f * corner);
    }
}
