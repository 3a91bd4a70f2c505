/*
 * Turns the bytes of an EXS instrument file into a list of playable zones, and reduces group names
 * to keys that let related groups be matched. Parsing takes two passes: a scan collects zone,
 * group and sample chunks into local tables, then each zone is joined with its sample name and its
 * group's velocity range. The join has to wait for the scan to end, because a zone may refer to
 * chunks that come later in the file. Failures are reported through the error string together with
 * an empty list. The articulation key is pure text work and needs no parsed file.
 */
#include "import/ExsReader.h"

#include "base/BoundedText.h"
#include "import/SfzReader.h"
#include "model/NoteNames.h"
#include "model/RegularFile.h"
#include "model/StereoPairing.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <new>
#include <string>

namespace
{
// Bytes before a chunk's payload. The last 64 of them, from offset 20 on, hold the chunk's name.
constexpr size_t chunkHeaderSize = 84;

// Reads a little-endian value byte by byte, so neither alignment nor the host's byte order
// matters. Out of range gives 0, which callers can't tell from a stored 0.
uint32_t readU32 (const uint8_t* data, size_t size, size_t offset) noexcept
{
    // Testing the offset first keeps the unsigned subtraction from wrapping.
    if (offset > size || size - offset < 4)
        return 0;
    return uint32_t (data[offset]) | (uint32_t (data[offset + 1]) << 8) | (uint32_t (data[offset + 2]) << 16)
           | (uint32_t (data[offset + 3]) << 24);
}

// Reinterprets the same 32 bits as two's complement, so 0xFFFFFFFF becomes -1.
int32_t asSigned (uint32_t value) noexcept
{
    int32_t out;
    std::memcpy (&out, &value, sizeof (out));
    return out;
}

// Caps a byte at the MIDI maximum, so 200 becomes 127; being unsigned, it needs no lower bound.
int clampByte (uint8_t value) noexcept
{
    return std::min<int> (value, 127);
}

struct ExsGroup
{
    int velocityLow = 0;
    int velocityHigh = 127;
    // Stays false when the stored high velocity lies below the low one; such a group still gives
    // its name to zones but leaves their velocities alone.
    bool rangeValid = false;
    juce::String name;
};

// A zone plus the raw ids that find its sample. They are kept apart because names can only be
// looked up once every sample chunk has been read.
struct ZoneRecord
{
    ExsZone zone;
    uint32_t chunkId = 0;
    uint32_t sampleIndex = 0;
    uint32_t alternativeSampleIndex = 0;
};

// Decodes one zone payload of m bytes. The caller must ensure that m is at least 96 and that the
// payload lies inside the file, since single bytes are indexed without a check. Fields further in
// are read only when m covers them: the slice length at 120 needs 124 bytes, the alternative index
// at 104 needs 108.
ZoneRecord readZone (const uint8_t* data, size_t size, size_t payload, uint64_t m, uint32_t chunkId)
{
    ZoneRecord record;
    record.chunkId = chunkId;
    auto& z = record.zone;

    const auto root = data[payload + 1];
    const auto keyLow = data[payload + 6];
    const auto keyHigh = data[payload + 7];
    z.rootNote = clampByte (root);
    z.keyLow = clampByte (keyLow);
    z.keyHigh = clampByte (keyHigh);
    if (m >= 128 && root == 0 && keyLow == 0 && keyHigh == 0)
        z.rootNote = z.keyLow = z.keyHigh = clampByte (data[payload + 13]);

    // A payload of 132 bytes or more keeps the velocity defaults of ExsZone.
    if (m < 132)
    {
        z.velocityRangeOn = (data[payload] & 0x08) != 0;
        z.velocityLow = clampByte (data[payload + 9]);
        z.velocityHigh = clampByte (data[payload + 10]);
    }

    // Held in 64 bits so that start + sliceLength can't wrap.
    const uint64_t start = readU32 (data, size, payload + 12);
    const uint64_t end = readU32 (data, size, payload + 16);
    const uint64_t sliceLength = m >= 124 ? readU32 (data, size, payload + 120) : 0;
    z.sliceStart = int64_t (start);
    // The slice ends at whichever comes first, the sample end or start plus slice length. With
    // start 1000, end 5000 and length 2000 it ends at 3000; with end 0 the length alone decides,
    // again 3000. With no length and no end past the start, the slice is empty.
    if (sliceLength == 0)
        z.sliceEnd = int64_t (end > start ? end : start);
    else if (end > start)
        z.sliceEnd = int64_t (std::min (end, start + sliceLength));
    else
        z.sliceEnd = int64_t (start + sliceLength);

    z.rawSampleStart = asSigned (uint32_t (start));
    z.rawSampleEnd = asSigned (uint32_t (end));
    z.rawSliceLength = asSigned (uint32_t (sliceLength));
    z.rawLoopStart = asSigned (readU32 (data, size, payload + 20));
    z.rawLoopEnd = asSigned (readU32 (data, size, payload + 24));

    z.loopOn = (data[payload + 33] & 0x01) != 0;
    // Loop bounds are taken over only for an enabled loop of positive length; otherwise the zone
    // keeps its defaults and just the raw fields show what was stored.
    if (z.loopOn && z.rawLoopEnd > z.rawLoopStart)
    {
        z.loopStart = z.rawLoopStart;
        z.loopEnd = z.rawLoopEnd;
    }

    z.groupIndex = asSigned (readU32 (data, size, payload + 88));
    record.sampleIndex = readU32 (data, size, payload + 92);
    if (m >= 108)
        record.alternativeSampleIndex = readU32 (data, size, payload + 104);
    return record;
}

/** The sample name a zone plays, from the sample chunks' order and ids; empty when none. */
juce::String resolveZoneSample (const ZoneRecord& record, const std::vector<juce::String>& names,
                                const std::map<uint32_t, juce::String>& namesById)
{
    const auto nameAt = [&names] (uint64_t index) -> juce::String
    {
        return index < names.size() ? names[size_t (index)] : juce::String();
    };
    // Both ids are first tried as positions in the order of the sample chunks. With 10 names,
    // chunk id 3 and sample index 7, the seventh position wins if it has a name; with sample index
    // 0 the name at position 3 stays.
    const uint64_t n = names.size();
    const auto z = record.chunkId;
    const auto i = record.sampleIndex;

    juce::String name;
    if (z < n)
    {
        name = nameAt (z);
        if ((i != 0 && i != z && nameAt (i).isNotEmpty()) || name.isEmpty())
            name = nameAt (i);
    }
    else
    {
        name = nameAt (i);
        if (name.isEmpty())
            name = nameAt (record.alternativeSampleIndex);
    }
    if (name.isEmpty())
        name = nameAt (i);
    // Last resort: treat the numbers as chunk ids instead of positions, the zone's own id before
    // its sample index.
    if (name.isEmpty())
    {
        if (const auto it = namesById.find (z); it != namesById.end())
            name = it->second;
        else if (const auto byIndex = namesById.find (i); byIndex != namesById.end())
            name = byIndex->second;
    }
    return name;
}

/** Root note from a sample name such as "Cello_C3_L.wav" (middle C = C3), ignoring a channel
    suffix. */
std::optional<int> noteFromSampleName (const juce::String& sample)
{
    const auto path = normalizeMappedPath (sample);
    auto name = path.fromLastOccurrenceOf ("/", false, false);
    // A dot in first place does not count as an extension, so a name like ".C3" is not cut down to
    // nothing.
    if (name.lastIndexOfChar ('.') > 0)
        name = name.upToLastOccurrenceOf (".", false, false);
    const auto side = leftRightSuffixSide (name.toLowerCase());
    if (side != LeftRightSide::none)
        name = stripLeftRightSuffix (name, side);
    return parseNoteFromName (name.trim(), true);
}

/** A group's valid velocity range applies to its zones. Where the zone has a range of its own,
    the two are intersected: a layered instrument keeps its layers on the zones and leaves every
    group at 0..127, and taking the group's range alone would flatten all layers to 127. */
void applyGroupVelocity (ExsZone& zone, const ExsGroup& group)
{
    if (! group.rangeValid || (group.velocityLow <= 0 && group.velocityHigh >= 127))
        return;
    // A zone at 1..64 in a group at 40..127 ends up at 40..64. Ranges that don't overlap fall
    // through, and the group's range replaces the zone's.
    if (zone.velocityRangeOn)
    {
        const auto low = std::max (zone.velocityLow, group.velocityLow);
        const auto high = std::min (zone.velocityHigh, group.velocityHigh);
        if (low <= high)
        {
            zone.velocityLow = low;
            zone.velocityHigh = high;
            return;
        }
    }
    zone.velocityRangeOn = true;
    zone.velocityLow = group.velocityLow;
    zone.velocityHigh = group.velocityHigh;
}

bool isDash (juce::juce_wchar c) noexcept
{
    return c == '-' || c == 0x2013 || c == 0x2014;
}

bool isBlank (juce::juce_wchar c) noexcept
{
    return c == ' ' || c == '\t';
}

bool isDigit (juce::juce_wchar c) noexcept
{
    return c >= '0' && c <= '9';
}

using WStr = std::u32string;

// One element per code point gives constant-time indexing, and a long dash counts as one
// character, which the scanners below rely on.
WStr toWide (const juce::String& s)
{
    WStr out;
    for (auto p = s.getCharPointer(); ! p.isEmpty();)
        out.push_back (char32_t (p.getAndAdvance()));
    return out;
}

juce::String fromWide (const WStr& s)
{
    juce::String out;
    for (auto c : s)
        out += juce::juce_wchar (c);
    return out;
}

/** Drops "01 - ", "A1: ", "2.1 – " style numbering; the name itself when no such prefix. */
WStr withoutNumberingPrefix (const WStr& s)
{
    // A single letter may precede the digits. "2.1 – Legato" passes 2, .1, the blank, the dash and
    // the next blank, leaving "Legato". "8 Horns" has no dash or colon after its number and comes
    // back whole.
    size_t i = 0;
    if (s.size() > 1 && juce::CharacterFunctions::isLetter (juce::juce_wchar (s[0])) && isDigit (s[1]))
        i = 1;
    const auto digitsStart = i;
    while (i < s.size() && isDigit (s[i]))
        ++i;
    if (i == digitsStart)
        return s;
    if (i + 1 < s.size() && s[i] == '.' && isDigit (s[i + 1]))
    {
        ++i;
        while (i < s.size() && isDigit (s[i]))
            ++i;
    }
    while (i < s.size() && isBlank (s[i]))
        ++i;
    if (i >= s.size() || ! (isDash (s[i]) || s[i] == ':'))
        return s;
    ++i;
    while (i < s.size() && isBlank (s[i]))
        ++i;
    return s.substr (i);
}

/** Drops velocity-layer tokens "v2", "V12" that stand alone as words. */
WStr withoutVelocityTokens (const WStr& s)
{
    WStr out;
    size_t i = 0;
    while (i < s.size())
    {
        const bool atWordStart = i == 0 || s[i - 1] == ' ' || s[i - 1] == '-' || s[i - 1] == '\t' || s[i - 1] == '_';
        if (atWordStart && (s[i] == 'v' || s[i] == 'V') && i + 1 < s.size() && isDigit (s[i + 1]))
        {
            size_t j = i + 1;
            while (j < s.size() && isDigit (s[j]))
                ++j;
            // The digits must end the word, so "v2x" is kept. A following dash or underscore goes
            // with the token, while a space or dot stays: "Legato v2-soft" becomes "Legato soft".
            if (j == s.size() || s[j] == ' ' || s[j] == '-' || s[j] == '_' || s[j] == '.')
            {
                if (j < s.size() && (s[j] == '-' || s[j] == '_'))
                    ++j;
                i = j;
                continue;
            }
        }
        out.push_back (s[i]);
        ++i;
    }
    return out;
}

/** Drops a trailing "1-4" range after a word ("Pizz 1-4" -> "Pizz"). */
WStr withoutRangeSuffix (const WStr& s)
{
    // Works backwards from the end: trailing blanks, digits, a dash, optional blanks, digits. If
    // any required piece is missing, the input is returned unchanged.
    size_t end = s.size();
    while (end > 0 && isBlank (s[end - 1]))
        --end;
    size_t k = end;
    while (k > 0 && isDigit (s[k - 1]))
        --k;
    if (k == end || k == 0 || ! isDash (s[k - 1]))
        return s;
    size_t beforeDash = k - 1;
    while (beforeDash > 0 && isBlank (s[beforeDash - 1]))
        --beforeDash;
    size_t firstDigits = beforeDash;
    while (firstDigits > 0 && isDigit (s[firstDigits - 1]))
        --firstDigits;
    if (firstDigits == beforeDash)
        return s;
    // Without a letter in front, the range is the whole name, so "1-4" is kept.
    bool hasLetter = false;
    for (size_t p = 0; p < firstDigits; ++p)
        hasLetter = hasLetter || juce::CharacterFunctions::isLetter (juce::juce_wchar (s[p]));
    if (! hasLetter)
        return s;
    auto cut = s.substr (0, firstDigits);
    while (! cut.empty() && (cut.back() == ' ' || cut.back() == '\t' || cut.back() == '\r' || cut.back() == '\n'))
        cut.pop_back();
    return cut;
}
} // namespace

