#pragma once

// One naming scheme for every temporary file and folder the program makes, and the start-up
// clean-up that recognises it.
//
// Every writer builds its new file under a temporary name beside the target (or, for a work
// folder, in the system's temporary folder) and renames it into place only when it is whole. A
// crash, a kill or a power cut leaves that temporary behind. Its name says whose it is:
//
//     ".corvanta-" <8 hex: this machine> <8 hex: process id> "-" <8 hex: random> ".tmp"
//
// 39 bytes, whatever the target is called, so a target name of up to 255 bytes (the most a file
// system accepts) can always be written. At start the program removes, in the folders it writes
// in, those of its temporaries whose process is gone (same machine, process id no longer running
// or now running a process that started after the temporary was last written) or that are older
// than a day (another machine sharing the folder), and the names older versions used, by age. A
// temporary of a process that still runs is never touched, nor any name that is not one of these.

#include <juce_core/juce_core.h>

namespace corvanta
{
/** A new temporary name of this process (see above); never the same twice in a process. */
juce::String newTemporaryName();

/** A new temporary beside `target`: same folder, so it can be renamed over the target. */
juce::File newTemporaryBeside (const juce::File& target);

/** Empty when the program can write `target` by name; else why not. A path in another encoding
    than UTF-8 (a folder named on an older system) reaches the program byte for byte, but JUCE
    cuts such a path at the wrong places: the folder it names, the name of a file beside it and
    the folders above it all come out wrong. Writers refuse it with this reason instead of writing
    or creating something somewhere else. */
juce::String pathWriteRefusal (const juce::File& target);

/** A new temporary in `folder`. */
juce::File newTemporaryIn (const juce::File& folder);

/** True for a name of the scheme above, of any process. */
bool isTemporaryName (const juce::String& fileName);

/** The names older versions gave their temporaries. They say nothing about their process, so only
    their age tells them stale. Anywhere: "Corvanta_temp1a2b3c4d.settings",
    "corvanta-session-write-<32 hex>" (and -read-), ".Kit.zip.<32 hex>.tmp", ".x.corvanta.<32 hex>.new";
    names other programs may use alike (".x.tmp-AbC123", ".x.<32 hex>.tmp", the isolated render's
    exchange files) only `inOwnFolder`, a folder of the program's own (the data folder). */
bool isLegacyTemporaryName (const juce::String& fileName, bool inOwnFolder);

/** Whether `file`, a temporary by its name, may be removed at `now`: on this machine, when its
    process is gone; of another machine or an older version, when older than a day. False for any
    other name. */
bool isStaleTemporary (const juce::File& file, juce::Time now = juce::Time::getCurrentTime(), bool inOwnFolder = false);

/** Removes the stale temporaries (files and work folders) directly inside each of `folders`;
    looks no deeper. Those of `folders` that are also in `ownFolders` are the program's own, where
    every older name counts. Returns how many went. Safe to call with folders that do not exist. */
int removeStaleTemporaries (const juce::Array<juce::File>& folders, const juce::Array<juce::File>& ownFolders = {},
                            juce::Time now = juce::Time::getCurrentTime());

/** The folders the program writes its temporaries in that it knows of at start: the data folder
    (with its crash database) and the system's temporary folder, plus `more` (the remembered
    export, session and profile folders, where the user's own files are written). */
juce::Array<juce::File> temporaryFolders (const juce::File& dataFolder, const juce::Array<juce::File>& more = {});

/** Makes a write past the process's file-size limit (ulimit -f) fail with EFBIG, which every
    writer reports, instead of ending the process with SIGXFSZ at the first byte too many. Call
    first thing in each program. */
void makeFileSizeLimitFailWrites();
} // namespace corvanta
