/*
 * Finds two samples whose file names differ only in a left or right suffix and folds them into one
 * stereo sample. mergeMonoLeftRightPairs puts two samples at a time to canPair, then lets
 * mergePair build the stereo audio in the one that holds the left side. The right one is only
 * marked, and drops out when the vector is rebuilt at the end. Names are matched in lower case,
 * while the merged file name keeps the case of the left one. Loops are clamped to the common
 * length before they are combined.
 */
#include "model/StereoPairing.h"

#include "model/CodePoints.h"

#include <cmath>

namespace
{
// The suffixes are lower-case and endsWith respects case, so a name has to be lowered before it is
// tested against them.
struct SideSuffix
{
    const char* suffix;
    LeftRightSide side;
};

// Tested in this order: the first suffix a name ends with gives its side.
const SideSuffix sideSuffixes[] = {
    { "-left", LeftRightSide::left },   { "-right", LeftRightSide::right },
    { "_left", LeftRightSide::left },   { "_right", LeftRightSide::right },
    { ".left", LeftRightSide::left },   { ".right", LeftRightSide::right },
    { " left", LeftRightSide::left },   { " right", LeftRightSide::right },
    { " (l)", LeftRightSide::left },    { " (r)", LeftRightSide::right },
    { " l", LeftRightSide::left },      { " r", LeftRightSide::right },
    { "_l", LeftRightSide::left },      { "_r", LeftRightSide::right },
    { ".l", LeftRightSide::left },      { ".r", LeftRightSide::right },
    { "-l", LeftRightSide::left },      { "-r", LeftRightSide::right },
};

bool hasLoop (const SampleModel& s) noexcept { return s.hasExistingLoop && s.loopStart < s.loopEnd; }

/** Channel 0 of `source` as `numFrames` frames of channel `destChannel` (silence when flagged silent). */
void copyFirstChannel (juce::AudioBuffer<float>& dest, int destChannel, const juce::AudioBuffer<float>& source, int numFrames)
{
    // A new juce::AudioBuffer leaves its samples unset, so the silent case must write zeros rather
    // than skip the copy.
    if (source.hasBeenCleared() || source.getNumChannels() < 1)
        dest.clear (destChannel, 0, numFrames);
    else
        dest.copyFrom (destChannel, 0, source, 0, 0, numFrames);
}
} // namespace

LeftRightSide leftRightSuffixSide (const juce::String& name)
{
    const auto trimmed = name.trim();
    if (trimmed.isEmpty())
        return LeftRightSide::none;
    for (const auto& entry : sideSuffixes)
        if (trimmed.endsWith (entry.suffix))
            return entry.side;
    return LeftRightSide::none;
}

juce::String stripLeftRightSuffix (const juce::String& name, LeftRightSide side)
{
    const auto trimmed = name.trim();
    if (side == LeftRightSide::none)
        return trimmed;
    const auto lower = toLowerCaseText (trimmed);
    for (const auto& entry : sideSuffixes)
    {
        // The suffix is matched on the lowered copy but cut from the original: "Kick (L)" matches
        // " (l)", loses 4 characters and becomes "Kick".
        if (entry.side != side || ! lower.endsWith (entry.suffix))
            continue;
        const int suffixLength = (int) std::strlen (entry.suffix);
        return trimmed.dropLastCharacters (suffixLength).trimEnd();
    }
    return trimmed;
}

bool isDualMonoStereo (const SampleModel& sample)
{
    const auto& audio = sample.audio;
    const int frames = audio.getNumSamples();
    if (sample.numberOfChannels != 2 || audio.getNumChannels() < 2 || frames < 8)
        return false;
    const auto* left = audio.getReadPointer (0);
    const auto* right = audio.getReadPointer (1);
    // Below 4096 frames the step is 1 and each frame is compared. For 100000 frames it is 48, so
    // 2084 frames are read.
    const int step = juce::jmax (1, frames / 2048);
    for (int k = 0; k < frames; k += step)
        if (std::abs (left[k] - right[k]) > 1.0e-5f)
            return false;
    return true;
}

void collapseDualMonoToMono (SampleModel& sample)
{
    if (sample.numberOfChannels != 2 || ! isDualMonoStereo (sample))
        return;
    const int frames = sample.audio.getNumSamples();
    juce::AudioBuffer<float> mono (1, frames);
    copyFirstChannel (mono, 0, sample.audio, frames);
    // Assigning a new buffer leaves the old storage untouched for other copies of the sample that
    // still share it.
    sample.audio = std::move (mono);
    sample.renderedLoopBuffer.reset();
    sample.numberOfChannels = 1;
}

void clampLoopToLength (int length, SampleModel& sample)
{
    if (! sample.hasExistingLoop || sample.loopEnd <= sample.loopStart)
        return;
    // For a length of at least 2 the start ends up in 0..length - 2 and the end at least two
    // frames after it. With length 100, a loop of 99..250 becomes 98..100.
    const int64_t s = sample.loopStart < 0 ? 0 : juce::jmin<int64_t> (sample.loopStart, (int64_t) length - 2);
    const int64_t e = sample.loopEnd < s + 2 ? s + 2 : juce::jmin<int64_t> (sample.loopEnd, length);
    sample.loopStart = s;
    sample.loopEnd = e;
    // With length 1 and a start of 0, the start comes out as -1, and the loop is dropped here.
    if (e <= s + 1 || s < 0)
    {
        sample.hasExistingLoop = false;
        sample.loopStart = 0;
        sample.loopEnd = 0;
    }
}

