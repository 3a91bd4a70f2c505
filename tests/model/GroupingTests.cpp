/*
 * Checks how a list of samples is sorted into round-robin takes and velocity layers. The name
 * helpers read velocity, dynamics and take tokens from single file names; normalizeSampleGrouping
 * then compares the whole list and writes take numbers, layer flags and export names back into the
 * samples. As it reads some of the fields it also writes, several tests run it twice and demand an
 * unchanged result. An index or velocity of -1 means that none is set.
 */
#include "model/SampleGrouping.h"

#include "common/TestSupport.h"

#include <gtest/gtest.h>

namespace
{
SampleModel fromPath (const juce::String& path, int root = -1)
{
    // The path need not exist, as most tests here need just its text. Stored name and source name
    // start out equal; tests that need them to differ change fileName afterwards. A root of -1
    // means that no note is known.
    SampleModel s;
    s.sourceFile = juce::File (path);
    s.fileName = s.sourceFile.getFileName();
    s.rootNote = root;
    return s;
}
} // namespace

TEST (Grouping, EmptyListChangesNothingAndHasNoGroups)
{
    std::vector<SampleModel> samples;
    normalizeSampleGrouping (samples);
    EXPECT_TRUE (samples.empty());
    EXPECT_FALSE (hasRoundRobinGroups (samples));
    EXPECT_FALSE (hasVelocityLayerGroups (samples));
    // With no samples there is no majority, so the answer is no.
    EXPECT_FALSE (isMostlyOneShot (samples));
}

TEST (Grouping, SampleNamesFollowTheFileNotItsFolders)
{
    // A leading dot belongs to the name and does not start an extension, so ".hidden" stays whole.
    // The stored name loses its last extension alone, which keeps "Stored Name.v1". An export name
    // goes before both when it is set, with its outer spaces removed.
    auto s = fromPath ("/lib/v2 strings/rr3 takes/.hidden");
    s.fileName = "Stored Name.v1.wav";
    EXPECT_EQ (sampleSourceName (s), ".hidden");
    EXPECT_EQ (sampleStoredName (s), "Stored Name.v1");
    EXPECT_EQ (sampleGroupingName (s), ".hidden");
    EXPECT_EQ (sampleDisplayName (s), ".hidden");
    s.exportName = " Export ";
    EXPECT_EQ (sampleDisplayName (s), "Export");

    // The folders contain "v2" and "rr3", which look just like tokens. Both fields stay at -1
    // because the file name alone is searched.
    auto inFolder = fromPath ("/lib/v2 strings/rr3 takes/Pad C3.wav", 60);
    applyVelocityFromName (inFolder);
    applyRoundRobinIndexFromName (inFolder);
    EXPECT_EQ (inFolder.autosampleVelocity, -1);
    EXPECT_EQ (inFolder.importRoundRobinIndex, -1);

    // The extension matches in any case, and it must be the file's own: a folder that ends the
    // same way does not make its contents archive samples.
    EXPECT_TRUE (isSessionArchiveSample (fromPath ("/s/My Session.CORVANTA")));
    EXPECT_FALSE (isSessionArchiveSample (fromPath ("/s.corvanta/Pad.wav")));
}

TEST (Grouping, AutosampledRoundRobinFillsTheImportIndex)
{
    std::vector<SampleModel> samples { fromPath ("/a/Pad.wav"), fromPath ("/a/Lead.wav") };
    // Just this sample has a number from autosampling. The grouping copies it to the import index
    // and leaves the original in place, while the other sample keeps -1.
    samples[0].autosampleRoundRobinIndex = 3;
    normalizeSampleGrouping (samples);
    EXPECT_EQ (samples[0].importRoundRobinIndex, 3);
    EXPECT_EQ (samples[1].importRoundRobinIndex, -1);
    EXPECT_EQ (samples[0].autosampleRoundRobinIndex, 3);
}

