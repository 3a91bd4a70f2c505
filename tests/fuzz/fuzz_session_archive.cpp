// One input is a whole ".corvanta" archive: the bounded ZIP reader unpacks it into a read folder,
// the session reader parses its session.json and decodes its WAVs. Nothing may be written outside
// the read folder, and a refused archive leaves the read folder empty.

#include "FuzzSupport.h"

#include "session/SessionArchive.h"

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    static const auto folder = corvanta::fuzz::scratchFolder();
    const auto reads = folder.getChildFile ("reads");
    reads.createDirectory();

    const auto archive = folder.getChildFile ("fuzz.corvanta");
    corvanta::fuzz::writeInput (archive, data, size);
    juce::String error;
    auto loaded = readSessionArchive (archive, error, reads);
    if (loaded.has_value())
        loaded->readFolder.deleteRecursively();
    else if (error.isEmpty())
        std::abort();

    // Only the archive (absent for an empty input) and the read folder: an entry that escaped
    // would show here.
    for (const auto& child : folder.findChildFiles (juce::File::findFilesAndDirectories, false, "*"))
        if (child != archive && child != reads)
            std::abort();
    if (reads.getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*") != 0)
        std::abort();
    return 0;
}
