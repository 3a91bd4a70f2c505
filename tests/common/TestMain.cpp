#include "base/LetterCase.h"
#include "base/LocalTimeZone.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace
{
/** Every test program gets a HOME of its own: code under test that falls back on the user's
    folders (settings, plugin data, ~/.vst3) then never reads or changes the machine's, which
    other test programs running at the same time share. A HOME that a wrapper script already made
    in the temporary folder (with its own device set-up in it) is kept. */
struct ProcessHome
{
    ProcessHome()
    {
        const auto temp = std::filesystem::temp_directory_path().string();
        if (const char* home = std::getenv ("HOME"); home != nullptr && std::string (home).rfind (temp, 0) == 0)
            return;
        std::string pattern = (std::filesystem::temp_directory_path() / "corvanta-home-XXXXXX").string();
        if (mkdtemp (pattern.data()) == nullptr)
            return;
        folder = pattern;
        ::setenv ("HOME", folder.c_str(), 1);
    }
    ~ProcessHome()
    {
        std::error_code ignored;
        if (! folder.empty())
            std::filesystem::remove_all (folder, ignored);
    }
    std::string folder;
};
} // namespace

int main (int argc, char** argv)
{
    const ProcessHome home;
    // As the program does at its start.
    corvanta::settleLocalTimeZone();
    corvanta::useUnicodeLetterCase();
    ::testing::InitGoogleTest (&argc, argv);
    // Tests run on the thread that owns the message manager, like the program's message thread.
    juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS();
}
