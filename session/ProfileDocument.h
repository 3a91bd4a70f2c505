#pragma once

// Profiles (".profile"): one-line JSON with the editor's working settings and the autosampler's
// set-up, no samples. The editor half is a value here (ProfileEditorState when saving, a
// ProfileEditorApply with the reader's defaults and clamps decided when loading); the autosampler
// half is its screen's own object, carried through as it is.

#include <juce_core/juce_core.h>

#include <optional>

inline constexpr const char* profileFileExtension = ".profile";

/** The editor's settings as a profile stores them (keys in file order). */
struct ProfileEditorState
{
    bool expertMode = false;
    int exportDeviceId = 2;
    int exportFormatId = 2;
    int tailModeId = 2;
    double exportPeak = -1.0;
    double editorPreviewGain = 1.0;
    double hardwareLivePreviewGain = 4.0;
    bool loopOnRelease = true;
    bool releaseTail = true;
    bool loopOnly = false;
    juce::String namePrefix;
    int loopCreatorAlgorithm = 2;
    int helixAssistPercent = 100;
    int helixBlendPreset = 3;
    double globalCrossfade = 20.0;
    int livePlayModeId = 1;
    double liveAttack = 8.0;
    double liveRelease = 320.0;
    bool liveFadeIn = true;
    bool liveFadeOut = true;
    bool liveRoundRobin = false;
    int liveReverbId = 1;
    int expertHeaderLayoutVersion = 2;
    int expertHeaderTabIndex = 1;
    bool loopModeEnabled = true;        // expertEditorPlaybackUseLoop
    bool headerCollapsed = false;
    int midiInId = 0;
    double waveformZoom = 1.0;
    int importLoopModeId = 1;
    juce::Array<juce::var> keyboardPresets;   // each in the keyboard preset JSON form
    int keyboardPresetLastSelectedListIndex = -1;
};

juce::var profileEditorToVar (const ProfileEditorState& state);

/** The whole document: formatVersion 1, appVersion, savedAt, editor, and autosampler when given. */
juce::var profileDocument (const juce::var& editor, const std::optional<juce::var>& autosampler, juce::Time savedAt);

/** What a profile's editor object sets, in the reader's order, with its defaults and clamps. */
struct ProfileEditorApply
{
    bool expertMode = false;
    int expertHeaderLayoutVersion = 2;      // 0..2
    int expertHeaderTabIndex = 1;           // 0..2
    int exportDeviceId = 2;                 // 1..8, applied with notification
    std::optional<int> exportFormatId;      // none: 1 when the target then is 1, else 2
    std::optional<int> tailModeId;          // none: as the format; clamped 1..2
    double exportPeak = -1.0;
    double editorPreviewGain = 1.0;         // 0..1
    double hardwareLivePreviewGain = 4.0;   // 0..8
    bool loopOnRelease = true;
    bool releaseTail = true;
    bool loopOnly = false;
    std::optional<juce::String> namePrefix; // only when not empty
    int loopCreatorAlgorithm = 2;
    int helixAssistPercent = 100;
    int helixBlendPreset = 3;
    double globalCrossfade = 20.0;          // 50 for X-ray when absent
    int livePlayModeId = 1;
    double liveAttack = 8.0;
    double liveRelease = 320.0;
    bool liveFadeIn = true;
    bool liveFadeOut = true;
    bool liveRoundRobin = false;
    int liveReverbId = 1;                   // any other value than 1..4 switches all four off
    bool loopModeEnabled = true;
    std::optional<bool> headerCollapsed;
    std::optional<int> midiInId;
    std::optional<double> waveformZoom;     // 1..40
    std::optional<int> importLoopModeId;    // 1..2
    /** The preset list when `keyboardPresets` (or `chordProgressionPresets`) is present: the
        elements that are objects (an array is expected; anything else gives an empty list). */
    std::optional<juce::Array<juce::var>> keyboardPresets;
    std::optional<int> keyboardPresetLastSelectedListIndex;

    /** The format or tail default once the target is known. */
    int formatFor (int selectedTargetId) const { return exportFormatId.value_or (selectedTargetId == 1 ? 1 : 2); }
    int tailFor (int selectedTargetId) const { return std::clamp (tailModeId.value_or (selectedTargetId == 1 ? 1 : 2), 1, 2); }
};

/** None when the value is not an object (then the editor is left as it is). */
std::optional<ProfileEditorApply> profileEditorApplyFromVar (const juce::var& editor);

/** The last selected preset index after a preset list of `count` elements was applied. */
int keyboardPresetIndexAfterLoad (std::optional<int> stored, int currentIndex, int count);

/** The file with ".profile" as its extension. */
juce::File withProfileExtension (const juce::File& file);

/** Writes the document on one line, no final line end, through a temporary file beside the target
    (extension rule applied). On failure: "Could not write profile file: " + the system's
    reason + ".". */
bool writeProfileDocument (const juce::File& file, const juce::var& document, juce::String& error);

/** Reads and checks a profile: an existing file, a JSON object, formatVersion above 0. Returns the
    root object, or none with "File does not exist.", "Invalid profile file (not valid JSON)." or
    "Unknown profile format version.". */
std::optional<juce::var> readProfileDocument (const juce::File& file, juce::String& error);
