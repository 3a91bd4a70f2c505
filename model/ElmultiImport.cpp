#include "model/ElmultiImport.h"

#include "model/AudioFileLoading.h"
#include "model/ExportNames.h"
#include "model/NoteNames.h"
#include "model/RegularFile.h"
#include "model/SmplChunk.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <unordered_map>
#include <vector>

namespace
{
struct ResolvedSlot
{
    juce::File file;
    int pitch = 60;
    int64_t trimStart = 0;
    std::optional<int64_t> trimEnd;
    std::optional<int> velocity;
    std::optional<int> roundRobinIndex;
    std::optional<int64_t> loopStart, loopEnd; // file frames, end inclusive
    bool loopOff = false;
};

/** The distinct layer velocities of each key zone, ascending. */
std::map<int, std::vector<int>> layerVelocitiesByPitch (const std::vector<ResolvedSlot>& slots)
{
    std::map<int, std::vector<int>> byPitch;
    for (const auto& slot : slots)
        if (slot.velocity.has_value())
            byPitch[slot.pitch].push_back (*slot.velocity);
    for (auto& [pitch, velocities] : byPitch)
    {
        std::sort (velocities.begin(), velocities.end());
        velocities.erase (std::unique (velocities.begin(), velocities.end()), velocities.end());
    }
    return byPitch;
}

/** The velocities a layer of a key zone plays: a layer's velocity is the loudest note-on it takes,
    so it plays from just above the next softer layer's velocity up to its own, the softest from 1
    and the loudest up to 127. */
std::pair<int, int> layerVelocityRange (const std::vector<int>& zoneVelocities, int velocity)
{
    const auto at = std::lower_bound (zoneVelocities.begin(), zoneVelocities.end(), velocity);
    const int low = at == zoneVelocities.begin() ? 1 : *(at - 1) + 1;
    const int high = at + 1 == zoneVelocities.end() ? 127 : velocity;
    return { low, high };
}

/** The part of a path text after its last separator of either kind (mappings written on
    Windows use backslashes). */
juce::String fileNamePart (const juce::String& path)
{
    const int slash = std::max (path.lastIndexOfChar ('/'), path.lastIndexOfChar ('\\'));
    return path.substring (slash + 1);
}

/** The slot's audio file: the sample text as an absolute path, then beside the mapping file, then
    a dropped file of the same name. Only regular files count: a FIFO or a device named by a
    shared mapping would block the import. */
std::optional<juce::File> resolveSlotFile (const juce::String& sample, const juce::File& mappingFile,
                                           const std::unordered_map<std::string, juce::File>& dropped)
{
    if (juce::File::isAbsolutePath (sample))
    {
        const juce::File absolute (sample);
        if (isRegularFile (absolute))
            return absolute;
    }

    const auto beside = mappingFile.getParentDirectory().getChildFile (sample);
    if (isRegularFile (beside))
        return beside;

    const auto it = dropped.find (fileNamePart (sample).toLowerCase().toStdString());
    if (it != dropped.end() && isRegularFile (it->second))
        return it->second;

    return std::nullopt;
}

/** For every slot, the trim start of the first later slot of the same file (path compared
    ignoring case) that starts after it. One pass from the back per file: a slot whose start is
    not below a later slot's start hides that later slot from every earlier slot (the nearer
    slot qualifies whenever the farther one does), so each file keeps a stack of candidates.
    A slot's own trim start serves as its threshold even where the decoded length later clamps
    its start: past the file's end every following start lies past the end too, which limits the
    slot the same way as no following start. */
std::vector<std::optional<int64_t>> findNextStarts (const std::vector<ResolvedSlot>& slots)
{
    std::vector<std::optional<int64_t>> result (slots.size());
    std::unordered_map<juce::String, std::vector<int64_t>> candidates;
    for (size_t i = slots.size(); i-- > 0;)
    {
        auto& stack = candidates[slots[i].file.getFullPathName().toLowerCase()];
        const int64_t start = slots[i].trimStart;
        while (! stack.empty() && stack.back() <= start)
            stack.pop_back();
        if (! stack.empty())
            result[i] = stack.back();
        stack.push_back (start);
    }
    return result;
}

float peakOver (const juce::AudioBuffer<float>& audio, int start, int end)
{
    float peak = 0.0f;
    for (int ch = 0; ch < audio.getNumChannels(); ++ch)
    {
        const auto* data = audio.getReadPointer (ch);
        for (int i = start; i < end; ++i)
            peak = std::max (peak, std::abs (data[i]));
    }
    return peak;
}

/** Peaks of fixed blocks of a pooled file, so the peak up to a slice's limit (often the rest of
    the file) costs two partial blocks and a walk over block peaks instead of every frame. */
class BlockPeaks
{
public:
    explicit BlockPeaks (const juce::AudioBuffer<float>& a) : audio (a)
    {
        const int frames = audio.getNumSamples();
        peaks.reserve ((size_t) (frames / blockSize + 1));
        for (int first = 0; first < frames; first += blockSize)
            peaks.push_back (peakOver (audio, first, std::min (frames, first + blockSize)));
    }

