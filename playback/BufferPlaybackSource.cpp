/*
 * Plays a sample preview to the audio device, either whole, looping or circling the seam of its
 * loop, and hands the block to the live voices instead while they sound. Control calls and the
 * audio callback share the playback state under one mutex, and the methods named Locked expect it
 * to be held. Sample data reaches the render as shared records that are built outside the lock and
 * then swapped in. Each device block is cut into pieces; a piece gets live sound, preview or
 * silence, and then the output gain.
 */
#include "playback/PlaybackEngine.h"

#include "base/Arithmetic.h"

#include <algorithm>
#include <cmath>
#include <functional>

using Source = PlaybackEngine::BufferPlaybackSource;

Source::BufferPlaybackSource()
{
    reverbParameters.roomSize = 0.5f;
    reverbParameters.damping = 0.5f;
    reverbParameters.wetLevel = 0.33f;
    reverbParameters.dryLevel = 0.4f;
    reverbParameters.width = 1.0f;
    reverbParameters.freezeMode = 0.0f;
}

Source::~BufferPlaybackSource() = default;

// ---------------------------------------------------------------------------------------------
// Device slots

void Source::prepareToPlay (int samplesPerBlockExpected, double rate)
{
    // Everything the render needs is allocated here, outside the lock, and swapped in: the audio
    // thread itself never allocates, and a block longer than this is rendered in pieces.
    const int blockSize = std::max (samplesPerBlockExpected, 1);
    std::vector<LiveVoice> freshVoices;
    // After the swaps below, these locals hold the replaced buffers. They are declared before the
    // locked scope so that the old memory is freed once the mutex is released.
    juce::AudioBuffer<float> dry (2, blockSize), wet (2, blockSize);
    {
        const std::lock_guard<std::mutex> lock (mutex);
        // A rate of 1 or less, or NaN, counts as unknown and becomes 48000, because renderPreview
        // later divides by this value.
        deviceSampleRate = rate > 1.0 ? rate : 48000.0;
        if (voices.empty())
        {
            freshVoices.resize (numVoices);
            voices.swap (freshVoices);
        }
        // Testing dryScratch is enough here, since both scratch buffers are swapped in together at
        // the same size.
        if (dryScratch.getNumSamples() < blockSize)
        {
            std::swap (dryScratch, dry);
            std::swap (wetScratch, wet);
        }
        // Keeps the largest size announced so far, in step with scratch buffers that grow but do
        // not shrink here. getNextAudioBlock uses it as its piece length.
        preparedBlockSize = std::max (preparedBlockSize, blockSize);
        // A restarted device must not sound old reverb, so the stored sound and the count of tail
        // frames are cleared together.
        reverb.reset();
        lfoPhase = 0.0f;
        reverbTailRemaining = 0;
    }
}

// Frees nothing: voices and scratch buffers stay, and prepareToPlay replaces them only when they
// are missing or too small.
void Source::releaseResources() {}

void Source::setNextReadPosition (juce::int64 newPosition)
{
    const std::lock_guard<std::mutex> lock (mutex);
    // Counted in sample frames, not device frames, and not clamped. A position at or past the end
    // makes renderPreview stop, and a negative one reads frame 0 until it has advanced.
    position = (double) newPosition;
}

juce::int64 Source::getNextReadPosition() const
{
    const std::lock_guard<std::mutex> lock (mutex);
    // The play position is fractional whenever the sample and device rates differ, so it is
    // rounded: 100.6 is reported as 101.
    return std::llround (position);
}

juce::int64 Source::getTotalLength() const
{
    const std::lock_guard<std::mutex> lock (mutex);
    return sample != nullptr ? sample->length : 0;
}

double Source::getDeviceSampleRate() const
{
    const std::lock_guard<std::mutex> lock (mutex);
    return deviceSampleRate;
}

// ---------------------------------------------------------------------------------------------
// Loops, seam window, ramps

