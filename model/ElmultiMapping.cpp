#include "model/ElmultiMapping.h"

#include "base/Arithmetic.h"
#include "model/RegularFile.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <string>

namespace
{
/** A path text as a File; juce::File wants absolute paths, so a relative text is taken from the
    working folder. */
juce::File fileFromPathText (const juce::String& path)
{
    if (path.isEmpty())
        return {};
    if (juce::File::isAbsolutePath (path))
        return juce::File (path);
    return juce::File::getCurrentWorkingDirectory().getChildFile (path);
}

/** Splits at "\n", "\r" and "\r\n" alike, keeping empty lines. */
juce::StringArray splitLines (const juce::String& text)
{
    juce::StringArray lines;
    auto p = text.getCharPointer();
    auto lineStart = p;

    while (! p.isEmpty())
    {
        const auto c = *p;
        if (c == '\n' || c == '\r')
        {
            lines.add (juce::String (lineStart, p));
            ++p;
            if (c == '\r' && *p == '\n')
                ++p;
            lineStart = p;
        }
        else
        {
            ++p;
        }
    }

    lines.add (juce::String (lineStart, p));
    return lines;
}

int clampPitch (int64_t value) { return (int) std::clamp<int64_t> (value, 0, 127); }

/** The decimal number the text starts with (sign, digits, fraction, exponent), 0 when there is
    none. JUCE's getDoubleValue overflows an int on a long exponent, so the number is read with
    from_chars, which also ignores the process locale. */
double leadingDecimal (const juce::String& text)
{
    const auto bytes = text.trimStart().toStdString();
    const char* p = bytes.data();
    const char* const end = p + bytes.size();
    bool negative = false;
    if (p < end && (*p == '+' || *p == '-'))
        negative = *p++ == '-';
    if (p == end || ! ((*p >= '0' && *p <= '9') || *p == '.'))
        return 0.0; // no digits ("inf" and "nan" are no numbers here)
    double value = 0.0;
    const auto [stop, status] = std::from_chars (p, end, value, std::chars_format::general);
    if (status == std::errc::result_out_of_range)
    {
        // Too large or too small for a double: only the direction matters for a velocity.
        const std::string digits (p, stop);
        value = (digits.find ("e-") != std::string::npos || digits.find ("E-") != std::string::npos) ? 0.0 : 1.0e300;
    }
    else if (status != std::errc())
    {
        return 0.0;
    }
    return negative ? -value : value;
}

/** Layer velocity written as a fraction of full scale (0.5 is 64); none for zero or less. */
std::optional<int> velocityFromFraction (const juce::String& value)
{
    const double x = leadingDecimal (parseElmultiString (value));
    if (! (x > 0.0))
        return std::nullopt;
    // Cap before rounding so an absurd value cannot overflow the integer conversion.
    const double scaled = std::min (x * 127.5, 1.0e6);
    return std::clamp (corvanta::roundToInt (scaled), 1, 127);
}

struct ElmultiParser
{
    int currentPitch = 60;
    std::optional<int> layerVelocity;
    int strategy = 0;
    bool inLayer = false;
    bool inSlot = false;
    ElmultiSlot pending;
    bool pendingHasData = false;
    std::vector<ElmultiSlot> slots;
    juce::String name;

    /** Appends the pending slot when it names a sample. A slot with values but no sample stays
        pending, so its values carry into the next slot. */
    void commitElmultiSlot()
    {
        if (! pendingHasData || pending.sample.trim().isEmpty())
            return;

        pending.pitch = clampPitch (currentPitch);
        pending.trimStart = std::max<int64_t> (0, pending.trimStart);
        if (pending.trimEnd.has_value())
            pending.trimEnd = std::max<int64_t> (0, *pending.trimEnd);
        pending.velocity = layerVelocity;
        pending.strategy = strategy;
        slots.push_back (pending);

        pending = ElmultiSlot {};
        pendingHasData = false;
    }

    void sectionHeader (const juce::String& line)
    {
        commitElmultiSlot();
        const auto header = line.toLowerCase();

        if (header.startsWith ("[[key-zones.velocity-layers.sample-slots]]"))
        {
            inSlot = true;
            inLayer = false;
        }
        else if (header.startsWith ("[[key-zones.velocity-layers]]"))
        {
            inLayer = true;
            inSlot = false;
            layerVelocity.reset();
            strategy = 0;
        }
        else
        {
            inLayer = false;
            inSlot = false;
            strategy = 0;
        }
    }

