#include "base/BackgroundThread.h"

#if defined(__linux__)
 #include <sys/resource.h>
 #include <sys/syscall.h>
 #include <unistd.h>
#endif

namespace corvanta
{
void runThisThreadInBackground() noexcept
{
#if defined(__linux__)
    // On Linux a niceness set for a thread id applies to that thread only.
    constexpr int backgroundNiceness = 10;
    const auto tid = (id_t) syscall (SYS_gettid);
    if (getpriority (PRIO_PROCESS, tid) < backgroundNiceness)
        setpriority (PRIO_PROCESS, tid, backgroundNiceness);
#endif
}
} // namespace corvanta
