#include "mainwindow/MainWindowWidgets.h"

void PreviewVolumeSpeakerGlyph::paint (juce::Graphics& g)
{
    const auto r = getLocalBounds().toFloat().reduced (1.0f);
    const float h = r.getHeight();
    const float bodyW = std::min (r.getWidth(), h) * 0.55f;
    juce::Path speaker;
    const float cy = r.getCentreY();
    speaker.startNewSubPath (r.getX(), cy - h * 0.15f);
    speaker.lineTo (r.getX() + bodyW * 0.4f, cy - h * 0.15f);
    speaker.lineTo (r.getX() + bodyW, cy - h * 0.38f);
    speaker.lineTo (r.getX() + bodyW, cy + h * 0.38f);
    speaker.lineTo (r.getX() + bodyW * 0.4f, cy + h * 0.15f);
    speaker.lineTo (r.getX(), cy + h * 0.15f);
    speaker.closeSubPath();
    g.setColour (juce::Colour (0xffd5d5da));
    g.fillPath (speaker);
    if (loud)
    {
        for (int i = 1; i <= 2; ++i)
        {
            juce::Path wave;
            const float radius = h * 0.2f * (float) i;
            wave.addCentredArc (r.getX() + bodyW, cy, radius, radius, 0.0f, 0.6f, 2.54f, true);
            g.strokePath (wave, juce::PathStrokeType (1.2f));
        }
    }
}

void CorvantaScrollIndexToast::paint (juce::Graphics& g)
{
    g.setColour (juce::Colour (0xe0202024));
    g.fillRoundedRectangle (getLocalBounds().toFloat(), 8.0f);
    g.setColour (juce::Colours::white);
    g.setFont (juce::Font (13.0f, juce::Font::bold));
    g.drawText (text, getLocalBounds(), juce::Justification::centred, true);
}

void CorvantaExportResultToast::paint (juce::Graphics& g)
{
    g.setColour (juce::Colour (0xf0202024));
    g.fillRoundedRectangle (getLocalBounds().toFloat(), 10.0f);
    g.setColour (juce::Colours::white);
    g.setFont (juce::Font (13.0f));
    g.drawFittedText (text, getLocalBounds().reduced (12, 8), juce::Justification::centredLeft, 3);
}

void CorvantaExportHintOverlay::paint (juce::Graphics& g)
{
    g.setColour (juce::Colour (0xf0222226));
    g.fillRoundedRectangle (getLocalBounds().toFloat(), 10.0f);
}

void EditorKeyboardFabButton::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    const auto r = getLocalBounds().toFloat().reduced (1.0f);
    g.setColour (juce::Colour (down ? 0xff2a5fa8 : highlighted ? 0xff4a8ae0 : 0xff3a7bd5));
    g.fillRoundedRectangle (r, r.getHeight() * 0.5f);
    auto keys = r.withSizeKeepingCentre (r.getWidth() * 0.5f, r.getHeight() * 0.45f);
    g.setColour (juce::Colours::white);
    const float keyW = keys.getWidth() / 5.0f;
    for (int i = 0; i < 5; ++i)
        g.fillRect (keys.getX() + keyW * (float) i + 1.0f, keys.getY(), keyW - 2.0f, keys.getHeight());
}
