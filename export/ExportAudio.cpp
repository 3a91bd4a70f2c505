#include "export/ExportAudio.h"

#include "base/Arithmetic.h"
#include "base/ParallelFor.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <mutex>

namespace
{
float peakOverAllChannels (const juce::AudioBuffer<float>& buffer)
{
    float peak = 0.0f;
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        peak = std::max (peak, buffer.getMagnitude (ch, 0, buffer.getNumSamples()));
    return peak;
}

bool isEmpty (const juce::AudioBuffer<float>& buffer)
{
    return buffer.getNumChannels() <= 0 || buffer.getNumSamples() <= 0;
}
} // namespace

float exportPeakGain (const juce::AudioBuffer<float>& buffer, float targetDb)
{
    if (isEmpty (buffer))
        return 1.0f;

    const double targetGain = targetDb > -100.0f ? std::pow (10.0, (double) targetDb / 20.0) : 0.0;
    if (! std::isfinite (targetGain) || targetGain <= 0.0)
        return 1.0f;

    // One gain from the loudest channel: a gain per channel would move the stereo image and lift a
    // near-silent channel (noise at -150 dBFS) to full scale.
    const float peak = peakOverAllChannels (buffer);
    if (! (peak > 1.0e-8f) || ! std::isfinite (peak))
        return 1.0f;
    return (float) (targetGain / (double) peak);
}

float exportCeilingGain (const juce::AudioBuffer<float>& buffer, float preGain)
{
    if (isEmpty (buffer))
        return preGain;
    return preGain * ceilingGainForPeak (peakOverAllChannels (buffer) * preGain);
}

float ceilingGainForPeak (float peak)
{
    return peak > kExportPeakCeiling && std::isfinite (peak) ? kExportPeakCeiling / peak : 1.0f;
}

void normaliseBufferToPeakDb (juce::AudioBuffer<float>& buffer, float targetDb)
{
    buffer.applyGain (exportPeakGain (buffer, targetDb));
}

void limitBufferPeakToExportCeiling (juce::AudioBuffer<float>& buffer)
{
    buffer.applyGain (exportCeilingGain (buffer));
}

