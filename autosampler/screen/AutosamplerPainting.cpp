/*
 * Paints the static backdrop of the autosampler screen: background, card shadows and faces,
 * titles, a status badge and busy spinners. The free helpers draw one rectangle each, and paint()
 * chooses which rectangles to give them from the component's layout bounds and state flags. The
 * easy workflow wraps cards around the controls' current bounds, while the other layout uses card
 * rectangles stored beforehand, so layout has to run before a paint. Later drawing covers earlier
 * drawing, so shadows come before the faces they belong to, and titles after them. Child
 * components paint after their parent and therefore sit on top of everything here.
 */
#include "autosampler/screen/AutosamplerComponent.h"

#include "base/Arithmetic.h"

namespace
{
using RF = juce::Rectangle<float>;

// Shared face of both card styles. Both gradient points have x = 0, so the colour changes only
// from top to bottom. The outline sits half a pixel low and the highlight is inset by half a
// pixel, which keeps the two strokes from coinciding.
void card (juce::Graphics& g, juce::Rectangle<int> r, float radius, juce::uint32 outline, juce::uint32 highlight, float highlightWidth)
{
    // An empty rectangle means nothing to draw, so callers can pass the bounds of a card that is
    // not laid out without testing them first.
    if (r.isEmpty())
        return;
    const auto f = r.toFloat();
    g.setGradientFill (juce::ColourGradient (juce::Colour (0xfff2f1ed), 0.0f, f.getY(), juce::Colour (0xffeae9e5), 0.0f, f.getBottom(), false));
    g.fillRoundedRectangle (f, radius);
    g.setColour (juce::Colour (outline));
    g.drawRoundedRectangle (f.translated (0.0f, 0.5f), radius, 0.5f);
    g.setColour (juce::Colour (highlight));
    g.drawRoundedRectangle ({ f.getX() + 0.5f, f.getY() + 0.5f, f.getWidth() - 1.0f, f.getHeight() - 1.0f }, radius, highlightWidth);
}

// Slightly fainter outline and highlight than panelShape, with a fixed corner radius; paint()
// pairs it with softShadow, and panelShape mostly with lift.
void cardShape (juce::Graphics& g, juce::Rectangle<int> r) { card (g, r, 13.0f, 0x12000000, 0x4dffffff, 0.9f); }
void panelShape (juce::Graphics& g, juce::Rectangle<int> r, float radius) { card (g, r, radius, 0x14000000, 0x60ffffff, 1.0f); }

// Four stacked translucent shapes, fainter as they grow, imitate a blur. The first starts 1 px
// below the card's top and ends 1.4 px below its bottom; the last starts 2.2 px below the top and
// ends 7.7 px below the bottom, so the shadow falls downwards. The middle is filled too, so the
// card must be drawn afterwards.
void softShadow (juce::Graphics& g, juce::Rectangle<int> r, float radius)
{
    if (r.isEmpty())
        return;
    const juce::uint8 alphas[] = { 10, 7, 5, 3 };
    const auto f = r.toFloat();
    for (int i = 0; i < 4; ++i)
    {
        const float gx = 0.45f * (float) i + 0.5f, gy = 0.85f * (float) i + 0.2f;
        g.setColour (juce::Colours::black.withAlpha (alphas[i]));
        g.fillRoundedRectangle ({ f.getX() - gx - 0.2f - 0.35f * (float) i, f.getY() - gy + 1.2f + 1.25f * (float) i,
                                  juce::jmax (0.0f, f.getWidth() + 2.0f * gx), juce::jmax (0.0f, f.getHeight() + 2.0f * gy) },
                                radius + 0.25f * (float) i);
    }
}

// A tighter shadow than softShadow: it grows only downwards. All four passes cover the first 2 px
// below the card (alphas 8, 5, 3, 2), but only the first two reach the next 2 px, which gives a
// two-step fade.
void lift (juce::Graphics& g, juce::Rectangle<int> r, float radius)
{
    if (r.isEmpty())
        return;
    const juce::uint8 alphas[] = { 8, 5, 3, 2 };
    const auto f = r.toFloat();
    for (int i = 0; i < 4; ++i)
    {
        // The array holds juce::uint8 so that the 0 to 255 overload of withAlpha is chosen; the
        // float overload expects 0 to 1.
        g.setColour (juce::Colours::black.withAlpha (alphas[i]));
        g.fillRoundedRectangle (f.withHeight (f.getHeight() + (i < 2 ? 4.0f : 2.0f)), radius + 1.0f);
    }
}

// A dark column with a light one directly to its right reads as an engraved groove, 2 px wide in
// total.
void separator (juce::Graphics& g, int x, int y, int h)
{
    g.setColour (juce::Colour (0x14000000));
    g.fillRect (x, y, 1, h);
    g.setColour (juce::Colour (0x30ffffff));
    g.fillRect (x + 1, y, 1, h);
}

// Smallest rectangle around the components that have a size, or an empty one if none has.
// Visibility is not tested, so a hidden control that keeps its bounds still counts. Bounds are
// relative to each component's parent, so the result is meaningful only for components sharing
// one.
juce::Rectangle<int> unionOf (std::initializer_list<const juce::Component*> components)
{
    juce::Rectangle<int> result;
    for (auto* c : components)
        if (! c->getBounds().isEmpty())
            result = result.isEmpty() ? c->getBounds() : result.getUnion (c->getBounds());
    return result;
}
} // namespace

