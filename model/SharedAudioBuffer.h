#pragma once

// Decoded audio is shared, never copied behind anyone's back. A SampleModel is copied freely (the
// undo history, loop-job requests, the playback engine's records), and every copy shares one
// immutable buffer. Whoever needs different audio either asks for a private copy with edit()
// (copied only while others still share the storage) or assigns a whole new buffer; storage that
// another holder can see is never written. That is what lets the audio thread and the workers
// read a buffer while the message thread edits "the same" sample.
//
// The samples of a set are held for minutes and let go of together (a new session, a replaced
// list): hundreds of MB at once. Held in the allocator's heaps, that memory would go back to the
// system in one trim while the thread that frees it holds the heap's lock, and every thread that
// allocates meanwhile (the message thread in its layout and paint) would wait for it. So each
// buffer of more than a few pages lives in pages mapped for it alone, which the last holder hands
// back without any lock of the allocator (kept warm for the next buffers up to a bound, returned
// to the system beyond it). A buffer from edit() keeps its size: to change the size, assign a new
// buffer (a resize would move the samples into the heap and hold the pages until the buffer goes).

#include <juce_audio_basics/juce_audio_basics.h>

#include <memory>

class SharedAudioBuffer
{
public:
    using Buffer = juce::AudioBuffer<float>;

    SharedAudioBuffer() = default;
    /** Takes the samples (copied into pages of their own when the buffer is large). */
    SharedAudioBuffer (Buffer&& b) : storage (adopt (std::move (b))) {}
    SharedAudioBuffer (const Buffer& b) : storage (copyOf (b)) {}
    /** A new buffer of silence. */
    SharedAudioBuffer (int numChannels, int numSamples) : storage (allocate (numChannels, numSamples)) {}

    /** A new buffer with frames [from, from + count) of every channel of `source`. */
    static SharedAudioBuffer copyOfFrames (const Buffer& source, int from, int count);

    SharedAudioBuffer (const SharedAudioBuffer&) = default;
    SharedAudioBuffer (SharedAudioBuffer&&) noexcept = default;
    SharedAudioBuffer& operator= (const SharedAudioBuffer&) = default;
    SharedAudioBuffer& operator= (SharedAudioBuffer&&) noexcept = default;

    SharedAudioBuffer& operator= (Buffer&& b)
    {
        storage = adopt (std::move (b));
        return *this;
    }
    SharedAudioBuffer& operator= (const Buffer& b)
    {
        storage = copyOf (b);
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
            storage = copyOf (*storage);
        return *storage;
    }

    /** Shared ownership for readers that must keep the audio alive on their own (the playback
        engine's records). */
    std::shared_ptr<const Buffer> share() const noexcept { return storage; }
    /** Holds again storage that share() handed out (a render found alive through a weak
        reference): the same frames, no copy. edit() still copies while anyone else holds them. */
    static SharedAudioBuffer sharing (std::shared_ptr<const Buffer> held) noexcept
    {
        return SharedAudioBuffer (std::const_pointer_cast<Buffer> (std::move (held)));
    }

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

    /** Buffers of at least this many bytes get pages of their own. */
    static constexpr size_t ownPagesFromBytes = 64 * 1024;

    /** Hands back to the system the pages kept warm for the next buffers: for when a whole set was
        let go of and no run of new buffers follows, so an idle program does not hold them. It
        unmaps, which can take a while for many pages: call it off the message thread. */
    static void releaseKeptPages();
    /** The bytes of the pages kept warm for the next buffers. */
    static size_t keptPageBytes();

private:
    explicit SharedAudioBuffer (std::shared_ptr<Buffer> made) noexcept : storage (std::move (made)) {}

    static std::shared_ptr<Buffer> allocate (int numChannels, int numSamples);
    static std::shared_ptr<Buffer> copyOf (const Buffer& b);
    static std::shared_ptr<Buffer> adopt (Buffer&& b);

    static const Buffer& emptyBuffer() noexcept
    {
        static const Buffer empty;
        return empty;
    }

    std::shared_ptr<Buffer> storage;
};
