// Buffer edges of the render paths, also run under AddressSanitizer and UBSan: short and odd-shaped
// renders, lengths at the boundaries of the shaping steps, and a capture record filled past its end.

#include "AutosampleTestSupport.h"

#include "autosampler/engine/JobHelpers.h"
#include "autosampler/engine/NoteRenderHelpers.h"

using namespace corvanta::test;

// Few results are asserted here. The loops mainly drive every step through lengths and marks that
// do not fit together, and a sanitizer build turns an access outside a buffer into a failure.
TEST (AutosampleBufferEdges, ShapingStepsStayInsideTheirBuffers)
{
    for (int length : { 0, 1, 2, 255, 256, 257, 511, 640, 1000 })
        for (int mark : { -1, 0, 1, 255, 256, 300, 999, 2000 })
        {
            // Length 0 still gets a buffer of one sample, so the steps meet a real channel while
            // the length passed to them says there is nothing in it.
            juce::AudioBuffer<float> b (2, juce::jmax (1, length));
            b.clear();
            // This puts a level jump at the mark. Marks -1 and 0 give a flat 0.5, and a mark at or
            // past the length gives a flat 0.1 with no jump.
            for (int i = 0; i < length; ++i)
                b.setSample (0, i, i < mark ? 0.1f : 0.5f);
            smoothReleaseLevelJump (b, length + 7, mark, 48000.0); // a written length past the buffer is clamped
            findOnsetSample (b);
            // The last two arguments may miss the buffer: at mark -1 the first is negative, and at
            // length 640 with mark 999 both lie past the end.
            maxChannelRms (b, length, mark, mark + 100);
            // This step is called only with a mark from 0 to the length, hence the skipped
            // negative marks and the jmin.
            if (mark >= 0)
                applyFixedShortTail (b, length, juce::jmin (mark, length), 300, true);
            // 500 samples is longer than six of the nine lengths.
            fadeOutBeforeEnd (b, length, 500);
            normalizeBufferPeak (b, length + 10, -3.0f);
        }
    // A default-constructed buffer has no channels and no samples, so even channel 0 does not
    // exist.
    juce::AudioBuffer<float> none;
    limitBufferPeak (none, autosampleSafetyCeiling);
    normalizeBufferPeak (none, 10, 0.0f);
    EXPECT_EQ (findOnsetSample (none), 0);
}

TEST (AutosampleBufferEdges, CaptureRecordNeverWritesPastItsLength)
{
    AutosampleCapture capture;
    capture.arm (1000);
    std::vector<float> block (700, 0.25f);
    capture.append (block.data(), nullptr, 700);
    // 700 samples are already recorded of 1000, so only 300 of this block fit and the other 400
    // must be dropped.
    capture.append (block.data(), block.data(), 700);
    EXPECT_EQ (capture.captureWritePos.load(), 1000);
    juce::AudioBuffer<float> out;
    EXPECT_EQ (capture.read (out), 1000);
    EXPECT_EQ (out.getSample (1, 999), 0.25f) << "a mono input fills both capture channels";
    capture.captureActive = false;
    capture.append (block.data(), nullptr, 700);
    EXPECT_EQ (capture.captureWritePos.load(), 1000);
    // Arming for zero samples must leave a record that accepts nothing, so reading it gives 0.
    capture.arm (0);
    capture.append (block.data(), nullptr, 700);
    EXPECT_EQ (capture.read (out), 0);
}

TEST (AutosampleBufferEdges, IsolatedRendersOfAnyShape)
{
    AutosampleTestFolders folders;
    TestLayers layers;
    layers.hostId = "id";
    layers.hostRunning = true;
    // The job's sustain is 48000 samples and its short tail 12000, so these renders run from
    // empty, through exactly the sustain, to five samples more than a short-tail sample needs.
    for (int frames : { 0, 1, 2, 48000, 48001, 48000 + 12000 + 5 })
        for (int channels : { 1, 2, 3 })
        {
            // The render reports success whatever it delivers, even zero frames, so the job cannot
            // rely on the buffer having the size it asked for. The one non-zero sample sits at the
            // very end of channel 0.
            layers.isolatedRender = [=] (int, int, int, int, juce::AudioBuffer<float>& out, int)
            {
                out.setSize (channels, frames);
                out.clear();
                if (frames > 0)
                    out.setSample (0, frames - 1, 0.5f);
                return true;
            };
            AutosampleJobSettings settings;
            settings.rangeStart = settings.rangeEnd = 60;
            settings.sustainSeconds = 1.0;
            for (bool shortTail : { true, false })
            {
                settings.shortTail = shortTail;
                AutosampleJobContext context;
                context.layers = &layers;
                context.sleepMs = [] (int) {};
                const auto result = runOfflineAutosampleJob (settings, {}, context);
                ASSERT_EQ (result.samples.size(), 1u);
                // The length follows from the settings, not from what the render returned: 60000
                // samples with the short tail and 240000 without, even when frames is 0.
                EXPECT_EQ (result.samples[0].length, shortTail ? 48000 + 12000 : 48000 + 192000) << frames << " " << channels;
                EXPECT_EQ (result.samples[0].autosampleSustainSamples, 48000);
            }
        }
}

TEST (AutosampleBufferEdges, InProcessJobsWithTheClapSynth)
{
    AutosampleTestFolders folders;
    TestLayers layers;
    layers.layer1 = loadClap ("CorvantaTestSine");
    ASSERT_NE (layers.layer1, nullptr);
    AutosampleJobSettings settings;
    settings.rangeStart = settings.rangeEnd = 60;
    settings.sustainSeconds = 0.1;
    settings.fadeSeconds = 0.05;
    layers.block = 100;
    AutosampleJobContext context;
    context.layers = &layers;
    auto result = runOfflineAutosampleJob (settings, {}, context);
    ASSERT_EQ (result.samples.size(), 1u);
    // At 48000 Hz, 0.1 s of sustain is 4800 samples and 0.05 s of fade is 2400.
    EXPECT_EQ (result.samples[0].length, 4800 + 2400);
    layers.layer1 = loadClap ("CorvantaTestSineNan");
    ASSERT_NE (layers.layer1, nullptr);
    // The context points at layers, so the second run picks up the replaced plugin. It must fail
    // as a whole and return no samples.
    result = runOfflineAutosampleJob (settings, {}, context);
    EXPECT_TRUE (result.failed);
    EXPECT_TRUE (result.samples.empty());
}
