// Temporaries: one short name of fixed length for every writer, and the start-up clean-up that
// removes what a killed run left, never a temporary of a process that still runs, nor anything
// that is not the program's own.

#include "base/AtomicFileWriter.h"
#include "base/TemporaryFiles.h"
#include "common/TestSupport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
using corvanta::test::TempFolder;

juce::String hex8 (uint32_t value) { return juce::String::toHexString ((juce::int64) value).paddedLeft ('0', 8); }

/** A scheme name of this machine for `pid`. */
juce::String temporaryNameFor (uint32_t pid, const juce::String& machine = {})
{
    const auto own = corvanta::newTemporaryName(); // ".corvanta-" machine pid "-" random ".tmp"
    return ".corvanta-" + (machine.isNotEmpty() ? machine : own.substring (10, 18)) + hex8 (pid) + "-" + own.substring (27, 35) + ".tmp";
}

void setAge (const juce::File& file, double hours)
{
    timeval times[2];
    gettimeofday (&times[0], nullptr);
    times[0].tv_sec -= (time_t) (hours * 3600.0);
    times[1] = times[0];
    ASSERT_EQ (::lutimes (file.getFullPathName().toRawUTF8(), times), 0) << file.getFullPathName();
}

/** The id of a process that has ended. */
pid_t endedProcess()
{
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit (0);
    ::waitpid (child, nullptr, 0);
    return child;
}
} // namespace

TEST (TemporaryFiles, EveryTemporaryNameHasOneShortLengthWhateverTheTarget)
{
    TempFolder temp;
    const auto longName = juce::String::repeatedString ("n", 251) + ".zip"; // 255 bytes
    juce::StringArray names;
    for (const auto& target : { temp.file ("a"), temp.file (longName), temp.file (juce::String::fromUTF8 ("\xc3\xa4.settings")) })
    {
        const auto temporary = corvanta::newTemporaryBeside (target);
        EXPECT_EQ (temporary.getParentDirectory(), temp.folder);
        EXPECT_EQ (temporary.getFileName().getNumBytesAsUTF8(), 39u) << temporary.getFileName();
        EXPECT_TRUE (corvanta::isTemporaryName (temporary.getFileName()));
        names.add (temporary.getFileName());
    }
    names.removeDuplicates (false);
    EXPECT_EQ (names.size(), 3);

    // A writer puts a file of the longest name the file system takes in place, through such a
    // temporary.
    const auto target = temp.file (longName);
    {
        corvanta::AtomicFileOutput out (target);
        ASSERT_TRUE (out.isOpen()) << out.getError();
        EXPECT_TRUE (corvanta::isTemporaryName (out.getTemporaryFile().getFileName()));
        out.stream() << "whole";
        ASSERT_TRUE (out.commit()) << out.getError();
    }
    EXPECT_EQ (target.loadFileAsString(), "whole");
    EXPECT_EQ (temp.folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1);
}

