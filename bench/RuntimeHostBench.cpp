// The isolated runtime host's live player: one device callback while a note sounds, through the
// internal-block fifo and the output limiter. The instrument is a plain sine, so the figures are
// mostly the host's own cost. Named BM_RuntimeAudioCallback/<device block>/<internal block>.

#include "pluginscan/RuntimeHost.h"
#include "tests/pluginscan/InstrumentStub.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <string>
#include <utility>

namespace
{
using namespace corvanta;

class SineInstrument final : public test::InstrumentStub
{
public:
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&) override
    {
        for (int i = 0; i < buffer.getNumSamples(); ++i)
        {
            const auto v = 1.2f * std::sin (phase); // above the ceiling, so the limiter works
            phase += 0.0627f;
            for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
                buffer.setSample (ch, i, v);
        }
    }

private:
    float phase = 0.0f;
};

void runtimeAudioCallback (benchmark::State& state, int deviceBlock, int internalBlock)
{
    SineInstrument instrument;
    instrument.setPlayConfigDetails (0, 2, 48000.0, internalBlock);
    RuntimeAudioCallback callback (instrument, internalBlock);
    callback.injectMidi (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100));
    juce::AudioBuffer<float> device (2, deviceBlock);

    for (auto _ : state)
    {
        callback.audioDeviceIOCallbackWithContext (nullptr, 0, device.getArrayOfWritePointers(), 2, deviceBlock, {});
        benchmark::DoNotOptimize (device.getReadPointer (0));
    }
    state.SetItemsProcessed (state.iterations() * deviceBlock);
}

const bool registered = []
{
    for (const auto& [deviceBlock, internalBlock] : { std::pair { 256, 512 }, std::pair { 512, 512 }, std::pair { 1024, 64 } })
    {
        const std::string name = "BM_RuntimeAudioCallback/" + std::to_string (deviceBlock) + "/" + std::to_string (internalBlock);
        benchmark::RegisterBenchmark (name.c_str(), [d = deviceBlock, b = internalBlock] (benchmark::State& s) { runtimeAudioCallback (s, d, b); })
            ->Unit (benchmark::kMicrosecond);
    }
    return true;
}();
} // namespace
