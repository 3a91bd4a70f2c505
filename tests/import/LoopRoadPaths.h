#pragma once

// The paths a user takes a recorded note down, driven through the functions the window calls, in
// its order: the file loaded as the import loads a dropped one, the import analysis with the
// defaults, the batch Find loop on every looped sample, the Find loop button, Apply to all from
// one sample and Apply Helix. Shared by the road tests and the survey of random notes.

#include "ReleaseNotes.h"

#include "editor/LoopJobPlanning.h"
#include "import/ImportAnalysis.h"
#include "loop/SampleLoopFinding.h"
#include "model/AudioFileLoading.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>
#include <string>
#include <vector>

namespace corvanta::test
{
using RoadAlgorithm = FindLoopOptions::Algorithm;

inline const char* algorithmName (RoadAlgorithm a)
{
    return a == RoadAlgorithm::Flux ? "Flux" : (a == RoadAlgorithm::Xray ? "X-ray" : "Helix");
}

/** Writes the note as a 24-bit WAV and loads it the way the import loads a dropped file. */
inline SampleModel loadAsImport (const ReleaseNote& note, const juce::File& folder, int index, const juce::String& name = {})
{
    const auto file = folder.getChildFile (name.isNotEmpty() ? name : "note" + juce::String (index) + ".wav");
    file.deleteFile();
    {
        juce::WavAudioFormat wav;
        auto stream = std::make_unique<juce::FileOutputStream> (file);
        std::unique_ptr<juce::AudioFormatWriter> writer (
            wav.createWriterFor (stream.get(), note.sampleRate, (unsigned) note.buffer.getNumChannels(), 24, {}, 0));
        if (writer == nullptr)
            return {};
        stream.release();
        writer->writeFromAudioSampleBuffer (note.buffer, 0, note.buffer.getNumSamples());
    }
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    juce::String error;
    auto sample = loadAudioFileIntoSample (formats, file, &error);
    if (! sample)
        return {};
    sample->rootNote = note.rootNote;
    return *sample;
}

/** The notes of `specs` made, written and loaded as the import loads dropped files
    ("note<index>.wav"). */
inline std::vector<SampleModel> loadNotes (const std::vector<ReleaseNoteSpec>& specs, const juce::File& folder,
                                           std::vector<ReleaseNote>& notes)
{
    std::vector<SampleModel> loaded;
    for (const auto& spec : specs)
    {
        notes.push_back (makeReleaseNote (spec));
        loaded.push_back (loadAsImport (notes.back(), folder, (int) loaded.size()));
    }
    return loaded;
}

/** Which of the notes loadAsImport wrote a sample was loaded from ("note<index>.wav"): the import
    may list the samples in another order than they were dropped. */
inline size_t noteIndexOf (const SampleModel& s)
{
    return (size_t) s.fileName.fromFirstOccurrenceOf ("note", false, false).getIntValue();
}

inline LoopCreatorSettings settingsFor (RoadAlgorithm algorithm, bool expert)
{
    LoopCreatorSettings settings;
    settings.expertMode = expert;
    settings.algorithm = static_cast<int> (algorithm);
    return settings;
}

/** One Find loop as the window runs it: refused for an unchanged pending Expert Helix range. */
inline void findLoopAsWindow (std::vector<SampleModel>& samples, int index, const LoopCreatorSettings& settings)
{
    auto& sample = samples[(size_t) index];
    if (isUnchangedPendingHelixRange (sample, settings))
        return;
    FindLoopTaskResult result;
    result.task = planFindLoop (sample, index, settings);
    result.search = runFindLoopSearch (result.task);
    applyFindLoopResultToSample (sample, result, settings);
}

/** The import analysis with the defaults. */
inline std::vector<SampleModel> importWithDefaults (std::vector<SampleModel> loaded, RoadAlgorithm algorithm, bool expert)
{
    LoopEngine engine (1);
    ImportAnalysisRequest request;
    request.samples = std::move (loaded);
    request.mode = 1;
    request.algorithm = algorithm;
    request.expertMode = expert;
    ImportJobContext context;
    ImportAnalysisProgress progress { &context };
    auto result = runImportAnalysis (request, engine, progress);
    if (! result)
        return {};
    return std::move (result->samples);
}

/** The import analysis with the defaults, then the batch Find loop over every looped sample. */
inline std::vector<SampleModel> importAndBatch (std::vector<SampleModel> loaded, RoadAlgorithm algorithm, bool expert)
{
    auto samples = importWithDefaults (std::move (loaded), algorithm, expert);
    const auto settings = settingsFor (algorithm, expert);
    for (int i = 0; i < (int) samples.size(); ++i)
        if (samples[(size_t) i].hasExistingLoop && samples[(size_t) i].loopEnd > samples[(size_t) i].loopStart + 2)
            findLoopAsWindow (samples, i, settings);
    return samples;
}

/** Apply to all from one sample: windows planned and stored, then the per-sample search. */
inline void applyToAll (std::vector<SampleModel>& samples, RoadAlgorithm algorithm, bool expert, int reference = 0)
{
    LoopEngine engine (1);
    const auto task = makeApplyToAllTask (samples[(size_t) reference], reference, settingsFor (algorithm, expert),
                                          ApplyToAllRegionPolicy::UseFocusedSample);
    std::vector<ApplyToAllWindow> windows;
    for (int i = 0; i < (int) samples.size(); ++i)
        if (auto w = planApplyToAllWindow (samples[(size_t) i], i, task))
            windows.push_back (*w);
    for (const auto& w : windows)
        storeApplyToAllWindow (samples[(size_t) w.sampleIndex], w, task);
    for (int i = 0; i < (int) samples.size(); ++i)
        refineApplyToAllSample (engine, samples[(size_t) i], i, task);
}

/** Apply Helix from sample 0: the range mapped by fractions, then the per-note fine tune. */
inline void applyHelix (std::vector<SampleModel>& samples, bool expert)
{
    LoopEngine engine (1);
    const auto settings = settingsFor (RoadAlgorithm::Helix, expert);
    const bool edited = isHelixReferenceRangeEdited (samples[0]);
    const auto [sf, ef] = loopFractionsOf (samples[0].loopStart, samples[0].loopEnd, samples[0].length);
    std::vector<HelixRangeAssignment> ranges;
    for (int i = 0; i < (int) samples.size(); ++i)
        ranges.push_back (mapHelixRange (samples[(size_t) i], i, sf, ef, false));
    for (const auto& r : ranges)
        writeHelixRange (samples[(size_t) r.sampleIndex], r, settings.helixAssistPercent, settings.helixBlendPreset);
    for (int i = 0; i < (int) samples.size(); ++i)
    {
        auto& s = samples[(size_t) i];
        if ((i != 0 || edited) && s.hasExistingLoop && s.loopStart < s.loopEnd)
            findLoopForSample (engine, s, RoadAlgorithm::Helix, expert, settings.helixAssistPercent, settings.helixBlendPreset,
                               ! expert && s.autosampleLockedOutputSamples > 0);
    }
}
/** Takes `loaded` down every road a card's loop comes from in one editor, as the window offers
    them: the import and its batch (in Expert Apply Helix straight after it, for Helix), the Find
    loop button on every card, Apply to all from sample 0 and, for Helix, Apply Helix; after each
    `check (samples, path)`. */
template <typename Check>
void walkEveryRoad (std::vector<SampleModel> loaded, RoadAlgorithm algorithm, bool expert, Check&& check)
{
    auto samples = importAndBatch (std::move (loaded), algorithm, expert);
    if (expert && algorithm == RoadAlgorithm::Helix)
        applyHelix (samples, expert);
    check (samples, "import and batch");
    for (int i = 0; i < (int) samples.size(); ++i)
        findLoopAsWindow (samples, i, settingsFor (algorithm, expert));
    check (samples, "Find loop button");
    applyToAll (samples, algorithm, expert);
    check (samples, "Apply to all");
    if (algorithm == RoadAlgorithm::Helix)
    {
        applyHelix (samples, expert);
        check (samples, "Apply Helix");
    }
}
} // namespace corvanta::test