namespace
{
/** The run's state before an output: the inputs consumed and the position between them. */
struct RunState
{
    int consumed = 0;
    double position = 1.0;
};

/** One stretch of a channel's output, and where it starts in a single interpolator run over the
    whole channel. */
struct ResampleChunk
{
    int firstOutput = 0;
    int outputs = 0;
    RunState start;
};

/** Chunks start on multiples of this many outputs. */
constexpr int resampleStepOutputs = 1 << 12;

/** The run's states before every multiple of resampleStepOutputs, found by stepping the
    interpolator's own position arithmetic (the same double operations in the same order, without
    the interpolation itself). That stepping is serial and costs about a sixth of a conversion, so
    it would be the part no core can share; but the states depend on the speed ratio alone (a
    longer run passes through the same ones), so they are kept for the last few ratios and every
    note of a batch at one rate steps only past the longest note before it. */
class RunStates
{
public:
    /** The states before outputs 0, step, 2 step, ... up to `outputs` (at least one). */
    std::vector<RunState> upTo (int outputs, double speedRatio)
    {
        const size_t wanted = (size_t) ((outputs + resampleStepOutputs - 1) / resampleStepOutputs);
        const std::lock_guard<std::mutex> hold (lock);
        auto it = std::find_if (tables.begin(), tables.end(), [speedRatio] (const Table& t) { return t.ratio == speedRatio; });
        if (it == tables.end())
        {
            if (tables.size() >= keptRatios)
                tables.pop_back();
            tables.insert (tables.begin(), Table { speedRatio, { RunState {} } });
            it = tables.begin();
        }
        else if (it != tables.begin())
        {
            std::rotate (tables.begin(), it, it + 1); // the most recent ratio first
            it = tables.begin();
        }
        auto& states = it->states;
        RunState run = states.back();
        while (states.size() < wanted)
        {
            for (int i = 0; i < resampleStepOutputs; ++i)
            {
                while (run.position >= 1.0)
                {
                    ++run.consumed;
                    run.position -= 1.0;
                }
                run.position += speedRatio;
            }
            states.push_back (run);
        }
        return { states.begin(), states.begin() + (std::ptrdiff_t) wanted };
    }

private:
    struct Table
    {
        double ratio = 1.0;
        std::vector<RunState> states;
    };
    static constexpr size_t keptRatios = 4;
    std::mutex lock;
    std::vector<Table> tables;
};

RunStates& runStates()
{
    static RunStates states;
    return states;
}

/** The stretches of one run: short enough that every worker gets several (so none waits long
    for the last), long enough that bringing an interpolator into each start costs nothing. */
std::vector<ResampleChunk> resampleChunks (int newLength, double speedRatio, int channels, int workers)
{
    const auto states = runStates().upTo (newLength, speedRatio);
    const int wantedPerChannel = std::max (1, (3 * workers + channels - 1) / std::max (1, channels));
    const int steps = std::clamp ((int) (states.size() / (size_t) wantedPerChannel), 1, 8);
    const int chunkOutputs = steps * resampleStepOutputs;
    std::vector<ResampleChunk> chunks;
    for (size_t k = 0; k < states.size(); k += (size_t) steps)
    {
        const int first = (int) k * resampleStepOutputs;
        chunks.push_back ({ first, std::min (chunkOutputs, newLength - first), states[k] });
    }
    return chunks;
}

/** One chunk of one channel, bit for bit what a single run from the start writes there. A fresh
    interpolator is brought into the run's state at the chunk's start: it is fed the last inputs
    (as many as leave its history ring at the same slot, 5 to 9 of them) at a ratio of 1, which
    ends with its position at 1 exactly, then one more at the saved position as its ratio, which
    leaves 0 + position: the saved position itself. */
void resampleChunk (const float* in, float* out, double speedRatio, const ResampleChunk& chunk)
{
    juce::LagrangeInterpolator interpolator;
    interpolator.reset();
    if (chunk.start.consumed > 0)
    {
        const int fed = chunk.start.consumed < 5 ? chunk.start.consumed : 5 + (chunk.start.consumed - 5) % 5;
        const float* history = in + (chunk.start.consumed - fed);
        float scratch[10];
        if (fed > 1)
            interpolator.process (1.0, history, scratch, fed - 1);
        interpolator.process (chunk.start.position, history + fed - 1, scratch, 1);
    }
    interpolator.process (speedRatio, in + chunk.start.consumed, out + chunk.firstOutput, chunk.outputs);
}
} // namespace

juce::AudioBuffer<float> resampleBuffer (const juce::AudioBuffer<float>& source, double sourceRate, double targetRate,
                                         int workers)
{
    const int numChannels = source.getNumChannels();
    const int numFrames = source.getNumSamples();
    if (numChannels <= 0 || numFrames <= 0 || ! std::isfinite (sourceRate) || ! std::isfinite (targetRate)
        || sourceRate <= 0.0 || targetRate <= 0.0 || std::abs (sourceRate - targetRate) < 0.001)
        return juce::AudioBuffer<float> (source);

    const double wantedLength = std::round (targetRate / sourceRate * (double) numFrames);
    if (! (wantedLength < (double) INT_MAX))
        return juce::AudioBuffer<float> (source);
    const int newLength = std::max (1, (int) wantedLength);

    // With the output length rounded from the exact ratio, the interpolator pulls at most
    // numFrames inputs (it consumes floor(1 + (newLength - 1) x ratio) of them), so the
    // four-argument process never reads past the source. Every chunk reads within the same span.
    const double speedRatio = sourceRate / targetRate;
    juce::AudioBuffer<float> result (numChannels, newLength);
    if (workers <= 0)
        workers = corvanta::defaultParallelWorkers();
    const auto chunks = resampleChunks (newLength, speedRatio, numChannels, workers);
    const int perChannel = (int) chunks.size();
    corvanta::parallelFor (numChannels * perChannel, workers,
                           [&] (int item)
                           {
                               const int ch = item / perChannel;
                               resampleChunk (source.getReadPointer (ch), result.getWritePointer (ch), speedRatio,
                                              chunks[(size_t) (item % perChannel)]);
                           });

    for (int ch = 0; ch < numChannels; ++ch)
    {
        float* out = result.getWritePointer (ch);
        for (int i = std::max (0, newLength - 8); i < newLength; ++i)
            if (! std::isfinite (out[i]))
                out[i] = 0.0f;
    }
    return result;
}

