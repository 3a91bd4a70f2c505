#include "base/LocalTimeZone.h"

#include <benchmark/benchmark.h>

namespace
{
// As the program does at its start, before any thread.
const bool timeZoneSettled = (corvanta::settleLocalTimeZone(), true);
} // namespace

BENCHMARK_MAIN();
