#pragma once

// ZIP archives assembled byte by byte, so a test can store exactly what a hostile archive holds:
// names that are not UTF-8, sizes that lie, symbolic links, repeated names, and large honest entries
// streamed to disk without holding them in memory.

#include <juce_core/juce_core.h>

#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace corvanta::test
{
struct RawZipEntry
{
    std::string name;              // raw bytes, stored as they are (flagged as UTF-8)
    std::string data;              // the stored bytes
    int64_t zeroBytes = 0;         // instead of data: this many zero bytes, written as a hole
    int64_t declaredSize = -1;     // the size both headers claim; -1: the real size
    bool deflate = false;          // deflate `data` (not zeroBytes)
    uint32_t unixMode = 0100644;   // file type and permissions as a Unix writer stores them
};

namespace rawzip
{
inline void put16 (std::string& b, uint32_t v)
{
    b.push_back (char (v & 0xff));
    b.push_back (char ((v >> 8) & 0xff));
}

inline void put32 (std::string& b, uint32_t v)
{
    put16 (b, v & 0xffff);
    put16 (b, v >> 16);
}

inline std::string deflateRaw (const std::string& in)
{
    z_stream z {};
    deflateInit2 (&z, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    std::string out (deflateBound (&z, (uLong) in.size()) + 16, '\0');
    z.next_in = (Bytef*) in.data();
    z.avail_in = (uInt) in.size();
    z.next_out = (Bytef*) out.data();
    z.avail_out = (uInt) out.size();
    deflate (&z, Z_FINISH);
    out.resize (z.total_out);
    deflateEnd (&z);
    return out;
}

inline uint32_t zeroCrc (int64_t count)
{
    static const std::vector<Bytef> zeros (1 << 20, 0);
    uLong crc = crc32 (0, nullptr, 0);
    while (count > 0)
    {
        const auto n = (uInt) std::min<int64_t> (count, (int64_t) zeros.size());
        crc = crc32 (crc, zeros.data(), n);
        count -= n;
    }
    return (uint32_t) crc;
}
} // namespace rawzip

/** Writes the archive; zero-byte entries become holes in a sparse file, so a gigabyte costs no
    disk until it is unpacked. */
inline bool writeRawZip (const juce::File& file, const std::vector<RawZipEntry>& entries)
{
    using namespace rawzip;
    FILE* out = std::fopen (file.getFullPathName().toRawUTF8(), "wb");
    if (out == nullptr)
        return false;
    std::string central;
    int64_t offset = 0;
    auto write = [&] (const std::string& bytes)
    {
        std::fwrite (bytes.data(), 1, bytes.size(), out);
        offset += (int64_t) bytes.size();
    };
    for (const auto& e : entries)
    {
        const bool zeros = e.zeroBytes > 0;
        const int64_t realSize = zeros ? e.zeroBytes : (int64_t) e.data.size();
        const std::string stored = zeros ? std::string() : (e.deflate ? deflateRaw (e.data) : e.data);
        const int64_t storedSize = zeros ? e.zeroBytes : (int64_t) stored.size();
        const uint32_t crc = zeros ? zeroCrc (e.zeroBytes) : (uint32_t) crc32 (0, (const Bytef*) e.data.data(), (uInt) e.data.size());
        const auto declared = (uint32_t) (e.declaredSize >= 0 ? e.declaredSize : realSize);
        const auto compressed = (uint32_t) (e.deflate || e.declaredSize < 0 ? storedSize : e.declaredSize);

        std::string local;
        put32 (local, 0x04034b50);
        put16 (local, 20);
        put16 (local, 0x0800);
        put16 (local, e.deflate ? 8 : 0);
        put16 (local, 0);
        put16 (local, 0x21);
        put32 (local, crc);
        put32 (local, compressed);
        put32 (local, declared);
        put16 (local, (uint32_t) e.name.size());
        put16 (local, 0);
        local += e.name;

        std::string header;
        put32 (header, 0x02014b50);
        put16 (header, (3u << 8) | 20u);
        put16 (header, 20);
        put16 (header, 0x0800);
        put16 (header, e.deflate ? 8 : 0);
        put16 (header, 0);
        put16 (header, 0x21);
        put32 (header, crc);
        put32 (header, compressed);
        put32 (header, declared);
        put16 (header, (uint32_t) e.name.size());
        put16 (header, 0);
        put16 (header, 0);
        put16 (header, 0);
        put16 (header, 0);
        put32 (header, e.unixMode << 16);
        put32 (header, (uint32_t) offset);
        header += e.name;
        central += header;

        write (local);
        if (zeros)
        {
            std::fseek (out, (long) (offset + e.zeroBytes), SEEK_SET);
            offset += e.zeroBytes;
        }
        else
        {
            write (stored);
        }
    }
    const int64_t centralOffset = offset;
    write (central);
    std::string end;
    put32 (end, 0x06054b50);
    put16 (end, 0);
    put16 (end, 0);
    put16 (end, (uint32_t) entries.size());
    put16 (end, (uint32_t) entries.size());
    put32 (end, (uint32_t) central.size());
    put32 (end, (uint32_t) centralOffset);
    put16 (end, 0);
    write (end);
    return std::fclose (out) == 0;
}
} // namespace corvanta::test