    float operator() (int start, int end) const
    {
        const int firstWhole = (start + blockSize - 1) / blockSize;
        const int lastWhole = end / blockSize; // blocks [firstWhole, lastWhole) lie inside
        if (firstWhole >= lastWhole)
            return peakOver (audio, start, end);
        float peak = std::max (peakOver (audio, start, firstWhole * blockSize), peakOver (audio, lastWhole * blockSize, end));
        for (int b = firstWhole; b < lastWhole; ++b)
            peak = std::max (peak, peaks[(size_t) b]);
        return peak;
    }

private:
    static constexpr int blockSize = 4096;
    const juce::AudioBuffer<float>& audio;
    std::vector<float> peaks;
};
} // namespace

float windowRms (const juce::AudioBuffer<float>& audio, int64_t a, int64_t b)
{
    const int64_t first = std::max<int64_t> (a, 0);
    const int64_t last = std::max<int64_t> (b, first + 1);
    const int channels = audio.getNumChannels();
    const int64_t available = std::min<int64_t> (last, audio.getNumSamples());

    double sum = 0.0;
    if (channels > 0)
    {
        for (int64_t i = first; i < available; ++i)
        {
            double mono = 0.0;
            for (int ch = 0; ch < channels; ++ch)
                mono += audio.getReadPointer (ch)[i];
            mono /= channels;
            sum += mono * mono;
        }
    }
    return (float) std::sqrt (sum / (double) (last - first));
}

namespace
{
/** refineSliceEnd with the peak over [start, limit) taken from peakOf. */
template <typename PeakOf>
int64_t refineSliceEndWith (const juce::AudioBuffer<float>& audio, int64_t start, int64_t end, int64_t limit, const PeakOf& peakOf)
{
    const int64_t frames = audio.getNumSamples();
    if (frames <= 1)
        return 1;

    start = std::clamp<int64_t> (start, 0, frames - 1);
    limit = std::clamp<int64_t> (limit, start + 1, frames);
    end = std::clamp<int64_t> (end, start + 1, limit);

    // A slice that already reaches its limit cannot grow: the result is its end whatever its sound.
    if (end >= limit || limit - start <= 512 || end - start <= 128)
        return end;

    const float peak = peakOf ((int) start, (int) limit);
    if (peak <= 1.0e-7f)
        return end;

    const float threshold = std::max (peak * 0.035f, 0.00002f);
    if (windowRms (audio, std::max (start, end - 256), end) <= threshold)
        return end; // the slice already ends quietly

    constexpr int64_t window = 256, step = 64;
    int quietInARow = 0;
    bool soundAfterEnd = false;
    int64_t newEnd = end;
    for (int64_t w = end; w + window <= limit; w += step)
    {
        newEnd = w + window;
        if (windowRms (audio, w, w + window) <= threshold)
        {
            if (++quietInARow == 4)
                break;
        }
        else
        {
            quietInARow = 0;
            soundAfterEnd = true;
        }
    }

    // A note that is loud at its end but followed only by quiet was not cut off: it simply stops
    // there (a sustained note in a pool of our own exports, with silence between the notes).
    // Growing it would only add silence, and add it again on every export and import.
    if (newEnd > end && ! soundAfterEnd)
        return end;

    if (limit > end)
        return std::clamp<int64_t> (newEnd, end + 1, limit);
    return end;
}
} // namespace

int64_t refineSliceEnd (const juce::AudioBuffer<float>& audio, int64_t start, int64_t end, int64_t limit)
{
    return refineSliceEndWith (audio, start, end, limit, [&] (int a, int b) { return peakOver (audio, a, b); });
}

