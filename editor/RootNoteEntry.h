#pragma once

// What committing a typed root note does to a sample: the text is read as a note name or MIDI
// number, rootNote changes, and the export name's note token follows the new root while the
// user's own stem and trailing tags (round robin, velocity, dynamics) stay.

#include "model/SampleModel.h"

#include <juce_core/juce_core.h>

namespace corvanta
{
/** Lower-case note name of a MIDI note ("c3" for 60 when middle C is C3); empty outside 0..127. */
juce::String noteNameForEditor (int note, bool middleCIs3);

/** The name stem of the sample's source file: the file name without folders and extension,
    trimmed and without a trailing "consolidated" tag. */
juce::String rootNoteNameStem (const SampleModel& sample);

/** Splits trailing round-robin, velocity and dynamics tags off a name, in any mix and order.
    Returns the name without them; `tail` receives the removed text (with the white space before
    each tag) in its original order. */
juce::String splitTrailingNameTags (const juce::String& name, juce::String& tail);

enum class RootNoteCommit
{
    rejected, // the text is no note: nothing changed
    cleared,  // empty text: rootNote is -1, the export name unchanged
    set       // rootNote and the export name updated
};

/** Applies a typed root note to the sample. */
RootNoteCommit commitRootNote (SampleModel& sample, const juce::String& typedText);
} // namespace corvanta