// Yields -1 when the zone has no velocity restriction, else the top of its range. The lower limit
// of 1 means a range ending at 0 exports as 1.
int ExsZone::exportVelocity() const noexcept
{
    if (! velocityRangeOn && velocityLow <= 0 && velocityHigh >= 127)
        return -1;
    return juce::jlimit (1, 127, velocityHigh);
}

// Reads up to the first NUL, maxLength or the end of the data, whichever comes first, so the field
// need not be terminated.
juce::String readExsChunkString (const uint8_t* data, size_t size, size_t start, size_t maxLength)
{
    if (data == nullptr || start >= size)
        return {};
    const auto available = std::min (maxLength, size - start);
    const auto* begin = reinterpret_cast<const char*> (data + start);
    const auto length = size_t (std::find (begin, begin + available, '\0') - begin);
    if (juce::CharPointer_UTF8::isValidString (begin, int (length)))
        return juce::String::fromUTF8 (begin, int (length));

    // Bytes that aren't valid UTF-8 are taken as Latin-1, where each byte equals its code point:
    // 0xE9 becomes "é". Each may need two bytes in UTF-8, hence the doubled allocation.
    juce::String latin1;
    latin1.preallocateBytes (length * 2 + 1);
    for (size_t i = 0; i < length; ++i)
        latin1 += juce::juce_wchar (uint8_t (begin[i]));
    return latin1;
}

