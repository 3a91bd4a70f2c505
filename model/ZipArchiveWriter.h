#pragma once

// Writes one ZIP archive, streamed: entries are added as files on disk or small blocks of memory,
// and their bytes are read and compressed only while the archive is written, so no archive is ever
// held in memory. Names are stored as UTF-8 and flagged so, the archive says it was made on Unix
// (unzippers then trust the UTF-8 flag and the file modes), and ZIP64 records appear by themselves
// where an entry or the archive passes 4 GB.
//
// The archive is built in a hidden temporary file beside the target and renamed over it only when
// every entry was written and synced; until then (and after any failure) the target is untouched
// and no temporary file is left behind.

#include <juce_core/juce_core.h>

#include <functional>
#include <memory>

namespace corvanta
{
class ZipArchiveWriter
{
public:
    enum class Compression
    {
        store,      // audio: barely compresses, costs the most time
        deflate     // text and small documents
    };

    explicit ZipArchiveWriter (const juce::File& target);
    ~ZipArchiveWriter();

    ZipArchiveWriter (const ZipArchiveWriter&) = delete;
    ZipArchiveWriter& operator= (const ZipArchiveWriter&) = delete;

    /** False when the temporary archive could not be started: the folder is missing, not a folder,
        not writable, read-only or full (getError() says which, with the system's reason). */
    bool isOpen() const noexcept;

    /** Adds `source` (read when the archive is written) under `entryName` ("folder/name.wav"). */
    bool addFile (const juce::File& source, const juce::String& entryName, Compression compression,
                  juce::Time modificationTime = juce::Time::getCurrentTime());

    /** Adds a copy of the bytes. */
    bool addData (const void* data, size_t size, const juce::String& entryName, Compression compression,
                  juce::Time modificationTime = juce::Time::getCurrentTime());

    /** Takes the bytes over without copying them; they are held until the archive is written. */
    bool addData (juce::MemoryBlock&& bytes, const juce::String& entryName, Compression compression,
                  juce::Time modificationTime = juce::Time::getCurrentTime());

    /** Adds the text as UTF-8 without byte-order mark or terminating zero, deflated. */
    bool addText (const juce::String& text, const juce::String& entryName,
                  juce::Time modificationTime = juce::Time::getCurrentTime());

    /** Writes the archive and puts it in place of the target. False (target untouched, temporary
        file gone) when any step failed. */
    bool commit();

    /** The reason of the first failure, one line: what failed, where, and the system's reason. */
    const juce::String& getError() const noexcept { return error; }

    /** Called on the writing thread while commit() writes the archive, with the share written
        (0..1). Set it before commit(). */
    void setProgressCallback (std::function<void (double)> callback) { progress = std::move (callback); }

    /** The level deflated entries get (1..9, default 9). */
    void setDeflateLevel (int level) noexcept { deflateLevel = juce::jlimit (1, 9, level); }

private:
    bool addSource (void* source, const juce::String& entryName, Compression compression, juce::Time time);
    void fail (const juce::String& reason);

    struct Archive;
    std::unique_ptr<Archive> archive;
    juce::File target, temporary;
    juce::String error;
    std::function<void (double)> progress;
    int deflateLevel = 9;
    bool committed = false;
};
} // namespace corvanta
