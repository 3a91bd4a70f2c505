#include "model/ZipArchiveReader.h"

#include "base/AtomicFileWriter.h"
#include "base/BoundedText.h"

#include <zip.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Named, not anonymous: the archive's open state (a class with linkage) holds these.
namespace corvanta::zipreading
{
struct ZipCloser
{
    void operator() (zip_t* z) const noexcept { zip_discard (z); }
};
struct ZipFileCloser
{
    void operator() (zip_file_t* f) const noexcept { zip_fclose (f); }
};

struct PlannedEntry
{
    zip_uint64_t index = 0;
    std::string name;     // well-formed UTF-8, checked
    juce::int64 size = 0; // as declared
    /** What its stored bytes can inflate to at most, as far as its method tells (0: unknown). */
    juce::int64 inflatesToAtMost = 0;
    bool isFolder = false;
};
} // namespace corvanta::zipreading

namespace
{
using namespace corvanta::zipreading;

/** The most bytes an entry can inflate to from the `stored` bytes it takes in the archive, as far
    as its method tells: stored bytes are themselves, and a deflated byte becomes at most 1032
    (deflate's longest match for the fewest bits). Another method, or no stored size: 0, not known. */
juce::int64 inflatesToAtMost (const zip_stat_t& st, juce::int64 stored, juce::int64 declared)
{
    if ((st.valid & ZIP_STAT_COMP_SIZE) == 0 || (st.valid & ZIP_STAT_COMP_METHOD) == 0)
        return 0;
    if (stored >= declared)
        return declared;
    constexpr juce::int64 deflatedByteAtMost = 1032;
    if (st.comp_method == ZIP_CM_STORE)
        return stored;
    if (st.comp_method == ZIP_CM_DEFLATE)
        return stored > declared / deflatedByteAtMost ? declared : stored * deflatedByteAtMost;
    return 0;
}

void emptyFolder (const juce::File& folder)
{
    for (const auto& child : folder.findChildFiles (juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles, false, "*"))
        child.deleteRecursively();
    for (const auto& child : folder.findChildFiles (juce::File::findFilesAndDirectories, false, ".*"))
        child.deleteRecursively();
}

juce::String shown (const std::string& name)
{
    return juce::String::fromUTF8 (name.data(), (int) name.size());
}
} // namespace

bool isSafeZipEntryName (const char* raw, size_t length, int maxBytes)
{
    if (raw == nullptr || length == 0 || length > (size_t) maxBytes || ! corvanta::isWellFormedUtf8 (raw, length))
        return false;
    if (raw[0] == '/')
        return false;
    size_t stepStart = 0;
    for (size_t i = 0; i <= length; ++i)
    {
        const char c = i < length ? raw[i] : '/';
        if (i < length && ((unsigned char) c < 0x20 || c == 0x7f || c == '\\' || c == ':'))
            return false;
        if (c != '/')
            continue;
        const size_t stepLength = i - stepStart;
        const bool folderSlash = i == length && raw[length - 1] == '/';
        if (stepLength == 0 && ! folderSlash)
            return false;
        if (stepLength > 255)
            return false;
        if ((stepLength == 1 && raw[stepStart] == '.') || (stepLength == 2 && raw[stepStart] == '.' && raw[stepStart + 1] == '.'))
            return false;
        stepStart = i + 1;
    }
    return true;
}

struct ZipArchiveSource::Open
{
    std::unique_ptr<zip_t, ZipCloser> zip; // null: not a ZIP archive at all, so no entries
    juce::int64 archiveBytes = 0;          // the file's size: no entry takes more of it
    // What the last plan accepted: readEntry reads only these.
    std::vector<PlannedEntry> planned;
    std::map<std::string, size_t> plannedByName;
};

ZipArchiveSource::ZipArchiveSource() = default;
ZipArchiveSource::~ZipArchiveSource() = default;

