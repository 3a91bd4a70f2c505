#include "model/SharedAudioBuffer.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
 #define CORVANTA_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
 #if __has_feature(address_sanitizer)
  #define CORVANTA_ADDRESS_SANITIZER 1
 #endif
#endif

#if defined(__unix__) || defined(__APPLE__)
 #include <sys/mman.h>
 #include <unistd.h>
 #define CORVANTA_AUDIO_IN_OWN_PAGES 1
#else
 #define CORVANTA_AUDIO_IN_OWN_PAGES 0
#endif

namespace
{
using Buffer = SharedAudioBuffer::Buffer;

/** Channels start on cache lines, as JUCE's own buffers' do. */
size_t framesPerChannelHeld (int numSamples) { return ((size_t) numSamples + 15u) & ~(size_t) 15u; }

size_t bytesOf (int numChannels, int numSamples)
{
    return numChannels > 0 && numSamples > 0 ? (size_t) numChannels * framesPerChannelHeld (numSamples) * sizeof (float) : 0;
}

#if CORVANTA_AUDIO_IN_OWN_PAGES
size_t roundUp (size_t n, size_t step) { return (n + step - 1) / step * step; }

/** A mapping of whole pages. */
struct Pages
{
    void* base = nullptr;
    size_t bytes = 0;
};

/** Where sample buffers get their pages. A buffer of a few MB first touched page by page costs
    thousands of page faults, and on a virtual machine each can cost tens of microseconds: so
    buffers of 2 MB and more are laid on huge pages where the system offers them (their pages
    start on a 2 MB boundary and are rounded up to one when that adds at most a sixteenth), and
    the pages of buffers let go of are kept, up to a bound, for the next buffers to reuse warm. The
    lock is held only to take or give a mapping; mapping, unmapping and zeroing happen outside it. */
class PageKeeper
{
public:
    static PageKeeper& get()
    {
        static auto* keeper = new PageKeeper(); // never destroyed: buffers may outlive static destruction
        return *keeper;
    }

    /** Pages for `bytes`, zeroed when `silent` (fresh pages are). Throws std::bad_alloc. */
    Pages take (size_t bytes, bool silent)
    {
        const size_t wanted = capacityFor (bytes);
        {
            const std::lock_guard<std::mutex> guard (lock);
            // The closest fit that wastes at most a quarter.
            auto best = kept.end();
            for (auto it = kept.begin(); it != kept.end(); ++it)
                if (it->bytes >= wanted && it->bytes <= wanted + wanted / 4 && (best == kept.end() || it->bytes < best->bytes))
                    best = it;
            if (best != kept.end())
            {
                const auto pages = *best;
                kept.erase (best);
                keptBytes -= pages.bytes;
                if (silent)
                    std::memset (pages.base, 0, bytes);
                return pages;
            }
        }
        return map (wanted);
    }

    void give (Pages pages)
    {
        {
            const std::lock_guard<std::mutex> guard (lock);
            if (keepsPages && keptBytes + pages.bytes <= keptAtMostBytes)
            {
                kept.push_back (pages);
                keptBytes += pages.bytes;
                return;
            }
        }
        munmap (pages.base, pages.bytes);
    }

    /** Unmaps every page kept; the lock is held only to take the list. */
    void releaseKept()
    {
        std::vector<Pages> taken;
        {
            const std::lock_guard<std::mutex> guard (lock);
            taken.swap (kept);
            keptBytes = 0;
        }
        for (const auto& pages : taken)
            munmap (pages.base, pages.bytes);
    }

    size_t keptNow()
    {
        const std::lock_guard<std::mutex> guard (lock);
        return keptBytes;
    }

private:
    static constexpr size_t hugeBytes = 2u << 20;
    static constexpr size_t keptAtMostBytes = 64u << 20;
   #if CORVANTA_ADDRESS_SANITIZER
    // Pages handed back go at once: a read of audio after its last holder let go then faults
    // where the sanitizer would otherwise see a buffer in use again.
    static constexpr bool keepsPages = false;
   #else
    static constexpr bool keepsPages = true;
   #endif

    PageKeeper() : pageBytes ((size_t) std::max (4096L, sysconf (_SC_PAGESIZE))) {}

    size_t capacityFor (size_t bytes) const
    {
        bytes = roundUp (bytes, pageBytes);
        if (bytes >= hugeBytes)
            if (const auto whole = roundUp (bytes, hugeBytes); whole - bytes <= bytes / 16)
                return whole;
        return bytes;
    }

