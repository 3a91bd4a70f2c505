#include "mainwindow/UnsavedWork.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <map>

namespace
{
bool sameSnapshot (const LoopSnapshot& a, const LoopSnapshot& b)
{
    if (a.valid != b.valid)
        return false;
    if (! a.valid)
        return true;
    return a.loopStart == b.loopStart && a.loopEnd == b.loopEnd && a.crossfadeSamples == b.crossfadeSamples
           && a.crossfadeCurve == b.crossfadeCurve && a.fluxMode == b.fluxMode && a.helixMode == b.helixMode
           && a.helixAssistPercent == b.helixAssistPercent && a.helixBlendPreset == b.helixBlendPreset;
}
} // namespace

bool sameKeptContent (const SampleModel& a, const SampleModel& b)
{
    // The audio by identity: every edit of the audio gives the sample a new buffer.
    if (&a.audio.get() != &b.audio.get() || a.length != b.length || a.sampleRate != b.sampleRate
        || a.numberOfChannels != b.numberOfChannels)
        return false;
    if (a.loopStart != b.loopStart || a.loopEnd != b.loopEnd || a.hasExistingLoop != b.hasExistingLoop
        || a.loopBoundsAuthority != b.loopBoundsAuthority || a.crossfadeSamples != b.crossfadeSamples
        || a.crossfadeCurve != b.crossfadeCurve)
        return false;
    if (a.trimStartPreview != b.trimStartPreview || a.trimEndPreview != b.trimEndPreview
        || a.trimStartUseFade != b.trimStartUseFade || a.trimEndUseFade != b.trimEndUseFade)
        return false;
    if (a.rootNote != b.rootNote || a.includeInExport != b.includeInExport || a.exportName != b.exportName
        || a.fileName != b.fileName || a.oneShot != b.oneShot)
        return false;
    if (a.fluxMode != b.fluxMode || a.helixMode != b.helixMode || a.helixAssistPercent != b.helixAssistPercent
        || a.helixBlendPreset != b.helixBlendPreset || a.helixManualPending != b.helixManualPending)
        return false;
    if (a.autosampleVelocity != b.autosampleVelocity || a.autosampleRoundRobinIndex != b.autosampleRoundRobinIndex
        || a.importRoundRobinIndex != b.importRoundRobinIndex || a.importDynamicsLayer != b.importDynamicsLayer)
        return false;
    for (size_t i = 0; i < a.loopSnapshots.size(); ++i)
        if (! sameSnapshot (a.loopSnapshots[i], b.loopSnapshots[i]))
            return false;
    return true;
}

namespace
{
bool sameSampleList (const std::vector<SampleModel>& a, const std::vector<SampleModel>& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (! sameKeptContent (a[i], b[i]))
            return false;
    return true;
}

/** Keys of the session's `ui` object that say where the user looks or what is plugged in. */
bool isViewKey (const juce::Identifier& key)
{
    static const juce::Identifier viewKeys[] = { "selectedSampleIndex", "headerCollapsed", "expertHeaderTabIndex",
                                                 "waveformZoom", "midiInId" };
    return std::find (std::begin (viewKeys), std::end (viewKeys), key) != std::end (viewKeys);
}

juce::String partForKey (const juce::Identifier& key)
{
    if (key == juce::Identifier ("namePrefix"))
        return "NAME";
    if (key.toString().startsWith ("batchLoopSnapshot"))
        return "snapshot slots";
    return "header settings";
}

juce::var propertyOf (const juce::var& object, const juce::Identifier& key)
{
    if (const auto* o = object.getDynamicObject())
        return o->getProperty (key);
    return {};
}
} // namespace

void UnsavedWorkTracker::markExported (const std::vector<SampleModel>& samples, const std::vector<int>& written,
                                       const juce::var& sessionUi)
{
    // Each sample's earlier kept state is found by its recording: copies share their audio.
    std::multimap<const void*, size_t> keptByAudio;
    for (size_t k = 0; k < kept.size(); ++k)
        keptByAudio.emplace (&kept[k].audio.get(), k);
    const auto keptBefore = [&] (const SampleModel& s) -> const SampleModel* {
        // Recordings shared by several samples pair up in list order.
        const auto* audio = static_cast<const void*> (&s.audio.get());
        const auto found = keptByAudio.lower_bound (audio);
        if (found == keptByAudio.end() || found->first != audio)
            return nullptr;
        const auto* before = &kept[found->second];
        keptByAudio.erase (found);
        return before;
    };
    std::vector<bool> inArchive (samples.size(), false);
    for (const int index : written)
        if (index >= 0 && index < (int) samples.size())
            inArchive[(size_t) index] = true;

    std::vector<SampleModel> next;
    next.reserve (samples.size());
    for (size_t i = 0; i < samples.size(); ++i)
    {
        const auto* before = keptBefore (samples[i]);
        if (! inArchive[i])
        {
            // Not in the archive: as kept before, or an empty record that matches no sample.
            // Two statements: a conditional of a const record and a fresh one would copy twice.
            if (before != nullptr)
                next.push_back (*before);
            else
                next.emplace_back();
            continue;
        }
        auto exported = samples[i];
        exported.loopSnapshots = before != nullptr ? before->loopSnapshots : std::array<LoopSnapshot, 4> {};
        next.push_back (std::move (exported));
    }
    kept = std::move (next);

    // NAME names the exported files; every other setting of the session's ui stays as kept.
    auto ui = keptUi.isObject() ? keptUi.clone() : juce::var (new juce::DynamicObject());
    const juce::Identifier name ("namePrefix");
    if (auto* o = ui.getDynamicObject())
        o->setProperty (name, propertyOf (sessionUi, name));
    keptUi = ui;
}

juce::StringArray UnsavedWorkTracker::unsavedParts (const std::vector<SampleModel>& samples, const juce::var& sessionUi) const
{
    juce::StringArray parts;
    if (samples.empty())
        return parts;
    if (! sameSampleList (samples, kept))
        parts.add ("sample edits");

    // Compared as the session would write them, so a value counts as changed exactly when the
    // saved file would differ.
    juce::StringArray uiParts;
    if (auto* now = sessionUi.getDynamicObject())
        for (const auto& property : now->getProperties())
            if (! isViewKey (property.name)
                && juce::JSON::toString (property.value, true) != juce::JSON::toString (propertyOf (keptUi, property.name), true))
                uiParts.addIfNotAlreadyThere (partForKey (property.name));
    for (const char* part : { "NAME", "snapshot slots", "header settings" })
        if (uiParts.contains (part))
            parts.add (part);
    return parts;
}

juce::String unsavedWorkQuestionText (const juce::StringArray& parts, const juce::String& whatHappens)
{
    return "Not saved yet: " + parts.joinIntoString (", ") + ".\n\n" + whatHappens
           + "\n\nSave keeps them in the session file first; Discard throws them away; Cancel goes back.";
}
