// One input is a whole ".corvanta" archive: the bounded ZIP reader reads the entries it names into
// memory, the session reader parses its session.json and decodes its WAVs. Nothing may be written
// anywhere, the system's temporary folder (pointed at a folder of the fuzzer's own) included.

#include "FuzzSupport.h"

#include "session/SessionArchive.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    static const auto folder = corvanta::fuzz::scratchFolder();
    const auto reads = folder.getChildFile ("reads");
    reads.createDirectory();
    static const bool redirected = ::setenv ("TMPDIR", reads.getFullPathName().toRawUTF8(), 1) == 0;
    (void) redirected;

    const auto archive = folder.getChildFile ("fuzz.corvanta");
    corvanta::fuzz::writeInput (archive, data, size);
    juce::String error;
    auto loaded = readSessionArchive (archive, error);
    if (! loaded.has_value() && error.isEmpty())
        std::abort();

    // Only the archive (absent for an empty input) and the empty temporary folder: an entry that
    // escaped would show here.
    for (const auto& child : folder.findChildFiles (juce::File::findFilesAndDirectories, false, "*"))
        if (child != archive && child != reads)
            std::abort();
    if (reads.getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*") != 0)
        std::abort();
    return 0;
}
