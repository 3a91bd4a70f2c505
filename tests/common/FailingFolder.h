#pragma once

// Runs a check in a child process in which one folder refuses writes the way a user's machine
// does: a full disk (a tiny tmpfs over the folder, filled up), a read-only folder (the folder
// bound read-only over itself) or a file-size limit (ulimit -f). The mounts live in a mount
// namespace of the child's own, so nothing outside the child sees them and they go with it. The
// superuser's write permission does not reach past either, unlike a folder's mode bits.
//
// The child's check returns what it found wrong ("" when all held); the parent gets that text,
// or none when this machine cannot set the failure up (no mount namespaces), and a child that
// was killed (SIGXFSZ) reports as such.

#include "base/TemporaryFiles.h"

#include <juce_core/juce_core.h>

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <optional>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace corvanta::test
{
enum class FolderFailure
{
    diskFull,
    readOnly,
    fileSizeLimit
};

/** Every way a folder can refuse writes here, for checks that run under each. */
inline constexpr FolderFailure everyFolderFailure[] = { FolderFailure::diskFull, FolderFailure::readOnly, FolderFailure::fileSizeLimit };

inline const char* describe (FolderFailure failure)
{
    switch (failure)
    {
        case FolderFailure::diskFull: return "disk full";
        case FolderFailure::readOnly: return "read-only folder";
        case FolderFailure::fileSizeLimit: return "ulimit -f";
    }
    return "";
}

/** The system's words for the failure, as the user should read them in the program's message. */
inline const char* systemReason (FolderFailure failure)
{
    switch (failure)
    {
        case FolderFailure::diskFull: return "No space left on device";
        case FolderFailure::readOnly: return "Read-only file system";
        case FolderFailure::fileSizeLimit: return "File too large";
    }
    return "";
}

inline constexpr int cannotSetUpExitCode = 77;

/** The file that takes up the last space of a full disk's folder (FolderFailure::diskFull). */
inline constexpr const char* diskFillerName = "filler";

/** Runs `setUp`, then `check`, in a child process. `setUp` returns "" when it made the child's
    world as the check needs it, else why this machine cannot (the result is then none). Returns
    what the check found wrong ("" when all held); a child killed by a signal reports as such. */
inline std::optional<std::string> runCheckInChild (const std::function<std::string()>& setUp,
                                                   const std::function<std::string()>& check)
{
    int channel[2];
    if (::pipe (channel) != 0)
        return std::string ("no pipe");
    const pid_t child = ::fork();
    if (child < 0)
        return std::string ("no fork");
    if (child == 0)
    {
        ::close (channel[0]);
        auto say = [&] (const std::string& text, int code) {
            (void) ! ::write (channel[1], text.data(), text.size());
            ::_exit (code);
        };
        if (const auto impossible = setUp(); ! impossible.empty())
            say (impossible, cannotSetUpExitCode);
        say (check(), 0);
    }
    ::close (channel[1]);
    std::string report;
    char buffer[4096];
    for (ssize_t n; (n = ::read (channel[0], buffer, sizeof (buffer))) > 0;)
        report.append (buffer, (size_t) n);
    ::close (channel[0]);
    int status = 0;
    ::waitpid (child, &status, 0);
    if (WIFSIGNALED (status))
        return "the process was killed by signal " + std::to_string (WTERMSIG (status)) + " (" + ::strsignal (WTERMSIG (status)) + ")";
    if (WIFEXITED (status) && WEXITSTATUS (status) == cannotSetUpExitCode)
        return std::nullopt;
    return report;
}

/** A mount namespace of the child's own, so that its mounts go with it. */
inline bool enterOwnMountNamespace()
{
    return ::unshare (CLONE_NEWNS) == 0 && ::mount (nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

/** `prepare` runs in the child while `folder` still takes writes (the old files go there);
    `check` runs once it refuses them. A file-size limit lets `limitBytes` through. */
inline std::optional<std::string> runWithFailingFolder (const juce::File& folder, FolderFailure failure,
                                                        const std::function<void()>& prepare,
                                                        const std::function<std::string()>& check,
                                                        rlim_t limitBytes = 4096)
{
    const auto setUp = [&]() -> std::string
    {
        const auto path = folder.getFullPathName().toStdString();
        if (failure != FolderFailure::fileSizeLimit)
        {
            if (! enterOwnMountNamespace())
                return "no mount namespace";
            if (failure == FolderFailure::diskFull && ::mount ("tmpfs", path.c_str(), "tmpfs", 0, "size=256k") != 0)
                return "no tmpfs";
        }
        prepare();
        if (failure == FolderFailure::diskFull)
        {
            // Fills what is left, to the last block.
            const auto filler = folder.getChildFile (diskFillerName).getFullPathName().toStdString();
            const int fd = ::open (filler.c_str(), O_WRONLY | O_CREAT, 0644);
            char block[4096] = {};
            while (fd >= 0 && ::write (fd, block, sizeof (block)) > 0) {}
            while (fd >= 0 && ::write (fd, block, 1) > 0) {}
            if (fd >= 0)
                ::close (fd);
        }
        else if (failure == FolderFailure::readOnly)
        {
            if (::mount (path.c_str(), path.c_str(), nullptr, MS_BIND, nullptr) != 0
                || ::mount (nullptr, path.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0)
                return "no read-only bind mount";
        }
        else
        {
            // As each program does at start: the limit fails the write instead of the process.
            corvanta::makeFileSizeLimitFailWrites();
            rlimit limit { limitBytes, limitBytes };
            ::setrlimit (RLIMIT_FSIZE, &limit);
        }
        return {};
    };
    return runCheckInChild (setUp, check);
}

/** Runs `check` in a child process in which `folder` is a mount point (bound over itself), which
    the system will not rename. None when this machine cannot set that up. */
inline std::optional<std::string> runWithMountPoint (const juce::File& folder, const std::function<std::string()>& check)
{
    return runCheckInChild (
        [&]() -> std::string
        {
            const auto path = folder.getFullPathName().toStdString();
            if (! enterOwnMountNamespace() || ::mount (path.c_str(), path.c_str(), nullptr, MS_BIND, nullptr) != 0)
                return "no mount namespace";
            return {};
        },
        check);
}

/** The entries of a folder, hidden ones included, sorted. */
inline juce::StringArray entriesOf (const juce::File& folder)
{
    juce::StringArray names;
    for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*", juce::File::findFilesAndDirectories))
        names.add (entry.getFile().getFileName());
    names.sort (false);
    return names;
}

/** What a check left in its failing folder: its entries, sorted, without the full disk's filler. */
inline juce::StringArray entriesLeftIn (const juce::File& folder)
{
    auto names = entriesOf (folder);
    names.removeString (diskFillerName);
    return names;
}
} // namespace corvanta::test
