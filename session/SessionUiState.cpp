/*
 * Turns the editor's control values into the `ui` object of a session and turns a stored one back
 * into the changes to apply. Saving goes through sessionUiToVar, which writes the full set of keys
 * whatever their values. Opening goes through sessionUiRestoreFromVar, which looks at the keys one
 * by one, so an object with missing keys still loads: each missing key either leaves its optional
 * empty or takes a fixed default. Both directions treat a batch slot as usable only if its list is
 * as long as the sample list. The functions keep no state between calls.
 */
#include "session/SessionUiState.h"

#include "session/JsonKeys.h"
#include "session/SessionArchive.h"

#include <algorithm>


juce::String loopAlgorithmText (int algorithm)
{
    // Numbers other than 0 and 1 become "helix", which matches the reader, where unknown text
    // gives 2.
    return algorithm == 0 ? "flux" : (algorithm == 1 ? "xray" : "helix");
}

int liveReverbIdFromButtons (const std::array<bool, 4>& buttons)
{
    // Off wins even if another button is on as well. Otherwise the lowest index decides: with only
    // buttons 2 and 3 on, the loop stops at i = 2 and gives 3.
    if (buttons[0])
        return 1;
    for (int i = 1; i < 4; ++i)
        if (buttons[(size_t) i])
            return i + 1;
    return 1;
}

juce::var sessionUiToVar (const SessionUiState& s, size_t sampleCount)
{
    // The object is reference-counted; the var built at the return takes hold of it, so nothing
    // here deletes it.
    auto* o = new juce::DynamicObject();
    o->setProperty ("selectedSampleIndex", s.selectedSampleIndex);
    o->setProperty ("expertMode", s.expertMode);
    o->setProperty ("headerCollapsed", s.headerCollapsed);
    o->setProperty ("selectedLoopAlgorithm", loopAlgorithmText (s.loopCreatorAlgorithm));
    o->setProperty ("selectedHelixAssistPercent", s.helixAssistPercent);
    o->setProperty ("selectedHelixBlendPreset", s.helixBlendPreset);
    o->setProperty ("namePrefix", s.namePrefix);
    o->setProperty ("expertEditorPlaybackUseLoop", s.loopModeEnabled);
    o->setProperty ("exportFormatId", s.exportFormatId);
    o->setProperty ("tailModeId", s.tailModeId);
    o->setProperty ("exportPeak", s.exportPeak);
    o->setProperty ("loopOnRelease", s.loopOnRelease);
    o->setProperty ("expertReleaseTail", s.releaseTail);
    o->setProperty ("exportLoopOnly", s.loopOnly);
    o->setProperty ("midiInId", s.midiInId);
    o->setProperty ("livePlayModeId", s.livePlayModeId);
    o->setProperty ("liveFadeIn", s.liveFadeIn);
    o->setProperty ("liveFadeOut", s.liveFadeOut);
    o->setProperty ("liveAttack", s.liveAttack);
    o->setProperty ("liveRelease", s.liveRelease);
    o->setProperty ("liveReverbId", liveReverbIdFromButtons (s.reverbButtons));
    o->setProperty ("globalCrossfade", s.globalCrossfade);
    o->setProperty ("expertHeaderLayoutVersion", s.expertHeaderLayoutVersion);
    o->setProperty ("expertHeaderTabIndex", s.expertHeaderTabIndex);
    o->setProperty ("waveformZoom", s.waveformZoom);
    o->setProperty ("importLoopModeId", s.importLoopModeId);

    juce::Array<juce::var> slots, filled;
    for (size_t j = 0; j < 4; ++j)
    {
        // A slot marked as filled with 3 snapshots while the list has 4 samples is written as []
        // and false. All four slots are written in any case, so a slot's position in the file
        // stays its index.
        const bool counts = s.batchLoopSnapshotFilled[j] && s.batchLoopSnapshots[j].size() == sampleCount;
        juce::Array<juce::var> slot;
        if (counts)
            for (const auto& snapshot : s.batchLoopSnapshots[j])
                slot.add (loopSnapshotToVar (snapshot));
        slots.add (slot);
        filled.add (counts);
    }
    o->setProperty ("batchLoopSnapshots", slots);
    o->setProperty ("batchLoopSnapshotFilled", filled);
    return juce::var (o);
}

int selectedIndexForSampleCount (int index, int sampleCount)
{
    // The empty list is handled first because std::clamp needs its lower bound not to exceed the
    // upper one, and 0 and -1 would break that. With 3 samples, -1 gives 0 and 7 gives 2.
    return sampleCount <= 0 ? -1 : std::clamp (index, 0, sampleCount - 1);
}

