#pragma once

// Counts the heap allocations the current thread makes while a counter lives (the test program
// replaces the global operator new to do it).

namespace corvanta::test
{
class AllocationCounter
{
public:
    AllocationCounter();
    ~AllocationCounter();
    int count() const;

    AllocationCounter (const AllocationCounter&) = delete;
    AllocationCounter& operator= (const AllocationCounter&) = delete;
};
} // namespace corvanta::test
