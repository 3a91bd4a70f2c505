#include "session/SessionArchive.h"

#include "base/BoundedText.h"
#include "base/ParallelFor.h"
#include "base/TemporaryFiles.h"
#include "model/AudioFileLoading.h"
#include "model/ExportNames.h"
#include "model/RegularFile.h"
#include "model/ZipArchiveReader.h"
#include "model/ZipArchiveWriter.h"
#include "session/JsonKeys.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <map>
#include <mutex>
#include <tuple>
#include <utility>

namespace
{
// An honest session.json of 10,000 samples with full batch snapshots stays below 20 MB.
constexpr juce::int64 maxSessionJsonBytes = 64 * 1024 * 1024;

/** A session error text with the system's reason after it: "Could not write session archive: the
    disk holding /home/u is full (No space left on device)." */
juce::String withReason (const juce::String& text, const juce::String& reason)
{
    if (reason.isEmpty())
        return text;
    return (text.endsWithChar ('.') ? text.dropLastCharacters (1) : text) + ": " + reason + ".";
}

// Reading a present key: numbers stored as text or doubles are accepted, null reads as 0.
int readInt (const juce::DynamicObject& o, const char* key, int missing) { return keyValueOr (o, key, missing); }
int64_t readInt64 (const juce::DynamicObject& o, const char* key, int64_t missing) { return keyValueOr<juce::int64> (o, key, missing); }
int readIntIn (const juce::DynamicObject& o, const char* key, int missing, int lo, int hi) { return keyValueIn (o, key, missing, lo, hi); }
bool readBool (const juce::DynamicObject& o, const char* key, bool missing) { return keyValueOr (o, key, missing); }

/** The import's level gain: a positive finite factor within 240 dB either way, else 1 (a
    session saved before the key existed, or one holding nonsense). */
double readLevelGain (const juce::DynamicObject& o)
{
    const double gain = keyValueOr (o, "importLevelGain", 1.0);
    return std::isfinite (gain) && gain >= 1.0e-12 && gain <= 1.0e12 ? gain : 1.0;
}

/** The velocity range an imported instrument gave the sample: both ends within 0..127, the low
    one not above the high one; else none (-1, -1), which is also what a session saved before the
    keys existed holds. */
std::pair<int, int> readVelocityRange (const juce::DynamicObject& o)
{
    const int low = keyValueOr (o, "importVelocityLow", -1), high = keyValueOr (o, "importVelocityHigh", -1);
    if (low < 0 || high > 127 || low > high)
        return { -1, -1 };
    return { low, high };
}

juce::String readString (const juce::DynamicObject& o, const char* key)
{
    const auto* v = presentKey (o, key);
    return v != nullptr ? v->toString() : juce::String();
}

/** The loop-mode keys a sample and a loop snapshot share, written in file order. */
template <typename State>
void writeLoopModeKeys (juce::DynamicObject& o, const State& s)
{
    o.setProperty ("crossfadeCurve", s.crossfadeCurve);
    o.setProperty ("fluxMode", s.fluxMode);
    o.setProperty ("helixMode", s.helixMode);
    o.setProperty ("helixAssistPercent", s.helixAssistPercent);
    o.setProperty ("helixBlendPreset", s.helixBlendPreset);
    o.setProperty ("helixManualPending", s.helixManualPending);
}

/** Reads them back; an empty curve becomes `emptyCurve`, missing numbers 0 (not the defaults). */
template <typename State>
void readLoopModeKeys (const juce::DynamicObject& o, State& s, const char* emptyCurve)
{
    const auto curve = readString (o, "crossfadeCurve");
    s.crossfadeCurve = curve.isNotEmpty() ? curve : juce::String (emptyCurve);
    s.fluxMode = readBool (o, "fluxMode", false);
    s.helixMode = readBool (o, "helixMode", false);
    s.helixAssistPercent = readInt (o, "helixAssistPercent", 0);
    s.helixBlendPreset = readInt (o, "helixBlendPreset", 0);
    s.helixManualPending = readBool (o, "helixManualPending", false);
}

/** True when the relative path names a file inside the root: a plain relative UTF-8 path without
    "." or ".." steps, the same rule the archive's entry names follow. */
bool staysInsideRoot (const juce::String& relative, const juce::File& root)
{
    const auto* utf8 = relative.toRawUTF8();
    const auto length = std::strlen (utf8);
    if (relative.endsWithChar ('/') || ! isSafeZipEntryName (utf8, length, 4096))
        return false;
    return root.getChildFile (relative).isAChildOf (root);
}

/** A WAV made in memory: JUCE's writer writes its header, the samples, then seeks back to finish
    the header. The block is the caller's and keeps its size, so one block serves many samples. */
class WavBytesStream final : public juce::OutputStream
{
public:
    WavBytesStream (juce::MemoryBlock& blockIn, size_t& sizeOut) : block (blockIn), size (sizeOut) { size = 0; }