Source::EffectiveLoop Source::effectiveLoop (const PlaybackSample& s) noexcept
{
    // A loop counts only if its end lies at least two frames after its start; otherwise the bounds
    // cover the whole sample.
    if (s.hasExistingLoop && s.loopStart + 1 < s.loopEnd)
    {
        // Bounds stored beyond the audio are pulled in, and the end stays at least one frame after
        // the start. With length 1000, a loop of 200 to 5000 becomes 200 to 999.
        const int64_t start = std::clamp<int64_t> (s.loopStart, 0, std::max<int64_t> (s.length - 2, 0));
        const int64_t end = std::max (std::min (s.loopEnd, s.length - 1), start + 1);
        return { start, end };
    }
    return { 0, s.length - 1 };
}

int Source::rampLength() const noexcept
{
    // A fade lasts 3.5 ms within fixed limits: 168 frames at 48000 Hz, but 192 at 96000 Hz, where
    // the plain product would be 336.
    return std::clamp (corvanta::roundToInt (deviceSampleRate * 0.0035), 24, 192);
}

void Source::computeSeamWindowLocked (const PlaybackSample& s) noexcept
{
    // The window takes 80 ms on either side of the seam, or 512 frames if that is more. At 48000
    // Hz w is 3840, so a loop of 10000 to 50000 in a long sample plays 46160 to 50000, jumps to
    // 10000 and runs on to 13840.
    const int64_t w = std::max<int64_t> (512, (int64_t) (s.sampleRate * 0.08));
    seamWindowStart = std::max<int64_t> (0, std::min (loopEndSample - w, s.length - 2));
    seamJumpAt = loopEndSample;
    seamJumpTo = loopStartSample;
    seamWindowEnd = std::max (loopStartSample + 1, std::min (loopStartSample + w, s.length - 1));
}

float Source::loopFadeInGain (float t) const noexcept
{
    return playbackFadeInGain (sample != nullptr ? sample->crossfadeCurve : PlaybackFadeCurve::equalPower, t);
}

// ---------------------------------------------------------------------------------------------
// Preview operations

void Source::startPlayback (PlaybackMode newMode)
{
    const std::lock_guard<std::mutex> lock (mutex);
    startPlaybackLocked ((int) newMode);
}

void Source::startPlaybackLocked (int newMode)
{
    if (sample == nullptr || sample->length <= 0)
    {
        // Cleared before stopLocked is called, so that it takes its immediate branch; with nothing
        // to render, no fade could ever finish.
        playing = false;
        mode = 0;
        stopLocked();
        return;
    }

    // The loop is worked out afresh on each start, so edits made since the last one are picked up
    // before the position is chosen.
    const auto loop = effectiveLoop (*sample);
    loopStartSample = loop.start;
    loopEndSample = loop.end;

    if (newMode == PlaybackMode::Loop)
    {
        position = (double) loopStartSample;
    }
    else if (newMode == PlaybackMode::SeamPreview)
    {
        computeSeamWindowLocked (*sample);
        position = (double) seamWindowStart;
    }
    else
    {
        // Other modes begin at the first frame. The seam fields are set to span the whole sample
        // so that no window from an earlier preview remains.
        position = 0.0;
        seamWindowStart = 0;
        seamJumpAt = sample->length - 1;
        seamJumpTo = 0;
        seamWindowEnd = sample->length - 1;
    }

    seamAfterJump = false;
    mode = newMode;
    playing = true;

    // Starts silent and ramps up to avoid a click. Clearing stopWhenRampDone also cancels a
    // fade-out still running, which would otherwise end the new playback.
    gain = 0.0f;
    gainTarget = 1.0f;
    stopWhenRampDone = false;
    gainRampRemaining = rampLength();
}

void Source::stop()
{
    const std::lock_guard<std::mutex> lock (mutex);
    stopLocked();
    // Forgetting the suspended state means that a later setSuspendedForEdit (false) returns early
    // and does not restart what was just stopped.
    suspendedForEdit = false;
    wasPlayingBeforeSuspend = false;
    modeBeforeSuspend = 0;
    resetVoicesLocked();
}

