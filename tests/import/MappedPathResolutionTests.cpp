// Finding the samples a mapping file names, on small folder trees built in the test.

#include "import/MappedPathResolution.h"

#include "HomeRedirect.h"
#include "common/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

using namespace corvanta::test;

namespace
{
// Writes a zero-filled file, creating its folders first, and hands the same File back so a test
// can compare a lookup's answer with it. The bytes carry no meaning; the size matters only to the
// .caf tests, which sit on either side of a limit.
juce::File makeFile (const juce::File& file, size_t bytes = 16)
{
    file.getParentDirectory().createDirectory();
    juce::MemoryBlock data (bytes, true);
    file.replaceWithData (data.getData(), data.getSize());
    return file;
}

// The mapping is 16 zero bytes, not a readable instrument: what these tests rest on is its folder,
// where the search starts, and its file name, which the .caf scoring reads.
juce::File mappingIn (const juce::File& folder, const juce::String& name = "inst.exs")
{
    return makeFile (folder.getChildFile (name));
}
} // namespace

TEST (MappedPathResolution, PathsAsWrittenAndBesideTheMapping)
{
    TempFolder temp;
    const auto mapping = mappingIn (temp.file ("Instruments"));
    const auto absolute = makeFile (temp.file ("Elsewhere/a.wav"));
    const auto relative = makeFile (temp.file ("Instruments/Samples/Piano/C4.wav"));
    const auto parentRelative = makeFile (temp.file ("Shared/b.wav"));
    const auto byName = makeFile (temp.file ("Instruments/Deep/c.wav"));

    EXPECT_EQ (resolveMappedSamplePath (mapping, absolute.getFullPathName()), absolute);
    // Surrounding quotes are dropped and backslashes read as slashes, so an absolute path still
    // leads to the same file after both changes.
    EXPECT_EQ (resolveMappedSamplePath (mapping, "\"" + absolute.getFullPathName().replaceCharacter ('/', '\\') + "\""), absolute);
    EXPECT_EQ (resolveMappedSamplePath (mapping, "Samples\\Piano\\C4.wav"), relative);
    // The path is taken from the mapping's folder: Instruments/../Shared/b.wav is Shared/b.wav
    // beside Instruments.
    EXPECT_EQ (resolveMappedSamplePath (mapping, "../Shared/b.wav"), parentRelative);
    // A Windows drive path is no path here: the file is found by its name in the library folders.
    EXPECT_EQ (resolveMappedSamplePath (mapping, "C:\\Samples\\c.wav"), byName);
    // An empty juce::File is the answer for a miss, and an empty path counts as one.
    EXPECT_EQ (resolveMappedSamplePath (mapping, "missing.wav"), juce::File());
    EXPECT_EQ (resolveMappedSamplePath (mapping, ""), juce::File());
    // Without a mapping an absolute path still resolves, but a relative one has no folder to start
    // from and is a miss.
    EXPECT_EQ (resolveMappedSamplePath (juce::File(), absolute.getFullPathName()), absolute);
    EXPECT_EQ (resolveMappedSamplePath (juce::File(), "tmp"), juce::File());
}

TEST (MappedPathResolution, OnlyRegularFilesCountAsFound)
{
    TempFolder temp;
    const auto mapping = mappingIn (temp.folder);
    // A named pipe exists on disk and has a matching name, yet opening one to read can block until
    // a writer comes, so existence alone must not count as found.
    ASSERT_EQ (::mkfifo (temp.file ("pipe.wav").getFullPathName().toRawUTF8(), 0600), 0);
    temp.file ("folder.wav").createDirectory();

    EXPECT_EQ (resolveMappedSamplePath (mapping, "pipe.wav"), juce::File());
    EXPECT_EQ (resolveMappedSamplePath (mapping, "folder.wav"), juce::File());
    // An absolute path gets the same check: a device is no regular file, and reading this one
    // would never reach an end.
    EXPECT_EQ (resolveMappedSamplePath (mapping, "/dev/zero"), juce::File());
    // The index is asked directly as well, since a pipe entered there would come back through the
    // search by name.
    EXPECT_EQ (findInSampleFileIndex (temp.folder, "pipe.wav"), juce::File());
}