    bool write (const void* data, size_t bytes) override
    {
        if (block.getSize() < position + bytes)
            block.ensureSize (std::max (position + bytes, block.getSize() + block.getSize() / 2), false);
        std::memcpy (static_cast<char*> (block.getData()) + position, data, bytes);
        position += bytes;
        size = std::max (size, position);
        return true;
    }
    juce::int64 getPosition() override { return (juce::int64) position; }
    bool setPosition (juce::int64 newPosition) override
    {
        if (newPosition < 0 || (size_t) newPosition > size)
            return false;
        position = (size_t) newPosition;
        return true;
    }
    void flush() override {}

private:
    juce::MemoryBlock& block;
    size_t& size;
    size_t position = 0;
};

/** The channels and frames a sample's session WAV gets: 1..2 channels, at least one frame. */
std::pair<int, int64_t> sessionWavShape (const SampleModel& sample)
{
    const auto& audio = sample.audio.get();
    const int sourceChannels = audio.getNumChannels();
    const int channels = std::clamp (sourceChannels > 0 ? sourceChannels : std::max (1, sample.numberOfChannels), 1, 2);
    return { channels, std::max (1, audio.getNumSamples()) };
}

// A header JUCE's WAV writer puts before the samples is a few dozen bytes; this bound keeps the
// writer's size checks on the safe side of the reader's.
constexpr juce::int64 sessionWavHeaderBound = 4096;

juce::int64 sessionWavBytesBound (const SampleModel& sample)
{
    const auto [channels, frames] = sessionWavShape (sample);
    return sessionWavHeaderBound + frames * channels * 3;
}

/** One sample's WAV as the session stores it, made into `into` straight from the sample's own
    channels (no copy of its audio), with its CRC. */
struct EncodedWav
{
    juce::MemoryBlock bytes;   // kept from one round to the next
    size_t size = 0;
    uint32_t crc = 0;
    juce::String error;
};

void encodeSessionWav (const SampleModel& sample, const juce::String& wavName, EncodedWav& out)
{
    out.error.clear();
    const auto& audio = sample.audio.get();
    const auto [channels, frames] = sessionWavShape (sample);
    // The first channels as they are; a sample without frames is stored as one silent frame. (A
    // sample with audio has as many channels in its file as it has, up to two, so no channel is
    // made up; a one-channel file stays one channel.)
    static const float silentFrame[1] = { 0.0f };
    const float* channelData[2] = { silentFrame, silentFrame };
    if (audio.getNumSamples() > 0)
        for (int ch = 0; ch < channels; ++ch)
            channelData[ch] = audio.getReadPointer (std::min (ch, audio.getNumChannels() - 1));

    out.bytes.ensureSize ((size_t) sessionWavBytesBound (sample), false);
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (new WavBytesStream (out.bytes, out.size), sessionWavSampleRate (sample), (unsigned int) channels, 24, {}, 0));
    if (writer == nullptr)
    {
        out.error = "Could not create WAV writer for: " + wavName;
        return;
    }
    if (! writer->writeFromFloatArrays (channelData, channels, (int) frames) || ! writer->flush())
    {
        out.error = "Could not write audio file: " + wavName + " (not enough memory)";
        return;
    }
    writer.reset(); // writes the finished header
    out.crc = corvanta::ZipArchiveWriter::crc32 (out.bytes.getData(), out.size);
}

/** Moves the finished archive over a session folder: the folder goes aside first and comes back
    when the archive cannot take its place. The name it goes aside under keeps the start of its own
    (a folder left there by a crash stays recognisable, and no clean-up takes it for a temporary),
    cut so that with the suffix it fits the 255 bytes a name may have. */
bool replaceFolderWithArchive (const juce::File& folder, const juce::File& archive, juce::String& error)
{
    const auto suffix = "." + juce::Uuid().toString() + ".old";
    const auto aside = folder.getSiblingFile ("." + limitUtf8Bytes (folder.getFileName(), 255 - 1 - utf8ByteCount (suffix)) + suffix);
    const auto renamed = [] (const juce::File& from, const juce::File& to)
    { return ::rename (from.getFullPathName().toRawUTF8(), to.getFullPathName().toRawUTF8()) == 0 ? 0 : errno; };

    if (const int why = renamed (folder, aside); why != 0)
    {
        error = withReason ("Could not overwrite existing session folder.",
                            "it could not be moved aside (" + juce::String::fromUTF8 (std::strerror (why)) + ")");
        return false;
    }
    if (const int why = renamed (archive, folder); why != 0)
    {
        renamed (aside, folder);
        error = withReason ("Could not finalize session archive.",
                            "it could not take the folder's place (" + juce::String::fromUTF8 (std::strerror (why)) + ")");
        return false;
    }
    aside.deleteRecursively();
    return true;
}

juce::String sizeText (juce::int64 bytes)
{
    const bool large = bytes >= (juce::int64 (1) << 30);
    return juce::String ((double) bytes / (double) (juce::int64 (1) << (large ? 30 : 20)), 1) + (large ? " GiB" : " MiB");
}
} // namespace

ZipReadLimits sessionReadLimits()
{
    ZipReadLimits limits;
    limits.limitForEntry = [] (const juce::String& name, juce::int64) { return name == "session.json" ? maxSessionJsonBytes : -1; };
    return limits;
}