void Source::stopLocked()
{
    // While something plays, this only begins a fade: playing and mode keep their values until
    // renderPreview reaches the end of the ramp and clears them. Callers must therefore not expect
    // playing to be false on return.
    if (playing.load() && sample != nullptr && sample->length > 0)
    {
        gainTarget = 0.0f;
        gainRampRemaining = rampLength();
        stopWhenRampDone = true;
        return;
    }
    playing = false;
    mode = 0;
    gain = gainTarget = 1.0f;
    gainRampRemaining = 0;
    stopWhenRampDone = false;
}

void Source::setSample (const SampleModel* newSample)
{
    auto record = newSample != nullptr ? std::make_shared<const PlaybackSample> (PlaybackSample::fromModel (*newSample))
                                       : std::shared_ptr<const PlaybackSample>();
    {
        const std::lock_guard<std::mutex> lock (mutex);
        sample.swap (record);
        // The address serves to recognise the sample again in refreshSample; the render reads the
        // record, not the model.
        sampleIdentity = newSample;
        const int64_t length = sample != nullptr ? sample->length : 0;
        position = 0.0;
        loopStartSample = 0;
        // A provisional end. For two or more frames effectiveLoop ends at length - 1 or earlier,
        // so the next looping or seam block sees a difference and sets the real bounds.
        loopEndSample = length;
        seamWindowStart = 0;
        seamJumpAt = length;
        seamJumpTo = 0;
        seamWindowEnd = length;
        seamAfterJump = false;
        suspendedForEdit = false;
        wasPlayingBeforeSuspend = false;
        modeBeforeSuspend = 0;
        stopWhenRampDone = false;
        gain = gainTarget = 1.0f;
        gainRampRemaining = 0;
    }
    // `record` now holds the previous sample's record, released here outside the lock.
}

const SampleModel* Source::currentSample() const
{
    const std::lock_guard<std::mutex> lock (mutex);
    return sampleIdentity;
}

void Source::setSuspendedForEdit (bool suspended)
{
    const std::lock_guard<std::mutex> lock (mutex);
    if (suspended)
    {
        // A repeated request must not overwrite the saved state, which by then would describe the
        // fading or stopped preview.
        if (suspendedForEdit)
            return;
        suspendedForEdit = true;
        // Both values are saved before stopLocked, because the end of the fade sets them to false
        // and 0.
        wasPlayingBeforeSuspend = playing.load();
        modeBeforeSuspend = mode.load();
        stopLocked();
        return;
    }

    if (! suspendedForEdit)
        return;
    suspendedForEdit = false;
    if (wasPlayingBeforeSuspend)
    {
        stopWhenRampDone = false;
        const int resumeMode = modeBeforeSuspend != 0 ? modeBeforeSuspend : (int) PlaybackMode::Loop;
        startPlaybackLocked (resumeMode);
        // startPlaybackLocked has just recomputed the loop from the edited sample, so this is the
        // new loop start. FromStart and the seam preview also resume there, not at their usual
        // starting points.
        if (resumeMode != PlaybackMode::Full && playing.load())
            position = (double) loopStartSample;
    }
    wasPlayingBeforeSuspend = false;
    modeBeforeSuspend = 0;
}

bool Source::resumesAfterEdit() const
{
    const std::lock_guard<std::mutex> lock (mutex);
    return suspendedForEdit && wasPlayingBeforeSuspend;
}

