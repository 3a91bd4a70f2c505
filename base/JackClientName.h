#pragma once

// JACK client names. Every audio device manager of the program opens a JACK client of its own, and
// JACK renames a second client of one name ("Corvanta-02"), so in whatever order the devices opened
// a user could find the editor's output under a number and a silent client under the program's
// name. The editor's output keeps "Corvanta"; the Autosampler's own devices (its preview output and
// the synthesizer's input) open through `NamedAudioDeviceManager` with names of their own.

#include <juce_audio_devices/juce_audio_devices.h>

namespace corvanta
{
inline constexpr const char* autosamplerPreviewJackClientName = "Corvanta Autosampler";
inline constexpr const char* autosamplerInputJackClientName = "Corvanta Synth Input";

/** Sets the name of the JACK clients this thread opens from now on (null: the program's name);
    returns the name it replaces. Defined in the JUCE library, whose JACK device reads it. */
const char* exchangeJackClientName (const char* name) noexcept;

/** While it lives, a JACK device this thread opens is named `name`. */
class ScopedJackClientName
{
public:
    explicit ScopedJackClientName (const char* name) noexcept : previous (exchangeJackClientName (name)) {}
    ~ScopedJackClientName() { exchangeJackClientName (previous); }
    ScopedJackClientName (const ScopedJackClientName&) = delete;
    ScopedJackClientName& operator= (const ScopedJackClientName&) = delete;

private:
    const char* previous;
};

/** An audio device manager whose JACK devices open as the client `jackClientName`, however they are
    opened (initialise, a new setup, a restart, a type change). Other device types are unchanged. */
class NamedAudioDeviceManager : public juce::AudioDeviceManager
{
public:
    explicit NamedAudioDeviceManager (const char* jackClientName) noexcept : clientName (jackClientName) {}

protected:
    void createAudioDeviceTypes (juce::OwnedArray<juce::AudioIODeviceType>& types) override;

private:
    const char* clientName;
};
} // namespace corvanta
