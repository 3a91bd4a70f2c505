#pragma once

// Our own assertions stay on in every build type (JUCE's jassert vanishes in Release builds):
// a broken invariant in the loop or export code must stop a test run, not slip through.

#include <cstdio>
#include <cstdlib>

#define CORVANTA_ASSERT(condition)                                                              \
    do                                                                                          \
    {                                                                                           \
        if (! (condition))                                                                      \
        {                                                                                       \
            std::fprintf (stderr, "Assertion failed: %s (%s:%d)\n", #condition, __FILE__, __LINE__); \
            std::abort();                                                                       \
        }                                                                                       \
    } while (false)
