// The headless finish of an import: where new samples land, the summary line and export names.

#include "import/ImportFinish.h"

#include <gtest/gtest.h>

namespace
{
// A root of -1 stands for a sample without a note; such samples sort behind all that have one.
SampleModel namedAt (const juce::String& name, int root)
{
    SampleModel s;
    s.fileName = name;
    s.rootNote = root;
    return s;
}
} // namespace

TEST (ImportFinish, NewPositionsFollowTheNewSamplesNotTheirKeys)
{
    // The old list is out of order on purpose: the merge sorts old and new samples together.
    std::vector<SampleModel> list { namedAt ("pad.wav", 60), namedAt ("low.wav", 36) };
    list[0].loopStart = 111; // a hand-tuned loop on the old pad.wav
    std::vector<SampleModel> added { namedAt ("note10", -1), namedAt ("pad.wav", 60), namedAt ("note2", -1), namedAt ("mid.wav", 48) };
    const auto positions = mergeImportedSamples (list, std::move (added));

    juce::StringArray order;
    for (const auto& s : list)
        order.add (s.fileName);
    // Roots 36, 48, 60, 60 come first, then the samples without one by name, where note2 goes
    // before note10 because the numbers are compared as numbers.
    EXPECT_EQ (order.joinIntoString ("|"), "low.wav|mid.wav|pad.wav|pad.wav|note2|note10");
    // The old pad.wav stays first of the two (stable) and is not queued; the new one is.
    EXPECT_EQ (list[2].loopStart, 111);
    // Indexes into the merged list, not into the added one: the old samples hold 0 and 2.
    EXPECT_EQ (positions, (std::vector<int> { 1, 3, 4, 5 }));
}

TEST (ImportFinish, StatusTexts)
{
    // One result is changed step by step, so each text also depends on the fields set earlier.
    ImportAnalysisResult r;
    r.processedCount = 5;
    r.mode = 2;
    EXPECT_EQ (importFinishStatusText (r), "Imported 5 file(s) as One-Shot.");
    r.mode = 1;
    r.processedCount = 8;
    r.existingLoopCount = 3;
    r.analyzedCount = 8;
    EXPECT_EQ (importFinishStatusText (r), "Imported 8 file(s), 3 with existing loop metadata, 8 auto-looped.");
    r.oneShotCount = 2;
    EXPECT_EQ (importFinishStatusText (r),
               "Imported 8 file(s), 3 with existing loop metadata, 8 auto-looped.  |  One-Shot: 2");
    // Replaces the loop and one-shot parts, although their counts are still set.
    r.helixSelected = true;
    EXPECT_EQ (importFinishStatusText (r),
               "Imported 8 file(s). Select your loop range, then click Find loop to apply Helix to all samples.");
}

TEST (ImportFinish, ExportNamesPerTarget)
{
    // An id outside the table, here 0, falls back to "other".
    const std::pair<int, const char*> ids[] = { { 1, "op-xy" }, { 2, "tonverk" }, { 3, "bento" }, { 4, "other" },
                                                { 5, "exs" },   { 6, "wav" },     { 7, "decent" }, { 8, "tonverk_cv" },
                                                { 0, "other" } };
    for (const auto& [id, name] : ids)
        EXPECT_EQ (exportTargetNameForId (id), name) << id;

    std::vector<SampleModel> samples { namedAt ("a.wav", 48), namedAt ("b.wav", 60) };
    // This target keeps the space in the name, the WAV target turns it into '_'.
    assignImportExportNames (samples, "exs", "My Piano");
    const auto exsName = samples[0].exportName;
    EXPECT_TRUE (exsName.startsWith ("My Piano")) << exsName;
    assignImportExportNames (samples, "wav", "My Piano");
    EXPECT_TRUE (samples[0].exportName.startsWith ("My_Piano")) << samples[0].exportName;
    EXPECT_NE (samples[0].exportName, exsName);
    samples[0].exportName = "kept";
    // Without an instrument name the samples keep the names they have.
    assignImportExportNames (samples, "wav", "");
    EXPECT_EQ (samples[0].exportName, "kept");
}