std::optional<juce::String> sessionArchiveRefusal (const juce::String& json, const std::vector<int64_t>& sampleFrames,
                                                   const std::vector<int>& sampleChannels, const ZipReadLimits& limits)
{
    const auto entries = (juce::int64) sampleFrames.size() + 1;
    if (entries > limits.maxEntries)
        return "The session has too many samples to open again (" + juce::String ((juce::int64) sampleFrames.size())
               + "; at most " + juce::String (limits.maxEntries - 1) + ").";

    // The writer stores its entries uncompressed: what an entry takes in the archive is its size.
    const auto jsonBytes = (juce::int64) json.getNumBytesAsUTF8();
    const auto jsonLimit = limits.entryLimit ("session.json", jsonBytes);
    if (jsonBytes > jsonLimit)
        return "The session's document would be too large to open again (" + sizeText (jsonBytes) + "; at most "
               + sizeText (jsonLimit) + ").";
    // The reader parses it with these limits (depth, members, values): a document it would
    // refuse is found here, on the same parser.
    if (! corvanta::parseBoundedJson (json).has_value())
        return juce::String ("The session's document is too complex to open again (too many samples or values).");

    juce::int64 total = jsonBytes;
    for (size_t i = 0; i < sampleFrames.size(); ++i)
    {
        const auto frames = sampleFrames[i];
        const int channels = i < sampleChannels.size() ? sampleChannels[i] : 2;
        // The reader decodes every WAV as two float channels, within one decode budget.
        if (frames > std::numeric_limits<int>::max() || 2 * frames * (juce::int64) sizeof (float) > decodedAudioBudgetBytes)
            return "Sample " + juce::String ((juce::int64) i + 1) + " is too long for a session to open again ("
                   + sizeText (2 * frames * (juce::int64) sizeof (float)) + " decoded; at most "
                   + sizeText (decodedAudioBudgetBytes) + " per sample).";
        const auto wavBytes = sessionWavHeaderBound + frames * channels * 3;
        const auto wavLimit = limits.entryLimit (sessionWavName ((int) i), wavBytes);
        if (wavBytes > wavLimit)
            return "Sample " + juce::String ((juce::int64) i + 1) + " is too large for a session to open again ("
                   + sizeText (wavBytes) + "; at most " + sizeText (wavLimit) + " per sample).";
        total += wavBytes;
    }
    // The reader reads the entries straight into memory: no free disk space is needed to open it.
    if (total > limits.maxTotalBytes)
        return "The session is too large to open again: it would unpack to " + sizeText (total) + ", more than the "
               + sizeText (limits.maxTotalBytes) + " a session may hold.";
    return std::nullopt;
}

juce::File withSessionExtension (const juce::File& file)
{
    if (file == juce::File() || file.hasFileExtension (sessionFileExtension))
        return file;
    return file.withFileExtension (sessionFileExtension);
}

juce::String sessionWavName (int index)
{
    return juce::String::formatted ("sample-%04d.wav", index + 1);
}

juce::String sessionTimestamp (juce::Time time)
{
    const double seconds = time.getSeconds() + time.getMilliseconds() / 1000.0;
    auto text = juce::String::formatted ("%04d-%02d-%02dT%02d:%02d:%06.03f", time.getYear(), time.getMonth() + 1,
                                         time.getDayOfMonth(), time.getHours(), time.getMinutes(), seconds);
    const int offsetMinutes = time.getUTCOffsetSeconds() / 60;
    if (offsetMinutes == 0)
        return text + "Z";
    return text + juce::String::formatted ("%+03d:%02d", offsetMinutes / 60, std::abs (offsetMinutes % 60));
}

juce::var loopSnapshotToVar (const LoopSnapshot& s)
{
    auto* o = new juce::DynamicObject();
    o->setProperty ("valid", s.valid);
    o->setProperty ("loopStart", (juce::int64) s.loopStart);
    o->setProperty ("loopEnd", (juce::int64) s.loopEnd);
    o->setProperty ("crossfadeSamples", s.crossfadeSamples);
    writeLoopModeKeys (*o, s);
    return juce::var (o);
}

LoopSnapshot loopSnapshotFromVar (const juce::var& value)
{
    LoopSnapshot s;
    const auto* o = objectIn (value);
    if (o == nullptr)
        return s;
    s.valid = readBool (*o, "valid", false);
    s.loopStart = readInt64 (*o, "loopStart", 0);
    s.loopEnd = readInt64 (*o, "loopEnd", 0);
    s.crossfadeSamples = readInt (*o, "crossfadeSamples", 0);
    readLoopModeKeys (*o, s, "equal");
    return s;
}

