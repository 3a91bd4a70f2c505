#pragma once

// The loop engine's public contract: the options of one search, its result, the candidate list,
// the three placement rules and the engine class with its searches and renderers.
//
// Threads: every search and render here runs synchronously on the caller's thread, reads only its
// arguments and takes no locks, so any number of worker threads may search at once, with their own
// engine or a shared one. The memory of placed loops is the exception: workers of an import write
// it and workers of a later Find loop read it, under one short lock that guards only its records.
// The caller keeps the buffer alive and unchanged during the call. The only asynchronous entry
// point, findLoopPointsAsync, copies what it needs onto the engine's pool and delivers its result
// on the message thread.

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace corvanta
{
/** The options of one loop search: a plain record, copied by value and filled field by field. */
struct FindLoopOptions
{
    /** Int-sized; the values are stored in sessions as "flux", "xray" and "helix". */
    enum class Algorithm : int
    {
        Flux = 0,
        Xray = 1,
        Helix = 2
    };

    float correlationWeight = 0.7f;           ///< weight of X-ray's multi-scale seam correlation
    std::optional<int> rootNote;              ///< MIDI root note (0..127 gives a period)
    std::optional<int> regionStart;           ///< first sample of the search region
    std::optional<int> regionEnd;             ///< latest loop end of the search region
    std::optional<int> loopStartHint;         ///< loop start of a guided search
    std::optional<int> loopEndHint;           ///< loop end of a guided search
    std::optional<int> referenceLoopStart;    ///< Flux: loop start of a reference sample
    std::optional<float> referencePeriod;     ///< Flux: period of that reference (used above 8)
    int helixAssistPercent = 100;             ///< strength of the Helix blend, 0..100
    float searchFraction = 0.1f;              ///< half-width of a guided search, fraction of the hint
    bool refineNearHint = false;              ///< narrows a guided search further
    bool preferLongLoop = false;              ///< asks for a long loop
    bool fitLoopToRegion = true;              ///< re-place an unguided loop inside the region
    Algorithm algorithm = Algorithm::Helix;   ///< which search runs
};

/** The result of one search; every field is zero when created. The loop end is exclusive. */
struct LoopSearchResult
{
    int loopStart = 0;
    int loopEnd = 0;
    int crossfadeSamples = 0;
    float quality = 0.0f;
    float seamCorrelation = 0.0f;
    float correlationConsistency = 0.0f;
    float worstCorrelation = 0.0f;
    float endCorrelation = 0.0f;
    float periodMatch = 0.0f;
    float slopeAgreement = 0.0f;
    float seamStep = 0.0f;
};

/** One alternative loop of findLoopCandidates; score is the quality of the search behind it. */
struct LoopCandidate
{
    int loopStart = 0;
    int loopEnd = 0;
    int crossfadeSamples = 0;
    float score = 0.0f;
};

/** True when both hints are set and the end lies more than 2 samples after the start. */
bool hasValidLoopHint (const FindLoopOptions& options) noexcept;

/** Resolves the options' region against a buffer of numSamples samples.
    Returns (lo, hi) when both bounds are set, numSamples >= 4 and regionEnd > regionStart + moreThan
    (X-ray and Helix search no region of 16 samples or fewer and pass 16):
    lo = clamp(regionStart, 0, n - 2), hi = max(lo + 2, min(regionEnd, n - 1)). */
std::optional<std::pair<int, int>> resolveUsableRegion (const FindLoopOptions& options, int numSamples,
                                                        int moreThan = 2) noexcept;

/** Moves the loop into [lo, hi] and limits the crossfade to half the loop. */
void clampLoopToRegion (LoopSearchResult& result, int lo, int hi) noexcept;

/** Re-places a loop so that it spans the sustain region [regionStart, regionEnd): a minimum span,
    a late enough end and a start not after the start limit. Regions of 32 samples or less are left alone. */
void forceLoopToSustainRegion (LoopSearchResult& result, int regionStart, int regionEnd, bool preferLongLoop) noexcept;

/** Keeps a loop that already fits the sustain region; otherwise forces it, without shortening an
    end that was already late enough. */
void fitLoopToSustainRegion (LoopSearchResult& result, int regionStart, int regionEnd, bool preferLongLoop) noexcept;

class LoopEngine
{
public:
    /** The pool (max(1, numThreads) threads) serves only findLoopPointsAsync, and is started by its
        first call: an engine used only for synchronous searches starts and stops no thread. */
    explicit LoopEngine (int numThreads = 1);
    ~LoopEngine();

    LoopEngine (const LoopEngine&) = delete;
    LoopEngine& operator= (const LoopEngine&) = delete;

    //==============================================================================================
    // Searches. All of them are pure functions of their arguments.

    /** Runs the search the options ask for, then applies the region rules. */
    static LoopSearchResult findBestLoop (const juce::AudioBuffer<float>& buffer, double sampleRate,
                                          const FindLoopOptions& options);

    /** findBestLoop, answered from memory when this thread ran the same search (same options,
        same rate, the same sound sample for sample) among its last few. One note's road asks the
        same guided search several times (the import's re-search, its per-sample search and the
        batch Find loop); the answer cannot differ, so it is found once. A search it runs shares
        with the searches before it what they measured on the same sound (SearchMemo.h). */
    static LoopSearchResult findBestLoopRemembered (const juce::AudioBuffer<float>& buffer, double sampleRate,
                                                    const FindLoopOptions& options);
    /** The same, also handing back the mono mix (mixToMono) the searches of this sound made, when
        one is kept for exactly this sound (else `mix` is left empty): the steps that place the
        answer read the same mix, and a mix of a long note is a large buffer to make anew. */
    static LoopSearchResult findBestLoopRemembered (const juce::AudioBuffer<float>& buffer, double sampleRate,
                                                    const FindLoopOptions& options,
                                                    std::shared_ptr<const std::vector<float>>& mix);
    /** The same for a sample's shared decoded audio (SharedAudioBuffer::share()). Storage that
        another holder can see is never written (SharedAudioBuffer), and the memory holds it while it
        remembers searches of it, so it can neither change nor be freed and its address reused: the
        same storage is the same sound, and its samples need not be copied or compared. Other
        storage is compared sample for sample as above. */
    static LoopSearchResult findBestLoopRemembered (const std::shared_ptr<const juce::AudioBuffer<float>>& sound,
                                                    double sampleRate, const FindLoopOptions& options,
                                                    std::shared_ptr<const std::vector<float>>& mix);
    /** Empties this thread's memory of searches, of what they measured, of recent seam snaps and
        of loop regions, and every thread's memory of placed loops (a benchmark that runs the same
        road again). */
    static void forgetRememberedSearches();

    /** Remembers where a caller placed the loop of its search: `found` is what findBestLoop gave
        for `searched` on this sound, (loopStart, loopEnd) the loop the caller's placement rules
        (windows, phase, seam snap, sustain end, hard-seam mend) made of it. Kept for every thread,
        the latest few hundred. */
    static void rememberPlacedLoop (const juce::AudioBuffer<float>& buffer, double sampleRate,
                                    const FindLoopOptions& searched, const LoopSearchResult& found, int loopStart,
                                    int loopEnd);

    /** The answer for a guided search (`options` with a valid hint) that refines exactly a loop
        remembered by rememberPlacedLoop on this sound (the same samples and rate) with a search of
        the same kind: the same algorithm, root note, seam weight, Helix assist and preference for
        long loops. That search already chose and placed the loop; its result with the placed
        points is returned. None otherwise. */
    static std::optional<LoopSearchResult> placedLoopFor (const juce::AudioBuffer<float>& buffer, double sampleRate,
                                                          const FindLoopOptions& options);

    /** Up to five alternative loops, best first: one search plus four guided re-runs around it. */
    static std::vector<LoopCandidate> findLoopCandidates (const juce::AudioBuffer<float>& buffer, double sampleRate,
                                                          const FindLoopOptions& options);

    /** Queues findLoopCandidates on the pool with copies of the arguments; the callback runs on
        the message thread. */
    void findLoopPointsAsync (const juce::AudioBuffer<float>& buffer, double sampleRate, const FindLoopOptions& options,
                              std::function<void (std::vector<LoopCandidate>)> callback);

    /** Hard-seam search: a loop that plays without a crossfade (crossfadeSamples is always 0). */
    static LoopSearchResult findLoopFlux (const juce::AudioBuffer<float>& buffer, double sampleRate,
                                          const FindLoopOptions& options);

    /** Correlation search, and the base search of the other two. */
    static LoopSearchResult findLoopXray (const juce::AudioBuffer<float>& buffer, double sampleRate,
                                          const FindLoopOptions& options);

    /** X-ray on a mono mix that the caller already made with mixToMono(buffer); gives exactly the
        result of findLoopXray on that buffer. Lets Helix and Flux mix the buffer only once. */
    static LoopSearchResult findLoopXrayOnMix (const std::vector<float>& mono, double sampleRate,
                                               const FindLoopOptions& options);

    /** The default search: feature-matched loop points around an inner X-ray run. */
    static LoopSearchResult findLoopHelix (const juce::AudioBuffer<float>& buffer, double sampleRate,
                                           const FindLoopOptions& options);

    //==============================================================================================
    // Rendering (see LoopRender.h and ReleaseTail.h for the shared helpers).

    /** (fadeOut, fadeIn) at position t (0..1, NaN acts as 1) of a crossfade with the given curve. */
    static std::pair<float, float> crossfadeGains (float t, const juce::String& curveName);

    /** The crossfade length renderCrossfadedLoop will really use with the same values (0 for none). */
    static int effectiveCrossfadeLength (int loopStart, int loopEnd, int requestedCrossfade, int lengthInFrames,
                                         double sampleRate, int rootNote, const juce::String& algorithmTag,
                                         int helixAssistPercent);

    /** A copy of source with the loop's crossfade baked in before the loop end. The tag selects the
        behaviour: "flux" (none), "helix" (assist-length blend by preset), anything else X-ray. */
    static juce::AudioBuffer<float> renderCrossfadedLoop (const juce::AudioBuffer<float>& source, int loopStart,
                                                          int loopEnd, int requestedCrossfade, double sampleRate,
                                                          int rootNote, const juce::String& algorithmTag,
                                                          const juce::String& curveName, int helixAssistPercent,
                                                          int helixBlendPreset);

    /** Rewrites everything after loopEnd of an already rendered loop buffer as a decaying release. */
    static void renderReleaseTail (juce::AudioBuffer<float>& target, const juce::AudioBuffer<float>& source,
                                   int loopStart, int loopEnd, double sampleRate, int rootNote);

private:
    juce::ThreadPool& asyncPool();

    int poolThreads;
    std::mutex poolLock;
    std::unique_ptr<juce::ThreadPool> pool;
};
} // namespace corvanta