namespace
{
std::optional<ElmultiImportResult> importMapping (const juce::File& mappingFile,
                                                  const juce::Array<juce::File>& droppedFiles,
                                                  juce::String& error)
{
    const auto mapping = parseElmultiMapping (mappingFile.getFullPathName(), error);
    if (! mapping.has_value())
        return std::nullopt;

    std::unordered_map<std::string, juce::File> dropped;
    for (const auto& f : droppedFiles)
    {
        const auto ext = f.getFileExtension().toLowerCase();
        if (isRegularFile (f) && (ext == ".wav" || ext == ".aif" || ext == ".aiff" || ext == ".flac"))
            dropped[f.getFileName().toLowerCase().toStdString()] = f;
    }

    ElmultiImportResult result;
    result.sliceImport = std::any_of (mapping->slots.begin(), mapping->slots.end(),
                                      [] (const ElmultiSlot& s) { return s.trimStart >= 1 || s.trimEnd.has_value(); });

    std::vector<ResolvedSlot> resolved;
    resolved.reserve (mapping->slots.size());
    for (const auto& slot : mapping->slots)
    {
        const auto file = resolveSlotFile (slot.sample, mappingFile, dropped);
        if (! file.has_value())
        {
            error = "Sample from .elmulti not found: " + slot.sample;
            return std::nullopt;
        }
        ResolvedSlot r;
        r.file = *file;
        r.pitch = std::clamp (slot.pitch, 0, 127);
        r.trimStart = std::max<int64_t> (0, slot.trimStart);
        r.trimEnd = slot.trimEnd;
        r.velocity = slot.velocity;
        r.roundRobinIndex = slot.roundRobinIndex;
        r.loopStart = slot.loopStart;
        r.loopEnd = slot.loopEnd;
        r.loopOff = slot.loopOff;
        resolved.push_back (r);
    }

    const auto nextStarts = findNextStarts (resolved);
    const auto layerVelocities = layerVelocitiesByPitch (resolved);

    // A pooled file is decoded once however many slots cut from it, and dropped after its last
    // slot: a mapping of many whole files would otherwise hold every source beside every copy.
    // Slots that cut the same range of the same file share one buffer, and a slot that takes a
    // whole file shares the decoded buffer itself.
    struct SourceAudio
    {
        DecodedAudioFile facts; // without its audio, which lives in `audio`
        SharedAudioBuffer audio;
        std::map<std::pair<int64_t, int>, SharedAudioBuffer> slices;
        std::unique_ptr<BlockPeaks> peaks; // built when the first slice of the file is refined
        std::optional<WavSmplLoop> smplLoop; // the file's own loop, in file frames
    };
    std::unordered_map<std::string, SourceAudio> decodedFiles;
    int64_t sliceBytes = 0;
    std::unordered_map<std::string, size_t> lastSlotOfFile;
    for (size_t index = 0; index < resolved.size(); ++index)
        lastSlotOfFile[resolved[index].file.getFullPathName().toStdString()] = index;

    for (size_t index = 0; index < resolved.size(); ++index)
    {
        const auto& slot = resolved[index];
        const auto key = slot.file.getFullPathName().toStdString();
        auto cached = decodedFiles.find (key);
        if (cached == decodedFiles.end())
        {
            juce::String decodeError;
            auto decoded = decodeAudioFile (slot.file, decodeError, false);
            if (! decoded.has_value())
            {
                error = "Failed to read source sample for .elmulti: " + decodeError;
                return std::nullopt;
            }
            SourceAudio source;
            source.audio = std::move (decoded->audio);
            decoded->audio = {};
            source.facts = std::move (*decoded);
            if (source.facts.format == "wav")
                source.smplLoop = readWavSmplLoop (slot.file);
            cached = decodedFiles.emplace (key, std::move (source)).first;
        }
        auto& source = cached->second;
        const auto& decoded = source.facts;
        const auto& audio = source.audio.get();
        const int64_t length = decoded.lengthInSamples;

        const int64_t start = std::clamp<int64_t> (slot.trimStart, 0, length - 1);

        // The slot ends where the next later slot of the same file starts, when one starts after it.
        const auto nextStart = nextStarts[index];

        int64_t limit = length, end = length;
        if (slot.trimEnd.has_value() && *slot.trimEnd > start)
        {
            limit = (nextStart.has_value() && start < *nextStart && *nextStart < length) ? *nextStart : length;
            end = std::min (*slot.trimEnd, limit);
        }
        else if (nextStart.has_value())
        {
            limit = end = std::min (*nextStart, length);
        }
        end = std::max (end, start + 1);

        if (result.sliceImport)
        {
            if (source.peaks == nullptr)
                source.peaks = std::make_unique<BlockPeaks> (audio);
            end = refineSliceEndWith (audio, start, end, limit, *source.peaks);
        }

        const int frames = (int) std::max<int64_t> (1, end - start);

        SampleModel sample;
        sample.sourceFile = slot.file;
        sample.format = decoded.format;
        sample.sampleRate = decoded.sampleRate;
        sample.numberOfChannels = decoded.numChannels;
        sample.length = frames;
        if (start == 0 && frames == audio.getNumSamples())
        {
            sample.audio = source.audio;
        }
        else
        {
            auto& slice = source.slices[{ start, frames }];
            if (slice.getNumSamples() != frames)
            {
                // Slots listed against the grain of their file each run to its end; a mapping of
                // thousands of them would otherwise copy the file thousands of times.
                sliceBytes += (int64_t) audio.getNumChannels() * frames * (int64_t) sizeof (float);
                if (sliceBytes > decodedAudioBudgetBytes)
                {
                    error = "Failed to read source sample for .elmulti: Failed to read audio data: " + slot.file.getFullPathName();
                    return std::nullopt;
                }
                juce::AudioBuffer<float> cut (audio.getNumChannels(), frames);
                for (int ch = 0; ch < audio.getNumChannels(); ++ch)
                    cut.copyFrom (ch, 0, audio, ch, (int) start, frames);
                slice = std::move (cut);
            }
            sample.audio = slice;
        }
        sample.rootNote = slot.pitch;
        if (slot.velocity.has_value())
        {
            sample.autosampleVelocity = *slot.velocity;
            const auto range = layerVelocityRange (layerVelocities.at (slot.pitch), *slot.velocity);
            sample.importVelocityLow = range.first;
            sample.importVelocityHigh = range.second;
        }
        if (slot.roundRobinIndex.has_value())
            sample.autosampleRoundRobinIndex = *slot.roundRobinIndex;
        sample.autosampleSustainSamples = std::max (0, frames - 1);
        sample.autosampleLockedOutputSamples = 0;
        sample.includeInExport = true;

        // The slot's loop as the mapping writes it (last frame inclusive), else the WAV's own smpl
        // loop; both count frames of the file, so they move with the slot's start. A loop that
        // does not lie wholly inside the slot belongs to another slice of the file. loop-mode 'Off'
        // means no loop, whether or not the slot writes points (its WAV's loop included). The
        // points are checked against the slot before any arithmetic: the file may say anything
        // up to 2^63 - 1.
        std::optional<std::pair<int64_t, int64_t>> fileLoop; // [start, end) in file frames
        if (slot.loopOff)
        {
        }
        else if (slot.loopStart.has_value() && slot.loopEnd.has_value())
        {
            if (*slot.loopEnd < std::numeric_limits<int64_t>::max())
                fileLoop = std::make_pair (*slot.loopStart, *slot.loopEnd + 1);
        }
        else if (source.smplLoop.has_value())
        {
            fileLoop = std::make_pair ((int64_t) source.smplLoop->loopStart, (int64_t) source.smplLoop->loopEnd);
        }
        if (fileLoop.has_value() && fileLoop->first >= start && fileLoop->second > fileLoop->first
            && fileLoop->second - start <= frames)
        {
            const int64_t loopStart = fileLoop->first - start, loopEnd = fileLoop->second - start;
            if (loopEnd - loopStart >= 3)
            {
                sample.loopStart = loopStart;
                sample.loopEnd = loopEnd;
                sample.hasExistingLoop = true;
            }
        }

        auto head = slot.file.getFileNameWithoutExtension().trim();
        if (head.isEmpty())
            head = "slice";
        // A file named for the slot's note keeps its name: a note after its round-robin token
        // ("Pad_C3_v1_rr1 c3") would hide that token, and the layer number before it would read
        // as a velocity.
        if (parseNoteFromName (head, true) != std::optional<int> (slot.pitch))
            head << " " << midiNoteNameLower (slot.pitch, true);
        sample.fileName = head + "." + decoded.format;

        result.samples.push_back (std::move (sample));
        if (lastSlotOfFile[key] == index)
            decodedFiles.erase (cached);
    }

    result.presetName = sanitizeFileName (mapping->name);
    if (result.presetName.isEmpty())
        result.presetName = sanitizeFileName (mappingFile.getFileNameWithoutExtension());

    return result;
}
} // namespace

std::optional<ElmultiImportResult> importElmultiFile (const juce::File& mappingFile,
                                                      const juce::Array<juce::File>& droppedFiles,
                                                      juce::String& error)
{
    try
    {
        return importMapping (mappingFile, droppedFiles, error);
    }
    catch (...)
    {
        // Cutting many slices out of a large pooled file can run out of memory.
        error = "Failed to read source sample for .elmulti: Failed to read audio data: " + mappingFile.getFullPathName();
        return std::nullopt;
    }
}
