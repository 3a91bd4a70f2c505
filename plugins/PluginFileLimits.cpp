/*
 * Keeps what a plugin file writer puts out within what the matching reader accepts, both sides
 * drawing on the same constants. pluginLineFileText turns the entries into their stored bytes, has
 * chooseEntriesWithinPluginFileLimits decide from the sizes alone which ones go, and joins the
 * rest. As the choice needs no text, writers of other file kinds can share it.
 */
#include "plugins/PluginFileLimits.h"

#include <cstring>

corvanta::LineFileLimits pluginLineFileLimits()
{
    corvanta::LineFileLimits limits;
    limits.maxBytes = pluginFileMaxBytes;
    limits.maxLines = pluginFileMaxEntries;
    limits.maxLineBytes = (int) pluginFileMaxEntryBytes;
    return limits;
}

EntriesLeftOut chooseEntriesWithinPluginFileLimits (const std::vector<size_t>& entryBytes, size_t fixedBytes, int fixedEntries,
                                                    LeaveOutOrder order, std::vector<bool>& leaveOut)
{
    EntriesLeftOut left;
    const auto count = entryBytes.size();
    leaveOut.assign (count, false);
    // Each entry's bytes are the same wherever it stands, so the total only falls as entries go.
    size_t total = fixedBytes;
    size_t entries = (size_t) std::max (0, fixedEntries);
    for (size_t i = 0; i < count; ++i)
    {
        // An over-long entry is marked before it reaches the totals, so it cannot push out entries
        // that fit.
        if (entryBytes[i] > pluginFileMaxEntryBytes)
        {
            leaveOut[i] = true;
            ++left.tooLong;
            continue;
        }
        total += entryBytes[i];
        ++entries;
    }
    // With one fixed entry and 150,000 others the count is 150,001, so two entries go, from the
    // end the order names. If the fixed part alone is too big, the loop ends with every entry
    // marked.
    for (size_t k = 0; k < count && (total > (size_t) pluginFileMaxBytes || entries > (size_t) pluginFileMaxEntries); ++k)
    {
        const auto i = order == LeaveOutOrder::firstEntriesFirst ? k : count - 1 - k;
        if (leaveOut[i])
            continue;
        leaveOut[i] = true;
        total -= entryBytes[i];
        --entries;
        ++left.forRoom;
    }
    return left;
}

std::string pluginLineFileText (const juce::StringArray& head, const juce::StringArray& entries, const char* lineEnd,
                                 bool lineEndAfterLast, LeaveOutOrder order, juce::StringArray* kept, EntriesLeftOut* left)
{
    const auto endBytes = std::strlen (lineEnd);
    std::string headText;
    for (const auto& line : head)
        headText.append (line.toRawUTF8()).append (lineEnd);

    // Every entry is counted with its line end; a file without one after its last line is shorter
    // by that, which only leaves more room.
    juce::StringArray trimmed;
    std::vector<std::string> stored;
    std::vector<size_t> bytes;
    for (const auto& entry : entries)
    {
        auto text = entry.trim();
        if (text.isEmpty())
            continue;
        // The pointer reads text's own storage, so text is moved into trimmed only after the bytes
        // are copied. Blank entries are skipped before all three pushes, which keeps stored, bytes
        // and trimmed on the same index.
        const auto* utf8 = text.toRawUTF8();
        stored.push_back (corvanta::storedTextBytes (std::string_view (utf8, std::strlen (utf8))));
        bytes.push_back (stored.back().size() + endBytes);
        trimmed.add (std::move (text));
    }
    std::vector<bool> leaveOut;
    const auto leftOut = chooseEntriesWithinPluginFileLimits (bytes, headText.size(), head.size(), order, leaveOut);

    std::string text = std::move (headText);
    bool first = true;
    if (kept != nullptr)
        kept->clear();
    for (size_t i = 0; i < stored.size(); ++i)
    {
        if (leaveOut[i])
            continue;
        if (! first && ! lineEndAfterLast)
            text += lineEnd;
        text += stored[i];
        if (lineEndAfterLast)
            text += lineEnd;
        first = false;
        // The caller gets the trimmed text back, not its stored form.
        if (kept != nullptr)
            kept->add (trimmed[(int) i]);
    }
    if (left != nullptr)
        *left = leftOut;
    return text;
}
