/*
 * Turns the editor's settings into a profile's JSON and back, and moves that document to and from
 * disk. Saving runs from profileEditorToVar through profileDocument to writeProfileDocument;
 * loading starts with readProfileDocument, whose root holds the "editor" value that
 * profileEditorApplyFromVar expects. Loading changes no editor state here: it returns values, left
 * empty where the caller has to decide. The two directions are tied by the key names, so a key
 * must change in both together.
 */
#include "session/ProfileDocument.h"

#include "base/AtomicFileWriter.h"
#include "base/BoundedText.h"
#include "session/JsonKeys.h"
#include "session/SessionUiState.h"

#include <algorithm>


// Some keys differ from their fields: releaseTail is stored as expertReleaseTail, loopOnly as
// exportLoopOnly. A key the reader does not find raises no error; its setting gets a default or
// stays unset.
juce::var profileEditorToVar (const ProfileEditorState& s)
{
    auto* o = new juce::DynamicObject();
    o->setProperty ("expertMode", s.expertMode);
    o->setProperty ("exportDeviceId", s.exportDeviceId);
    o->setProperty ("exportFormatId", s.exportFormatId);
    o->setProperty ("tailModeId", s.tailModeId);
    o->setProperty ("exportPeak", s.exportPeak);
    o->setProperty ("editorPreviewGain", s.editorPreviewGain);
    o->setProperty ("hardwareLivePreviewGain", s.hardwareLivePreviewGain);
    o->setProperty ("loopOnRelease", s.loopOnRelease);
    o->setProperty ("expertReleaseTail", s.releaseTail);
    o->setProperty ("exportLoopOnly", s.loopOnly);
    o->setProperty ("namePrefix", s.namePrefix);
    // Stored as text: the reader takes "flux" as 0, "xray" as 1 and anything else as 2, so the
    // texts written here must match those.
    o->setProperty ("selectedLoopAlgorithm", loopAlgorithmText (s.loopCreatorAlgorithm));
    o->setProperty ("selectedHelixAssistPercent", s.helixAssistPercent);
    o->setProperty ("selectedHelixBlendPreset", s.helixBlendPreset);
    o->setProperty ("globalCrossfade", s.globalCrossfade);
    o->setProperty ("livePlayModeId", s.livePlayModeId);
    o->setProperty ("liveAttack", s.liveAttack);
    o->setProperty ("liveRelease", s.liveRelease);
    o->setProperty ("liveFadeIn", s.liveFadeIn);
    o->setProperty ("liveFadeOut", s.liveFadeOut);
    o->setProperty ("liveRoundRobin", s.liveRoundRobin);
    o->setProperty ("liveReverbId", s.liveReverbId);
    o->setProperty ("expertHeaderLayoutVersion", s.expertHeaderLayoutVersion);
    o->setProperty ("expertHeaderTabIndex", s.expertHeaderTabIndex);
    o->setProperty ("expertEditorPlaybackUseLoop", s.loopModeEnabled);
    o->setProperty ("headerCollapsed", s.headerCollapsed);
    o->setProperty ("midiInId", s.midiInId);
    o->setProperty ("waveformZoom", s.waveformZoom);
    o->setProperty ("importLoopModeId", s.importLoopModeId);
    o->setProperty ("keyboardPresets", s.keyboardPresets);
    o->setProperty ("keyboardPresetLastSelectedListIndex", s.keyboardPresetLastSelectedListIndex);
    return juce::var (o);
}

juce::var profileDocument (const juce::var& editor, const std::optional<juce::var>& autosampler, juce::Time savedAt)
{
    auto* o = new juce::DynamicObject();
    o->setProperty ("formatVersion", 1);
    o->setProperty ("appVersion", "1.1.1");
    o->setProperty ("savedAt", savedAt.toISO8601 (true));
    o->setProperty ("editor", editor);
    // Without an autosampler the key is left out, not written as null.
    if (autosampler.has_value())
        o->setProperty ("autosampler", *autosampler);
    return juce::var (o);
}

