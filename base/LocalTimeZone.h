#pragma once

#include <cstdlib>
#include <ctime>

namespace corvanta
{
/** Names the system's local time zone in TZ where TZ is unset, so the C library loads the zone
    once. Without TZ it looks the zone file up again on every local-time conversion, and the ZIP
    reader converts each entry's time as it opens an archive: one file-system lookup per entry,
    100,000 of them for a session archive of that many entries. The zone meant is the same: the
    leading colon names a zone file, here the one the library reads when TZ is unset.
    Call before the process starts other threads: it changes the environment. */
inline void settleLocalTimeZone()
{
    ::setenv ("TZ", ":/etc/localtime", 0);
    ::tzset();
}
} // namespace corvanta
