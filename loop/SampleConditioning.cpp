#include "loop/SampleConditioning.h"

#include "loop/RegionMath.h"
#include "model/SampleModel.h"

#include <algorithm>
#include <cmath>

using corvanta::regionmath::framePeak;
using corvanta::regionmath::roundSat;

namespace corvanta
{
namespace
{
/** The rendered loop is derived from the audio; the sample card renders it again when needed. */
void emptyRenderedLoopBuffer (SampleModel& sample)
{
    sample.renderedLoopBuffer.reset();
}

template <typename T>
T clampTo (T x, T lo, T hi)
{
    return std::max (lo, std::min (x, hi));
}

void dropLoop (SampleModel& sample)
{
    sample.hasExistingLoop = false;
    sample.preserveExistingLoop = false;
    sample.crossfadeSamples = 0;
}
} // namespace

void trimTrailingSilence (SampleModel& sample)
{
    const auto& audio = sample.audio.get();
    const int channels = audio.getNumChannels();
    const int n = audio.getNumSamples();
    if (channels <= 0 || n <= 0)
        return;

    // The last frame with any value other than exactly 0 (NaN counts as sound).
    int last = -1;
    for (int i = n - 1; i >= 0 && last < 0; --i)
        for (int ch = 0; ch < channels; ++ch)
            if (audio.getReadPointer (ch)[i] != 0.0f)
            {
                last = i;
                break;
            }

    int keep = last >= 0 ? static_cast<int> (std::min<int64_t> (static_cast<int64_t> (last) + 129, n))
                         : std::max (1, std::min (n, 128));
    if (sample.autosampleSustainSamples > 0)
        keep = std::max (keep, static_cast<int> (std::min<int64_t> (n, static_cast<int64_t> (sample.autosampleSustainSamples) + 1)));
    if (sample.autosampleLockedOutputSamples > 0)
        keep = std::max (keep, std::min (sample.autosampleLockedOutputSamples, n));
    if (keep >= n)
        return;

    sample.audio.edit().setSize (channels, keep, true, false, true);
    sample.length = keep;
    emptyRenderedLoopBuffer (sample);

    // A loop that lay wholly in the cut part is gone, even though clamping its exclusive end to the
    // new length would leave one frame of it.
    const bool loopWasCut = sample.loopStart >= keep;
    const int lastFrame = std::max (0, keep - 1);
    sample.loopStart = clampTo<int64_t> (sample.loopStart, 0, lastFrame);
    sample.loopEnd = clampTo<int64_t> (sample.loopEnd, 0, keep); // exclusive: may equal the length
    sample.autosampleSustainSamples = clampTo (sample.autosampleSustainSamples, 0, lastFrame);
    sample.trimStartPreview = clampTo (sample.trimStartPreview, 0, lastFrame);
    sample.trimEndPreview = clampTo (sample.trimEndPreview, 0, lastFrame);

    if (sample.loopEnd <= sample.loopStart || loopWasCut)
    {
        dropLoop (sample);
        sample.fluxMode = false;
        sample.helixMode = false;
        sample.helixManualPending = false;
    }

    if (sample.autosampleLockedOutputSamples > 0)
        sample.autosampleLockedOutputSamples = keep;
}

int measureLeadingSilence (const juce::AudioBuffer<float>& buffer, double sampleRate, int maxFrames)
{
    const int frames = buffer.getNumSamples();
    if (buffer.getNumChannels() <= 0 || frames <= 32 || maxFrames <= 0)
        return 0;

    const double rate = sampleRate > 1000.0 && std::isfinite (sampleRate) ? sampleRate : 48000.0;
    const int minimum = std::max (48, roundSat (0.0005 * rate));
    const int scanEnd = std::min (roundSat (2.5 * rate), frames - 32);
    if (scanEnd < minimum + 4)
        return 0;

    const float threshold = std::pow (10.0f, -3.9f); // about -78 dBFS

    // The sound starts at the first of three consecutive frames above the threshold.
    int start = -1;
    for (int i = 0; i <= scanEnd - 3; ++i)
        if (framePeak (buffer, i) > threshold && framePeak (buffer, i + 1) > threshold && framePeak (buffer, i + 2) > threshold)
        {
            start = i;
            break;
        }

    if (start < 0 || start < minimum || frames - start < 32)
        return 0;
    return std::min ({ start, roundSat (1.2 * rate), maxFrames });
}

void removeLeadingSilence (SampleModel& sample)
{
    const auto& audio = sample.audio.get();
    const int channels = audio.getNumChannels();
    const int frames = audio.getNumSamples();
    if (channels <= 0 || frames <= 32)
        return;

    const int cut = measureLeadingSilence (audio, sample.sampleRate > 1000.0 ? sample.sampleRate : 48000.0, frames);
    if (cut < 1 || frames - cut < 32)
        return;

    const int newLength = frames - cut;
    juce::AudioBuffer<float> shortened (channels, newLength);
    for (int ch = 0; ch < channels; ++ch)
        shortened.copyFrom (ch, 0, audio, ch, cut, newLength);
    sample.audio = std::move (shortened);
    sample.length = newLength;
    emptyRenderedLoopBuffer (sample);
    const int last = std::max (0, newLength - 1);

    if (sample.hasExistingLoop && sample.loopStart < sample.loopEnd)
    {
        const int64_t s = std::max<int64_t> (0, sample.loopStart - cut);
        sample.loopStart = std::min<int64_t> (last, s);
        // Exclusive end: a loop that ended at the file end still ends there.
        sample.loopEnd = clampTo<int64_t> (std::max (s + 1, sample.loopEnd - cut), 0, newLength);
        if (sample.loopStart + 1 >= sample.loopEnd)
        {
            dropLoop (sample);
            sample.loopStart = 0;
            sample.loopEnd = 0;
        }
    }

    if (sample.autosampleSustainSamples > 0)
        sample.autosampleSustainSamples = std::max (0, sample.autosampleSustainSamples - cut);
    if (sample.autosampleLockedOutputSamples > 0)
        sample.autosampleLockedOutputSamples = std::max (0, sample.autosampleLockedOutputSamples - cut);

    sample.trimStartPreview = 0;
    sample.trimEndPreview = clampTo (sample.trimEndPreview, 0, last);

    auto shift = [cut] (int64_t& position)
    {
        if (position >= 0)
        {
            position -= cut;
            if (position < 0)
                position = -1;
        }
    };
    shift (sample.helixLastActionLoopStart);
    shift (sample.helixLastActionLoopEnd);
}

void normalizeChannelsToPeakDb (SampleModel& sample, float targetDb)
{
    const auto& audio = sample.audio.get();
    const float target = targetDb > -100.0f ? std::pow (10.0f, targetDb * 0.05f) : 0.0f;

    // One gain for all channels, taken from the loudest: scaling each channel to the target on
    // its own would boost a near-silent channel by tens of dB and move the stereo image.
    float peak = 0.0f;
    if (! audio.hasBeenCleared())
        for (int ch = 0; ch < audio.getNumChannels(); ++ch)
        {
            const float* d = audio.getReadPointer (ch);
            for (int i = 0; i < audio.getNumSamples(); ++i)
                if (std::abs (d[i]) > peak)
                    peak = std::abs (d[i]);
        }

    if (peak > 1.0e-8f)
        sample.audio.edit().applyGain (target / peak);

    emptyRenderedLoopBuffer (sample);
}
} // namespace corvanta
