// One input is the text of an SFZ mapping, written both as the imported file and as "inc.sfz",
// which the text may #include (itself included, so include trees fan out), beside a short WAV.

#include "FuzzSupport.h"

#include "import/SfzReader.h"

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    static const auto folder = corvanta::fuzz::scratchFolder();
    const auto main = folder.getChildFile ("main.sfz");
    corvanta::fuzz::writeInput (main, data, size);
    corvanta::fuzz::writeInput (folder.getChildFile ("inc.sfz"), data, size);

    juce::String error;
    const auto regions = parseSfzFile (main, error);
    if (regions.empty() == error.isEmpty())
        std::abort();
    if (regions.size() > (size_t) maxSfzRegions)
        std::abort();
    for (const auto& r : regions)
    {
        if (r.loopEnd && (*r.loopEnd < 0 || *r.loopEnd > maxSfzInteger))
            std::abort();
        (void) normalizeMappedPath (r.sample);
    }
    return 0;
}
