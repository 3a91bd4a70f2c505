/*
 * Routes the program's global new and delete through malloc and free, counting per thread while a
 * counter lives. Counters on one thread share that state, so they must not overlap.
 */
#include "AllocationCounter.h"

#include <cstdlib>
#include <new>

namespace
{
thread_local bool counting = false;
thread_local int allocations = 0;
} // namespace

void* operator new (std::size_t size)
{
    if (counting)
        ++allocations;
    // malloc may return null for size 0, which would throw here.
    if (void* p = std::malloc (size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}
void operator delete (void* p) noexcept { std::free (p); }
void operator delete (void* p, std::size_t) noexcept { std::free (p); }

namespace corvanta::test
{
AllocationCounter::AllocationCounter()
{
    allocations = 0;
    counting = true;
}
AllocationCounter::~AllocationCounter() { counting = false; }
int AllocationCounter::count() const { return allocations; }
} // namespace corvanta::test
