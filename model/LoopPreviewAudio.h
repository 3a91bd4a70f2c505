#pragma once

// A loop preview differs from its sample only near the loop end: the crossfade baked in before it
// and, with a release tail, everything after it. So a preview keeps just that stretch and reads
// every other frame from the sample's shared audio; these views put the two back together for the
// readers (the playback engine, the waveform, the seam score). Reads through a view give exactly
// the frames of the whole-length render the stretch was cut from.
//
// A view holds plain pointers into buffers it does not own: its owner keeps them alive for as
// long as it reads (the engine's record, the sample on the message thread).

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <cstdint>

/** One channel of a preview: the stretch where it covers a frame, the sample's audio elsewhere. */
class LoopPreviewChannel
{
public:
    LoopPreviewChannel() = default;
    LoopPreviewChannel (const float* base, const float* stretch, int64_t stretchFrom, int64_t stretchTo) noexcept
        : base (base), stretch (stretch), from (stretchFrom), to (stretchTo)
    {
    }

    /** Frame i; the caller keeps i inside the view. */
    float operator[] (int64_t i) const noexcept { return i >= from && i < to ? stretch[i - from] : base[i]; }

private:
    const float* base = nullptr;
    const float* stretch = nullptr;
    int64_t from = 0, to = 0;
};

/** The whole preview of a sample as frames: a plain buffer, or the audio with a stretch laid over it. */
class LoopPreviewAudio
{
public:
    using Buffer = juce::AudioBuffer<float>;

    LoopPreviewAudio() = default;

    /** A view of one plain buffer. */
    explicit LoopPreviewAudio (const Buffer& whole) noexcept : base (&whole), channels (whole.getNumChannels()), frames (whole.getNumSamples()) {}

    /** The preview of `audio` with `rendered` as its render: a whole-length buffer when
        `renderedFrom` is negative, else the stretch that starts at that frame. Without a usable
        render (none, or a stretch that does not fit the audio) the view is the audio alone. */
    static LoopPreviewAudio of (const Buffer& audio, const Buffer& rendered, int64_t renderedFrom) noexcept
    {
        if (rendered.getNumChannels() < 1 || rendered.getNumSamples() < 1)
            return LoopPreviewAudio (audio);
        if (renderedFrom < 0)
        {
            LoopPreviewAudio whole (rendered);
            whole.rendered = true;
            return whole;
        }
        if (rendered.getNumChannels() != audio.getNumChannels() || renderedFrom + rendered.getNumSamples() > audio.getNumSamples())
            return LoopPreviewAudio (audio);
        LoopPreviewAudio v (audio);
        v.stretch = &rendered;
        v.stretchFrom = renderedFrom;
        v.stretchTo = renderedFrom + rendered.getNumSamples();
        v.rendered = true;
        return v;
    }

    int getNumChannels() const noexcept { return channels; }
    int getNumSamples() const noexcept { return (int) frames; }
    int64_t numFrames() const noexcept { return frames; }
    /** True when a render (whole or stretch) is part of the view. */
    bool hasStretch() const noexcept { return rendered; }
    /** True when the view is the sample's audio with a stretch laid over it (not a whole-length
        render): frames outside [stretchStart(), stretchEnd()) are the audio's own. */
    bool isAudioWithStretch() const noexcept { return stretch != nullptr; }
    int64_t stretchStart() const noexcept { return stretch != nullptr ? stretchFrom : 0; }
    int64_t stretchEnd() const noexcept { return stretch != nullptr ? stretchTo : 0; }

    LoopPreviewChannel channel (int ch) const noexcept
    {
        if (base == nullptr || channels < 1)
            return {};
        ch = std::clamp (ch, 0, channels - 1);
        if (stretch == nullptr)
            return { base->getReadPointer (ch), nullptr, 0, 0 };
        return { base->getReadPointer (ch), stretch->getReadPointer (ch), stretchFrom, stretchTo };
    }

private:
    const Buffer* base = nullptr;
    const Buffer* stretch = nullptr;
    int channels = 0;
    int64_t frames = 0;
    int64_t stretchFrom = 0, stretchTo = 0;
    bool rendered = false;
};