juce::var sampleToSessionVar (const SampleModel& s, const juce::String& audioFile)
{
    auto* o = new juce::DynamicObject();
    o->setProperty ("audioFile", audioFile);
    o->setProperty ("fileName", s.fileName);
    o->setProperty ("format", s.format);
    o->setProperty ("sampleRate", s.sampleRate);
    o->setProperty ("numberOfChannels", s.numberOfChannels);
    o->setProperty ("length", (juce::int64) s.length);
    o->setProperty ("loopStart", (juce::int64) s.loopStart);
    o->setProperty ("loopEnd", (juce::int64) s.loopEnd);
    o->setProperty ("loopBoundsAuthority", s.loopBoundsAuthority == 1 ? 1 : 0);
    o->setProperty ("crossfadeSamples", s.crossfadeSamples);
    o->setProperty ("trimStartPreview", s.trimStartPreview);
    o->setProperty ("trimEndPreview", s.trimEndPreview);
    o->setProperty ("trimStartUseFade", s.trimStartUseFade);
    o->setProperty ("trimEndUseFade", s.trimEndUseFade);
    o->setProperty ("rootNote", s.rootNote);
    o->setProperty ("noteNameMiddleCIs3", s.noteNameMiddleCIs3);
    o->setProperty ("hasExistingLoop", s.hasExistingLoop);
    o->setProperty ("preserveExistingLoop", s.preserveExistingLoop);
    o->setProperty ("autosampleSustainSamples", s.autosampleSustainSamples);
    o->setProperty ("autosampleLockedOutputSamples", s.autosampleLockedOutputSamples);
    o->setProperty ("autosampleVelocity", s.autosampleVelocity);
    o->setProperty ("autosampleUsedVelocityLayers", s.autosampleUsedVelocityLayers);
    o->setProperty ("autosampleRoundRobinIndex", s.autosampleRoundRobinIndex);
    o->setProperty ("importRoundRobinIndex", s.importRoundRobinIndex);
    o->setProperty ("importUsedRoundRobinLayers", s.importUsedRoundRobinLayers);
    o->setProperty ("importExsZoneVelocityRangeOn", s.importExsZoneVelocityRangeOn);
    o->setProperty ("importVelocityLow", s.importVelocityLow);
    o->setProperty ("importVelocityHigh", s.importVelocityHigh);
    o->setProperty ("importExsSource", s.importExsSource);
    o->setProperty ("importExsSliceStartInSource", s.importExsSliceStartInSource);
    o->setProperty ("importDynamicsLayer", s.importDynamicsLayer);
    o->setProperty ("importSfzArticulationSlug", s.importSfzArticulationSlug);
    o->setProperty ("importSfzTransposeSemitones", s.importSfzTransposeSemitones);
    o->setProperty ("importSfzTuneCents", s.importSfzTuneCents);
    o->setProperty ("importDirectFromLosslessUpload", s.importDirectFromLosslessUpload);
    o->setProperty ("importSourceFileBitsPerSample", s.importSourceFileBitsPerSample);
    o->setProperty ("alreadyNormalizedToMinus3Db", s.alreadyNormalizedToMinus3Db);
    o->setProperty ("importLevelGain", s.importLevelGain);
    o->setProperty ("includeInExport", s.includeInExport);
    o->setProperty ("exportName", s.exportName);
    writeLoopModeKeys (*o, s);
    o->setProperty ("helixLastActionLoopStart", (juce::int64) s.helixLastActionLoopStart);
    o->setProperty ("helixLastActionLoopEnd", (juce::int64) s.helixLastActionLoopEnd);
    juce::Array<juce::var> snapshots;
    for (const auto& snapshot : s.loopSnapshots)
        snapshots.add (loopSnapshotToVar (snapshot));
    o->setProperty ("loopSnapshots", snapshots);
    return juce::var (o);
}

double sessionWavSampleRate (const SampleModel& sample)
{
    return std::isfinite (sample.sampleRate) && sample.sampleRate >= 1000.0 ? sample.sampleRate : 48000.0;
}

namespace
{
/** Samples encoded at once: a few per worker, so one long sample does not leave the others idle
    while the finished ones are written; fewer when they are long, so a round holds at most about
    256 MB of WAVs (and always at least one). */
size_t samplesInRound (const std::vector<SampleModel>& samples, size_t first, int workers)
{
    constexpr juce::int64 roundBytes = juce::int64 (256) << 20;
    const size_t most = (size_t) std::max (1, workers) * 2;
    size_t count = 0;
    juce::int64 bytes = 0;
    while (first + count < samples.size() && count < most)
    {
        bytes += sessionWavBytesBound (samples[first + count]);
        if (count > 0 && bytes > roundBytes)
            break;
        ++count;
    }
    return count;
}
} // namespace

