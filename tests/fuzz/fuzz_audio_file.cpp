// One input is one audio file: RIFF/RF64 bytes are read as ".wav", FORM bytes as ".aif", anything
// else as ".flac". Every reader of audio files and their loop metadata sees it.

#include "FuzzSupport.h"

#include "model/AiffMarkers.h"
#include "model/AudioFileLoading.h"
#include "model/FileMetadata.h"
#include "model/SmplChunk.h"

#include <cstring>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    static const auto folder = corvanta::fuzz::scratchFolder();
    static const auto manager = createSampleFormatManager();

    const char* extension = ".flac";
    if (size >= 4 && (std::memcmp (data, "RIFF", 4) == 0 || std::memcmp (data, "RF64", 4) == 0))
        extension = ".wav";
    else if (size >= 4 && std::memcmp (data, "FORM", 4) == 0)
        extension = ".aif";

    const auto file = folder.getChildFile (juce::String ("input") + extension);
    corvanta::fuzz::writeInput (file, data, size);

    juce::String error;
    (void) loadAudioFileIntoSample (*manager, file, &error);
    (void) decodeAudioFile (file, error, true);

    SampleModel sample;
    sample.length = 100000;
    applyFileLoopMetadata (sample, file, 0);
    applyFileLoopMetadata (sample, file, 5000);

    (void) readWavSmplLoop (file);
    (void) readWavSmplUnityNote (file);
    (void) readAiffLoopMarkers (file);
    return 0;
}