void Source::refreshSample (const SampleModel& edited)
{
    // Which records does this sample have? The identities are read under the lock; the records
    // are built outside it; then each is swapped in only if its identity has not moved meanwhile.
    const SampleModel* previewIdentity = nullptr;
    const std::vector<SampleModel>* listIdentity = nullptr;
    std::shared_ptr<const PlaybackSampleList> currentList;
    {
        // Holding currentList also keeps the old list alive while the new one is built, so its
        // address cannot be reused and the comparison before the swap is reliable.
        const std::lock_guard<std::mutex> lock (mutex);
        previewIdentity = sampleIdentity;
        listIdentity = liveSamplesIdentity;
        currentList = liveSamples;
    }

    std::shared_ptr<const PlaybackSample> previewRecord;
    if (previewIdentity == &edited)
        previewRecord = std::make_shared<const PlaybackSample> (PlaybackSample::fromModel (edited));

    std::shared_ptr<const PlaybackSampleList> newList;
    if (listIdentity != nullptr && currentList != nullptr && ! listIdentity->empty())
    {
        // The edited sample may not belong to this list at all. std::less gives a total order even
        // for unrelated pointers, which the built-in operator does not promise.
        const std::less<const SampleModel*> before;
        const SampleModel* first = listIdentity->data();
        const SampleModel* last = first + listIdentity->size();
        if (! before (&edited, first) && before (&edited, last))
        {
            const auto index = (size_t) (&edited - first);
            // The model list may have grown since its records were made, so the index is checked
            // against the record list as well.
            if (index < currentList->size())
            {
                // The published list is shared and read-only, so a copy is changed and then
                // swapped in whole.
                auto copy = std::make_shared<PlaybackSampleList> (*currentList);
                (*copy)[index] = PlaybackSample::fromModel (edited);
                newList = std::move (copy);
            }
        }
    }

    {
        const std::lock_guard<std::mutex> lock (mutex);
        if (previewRecord != nullptr && sampleIdentity == &edited)
            sample.swap (previewRecord);
        // Comparing the list as well as its identity keeps a list published meanwhile from being
        // replaced by a copy of the older one.
        if (newList != nullptr && liveSamplesIdentity == listIdentity && liveSamples == currentList)
            liveSamples.swap (newList);
    }
    // The replaced records are released here, after unlocking.
}

// ---------------------------------------------------------------------------------------------
// Render

void Source::getNextAudioBlock (const juce::AudioSourceChannelInfo& info)
{
    if (info.buffer == nullptr || info.numSamples <= 0)
        return;

    // Held for the whole block, so control changes take effect between blocks and not between
    // pieces.
    const std::lock_guard<std::mutex> lock (mutex);
    // A device that delivers more frames than it announced gets them in prepared-size pieces, so
    // the scratch buffers never have to grow here.
    const int piece = preparedBlockSize > 0 ? preparedBlockSize : info.numSamples;
    // With 512 frames prepared, a request for 1200 is rendered as 512, 512 and 176.
    for (int done = 0; done < info.numSamples;)
    {
        const int n = std::min (piece, info.numSamples - done);
        renderPiece (*info.buffer, info.startSample + done, n);
        done += n;
    }
}

void Source::renderPiece (juce::AudioBuffer<float>& buffer, int start, int numFrames)
{
    float blockGain = 1.0f;
    if (outputGainRef != nullptr)
        blockGain = std::clamp (outputGainRef->load (std::memory_order_relaxed), 0.0f, 4.0f);

    bool anyVoiceActive = false;
    for (const auto& v : voices)
        anyVoiceActive = anyVoiceActive || v.active;

    // Active voices take precedence over a preview. With no voice left, the live path runs on for
    // the reverb tail only while no preview is playing.
    if (livePlayEnabled && liveSamples != nullptr
        && (anyVoiceActive || (reverbId != 0 && reverbTailRemaining >= 1 && ! playing.load())))
    {
        renderLive (buffer, start, numFrames);
    }
    else
    {
        if (! playing.load() || sample == nullptr || sample->length < 1)
            buffer.clear (start, numFrames);
        else
            renderPreview (buffer, start, numFrames);

        // The tail lasts so long after the last voice, whatever sounds meanwhile: a preview that
        // covers it lets it run out unheard, and what the reverb held then must not ring out
        // under a later preview's end or the next note.
        if (reverbTailRemaining > 0)
        {
            // Counts down by the piece length: 1000 frames left become 488 after 512, then 0, at
            // which point the tail is cut once.
            reverbTailRemaining = std::max (reverbTailRemaining - numFrames, 0);
            if (reverbTailRemaining == 0)
                cutReverbTailLocked();
        }
    }

    // A gain of practically 1 skips the multiplication; a gain of 0 still goes through and
    // silences the piece.
    if (blockGain >= 0.0f && std::abs (blockGain - 1.0f) > 0.000001f)
        buffer.applyGain (start, numFrames, blockGain);
}

