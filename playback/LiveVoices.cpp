/*
 * Plays live notes through a fixed pool of voices. noteOn claims a slot and works out its pitch,
 * gain, loop and start position; noteOff only marks voices as releasing, and rendering fades them
 * out and frees them. renderLive sums the active voices, runs the reverb and lowers the level. The
 * public operations share one mutex with each other, while the Locked helpers and the render
 * functions take no lock themselves. Voices refer to samples by index into the current list, not
 * by pointer.
 */
#include "playback/PlaybackEngine.h"

#include "base/Arithmetic.h"

#include <algorithm>
#include <cmath>

using Source = PlaybackEngine::BufferPlaybackSource;

// Leaves the pitch, gain and loop fields as they were, because noteOn writes them again when the
// slot is next used.
void PlaybackEngine::LiveVoice::reset() noexcept
{
    active = false;
    releasing = false;
    note = -1;
    sampleIndex = -1;
    position = 0.0;
    envelope = 0.0f;
    attackStep = 0.0f;
}

namespace
{
// The live block's level: voices are summed at full scale, the mix sits 3 dB lower.
constexpr float liveOutputScale = 0.70794576f;

struct ReverbRow
{
    float roomSize, damping, mix, wobbleDepth, wobbleRateHz, tailSeconds;
};

// Ids other than 1 and 3 get the middle row. Id 0 means no reverb and is handled by the callers
// before they ask for a row.
ReverbRow reverbRow (int reverbId) noexcept
{
    if (reverbId == 1)
        return { 0.27f, 0.58f, 0.10f, 0.05f, 0.20f, 1.0f };
    if (reverbId == 3)
        return { 0.74f, 0.36f, 0.34f, 0.10f, 0.34f, 2.4f };
    return { 0.50f, 0.46f, 0.22f, 0.08f, 0.27f, 1.6f };
}

/** What a voice plays: the loop preview (the audio with its rendered stretch) where there is a
    render, the plain audio in one-shot mode and for one-shot samples. */
LoopPreviewAudio voiceAudio (const PlaybackSample& s, int liveMode) noexcept
{
    // Interpolation needs two frames, so a shorter render is passed over in favour of the plain
    // audio.
    if (liveMode != 2 && ! s.oneShot)
    {
        const auto preview = s.loopPreviewAudio();
        if (preview.hasStretch() && preview.getNumChannels() >= 1 && preview.numFrames() >= 2)
            return preview;
    }
    return LoopPreviewAudio (s.getAudio());
}

/** The first zero crossing on channel 0 from frame s over n frames, so a voice starts without a
    click; without one, the search start. */
int64_t zeroCrossingStart (const LoopPreviewAudio& b, int64_t s, int64_t n) noexcept
{
    const int64_t frames = b.numFrames();
    if (frames <= 0 || b.getNumChannels() < 1)
        return 0;
    if (frames <= 2)
        return std::clamp<int64_t> (s, 0, frames - 1);
    const auto d = b.channel (0);
    // The search starts at frame 1 at the earliest because the test below looks at the frame
    // before.
    const int64_t j0 = std::clamp<int64_t> (s, 1, frames - 1);
    const int64_t last = std::min (j0 + std::max<int64_t> (n, 1), frames - 1);
    for (int64_t j = j0; j <= last; ++j)
        if ((d[j - 1] <= 0.0f && 0.0f < d[j]) || (d[j - 1] >= 0.0f && 0.0f > d[j]))
            return j;
    return j0;
}

// Keeps the fractional overshoot so the pitch stays even across the wrap: in a loop from 100 to
// 200, position 250.5 becomes 150.5. Positions before the loop give its start, and the minimum
// length of 1 avoids a division by zero.
inline double wrapIntoLoop (double position, int64_t loopStart, int64_t loopEnd) noexcept
{
    return std::fmod (std::max (position - (double) loopStart, 0.0), (double) std::max<int64_t> (loopEnd - loopStart, 1))
           + (double) loopStart;
}
} // namespace

// ---------------------------------------------------------------------------------------------
// Operations

void Source::resetVoicesLocked() noexcept
{
    for (auto& v : voices)
        v.reset();
}

