#include "MutexLockCounter.h"

#include <dlfcn.h>
#include <pthread.h>

namespace
{
thread_local int* lockCount = nullptr;

using LockFunction = int (*) (pthread_mutex_t*);

LockFunction realLock()
{
    static const auto real = reinterpret_cast<LockFunction> (dlsym (RTLD_NEXT, "pthread_mutex_lock"));
    return real;
}

// Resolved before any test runs, so no lock is counted while dlsym looks the symbol up.
const bool resolvedAtStart = realLock() != nullptr;
} // namespace

extern "C" int pthread_mutex_lock (pthread_mutex_t* mutex)
{
    if (lockCount != nullptr)
        ++*lockCount;
    return realLock() (mutex);
}

namespace corvanta::test
{
namespace
{
thread_local int counted = 0;
}

MutexLockCounter::MutexLockCounter()
{
    counted = 0;
    lockCount = &counted;
}

MutexLockCounter::~MutexLockCounter() { lockCount = nullptr; }

int MutexLockCounter::count() const { return counted; }
} // namespace corvanta::test
