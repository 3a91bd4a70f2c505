// One input is an EXS instrument file: the chunk reader and the zone table it builds.

#include "FuzzSupport.h"

#include "import/ExsReader.h"

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    static const auto folder = corvanta::fuzz::scratchFolder();
    const auto file = folder.getChildFile ("fuzz.exs");
    corvanta::fuzz::writeInput (file, data, size);
    juce::String error;
    const auto zones = parseExsFile (file, error);
    for (const auto& zone : zones)
        (void) zone.sample.trim();
    return 0;
}
