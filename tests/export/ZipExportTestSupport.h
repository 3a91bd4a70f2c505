/*
 * Builds in-memory samples and settings for an export run, then reads the finished ZIP back for
 * checking. A test passes toneSample results and exportSettingsFor to the exporter, lists the
 * archive with zipEntryNames and hands one entry's bytes from zipEntryBytes to readExportedWav.
 * Nothing is shared between calls: each ZIP helper opens the archive afresh, so it must be fully
 * written by then.
 */
#pragma once

// Fixtures of the ZIP export tests: looped and one-shot samples as the loader shapes them, the
// export's own WAV files read back field by field, and the ZIP's entries in stored order.

#include "ExportTestSupport.h"
#include "export/ZipExport.h"
#include "model/SampleModel.h"

#include <juce_core/juce_core.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

namespace corvanta::test
{
/** A decaying sine of `frames` frames; stereo channels differ slightly. */
inline juce::AudioBuffer<float> toneBuffer (int channels, int frames, double rate, double hz = 220.0, float level = 0.5f)
{
    juce::AudioBuffer<float> audio (channels, frames);
    // Each channel is shifted by 0.2 radians, so a mix-up of left and right changes the data.
    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < frames; ++i)
            audio.setSample (ch, i, level * (float) std::sin (juce::MathConstants<double>::twoPi * hz * i / rate + ch * 0.2));
    return audio;
}

inline SampleModel toneSample (const juce::String& name, int channels, int frames, double rate, int root,
                               int64_t loopStart = -1, int64_t loopEnd = -1)
{
    SampleModel s;
    s.fileName = name + ".wav";
    s.sourceFile = juce::File ("/nonexistent/" + name + ".wav");
    s.format = "wav";
    s.sampleRate = rate;
    s.numberOfChannels = channels;
    s.length = frames;
    s.audio = toneBuffer (channels, frames, rate);
    s.rootNote = root;
    // loopEnd is exclusive: a loop of 4000 to 12000 that is exported unchanged reads back with
    // loopEndInclusive 11999. The -1 defaults, or an empty or reversed range, leave the sample a
    // one-shot.
    if (loopStart >= 0 && loopEnd > loopStart)
    {
        s.hasExistingLoop = true;
        s.loopStart = loopStart;
        s.loopEnd = loopEnd;
    }
    s.crossfadeCurve = "linear";
    return s;
}

/** One WAV as the export writes it: header fields, the smpl loop and channel 0 as floats. */
struct ExportedWav
{
    bool valid = false;
    int channels = 0, rate = 0, bits = 0, frames = 0, loops = 0, loopStart = 0, loopEndInclusive = 0, unityNote = 0;
    std::vector<float> channel0;
};

inline ExportedWav readExportedWav (const juce::MemoryBlock& bytes)
{
    ExportedWav w;
    const auto* d = static_cast<const uint8_t*> (bytes.getData());
    // The size test comes first, so an empty block is rejected before its bytes are touched. The
    // fixed offsets hold only while the data chunk header sits at byte 36, right after a 16-byte
    // fmt body.
    if (bytes.getSize() < 44 || std::memcmp (d, "RIFF", 4) != 0 || std::memcmp (d + 36, "data", 4) != 0)
        return w;
    auto u16 = [d] (size_t o) { return (int) (d[o] | (d[o + 1] << 8)); };
    auto u32 = [d] (size_t o) { return (int) ((uint32_t) d[o] | ((uint32_t) d[o + 1] << 8) | ((uint32_t) d[o + 2] << 16) | ((uint32_t) d[o + 3] << 24)); };
    w.channels = u16 (22);
    w.rate = u32 (24);
    w.bits = u16 (34);
    const int dataSize = u32 (40);
    const int bytesPerSample = w.bits / 8;
    w.frames = dataSize / (w.channels * bytesPerSample);
    // RIFF chunks start on even offsets: 3001 mono 24-bit frames make 9003 bytes, so smpl begins
    // at 44 + 9003 + 1 = 9048.
    const size_t smpl = 44 + (size_t) dataSize + (size_t) (dataSize & 1);
    // Without a smpl chunk the header fields and frame count are already filled in, but valid
    // stays false and channel0 empty.
    if (bytes.getSize() < smpl + 44 || std::memcmp (d + smpl, "smpl", 4) != 0)
        return w;
    w.unityNote = u32 (smpl + 20);
    w.loops = u32 (smpl + 36);
    if (w.loops > 0)
    {
        w.loopStart = u32 (smpl + 52);
        w.loopEndInclusive = u32 (smpl + 56);
    }
    for (int i = 0; i < w.frames; ++i)
    {
        const size_t o = 44 + (size_t) i * (size_t) (w.channels * bytesPerSample);
        int v = bytesPerSample == 3 ? (int) ((uint32_t) d[o] | ((uint32_t) d[o + 1] << 8) | ((uint32_t) d[o + 2] << 16)) : u16 (o);
        // Sign extension by hand: 0xFFFFFF is 16777215, minus 16777216 gives -1.
        if (bytesPerSample == 3 && (v & 0x800000))
            v -= 0x1000000;
        if (bytesPerSample == 2 && (v & 0x8000))
            v -= 0x10000;
        w.channel0.push_back ((float) v / (bytesPerSample == 3 ? 8388607.0f : 32767.0f));
    }
    w.valid = true;
    return w;
}

/** The names of the ZIP's entries in stored order. */
inline juce::StringArray zipEntryNames (const juce::File& zip)
{
    juce::ZipFile archive (zip);
    juce::StringArray names;
    for (int i = 0; i < archive.getNumEntries(); ++i)
        names.add (archive.getEntry (i)->filename);
    return names;
}

inline juce::MemoryBlock zipEntryBytes (const juce::File& zip, const juce::String& name)
{
    juce::ZipFile archive (zip);
    juce::MemoryBlock block;
    // An unknown name yields an empty block, which readExportedWav reports as not valid.
    if (const int index = archive.getIndexOfFileName (name); index >= 0)
        if (std::unique_ptr<juce::InputStream> in (archive.createStreamForEntry (index)); in != nullptr)
            in->readIntoMemoryBlock (block);
    return block;
}

inline ZipExportSettings exportSettingsFor (int targetId, int formatId)
{
    ZipExportSettings s;
    s.targetId = targetId;
    s.formatId = formatId;
    // This name shapes the entry paths tests look up, such as Kit/Kit.sfz.
    s.presetBaseName = "Kit";
    return s;
}

/** The folder's file names, hidden ones included. */
inline juce::StringArray folderListing (const juce::File& folder)
{
    juce::StringArray names;
    for (const auto& f : folder.findChildFiles (juce::File::findFilesAndDirectories, false, "*"))
        names.add (f.getFileName());
    // Directory order is unspecified, so sorting lets tests compare against a fixed list.
    names.sort (false);
    return names;
}
} // namespace corvanta::test