TEST (MappedPathResolution, LibraryIndexFindsTheNearestFileUpToSixLevelsDown)
{
    TempFolder temp;
    const auto mapping = mappingIn (temp.folder);
    // Two files share the name C4.wav, one folder down and three folders down; the shallower one
    // has to win.
    const auto near = makeFile (temp.file ("q/C4.wav"));
    makeFile (temp.file ("x/y/z/C4.wav"));
    // The depth limit is tested from both sides: six.wav lies in the sixth folder below the root
    // and is found, seven.wav in the seventh and is not.
    const auto sixDeep = makeFile (temp.file ("1/2/3/4/5/6/six.wav"));
    makeFile (temp.file ("1/2/3/4/5/6/7/seven.wav"));

    // No such folders exist here, so only the last part of the path, C4.wav, can lead to the file.
    EXPECT_EQ (resolveMappedSamplePath (mapping, "Old Library/Piano/C4.wav"), near);
    EXPECT_EQ (resolveMappedSamplePath (mapping, "SIX.WAV"), sixDeep);
    EXPECT_EQ (resolveMappedSamplePath (mapping, "seven.wav"), juce::File());

    const auto index = sampleFileIndexFor (temp.folder);
    EXPECT_EQ (index, sampleFileIndexFor (temp.folder)); // built once, then shared
    // Keys are lower-case file names without folders, which is how SIX.WAV found six.wav above.
    EXPECT_EQ (index->count ("six.wav"), 1u);
    EXPECT_EQ (index->count ("seven.wav"), 0u);
}

TEST (MappedPathResolution, SymlinkedFoldersAreNotWalked)
{
    TempFolder temp;
    const auto mapping = mappingIn (temp.file ("lib"));
    makeFile (temp.file ("outside/secret.wav"));
    const auto linkedFile = makeFile (temp.file ("outside/linked.wav"));
    // The link points at the folder that holds lib itself, so a walk that followed it would come
    // round to lib again and again.
    ASSERT_EQ (::symlink (temp.folder.getFullPathName().toRawUTF8(), temp.file ("lib/loop").getFullPathName().toRawUTF8()), 0);
    temp.file ("lib/sub").createDirectory();
    ASSERT_EQ (::symlink (temp.file ("outside").getFullPathName().toRawUTF8(), temp.file ("lib/sub/out").getFullPathName().toRawUTF8()), 0);
    // A link to a file is treated differently from a link to a folder: it counts as found, and the
    // answer is the link's own path, not its target's.
    ASSERT_EQ (::symlink (linkedFile.getFullPathName().toRawUTF8(), temp.file ("lib/sub/link.wav").getFullPathName().toRawUTF8()), 0);

    EXPECT_EQ (resolveMappedSamplePath (mapping, "secret.wav"), juce::File());
    EXPECT_EQ (resolveMappedSamplePath (mapping, "link.wav"), temp.file ("lib/sub/link.wav"));
}

TEST (MappedPathResolution, FactorySamplesBesideSamplerInstrumentsAreFoundByName)
{
    TempFolder temp;
    // The samples lie in a sibling tree of Sampler Instruments, outside the mapping's own folder,
    // so searching downwards from the mapping could not reach them.
    const auto mapping = mappingIn (temp.file ("Sampler Instruments/Strings"), "Violins.exs");
    const auto sample = makeFile (temp.file ("EXS Factory Samples/Strings/Violins/Violin Sus C4.wav"));
    EXPECT_EQ (resolveMappedSamplePath (mapping, "/Volumes/Old/Factory/Violin Sus C4.wav"), sample);
    EXPECT_EQ (resolveMappedSamplePath (mapping, "Anything\\Violin Sus C4.wav"), sample);

    const auto folders = appendSamplerLibraryFolders (mapping);
    // At least three, not exactly three: libraries installed on the machine may follow these in
    // the list.
    ASSERT_GE (folders.size(), 3);
    EXPECT_EQ (folders[0], temp.file ("Sampler Instruments/Strings"));
    EXPECT_EQ (folders[1], temp.file ("EXS Factory Samples"));
    EXPECT_EQ (folders[2], temp.file ("EXS Factory Samples/Strings"));
}