// Starts a voice, or does nothing when live play is off, there are no samples or voices, or the
// sample is excluded or shorter than two frames. An index outside the list is clamped to its
// nearest end.
void Source::noteOn (int note, int sampleIndex, int velocity)
{
    const std::lock_guard<std::mutex> lock (mutex);
    if (! livePlayEnabled || liveSamples == nullptr || liveSamples->empty() || voices.empty())
        return;

    const int index = std::clamp (sampleIndex, 0, (int) liveSamples->size() - 1);
    const PlaybackSample& s = (*liveSamples)[(size_t) index];
    if (! s.includeInExport || s.length < 2 || s.getAudio().getNumSamples() < 2)
        return;

    // A sample without a valid root takes the played note as its root, so it sounds at its own
    // pitch on any key apart from its tuning.
    const int root = s.rootNote >= 0 && s.rootNote <= 127 ? s.rootNote : note;

    // A repeated note-on for a held note is ignored. A voice already releasing does not count, so
    // striking the key again starts a new voice over the fading one.
    for (const auto& v : voices)
        if (v.active && ! v.releasing && v.note == note && v.sampleIndex == index)
            return;

    size_t slot = voices.size();
    for (size_t i = 0; i < voices.size(); ++i)
        if (! voices[i].active)
        {
            slot = i;
            break;
        }
    // With no free slot the quietest voice is taken over. Releasing voices are weighted down, so
    // one at full envelope scores 0.35 and goes before a held one at 0.5.
    if (slot == voices.size())
    {
        float lowest = 0.0f;
        for (size_t i = 0; i < voices.size(); ++i)
        {
            const float score = voices[i].envelope * (voices[i].releasing ? 0.35f : 1.0f);
            if (i == 0 || score < lowest)
            {
                lowest = score;
                slot = i;
            }
        }
    }
    LiveVoice& v = voices[slot];

    const double tune = s.importSfzTuneCents / 100.0 + s.importSfzTransposeSemitones;
    // The step in source frames per output frame: a 44100 Hz sample on a 48000 Hz device advances
    // by 0.91875.
    const double ratio = deviceSampleRate > 1.0 ? s.sampleRate / deviceSampleRate : 1.0;
    // An octave above the root doubles the step. At the root without tuning the power is skipped,
    // so the ratio is used exactly.
    v.increment = (note == root && std::abs (tune) < 0.000001) ? ratio : ratio * std::pow (2.0, (note - root + tune) / 12.0);

    v.active = true;
    v.releasing = false;
    v.note = note;
    v.sampleIndex = index;
    v.rootNote = root;
    v.envelope = 0.0f;
    v.releaseStep = 0.0f;

    // Even without a fade-in the level rises over at least 3 ms, which is 144 frames at 48000 Hz,
    // so the start does not click.
    const double attackSeconds = std::max (fadeIn ? attackMs / 1000.0 : 0.0, 0.003);
    v.attackStep = (float) (1.0 / std::max (attackSeconds * deviceSampleRate, 1.0));

    // A sample belonging to a velocity layer was already chosen by velocity and plays at full
    // gain. Others follow a square root curve, where velocity 32 gives about 0.5.
    if (s.autosampleUsedVelocityLayers && s.autosampleVelocity >= 0)
        v.velocityGain = 1.0f;
    else
        v.velocityGain = std::sqrt (std::clamp (velocity / 127.0f, 0.0f, 1.0f));

    v.looping = s.hasExistingLoop && s.loopStart + 1 < s.loopEnd;
    if (v.looping)
    {
        // Fits the loop inside the audio and keeps it at least one frame long: with a length of
        // 1000, a loop end of 1200 becomes 999.
        v.loopStart = std::clamp<int64_t> (s.loopStart, 0, s.length - 2);
        v.loopEnd = std::max (std::min (s.loopEnd, s.length - 1), v.loopStart + 1);
        // In mode 2 the bounds are kept but the voice runs through to the end of the audio.
        v.loopEnabled = liveMode != 2;
    }
    else
    {
        v.loopStart = 0;
        v.loopEnd = s.length - 1;
        v.loopEnabled = false;
    }

    // Mode 1 begins at the loop and searches only 96 frames for a crossing, staying close to the
    // loop start; otherwise the search covers 384 frames from the beginning.
    const bool fromLoopStart = v.looping && liveMode == 1;
    v.position = (double) zeroCrossingStart (voiceAudio (s, liveMode), fromLoopStart ? v.loopStart : 1,
                                             fromLoopStart ? 96 : 384);
}

