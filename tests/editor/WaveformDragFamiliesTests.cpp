// Marker drags on the waveform over a seeded family wider than the hand-made cases: views of every
// width, samples of 2 to 200000 frames, loops at the sample's ends and anywhere between, with and
// without a crossfade and Move Both, presses near each marker or anywhere, and one to three drag
// steps to anywhere (outside the view too), judged by an independent reader of the hit test and the
// drag rule (tools/card_rules.py).

#include "editor/WaveformComponent.h"
#include "model/IndependentReader.h"

#include "EditorTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

TEST (WaveformDragFamilies, AnIndependentReaderAgreesOnThePickedMarkerAndEveryDragStep)
{
    if (corvanta::test::findProgram ("python3").isEmpty())
        GTEST_SKIP() << "needs python3";
    std::mt19937 rng (41);
    const auto below = [&rng] (int64_t n) { return n <= 0 ? (int64_t) 0 : (int64_t) (rng() % (uint64_t) n); };
    const auto logUniform = [&rng] (double lo, double hi) {
        return (int64_t) std::exp (std::uniform_real_distribution<double> (std::log (lo), std::log (hi + 1.0)) (rng));
    };
    juce::StringArray rows;
    int picked = 0, moved = 0;
    for (int k = 0; k < 3000; ++k)
    {
        const int width = 200 + (int) below (1200);
        const int64_t length = logUniform (2, 200000);
        const int64_t start = below (4) == 0 ? below (std::min<int64_t> (length, 5)) : below (length);
        const int64_t end = below (4) == 0 ? std::max (start + 1, length - below (std::min<int64_t> (length, 5))) : start + 1 + below (length - start);
        const int crossfade = below (2) == 0 ? 0 : (int) below (std::max<int64_t> (1, std::min ((end - start) / 2, start)) + 1);

        // The record is only audio-less metadata here: the drag reads its length and loop.
        auto s = corvanta::test::makeSample (1, 1, 48000.0, 0, 0);
        s.length = length;
        s.loopStart = start;
        s.loopEnd = end;
        s.hasExistingLoop = true;
        s.crossfadeSamples = crossfade;
        WaveformComponent view;
        view.setSize (width, 155);
        view.setSample (&s);
        view.moveBoth = below (3) == 0;
        int steps = 0, ended = 0;
        view.onLoopPointsDragged = [&] { ++steps; };
        view.onLoopDragEnded = [&] { ++ended; };

        int downX = (int) below (width);
        switch (below (4))
        {
            case 0: downX = (int) view.sampleToX ((double) start) + (int) below (25) - 12; break;
            case 1: downX = (int) view.sampleToX ((double) end) + (int) below (25) - 12; break;
            case 2: downX = (int) view.sampleToX ((double) (end - crossfade)) + (int) below (25) - 12; break;
            default: break;
        }
        juce::StringArray drags;
        view.mouseDown (corvanta::test::mouseAt (view, (float) downX, 50.0f));
        for (int d = 0, count = 1 + (int) below (3); d < count; ++d)
        {
            const int x = (int) below (width + 80) - 40;
            drags.add (juce::String (x));
            view.mouseDrag (corvanta::test::mouseAt (view, (float) x, 50.0f));
        }
        view.mouseUp (corvanta::test::mouseAt (view, 0.0f, 50.0f));
        picked += ended;
        moved += (s.loopStart != start || s.loopEnd != end || s.crossfadeSamples != crossfade) ? 1 : 0;

        rows.add (juce::StringArray { "drag", juce::String (width), juce::String (length), juce::String (start), juce::String (end),
                                      juce::String (crossfade), view.moveBoth ? "1" : "0", juce::String (downX),
                                      drags.joinIntoString (","), juce::String (s.loopStart), juce::String (s.loopEnd),
                                      juce::String (s.crossfadeSamples), juce::String (steps), juce::String (ended) }
                      .joinIntoString ("\t"));
    }
    // The family presses markers often and moves loops often.
    EXPECT_GT (picked, 1200);
    EXPECT_GT (moved, 1000);
    const auto verdict = corvanta::test::askIndependentReaderAt (
        juce::File (CORVANTA_SOURCE_DIR).getChildFile ("tests/editor/tools/card_rules.py"), rows);
    EXPECT_TRUE (verdict.agreed) << verdict.report;
}