std::optional<ProfileEditorApply> profileEditorApplyFromVar (const juce::var& editor)
{
    const auto* o = objectIn (editor);
    if (o == nullptr)
        return std::nullopt;

    ProfileEditorApply a;
    a.expertMode = keyValueOr (*o, "expertMode", false);
    // A number out of range is moved to the nearest end, not refused: 7 becomes 2 here.
    a.expertHeaderLayoutVersion = std::clamp (keyValueOr (*o, "expertHeaderLayoutVersion", 2), 0, 2);
    a.expertHeaderTabIndex = std::clamp (keyValueOr (*o, "expertHeaderTabIndex", 1), 0, 2);
    a.exportDeviceId = std::clamp (keyValueOr (*o, "exportDeviceId", 2), 1, 8);
    // Absence is kept apart from a value: an empty optional lets formatFor choose by the target,
    // while a stored number is passed on without limits.
    if (const auto* v = presentKey (*o, "exportFormatId"))
        a.exportFormatId = numberOr<int> (*v, 0);
    // tailFor does the limiting on use: a stored 5 stays 5 here and becomes 2 there.
    if (const auto* v = presentKey (*o, "tailModeId"))
        a.tailModeId = numberOr<int> (*v, 0);
    a.exportPeak = keyValueOr (*o, "exportPeak", -1.0);
    a.editorPreviewGain = std::clamp (keyValueOr (*o, "editorPreviewGain", 1.0), 0.0, 1.0);
    a.hardwareLivePreviewGain = std::clamp (keyValueOr (*o, "hardwareLivePreviewGain", 4.0), 0.0, 8.0);
    a.loopOnRelease = keyValueOr (*o, "loopOnRelease", true);
    a.releaseTail = keyValueOr (*o, "expertReleaseTail", true);
    a.loopOnly = keyValueOr (*o, "exportLoopOnly", false);
    if (const auto* v = presentKey (*o, "namePrefix"); v != nullptr && v->toString().isNotEmpty())
        a.namePrefix = v->toString();
    const auto algorithm = presentKey (*o, "selectedLoopAlgorithm") != nullptr ? o->getProperty ("selectedLoopAlgorithm").toString()
                                                                            : juce::String ("helix");
    a.loopCreatorAlgorithm = algorithm == "flux" ? 0 : (algorithm == "xray" ? 1 : 2);
    a.helixAssistPercent = keyValueOr (*o, "selectedHelixAssistPercent", 100);
    a.helixBlendPreset = keyValueOr (*o, "selectedHelixBlendPreset", 3);
    // Needs loopCreatorAlgorithm settled above, as the default depends on it: without the key, 1
    // gives 50 and 0 or 2 gives 20, while a stored 35 stays 35.
    a.globalCrossfade = keyValueOr (*o, "globalCrossfade", a.loopCreatorAlgorithm == 1 ? 50.0 : 20.0);
    a.livePlayModeId = keyValueOr (*o, "livePlayModeId", 1);
    a.liveAttack = keyValueOr (*o, "liveAttack", 8.0);
    a.liveRelease = keyValueOr (*o, "liveRelease", 320.0);
    a.liveFadeIn = keyValueOr (*o, "liveFadeIn", true);
    a.liveFadeOut = keyValueOr (*o, "liveFadeOut", true);
    a.liveRoundRobin = keyValueOr (*o, "liveRoundRobin", false);
    a.liveReverbId = keyValueOr (*o, "liveReverbId", 1);
    a.loopModeEnabled = keyValueOr (*o, "expertEditorPlaybackUseLoop", true);
    if (const auto* v = presentKey (*o, "headerCollapsed"))
        a.headerCollapsed = numberOr<bool> (*v, false);
    if (const auto* v = presentKey (*o, "midiInId"))
        a.midiInId = numberOr<int> (*v, 0);
    if (const auto* v = presentKey (*o, "waveformZoom"))
        a.waveformZoom = std::clamp (numberOr<double> (*v, 1.0), 1.0, 40.0);
    if (const auto* v = presentKey (*o, "importLoopModeId"))
        a.importLoopModeId = std::clamp (numberOr<int> (*v, 1), 1, 2);

    // The second key is tried only when the first is absent; a first key holding something other
    // than an array still wins and gives an empty list.
    const auto* presets = presentKey (*o, "keyboardPresets");
    if (presets == nullptr)
        presets = presentKey (*o, "chordProgressionPresets");
    if (presets != nullptr)
    {
        juce::Array<juce::var> list;
        if (const auto* array = presets->getArray())
            for (const auto& element : *array)
                if (objectIn (element) != nullptr)
                    list.add (element);
        // Set even when the list is empty, which tells an empty list from no list. The stored
        // index is read only along with a list and is not checked against its size here.
        a.keyboardPresets = list;
        if (const auto* v = presentKey (*o, "keyboardPresetLastSelectedListIndex"))
            a.keyboardPresetLastSelectedListIndex = numberOr<int> (*v, 0);
    }
    return a;
}

// The stored index wins over the current one, and one past the end becomes -1: stored 3 with 3
// presets gives -1, nothing stored with current 1 gives 1. Negative indexes pass through
// unchanged.
int keyboardPresetIndexAfterLoad (std::optional<int> stored, int currentIndex, int count)
{
    const int index = stored.value_or (currentIndex);
    return index >= count ? -1 : index;
}

juce::File withProfileExtension (const juce::File& file)
{
    // The comparison is case-sensitive, and another extension is replaced, not added to:
    // pad.PROFILE and pad.v2 both become pad.profile. An unset file stays unset.
    if (file == juce::File() || file.getFileExtension() == profileFileExtension)
        return file;
    return file.withFileExtension (profileFileExtension);
}

bool writeProfileDocument (const juce::File& file, const juce::var& document, juce::String& error)
{
    error.clear();
    const auto target = withProfileExtension (file);
    if (juce::String why; ! corvanta::writeTextFileAtomically (target, corvanta::toJsonText (document, true, 15), &why))
    {
        error = "Could not write profile file: " + why + ".";
        return false;
    }
    return true;
}

std::optional<juce::var> readProfileDocument (const juce::File& file, juce::String& error)
{
    error.clear();
    if (! file.existsAsFile())
    {
        error = "File does not exist.";
        return std::nullopt;
    }
    // Profiles are a few kilobytes; a generous cap keeps a stray large file from being parsed.
    constexpr juce::int64 maxProfileBytes = 16 * 1024 * 1024;
    juce::String reason;
    const auto parsed = corvanta::readBoundedJsonFile (file, maxProfileBytes, reason);
    // A failed read leaves an empty value, which is no object, so the one check below covers it
    // and a root of another type alike. root also keeps the object behind o alive.
    const auto root = parsed.value_or (juce::var());
    const auto* o = objectIn (root);
    if (o == nullptr)
    {
        error = "Invalid profile file (not valid JSON).";
        return std::nullopt;
    }
    // A missing or non-numeric version reads as 0 and is refused; there is no upper limit, so 2
    // loads like 1.
    if (keyValueOr (*o, "formatVersion", 0) <= 0)
    {
        error = "Unknown profile format version.";
        return std::nullopt;
    }
    return root;
}