// Releases the held voices of this note whichever sample they play. They stay active until
// rendering has brought their envelope to zero.
void Source::noteOff (int note)
{
    const std::lock_guard<std::mutex> lock (mutex);
    const double seconds = fadeOut ? std::max (releaseMs / 1000.0, 0.01) : 0.004;
    // The step is a share of full level per frame, not of the current level, so a voice released
    // at envelope 0.5 fades out in half the set time.
    const auto step = (float) (1.0 / std::max (seconds * deviceSampleRate, 1.0));
    for (auto& v : voices)
        if (v.active && ! v.releasing && v.note == note)
        {
            v.releasing = true;
            v.releaseStep = step;
        }
}

void Source::killAllVoices()
{
    const std::lock_guard<std::mutex> lock (mutex);
    resetVoicesLocked();
    cutReverbTailLocked();
}

void Source::setLivePlayEnabled (bool enabled)
{
    const std::lock_guard<std::mutex> lock (mutex);
    livePlayEnabled = enabled;
    if (! enabled)
    {
        resetVoicesLocked();
        cutReverbTailLocked();
    }
}

void Source::cutReverbTailLocked() noexcept
{
    // A tail that was cut stays cut: what the reverb held would otherwise ring out under the
    // next note.
    reverbTailRemaining = 0;
    reverb.reset();
}

// Builds the new records before taking the mutex, so the lock is held only for the swap and not
// for the conversion. A null pointer removes the list, after which noteOn does nothing.
std::shared_ptr<const void> Source::setLiveSamples (const std::vector<SampleModel>* samples)
{
    std::shared_ptr<const PlaybackSampleList> records;
    if (samples != nullptr)
    {
        auto list = std::make_shared<PlaybackSampleList>();
        list->reserve (samples->size());
        for (const auto& s : *samples)
            list->push_back (PlaybackSample::fromModel (s));
        records = std::move (list);
    }
    {
        const std::lock_guard<std::mutex> lock (mutex);
        liveSamples.swap (records);
        liveSamplesIdentity = samples;
    }
    // The previous list's records go to the caller, released after unlocking.
    return records;
}

// The fade times are read when a voice starts or is released, so a change does not alter a ramp
// already under way. The mode and reverb id are also read while rendering and affect voices that
// are already sounding.
void Source::setLivePlaySettings (int newLiveMode, bool newFadeIn, bool newFadeOut, int newReverbId, float newAttackMs,
                                  float newReleaseMs)
{
    const std::lock_guard<std::mutex> lock (mutex);
    liveMode = newLiveMode;
    fadeIn = newFadeIn;
    fadeOut = newFadeOut;
    reverbId = newReverbId;
    attackMs = std::clamp (newAttackMs, 1.0f, 1200.0f);
    releaseMs = std::clamp (newReleaseMs, 10.0f, 6000.0f);
}

bool Source::isAnyVoiceSounding() const
{
    const std::lock_guard<std::mutex> lock (mutex);
    return std::any_of (voices.begin(), voices.end(), [] (const LiveVoice& v) { return v.active; });
}

std::vector<PlaybackEngine::LiveVoice> Source::getVoices() const
{
    const std::lock_guard<std::mutex> lock (mutex);
    return voices;
}

int Source::getReverbTailRemaining() const
{
    const std::lock_guard<std::mutex> lock (mutex);
    return reverbTailRemaining;
}

// ---------------------------------------------------------------------------------------------
// Render

