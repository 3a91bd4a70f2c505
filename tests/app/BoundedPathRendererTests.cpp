// The window's renderer fills every path to the same pixels as JUCE's own, whatever the path, the
// clip the picture was given, the component offsets and scales, and the fill; only the work it
// takes differs.

#include "base/BoundedPathRenderer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>

namespace
{
using corvanta::BoundedPathRenderer;

/** The paths a window's paint fills: the start screen's panels, outlines and dashes, icons,
    ellipses and traces, in and out of the picture. */
juce::Path pathOfKind (int kind, std::mt19937& random)
{
    std::uniform_real_distribution<float> u (0.0f, 1.0f);
    const auto x = -40.0f + 360.0f * u (random), y = -40.0f + 260.0f * u (random);
    const auto w = 1.0f + 300.0f * u (random), h = 1.0f + 220.0f * u (random);
    juce::Path p;
    switch (kind)
    {
        case 0: // a panel
            p.addRoundedRectangle (x, y, w, h, 14.0f * u (random));
            break;
        case 1: // its one-pixel outline, as drawRoundedRectangle strokes it
        {
            juce::Path outline;
            outline.addRoundedRectangle (x + 0.5f, y + 0.5f, w, h, 14.0f);
            juce::PathStrokeType (1.0f).createStrokedPath (p, outline);
            break;
        }
        case 2: // a dashed drop outline
        {
            juce::Path outline;
            outline.addRoundedRectangle (x + 0.8f, y + 0.8f, w, h, 12.0f);
            const float dashes[] = { 8.0f, 6.0f };
            juce::PathStrokeType (1.4f).createDashedStroke (p, outline, dashes, 2);
            break;
        }
        case 3: // an icon's stroked arrow, rounded joints and ends
        {
            juce::Path arrow;
            arrow.startNewSubPath (x, y);
            arrow.lineTo (x, y + 23.0f);
            arrow.startNewSubPath (x - 7.0f, y + 7.0f);
            arrow.lineTo (x, y);
            arrow.lineTo (x + 7.0f, y + 7.0f);
            juce::PathStrokeType (2.2f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded).createStrokedPath (p, arrow);
            break;
        }
        case 4:
            p.addEllipse (x, y, w * 0.2f, h * 0.2f);
            break;
        case 5: // a waveform trace: many short segments, crossing itself
        {
            p.startNewSubPath (x, y);
            for (int i = 1; i < 400; ++i)
                p.lineTo (x + (float) i * w / 400.0f, y + h * 0.5f * (1.0f + std::sin ((float) i * 0.37f)) * u (random));
            p.closeSubPath();
            break;
        }
        case 6: // a star with a hole, even-odd
            p.setUsingNonZeroWinding (false);
            p.addStar ({ x, y }, 7, 5.0f + 20.0f * u (random), 30.0f + 60.0f * u (random), u (random));
            p.addEllipse (x - 4.0f, y - 4.0f, 8.0f, 8.0f);
            break;
        default: // a sliver narrower than a pixel
            p.addRectangle (x + 0.3f, y, 0.4f, h);
            break;
    }
    return p;
}

/** What a window's picture does before a fill: the clip it was painted with, a component's
    offset and scale, clips of its own, and the colour or gradient. */
struct PictureSetup
{
    juce::RectangleList<int> initialClip;
    juce::Point<int> origin;
    juce::AffineTransform transform;
    juce::Rectangle<int> reduceTo, exclude;
    juce::FillType fill;
};

PictureSetup randomSetup (std::mt19937& random, int width, int height)
{
    std::uniform_int_distribution<int> px (-20, std::max (width, height));
    std::uniform_real_distribution<float> u (0.0f, 1.0f);
    const auto rect = [&] { return juce::Rectangle<int> (px (random), px (random), px (random) / 2 + 1, px (random) / 2 + 1); };
    PictureSetup s;
    const int parts = 1 + (int) (u (random) * 3.0f);
    for (int i = 0; i < parts; ++i)
        s.initialClip.add (rect().getIntersection ({ 0, 0, width, height }));
    if (u (random) < 0.3f)
        s.initialClip = juce::RectangleList<int> ({ 0, 0, width, height });
    s.origin = { px (random) / 8, px (random) / 8 };
    if (u (random) < 0.4f)
        s.transform = juce::AffineTransform::scale (0.75f + 1.5f * u (random));
    s.transform = s.transform.translated (40.0f * u (random) - 20.0f, 40.0f * u (random) - 20.0f);
    if (u (random) < 0.5f)
        s.reduceTo = rect();
    if (u (random) < 0.5f)
        s.exclude = rect();
    const auto colour = juce::Colour ((juce::uint32) random()).withAlpha (u (random) < 0.5f ? 1.0f : u (random));
    if (u (random) < 0.7f)
        s.fill = juce::FillType (colour);
    else
        s.fill = juce::FillType (juce::ColourGradient (colour, 0.0f, 0.0f, colour.contrasting(), 0.0f, (float) height, false));
    return s;
}

/** `path` filled into a copy of `background` through `context`, set up as `s` says. */
void fillInto (juce::LowLevelGraphicsContext& context, const PictureSetup& s, const juce::Path& path)
{
    juce::Graphics g (context);
    g.addTransform (s.transform);
    if (! s.reduceTo.isEmpty())
        g.reduceClipRegion (s.reduceTo);
    if (! s.exclude.isEmpty())
        g.excludeClipRegion (s.exclude);
    g.setFillType (s.fill);
    g.fillPath (path);
}

juce::Image noise (juce::Image::PixelFormat format, int width, int height, std::mt19937& random)
{
    juce::Image image (format, width, height, false);
    const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::writeOnly);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            pixels.setPixelColour (x, y, juce::Colour ((juce::uint32) random()).withAlpha ((juce::uint8) (random() | 0x80)));
    return image;
}

