#pragma once

// Shared pieces of the fuzz targets: a scratch folder of this process and a checked write of one
// input into a file there, since the readers under test open files by path.

#include <juce_core/juce_core.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace corvanta::fuzz
{
/** A fresh folder under $TMPDIR (the replay and fuzz scripts point it at a folder they remove
    afterwards: libFuzzer ends the process without running destructors), else under /dev/shm. */
inline juce::File scratchFolder()
{
    const char* tmp = std::getenv ("TMPDIR");
    const juce::File shm ("/dev/shm");
    const auto base = tmp != nullptr && *tmp != 0 ? juce::File (tmp)
                      : shm.isDirectory()          ? shm
                                                   : juce::File::getSpecialLocation (juce::File::tempDirectory);
    std::string pattern = base.getChildFile ("corvanta-fuzz-XXXXXX").getFullPathName().toStdString();
    if (mkdtemp (pattern.data()) == nullptr)
        std::abort();
    return juce::File (pattern);
}

inline void writeInput (const juce::File& file, const uint8_t* data, size_t size)
{
    if (! file.replaceWithData (data, size))
        std::abort();
}
} // namespace corvanta::fuzz
