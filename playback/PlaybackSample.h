#pragma once

// What the audio thread knows of a sample. The message thread owns and edits every SampleModel;
// the audio thread must never read one, because an edit may replace a buffer or a loop point in
// the middle of a block. So the engine renders from these records instead: built on the message
// thread from a sample, never changed afterwards, holding their own references to the decoded
// and rendered audio. An edit builds a new record and swaps it in; the old one (and, when no one
// else holds it, its audio) is released on the message thread once the swap is done.

#include "model/SampleModel.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstdint>
#include <memory>
#include <vector>

/** The seam crossfade's fade-in curve, parsed once from the sample's curve name. */
enum class PlaybackFadeCurve : int
{
    equalPower = 0, // "equal" and every name we do not know
    linear,
    smooth,
    late
};

/** The curve for a crossfade curve name, case-insensitive ("Smooth" is "smooth"). */
PlaybackFadeCurve playbackFadeCurveFromName (const juce::String& name);

/** The fade-in gain at t (clamped to 0..1) of a seam crossfade with the given curve. */
float playbackFadeInGain (PlaybackFadeCurve curve, float t) noexcept;

struct PlaybackSample
{
    using Buffer = juce::AudioBuffer<float>;

    // Preview fields.
    double sampleRate = 0.0;
    int64_t length = 0;
    bool hasExistingLoop = false;
    int64_t loopStart = 0;
    int64_t loopEnd = 0; // exclusive
    int crossfadeSamples = 0;
    PlaybackFadeCurve crossfadeCurve = PlaybackFadeCurve::linear;
    bool oneShot = false;

    // Live-play fields.
    bool includeInExport = true;
    int rootNote = -1;
    int importSfzTransposeSemitones = 0;
    int importSfzTuneCents = 0;
    int autosampleVelocity = -1;
    bool autosampleUsedVelocityLayers = false;

    std::shared_ptr<const Buffer> audio;
    std::shared_ptr<const Buffer> renderedLoopBuffer;
    int64_t renderedLoopFrom = -1; // see SampleModel::renderedLoopFrom

    /** The buffers, or an empty one where a sample has none. */
    const Buffer& getAudio() const noexcept;
    const Buffer& getRenderedLoopBuffer() const noexcept;

    /** The loop preview as played: the audio with the rendered stretch over it (the audio alone
        without a render). Reads nothing but the record's own buffers. */
    LoopPreviewAudio loopPreviewAudio() const noexcept
    {
        return LoopPreviewAudio::of (getAudio(), getRenderedLoopBuffer(), renderedLoopFrom);
    }

    /** A record of the sample as it is now (message thread). */
    static PlaybackSample fromModel (const SampleModel& sample);
};

/** An immutable list of records for the live sampler, built from the main window's sample list. */
using PlaybackSampleList = std::vector<PlaybackSample>;