// Left edge of the 16 px spinner: 8 px right of the control, but held 4 px inside the component's
// right edge. With a control ending at 300 in a width of 310, min(308, 290) gives 290. The lower
// limit of 4 wins when the component is very narrow.
int autosamplerSpinnerX (juce::Rectangle<int> control, int componentWidth)
{
    return juce::jmax (4, juce::jmin (control.getRight() + 8, componentWidth - 20));
}

void AutosamplerComponent::paint (juce::Graphics& g)
{
    const float th = 13.0f * uiScale;
    // The title band grows with the scale but never drops below 18 by 200 px: a scale of 1.2 gives
    // 22 by 240, and 0.9 still gives 18 by 200. The font height has no such floor.
    const int tb = juce::jmax (18, corvanta::roundToInt (18.0 * uiScale)), tw = juce::jmax (200, corvanta::roundToInt (200.0 * uiScale));
    auto title = [&] (juce::Rectangle<int> r, const juce::String& text)
    {
        if (r.isEmpty())
            return;
        // The patch has the colour of the card gradient's top, so it blends in while clearing
        // whatever lies under the text. Titles must therefore follow their card.
        g.setColour (juce::Colour (0xfff2f1ed));
        g.fillRect (r.getX() + 11, r.getY() + 3, tw, tb);
        g.setColour (juce::Colour (0xff8a8985));
        g.setFont (juce::Font (th, juce::Font::bold));
        g.drawText (text, juce::Rectangle<int> (r.getX() + 14, r.getY() + 4, tw, tb), juce::Justification::centredLeft, true);
    };
    auto pathBadge = [&]
    {
        // The badge is drawn behind the label from the label's own colours, so it has to vanish
        // whenever the label is hidden, blank or without size.
        if (! pathStatusLabel.isVisible() || pathStatusLabel.getText().isEmpty() || pathStatusLabel.getBounds().isEmpty())
            return;
        const auto f = pathStatusLabel.getBounds().toFloat();
        g.setColour (juce::Colour (0x10000000));
        g.fillRoundedRectangle (f.translated (0.0f, 1.0f), 8.0f);
        g.setColour (pathStatusLabel.findColour (juce::Label::backgroundColourId));
        g.fillRoundedRectangle (f, 8.0f);
        g.setColour (pathStatusLabel.findColour (juce::Label::outlineColourId));
        g.drawRoundedRectangle (f.reduced (0.5f), 8.0f, 1.0f);
        g.setColour (pathStatusLabel.findColour (juce::Label::textColourId).withAlpha ((juce::uint8) 230));
        g.fillEllipse (f.getX() + 9.0f, f.getY() + f.getHeight() / 2.0f - 3.0f, 6.0f, 6.0f);
    };

    g.fillAll (juce::Colour (0xffe9e8e4));

    if (easyWorkflow)
    {
        auto source = unionOf ({ &hardwareSourceButton, &pluginSourceButton, &pathStatusLabel });
        // Extends the source card by one more group of controls; a group without any size leaves
        // it unchanged.
        auto add = [&source] (std::initializer_list<const juce::Component*> cs)
        {
            const auto u = unionOf (cs);
            if (! u.isEmpty())
                source = source.isEmpty() ? u : source.getUnion (u);
        };
        if (hardwareSource)
            add ({ &midiOutCombo, &audioInputCombo, &midiChannelCombo, &monitorToggle, &monoToggle, &refreshDevicesButton,
                   &testMidiAudioButton, &monitorLabel, &monitorVolumeSlider });
        else
            add ({ &scanPanelToggleButton, &pluginChooser, &pluginSearchButton, &loadPluginButton, &showPluginUiButton });
        if (! easySourceCardBounds.isEmpty())
            source = source.isEmpty() ? easySourceCardBounds : source.getUnion (easySourceCardBounds);
        source = source.expanded (8);
        // The strip keeps a title band above its row: the card reaches up over it, so that the
        // "Sampling" title is not drawn under the name editor.
        const auto settings = unionOf ({ &nameEditor, &noteSpacingCombo, &semitonesLabel, &middleCC3Button, &middleCC4Button, &sustainSlider })
                                  .expanded (8)
                                  .withTrimmedTop (-(S (16) + 4));
        const auto start = unionOf ({ &loopModeButton, &oneShotButton, &startButton, &statusLabel }).expanded (8);
        const auto bottom = unionOf ({ &summaryLabel, &noteRangeSlider, &keyboard, &progressBar }).expanded (8);
        if (hardwareSource)
        {
            lift (g, source, 10.0f);
            panelShape (g, source, 10.0f);
        }
        else
        {
            softShadow (g, source, 12.0f);
            cardShape (g, source);
        }
        // Comes after the source card but before the other three, so those lie on top wherever
        // they overlap the panel.
        if (scanPanelExpanded && ! hardwareSource && ! scanPanelBounds.isEmpty())
        {
            softShadow (g, scanPanelBounds.expanded (8), 12.0f);
            cardShape (g, scanPanelBounds.expanded (8));
        }
        // Separate loops put these three shadows down before any of the three faces, so none of
        // them darkens a neighbour's face.
        for (auto r : { settings, start, bottom })
            softShadow (g, r, 12.0f);
        for (auto r : { settings, start, bottom })
            cardShape (g, r);
        title (easySourceCardBounds, "Source");
        g.setColour (juce::Colour (0xff6b6b68));
        g.setFont (juce::Font (th, juce::Font::bold));
        // Drawn without the title patch, in the band gained by the negative top trim of settings,
        // which raises the top edge and leaves the bottom in place.
        g.drawText ("Sampling", juce::Rectangle<int> (settings.getX() + 12, settings.getY() + 4, tw, tb), juce::Justification::centredLeft, true);
        pathBadge();
    }
    else
    {
        const bool panel = scanPanelExpanded && ! hardwareSource;
        lift (g, sourceCardBounds, 10.0f);
        for (auto r : { samplingCardBounds, modeCardBounds, variationsCardBounds, velocityCardBounds, roundRobinCardBounds,
                        zoneSmoothingCardBounds, outputCardBounds, releaseTailCardBounds })
            lift (g, r, 8.0f);
        panelShape (g, sourceCardBounds, 10.0f);
        // Tints a layer row inside the source card, so it must run after that card's face. The
        // clamps keep a 1 px row from getting a negative size, since 1 - 1.5 would be -0.5.
        auto rowHighlight = [&g] (juce::Rectangle<int> r, juce::uint8 fillAlpha, juce::uint8 lineAlpha)
        {
            if (r.isEmpty())
                return;
            const auto f = r.toFloat();
            g.setColour (juce::Colour (0xffcccbc7).withAlpha (fillAlpha));
            g.fillRoundedRectangle ({ f.getX() + 0.5f, f.getY() + 0.5f, juce::jmax (0.0f, f.getWidth() - 1.0f), juce::jmax (0.0f, f.getHeight() - 1.0f) }, 7.0f);
            g.setColour (juce::Colour (0xffc8c7c3).withAlpha (lineAlpha));
            g.drawRoundedRectangle ({ f.getX() + 0.75f, f.getY() + 0.75f, juce::jmax (0.0f, f.getWidth() - 1.5f), juce::jmax (0.0f, f.getHeight() - 1.5f) }, 7.0f, 1.0f);
        };
        rowHighlight (layer1RowBounds, 0x73, 0x59);
        rowHighlight (layer2RowBounds, 0x61, 0x52);
        if (! expertCardsShown)
            panelShape (g, calibrationCardBounds, 10.0f);
        // This opaque band has to precede the card faces below, or it would cover those lying
        // within it.
        if (! bottomAreaBounds.isEmpty())
        {
            const auto f = bottomAreaBounds.toFloat();
            g.setGradientFill (juce::ColourGradient (juce::Colour (0xfff2f1ed), 0.0f, f.getY(), juce::Colour (0xffeae9e5), 0.0f, f.getBottom(), false));
            g.fillRect (f);
            g.setColour (juce::Colour (0xffc8c7c3));
            g.drawLine (f.getX(), f.getY(), f.getRight(), f.getY(), 1.0f);
            g.setColour (juce::Colour (0x40ffffff));
            g.drawLine (f.getX(), f.getY() + 1.0f, f.getRight(), f.getY() + 1.0f, 0.5f);
        }
        for (auto r : { samplingCardBounds, modeCardBounds, variationsCardBounds, velocityCardBounds, roundRobinCardBounds,
                        zoneSmoothingCardBounds, outputCardBounds, releaseTailCardBounds })
            panelShape (g, r, 8.0f);
        if (! variationsDividerBounds.isEmpty())
        {
            g.setColour (juce::Colour (0xffc8c7c3).withAlpha ((juce::uint8) 0x8c));
            g.fillRect (variationsDividerBounds);
        }
        pathBadge();
        if (! samplingCardBounds.isEmpty())
        {
            const int y = samplingCardBounds.getY() + 6, hh = samplingCardBounds.getHeight() - 12;
            separator (g, nameEditor.getRight() + 4, y, hh);
            // The divider follows the semitones label while that is visible and otherwise moves
            // back to the spacing combo.
            separator (g, (semitonesLabel.isVisible() ? semitonesLabel.getRight() : noteSpacingCombo.getRight()) + 4, y, hh);
            separator (g, middleCC4Button.getRight() + 4, y, hh);
        }
        if (! bottomAreaBounds.isEmpty() && ! releaseTailCardBounds.isEmpty())
        {
            // The groove lies 6 px under the lower of the two cards and is skipped unless it is
            // more than 8 px inside the area. For an area from 400 to 600, a card bottom of 500
            // gives 506 and is drawn; 590 gives 596, beyond 592, and is not.
            const int yl = juce::jmax (releaseTailCardBounds.getBottom(), zoneSmoothingCardBounds.getBottom()) + 6;
            if (yl > bottomAreaBounds.getY() + 8 && yl < bottomAreaBounds.getBottom() - 8)
            {
                g.setColour (juce::Colour (0x18000000));
                g.fillRect (bottomAreaBounds.getX() + 8, yl, bottomAreaBounds.getWidth() - 16, 1);
                g.setColour (juce::Colour (0x30ffffff));
                g.fillRect (bottomAreaBounds.getX() + 8, yl + 1, bottomAreaBounds.getWidth() - 16, 1);
            }
        }
        title (sourceCardBounds, "Source");
        // With the expert cards shown no calibration card is painted above, so the title moves to
        // the header bounds if there are any.
        if (expertCardsShown && ! calibrationHeaderBounds.isEmpty())
            title (calibrationHeaderBounds, "Calibration");
        else
            title (calibrationCardBounds, "Calibration");
        title (samplingCardBounds, "Sampling");
        title (modeCardBounds, "Mode");
        title (variationsCardBounds, "Variations");
        title (velocityCardBounds, "Velocity");
        title (roundRobinCardBounds, "Round Robin");
        title (zoneSmoothingCardBounds, "Zone Smoothing");
        title (outputCardBounds, "Output");
        title (releaseTailCardBounds, "Release tail");
        // An open scan panel lies over whatever it covers: drawn last, no card or title shows through.
        if (panel)
        {
            lift (g, scanPanelBounds, 10.0f);
            panelShape (g, scanPanelBounds, 10.0f);
        }
    }

    // Spinners next to whatever is busy.
    auto spinner = [&] (const juce::Component& c, bool busy)
    {
        if (! busy || c.getBounds().isEmpty())
            return;
        // A control nested in another component has bounds relative to that parent; they are
        // converted to this component's coordinates before placing the spinner.
        const auto b = c.getParentComponent() == this ? c.getBounds() : getLocalArea (c.getParentComponent(), c.getBounds());
        const int x = autosamplerSpinnerX (b, getWidth());
        const int y = b.getY() + b.getHeight() / 2 - 8;
        g.setColour (juce::Colour (0x20000000));
        g.fillEllipse ((float) x, (float) y, 16.0f, 16.0f);
        // Each paint draws a single frame, so the spinner turns only while something keeps
        // repainting this component.
        getLookAndFeel().drawSpinningWaitAnimation (g, juce::Colour (0xff4d88ff), x, y, 16, 16);
    };
    spinner (scanPluginsButton, sandboxScanInProgress);
    spinner (loadPluginButton, pluginUiOpening);
    spinner (startButton, offlineJobRunning.load());
    spinner (calibrateButton, calibrationRunning.load());
    spinner (noiseFloorButton, noiseFloorRunning.load());
}

