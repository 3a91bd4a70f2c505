// Pictures the editor keeps and blends (the waveform's band and traces, the card's shadow rim) are
// drawn at full strength whatever colour the context was left with: the waveform band is painted
// after the translucent trim shading and loop overlays, and used to come out as faint as they are.

#include "editor/SampleCardComponent.h"
#include "editor/WaveformComponent.h"

#include "EditorTestSupport.h"

#include <gtest/gtest.h>

TEST (PictureOpacity, TheWaveformBandIsInItsOwnColourOverEveryOverlay)
{
    // A full-scale buzz: every pixel column of the band is one bar from 13 to 87 on a 130 high view.
    struct State
    {
        const char* what;
        int64_t loopStart, loopEnd;
        int crossfade, trimStart, trimEnd;
        bool helixPending, helixMode;
    };
    const State states[] = {
        { "no loop, no trim", 0, 0, 0, 0, 0, false, false },
        { "start trim shading", 0, 0, 0, 1500, 0, false, false },
        { "end trim shading", 0, 0, 0, 0, 1500, false, false },
        { "loop with a crossfade", 1000, 3000, 400, 0, 0, false, false },
        { "loop and both trims", 1000, 3000, 0, 500, 500, false, false },
        { "pending Helix range", 1000, 3000, 0, 0, 0, true, false },
        { "Helix blend windows", 1000, 3000, 0, 0, 0, false, true },
    };
    for (const auto& st : states)
    {
        SCOPED_TRACE (st.what);
        auto s = corvanta::test::makeSample (4000, 1, 48000.0, st.loopStart, st.loopEnd, [] (int, int i) { return (i % 2) != 0 ? 0.8f : -0.8f; });
        s.crossfadeSamples = st.crossfade;
        s.trimStartPreview = st.trimStart;
        s.trimEndPreview = st.trimEnd;
        s.helixManualPending = st.helixPending;
        s.helixMode = st.helixMode;
        s.helixAssistPercent = 40;
        WaveformComponent view;
        view.setSize (400, 130);
        view.setSample (&s);
        // The first paint draws the pictures, the second blends the kept ones.
        for (int paint = 0; paint < 2; ++paint)
        {
            juce::Image image (juce::Image::RGB, 400, 130, true);
            {
                juce::Graphics g (image);
                view.paint (g);
            }
            int checked = 0;
            for (int x = 4; x < 396; ++x)
            {
                // Away from the marker lines and badges drawn over the band.
                bool nearLine = false;
                for (const double p : { (double) s.loopStart, (double) s.loopEnd, (double) (s.loopEnd - s.crossfadeSamples),
                                        (double) (s.loopStart - s.crossfadeSamples) })
                    nearLine = nearLine || (s.loopEnd > s.loopStart && std::abs (view.sampleToX (p) - (float) x) < 4.0f);
                // The pending range's hint box darkens the band between the markers on purpose.
                const bool underHint = s.helixManualPending && (float) x > view.sampleToX ((double) s.loopStart)
                                       && (float) x < view.sampleToX ((double) s.loopEnd);
                if (nearLine || underHint)
                    continue;
                EXPECT_EQ (image.getPixelAt (x, 50).getARGB(), 0xff111111u) << "x " << x << ", paint " << paint;
                ++checked;
            }
            EXPECT_GT (checked, 150);
        }
    }
}

TEST (PictureOpacity, TheCardsShadowRimIsTheSameWhateverColourCameBefore)
{
    const auto frame = [] (juce::Colour before) {
        juce::Image image (juce::Image::ARGB, 300, 200, true);
        juce::Graphics g (image);
        g.setColour (before);
        SampleCardComponent::drawCardFrame (g, 300, 200);
        return image;
    };
    const auto opaque = frame (juce::Colours::black);
    const auto translucent = frame (juce::Colour (0x10ff0000));
    int differing = 0;
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 300; ++x)
            differing += opaque.getPixelAt (x, y) != translucent.getPixelAt (x, y) ? 1 : 0;
    EXPECT_EQ (differing, 0);
}
