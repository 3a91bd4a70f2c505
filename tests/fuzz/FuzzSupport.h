#pragma once

// Shared pieces of the fuzz targets: a scratch folder of this process (in memory when /dev/shm
// exists) and a checked write of one input into a file there, since the readers under test open
// files by path.

#include <juce_core/juce_core.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace corvanta::fuzz
{
inline juce::File scratchFolder()
{
    const juce::File shm ("/dev/shm");
    const auto base = shm.isDirectory() ? shm : juce::File::getSpecialLocation (juce::File::tempDirectory);
    std::string pattern = base.getChildFile ("corvanta-fuzz-XXXXXX").getFullPathName().toStdString();
    if (mkdtemp (pattern.data()) == nullptr)
        std::abort();
    const juce::File folder (pattern);
    // Removed when the process ends normally; a crash leaves it for inspection.
    static const struct Cleanup
    {
        juce::File f;
        ~Cleanup() { f.deleteRecursively(); }
    } cleanup { folder };
    return folder;
}

inline void writeInput (const juce::File& file, const uint8_t* data, size_t size)
{
    if (! file.replaceWithData (data, size))
        std::abort();
}
} // namespace corvanta::fuzz