/** Where two images of one size first differ, or empty when every byte is the same. */
std::string firstDifference (const juce::Image& a, const juce::Image& b)
{
    const juce::Image::BitmapData da (a, juce::Image::BitmapData::readOnly), db (b, juce::Image::BitmapData::readOnly);
    for (int y = 0; y < a.getHeight(); ++y)
        if (std::memcmp (da.getLinePointer (y), db.getLinePointer (y), (size_t) (a.getWidth() * da.pixelStride)) != 0)
            for (int x = 0; x < a.getWidth(); ++x)
                if (da.getPixelColour (x, y) != db.getPixelColour (x, y))
                    return "pixel " + std::to_string (x) + ", " + std::to_string (y) + ": "
                           + da.getPixelColour (x, y).toString().toStdString() + " vs " + db.getPixelColour (x, y).toString().toStdString();
    return {};
}
} // namespace

TEST (BoundedPathRenderer, FillsEveryPathToJucesOwnPixels)
{
    std::mt19937 random (20261217);
    constexpr int width = 320, height = 240;
    for (const auto format : { juce::Image::ARGB, juce::Image::RGB })
        for (int round = 0; round < 400; ++round)
        {
            const int kind = round % 8;
            SCOPED_TRACE ("format " + std::to_string ((int) format) + ", round " + std::to_string (round) + ", path kind " + std::to_string (kind));
            const auto path = pathOfKind (kind, random);
            const auto setup = randomSetup (random, width, height);
            const auto background = noise (format, width, height, random);

            auto juces = background.createCopy(), ours = background.createCopy();
            {
                juce::LowLevelGraphicsSoftwareRenderer context (juces, setup.origin, setup.initialClip);
                fillInto (context, setup, path);
            }
            {
                BoundedPathRenderer context (ours, setup.origin, setup.initialClip);
                fillInto (context, setup, path);
            }
            const auto difference = firstDifference (juces, ours);
            ASSERT_TRUE (difference.empty()) << difference;
        }
}