TEST (Grouping, VelocityTokenBeatsDynamicsMarkAndNoTokenKeepsTheOldVelocity)
{
    auto token = fromPath ("/a/mf_Pad_v90.wav");
    auto mark = fromPath ("/a/mf_Pad_A2.wav");
    auto neither = fromPath ("/a/Pad_A2.wav");
    neither.autosampleVelocity = 33;
    std::vector<SampleModel> samples { token, mark, neither };
    // The dynamics steps run after the velocity step and must not overwrite what it found: "v90"
    // stays 90 although "mf" alone would give 82. The third name has neither token, so the 33 set
    // beforehand remains, and "A2" is not mistaken for a dynamics mark.
    for (auto& s : samples)
    {
        applyVelocityFromName (s);
        applyDynamicsLayerFromName (s);
        applyDynamicsVelocityFromName (s);
    }
    EXPECT_EQ (samples[0].autosampleVelocity, 90);
    EXPECT_EQ (samples[0].importDynamicsLayer, "mf");
    EXPECT_EQ (samples[1].autosampleVelocity, 82);
    EXPECT_EQ (samples[2].autosampleVelocity, 33);
    EXPECT_EQ (samples[2].importDynamicsLayer, "");
}

TEST (Grouping, SessionArchiveSamplesReadTheirStoredName)
{
    // The source path names the archive, which says nothing about the single recording, so the
    // tokens are read from the stored file name instead.
    auto s = fromPath ("/sessions/Song.corvanta");
    s.fileName = "Piano_C3_v100_rr2.wav";
    applyVelocityFromName (s);
    applyRoundRobinIndexFromName (s);
    EXPECT_EQ (s.autosampleVelocity, 100);
    EXPECT_EQ (s.importRoundRobinIndex, 2);
    EXPECT_TRUE (nameHasRoundRobinAndVelocity (s));

    // Tokens spread over two names do not count as one name carrying both.
    auto split = fromPath ("/a/Piano_rr2.wav");
    split.fileName = "Piano_v100.wav";
    EXPECT_FALSE (nameHasRoundRobinAndVelocity (split));
}

TEST (Grouping, SameNamedTakesInSiblingFoldersBecomeRoundRobinsInPathOrder)
{
    // The list has Take2 first on purpose. Numbers follow the sorted paths and not the list, so
    // the first entry becomes take 2, and the export name ends in that same number.
    std::vector<SampleModel> samples { fromPath ("/lib/Take2/Pad C3.wav", 60), fromPath ("/lib/Take1/Pad C3.wav", 60) };
    normalizeSampleGrouping (samples);
    EXPECT_EQ (samples[0].importRoundRobinIndex, 2);
    EXPECT_EQ (samples[1].importRoundRobinIndex, 1);
    EXPECT_TRUE (samples[0].importUsedRoundRobinLayers);
    EXPECT_TRUE (samples[1].importUsedRoundRobinLayers);
    EXPECT_EQ (samples[0].exportName, "pad_c3_rr2");
    EXPECT_EQ (samples[1].exportName, "pad_c3_rr1");
    EXPECT_TRUE (hasRoundRobinGroups (samples));
    EXPECT_FALSE (hasVelocityLayerGroups (samples));
}

TEST (Grouping, FarApartVelocitiesAreLayersUnlessEveryNameEndsInALayerNumber)
{
    // Velocities 26 and 124 are far apart, so equal names on one note are taken as layers and get
    // no take number. If all the names end in a layer number, as with "v2", that reading is ruled
    // out and the same velocities give takes 1 and 2. Velocities 90 and 100 are close enough to be
    // takes without such a number.
    std::vector<SampleModel> layers { fromPath ("/lib/Soft/Pad C3.wav", 60), fromPath ("/lib/Loud/Pad C3.wav", 60) };
    layers[0].autosampleVelocity = 26;
    layers[1].autosampleVelocity = 124;
    normalizeSampleGrouping (layers);
    EXPECT_EQ (layers[0].importRoundRobinIndex, -1);
    EXPECT_EQ (layers[1].importRoundRobinIndex, -1);
    EXPECT_TRUE (layers[0].autosampleUsedVelocityLayers);
    EXPECT_TRUE (layers[1].autosampleUsedVelocityLayers);
    EXPECT_TRUE (hasVelocityLayerGroups (layers));

    std::vector<SampleModel> numbered { fromPath ("/lib/A/Pad C3 v2.wav", 60), fromPath ("/lib/B/Pad C3 v2.wav", 60) };
    numbered[0].autosampleVelocity = 26;
    numbered[1].autosampleVelocity = 124;
    normalizeSampleGrouping (numbered);
    EXPECT_EQ (numbered[0].importRoundRobinIndex, 1);
    EXPECT_EQ (numbered[1].importRoundRobinIndex, 2);

    std::vector<SampleModel> close { fromPath ("/lib/A/Pad C3.wav", 60), fromPath ("/lib/B/Pad C3.wav", 60) };
    close[0].autosampleVelocity = 90;
    close[1].autosampleVelocity = 100;
    normalizeSampleGrouping (close);
    EXPECT_EQ (close[0].importRoundRobinIndex, 1);
    EXPECT_EQ (close[1].importRoundRobinIndex, 2);
}

