#include "base/LetterCase.h"
#include "base/LocalTimeZone.h"

#include <benchmark/benchmark.h>

namespace
{
// As the program does at its start, before any thread.
const bool timeZoneSettled = (corvanta::settleLocalTimeZone(), true);
const bool letterCaseSet = (corvanta::useUnicodeLetterCase(), true);
} // namespace

BENCHMARK_MAIN();