namespace
{
bool isMonoOrDualMono (const SampleModel& s) { return s.numberOfChannels == 1 || isDualMonoStereo (s); }

/** The source file's name without extension, trimmed, and its side. */
struct PairName
{
    juce::String name;
    LeftRightSide side = LeftRightSide::none;
};

PairName pairNameOf (const SampleModel& s)
{
    PairName result;
    result.name = s.sourceFile.getFileNameWithoutExtension().trim();
    result.side = leftRightSuffixSide (toLowerCaseText (result.name));
    return result;
}

bool canPair (const SampleModel& a, const SampleModel& b, bool exsSources)
{
    if (a.importExsSource != exsSources || b.importExsSource != exsSources
        || std::abs (a.sampleRate - b.sampleRate) > 0.5)
        return false;
    if (exsSources && (a.rootNote != b.rootNote || a.autosampleVelocity != b.autosampleVelocity))
        return false;

    const auto nameA = pairNameOf (a);
    const auto nameB = pairNameOf (b);
    if (nameA.side == LeftRightSide::none || nameB.side == LeftRightSide::none || nameA.side == nameB.side)
        return false;
    const auto stemA = toLowerCaseText (stripLeftRightSuffix (nameA.name, nameA.side));
    const auto stemB = toLowerCaseText (stripLeftRightSuffix (nameB.name, nameB.side));
    // A name that is nothing but a suffix, such as "-L", leaves an empty stem; without this test
    // it would pair with any "-R".
    if (stemA.isEmpty() || stemA != stemB)
        return false;

    // Every pair of an import is asked, and the loader turns each mono file into dual mono, so
    // the scan of the audio comes last, after the names have ruled out almost every pair.
    return isMonoOrDualMono (a) && isMonoOrDualMono (b);
}

/** Merges right into left; false (with both already collapsed) when the audio is too short. */
bool mergePair (SampleModel& left, SampleModel& right)
{
    collapseDualMonoToMono (left);
    collapseDualMonoToMono (right);

    // The shorter side sets the length, and the tail of the longer one is cut off.
    const int frames = juce::jmin (left.audio.getNumSamples(), right.audio.getNumSamples());
    if (frames < 2)
        return false;

    juce::AudioBuffer<float> stereo (2, frames);
    copyFirstChannel (stereo, 0, left.audio, frames);
    copyFirstChannel (stereo, 1, right.audio, frames);
    left.audio = std::move (stereo);
    left.renderedLoopBuffer.reset();
    left.numberOfChannels = 2;
    left.length = frames;
    // Each side was levelled on its own: the pair's recording level sits between the two.
    left.importLevelGain = std::sqrt (left.importLevelGain * right.importLevelGain);

    clampLoopToLength (frames, left);
    // The right sample is about to be dropped, but its loop may still be carried over below, so it
    // must fit the new length as well.
    clampLoopToLength (frames, right);

    const bool leftHadLoop = hasLoop (left);
    const bool rightHadLoop = hasLoop (right);
    if (leftHadLoop && rightHadLoop)
    {
        const auto start = juce::jmax (left.loopStart, right.loopStart);
        const auto end = juce::jmin (left.loopEnd, right.loopEnd);
        // Two loops are narrowed to their overlap: 1000..5000 and 1200..4800 give 1200..4800. If
        // fewer than three frames overlap, the left loop stays as it is.
        if (start + 2 < end)
        {
            left.loopStart = start;
            left.loopEnd = end;
        }
    }
    else if (rightHadLoop)
    {
        left.loopStart = right.loopStart;
        left.loopEnd = right.loopEnd;
        left.hasExistingLoop = right.hasExistingLoop;
        clampLoopToLength (frames, left);
    }

    const auto leftName = left.sourceFile.getFileNameWithoutExtension().trim();
    left.fileName = stripLeftRightSuffix (leftName, LeftRightSide::left) + left.sourceFile.getFileExtension();
    left.importExsSliceStartInSource = 0;
    return true;
}
} // namespace

int mergeMonoLeftRightPairs (std::vector<SampleModel>& samples, std::size_t first, bool exsSources)
{
    if (first >= samples.size())
        return 0;

    // Erasing during the scan would shift the indices and break the references to the two samples,
    // so the right halves are only marked.
    std::vector<bool> removed (samples.size(), false);
    int merged = 0;
    for (std::size_t i = first; i < samples.size(); ++i)
    {
        if (removed[i])
            continue;
        for (std::size_t j = i + 1; j < samples.size(); ++j)
        {
            if (removed[j] || ! canPair (samples[i], samples[j], exsSources))
                continue;
            // Either half may come first. With the right one at index 3 and the left one at 5, the
            // stereo sample stays at 5 and index 3 is marked.
            const bool iIsLeft = pairNameOf (samples[i]).side == LeftRightSide::left;
            auto& left = iIsLeft ? samples[i] : samples[j];
            auto& right = iIsLeft ? samples[j] : samples[i];
            // A pair too short to merge leaves both samples in the list, and the search goes on
            // with the next candidate.
            if (! mergePair (left, right))
                continue;
            removed[iIsLeft ? j : i] = true;
            ++merged;
            break;
        }
    }

    std::vector<SampleModel> kept;
    kept.reserve (samples.size());
    for (std::size_t k = 0; k < samples.size(); ++k)
        if (k < first || ! removed[k])
            kept.push_back (std::move (samples[k]));
    samples = std::move (kept);
    return merged;
}