TEST (Grouping, ZonesCutFromOneExsRecordingAreNumberedInListOrder)
{
    corvanta::test::TempFolder temp;
    const auto recording = temp.file ("Strings.aif");
    // The recording has to exist for its slices to be grouped, but its content does not matter; a
    // single letter is enough.
    ASSERT_TRUE (recording.replaceWithText ("x"));

    std::vector<SampleModel> samples;
    for (int i = 0; i < 3; ++i)
    {
        SampleModel s;
        s.sourceFile = recording;
        s.fileName = "Strings slice " + juce::String (i + 1) + ".wav";
        s.rootNote = 60;
        s.importExsSource = true;
        // Set beforehand to show that the grouping clears the layer flag when it decides on takes.
        s.autosampleUsedVelocityLayers = true;
        samples.push_back (s);
    }
    normalizeSampleGrouping (samples);
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_EQ (samples[(size_t) i].importRoundRobinIndex, i + 1);
        EXPECT_TRUE (samples[(size_t) i].importUsedRoundRobinLayers);
        EXPECT_FALSE (samples[(size_t) i].autosampleUsedVelocityLayers);
    }

    // Zones with velocity ranges of their own are layers, and a missing recording groups nothing.
    auto ranged = samples;
    for (size_t i = 0; i < ranged.size(); ++i)
    {
        ranged[i].importExsZoneVelocityRangeOn = true;
        ranged[i].autosampleVelocity = 40 + 40 * (int) i;
    }
    normalizeSampleGrouping (ranged);
    EXPECT_EQ (ranged[0].importRoundRobinIndex, -1);

    auto missing = samples;
    // Also starts from numbered slices; with the recording gone, their common origin no longer
    // counts and the numbers are dropped.
    for (auto& s : missing)
        s.sourceFile = temp.file ("gone.aif");
    normalizeSampleGrouping (missing);
    EXPECT_EQ (missing[0].importRoundRobinIndex, -1);
}

TEST (Grouping, SfzTakesKeepTheOrderOfTheirSequence)
{
    // Takes that only the SFZ's seq_position numbers: the positions stand, whatever the file
    // names sort as, through every later pass; regions without their own positions fall back to
    // the order of their recordings.
    std::vector<SampleModel> samples { fromPath ("/kit/Guitar Open.wav", 55), fromPath ("/kit/Guitar Mute.wav", 55) };
    for (auto& s : samples)
        s.importSfzArticulationSlug = "sustain";
    samples[0].importRoundRobinIndex = 1;
    samples[1].importRoundRobinIndex = 2;
    // The second pass reads the numbers the first one wrote, so a rule that sorted by name after
    // all would swap the two here.
    for (int pass = 0; pass < 2; ++pass)
    {
        normalizeSampleGrouping (samples);
        EXPECT_EQ (samples[0].importRoundRobinIndex, 1);
        EXPECT_EQ (samples[1].importRoundRobinIndex, 2);
        EXPECT_TRUE (samples[0].importUsedRoundRobinLayers && samples[1].importUsedRoundRobinLayers);
    }
    // Takes of one cycle have to share a layer, or they would not alternate with each other.
    EXPECT_EQ (samplePlaceInSet (samples[0]).layer, samplePlaceInSet (samples[1]).layer);

    auto unsequenced = samples;
    for (auto& s : unsequenced)
        s.importRoundRobinIndex = 1; // one position for both: a stack, not a cycle
    normalizeSampleGrouping (unsequenced);
    EXPECT_EQ (unsequenced[0].importRoundRobinIndex, 2) << "Mute sorts before Open";
    EXPECT_EQ (unsequenced[1].importRoundRobinIndex, 1);
}

