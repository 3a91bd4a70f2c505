#include "model/RootNoteCheck.h"

#include "model/NoteNames.h"
#include "model/SampleGrouping.h"

#include <set>

bool rootNotesConflictWithNames (const std::vector<SampleModel>& batch)
{
    if (batch.size() < 2)
        return false;

    const int root = batch.front().rootNote;
    if (root < 0 || root > 127)
        return false;
    for (const auto& s : batch)
        if (s.rootNote != root)
            return false;

    // Layers and round robins of one note legitimately share a root whatever their names say.
    if (hasVelocityLayerGroups (batch) || hasRoundRobinGroups (batch))
        return false;

    int samplesWithNameNote = 0;
    std::set<int> nameNotes;
    for (const auto& s : batch)
    {
        const auto name = sampleGroupingName (s);
        if (name.isEmpty())
            continue;
        // Names are read with middle C = C3 whatever the sample's own convention: the check asks
        // how the names were meant by the tool that wrote them, not how the card shows them.
        if (const auto note = parseNoteFromName (name, true))
        {
            ++samplesWithNameNote;
            nameNotes.insert (*note);
        }
    }

    if (samplesWithNameNote < 2)
        return false;
    return nameNotes.size() >= 2 || (nameNotes.size() == 1 && *nameNotes.begin() != root);
}

juce::String checkRootNotesTitle()
{
    return "Check root notes";
}

juce::String checkRootNotesMessage()
{
    return "All imported files share the same root / unity note in metadata, but the file names suggest "
           "different pitches (or one consistent pitch that differs from the header).\n\n"
           "Some sampler tools always write the same note into WAV/AIFF metadata even when the file name "
           "reflects the real key.\n\n"
           "Review the root fields on the cards and adjust if needed (e.g. c3, F#4, or MIDI 0-127). "
           "Velocity or round-robin groups that share one root were skipped for this check.";
}
