#pragma once

// Decoded audio is shared, never copied behind anyone's back. A SampleModel is copied freely (the
// undo history, loop-job requests, the playback engine's records), and every copy shares one
// immutable buffer. Whoever needs different audio either asks for a private copy with edit()
// (copied only while others still share the storage) or assigns a whole new buffer; storage that
// another holder can see is never written. That is what lets the audio thread and the workers
// read a buffer while the message thread edits "the same" sample.

#include <juce_audio_basics/juce_audio_basics.h>

#include <memory>

class SharedAudioBuffer
{
public:
    using Buffer = juce::AudioBuffer<float>;

    SharedAudioBuffer() = default;
    SharedAudioBuffer (Buffer&& b) : storage (std::make_shared<Buffer> (std::move (b))) {}
    SharedAudioBuffer (const Buffer& b) : storage (std::make_shared<Buffer> (b)) {}
    SharedAudioBuffer (int numChannels, int numSamples) : storage (std::make_shared<Buffer> (numChannels, numSamples)) {}

    SharedAudioBuffer (const SharedAudioBuffer&) = default;
    SharedAudioBuffer (SharedAudioBuffer&&) noexcept = default;
    SharedAudioBuffer& operator= (const SharedAudioBuffer&) = default;
    SharedAudioBuffer& operator= (SharedAudioBuffer&&) noexcept = default;

    SharedAudioBuffer& operator= (Buffer&& b)
    {
        storage = std::make_shared<Buffer> (std::move (b));
        return *this;
    }
    SharedAudioBuffer& operator= (const Buffer& b)
    {
        storage = std::make_shared<Buffer> (b);
        return *this;
    }

    /** The audio for reading (an empty buffer when there is none). */
    const Buffer& get() const noexcept { return storage != nullptr ? *storage : emptyBuffer(); }
    operator const Buffer&() const noexcept { return get(); }

    /** A buffer only this holder sees: copied first while the storage is shared. */
    Buffer& edit()
    {
        if (storage == nullptr)
            storage = std::make_shared<Buffer>();
        else if (storage.use_count() > 1)
            storage = std::make_shared<Buffer> (*storage);
        return *storage;
    }

    /** Shared ownership for readers that must keep the audio alive on their own (the playback
        engine's records). */
    std::shared_ptr<const Buffer> share() const noexcept { return storage; }

    bool sharesStorageWith (const SharedAudioBuffer& other) const noexcept
    {
        return storage != nullptr && storage == other.storage;
    }

    void reset() noexcept { storage.reset(); }

    // The read members callers use most, so existing code reads the same.
    int getNumChannels() const noexcept { return get().getNumChannels(); }
    int getNumSamples() const noexcept { return get().getNumSamples(); }
    const float* getReadPointer (int channel) const noexcept { return get().getReadPointer (channel); }
    const float* getReadPointer (int channel, int sampleIndex) const noexcept { return get().getReadPointer (channel, sampleIndex); }
    float getSample (int channel, int sampleIndex) const noexcept { return get().getSample (channel, sampleIndex); }
    const float* const* getArrayOfReadPointers() const noexcept { return get().getArrayOfReadPointers(); }
    float getMagnitude (int channel, int startSample, int numSamples) const noexcept { return get().getMagnitude (channel, startSample, numSamples); }
    float getMagnitude (int startSample, int numSamples) const noexcept { return get().getMagnitude (startSample, numSamples); }
    float getRMSLevel (int channel, int startSample, int numSamples) const noexcept { return get().getRMSLevel (channel, startSample, numSamples); }

private:
    static const Buffer& emptyBuffer() noexcept
    {
        static const Buffer empty;
        return empty;
    }

    std::shared_ptr<Buffer> storage;
};