TEST (MappedPathResolution, UserLibraryFoldersComeFromTheHomeFolder)
{
    TempFolder temp;
    // Points the home folder into the temporary tree; with the real one, the list would depend on
    // who runs the test.
    HomeRedirect home (temp.file ("home"));
    const auto mapping = mappingIn (temp.file ("work/Pads"));
    // Only folders that exist are listed, so these are made first. Creating the Pads folder also
    // creates its parents, which is why Audio Music Apps appears in the expected list.
    for (const auto* folder : { "home/Music/Audio Music Apps/EXS Factory Samples/Pads",
                                "home/Library/Application Support/Logic/EXS Factory Samples",
                                "home/Library/Application Support/GarageBand/Instrument Library/Sampler/Sampler Files" })
        temp.file (folder).createDirectory();

    const auto folders = appendSamplerLibraryFolders (mapping);
    juce::StringArray paths;
    for (const auto& f : folders)
        paths.add (f.getFullPathName());
    juce::StringArray expected {
        temp.file ("work/Pads").getFullPathName(),
        temp.file ("home/Music/Audio Music Apps").getFullPathName(),
        temp.file ("home/Music/Audio Music Apps/EXS Factory Samples").getFullPathName(),
        temp.file ("home/Music/Audio Music Apps/EXS Factory Samples/Pads").getFullPathName(),
    };
    // These absolute folders are not moved by the home redirect, so each is expected only where
    // the machine has it. They come after the home Music folders and before the home Library ones.
    for (const auto* fixed : { "/Library/Application Support/GarageBand/Instrument Library/Sampler/Sampler Files",
                               "/Library/Application Support/GarageBand/Instrument Library/Sampler/Sampler Instruments",
                               "/Library/Application Support/Logic/EXS Factory Samples",
                               "/Library/Application Support/Logic/Sampler Instruments",
                               "/Library/Application Support/Logic/Apple Loops for Logic Pro" })
        if (juce::File (fixed).isDirectory())
            expected.add (fixed);
    expected.add (temp.file ("home/Library/Application Support/GarageBand/Instrument Library/Sampler/Sampler Files").getFullPathName());
    expected.add (temp.file ("home/Library/Application Support/Logic/EXS Factory Samples").getFullPathName());
    // Compares the order too, not just the set of folders.
    EXPECT_EQ (paths, expected);

    // Placed one folder below a listed library, so finding it shows that the listed folders are
    // searched downwards.
    const auto pad = makeFile (temp.file ("home/Library/Application Support/Logic/EXS Factory Samples/Synth/Pad C3.wav"));
    EXPECT_EQ (resolveMappedSamplePath (mapping, "Pad C3.wav"), pad);
}

TEST (MappedPathResolution, CafAlternativesScoreByNameAndInstrumentFamily)
{
    {
        TempFolder temp;
        const auto mapping = mappingIn (temp.folder, "Violin Ensemble.exs");
        makeFile (temp.file ("Cello Long.caf"), 70000);
        const auto violin = makeFile (temp.file ("Violin Long.caf"), 70000);
        makeFile (temp.file ("Violin Tiny.caf"), 65536); // not above the size limit
        // Cello and Violin Long count; Violin Tiny, at exactly 65536 bytes, does not, as a file
        // must be larger than that.
        EXPECT_EQ (findCafAlternative (mapping).size(), 2);
        EXPECT_EQ (resolveMappedSamplePath (mapping, "Violin Sus C4.wav"), violin);
        // A missing .caf sample gets no alternative.
        EXPECT_EQ (resolveMappedSamplePath (mapping, "Violin Sus C4.CAF"), juce::File());
    }
    {
        TempFolder temp;
        const auto mapping = mappingIn (temp.folder, "Violin Ensemble.exs");
        makeFile (temp.file ("Cello A.caf"), 70000);
        makeFile (temp.file ("Bass B.caf"), 70000);
        // Both candidates belong to other instrument families than the violin asked for, so no
        // sample is better than a wrong one.
        EXPECT_EQ (resolveMappedSamplePath (mapping, "Violin Sus C4.wav"), juce::File());
    }
    {
        TempFolder temp;
        const auto mapping = mappingIn (temp.folder, "Violin Ensemble.exs");
        // A lone candidate is taken even though its family clashes. At 65537 bytes it is also the
        // smallest file that counts.
        const auto only = makeFile (temp.file ("Cello Long.caf"), 65537);
        EXPECT_EQ (resolveMappedSamplePath (mapping, "Violin Sus C4.wav"), only);
    }
    {
        TempFolder temp;
        const auto mapping = mappingIn (temp.folder, "Grand Piano.exs");
        makeFile (temp.file ("Strings.caf"), 70000);
        const auto piano = makeFile (temp.file ("Grand Piano Pool.caf"), 70000);
        // "GP C4" shares no word with the pool's name; the match comes from the mapping's name,
        // Grand Piano.
        EXPECT_EQ (pickCafAlternative (mapping, "Samples/GP C4.wav"), piano);
    }
}