bool ZipArchiveSource::open (const juce::File& archive, juce::String& reason)
{
    reason.clear();
    opened.reset();
    // Only a regular file is opened: a FIFO or a device would block or never end.
    const int fd = ::open (archive.getFullPathName().toRawUTF8(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
    {
        reason = "cannot open the archive";
        return false;
    }
    struct stat info {};
    if (::fstat (fd, &info) != 0 || ! S_ISREG (info.st_mode))
    {
        ::close (fd);
        reason = "not a regular file";
        return false;
    }
    // libzip reads with pread-like access; the descriptor must block normally from here on.
    ::fcntl (fd, F_SETFL, ::fcntl (fd, F_GETFL) & ~O_NONBLOCK);
    int openError = 0;
    auto result = std::make_unique<Open>();
    result->archiveBytes = (juce::int64) info.st_size;
    result->zip.reset (zip_fdopen (fd, ZIP_RDONLY, &openError));
    if (result->zip == nullptr && openError == ZIP_ER_NOZIP)
    {
        // Not an archive at all: it holds no entries, and the caller finds its files missing.
        ::close (fd);
        opened = std::move (result);
        return true;
    }
    if (result->zip == nullptr)
    {
        ::close (fd);
        zip_error_t error;
        zip_error_init_with_code (&error, openError);
        reason = juce::String ("not a readable ZIP archive (") + zip_error_strerror (&error) + ")";
        zip_error_fini (&error);
        return false;
    }
    opened = std::move (result);
    return true;
}

bool unpackZipArchive (const juce::File& archive, const juce::File& folder, juce::String& reason, const ZipReadLimits& limits)
{
    ZipArchiveSource source;
    return source.open (archive, reason) && source.unpack (folder, reason, limits);
}

namespace
{
/** Checks the whole archive against the limits before anything of it is used: the entries that are
    wanted, with safe unique names, plain types, no encryption and sizes within the limits. */
bool planEntries (zip_t* zipArchive, juce::int64 archiveBytes, const ZipReadLimits& limits, std::vector<PlannedEntry>& plan,
                  juce::int64& total, juce::String& reason)
{
    const auto count = zip_get_num_entries (zipArchive, 0);
    if (count < 0 || count > limits.maxEntries)
    {
        reason = "too many entries (" + juce::String ((juce::int64) count) + ")";
        return false;
    }
    plan.clear();
    plan.reserve ((size_t) count);
    std::set<std::string> names;
    total = 0;
    for (zip_uint64_t i = 0; i < (zip_uint64_t) count; ++i)
    {
        // An entry the caller does not want is never unpacked; with a name that is not UTF-8 it
        // cannot be one it asked for, and nothing of it is shown. Only its name is looked at:
        // a full stat converts the entry's time, which costs a time-zone lookup each.
        if (limits.wanted != nullptr)
        {
            const char* raw = zip_get_name (zipArchive, i, ZIP_FL_ENC_RAW);
            if (raw == nullptr)
            {
                reason = "unreadable entry " + juce::String ((juce::int64) i);
                return false;
            }
            const size_t rawLength = std::strlen (raw);
            if (! corvanta::isWellFormedUtf8 (raw, rawLength) || ! limits.wanted (juce::String::fromUTF8 (raw, (int) rawLength)))
                continue;
        }
        zip_stat_t st;
        zip_stat_init (&st);
        if (zip_stat_index (zipArchive, i, ZIP_FL_ENC_RAW, &st) != 0 || (st.valid & ZIP_STAT_NAME) == 0 || st.name == nullptr)
        {
            reason = "unreadable entry " + juce::String ((juce::int64) i);
            return false;
        }
        const size_t nameLength = std::strlen (st.name);
        if (! isSafeZipEntryName (st.name, nameLength, limits.maxNameBytes))
        {
            // Never shown as text: the bytes may not be UTF-8 at all.
            reason = "entry " + juce::String ((juce::int64) i + 1) + " has a name that is not a plain relative UTF-8 path";
            return false;
        }
        PlannedEntry entry;
        entry.index = i;
        entry.name.assign (st.name, nameLength);
        entry.isFolder = entry.name.back() == '/';
        if (entry.isFolder)
            entry.name.pop_back();
        if (! names.insert (entry.name).second)
        {
            reason = "entry " + shown (entry.name) + " appears more than once";
            return false;
        }

        zip_uint8_t system = 0;
        zip_uint32_t attributes = 0;
        if (zip_file_get_external_attributes (zipArchive, i, 0, &system, &attributes) == 0 && system == ZIP_OPSYS_UNIX)
        {
            const auto type = (attributes >> 16) & S_IFMT;
            if (type == S_IFLNK)
            {
                reason = "symbolic link entry " + shown (entry.name);
                return false;
            }
            if (type != 0 && type != S_IFREG && type != S_IFDIR)
            {
                reason = "entry " + shown (entry.name) + " is not a plain file";
                return false;
            }
        }
        if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) != 0 && st.encryption_method != ZIP_EM_NONE)
        {
            reason = "entry " + shown (entry.name) + " is encrypted";
            return false;
        }
        if ((st.valid & ZIP_STAT_SIZE) == 0 || st.size > (zip_uint64_t) std::numeric_limits<juce::int64>::max())
        {
            reason = "entry " + shown (entry.name) + " has no size";
            return false;
        }
        entry.size = entry.isFolder ? 0 : (juce::int64) st.size;
        const juce::int64 stored = (st.valid & ZIP_STAT_COMP_SIZE) != 0 && st.comp_size <= (zip_uint64_t) std::numeric_limits<juce::int64>::max()
                                       ? (juce::int64) st.comp_size
                                       : 0;
        // No entry takes more of the archive than the file holds, whatever it declares.
        entry.inflatesToAtMost = inflatesToAtMost (st, std::min (stored, archiveBytes), entry.size);
        const juce::int64 entryLimit = limits.entryLimit (shown (entry.name), stored);
        if (entry.size > entryLimit)
        {
            reason = "entry " + shown (entry.name) + " is too large (" + juce::String (entry.size) + " bytes)";
            return false;
        }
        total += entry.size;
        if (total > limits.maxTotalBytes)
        {
            reason = "the archive unpacks to more than " + juce::String (limits.maxTotalBytes >> 30) + " GiB";
            return false;
        }
        plan.push_back (std::move (entry));
    }
    return true;
}
} // namespace

