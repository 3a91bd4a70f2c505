#include "model/ZipArchiveWriter.h"

#include <zip.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace corvanta
{
struct ZipArchiveWriter::Archive
{
    zip_t* handle = nullptr;
    // Blocks handed over whole: libzip reads them in place while the archive is written, so they
    // live until the handle is closed or discarded (the destructor body runs before the members go).
    std::vector<std::unique_ptr<juce::MemoryBlock>> heldBlocks;
    ~Archive()
    {
        if (handle != nullptr)
            zip_discard (handle);
    }
};

namespace
{
bool syncFile (const juce::File& file)
{
    const int fd = ::open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::fsync (fd) == 0;
    return ::close (fd) == 0 && ok;
}

mode_t currentUmask()
{
    // Read, not set: umask() would change it for every thread for a moment.
    const auto status = juce::File ("/proc/self/status").loadFileAsString();
    const auto line = status.fromFirstOccurrenceOf ("Umask:", false, false).upToFirstOccurrenceOf ("\n", false, false).trim();
    return line.isNotEmpty() ? (mode_t) std::strtol (line.toRawUTF8(), nullptr, 8) : (mode_t) 022;
}

/** What a system error means for writing in `folder`, with the system's own words after it. */
juce::String folderWriteReason (int error, const juce::File& folder)
{
    const auto path = folder.getFullPathName();
    juce::String meaning;
    switch (error)
    {
        case ENOENT:  meaning = "the folder " + path + " does not exist"; break;
        case ENOTDIR: meaning = "the path " + path + " is not a folder"; break;
        case EACCES:
        case EPERM:   meaning = "the folder " + path + " is not writable"; break;
        case EROFS:   meaning = "the folder " + path + " is on a read-only file system"; break;
        case ENOSPC:
        case EDQUOT:  meaning = "the disk holding " + path + " is full"; break;
        default:      meaning = "writing in " + path + " failed"; break;
    }
    return meaning + " (" + juce::String::fromUTF8 (std::strerror (error)) + ")";
}

void syncFolder (const juce::File& folder)
{
    // Makes the rename durable; a folder that cannot be opened for it only loses that guarantee.
    const int fd = ::open (folder.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0)
    {
        ::fsync (fd);
        ::close (fd);
    }
}
} // namespace

ZipArchiveWriter::ZipArchiveWriter (const juce::File& targetFile)
    : archive (std::make_unique<Archive>()), target (targetFile)
{
    temporary = target.getSiblingFile ("." + target.getFileName() + "." + juce::Uuid().toString() + ".tmp");
    // libzip creates its files only when the archive is written, and then reports a failure without
    // saying where; a file made here first names the folder and the system's reason at once.
    const int probe = ::open (temporary.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (probe < 0)
    {
        fail (folderWriteReason (errno, target.getParentDirectory()));
        archive.reset();
        return;
    }
    ::close (probe);
    ::unlink (temporary.getFullPathName().toRawUTF8());
    int code = 0;
    archive->handle = zip_open (temporary.getFullPathName().toRawUTF8(), ZIP_CREATE | ZIP_EXCL, &code);
    if (archive->handle == nullptr)
    {
        zip_error_t e;
        zip_error_init_with_code (&e, code);
        fail ("could not start archive: " + juce::String::fromUTF8 (zip_error_strerror (&e)));
        zip_error_fini (&e);
    }
}

ZipArchiveWriter::~ZipArchiveWriter()
{
    archive.reset(); // discards an unwritten archive; libzip has written nothing yet
    if (! committed)
        temporary.deleteFile();
}

bool ZipArchiveWriter::isOpen() const noexcept { return archive != nullptr && archive->handle != nullptr; }

void ZipArchiveWriter::fail (const juce::String& reason)
{
    if (error.isEmpty())
        error = reason;
}

bool ZipArchiveWriter::addSource (void* sourcePointer, const juce::String& entryName, Compression compression,
                                  juce::Time time)
{
    auto* source = static_cast<zip_source_t*> (sourcePointer);
    if (! isOpen() || error.isNotEmpty())
    {
        if (source != nullptr)
            zip_source_free (source);
        return false;
    }
    if (source == nullptr)
    {
        fail ("could not read " + entryName + ": " + juce::String::fromUTF8 (zip_strerror (archive->handle)));
        return false;
    }

    auto* za = archive->handle;
    const auto index = zip_file_add (za, entryName.toRawUTF8(), source, ZIP_FL_ENC_UTF_8);
    if (index < 0)
    {
        zip_source_free (source);
        fail ("could not add " + entryName + ": " + juce::String::fromUTF8 (zip_strerror (za)));
        return false;
    }

    const auto idx = (zip_uint64_t) index;
    const bool ok = zip_set_file_compression (za, idx, compression == Compression::store ? ZIP_CM_STORE : ZIP_CM_DEFLATE,
                                              compression == Compression::store ? 0u : (zip_uint32_t) deflateLevel) == 0
                    // A plain file, rw-r--r--, made on Unix: unzippers then apply the mode and the UTF-8 flag.
                    && zip_file_set_external_attributes (za, idx, 0, ZIP_OPSYS_UNIX, (zip_uint32_t) (0100644u << 16)) == 0
                    && zip_file_set_mtime (za, idx, (time_t) (time.toMilliseconds() / 1000), 0) == 0;
    if (! ok)
        fail ("could not set up " + entryName + ": " + juce::String::fromUTF8 (zip_strerror (za)));
    return ok;
}

bool ZipArchiveWriter::addFile (const juce::File& source, const juce::String& entryName, Compression compression,
                                juce::Time modificationTime)
{
    if (! isOpen())
        return false;
    if (! source.existsAsFile())
    {
        fail ("missing file for " + entryName);
        return false;
    }
    // Length -1: the whole file, read when the archive is written.
    return addSource (zip_source_file (archive->handle, source.getFullPathName().toRawUTF8(), 0, -1), entryName,
                      compression, modificationTime);
}

bool ZipArchiveWriter::addData (const void* data, size_t size, const juce::String& entryName, Compression compression,
                                juce::Time modificationTime)
{
    if (! isOpen())
        return false;
    if (size == 0)
        return addSource (zip_source_buffer (archive->handle, nullptr, 0, 0), entryName, compression, modificationTime);

    // libzip keeps the pointer until the archive is written, so it gets a copy it frees itself.
    void* copy = std::malloc (size);
    if (copy == nullptr)
    {
        fail ("out of memory for " + entryName);
        return false;
    }
    std::memcpy (copy, data, size);
    auto* source = zip_source_buffer (archive->handle, copy, size, 1);
    if (source == nullptr)
        std::free (copy);
    return addSource (source, entryName, compression, modificationTime);
}

bool ZipArchiveWriter::addData (juce::MemoryBlock&& bytes, const juce::String& entryName, Compression compression,
                                juce::Time modificationTime)
{
    if (! isOpen())
        return false;
    if (bytes.getSize() == 0)
        return addData (nullptr, 0, entryName, compression, modificationTime);
    auto held = std::make_unique<juce::MemoryBlock> (std::move (bytes));
    auto* source = zip_source_buffer (archive->handle, held->getData(), held->getSize(), 0);
    if (source != nullptr)
        archive->heldBlocks.push_back (std::move (held));
    return addSource (source, entryName, compression, modificationTime);
}

bool ZipArchiveWriter::addText (const juce::String& text, const juce::String& entryName, juce::Time modificationTime)
{
    const auto* utf8 = text.toRawUTF8();
    return addData (utf8, std::strlen (utf8), entryName, Compression::deflate, modificationTime);
}

bool ZipArchiveWriter::commit()
{
    if (! isOpen() || error.isNotEmpty())
    {
        fail ("archive not open");
        return false;
    }

    // libzip writes the whole archive here: into its own temporary file beside ours, renamed onto
    // our temporary name when complete.
    auto* za = archive->handle;
    if (progress != nullptr)
        zip_register_progress_callback_with_state (
            za, 0.01, [] (zip_t*, double done, void* state) { (*static_cast<std::function<void (double)>*> (state)) (done); },
            nullptr, &progress);
    if (zip_close (za) != 0)
    {
        auto* e = zip_get_error (za);
        const int systemError = zip_error_system_type (e) == ZIP_ET_SYS ? zip_error_code_system (e) : 0;
        fail (systemError != 0 ? folderWriteReason (systemError, target.getParentDirectory())
                               : "could not write archive: " + juce::String::fromUTF8 (zip_strerror (za)));
        return false; // the handle is still open; the destructor discards it
    }
    archive->handle = nullptr;

    if (! syncFile (temporary))
    {
        fail ("could not sync archive: " + folderWriteReason (errno, target.getParentDirectory()));
        temporary.deleteFile();
        return false;
    }
    // The archive gets the mode a new file of the user gets (libzip's temporary file is private).
    ::chmod (temporary.getFullPathName().toRawUTF8(), 0666 & ~currentUmask());

    if (std::rename (temporary.getFullPathName().toRawUTF8(), target.getFullPathName().toRawUTF8()) != 0)
    {
        fail ("could not rename archive into place: " + juce::String::fromUTF8 (std::strerror (errno)));
        temporary.deleteFile();
        return false;
    }
    committed = true;
    syncFolder (target.getParentDirectory());
    return true;
}
} // namespace corvanta