TEST (MappedPathResolution, OneRunResolvesEachPathOnceAndListsEachFolderOnce)
{
    TempFolder temp;
    const auto mapping = mappingIn (temp.folder, "Violin Ensemble.exs");
    const auto beside = makeFile (temp.file ("Samples/Violin C4.wav"));
    const auto violin = makeFile (temp.file ("Violin Long.caf"), 70000);

    // A run gives the answers of the plain lookup, for every kind of path, however often asked.
    MappedPathLookups run;
    // One path for each outcome: found beside the mapping, replaced by a .caf, a missing .caf,
    // empty, and absolute.
    const juce::String paths[] = { "Samples/Violin C4.wav", "Violin Sus C4.wav", "Violin Sus C4.CAF", "", beside.getFullPathName() };
    for (int round = 0; round < 3; ++round)
        for (const auto& p : paths)
            EXPECT_EQ (resolveMappedSamplePath (mapping, p, &run), resolveMappedSamplePath (mapping, p)) << p;
    EXPECT_EQ (run.cafListings.size(), 1u) << "the mapping's folder was listed once";
    // A path new to this run, answered from the folder listing it already holds.
    EXPECT_EQ (resolveMappedSamplePath (mapping, "Violin Sus D4.wav", &run), violin);

    // Within the run an answer and a folder listing stay as first found; the next run sees what
    // changed on disk since.
    const auto later = makeFile (temp.file ("Violin Sus C4.wav"));
    // The exact file now exists, but the run keeps its earlier answer, so one import cannot give
    // two answers for the same path.
    EXPECT_EQ (resolveMappedSamplePath (mapping, "Violin Sus C4.wav", &run), violin);
    const auto bare = mappingIn (temp.file ("Bare"), "Violin Ensemble.exs");
    // An empty result is remembered like any other, which is why the .caf arriving next stays
    // unseen by this run.
    EXPECT_EQ (pickCafAlternative (bare, "Violin Sus E4.wav", &run), juce::File());
    const auto arrived = makeFile (temp.file ("Bare/Violin Long.caf"), 70000);
    EXPECT_EQ (pickCafAlternative (bare, "Violin Sus E4.wav", &run), juce::File());
    MappedPathLookups next;
    EXPECT_EQ (resolveMappedSamplePath (mapping, "Violin Sus C4.wav", &next), later);
    EXPECT_EQ (pickCafAlternative (bare, "Violin Sus E4.wav", &next), arrived);
}

TEST (MappedPathResolution, CafScoresTable)
{
    EXPECT_EQ (cafAlternativeScore ("violin ensemble", "violin sus c4", "violin long"), 44);
    // The clash counts against both the instrument's name and the sample's, -500000 each, far more
    // than matching words can make up.
    EXPECT_EQ (cafAlternativeScore ("violin ensemble", "violin sus c4", "cello long"), -1000000);
    // 19 for each shared word, grand and piano, and 70 because the .caf name contains the
    // instrument's whole name.
    EXPECT_EQ (cafAlternativeScore ("grand piano", "gp c4", "grand piano pool"), 19 + 19 + 70);
    // The other way round, where the instrument's name contains the .caf name, adds 50 instead of
    // 70.
    EXPECT_EQ (cafAlternativeScore ("grand piano pool", "", "piano"), 19 + 50);
    // Names this short score nothing, even when they are equal.
    EXPECT_EQ (cafAlternativeScore ("ab", "", "ab"), 0);
    EXPECT_EQ (cafAlternativeScore ("supercalifragilistic", "", "xsupercalifragilisticx"), 44 + 70);

    EXPECT_EQ (instrumentFamilyPenalty ("viola", "double bass"), -500000);
    EXPECT_EQ (instrumentFamilyPenalty ("cello", "violin"), -500000);
    // One shared family is enough to avoid the penalty, and a name without a family, as in the
    // next case, never clashes.
    EXPECT_EQ (instrumentFamilyPenalty ("violin and cello", "cello"), 0);
    EXPECT_EQ (instrumentFamilyPenalty ("", "cello"), 0);
}