    void keyLine (const juce::String& line)
    {
        const int eq = line.indexOfChar ('=');
        if (eq < 1)
            return;

        const auto key = line.substring (0, eq).trim().toLowerCase();
        const auto value = line.substring (eq + 1).trim();

        if (key == "name")
        {
            name = parseElmultiString (value);
        }
        else if (key == "pitch")
        {
            if (const auto v = parseElmultiInteger (value))
                currentPitch = clampPitch (*v);
        }
        else if (key == "velocity")
        {
            if (inLayer && ! inSlot)
                if (const auto v = velocityFromFraction (value))
                    layerVelocity = v;
        }
        else if (key == "strategy")
        {
            if (inLayer && ! inSlot)
            {
                const auto s = parseElmultiString (value).toLowerCase().removeCharacters (" '\t\"");
                if (s.contains ("randomnorepeat"))
                    strategy = 2;
                else if (s.contains ("forward"))
                    strategy = 1;
            }
        }
        else if (inSlot)
        {
            if (key == "sample")
            {
                pending.sample = parseElmultiString (value);
                pendingHasData = true;
            }
            else if (key == "trim-start")
            {
                if (const auto v = parseElmultiInteger (value))
                {
                    pending.trimStart = *v < 1 ? 0 : *v;
                    pendingHasData = true;
                }
            }
            else if (key == "trim-end")
            {
                if (const auto v = parseElmultiInteger (value))
                {
                    pending.trimEnd = *v < 1 ? 0 : *v;
                    pendingHasData = true;
                }
            }
            // The loop keys describe the slot named with them; alone they make no slot.
            else if (key == "loop-start")
            {
                if (const auto v = parseElmultiInteger (value))
                    pending.loopStart = std::max<int64_t> (0, *v);
            }
            else if (key == "loop-end")
            {
                if (const auto v = parseElmultiInteger (value))
                    pending.loopEnd = std::max<int64_t> (0, *v);
            }
            else if (key == "loop-mode")
            {
                pending.loopOff = parseElmultiString (value).trim().equalsIgnoreCase ("off");
            }
        }
    }

    /** Consecutive slots of one pitch, sample and velocity form a group; a random-no-repeat
        group, or a group of several slots with no strategy given, plays as round robins. */
    void numberRoundRobins()
    {
        size_t i = 0;
        while (i < slots.size())
        {
            size_t j = i + 1;
            while (j < slots.size()
                   && slots[j].pitch == slots[i].pitch
                   && slots[j].sample == slots[i].sample
                   && slots[j].velocity == slots[i].velocity)
                ++j;

            const int firstStrategy = slots[i].strategy;
            if (firstStrategy == 2 || (firstStrategy == 0 && j - i > 1))
                for (size_t k = i; k < j; ++k)
                    slots[k].roundRobinIndex = (int) (k - i + 1);

            i = j;
        }
    }
};
} // namespace

bool isElmultiFile (const juce::String& path)
{
    if (path.isEmpty())
        return false;
    const auto file = fileFromPathText (path);
    return file.existsAsFile() && file.getFileExtension().equalsIgnoreCase (".elmulti");
}

juce::String parseElmultiString (const juce::String& value)
{
    auto text = value.trim();
    if (text.isNotEmpty())
    {
        const auto first = text[0];
        const auto last = text[text.length() - 1];
        if ((first == '\'' || first == '"') && last == first)
            text = text.length() <= 2 ? juce::String() : text.substring (1, text.length() - 1);
    }
    return text.trim();
}

std::optional<int64_t> parseElmultiInteger (const juce::String& value)
{
    const auto text = value.trim();
    const auto run = text.initialSectionContainingOnly ("+-0123456789");
    if (run.isEmpty())
        return std::nullopt;

    int pos = 0;
    bool negative = false;
    if (run[0] == '+' || run[0] == '-')
    {
        negative = run[0] == '-';
        pos = 1;
    }

    // Saturate rather than overflow on absurdly long digit runs.
    constexpr auto maxValue = std::numeric_limits<int64_t>::max();
    int64_t result = 0;
    for (; pos < run.length(); ++pos)
    {
        const auto c = run[pos];
        if (c < '0' || c > '9')
            break;
        const int digit = (int) (c - '0');
        if (result > (maxValue - digit) / 10)
        {
            result = maxValue;
            for (++pos; pos < run.length() && run[pos] >= '0' && run[pos] <= '9'; ++pos) {}
            break;
        }
        result = result * 10 + digit;
    }

    return negative ? -result : result;
}

std::optional<ElmultiMapping> parseElmultiMapping (const juce::String& path, juce::String& error)
{
    const auto file = fileFromPathText (path);

    // Only a regular file is read: a FIFO or a device under a mapping's name would block the
    // import or never end.
    if (path.isEmpty() || ! isRegularFile (file))
    {
        error = "ELMULTI file not found: " + path;
        return std::nullopt;
    }

    const auto text = file.loadFileAsString();
    if (text.trim().isEmpty())
    {
        error = "ELMULTI file is empty: " + file.getFileName();
        return std::nullopt;
    }

    ElmultiParser parser;
    for (const auto& rawLine : splitLines (text))
    {
        const auto line = rawLine.trim();
        if (line.isEmpty() || line[0] == '#')
            continue;
        if (line.startsWith ("[["))
            parser.sectionHeader (line);
        else
            parser.keyLine (line);
    }
    parser.commitElmultiSlot();
    parser.numberRoundRobins();

    if (parser.slots.empty())
    {
        error = "No sample slots found in " + file.getFileName();
        return std::nullopt;
    }

    ElmultiMapping mapping;
    mapping.name = parser.name;
    if (mapping.name.trim().isEmpty())
        mapping.name = file.getFileNameWithoutExtension().trim();
    mapping.slots = std::move (parser.slots);
    return mapping;
}