namespace
{
/** Linear interpolation at x on a channel of `frames` frames. */
inline float readInterpolated (const LoopPreviewChannel& b, int64_t frames, double x) noexcept
{
    if (frames <= 0)
        return 0.0f;
    // Keeps both reads inside the channel. At 10.25 the result is frame 10 plus a quarter of the
    // step to frame 11; at the last frame both reads are the same one.
    x = std::clamp (x, 0.0, (double) (frames - 1));
    const auto i = (int64_t) x;
    const auto next = std::min (i + 1, frames - 1);
    return b[i] + (b[next] - b[i]) * (float) (x - (double) i);
}
} // namespace

float Source::previewValue (const PlaybackSample& s, const LoopPreviewAudio& b, int channel) const noexcept
{
    const int64_t frames = b.numFrames();
    const auto data = b.channel (channel);
    const int x = s.crossfadeSamples;
    if (mode.load (std::memory_order_relaxed) == PlaybackMode::SeamPreview && x > 0)
    {
        // The fade spans x frames, so its last step is x - 1; the lower bound of 1 avoids dividing
        // by zero when x is 1.
        const double l = std::max (x - 1, 1);
        // Before the jump, the last x frames blend into the audio at the loop start. With x = 100
        // and the jump at 5000, position 4950 gives d = 50 and a curve input of 50 / 99; the two
        // weights add up to 1.
        if (! seamAfterJump && position >= (double) (seamJumpAt - x) && position < (double) seamJumpAt)
        {
            const double d = position - (double) (seamJumpAt - x);
            const float g = playbackFadeInGain (s.crossfadeCurve, (float) std::max (std::min (d, l) / l, 0.0));
            return (1.0f - g) * readInterpolated (data, frames, position)
                   + g * readInterpolated (data, frames, (double) seamJumpTo + d);
        }
        if (seamAfterJump && position >= (double) seamJumpTo && position < (double) (seamJumpTo + x))
        {
            const double d = position - (double) seamJumpTo;
            const float g = playbackFadeInGain (s.crossfadeCurve, (float) std::max (std::min (d, l) / l, 0.0));
            return (1.0f - g) * readInterpolated (data, frames, (double) (seamJumpAt - x) + d)
                   + g * readInterpolated (data, frames, position);
        }
    }
    return readInterpolated (data, frames, position);
}

