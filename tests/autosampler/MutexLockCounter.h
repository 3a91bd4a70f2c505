#pragma once

// Counts the pthread mutex locks the current thread takes while a counter lives (the test program
// interposes pthread_mutex_lock to do it). juce::CriticalSection, std::mutex and the message
// queue's post all lock through it; spin locks and try-locks do not.

namespace corvanta::test
{
class MutexLockCounter
{
public:
    MutexLockCounter();
    ~MutexLockCounter();
    int count() const;

    MutexLockCounter (const MutexLockCounter&) = delete;
    MutexLockCounter& operator= (const MutexLockCounter&) = delete;
};
} // namespace corvanta::test
