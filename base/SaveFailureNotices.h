#pragma once

// The one way a file the program keeps for the user on its own (settings, keyboard presets,
// remembered folders, the plugin records) reports that it could not be written: the writer notes
// the failure with the system's reason, and the main window tells the user once, in its notice
// overlay, what was not saved, where and why. Saves the user starts from a dialog (sessions,
// profiles, exports, single preset files) answer in that dialog's own place instead.
//
// Once: a file that keeps failing (the settings are written after every change) is told about
// again only after it has been written successfully in between.
//
// Threads: any thread may note; the listener is called on the noting thread and must only post.

#include <juce_core/juce_core.h>

#include <functional>

namespace corvanta
{
/** `file` could not be written; `reason` says why in the system's words ("write failed: No space
    left on device"). Queues the notice unless this file's failure has been told already. */
void noteSaveFailed (const juce::File& file, const juce::String& reason);

/** `file` was written: a later failure is told again. */
void noteSaveSucceeded (const juce::File& file);

/** Notes the outcome of one write of `file`: failed (with `reason`) or succeeded. Returns `ok`. */
bool noteSaveOutcome (const juce::File& file, bool ok, const juce::String& reason);

/** The queued notices, each given out once ("Corvanta.settings could not be saved in ..."). */
juce::StringArray takeSaveFailureNotices();

/** The text of one notice. */
juce::String saveFailureNoticeText (const juce::File& file, const juce::String& reason);

/** The title the window gives the notices. */
inline constexpr const char* saveFailureNoticeTitle = "Not saved";

/** Called (on the noting thread) after a notice was queued; empty for none. The main window sets
    it while it exists and posts itself a message to show the notices. */
void setSaveFailureListener (std::function<void()> listener);

/** Forgets which failures were told (tests). */
void resetSaveFailureNotices();
} // namespace corvanta