bool ZipArchiveSource::plan (juce::String& reason, const ZipReadLimits& limits)
{
    reason.clear();
    if (opened == nullptr)
    {
        reason = "the archive is not open";
        return false;
    }
    opened->planned.clear();
    opened->plannedByName.clear();
    if (opened->zip == nullptr)
        return true;
    juce::int64 total = 0;
    if (! planEntries (opened->zip.get(), opened->archiveBytes, limits, opened->planned, total, reason))
    {
        opened->planned.clear();
        return false;
    }
    for (size_t i = 0; i < opened->planned.size(); ++i)
        if (! opened->planned[i].isFolder)
            opened->plannedByName.emplace (opened->planned[i].name, i);
    return true;
}

bool ZipArchiveSource::hasEntry (const juce::String& name) const
{
    return opened != nullptr && opened->plannedByName.count (name.toStdString()) > 0;
}

bool ZipArchiveSource::readEntry (const juce::String& name, juce::MemoryBlock& into, size_t& size, juce::String& reason)
{
    reason.clear();
    size = 0;
    const auto found = opened != nullptr ? opened->plannedByName.find (name.toStdString()) : std::map<std::string, size_t>::iterator();
    if (opened == nullptr || opened->zip == nullptr || found == opened->plannedByName.end())
    {
        reason = "no entry " + name;
        return false;
    }
    const auto& entry = opened->planned[found->second];
    const auto display = shown (entry.name);
    std::unique_ptr<zip_file_t, ZipFileCloser> in (zip_fopen_index (opened->zip.get(), entry.index, 0));
    if (in == nullptr)
    {
        reason = "could not read entry " + display + " (" + zip_error_strerror (zip_get_error (opened->zip.get())) + ")";
        return false;
    }
    // The declared size, checked against the limits when planned; the bytes are checked as they
    // come (no more, no fewer, and the CRC, which libzip compares once the entry's end is read).
    // Memory is taken up front only as far as the entry's stored bytes can inflate to, and beyond
    // that as the bytes come: a few hundred bytes that declare gigabytes take no gigabytes.
    const auto room = [&into] { return (juce::int64) into.getSize(); };
    const juce::int64 upFront = std::min (entry.size, std::max (entry.inflatesToAtMost, juce::int64 (1) << 20));
    if (room() < upFront)
        into.ensureSize ((size_t) upFront, false);
    juce::int64 got = 0;
    for (;;)
    {
        char spare[64];
        const bool full = got >= entry.size;
        if (! full && got >= room())
            into.ensureSize ((size_t) std::min (entry.size, got * 2), false);
        auto* dest = static_cast<char*> (into.getData());
        const auto n = full ? zip_fread (in.get(), spare, sizeof spare)
                            : zip_fread (in.get(), dest + got,
                                         (zip_uint64_t) std::min ({ entry.size - got, room() - got, juce::int64 (1) << 30 }));
        if (n < 0)
        {
            reason = "entry " + display + " is damaged (" + zip_error_strerror (zip_file_get_error (in.get())) + ")";
            return false;
        }
        if (n == 0)
            break;
        if (full)
        {
            reason = "entry " + display + " is larger than it declares";
            return false;
        }
        got += n;
    }
    if (got != entry.size)
    {
        reason = "entry " + display + " is shorter than it declares";
        return false;
    }
    size = (size_t) got;
    return true;
}