void Source::renderPreview (juce::AudioBuffer<float>& buffer, int start, int numFrames)
{
    // The caller has checked that sample is set and holds at least one frame, and the held mutex
    // keeps the record from being swapped during the piece.
    const PlaybackSample& s = *sample;
    const int currentMode = mode.load();

    // The user may move the loop while it plays: follow it between blocks.
    if (currentMode >= PlaybackMode::FromStart && currentMode <= PlaybackMode::SeamPreview)
    {
        const auto loop = effectiveLoop (s);
        if (loop.start != loopStartSample || loop.end != loopEndSample)
        {
            loopStartSample = loop.start;
            loopEndSample = loop.end;
            if (currentMode == PlaybackMode::SeamPreview)
            {
                computeSeamWindowLocked (s);
                seamAfterJump = false;
                // A position still inside the first part of the new window is kept, so moving the
                // loop does not restart the preview each time.
                if (position < (double) seamWindowStart || position >= (double) seamJumpAt)
                    position = (double) seamWindowStart;
            }
            else if (currentMode == PlaybackMode::Loop)
            {
                if (position < (double) loopStartSample || position >= (double) loopEndSample)
                    position = (double) loopStartSample;
            }
            else if (position >= (double) loopEndSample)
            {
                // This mode may still be ahead of the loop on its way in, so only a position past
                // the end is moved.
                position = (double) loopStartSample;
            }
        }
    }

    // The loop modes play the preview (the audio with its rendered stretch), the rest the audio.
    const auto source = (s.oneShot || currentMode == PlaybackMode::Full) ? LoopPreviewAudio (s.getAudio())
                                                                          : s.loopPreviewAudio();
    const int sourceChannels = source.getNumChannels();
    const int outChannels = buffer.getNumChannels();

    // Sample frames advanced per device frame: a 44100 Hz sample on a 48000 Hz device gives
    // 0.91875. An unknown or unusable rate falls back to 1.
    double step = 1.0;
    if (deviceSampleRate > 1.0)
        step = (s.sampleRate > 1.0 ? s.sampleRate : deviceSampleRate) / deviceSampleRate;
    if (! std::isfinite (step) || step <= 0.0)
        step = 1.0;

    const double length = (double) s.length;
    for (int i = 0; i < numFrames; ++i)
    {
        // An edit can shorten the record and a seek can land past the end, so this is checked
        // before reading. The rest of the piece is then written as silence.
        if (position >= length)
        {
            playing = false;
            mode = 0;
        }
        const bool isPlayingNow = playing.load (std::memory_order_relaxed);

        for (int c = 0; c < outChannels; ++c)
        {
            float value = 0.0f;
            // Extra outputs repeat the last source channel, so a mono sample reaches every output.
            if (isPlayingNow && sourceChannels > 0)
                value = previewValue (s, source, std::min (c, sourceChannels - 1)) * gain;
            buffer.setSample (c, start + i, value);
        }

        if (! isPlayingNow)
            continue;

        position += step;
        switch (mode.load (std::memory_order_relaxed))
        {
            case PlaybackMode::Full:
                if (position >= length)
                {
                    playing = false;
                    mode = 0;
                }
                break;
            case PlaybackMode::FromStart:
            case PlaybackMode::Loop:
                // The wrap keeps the fraction overshot: in a loop of 100 to 200, position 200.5
                // becomes 100.5. The divisor is at least 1 because a one-frame sample can have
                // equal bounds.
                if (position >= (double) loopEndSample)
                    position = std::fmod (std::max (position - (double) loopStartSample, 0.0),
                                          (double) std::max<int64_t> (loopEndSample - loopStartSample, 1))
                               + (double) loopStartSample;
                break;
            case PlaybackMode::SeamPreview:
                // One round runs from the window start to the jump point, on from the loop start
                // to the window end, and back. seamAfterJump tells the two halves apart, since
                // their frame ranges may overlap.
                if (! seamAfterJump && position >= (double) seamJumpAt)
                {
                    position = (double) seamJumpTo;
                    seamAfterJump = true;
                }
                if (seamAfterJump && position >= (double) seamWindowEnd)
                {
                    position = (double) seamWindowStart;
                    seamAfterJump = false;
                }
                break;
            default:
                break;
        }

        if (! playing.load (std::memory_order_relaxed))
            continue;
        if (gainRampRemaining > 0)
        {
            // Dividing the remaining distance by the remaining frames gives a straight ramp: over
            // four frames, 0 to 1 goes 0.25, 0.5, 0.75, 1. The final assignment removes rounding
            // error.
            gain += (gainTarget - gain) / (float) gainRampRemaining;
            if (--gainRampRemaining == 0)
                gain = gainTarget;
        }
        // Completes the stop that stopLocked began. The target is tested too, so a finished
        // fade-in cannot end playback.
        if (stopWhenRampDone && gainRampRemaining == 0 && gainTarget <= 0.0001f)
        {
            playing = false;
            mode = 0;
            stopWhenRampDone = false;
            gain = gainTarget = 1.0f;
        }
    }
}
