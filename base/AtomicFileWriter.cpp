/*
 * Writes bytes to a temporary file and renames it over the target once everything has succeeded.
 * The AtomicFileOutput constructor prepares the folder, the temporary and its mode, and leaves
 * `out` null with `error` set if it cannot. Callers then fill stream() and end with commit() or
 * abandon(), both of which drop the stream. FdStream holds the first write failure until commit(),
 * abandon() or getError() passes it on. The free functions at the end run this sequence through
 * writeThrough.
 */
#include "base/AtomicFileWriter.h"

#include "base/TemporaryFiles.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace corvanta
{
namespace
{
// The code is a parameter because one caller passes ENOTDIR itself, with no failed system call
// behind it.
juce::String errnoText (const juce::String& what, int code)
{
    return what + ": " + juce::String::fromUTF8 (std::strerror (code));
}
} // namespace

/** A juce::OutputStream over a POSIX descriptor that remembers the first failed write. */
class AtomicFileOutput::FdStream final : public juce::OutputStream
{
public:
    // Takes over the descriptor: finish(), closeFd() or the destructor closes it.
    FdStream (int fdToUse, std::string pathToUse) : fd (fdToUse), path (std::move (pathToUse)) {}
    ~FdStream() override { closeFd(); }

    // Nothing is buffered here; each write() goes straight to the descriptor.
    void flush() override {}
    bool setPosition (juce::int64) override { return false; }
    juce::int64 getPosition() override { return written; }

    bool write (const void* data, size_t numBytes) override
    {
        if (failed || fd < 0)
            return false;
        auto* bytes = static_cast<const char*> (data);
        while (numBytes > 0)
        {
            // The system may take fewer bytes than asked: if it takes 4 of 10, the next round
            // offers the remaining 6 from bytes + 4.
            const auto n = ::write (fd, bytes, numBytes);
            if (n < 0)
            {
                if (errno == EINTR)
                    continue;
                fail (errnoText ("write failed", errno));
                return false;
            }
            // Without this exit, a write that takes nothing would repeat forever.
            if (n == 0)
            {
                fail ("write failed: no progress");
                return false;
            }
            bytes += n;
            numBytes -= (size_t) n;
            written += n;
        }
        return true;
    }

    // After an earlier failure this returns with the descriptor still open; commit() then calls
    // abandon(), which closes it.
    bool finish (bool syncToDisk)
    {
        if (failed)
            return false;
        // EINVAL means the descriptor does not support syncing, which is not counted as lost data.
        if (syncToDisk && ::fsync (fd) != 0 && errno != EINVAL)
            fail (errnoText ("flush failed", errno));
        const auto result = ::close (fd);
        // Cleared even if close failed, so that closeFd() cannot close the same number again after
        // it has been reused.
        fd = -1;
        if (result != 0 && ! failed)
            fail (errnoText ("close failed", errno));
        return ! failed;
    }

    void closeFd()
    {
        if (fd >= 0)
            ::close (fd);
        fd = -1;
    }

    void fail (const juce::String& why)
    {
        // Later failures are often consequences of the first, so the first reason is kept.
        if (! failed)
            reason = why;
        failed = true;
    }

    int fd = -1;
    std::string path;
    juce::int64 written = 0;
    bool failed = false;
    juce::String reason;
};

AtomicFileOutput::AtomicFileOutput (const juce::File& targetFile, bool sync) : target (targetFile), syncToDisk (sync)
{
    if (target == juce::File())
    {
        error = "no target file";
        return;
    }
    if (const auto refusal = pathWriteRefusal (target); refusal.isNotEmpty())
    {
        error = refusal;
        return;
    }
    const auto folder = target.getParentDirectory();
    if (folder.existsAsFile())
    {
        error = errnoText ("could not create a file in " + folder.getFullPathName(), ENOTDIR);
        return;
    }
    if (! folder.isDirectory())
        if (const auto made = folder.createDirectory(); made.failed())
        {
            error = "could not create folder " + folder.getFullPathName() + ": " + made.getErrorMessage();
            return;
        }

    // A name of fixed length (see TemporaryFiles.h), so a target whose name takes all 255 bytes
    // a file system allows still has a temporary beside it.
    std::string pattern;
    int fd = -1;
    // O_EXCL refuses a name that already exists, so only EEXIST earns a new name, up to 16 tries;
    // another error would just repeat.
    for (int attempt = 0; fd < 0 && attempt < 16; ++attempt)
    {
        pattern = newTemporaryBeside (target).getFullPathName().toStdString();
        fd = ::open (pattern.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0)
    {
        error = errnoText ("could not create a file in " + folder.getFullPathName(), errno);
        return;
    }

    // The temporary is created 0600; give the new file the target's mode, or the usual one for a
    // new file.
    struct stat st {};
    mode_t mode = 0666;
    if (::stat (target.getFullPathName().toRawUTF8(), &st) == 0)
        mode = st.st_mode & 07777;
    else
    {
        // The mask can only be read by setting it, so it is put back at once. With mask 022, 0666
        // becomes 0644.
        const mode_t mask = ::umask (0);
        ::umask (mask);
        mode &= ~mask;
    }
    ::fchmod (fd, mode);

    out = std::make_unique<FdStream> (fd, pattern);
}

AtomicFileOutput::~AtomicFileOutput()
{
    if (! committed)
        abandon();
}

bool AtomicFileOutput::isOpen() const noexcept { return out != nullptr; }

juce::String AtomicFileOutput::getError() const
{
    // A write that failed before commit() is known to the stream alone.
    if (error.isEmpty() && out != nullptr && out->failed)
        return out->reason;
    return error;
}

juce::OutputStream& AtomicFileOutput::stream()
{
    if (out == nullptr)
    {
        // Never handed out in practice (callers check isOpen()); a failed stream keeps them safe.
        out = std::make_unique<FdStream> (-1, std::string());
        out->fail (error.isNotEmpty() ? error : juce::String ("not open"));
    }
    return *out;
}

juce::File AtomicFileOutput::getTemporaryFile() const
{
    return out != nullptr && ! out->path.empty() ? juce::File (juce::String (out->path)) : juce::File();
}

bool AtomicFileOutput::commit()
{
    if (committed)
        return true;
    if (out == nullptr || out->path.empty())
    {
        if (error.isEmpty())
            error = "not open";
        return false;
    }
    if (! out->finish (syncToDisk))
    {
        error = out->reason;
        abandon();
        return false;
    }
    // finish() has already closed the descriptor, so after a failed rename abandon() only has to
    // unlink.
    if (::rename (out->path.c_str(), target.getFullPathName().toRawUTF8()) != 0)
    {
        error = errnoText ("rename failed", errno);
        abandon();
        return false;
    }
    // Makes a second commit() return true and the destructor skip abandon().
    committed = true;
    out.reset();
    return true;
}

void AtomicFileOutput::abandon()
{
    if (out == nullptr)
        return;
    out->closeFd();
    if (! out->path.empty())
        ::unlink (out->path.c_str());
    // The reason must be copied before the stream holding it is destroyed.
    if (error.isEmpty() && out->failed)
        error = out->reason;
    out.reset();
}

namespace
{
// A body that returns true after a failed write still fails, because commit() checks the stream.
// One that returns false without a write error gets the generic message.
bool writeThrough (AtomicFileOutput& file, const std::function<bool (juce::OutputStream&)>& writeBody, juce::String* error)
{
    bool ok = file.isOpen();
    if (ok)
    {
        ok = writeBody (file.stream());
        if (ok)
            ok = file.commit();
        else
            file.abandon();
    }
    if (! ok && error != nullptr)
        *error = file.getError().isNotEmpty() ? file.getError() : juce::String ("write failed");
    return ok;
}
} // namespace

bool writeFileAtomicallyWith (const juce::File& target, const std::function<bool (juce::OutputStream&)>& writeBody,
                              juce::String* error)
{
    AtomicFileOutput file (target);
    return writeThrough (file, writeBody, error);
}

bool writeFileAtomically (const juce::File& target, const void* data, size_t size, juce::String* error, bool syncToDisk)
{
    AtomicFileOutput file (target, syncToDisk);
    // Zero bytes skip the write, so `data` is not touched and the target becomes an empty file.
    return writeThrough (file, [&] (juce::OutputStream& s) { return size == 0 || s.write (data, size); }, error);
}

bool writeTextFileAtomically (const juce::File& target, const juce::String& text, juce::String* error)
{
    const auto* utf8 = text.toRawUTF8();
    return writeFileAtomically (target, utf8, std::strlen (utf8), error);
}
} // namespace corvanta
