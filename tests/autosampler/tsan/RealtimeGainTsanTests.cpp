// The monitor volume and the preview volume are written on the message thread (the window's
// sliders, a loaded profile, the screen handing over where they live) while the audio thread reads
// them once per block. Built with ThreadSanitizer over the real-time object's own source: a value
// or a pointer to it shared as a plain one fails the run. The levels heard are checked too.

#include "RealtimeTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace corvanta::test;

namespace
{
/** Blocks rendered one after another on a thread of their own, as an audio device calls them. */
class AudioThread
{
public:
    explicit AudioThread (std::function<float()> renderBlock)
        : thread ([this, render = std::move (renderBlock)] {
              while (! stopFlag.load())
              {
                  level.store (render());
                  blocks.fetch_add (1);
              }
          })
    {
    }
    ~AudioThread()
    {
        stopFlag = true;
        thread.join();
    }

    /** The level of a block begun after whatever the caller just wrote. */
    float levelOfANewBlock()
    {
        const int from = blocks.load();
        while (blocks.load() < from + 2)
            std::this_thread::yield();
        return level.load();
    }

private:
    std::atomic<bool> stopFlag { false };
    std::atomic<int> blocks { 0 };
    std::atomic<float> level { 0.0f };
    std::thread thread;
};
} // namespace

TEST (RealtimeGains, TheMonitorVolumeWrittenWhileTheInputRunsIsTheVolumeHeard)
{
    RealtimeFixture f;
    f.rt->hardwareSource = true;
    std::atomic<float> monitor { 1.0f }, otherMonitor { 0.25f };
    f.rt->hardwarePreviewGainSource = &monitor;

    // One input channel of 0.25, monitored directly on both outputs.
    AudioThread audio ([&f] {
        std::vector<float> input (64, 0.25f);
        const float* inputs[] = { input.data() };
        Outputs out (2, 64);
        f.rt->audioDeviceIOCallbackWithContext (inputs, 1, out.pointers(), 2, 64, {});
        return out.buffer.getSample (0, 3);
    });

    for (int i = 0; i < 2000; ++i)
        monitor = (i % 2 == 0) ? 0.5f : 1.5f; // a slider drag
    monitor = 2.0f;
    EXPECT_NEAR (audio.levelOfANewBlock(), 0.25f * 2.0f * 0.92f, 1.0e-6f);
    monitor = 0.0f;
    EXPECT_EQ (audio.levelOfANewBlock(), 0.0f);

    // The screen hands over another place for the volume while the input runs.
    f.rt->hardwarePreviewGainSource = &otherMonitor;
    EXPECT_NEAR (audio.levelOfANewBlock(), 0.25f * 0.25f * 0.92f, 1.0e-6f);
    f.rt->hardwarePreviewGainSource = nullptr;
    EXPECT_NEAR (audio.levelOfANewBlock(), 0.25f * 0.92f, 1.0e-6f) << "no volume handed over plays at unity";
}

TEST (RealtimeGains, ThePreviewVolumeWrittenWhileAPluginNoteSoundsIsTheVolumeHeard)
{
    RealtimeFixture f;
    auto* synth = static_cast<ScriptedInstrument*> (f.install (std::make_unique<ScriptedInstrument>()));
    synth->level = 0.5f;
    f.startDevice (48000.0, 256);
    f.queueNote (60, 127);
    std::atomic<float> preview { 1.0f };
    f.rt->editorPreviewGainSource = &preview;

    AudioThread audio ([&f] { return f.blockPeak (256); });

    for (int i = 0; i < 2000; ++i)
        preview = (i % 2 == 0) ? 0.5f : 1.5f;
    preview = 1.0f;
    const float unity = audio.levelOfANewBlock();
    EXPECT_NEAR (unity, 0.5f, 1.0e-6f);
    preview = 0.5f;
    EXPECT_NEAR (audio.levelOfANewBlock(), 0.5f * unity, 1.0e-6f);
    preview = 0.0f;
    EXPECT_EQ (audio.levelOfANewBlock(), 0.0f);
}