    Pages map (size_t bytes) const
    {
        if (bytes < hugeBytes)
        {
            void* base = mmap (nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            if (base == MAP_FAILED)
                throw std::bad_alloc(); // as JUCE's own buffers report it
            return { base, bytes };
        }
        // Mapped a huge page longer, then cut to start on a 2 MB boundary.
        void* raw = mmap (nullptr, bytes + hugeBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (raw == MAP_FAILED)
            throw std::bad_alloc();
        const auto start = (uintptr_t) raw;
        const auto aligned = roundUp ((size_t) start, hugeBytes);
        if (aligned > start)
            munmap (raw, aligned - start);
        if (const auto tail = start + bytes + hugeBytes - (aligned + bytes); tail > 0)
            munmap ((void*) (aligned + bytes), tail);
       #if defined(MADV_HUGEPAGE)
        madvise ((void*) aligned, bytes, MADV_HUGEPAGE); // a hint: without huge pages it maps as before
       #endif
        return { (void*) aligned, bytes };
    }

    const size_t pageBytes;
    std::mutex lock;
    std::vector<Pages> kept;
    size_t keptBytes = 0;
};

/** Samples in pages of their own, seen through a buffer that refers to them. */
struct PagesOfItsOwn
{
    PagesOfItsOwn (int numChannels, int numSamples, bool silent)
        : pages (PageKeeper::get().take (bytesOf (numChannels, numSamples), silent))
    {
        std::vector<float*> channels ((size_t) numChannels);
        for (int ch = 0; ch < numChannels; ++ch)
            channels[(size_t) ch] = static_cast<float*> (pages.base) + (size_t) ch * framesPerChannelHeld (numSamples);
        view = Buffer (channels.data(), numChannels, numSamples);
    }
    ~PagesOfItsOwn()
    {
        view = Buffer();
        PageKeeper::get().give (pages);
    }
    PagesOfItsOwn (const PagesOfItsOwn&) = delete;
    PagesOfItsOwn& operator= (const PagesOfItsOwn&) = delete;

    Pages pages;
    Buffer view;
};

std::shared_ptr<Buffer> inPagesOfItsOwn (int numChannels, int numSamples, bool silent)
{
    auto holder = std::make_shared<PagesOfItsOwn> (numChannels, numSamples, silent);
    return std::shared_ptr<Buffer> (holder, &holder->view);
}
#endif

bool wantsPagesOfItsOwn (int numChannels, int numSamples)
{
    return CORVANTA_AUDIO_IN_OWN_PAGES && bytesOf (numChannels, numSamples) >= SharedAudioBuffer::ownPagesFromBytes;
}

/** A buffer of this shape, its samples to be written by the caller (silent when asked). */
std::shared_ptr<Buffer> makeStorage (int numChannels, int numSamples, bool silent)
{
#if CORVANTA_AUDIO_IN_OWN_PAGES
    if (wantsPagesOfItsOwn (numChannels, numSamples))
        return inPagesOfItsOwn (numChannels, numSamples, silent);
#endif
    auto b = std::make_shared<Buffer> (std::max (0, numChannels), std::max (0, numSamples));
    if (silent)
        b->clear();
    return b;
}
} // namespace

void SharedAudioBuffer::releaseKeptPages()
{
#if CORVANTA_AUDIO_IN_OWN_PAGES
    PageKeeper::get().releaseKept();
#endif
}

size_t SharedAudioBuffer::keptPageBytes()
{
#if CORVANTA_AUDIO_IN_OWN_PAGES
    return PageKeeper::get().keptNow();
#else
    return 0;
#endif
}

std::shared_ptr<Buffer> SharedAudioBuffer::allocate (int numChannels, int numSamples)
{
    return makeStorage (numChannels, numSamples, true);
}

std::shared_ptr<Buffer> SharedAudioBuffer::copyOf (const Buffer& b)
{
    auto copy = makeStorage (b.getNumChannels(), b.getNumSamples(), false);
    for (int ch = 0; ch < b.getNumChannels(); ++ch)
        copy->copyFrom (ch, 0, b, ch, 0, b.getNumSamples());
    return copy;
}

SharedAudioBuffer SharedAudioBuffer::copyOfFrames (const Buffer& source, int from, int count)
{
    jassert (from >= 0 && count >= 0 && from + count <= source.getNumSamples());
    auto copy = makeStorage (source.getNumChannels(), count, false);
    for (int ch = 0; ch < source.getNumChannels(); ++ch)
        copy->copyFrom (ch, 0, source, ch, from, count);
    return SharedAudioBuffer (std::move (copy));
}

std::shared_ptr<Buffer> SharedAudioBuffer::adopt (Buffer&& b)
{
    if (wantsPagesOfItsOwn (b.getNumChannels(), b.getNumSamples()))
    {
        auto copy = copyOf (b);
        const Buffer taken (std::move (b)); // the heap's copy goes now, a buffer's worth at a time
        return copy;
    }
    return std::make_shared<Buffer> (std::move (b));
}