TEST (Grouping, ASessionKeepsTheTakesItsRecordingsGave)
{
    // Grouped while their recordings were at hand, then restored from a session (the archive is
    // every sample's source file now): same-named recordings and slices of one EXS recording keep
    // their numbers, a zone of another recording on the same note does not join the slices, and
    // the names the session stored stand for the archive's.
    corvanta::test::TempFolder temp;
    const auto recording = temp.file ("Strings.aif"), other = temp.file ("Brass.aif"), archive = temp.file ("Song.corvanta");
    for (const auto& f : { recording, other, archive })
        ASSERT_TRUE (f.replaceWithText ("x"));
    // Two same-named recordings in sibling folders come first, followed by two slices of one
    // recording and one zone of another, all three on note 62. That gives both kinds of grouping,
    // with a neighbour that must stay out.
    std::vector<SampleModel> samples { fromPath ("/lib/Take2/Pad C3.wav", 60), fromPath ("/lib/Take1/Pad C3.wav", 60) };
    for (const auto& source : { recording, recording, other })
    {
        SampleModel s;
        s.sourceFile = source;
        s.fileName = source.getFileNameWithoutExtension() + " D3.wav";
        s.rootNote = 62;
        s.importExsSource = true;
        samples.push_back (s);
    }
    normalizeSampleGrouping (samples);
    // Take2 sorts after Take1, hence 2 before 1. The two slices count in list order, and the last
    // zone has no partner.
    const std::vector<int> takes { 2, 1, 1, 2, -1 };
    for (size_t i = 0; i < samples.size(); ++i)
        ASSERT_EQ (samples[i].importRoundRobinIndex, takes[i]) << i;

    const auto names = [] (const std::vector<SampleModel>& list)
    {
        juce::StringArray out;
        for (const auto& s : list)
            out.add (s.exportName);
        return out;
    };
    // Kept before the source paths are replaced, to compare the export names with later.
    const auto namesBefore = names (samples);
    // From here on the paths are all the same, so they can no longer separate the recordings. The
    // grouping has to rely on what the samples themselves still hold.
    for (auto& s : samples)
        s.sourceFile = archive;
    EXPECT_EQ (sampleSourceName (samples[0]), "Pad C3");
    EXPECT_EQ (sampleGroupingName (samples[2]), "Strings D3");
    for (int pass = 0; pass < 2; ++pass)
    {
        normalizeSampleGrouping (samples);
        for (size_t i = 0; i < samples.size(); ++i)
        {
            EXPECT_EQ (samples[i].importRoundRobinIndex, takes[i]) << i;
            EXPECT_EQ (samples[i].importUsedRoundRobinLayers, takes[i] > 0) << i;
        }
        EXPECT_EQ (names (samples), namesBefore);
    }
}

TEST (Grouping, SequentialSmallVelocitiesInRoundRobinGroupsAreTakeNumbers)
{
    // Gives each sample a take number in its name and one of the listed velocities, so that the
    // velocities alone decide the outcome.
    const auto group = [] (std::initializer_list<int> velocities)
    {
        std::vector<SampleModel> samples;
        int rr = 1;
        for (int v : velocities)
        {
            auto s = fromPath ("/lib/Pad_C3_rr" + juce::String (rr++) + ".wav", 60);
            s.autosampleVelocity = v;
            samples.push_back (s);
        }
        normalizeSampleGrouping (samples);
        return samples;
    };

    // The run 1, 2, 3 merely repeats the take numbers. It is replaced by 100 throughout, and the
    // samples stop counting as velocity layers.
    for (const auto& s : group ({ 1, 2, 3 }))
    {
        EXPECT_EQ (s.autosampleVelocity, 100);
        EXPECT_FALSE (s.autosampleUsedVelocityLayers);
        EXPECT_TRUE (s.importUsedRoundRobinLayers);
    }

    // The run is broken between 2 and 4, so the values are taken as real velocities and kept.
    const auto gap = group ({ 1, 2, 4 });
    EXPECT_EQ (gap[2].autosampleVelocity, 4);
    EXPECT_TRUE (gap[2].autosampleUsedVelocityLayers);

    // Unbroken as well, but too high to be read as take numbers.
    const auto high = group ({ 16, 17 });
    EXPECT_EQ (high[0].autosampleVelocity, 16);
    EXPECT_TRUE (high[0].autosampleUsedVelocityLayers);
}

