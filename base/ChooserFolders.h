#pragma once

// Where the program's file choosers open. A chooser that opens in a folder that does not exist
// shows an empty list, and a save into it fails: every chooser starts in a folder that exists.

#include <juce_core/juce_core.h>

/** The user's Documents folder, an empty reference when the system names none. It may not exist
    (a fresh home has none). */
juce::File documentsFolder();

/** Where a chooser starts: `remembered` when it is an existing folder; else the Documents folder,
    made when it is missing and can be made; else the home folder. */
juce::File chooserStartFolder (const juce::File& remembered);
