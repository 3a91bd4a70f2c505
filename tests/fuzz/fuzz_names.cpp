// One input is a name as UTF-8 bytes: the note, round-robin, layer, velocity and dynamics
// grammar, the grouping stem, the left/right suffixes and the export-name clean-up see it.

#include "model/CodePoints.h"
#include "model/ExportNames.h"
#include "model/NoteNames.h"
#include "model/StereoPairing.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    // Text reaches the grammar as a juce::String made the way the program makes its texts:
    // validated UTF-8, or Windows-1252 when the bytes are not UTF-8.
    const auto name = juce::String::createStringFromData (data, (int) size);

    for (bool middleCIs3 : { true, false })
    {
        (void) parseNoteFromName (name, middleCIs3);
        (void) parseNoteFromTrimmedName (name, middleCIs3);
        (void) parseNoteNameToken (name, middleCIs3);
    }
    (void) parseRoundRobinIndexFromName (name);
    (void) removeLastRoundRobinToken (name);
    (void) parseLayerBeforeRoundRobin (name);
    (void) removeLayerBeforeRoundRobin (name);
    (void) hasWordVersionSuffix (name);
    (void) hasNoteLayerSuffix (name);
    (void) findVelocityByPatterns (name);
    (void) parseVelocityFromName (name);
    (void) velocityForDynamicsMark (name);
    (void) parseDynamicsLayerFromName (name);
    (void) nameStemForGrouping (name);
    (void) stripConsolidatedSuffix (name);

    (void) sanitizeFileName (name);
    (void) asciiExportName (name);
    (void) stripTrailingRoundRobinMarker (name);
    (void) toLowerCaseText (name);

    const auto side = leftRightSuffixSide (name);
    (void) stripLeftRightSuffix (name, side);
    return 0;
}
