/*
 * Appends bytes to a file through POSIX calls, creating it if needed, and reports success only
 * when all of them were written.
 */
#include "plugins/LogLineAppender.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

bool appendWholeLineToFile (const juce::File& file, const juce::String& line)
{
    // No line ending is added, so the text must bring its own.
    return appendWholeLineToFile (file, line.toRawUTF8(), line.getNumBytesAsUTF8());
}

bool appendWholeLineToFile (const juce::File& file, const char* data, size_t size)
{
    const int fd = ::open (file.getFullPathName().toRawUTF8(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0)
        return false;

    // The length is taken before the first write, as the rollback point.
    struct stat info {};
    const bool sized = ::fstat (fd, &info) == 0;
    size_t written = 0;
    while (written < size)
    {
        // A short write continues from the first unwritten byte.
        const ssize_t n = ::write (fd, data + written, size - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        written += (size_t) n;
    }
    if (written < size && sized)
        (void) ::ftruncate (fd, info.st_size);
    ::close (fd);
    return written == size;
}