void transposeSampleLoopPoints (juce::AudioBuffer<float>& buffer, double sampleRate, int& loopStart, int& loopEnd,
                                int& crossfadeSamples, double semitones)
{
    if (isEmpty (buffer) || ! (sampleRate > 0.0) || ! (std::abs (semitones) >= 1.0e-9))
        return;

    const double factor = std::pow (2.0, semitones / 12.0);
    if (! std::isfinite (factor) || std::abs (factor - 1.0) < 1.0e-9)
        return;

    auto shifted = resampleBuffer (buffer, sampleRate, sampleRate / factor);
    if (shifted.getNumSamples() <= 0 || shifted.getNumChannels() != buffer.getNumChannels())
        return;

    const int newFrames = shifted.getNumSamples();
    const double scale = (double) newFrames / (double) std::max (1, buffer.getNumSamples());
    const int start = std::clamp (corvanta::roundToInt (loopStart * scale), 0, std::max (0, newFrames - 2));
    int end = corvanta::roundToInt (loopEnd * scale);
    end = end < start + 1 ? start + 1 : std::min (end, newFrames);

    loopStart = start;
    loopEnd = end;
    crossfadeSamples = std::max (0, corvanta::roundToInt (crossfadeSamples * scale));
    buffer = std::move (shifted);
}

float velocityToExportGainDb (int velocity)
{
    if (velocity >= 110)
        return -3.0f;
    if (velocity >= 90)
        return -7.0f;
    if (velocity >= 60)
        return -11.0f;
    if (velocity >= 30)
        return -14.0f;
    return -22.0f;
}

std::vector<VelocityRange> splitVelocityRanges (const std::vector<int>& velocities)
{
    std::vector<VelocityRange> ranges;
    if (velocities.empty())
        return ranges;
    if (velocities.size() == 1)
    {
        ranges.push_back ({ 127, 0, velocities.front() });
        return ranges;
    }

    auto sorted = velocities;
    std::stable_sort (sorted.begin(), sorted.end());
    const size_t n = sorted.size();
    ranges.resize (n);
    for (size_t i = 0; i < n; ++i)
    {
        ranges[i].velocity = sorted[i];
        ranges[i].lo = i == 0 ? 0 : (sorted[i - 1] + sorted[i]) / 2 + 1;
        ranges[i].hi = i + 1 == n ? 127 : (sorted[i] + sorted[i + 1]) / 2;
    }

    // The midpoint rule gives the middle entries of three or more equal velocities a range whose
    // low end lies above its high end (110/110/110: 0-110, 111-110, 111-127). Such a run takes the
    // span from its first low to its last high and divides it evenly by rank instead.
    for (size_t first = 0; first < n;)
    {
        size_t last = first;
        while (last + 1 < n && sorted[last + 1] == sorted[first])
            ++last;
        const size_t count = last - first + 1;
        if (count >= 3)
        {
            const int lo = ranges[first].lo;
            const int width = ranges[last].hi - lo + 1;
            for (size_t k = 0; k < count; ++k)
            {
                auto& r = ranges[first + k];
                r.lo = lo + (int) (k * (size_t) width / count);
                r.hi = std::max (r.lo, lo + (int) ((k + 1) * (size_t) width / count) - 1);
            }
        }
        first = last + 1;
    }
    return ranges;
}
