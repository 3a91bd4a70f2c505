#pragma once

// Root-note plausibility check. Some sampler tools write one and the same unity note into every
// file they export while the file names carry the real pitch; after an import the program compares
// the batch's metadata root notes with the notes its names suggest and warns once. The check never
// changes a sample: the user corrects the roots on the cards.

#include "model/SampleModel.h"

#include <juce_core/juce_core.h>

#include <vector>

/** True when every sample of the batch (two or more) carries the same valid root note, the batch
    is not a set of velocity layers or round robins, and the notes read from at least two names
    either differ among themselves or all differ from that root note. */
bool rootNotesConflictWithNames (const std::vector<SampleModel>& batch);

/** Title and text of the warning that showCheckRootNotesDialog shows. */
juce::String checkRootNotesTitle();
juce::String checkRootNotesMessage();