bool ZipArchiveSource::unpack (const juce::File& folder, juce::String& reason, const ZipReadLimits& limits)
{
    reason.clear();
    if (opened == nullptr)
    {
        reason = "the archive is not open";
        return false;
    }
    if (! folder.isDirectory() && ! folder.createDirectory())
    {
        reason = "could not create the folder to unpack into";
        return false;
    }
    if (opened->zip == nullptr)
        return true;
    zip_t* const zipArchive = opened->zip.get();

    // 1. The whole archive is checked before anything is written.
    std::vector<PlannedEntry> plan;
    juce::int64 total = 0;
    if (! planEntries (zipArchive, opened->archiveBytes, limits, plan, total, reason))
        return false;

    if (total > limits.freeBytesFor (folder) - limits.freeSpaceReserve)
    {
        reason = "not enough free space to unpack (" + juce::String (total) + " bytes)";
        return false;
    }

    // 2. Streamed out entry by entry; nothing is held beyond one buffer.
    const auto root = folder.getFullPathName().trimCharactersAtEnd ("/");
    std::vector<char> buffer (1 << 16);
    auto fail = [&] (const juce::String& text)
    {
        reason = text;
        emptyFolder (folder);
        return false;
    };
    for (const auto& entry : plan)
    {
        const auto display = shown (entry.name);
        const juce::File target (root + "/" + display);
        if (entry.isFolder)
        {
            if (! target.createDirectory())
                return fail ("could not create folder " + display);
            continue;
        }
        if (! target.getParentDirectory().createDirectory() || target.isDirectory())
            return fail ("could not create folder for " + display);
        std::unique_ptr<zip_file_t, ZipFileCloser> in (zip_fopen_index (zipArchive, entry.index, 0));
        if (in == nullptr)
            return fail ("could not read entry " + display + " (" + zip_error_strerror (zip_get_error (zipArchive)) + ")");
        // Staging files only: no fsync each (thousands of entries would each wait for the disk).
        std::unique_ptr<corvanta::AtomicFileOutput> staged;
        std::unique_ptr<juce::FileOutputStream> direct;
        juce::OutputStream* out = nullptr;
        if (limits.writeInPlace)
        {
            // Names are unique (checked above), so the file is new: created, never replaced.
            if (target.exists())
                return fail ("could not write " + display + " (it exists)");
            direct = std::make_unique<juce::FileOutputStream> (target, 1 << 16);
            if (! direct->openedOk())
                return fail ("could not write " + display);
            out = direct.get();
        }
        else
        {
            staged = std::make_unique<corvanta::AtomicFileOutput> (target, false);
            if (! staged->isOpen())
                return fail ("could not write " + display + " (" + staged->getError() + ")");
            out = &staged->stream();
        }
        juce::int64 written = 0;
        for (;;)
        {
            const auto got = zip_fread (in.get(), buffer.data(), (zip_uint64_t) buffer.size());
            if (got < 0)
                return fail ("entry " + display + " is damaged (" + zip_error_strerror (zip_file_get_error (in.get())) + ")");
            if (got == 0)
                break;
            written += got;
            if (written > entry.size)
                return fail ("entry " + display + " is larger than it declares");
            if (! out->write (buffer.data(), (size_t) got))
                return fail ("could not write " + display);
        }
        if (written != entry.size)
            return fail ("entry " + display + " is shorter than it declares");
        if (direct != nullptr)
        {
            direct->flush();
            if (direct->getStatus().failed())
                return fail ("could not write " + display);
        }
        else if (! staged->commit())
            return fail ("could not write " + display + " (" + staged->getError() + ")");
    }
    return true;
}