TEST (MappedPathResolution, ConcurrentCallersShareOneIndex)
{
    TempFolder temp;
    const auto mapping = mappingIn (temp.folder);
    for (int i = 0; i < 200; ++i)
        makeFile (temp.file ("d" + juce::String (i % 7) + "/s" + juce::String (i) + ".wav"));

    std::vector<std::thread> threads;
    std::atomic<int> wrong { 0 };
    // Sized before the threads start, so each writes only its own slot and the vector never moves
    // under them.
    std::vector<std::shared_ptr<const SampleFileIndex>> seen (6);
    // t is captured by value because the loop changes it while the threads run.
    for (int t = 0; t < 6; ++t)
        threads.emplace_back ([&, t]
        {
            seen[size_t (t)] = sampleFileIndexFor (temp.folder);
            for (int i = 0; i < 200; i += 7)
                if (resolveMappedSamplePath (mapping, "x/s" + juce::String (i) + ".wav") != temp.file ("d" + juce::String (i % 7) + "/s" + juce::String (i) + ".wav"))
                    ++wrong;
        });
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ (wrong.load(), 0);
    // Compares pointers: all six callers must hold the very same index, not equal copies.
    for (const auto& index : seen)
        EXPECT_EQ (index, seen[0]);
    // The 200 samples plus inst.exs, since the index holds every regular file and not only audio.
    EXPECT_EQ (seen[0]->size(), 201u);
}

TEST (MappedPathResolution, PathsCompareIgnoringCase)
{
    EXPECT_TRUE (isSamePathIgnoringCase ("/a/B.exs", "/A/b.EXS"));
    // Two empty paths are not the same path, so a missing path cannot match another missing one.
    EXPECT_FALSE (isSamePathIgnoringCase ("", ""));
    EXPECT_FALSE (isSamePathIgnoringCase ("/a", "/b"));
}

TEST (MappedPathResolution, ACancelledSearchStopsAndRemembersNothing)
{
    // A library six folders deep holding the one sample an instrument names.
    TempFolder temp;
    const auto mapping = mappingIn (temp.file ("Library"));
    for (int i = 0; i < 40; ++i)
        temp.file ("Library/Bank" + juce::String (i) + "/a/b/c/d").createDirectory();
    // Five folders below Library, within the depth limit, so only the cancelling can explain the
    // miss that follows.
    const auto deep = makeFile (temp.file ("Library/Bank39/a/b/c/d/Cello_C2.wav"));

    // The import was cancelled: the search gives up without walking the library, and neither the
    // run's lookups nor the library's index remember the miss.
    std::atomic<bool> cancel { true };
    MappedPathLookups lookups;
    lookups.cancel = &cancel;
    EXPECT_EQ (resolveMappedSamplePath (mapping, "Strings/Cello_C2.wav", &lookups), juce::File());
    EXPECT_TRUE (lookups.resolved.empty());
    // A cancelled build gives null rather than a partial index, which would hide the sample from
    // later searches.
    EXPECT_EQ (sampleFileIndexFor (temp.file ("Library"), &cancel), nullptr);

    // The next import, not cancelled, walks the whole library and finds it.
    cancel = false;
    // The same lookups object is used again: it holds a pointer to the flag, so clearing the flag
    // is enough, and a remembered miss would show up here.
    EXPECT_EQ (resolveMappedSamplePath (mapping, "Strings/Cello_C2.wav", &lookups), deep);
    EXPECT_EQ (lookups.resolved.size(), 1u);
}