void Source::renderLive (juce::AudioBuffer<float>& buffer, int start, int numFrames)
{
    // Voices add into the buffer, so it has to start from silence.
    buffer.clear (start, numFrames);

    // Taken before rendering, so a block in which the last voice ends still sets the full tail.
    bool anyActive = false;
    for (const auto& v : voices)
        anyActive = anyActive || v.active;

    // The caller must make sure a sample list is set, as it is used here without a check.
    const auto& list = *liveSamples;
    for (auto& v : voices)
    {
        // The list may have been replaced by a shorter one since the voice started, so its index
        // is checked again.
        if (! v.active || v.sampleIndex < 0 || (size_t) v.sampleIndex >= list.size())
            continue;
        renderVoice (v, list[(size_t) v.sampleIndex], buffer, start, numFrames);
    }

    // While voices sound the tail is kept at its full length, about 115200 frames for reverb 3 at
    // 48000 Hz. After that it counts down by the frames rendered.
    if (anyActive)
        reverbTailRemaining = reverbId == 0 ? 0 : corvanta::roundToInt (reverbRow (reverbId).tailSeconds * deviceSampleRate);
    else
        reverbTailRemaining = std::max (reverbTailRemaining - numFrames, 0);

    // Runs on silent input too, so the reverb can ring out after the last voice.
    if (reverbId != 0 && buffer.getNumChannels() > 0)
        applyReverb (buffer, start, numFrames);

    if (! buffer.hasBeenCleared())
        buffer.applyGain (start, numFrames, liveOutputScale);

    // Live play shows as "from start" while no preview runs. A preview that the voices hold back
    // keeps its own mode: it carries on as it was started once they end, so a preview of the
    // whole sample still ends, and its buttons still name it and stop it.
    if (! playing.load())
        mode = 2;
}

// Adds one voice to the buffer, reading between source frames by linear interpolation and moving
// the envelope once per frame. The audio is looked up again for each block, so a voice follows a
// change of mode.
void Source::renderVoice (LiveVoice& v, const PlaybackSample& s, juce::AudioBuffer<float>& buffer, int start,
                          int numFrames) noexcept
{
    const auto b = voiceAudio (s, liveMode);
    const int64_t frames = b.numFrames();
    if (frames < 2 || b.getNumChannels() < 1)
    {
        v.reset();
        return;
    }

    const int outChannels = std::min (buffer.getNumChannels(), 2);
    const int extraChannels = buffer.getNumChannels() - outChannels;
    const int lastSourceChannel = b.getNumChannels() - 1;
    // A mono source feeds both outputs from its single channel.
    const LoopPreviewChannel src[2] = { b.channel (0), b.channel (std::min (1, lastSourceChannel)) };
    float* out[2] = { buffer.getWritePointer (0, start), outChannels > 1 ? buffer.getWritePointer (1, start) : nullptr };

    const bool loopOn = v.looping && v.loopEnabled;
    // The loop as reads see it, clamped to this buffer (the rendered buffer may be shorter).
    const int64_t ls = std::clamp<int64_t> (v.loopStart, 0, frames - 2);
    const int64_t le = std::max (std::min (v.loopEnd, std::max (ls + 1, frames - 1)), ls + 1);
    const double lastFrame = (double) (frames - 1);
    const float attack = std::max (v.attackStep, 0.000001f);

    for (int j = 0; j < numFrames && v.active; ++j)
    {
        if (v.position >= lastFrame)
        {
            if (! loopOn)
            {
                v.reset();
                break;
            }
            // Wraps to the voice's own loop bounds; the read below then folds the position into
            // the bounds that fit this buffer.
            v.position = wrapIntoLoop (v.position, v.loopStart, v.loopEnd);
        }

        // One interpolation position per frame, shared by every channel.
        int64_t i, next;
        double pos = v.position;
        // Frames before the loop take the plain path, so the lead-in is heard once before looping
        // begins.
        if (loopOn && pos >= (double) ls)
        {
            // With a clamped loop from 100 to 500, position 700.25 reads at 300.25.
            if (pos >= (double) le)
                pos = std::fmod (pos - (double) ls, (double) std::max<int64_t> (le - ls, 1)) + (double) ls;
            i = std::clamp<int64_t> ((int64_t) pos, ls, le - 1);
            // The loop end is exclusive, and the last frame blends towards the loop's first frame
            // so the seam is interpolated like any other step.
            next = i + 1 >= le ? ls : i + 1;
        }
        else
        {
            pos = std::clamp (pos, 0.0, lastFrame);
            i = (int64_t) pos;
            next = std::min (i + 1, frames - 1);
        }
        const auto frac = (float) (pos - (double) i);
        // The envelope is read before it moves, so a new voice's first frame is silent.
        const float level = v.envelope * v.velocityGain;

        for (int c = 0; c < outChannels; ++c)
        {
            const auto& d = src[c];
            out[c][j] += level * (d[i] + (d[next] - d[i]) * frac);
        }
        for (int c = 0; c < extraChannels; ++c)
        {
            // Outputs beyond the second take the matching source channel, or the last one the
            // source has.
            const auto d = b.channel (std::min (2 + c, lastSourceChannel));
            buffer.getWritePointer (2 + c, start)[j] += level * (d[i] + (d[next] - d[i]) * frac);
        }

        v.position += v.increment;
        if (loopOn && v.position >= (double) v.loopEnd)
            v.position = wrapIntoLoop (v.position, v.loopStart, v.loopEnd);

        if (v.releasing)
        {
            // Resetting clears the active flag, which also ends the frame loop, so the rest of the
            // block gets nothing from this voice.
            v.envelope -= v.releaseStep;
            if (v.envelope <= 0.0f)
                v.reset();
        }
        else if (v.envelope < 1.0f)
        {
            v.envelope = std::min (v.envelope + attack, 1.0f);
        }
    }
}