std::vector<ExsZone> parseExsFile (const juce::File& file, juce::String& error)
{
    error.clear();
    if (file.getFullPathName().isEmpty() || ! isRegularFile (file))
    {
        error = "EXS file not found: " + file.getFullPathName();
        return {};
    }

    try
    {
        // The size is checked before a byte is read: a file far larger than any instrument is
        // answered at once instead of after reading and scanning all of it.
        juce::String unreadable;
        const auto read = corvanta::readRegularFileBytes (file, maxExsFileBytes, unreadable);
        if (! read.has_value() && isRegularFile (file) && file.getSize() > maxExsFileBytes)
        {
            error = "EXS file is too large: " + file.getFileName();
            return {};
        }
        if (! read.has_value() || read->getSize() < 128)
        {
            error = "EXS file unreadable or empty: " + file.getFileName();
            return {};
        }
        const auto& block = *read;
        const auto* data = static_cast<const uint8_t*> (block.getData());
        const size_t size = block.getSize();

        std::vector<juce::String> sampleNames;
        std::map<uint32_t, juce::String> sampleNamesById;
        std::map<uint32_t, ExsGroup> groups;
        std::vector<ZoneRecord> records;

        size_t o = 0;
        while (o + chunkHeaderSize <= size)
        {
            // Without a chunk signature here the scan moves on by one byte, so it finds the next
            // chunk again after padding or unknown data.
            if (data[o] != 0x01 || data[o + 1] != 0x01 || data[o + 2] != 0x00 || std::memcmp (data + o + 16, "TBOS", 4) != 0)
            {
                ++o;
                continue;
            }
            const uint64_t m = readU32 (data, size, o + 4);
            // A chunk that claims more bytes than remain ends the scan, but the chunks already
            // collected are still used.
            if (uint64_t (o) + chunkHeaderSize + m > size)
                break;
            const auto chunkId = readU32 (data, size, o + 8);
            const size_t payload = o + chunkHeaderSize;

            // The low four bits select the kind of chunk: 1 zone, 2 group, 3 sample. Other kinds
            // are skipped by their length.
            switch (data[o + 3] & 0x0F)
            {
                case 0x1:
                    if (m >= 96)
                    {
                        // Counted while reading: the scan stops at the first zone past the limit.
                        if (records.size() >= (size_t) maxExsZones)
                        {
                            error = "EXS file has more than " + juce::String (maxExsZones) + " zones: " + file.getFileName();
                            return {};
                        }
                        records.push_back (readZone (data, size, payload, m, chunkId));
                    }
                    break;
                case 0x2:
                    if (m >= 7)
                    {
                        ExsGroup group;
                        group.velocityLow = clampByte (data[payload + 5]);
                        group.velocityHigh = clampByte (data[payload + 6]);
                        group.rangeValid = group.velocityHigh >= group.velocityLow;
                        group.name = readExsChunkString (data, size, o + 20, 64);
                        // If two groups share an id, the later one wins.
                        groups[chunkId] = group;
                    }
                    break;
                case 0x3:
                {
                    auto name = readExsChunkString (data, size, payload + 336, 256);
                    if (name.isEmpty())
                        name = readExsChunkString (data, size, o + 20, 64).trim();
                    // Nameless samples are stored too, because zones refer to samples by position
                    // and a gap would shift every later name.
                    sampleNames.push_back (name);
                    if (name.isNotEmpty())
                        sampleNamesById[chunkId] = name;
                    break;
                }
                default:
                    break;
            }
            o = size_t (uint64_t (o) + chunkHeaderSize + m);
        }

        std::vector<ExsZone> zones;
        for (auto& record : records)
        {
            auto zone = record.zone;
            zone.sample = resolveZoneSample (record, sampleNames, sampleNamesById);
            if (zone.sample.isEmpty())
                continue;

            // All-zero keys count as unset here, so the note is taken from the sample name:
            // "Cello_C3_L.wav" gives 60 for root, low and high. If no note is found, the zeros
            // stay.
            if (zone.rootNote == 0 && zone.keyLow == 0 && zone.keyHigh == 0)
                if (const auto note = noteFromSampleName (zone.sample))
                    zone.rootNote = zone.keyLow = zone.keyHigh = juce::jlimit (0, 127, *note);

            // Groups are matched by chunk id, not by position. A zone whose index matches none
            // keeps its own velocities and gets no group name.
            if (const auto it = groups.find (uint32_t (zone.groupIndex)); it != groups.end())
            {
                zone.groupName = it->second.name.trim();
                applyGroupVelocity (zone, it->second);
            }
            zones.push_back (std::move (zone));
        }

        if (zones.empty())
            error = "No usable zones found in EXS file: " + file.getFileName();
        return zones;
    }
    catch (const std::bad_alloc&)
    {
        // Running out of memory is reported like an unreadable file, so this exception doesn't
        // reach the caller.
        error = "EXS file unreadable or empty: " + file.getFileName();
        return {};
    }
}

juce::String exsGroupArticulationKey (const juce::String& groupName)
{
    auto name = groupName.trim();
    if (name.isEmpty())
        return "(no group)";

    // Text before a colon becomes the name, so "Legato: soft" gives "Legato". A single character
    // before it is too little to identify a group, and "A: Legato" goes on whole.
    if (const auto colon = name.indexOfChar (':'); colon > 0)
    {
        const auto before = name.substring (0, colon).trim();
        if (before.length() > 1)
            name = before;
    }

    // Velocity tokens must go before the range, which is recognised only at the end: "Pizz 1-4 v2"
    // first becomes "Pizz 1-4 ", then "Pizz".
    auto wide = withoutNumberingPrefix (toWide (name));
    wide = withoutVelocityTokens (wide);
    wide = withoutRangeSuffix (wide);

    auto result = fromWide (wide);
    // Removing a token between two spaces leaves both behind; they are merged so that "Legato v2
    // soft" and "Legato soft" share a key.
    while (result.contains ("  "))
        result = result.replace ("  ", " ");
    result = result.trim();
    // A name made only of removable parts, such as "v2", ends up empty and joins the groups
    // without a name.
    return result.isEmpty() ? juce::String ("(no group)") : result;
}