bool writeSessionArchive (const juce::File& targetIn, const std::vector<SampleModel>& samples, const juce::var& ui,
                          juce::String& error, const ZipReadLimits& limits, const std::atomic<bool>* cancel,
                          const SessionProgress& progress)
{
    error.clear();
    const auto target = withSessionExtension (targetIn);
    const auto cancelled = [cancel] { return cancel != nullptr && cancel->load(); };

    // The document first: it names every WAV, and with the WAVs' shapes it tells whether the
    // reader would open the archive again. One it would refuse is never written.
    juce::StringArray wavNames;
    juce::Array<juce::var> sampleObjects;
    std::vector<int64_t> frames;
    std::vector<int> channels;
    for (size_t i = 0; i < samples.size(); ++i)
    {
        const auto name = sessionWavName ((int) i);
        wavNames.add (name);
        sampleObjects.add (sampleToSessionVar (samples[i], "audio/" + name));
        const auto shape = sessionWavShape (samples[i]);
        channels.push_back (shape.first);
        frames.push_back (shape.second);
    }
    auto* root = new juce::DynamicObject();
    juce::var document (root);
    root->setProperty ("formatVersion", 2);
    root->setProperty ("appVersion", sessionAppVersion);
    root->setProperty ("savedAt", sessionTimestamp (juce::Time::getCurrentTime()));
    root->setProperty ("ui", ui);
    root->setProperty ("samples", sampleObjects);
    const auto jsonText = corvanta::toJsonText (document, true, 15);
    if (auto refusal = sessionArchiveRefusal (jsonText, frames, channels, limits))
    {
        error = *refusal;
        return false;
    }
    if (cancelled())
    {
        error = "Session save cancelled.";
        return false;
    }

    // The archive is complete before anything at the target changes: it is written into a temporary
    // file beside it, synced and renamed into place. Each WAV is made once, in memory, on every
    // core, and goes straight into the archive in list order; nothing is staged on the disk.
    const bool targetIsFolder = target.isDirectory();
    const auto archiveTarget = targetIsFolder ? corvanta::newTemporaryBeside (target) : target;
    {
        corvanta::ZipArchiveWriter zip (archiveTarget);
        if (! zip.isOpen())
        {
            error = withReason ("Could not create session archive.", zip.getError());
            return false;
        }
        const auto now = juce::Time::getCurrentTime();
        if (! zip.addText (jsonText, "session.json", now))
        {
            error = withReason ("Could not write session archive.", zip.getError());
            return false;
        }

        juce::int64 totalBytes = 0, writtenBytes = 0;
        for (const auto& sample : samples)
            totalBytes += sessionWavBytesBound (sample);
        const auto report = [&progress, &writtenBytes, totalBytes]
        {
            // The sync at the end takes its share too.
            if (progress != nullptr)
                progress (0.9 * (double) writtenBytes / (double) std::max<juce::int64> (1, totalBytes));
        };
        report();

        const int workers = corvanta::defaultParallelWorkers();
        std::vector<EncodedWav> encoded;
        for (size_t first = 0; first < samples.size();)
        {
            const size_t count = samplesInRound (samples, first, workers);
            if (encoded.size() < count)
                encoded.resize (count);
            corvanta::parallelFor ((int) count, workers, [&] (int j) {
                if (! cancelled())
                    encodeSessionWav (samples[first + (size_t) j], wavNames[(int) (first + (size_t) j)], encoded[(size_t) j]);
            });
            for (size_t j = 0; j < count; ++j)
            {
                if (cancelled())
                {
                    error = "Session save cancelled.";
                    return false;
                }
                const auto& wav = encoded[j];
                if (wav.error.isNotEmpty())
                {
                    error = wav.error;
                    return false;
                }
                if (! zip.addStoredWithCrc (wav.bytes.getData(), wav.size, wav.crc, "audio/" + wavNames[(int) (first + j)], now))
                {
                    error = withReason ("Could not write session archive.", zip.getError());
                    return false;
                }
                writtenBytes += sessionWavBytesBound (samples[first + j]);
                report();
            }
            first += count;
        }
        encoded.clear();

        if (cancelled())
        {
            error = "Session save cancelled.";
            return false;
        }
        if (! zip.commit())
        {
            error = withReason (zip.getError().startsWith ("could not rename") ? "Could not finalize session archive."
                                                                                : "Could not write session archive.",
                                zip.getError());
            return false;
        }
    }
    if (targetIsFolder && ! replaceFolderWithArchive (target, archiveTarget, error))
    {
        archiveTarget.deleteFile();
        return false;
    }
    if (progress != nullptr)
        progress (1.0);
    return true;
}

bool unpackSessionArchive (const juce::File& archive, const juce::File& folder, juce::String& reason,
                           const ZipReadLimits& limits)
{
    return unpackZipArchive (archive, folder, reason, limits);
}