TEST (TemporaryFiles, StartUpRemovesWhatGoneProcessesLeftAndKeepsLiveOnesAndForeignFiles)
{
    TempFolder temp;
    const auto folder = temp.folder;
    const auto self = (uint32_t) ::getpid();
    const auto gone = (uint32_t) endedProcess();
    // A process that runs now but started after the temporary was last written: its id was
    // reused, the temporary's process is gone.
    const pid_t late = ::fork();
    if (late == 0)
    {
        ::alarm (60);
        ::pause();
        ::_exit (0);
    }
    const juce::ScopeGuard endLate { [late] {
        ::kill (late, SIGKILL);
        ::waitpid (late, nullptr, 0);
    } };

    struct Row
    {
        juce::String name;
        bool folder;
        double ageHours;
        bool removed;
        const char* why;
    };
    const std::vector<Row> rows {
        { temporaryNameFor (self), false, 0.0, false, "a fresh temporary of this running process" },
        { temporaryNameFor (self), true, 0.0, false, "a work folder of this running process (an open session)" },
        { temporaryNameFor (gone), false, 0.0, true, "a fresh temporary of an ended process" },
        { temporaryNameFor (gone), true, 0.0, true, "a work folder of an ended process" },
        { temporaryNameFor ((uint32_t) late), false, 1.0, true, "a process id reused since" },
        { temporaryNameFor (gone, "0badf00d"), false, 0.5, false, "another machine's, fresh" },
        { temporaryNameFor (gone, "0badf00d"), false, 30.0, true, "another machine's, older than a day" },
        { "Corvanta_temp1a2b3c4d.settings", false, 30.0, true, "the settings' old temporary, older than a day" },
        { "Corvanta_temp5e6f.settings", false, 2.0, false, "the settings' old temporary, fresh" },
        { ".Kit.zip.0123456789abcdef0123456789abcdef.tmp", false, 48.0, true, "an old ZIP temporary" },
        { ".keyboard-presets.json.tmp-Ab3xZ9", false, 48.0, true, "an old writer temporary" },
        { "corvanta-session-write-0123456789abcdef0123456789abcdef", true, 48.0, true, "an old session work folder" },
        { "corvanta-session-read-0123456789abcdef0123456789abcdef", true, 2.0, false, "a fresh old-style read folder" },
        { "Kit.zip", false, 100.0, false, "the user's archive" },
        { "notes.tmp", false, 100.0, false, "a user's file named like a temporary" },
        { ".corvanta-notours.tmp", false, 100.0, false, "a hidden file not of the scheme" },
        { ".Kit.zip.0123456789ABCDEF0123456789ABCDEF.tmp", false, 100.0, false, "upper-case digits: not ours" },
        { "corvanta-session-write-unfinished", true, 100.0, false, "a folder named like ours without an id" },
    };
    for (const auto& row : rows)
    {
        const auto file = folder.getChildFile (row.name);
        if (row.folder)
        {
            ASSERT_TRUE (file.getChildFile ("audio").createDirectory());
            ASSERT_TRUE (file.getChildFile ("audio/sample-0001.wav").replaceWithText ("x"));
        }
        else
        {
            ASSERT_TRUE (file.replaceWithText ("x"));
        }
        setAge (file, row.ageHours);
    }
    // A temporary name on a link: the link goes, never what it points at.
    TempFolder elsewhere;
    const auto linked = elsewhere.file ("user-folder");
    ASSERT_TRUE (linked.createDirectory());
    ASSERT_TRUE (linked.getChildFile ("keep.wav").replaceWithText ("keep"));
    const auto link = folder.getChildFile (temporaryNameFor (gone));
    ASSERT_EQ (::symlink (linked.getFullPathName().toRawUTF8(), link.getFullPathName().toRawUTF8()), 0);

    // The folder is the program's own (its data folder): every older name counts there.
    const int removed = corvanta::removeStaleTemporaries ({ folder, temp.file ("missing") }, { folder });

    int expected = 1; // the link
    for (const auto& row : rows)
    {
        EXPECT_EQ (! folder.getChildFile (row.name).exists(), row.removed) << row.why << ": " << row.name;
        expected += row.removed ? 1 : 0;
    }
    EXPECT_FALSE (link.existsAsFile() || link.isSymbolicLink());
    EXPECT_EQ (linked.getChildFile ("keep.wav").loadFileAsString(), "keep");
    EXPECT_EQ (removed, expected);
}

TEST (TemporaryFiles, BesideTheUsersOwnFilesOnlyNamesThatAreSurelyTheProgramsGo)
{
    // A folder the user saves in also holds other programs' files: old names that another program
    // may give its temporaries stay there, however old.
    TempFolder temp;
    struct Row
    {
        juce::String name;
        bool removed;
    };
    const std::vector<Row> rows {
        { temporaryNameFor ((uint32_t) endedProcess()), true },
        { ".Kit.zip.0123456789abcdef0123456789abcdef.tmp", true },
        { ".Song.corvanta.0123456789abcdef0123456789abcdef.new", true },
        { "Corvanta_temp1a2b3c4d.settings", true },
        { ".report.odt.tmp-Ab3xZ9", false },
        { ".report.odt.0123456789abcdef0123456789abcdef.tmp", false },
        { "autosample-render-0123456789abcdef0123456789abcdef.wav", false },
    };
    for (const auto& row : rows)
    {
        ASSERT_TRUE (temp.file (row.name).replaceWithText ("x"));
        setAge (temp.file (row.name), 48.0);
    }
    corvanta::removeStaleTemporaries ({ temp.folder });
    for (const auto& row : rows)
        EXPECT_EQ (! temp.file (row.name).exists(), row.removed) << row.name;
}

TEST (TemporaryFiles, AWriterKilledMidWriteLeavesATemporaryTheNextStartRemoves)
{
    // The road the clean-up exists for: a process dies while its writer holds a temporary.
    TempFolder temp;
    const auto target = temp.file ("Corvanta.settings");
    ASSERT_TRUE (corvanta::writeTextFileAtomically (target, "old"));
    int ready[2];
    ASSERT_EQ (::pipe (ready), 0);
    const pid_t child = ::fork();
    if (child == 0)
    {
        ::alarm (60); // never outlives the test by long, whatever happens to it
        corvanta::AtomicFileOutput out (target);
        out.stream() << "half";
        (void) ! ::write (ready[1], "1", 1);
        ::pause(); // killed here, before the commit
        ::_exit (0);
    }
    char byte = 0;
    ASSERT_EQ (::read (ready[0], &byte, 1), 1);
    // While the writer lives, a start of another instance keeps its temporary.
    EXPECT_EQ (corvanta::removeStaleTemporaries ({ temp.folder }), 0);
    EXPECT_EQ (temp.folder.getNumberOfChildFiles (juce::File::findFiles), 2);
    ::kill (child, SIGKILL);
    ::waitpid (child, nullptr, 0);
    ::close (ready[0]);
    ::close (ready[1]);

    EXPECT_EQ (corvanta::removeStaleTemporaries ({ temp.folder }), 1);
    EXPECT_EQ (temp.folder.getNumberOfChildFiles (juce::File::findFiles), 1);
    EXPECT_EQ (target.loadFileAsString(), "old");
}
