#pragma once

// Every file the program writes for the user or for the helper process goes through here, so a
// crash, a full disk or a file-size limit leaves either the old file or the whole new one, never
// a torn one. JUCE's replaceWithText/replaceWithData ignore write errors and File::moveFileTo
// deletes the target first, so neither gives that guarantee.
//
// The new bytes go to a hidden temporary file beside the target (same folder, so the final step
// is a rename() on one file system), named by the scheme of TemporaryFiles.h; every write, the flush and the close are checked; only then
// does rename() put it in place. On any failure the temporary file is removed and the target is
// left exactly as it was.

#include <juce_core/juce_core.h>

#include <functional>
#include <memory>

namespace corvanta
{
/** An output stream into a hidden temporary file beside `target`, put in place by commit().
    Destroying it without a successful commit() removes the temporary file. */
class AtomicFileOutput
{
public:
    /** `syncToDisk` false skips the fsync: for scratch files that only have to be whole for this
        process (the export's temporary WAVs), not survive a power cut. */
    explicit AtomicFileOutput (const juce::File& target, bool syncToDisk = true);
    ~AtomicFileOutput();

    AtomicFileOutput (const AtomicFileOutput&) = delete;
    AtomicFileOutput& operator= (const AtomicFileOutput&) = delete;

    /** False when the temporary file could not be created (see getError()). */
    bool isOpen() const noexcept;

    /** The stream to write into. Writes after a failure are ignored and keep the failure. */
    juce::OutputStream& stream();

    /** Flushes, syncs and closes the temporary file, then renames it over the target.
        Returns false (target untouched, temporary file gone) when any step failed. */
    bool commit();

    /** Removes the temporary file without touching the target. */
    void abandon();

    const juce::File& getTarget() const noexcept { return target; }
    juce::File getTemporaryFile() const;
    /** Why the file could not be written, in the system's words ("write failed: No space left on
        device"); empty while nothing failed. */
    juce::String getError() const;

private:
    class FdStream;
    juce::File target;
    std::unique_ptr<FdStream> out;
    juce::String error;
    bool syncToDisk = true;
    bool committed = false;
};

/** Writes `size` bytes to `target` through a temporary file. `error` (optional) receives a
    one-line reason on failure. */
bool writeFileAtomically (const juce::File& target, const void* data, size_t size, juce::String* error = nullptr,
                          bool syncToDisk = true);

/** Writes `text` as UTF-8 without a byte-order mark, byte for byte as given (no line-end
    conversion). */
bool writeTextFileAtomically (const juce::File& target, const juce::String& text, juce::String* error = nullptr);

/** Lets `writeBody` fill the stream; the target is replaced only when it returns true and every
    write succeeded. */
bool writeFileAtomicallyWith (const juce::File& target, const std::function<bool (juce::OutputStream&)>& writeBody,
                              juce::String* error = nullptr);
} // namespace corvanta