std::optional<SessionUiRestore> sessionUiRestoreFromVar (const juce::var& ui, int sampleCount, bool targetIsOpXy)
{
    const auto* o = objectIn (ui);
    // An empty object is not the same as none: it passes here and still resets the keys that have
    // fixed defaults, such as the name prefix.
    if (o == nullptr)
        return std::nullopt;

    SessionUiRestore r;
    if (auto* v = presentKey (*o, "expertMode"))
        r.expertMode = numberAs<bool> (*v);
    if (auto* v = presentKey (*o, "headerCollapsed"))
        r.headerCollapsed = numberAs<bool> (*v);
    if (auto* v = presentKey (*o, "selectedLoopAlgorithm"))
    {
        // This must be decided before globalCrossfade is read below, because the fallback there
        // depends on the algorithm.
        const auto text = v->toString().toLowerCase();
        r.loopCreatorAlgorithm = text == "flux" ? 0 : (text == "xray" ? 1 : 2);
    }
    // The fallback 0 applies to a value that is there but gives no number; a missing key leaves
    // the control alone. A stored 250 becomes 100.
    if (auto* v = presentKey (*o, "selectedHelixAssistPercent"))
        r.helixAssistPercent = std::clamp (numberOr<int> (*v, 0), 0, 100);
    if (auto* v = presentKey (*o, "selectedHelixBlendPreset"))
        r.helixBlendPreset = std::clamp (numberOr<int> (*v, 1), 1, 4);
    if (auto* v = presentKey (*o, "namePrefix"))
        r.namePrefix = v->toString();
    // The target device decides the default for both the format and the tail mode. Only the tail
    // mode is clamped; the format id is passed on as stored.
    const int targetDefault = targetIsOpXy ? 1 : 2;
    r.preferredFormatId = presentKey (*o, "exportFormatId") != nullptr ? numberOr<int> (o->getProperty ("exportFormatId"), targetDefault) : targetDefault;
    r.tailModeId = presentKey (*o, "tailModeId") != nullptr ? std::clamp (numberOr<int> (o->getProperty ("tailModeId"), targetDefault), 1, 2) : targetDefault;
    // numberAs gives no value for text such as "nan" or for an array, so the optional stays empty
    // just as it does for a missing key.
    if (auto* v = presentKey (*o, "exportPeak"))
        r.exportPeak = numberAs<double> (*v);
    if (auto* v = presentKey (*o, "loopOnRelease"))
        r.loopOnRelease = numberAs<bool> (*v);
    r.releaseTail = presentKey (*o, "expertReleaseTail") != nullptr ? numberOr<bool> (o->getProperty ("expertReleaseTail"), true) : true;
    if (auto* v = presentKey (*o, "exportLoopOnly"))
        r.loopOnly = numberAs<bool> (*v);
    if (auto* v = presentKey (*o, "midiInId"))
        r.midiInId = numberAs<int> (*v);
    r.livePlayModeId = presentKey (*o, "livePlayModeId") != nullptr ? numberOr<int> (o->getProperty ("livePlayModeId"), 0) : 0;
    if (auto* v = presentKey (*o, "liveFadeIn"))
        r.liveFadeIn = numberAs<bool> (*v);
    if (auto* v = presentKey (*o, "liveFadeOut"))
        r.liveFadeOut = numberAs<bool> (*v);
    if (auto* v = presentKey (*o, "liveAttack"))
        r.liveAttack = numberAs<double> (*v);
    if (auto* v = presentKey (*o, "liveRelease"))
        r.liveRelease = numberAs<double> (*v);
    if (auto* v = presentKey (*o, "liveReverbId"))
        r.liveReverbId = std::clamp (numberOr<int> (*v, 1), 1, 4);
    if (auto* v = presentKey (*o, "globalCrossfade"))
        r.globalCrossfade = numberAs<double> (*v);
    else if (r.loopCreatorAlgorithm == 1)
    {
        // Reached only when the key is missing and the algorithm is X-ray. A key that is present
        // but holds no number leaves both the crossfade and this flag unset.
        r.globalCrossfade = 50.0;
        r.applyXrayGlobalCrossfade = true;
    }
    if (auto* v = presentKey (*o, "expertHeaderLayoutVersion"))
        r.expertHeaderLayoutVersion = std::clamp (numberOr<int> (*v, 0), 0, 2);
    if (auto* v = presentKey (*o, "expertHeaderTabIndex"))
        r.expertHeaderTabIndex = std::clamp (numberOr<int> (*v, 0), 0, 2);
    // The number is checked before the clamp, so an unreadable zoom changes nothing instead of
    // falling back to a limit. A stored 0.5 becomes 1 and 100 becomes 40.
    if (auto* v = presentKey (*o, "waveformZoom"))
        if (const auto zoom = numberAs<double> (*v))
            r.waveformZoom = std::clamp (*zoom, 1.0, 40.0);
    if (auto* v = presentKey (*o, "importLoopModeId"))
        r.importLoopModeId = std::clamp (numberOr<int> (*v, 1), 1, 2);
    // A stored -1, meaning no selection, selects the first sample if the list has one.
    const int index = presentKey (*o, "selectedSampleIndex") != nullptr ? numberOr<int> (o->getProperty ("selectedSampleIndex"), 0) : 0;
    r.selectedSampleIndex = selectedIndexForSampleCount (index, sampleCount);
    r.loopModeEnabled = presentKey (*o, "expertEditorPlaybackUseLoop") != nullptr
                            ? numberOr<bool> (o->getProperty ("expertEditorPlaybackUseLoop"), true)
                            : true;

    // Flags and lists are separate arrays in the file, and either may be missing or shorter than
    // four; flags not found there stay false.
    std::array<bool, 4> filledFlags {};
    if (const auto* filled = o->getProperty ("batchLoopSnapshotFilled").getArray())
        for (int j = 0; j < 4 && j < filled->size(); ++j)
            filledFlags[(size_t) j] = numberOr<bool> (filled->getReference (j), false);
    if (const auto* slots = o->getProperty ("batchLoopSnapshots").getArray())
        for (int j = 0; j < 4 && j < slots->size(); ++j)
        {
            const auto* list = slots->getReference (j).getArray();
            // A list that doesn't fit the samples now loaded is skipped before its flag is copied,
            // so the slot stays empty and unfilled even if the file marks it as filled.
            if (list == nullptr || list->size() != sampleCount)
                continue;
            for (const auto& element : *list)
                r.batchLoopSnapshots[(size_t) j].push_back (loopSnapshotFromVar (element));
            // The stored flag decides, not the presence of snapshots: a list of the right length
            // with a false flag is loaded but stays unfilled.
            r.batchLoopSnapshotFilled[(size_t) j] = filledFlags[(size_t) j];
        }
    return r;
}
