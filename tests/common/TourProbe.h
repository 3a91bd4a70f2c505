#pragma once

// Snapshot and probe of one tour step: the window is painted with and without the overlay; inside
// each spotlight the pixels must equal the undimmed window, outside the spotlights and the card
// they must be darker. The PNG goes to snapshots/tour-<name>.png.

#include "common/SnapshotSupport.h"
#include "tours/OnboardingOverlayComponent.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

namespace corvanta::test
{
inline void writeTourSnapshot (const juce::Image& image, const juce::String& name)
{
    writeSnapshotImage (image, "tour-" + name);
}

/** Compares `dimmed` (overlay painted) with the same window painted without the overlay. A
    non-empty `namedControl` (in the window's coordinates) must lie inside a spotlight and show: of
    a grid of its pixels, at least `visibleShare` must lie in the window, clear of the tour's own
    card and undimmed (1 for a control: every probed pixel). A step must light something (unless
    `spotlightExpected` is false, for a welcome card that points at nothing), and every spotlight
    it has must show inside the window: one that lies off screen dims the window and lights nothing. */
inline void expectSpotlightProbe (const juce::Image& dimmed, OnboardingOverlayComponent& overlay, const juce::String& context = {},
                                  juce::Rectangle<int> namedControl = {}, bool spotlightExpected = true, double visibleShare = 1.0)
{
    auto* root = overlay.getParentComponent();
    ASSERT_NE (root, nullptr);
    const float alpha = overlay.getAlpha();
    overlay.setAlpha (0.0f);
    const auto plain = root->createComponentSnapshot (root->getLocalBounds());
    overlay.setAlpha (alpha);

    const auto offset = overlay.getPosition();
    const auto inImage = [&] (juce::Point<int> p) { return p.x >= 0 && p.y >= 0 && p.x < dimmed.getWidth() && p.y < dimmed.getHeight(); };
    const auto card = overlay.cardBounds + offset;

    if (spotlightExpected)
    {
        EXPECT_FALSE (overlay.primarySpotlight.isEmpty() && overlay.secondarySpotlight.isEmpty())
            << context << ": the step lights nothing";
    }
    for (auto spot : { overlay.primarySpotlight, overlay.secondarySpotlight })
    {
        if (spot.isEmpty())
            continue;
        // The outline follows the part of the spotlight inside the window.
        const auto inner = (spot + offset).getIntersection (root->getLocalBounds()).reduced (4);
        EXPECT_FALSE (inner.isEmpty()) << context << ": the spotlight " << spot.toString() << " lies outside the window "
                                       << root->getLocalBounds().toString();
        if (inner.isEmpty())
            continue;
        for (auto p : { inner.getTopLeft(), inner.getCentre(), inner.getBottomRight() - juce::Point<int> (1, 1),
                        juce::Point<int> (inner.getRight() - 1, inner.getY()) })
        {
            if (! inImage (p) || card.contains (p))
                continue;
            // Equal up to a hover or focus tint; the dim would take away 60 % of the brightness.
            const auto d = dimmed.getPixelAt (p.x, p.y), b = plain.getPixelAt (p.x, p.y);
            const int diff = std::max ({ std::abs (d.getRed() - b.getRed()), std::abs (d.getGreen() - b.getGreen()), std::abs (d.getBlue() - b.getBlue()) });
            EXPECT_LE (diff, 16) << context << ": spotlight pixel " << p.toString() << " must stay undimmed";
        }
    }

    if (! namedControl.isEmpty())
    {
        const bool inside = (overlay.primarySpotlight + offset).contains (namedControl)
                            || (overlay.secondarySpotlight + offset).contains (namedControl);
        EXPECT_TRUE (inside) << context << ": the spotlight " << overlay.primarySpotlight.toString() << " must hold the control at "
                             << namedControl.toString();
        // Visible pixels: in the window, not under the tour's card, undimmed.
        const auto lit = namedControl.reduced (std::min (3, namedControl.getWidth() / 3), std::min (3, namedControl.getHeight() / 3));
        int probedPixels = 0, visiblePixels = 0;
        juce::String hidden;
        for (int gy = 0; gy <= 8; ++gy)
            for (int gx = 0; gx <= 8; ++gx)
            {
                const juce::Point<int> p (lit.getX() + (lit.getWidth() - 1) * gx / 8, lit.getY() + (lit.getHeight() - 1) * gy / 8);
                ++probedPixels;
                bool shows = inImage (p) && ! card.contains (p);
                if (shows)
                {
                    const auto d = dimmed.getPixelAt (p.x, p.y), b = plain.getPixelAt (p.x, p.y);
                    shows = std::max ({ std::abs (d.getRed() - b.getRed()), std::abs (d.getGreen() - b.getGreen()), std::abs (d.getBlue() - b.getBlue()) }) <= 16;
                }
                if (shows)
                    ++visiblePixels;
                else if (hidden.isEmpty())
                    hidden = p.toString() + (card.contains (p) ? " (under the tour card)" : inImage (p) ? " (dimmed)" : " (outside the window)");
            }
        EXPECT_GE (visiblePixels, (int) std::ceil (visibleShare * probedPixels))
            << context << ": " << visiblePixels << " of " << probedPixels << " probed pixels of the control at " << namedControl.toString()
            << " show; first hidden one " << hidden << ", tour card " << card.toString();
    }

    int probed = 0;
    double dimSum = 0, plainSum = 0;
    for (int gy = 1; gy < 12; ++gy)
        for (int gx = 1; gx < 12; ++gx)
        {
            const juce::Point<int> p (dimmed.getWidth() * gx / 12, dimmed.getHeight() * gy / 12);
            const auto local = p - offset;
            if (card.expanded (2).contains (p) || overlay.primarySpotlight.expanded (3).contains (local)
                || overlay.secondarySpotlight.expanded (3).contains (local))
                continue;
            const float d = dimmed.getPixelAt (p.x, p.y).getPerceivedBrightness();
            const float b = plain.getPixelAt (p.x, p.y).getPerceivedBrightness();
            EXPECT_LE (d, b + 0.01f) << context << ": pixel " << p.toString() << " outside the spotlight must not be lighter";
            dimSum += d;
            plainSum += b;
            ++probed;
        }
    if (probed > 0 && plainSum > 0.01 * probed)
        EXPECT_LT (dimSum, plainSum * 0.8) << context << ": the area outside the spotlights is dimmed";
}
} // namespace corvanta::test
