// UI scale and text size: applying, restoring at start-up and pushing them into fonts and cards.

#include "mainwindow/MainComponent.h"

#include "base/Settings.h"
#include "base/UiScale.h"
#include "base/WindowSizing.h"

#include <utility>

namespace
{
juce::PropertiesFile* settings()
{
    return sharedApplicationProperties().getUserSettings();
}

// Read afresh from the settings on each call, so a new text size must be stored before the code
// that calls this runs.
float currentTextScaleFactor()
{
    return uiTextScaleFactor (settings());
}
} // namespace

// Clamps the request to 0.75-1.25, fits it to the screen, then pushes the result into fonts and
// layout. With persist set, it is the request that is saved, before the fit, so a scale the screen
// reduces is still stored as asked: 1.4 is saved as 125.
void MainComponent::applyUiScale (float scale, bool persist)
{
    const float requested = juce::jlimit (0.75f, 1.25f, scale);
    if (persist)
        if (auto* s = settings())
        {
            s->setValue ("uiScalePct", (double) requested * 100.0);
            saveSettingsIfNeeded (*s);
        }

    auto* top = getTopLevelComponent();
    auto* window = dynamic_cast<juce::TopLevelWindow*> (top);
    if (window == nullptr)
    {
        uiScale = requested;
    }
    else
    {
        // The area to fit into is the user area of the display under the window, else that of the
        // primary display, else the window's own bounds.
        auto& desktop = juce::Desktop::getInstance();
        const auto b = window->getBounds();
        juce::Rectangle<int> area = b;
        if (const auto* display = desktop.getDisplays().getDisplayForRect (b))
            area = display->userArea;
        else if (const auto primary = corvanta::primaryDisplayUserArea())
            area = *primary;

        const auto fit = corvanta::fitUiScale (b, area, desktop.getGlobalScaleFactor(), requested);
        uiScale = fit.effective;
        window->setBounds (fit.bounds);
        if (auto* resizable = dynamic_cast<juce::ResizableWindow*> (window))
            placeMainWindow (resizable);
    }

    // Must follow the fit, which still needs the old global factor as input. From here on the
    // scale is carried by uiScale alone and the desktop factor stays at 1.
    if (std::abs (juce::Desktop::getInstance().getGlobalScaleFactor() - 1.0f) > 0.001f)
        juce::Desktop::getInstance().setGlobalScaleFactor (1.0f);

    const float textScale = currentTextScaleFactor();
    // Set before the text pass, because applyTextScaleToFonts multiplies by this value.
    lookAndFeel.uiScale = juce::jlimit (0.75f, 1.25f, uiScale);
    applyScaledTextEverywhere (textScale);
}

void MainComponent::restoreUiScaleFromSettings()
{
    auto* s = settings();
    const double stored = s != nullptr ? s->getDoubleValue ("uiScalePct", 100.0) : 100.0;
    const int snapped = snapUiScalePercent ((float) stored);
    if (s != nullptr)
    {
        if (std::abs (snapped - stored) > 0.5)
        {
            s->setValue ("uiScalePct", snapped);
            saveSettingsIfNeeded (*s);
        }
        // Only 100 and 125 survive a restore: a stored 110 becomes 100, a stored 115 becomes 125.
        const double t = s->getDoubleValue ("uiTextScalePct", 100.0);
        const int normalised = t >= 112.5 ? 125 : 100;
        if (std::abs (t - normalised) > 0.5)
        {
            s->setValue ("uiTextScalePct", normalised);
            saveSettingsIfNeeded (*s);
        }
    }

    // Not persisted here: the snapped value has already been written where it differed from the
    // stored one.
    applyUiScale (juce::jlimit (0.75f, 1.25f, (float) snapped / 100.0f), false);

    const float textScale = currentTextScaleFactor();
    lookAndFeel.textScale = juce::jlimit (1.0f, 1.25f, textScale);
    if (autosampler != nullptr)
        autosampler->setUiScale (textScale);
    applyTextScaleToCards();
    applyTextScaleToFonts();

    // Saves what the fit really gave: with 100 stored and an effective scale of 0.9, 90 is written
    // and is the starting point next time.
    if (s != nullptr && std::abs ((double) uiScale * 100.0 - stored) > 0.5)
    {
        s->setValue ("uiScalePct", (double) uiScale * 100.0);
        saveSettingsIfNeeded (*s);
    }
}

void MainComponent::restoreUiScaleOnce()
{
    // The flag is raised before the restore runs, so a nested call during it does nothing.
    if (! std::exchange (uiScaleRestored, true))
        restoreUiScaleFromSettings();
}

void MainComponent::applyTextScale (float factor)
{
    const float v = juce::jlimit (1.0f, 1.25f, factor);
    // Stored first, because the card and font steps re-read the settings instead of taking the
    // factor.
    if (auto* s = settings())
    {
        s->setValue ("uiTextScalePct", (double) v * 100.0);
        saveSettingsIfNeeded (*s);
    }
    applyScaledTextEverywhere (v);
}

void MainComponent::applyScaledTextEverywhere (float textScale)
{
    lookAndFeel.textScale = juce::jlimit (1.0f, 1.25f, textScale);
    if (autosampler != nullptr)
        autosampler->setUiScale (textScale);
    applyTextScaleToCards();
    applyTextScaleToFonts();
    reapplyMainWindowSizeLimits (this);
    sendLookAndFeelChange();
    // Called by hand, since a text change need not alter the window's size and JUCE would then not
    // lay out again.
    resized();
    repaint();
}

void MainComponent::onPreferencesScaleChosen (float scale)
{
    applyUiScale (scale, true);
}

void MainComponent::applyTextScaleToCards()
{
    const float t = currentTextScaleFactor();
    for (auto& card : cards)
        card->setTextScale (t);
}

void MainComponent::applyTextScaleToFonts()
{
    const float s = lookAndFeel.uiScale;
    // Label fonts follow only 55% of the text enlargement: at 1.25 the factor is 1 + 0.25 * 0.55 =
    // 1.1375, so the 11 point labels become about 12.5 at UI scale 1.
    const float t = 1.0f + (currentTextScaleFactor() - 1.0f) * 0.55f;
    const auto setFont = [] (juce::Label& label, const juce::Font& font) {
        if (label.getFont() != font)
            label.setFont (font); // repaints only on a change
    };
    const juce::Font bold (11.0f * s * t, juce::Font::bold);
    for (auto* label : { &exportLabel, &tailLabel, &peakLabel, &loopOnlyLabel, &loopOnReleaseLabel, &midiInLabel,
                         &liveModeLabel, &attackLabel, &releaseLabel, &reverbLabel, &loopAlgorithmLabel,
                         &helixAmountLabel, &captureModeLabel, &batchSnapshotsLabel, &globalCrossfadeLabel })
        setFont (*label, bold);
    setFont (helixBlendLabel, juce::Font (10.0f * s * t, juce::Font::plain));
}
