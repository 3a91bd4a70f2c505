#pragma once

// The folders in which the user last chose a profile, a session and an export ZIP, kept between
// runs in one-line files of the per-user data folder so each chooser opens there next time.
// The file holds the folder's full path as UTF-8, without a byte-order mark or a line end.

#include "base/ChooserFolders.h"

#include <juce_core/juce_core.h>

inline constexpr const char* profileBrowserPathFileName = "profile-browser-path.txt";
inline constexpr const char* sessionBrowserPathFileName = "session-browser-path.txt";
inline constexpr const char* exportPathFileName = "export-path.txt";

/** The remembered folder: the path in the file (trimmed) when it names an existing folder, else
    its parent when that exists, else `fallback` (the user's Documents folder). A missing, empty or
    unreadable file gives the fallback. */
juce::File loadRememberedFolder (const juce::File& pathFile, const juce::File& fallback);

/** Replaces the file's content with the folder's path through a temporary file. Nothing happens
    when the path file is unset, the folder does not exist or its path is not UTF-8 text (the file
    keeps its former content).
    Returns whether the file now names the folder; a write that failed is told once, with its
    reason (SaveFailureNotices.h). */
bool saveRememberedFolder (const juce::File& pathFile, const juce::File& folder);
