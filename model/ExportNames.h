#pragma once

// Export names: the file name each sample's WAV gets inside an export and the name the target
// sampler shows. Every target has its own conventions (EXS zone names with spaces and "V",
// WAV/DecentSampler file names with underscores, Bento's three-digit note and velocity numbers,
// Tonverk's note names with "v"/"rr" tokens), plus the velocity the export writes for a sample and
// the two name cleaners. The naming functions only return text; callers store it in exportName.
// All of this runs on the message thread.

#include "model/SampleModel.h"

#include <juce_core/juce_core.h>

#include <optional>
#include <vector>

/** What a name says of a sample besides its base, note, dynamics and articulation: the velocity of
    its layer ("v100", as the target spells it), or, for a layer without one, its list position
    ("u007"); and its take ("rr2"). */
struct ExportNameTokens
{
    std::optional<int> velocity;
    bool listPosition = false;  // used when there is no velocity
    int take = 0;               // 0: no take token
};

/** The name of a sample for a target with the given tokens; the naming functions below read the
    tokens from the sample's names, an export takes them from the set it decided. */
juce::String exportNameWithTokens (const SampleModel& sample, int index, const juce::String& targetId,
                                   const juce::String& baseName, const ExportNameTokens& tokens);

/** The tokens an export's entry name carries for a sample whose place the export decided: the
    velocity the mappings play its layer at (every layer of a layered set says it; otherwise the
    sample's own velocity, and WAV, DecentSampler, SFZ and Tonverk names of takes the default
    one) and its take where the target's mapping cycles through takes (not OP-XY or Bento). */
ExportNameTokens exportNameTokensForPlace (const juce::String& targetId, int velocity, bool ownVelocity, int take,
                                           bool velocityLayers, bool roundRobins);

/** Name for the EXS target ("My Piano C3 MF V100 rr2"). */
juce::String exportNameForExs (const SampleModel& sample, int index, const juce::String& baseName,
                               bool velocityLayers, bool roundRobins);
/** Name for the WAV target ("My_Piano_c3_v100_rr2"). */
juce::String exportNameForWav (const SampleModel& sample, int index, const juce::String& baseName,
                               bool velocityLayers, bool roundRobins);
/** The WAV name with velocity and index numbers padded to three digits ("My_Piano_c3_v090"). */
juce::String exportNameForDecentOrOther (const SampleModel& sample, int index, const juce::String& baseName,
                                         bool velocityLayers, bool roundRobins);
/** Names for "bento", "tonverk"/"tonverk_cv" and every other device id ("op-xy"); empty when the
    cleaned base name is empty. */
juce::String exportNameForDeviceTarget (const SampleModel& sample, int index, const juce::String& targetId,
                                        const juce::String& baseName, bool velocityLayers, bool roundRobins);

/** The naming function of a target id: "exs", "wav", "decent"/"other", or a device target. */
juce::String exportNameForTarget (const SampleModel& sample, int index, const juce::String& targetId,
                                  const juce::String& baseName, bool velocityLayers, bool roundRobins);

/** Velocity 1..127 from the sample's source, stored or export name, else its known velocity;
    none when a layer token before a round robin shows the number is not a velocity. */
std::optional<int> parseVelocityFromSampleName (const SampleModel& sample);
/** The name velocity, else 110. */
int velocityFromNameOr110 (const SampleModel& sample);
/** The name velocity, else (index mod 127) + 1, limited to 1..127. */
int velocityFromNameOrIndex (const SampleModel& sample, int index);
/** The velocity an export writes for the sample (110 for plain round robins). */
int exportVelocityForSample (const SampleModel& sample, int index);

/** Characters no file system accepts become "_", line breaks and tabs spaces, runs of spaces one;
    other control characters and leading dots (so also "..") are removed. */
juce::String sanitizeFileName (const juce::String& text);
/** A sanitised name of printable ASCII only, without trailing dots; "preset" when nothing is left. */
juce::String asciiExportName (const juce::String& text);

/** The names of one export made distinct: names that would give the same entry (compared after
    sanitizeFileName, ignoring case) take their velocity and take tokens in the target's spelling
    (where the name lacks them), then a counter. An empty name becomes "sample". tokens[i] belongs
    to names[i]; the result depends only on the two lists, in their order. */
std::vector<juce::String> uniqueExportNames (const std::vector<juce::String>& names,
                                             const std::vector<ExportNameTokens>& tokens,
                                             const juce::String& targetId);

/** The length of the text in UTF-8 bytes. */
int utf8ByteCount (const juce::String& text);
/** The text cut to at most maxBytes of UTF-8, on a character boundary, without trailing blanks. */
juce::String limitUtf8Bytes (const juce::String& text, int maxBytes);
/** Every name (compared after sanitizeFileName) cut to at most maxBytes of UTF-8; a name that then
    equals an earlier one (ignoring case) is cut further and numbered, so the names stay distinct.
    Depends only on the list, in its order. */
std::vector<juce::String> limitExportNameBytes (const std::vector<juce::String>& names, int maxBytes);

/** Gives every numbered round robin of an import a name from its grouping stem ("piano_c3_mf_rr2"). */
void assignRoundRobinExportNames (std::vector<SampleModel>& samples);

/** The name without a trailing "-rr" or "_rr" left behind by a stripped index ("Piano_rr" -> "Piano"). */
juce::String stripTrailingRoundRobinMarker (const juce::String& text);
/** Case-insensitive containment; false for an empty haystack or a blank needle. */
bool containsIgnoringCase (const juce::String& haystack, const juce::String& needle);
/** Appends "_rr<n>" / " rr<n>" when round robins are in use and the sample has an index. */
juce::String appendRoundRobinSuffixUnderscore (const SampleModel& sample, const juce::String& name, bool roundRobins);
juce::String appendRoundRobinSuffixSpace (const SampleModel& sample, const juce::String& name, bool roundRobins);