// Blends the first two channels with their reverb in place; further channels stay dry. The reverb
// itself is set to wet only, because the mixing below applies the wobble to the wet part alone.
void Source::applyReverb (juce::AudioBuffer<float>& buffer, int start, int numFrames) noexcept
{
    const auto row = reverbRow (reverbId);
    reverbParameters.roomSize = row.roomSize;
    reverbParameters.damping = row.damping;
    reverbParameters.wetLevel = 1.0f;
    reverbParameters.dryLevel = 0.0f;
    reverbParameters.width = 1.0f;
    reverbParameters.freezeMode = 0.0f;
    reverb.setParameters (reverbParameters);

    // The scratch was sized in prepareToPlay and pieces never exceed that size; without a
    // prepare there is no scratch, and the block stays dry rather than allocate here.
    if (dryScratch.getNumSamples() < numFrames || dryScratch.getNumChannels() < 2)
        return;

    const float twoPi = juce::MathConstants<float>::twoPi;
    const auto phaseStep = (float) (row.wobbleRateHz * twoPi / std::max (deviceSampleRate, 1.0));
    // Read before any write pointer is taken, since asking the buffer for one drops its cleared
    // flag.
    const bool clear = buffer.hasBeenCleared();
    const int channels = std::min (buffer.getNumChannels(), 2);

    for (int c = 0; c < channels; ++c)
    {
        if (clear)
            juce::FloatVectorOperations::clear (dryScratch.getWritePointer (c), numFrames);
        else
            juce::FloatVectorOperations::copy (dryScratch.getWritePointer (c), buffer.getReadPointer (c, start), numFrames);
        juce::FloatVectorOperations::copy (wetScratch.getWritePointer (c), dryScratch.getReadPointer (c), numFrames);
    }

    if (channels == 1)
        reverb.processMono (wetScratch.getWritePointer (0), numFrames);
    else
        reverb.processStereo (wetScratch.getWritePointer (0), wetScratch.getWritePointer (1), numFrames);

    // With a mix of 0.22 the output is 22 percent wet and 78 percent dry.
    const float mix = row.mix, dryMix = 1.0f - row.mix, depth = row.wobbleDepth;
    float* outL = buffer.getWritePointer (0, start);
    float* outR = channels > 1 ? buffer.getWritePointer (1, start) : nullptr;
    const float* dryL = dryScratch.getReadPointer (0);
    const float* dryR = dryScratch.getReadPointer (1);
    const float* wetL = wetScratch.getReadPointer (0);
    const float* wetR = wetScratch.getReadPointer (1);
    for (int j = 0; j < numFrames; ++j)
    {
        // The two sides move in opposite directions: at a depth of 0.10 the left wet level peaks
        // at 1.1 while the right is at 0.9, so the reverb sways between them.
        const float wobble = depth * std::sin (lfoPhase);
        outL[j] = (1.0f + wobble) * wetL[j] * mix + dryMix * dryL[j];
        if (outR != nullptr)
            outR[j] = (1.0f - wobble) * wetR[j] * mix + dryMix * dryR[j];
        // The phase carries over from block to block, so the wobble has no jump at block edges.
        // Subtracting a full turn keeps the value small and precise.
        lfoPhase += phaseStep;
        if (lfoPhase > twoPi)
            lfoPhase -= twoPi;
    }
}