namespace
{
/** What a sample's WAV may inflate to: 16 bytes per frame its sample declares (two channels of
    64-bit samples, more than any WAV the program writes: 6 bytes per frame) plus 1 MiB for the
    header and metadata chunks. An entry stored without compression may always be as large as it
    is in the archive (its bytes are there), so every archive the program wrote loads. */
juce::int64 wavAllowanceForFrames (juce::int64 declaredFrames)
{
    const auto frames = std::clamp<juce::int64> (declaredFrames, 0, std::numeric_limits<int>::max());
    return (juce::int64 (1) << 20) + 16 * frames;
}

/** The reader's limits for the entries `allowance` names, each within its allowance (or its stored
    size, when larger); other entries are passed over unread. */
ZipReadLimits namedEntryLimits (const std::map<juce::String, juce::int64>& allowance, const ZipReadLimits& readLimits)
{
    ZipReadLimits limits (readLimits); // the reader's counts and totals, per entry the allowance
    limits.wanted = [&allowance] (const juce::String& name) { return allowance.count (name) > 0; };
    limits.limitForEntry = [&allowance, &readLimits] (const juce::String& name, juce::int64 stored) {
        const auto it = allowance.find (name);
        const auto allowed = it == allowance.end() ? juce::int64 (0) : std::max (it->second, stored);
        // The reader's own limit for an entry (session.json's size) still holds.
        return std::min (allowed, readLimits.entryLimit (name, stored));
    };
    return limits;
}

/** One WAV of the session as decoded, shared by every sample that names it. */
struct SharedWav
{
    double sampleRate = 0.0;
    int numChannels = 0;
    int64_t length = 0;
    SharedAudioBuffer audio;
    juce::String error;        // why it failed: the decoder's text, or the archive's
    bool entryUnreadable = false; // the archive's entry itself failed its checks
};

/** Blocks for entries read from the archive, handed from one decode to the next: at most one per
    worker is ever held. */
class EntryBlocks
{
public:
    std::unique_ptr<juce::MemoryBlock> take()
    {
        const std::lock_guard<std::mutex> hold (lock);
        if (free.empty())
            return std::make_unique<juce::MemoryBlock>();
        auto block = std::move (free.back());
        free.pop_back();
        return block;
    }
    void give (std::unique_ptr<juce::MemoryBlock> block)
    {
        const std::lock_guard<std::mutex> hold (lock);
        free.push_back (std::move (block));
    }

private:
    std::mutex lock;
    std::vector<std::unique_ptr<juce::MemoryBlock>> free;
};

/** Decodes the named WAVs on every core: from the session folder's files, or straight from the
    archive's entries (read one at a time, each into a block in memory, while the others decode).
    Stops early once `cancel` is set or a WAV failed; an earlier WAV in the list always decodes,
    so the first failure in list order is the one reported. */
std::vector<SharedWav> decodeSessionWavs (const std::vector<juce::String>& names, const juce::File& folder, ZipArchiveSource* archive,
                                         const std::atomic<bool>* cancel, const SessionProgress& progress)
{
    std::vector<SharedWav> wavs (names.size());
    std::mutex archiveLock;
    EntryBlocks blocks;
    std::atomic<int> firstFailure { std::numeric_limits<int>::max() };
    std::mutex progressLock; // the share only rises, whichever worker tells it
    int done = 0;
    const auto failed = [&firstFailure] (int index)
    {
        for (int seen = firstFailure.load(); index < seen && ! firstFailure.compare_exchange_weak (seen, index);)
        {
        }
    };
    corvanta::parallelFor ((int) names.size(), corvanta::defaultParallelWorkers(), [&] (int i) {
        if ((cancel != nullptr && cancel->load()) || i > firstFailure.load())
            return;
        auto& wav = wavs[(size_t) i];
        const auto& name = names[(size_t) i];
        std::optional<DecodedAudioFile> decoded;
        if (archive == nullptr)
        {
            decoded = decodeAudioFile (folder.getChildFile (name), wav.error, false);
        }
        else
        {
            auto block = blocks.take();
            size_t size = 0;
            juce::String reason;
            bool read = false;
            {
                const std::lock_guard<std::mutex> hold (archiveLock);
                read = archive->readEntry (name, *block, size, reason);
            }
            if (read)
                decoded = decodeAudioData (block->getData(), size, name, wav.error, false);
            else if (archive->hasEntry (name))
            {
                wav.entryUnreadable = true;
                wav.error = reason;
            }
            else
                wav.error = "not in the session archive";
            blocks.give (std::move (block));
        }
        if (! decoded.has_value())
        {
            failed (i);
            return;
        }
        wav.sampleRate = decoded->sampleRate;
        wav.numChannels = decoded->numChannels;
        wav.length = decoded->lengthInSamples;
        wav.audio = SharedAudioBuffer (std::move (decoded->audio));
        if (progress != nullptr)
        {
            const std::lock_guard<std::mutex> hold (progressLock);
            progress ((double) ++done / (double) names.size());
        }
    });
    return wavs;
}

std::optional<LoadedSession> readSessionUnguarded (const juce::File& source, juce::String& error, const ZipReadLimits& limits,
                                                  const std::atomic<bool>* cancel, const SessionProgress& progress)
{
    LoadedSession session;
    session.sessionPath = withSessionExtension (source);
    ZipArchiveSource zip; // an archive is opened once, for session.json and then the entries it names
    ZipArchiveSource* archive = nullptr;

    const auto& root = session.sessionPath;
    std::optional<juce::var> document;
    if (root.isDirectory())
    {
        const auto json = root.getChildFile ("session.json");
        if (! isRegularFile (json))
        {
            error = "session.json missing.";
            return std::nullopt;
        }
        juce::String readReason;
        document = corvanta::readBoundedJsonFile (json, maxSessionJsonBytes, readReason);
    }
    else if (root.existsAsFile())
    {
        // session.json first, alone: the other entries are read only when a sample names them, and
        // only as large as that sample's audio can be.
        archive = &zip;
        const std::map<juce::String, juce::int64> jsonOnly { { "session.json", maxSessionJsonBytes } };
        juce::String reason;
        if (! zip.open (root, reason) || ! zip.plan (reason, namedEntryLimits (jsonOnly, limits)))
        {
            error = "Could not open session archive: " + reason;
            return std::nullopt;
        }
        if (! zip.hasEntry ("session.json"))
        {
            error = "session.json missing.";
            return std::nullopt;
        }
        juce::MemoryBlock bytes;
        size_t size = 0;
        if (! zip.readEntry ("session.json", bytes, size, reason))
        {
            error = "Could not open session archive: " + reason;
            return std::nullopt;
        }
        bytes.setSize (size);
        if (const auto text = corvanta::utf8TextOf (bytes))
            document = corvanta::parseBoundedJson (juce::String (juce::CharPointer_UTF8 (text->data()),
                                                                 juce::CharPointer_UTF8 (text->data() + text->size())));
    }
    else
    {
        error = "Session file not found.";
        return std::nullopt;
    }

    const auto* top = document.has_value() ? objectIn (*document) : nullptr;
    if (top == nullptr)
    {
        error = "Invalid session.json.";
        return std::nullopt;
    }
    session.ui = top->getProperty ("ui");
    const auto* list = top->getProperty ("samples").getArray();

    if (archive != nullptr && list != nullptr)
    {
        std::map<juce::String, juce::int64> allowance;
        for (const auto& element : *list)
            if (const auto* o = objectIn (element))
            {
                const auto audioFile = readString (*o, "audioFile");
                if (audioFile.isEmpty() || audioFile == "session.json" || ! staysInsideRoot (audioFile, root))
                    continue;
                auto& allowed = allowance[audioFile];
                allowed = std::max (allowed, wavAllowanceForFrames (readInt64 (*o, "length", 0)));
            }
        juce::String reason;
        if (! allowance.empty() && ! zip.plan (reason, namedEntryLimits (allowance, limits)))
        {
            error = "Could not open session archive: " + reason;
            return std::nullopt;
        }
    }

    // Several entries may name one WAV: it is decoded once and the samples share the audio. The
    // WAVs are the ones named before the first sample whose audio lies outside the session.
    std::vector<juce::String> wavNames;
    std::map<juce::String, size_t> wavIndex;
    juce::String outside;
    if (list != nullptr)
        for (const auto& element : *list)
        {
            const auto* o = objectIn (element);
            const auto audioFile = o != nullptr ? readString (*o, "audioFile") : juce::String();
            if (audioFile.isEmpty())
                continue;
            if (! staysInsideRoot (audioFile, root))
            {
                outside = audioFile;
                break;
            }
            if (wavIndex.emplace (audioFile, wavNames.size()).second)
                wavNames.push_back (audioFile);
        }
    const auto isCancelled = [cancel] { return cancel != nullptr && cancel->load(); };
    if (isCancelled() && (! wavNames.empty() || outside.isNotEmpty()))
    {
        error = "Session load cancelled.";
        return std::nullopt;
    }
    const auto wavs = decodeSessionWavs (wavNames, root, archive, cancel, progress);
    if (isCancelled())
    {
        error = "Session load cancelled.";
        return std::nullopt;
    }
    for (size_t i = 0; i < wavs.size(); ++i)
        if (wavs[i].audio.get().getNumChannels() == 0)
        {
            error = wavs[i].entryUnreadable
                        ? "Could not open session archive: " + wavs[i].error
                        : "Audio read failed: " + wavNames[i].fromLastOccurrenceOf ("/", false, false) + " (" + wavs[i].error + ")";
            return std::nullopt;
        }
    if (outside.isNotEmpty())
    {
        error = "Audio read failed: " + outside + " (outside the session)";
        return std::nullopt;
    }

    if (list != nullptr)
        for (const auto& element : *list)
        {
            // A round-robin position counts takes of one note. A session may have lost some of
            // them, so positions beyond its list are honest up to a point; past 128 takes (or the
            // list) they are not, and an export would make one group per position.
            const int roundRobinLimit = std::max (list->size(), 128);
            const auto* o = objectIn (element);
            if (o == nullptr)
                continue;
            const auto audioFile = readString (*o, "audioFile");
            if (audioFile.isEmpty())
                continue;
            const auto& decoded = wavs[wavIndex.at (audioFile)];

            SampleModel s;
            s.sourceFile = session.sessionPath;
            const auto fileName = readString (*o, "fileName");
            s.fileName = fileName.isNotEmpty() ? fileName : audioFile.fromLastOccurrenceOf ("/", false, false);
            const auto format = readString (*o, "format");
            s.format = format.isNotEmpty() ? format : juce::String ("WAV");
            s.sampleRate = decoded.sampleRate;
            s.numberOfChannels = decoded.numChannels;
            s.length = decoded.length;
            s.audio = decoded.audio;

            s.loopStart = readInt64 (*o, "loopStart", 0);
            s.loopEnd = readInt64 (*o, "loopEnd", 0);
            s.loopBoundsAuthority = readInt (*o, "loopBoundsAuthority", 0) != 0 ? 1 : 0;
            s.crossfadeSamples = readInt (*o, "crossfadeSamples", 0);
            s.trimStartPreview = readInt (*o, "trimStartPreview", 0);
            s.trimEndPreview = readInt (*o, "trimEndPreview", 0);
            s.trimStartUseFade = readBool (*o, "trimStartUseFade", false);
            s.trimEndUseFade = readBool (*o, "trimEndUseFade", false);
            s.rootNote = readIntIn (*o, "rootNote", 0, -1, 127);
            s.noteNameMiddleCIs3 = readBool (*o, "noteNameMiddleCIs3", true);
            s.hasExistingLoop = readBool (*o, "hasExistingLoop", false);
            s.preserveExistingLoop = readBool (*o, "preserveExistingLoop", false);
            s.autosampleSustainSamples = readInt (*o, "autosampleSustainSamples", 0);
            s.autosampleLockedOutputSamples = readInt (*o, "autosampleLockedOutputSamples", 0);
            s.autosampleVelocity = readIntIn (*o, "autosampleVelocity", 0, -1, 127);
            s.autosampleUsedVelocityLayers = readBool (*o, "autosampleUsedVelocityLayers", false);
            s.autosampleRoundRobinIndex = readIntIn (*o, "autosampleRoundRobinIndex", 0, 0, roundRobinLimit);
            s.importRoundRobinIndex = readIntIn (*o, "importRoundRobinIndex", -1, -1, roundRobinLimit);
            s.importUsedRoundRobinLayers = readBool (*o, "importUsedRoundRobinLayers", false);
            s.importExsZoneVelocityRangeOn = readBool (*o, "importExsZoneVelocityRangeOn", false);
            std::tie (s.importVelocityLow, s.importVelocityHigh) = readVelocityRange (*o);
            s.importExsSource = readBool (*o, "importExsSource", false);
            s.importExsSliceStartInSource = readIntIn (*o, "importExsSliceStartInSource", 0, 0, std::numeric_limits<int>::max());
            s.importDynamicsLayer = readString (*o, "importDynamicsLayer");
            s.importSfzArticulationSlug = readString (*o, "importSfzArticulationSlug");
            s.importSfzTransposeSemitones = readIntIn (*o, "importSfzTransposeSemitones", 0, -127, 127);
            s.importSfzTuneCents = readIntIn (*o, "importSfzTuneCents", 0, -9600, 9600);
            s.importDirectFromLosslessUpload = readBool (*o, "importDirectFromLosslessUpload", false);
            s.importSourceFileBitsPerSample = readIntIn (*o, "importSourceFileBitsPerSample", 0, 0, 64);
            s.alreadyNormalizedToMinus3Db = readBool (*o, "alreadyNormalizedToMinus3Db", false);
            s.importLevelGain = readLevelGain (*o);
            s.includeInExport = readBool (*o, "includeInExport", true);
            s.exportName = readString (*o, "exportName");
            readLoopModeKeys (*o, s, "linear");
            s.helixLastActionLoopStart = readInt64 (*o, "helixLastActionLoopStart", 0);
            s.helixLastActionLoopEnd = readInt64 (*o, "helixLastActionLoopEnd", 0);
            if (const auto* snapshots = o->getProperty ("loopSnapshots").getArray())
                for (int slot = 0; slot < 4 && slot < snapshots->size(); ++slot)
                    s.loopSnapshots[(size_t) slot] = loopSnapshotFromVar (snapshots->getReference (slot));

            // A loop may end at the last frame (end exclusive); the other positions address a frame.
            const int64_t maxIndex = std::max<int64_t> (0, s.length - 1);
            s.loopStart = std::clamp<int64_t> (s.loopStart, 0, maxIndex);
            s.loopEnd = std::clamp<int64_t> (s.loopEnd, 0, s.length);
            s.trimStartPreview = (int) std::clamp<int64_t> (s.trimStartPreview, 0, maxIndex);
            s.trimEndPreview = (int) std::clamp<int64_t> (s.trimEndPreview, 0, maxIndex);
            s.autosampleSustainSamples = (int) std::clamp<int64_t> (s.autosampleSustainSamples, 0, maxIndex);
            s.autosampleLockedOutputSamples = (int) std::clamp<int64_t> (s.autosampleLockedOutputSamples, 0, s.length);
            s.crossfadeSamples = (int) std::clamp<int64_t> (s.crossfadeSamples, 0, s.length);
            s.helixAssistPercent = std::clamp (s.helixAssistPercent, 0, 100);
            s.helixBlendPreset = std::clamp (s.helixBlendPreset, 0, 4);
            if (s.loopStart >= s.loopEnd)
            {
                s.hasExistingLoop = s.preserveExistingLoop = s.fluxMode = s.helixMode = s.helixManualPending = false;
                s.loopBoundsAuthority = 0;
                s.crossfadeSamples = 0;
            }
            session.samples.push_back (std::move (s));
        }
    return session;
}
} // namespace

std::optional<LoadedSession> readSessionArchive (const juce::File& source, juce::String& error, const ZipReadLimits& limits,
                                                 const std::atomic<bool>* cancel, const SessionProgress& progress)
{
    error.clear();
    // JUCE cuts a path in another encoding than UTF-8 at the wrong places; walking the folders
    // above such a path never reached the top and ended the program.
    if (const std::string path (source.getFullPathName().toRawUTF8()); ! corvanta::isWellFormedUtf8 (path.data(), path.size()))
    {
        error = "Could not open session archive: its folder or file name is not UTF-8 text, which Corvanta cannot open; "
                "rename it and open it again.";
        return std::nullopt;
    }
    try
    {
        return readSessionUnguarded (source, error, limits, cancel, progress);
    }
    catch (const std::bad_alloc&)
    {
        // A session whose audio does not fit in memory fails like any other, leaving the open one.
        error = "Audio read failed: not enough memory for this session.";
        return std::nullopt;
    }
}