TEST (Grouping, SfzTakesOfOneArticulationAreNumberedByFile)
{
    // The last two entries use the same file and so share number 1; numbers count files and not
    // regions. The folder "a" sorts before "b", so the first entry becomes take 2.
    std::vector<SampleModel> samples { fromPath ("/sfz/b/legato.wav", 60), fromPath ("/sfz/a/legato.wav", 60),
                                       fromPath ("/sfz/a/legato.wav", 60) };
    for (auto& s : samples)
        s.importSfzArticulationSlug = "legato";
    normalizeSampleGrouping (samples);
    EXPECT_EQ (samples[0].importRoundRobinIndex, 2);
    EXPECT_EQ (samples[1].importRoundRobinIndex, 1);
    EXPECT_EQ (samples[2].importRoundRobinIndex, 1);
    EXPECT_EQ (samples[0].exportName, "legato_legato_rr2");
}

TEST (Grouping, NormalisingTwiceGivesTheSameResult)
{
    // Mixes velocity layers that have takes of their own with takes known by their folders alone,
    // so that the second pass has to reproduce both kinds of decision.
    std::vector<SampleModel> samples { fromPath ("/lib/Piano_C3_v100_rr1.wav", 60), fromPath ("/lib/Piano_C3_v100_rr2.wav", 60),
                                       fromPath ("/lib/Piano_C3_v50_rr1.wav", 60), fromPath ("/lib/Take2/Pad C3.wav", 62),
                                       fromPath ("/lib/Take1/Pad C3.wav", 62) };
    normalizeSampleGrouping (samples);
    auto again = samples;
    normalizeSampleGrouping (again);
    for (size_t i = 0; i < samples.size(); ++i)
    {
        EXPECT_EQ (again[i].importRoundRobinIndex, samples[i].importRoundRobinIndex) << i;
        EXPECT_EQ (again[i].autosampleVelocity, samples[i].autosampleVelocity) << i;
        EXPECT_EQ (again[i].autosampleUsedVelocityLayers, samples[i].autosampleUsedVelocityLayers) << i;
        EXPECT_EQ (again[i].importUsedRoundRobinLayers, samples[i].importUsedRoundRobinLayers) << i;
        EXPECT_EQ (again[i].exportName, samples[i].exportName) << i;
    }
    // One sample can belong to a velocity layer and to a round-robin cycle at the same time.
    EXPECT_TRUE (samples[0].autosampleUsedVelocityLayers);
    EXPECT_TRUE (samples[0].importUsedRoundRobinLayers);
}

TEST (Grouping, ListQuestions)
{
    // No velocity has been stored in these samples, so it must come from their names. Both say 100
    // and the answer is still yes: the velocities need not differ. A selection of one sample can
    // never form a group.
    std::vector<SampleModel> sameVelocity { fromPath ("/a/Piano_C3_v100.wav", 60), fromPath ("/b/Piano_C3_v100.wav", 60) };
    EXPECT_TRUE (hasVelocityLayerGroups (sameVelocity));
    EXPECT_FALSE (hasVelocityLayerGroupsInSelection (sameVelocity, { 0 }));

    // Without a root note the rest of the name decides what belongs together, so the two Piano
    // samples match, while Piano and Organ do not.
    std::vector<SampleModel> noRoot { fromPath ("/a/Piano_v40.wav"), fromPath ("/a/Piano_v90.wav"), fromPath ("/a/Organ_v90.wav") };
    EXPECT_TRUE (hasVelocityLayerGroups (noRoot));
    EXPECT_FALSE (hasVelocityLayerGroupsInSelection (noRoot, { 1, 2 }));

    std::vector<SampleModel> roundRobins { fromPath ("/a/Pad_rr1.wav"), fromPath ("/a/Pad_rr2.wav"), fromPath ("/a/Lead_rr1.wav") };
    // The take numbers are put into the samples first, as fromPath leaves them unset.
    for (auto& s : roundRobins)
        applyRoundRobinIndexFromName (s);
    EXPECT_TRUE (hasRoundRobinGroups (roundRobins));
    EXPECT_FALSE (hasRoundRobinGroupsInSelection (roundRobins, { 0, 2 }));
    // A repeated index counts once, and 99 and -1 lie outside the list and are skipped. That
    // leaves a single sample.
    EXPECT_FALSE (hasRoundRobinGroupsInSelection (roundRobins, { 0, 0, 99, -1 }));

    std::vector<SampleModel> shots (4);
    // Two of four is exactly half and not enough; the third one makes a majority.
    shots[0].oneShot = shots[1].oneShot = true;
    EXPECT_FALSE (isMostlyOneShot (shots));
    shots[2].oneShot = true;
    EXPECT_TRUE (isMostlyOneShot (shots));
}
