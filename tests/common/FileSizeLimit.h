#pragma once

// A lowered file-size limit for tests of failed writes: while the object lives, a write past
// `bytes` fails with EFBIG (SIGXFSZ is ignored instead of ending the program). Unlike a read-only
// folder it also fails for root.

#include <csignal>
#include <sys/resource.h>

namespace corvanta::test
{
struct FileSizeLimit
{
    explicit FileSizeLimit (rlim_t bytes)
    {
        previousHandler = std::signal (SIGXFSZ, SIG_IGN);
        getrlimit (RLIMIT_FSIZE, &previous);
        rlimit lowered = previous;
        lowered.rlim_cur = bytes;
        setrlimit (RLIMIT_FSIZE, &lowered);
    }
    ~FileSizeLimit()
    {
        setrlimit (RLIMIT_FSIZE, &previous);
        std::signal (SIGXFSZ, previousHandler);
    }
    FileSizeLimit (const FileSizeLimit&) = delete;
    FileSizeLimit& operator= (const FileSizeLimit&) = delete;

    rlimit previous {};
    void (*previousHandler) (int) = nullptr;
};
} // namespace corvanta::test
