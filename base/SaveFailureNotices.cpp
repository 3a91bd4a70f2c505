/*
 * Collects failed saves from any thread in one mutex-guarded state and turns them into texts for
 * the user. A failure is always logged, but it is queued, and the listener called, only while the
 * file's path carries no mark of having been told. Taking the notices empties the queue and keeps
 * the marks. A successful save lifts the mark of its file, so the next failure counts as new.
 */
#include "base/SaveFailureNotices.h"

#include <mutex>
#include <set>
#include <utility>
#include <vector>

namespace corvanta
{
namespace
{
struct SaveFailureState
{
    std::mutex lock;
    std::set<juce::String> told;     // full paths whose failure is queued or shown
    std::vector<std::pair<juce::File, juce::String>> pending; // file, reason
    std::function<void()> listener;
};

SaveFailureState& saveFailureState()
{
    static SaveFailureState state;
    return state;
}
} // namespace

namespace
{
juce::String noticeText (const juce::StringArray& names, const juce::File& folder, const juce::String& reason)
{
    // The names and the folder on lines of their own: a long path has no blank to wrap at.
    return names.joinIntoString (", ") + " could not be saved in\n" + folder.getFullPathName() + "\n("
           + (reason.isNotEmpty() ? reason : juce::String ("no reason given"))
           + ").\nChanges since are kept while Corvanta runs; it tries again with the next change.";
}
} // namespace

juce::String saveFailureNoticeText (const juce::File& file, const juce::String& reason)
{
    return noticeText (juce::StringArray (file.getFileName()), file.getParentDirectory(), reason);
}

void noteSaveFailed (const juce::File& file, const juce::String& reason)
{
    const auto text = saveFailureNoticeText (file, reason);
    juce::Logger::writeToLog (text);
    std::function<void()> listener;
    {
        auto& state = saveFailureState();
        const std::lock_guard<std::mutex> guard (state.lock);
        // The insert is both test and mark: when the path is already in the set, neither the queue
        // nor the listener is touched.
        if (! state.told.insert (file.getFullPathName()).second)
            return;
        state.pending.emplace_back (file, reason);
        // Copied under the lock but called after it is released: the mutex is not recursive, so a
        // listener that took the notices directly would otherwise deadlock.
        listener = state.listener;
    }
    if (listener)
        listener();
}

void noteSaveSucceeded (const juce::File& file)
{
    auto& state = saveFailureState();
    const std::lock_guard<std::mutex> guard (state.lock);
    // Only the mark goes; a notice already queued is still given out.
    state.told.erase (file.getFullPathName());
}

bool noteSaveOutcome (const juce::File& file, bool ok, const juce::String& reason)
{
    if (ok)
        noteSaveSucceeded (file);
    else
        noteSaveFailed (file, reason);
    return ok;
}

juce::StringArray takeSaveFailureNotices()
{
    std::vector<std::pair<juce::File, juce::String>> pending;
    {
        auto& state = saveFailureState();
        const std::lock_guard<std::mutex> guard (state.lock);
        // Swapped out in one step under the lock, so two callers never get the same entry and the
        // texts are built without holding up noting threads.
        pending = std::exchange (state.pending, {});
    }
    // Files of one folder that failed for one reason (a full disk, a read-only data folder) are
    // told in one notice.
    juce::StringArray notices;
    std::vector<bool> done (pending.size(), false);
    for (size_t i = 0; i < pending.size(); ++i)
    {
        if (done[i])
            continue;
        const auto folder = pending[i].first.getParentDirectory();
        juce::StringArray names;
        // Starts at i, so entry i always matches itself. Entries (folder A, full), (folder B,
        // full), (folder A, full) give two notices: the first names files 0 and 2, the second file
        // 1.
        for (size_t j = i; j < pending.size(); ++j)
            if (! done[j] && pending[j].first.getParentDirectory() == folder && pending[j].second == pending[i].second)
            {
                names.add (pending[j].first.getFileName());
                done[j] = true;
            }
        notices.add (noticeText (names, folder, pending[i].second));
    }
    return notices;
}

void setSaveFailureListener (std::function<void()> listener)
{
    auto& state = saveFailureState();
    const std::lock_guard<std::mutex> guard (state.lock);
    state.listener = std::move (listener);
}

void resetSaveFailureNotices()
{
    auto& state = saveFailureState();
    const std::lock_guard<std::mutex> guard (state.lock);
    // The listener stays set; only the marks and the queue are cleared.
    state.told.clear();
    state.pending.clear();
}
} // namespace corvanta
