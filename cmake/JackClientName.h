#pragma once

// Forced into the JUCE library's own sources only (cmake/CorvantaJuce.cmake). Every audio device
// manager of the program opens a JACK client of its own, and JACK renames a second client of one
// name ("Corvanta-02"), so the client a user finds by the program's name could be any of them. The
// name is chosen by the thread that opens the device instead (base/JackClientName.h).

#ifdef __cplusplus
namespace juce
{
inline constexpr const char* corvantaProgramJackClientName = JUCE_JACK_CLIENT_NAME;
const char* corvantaJackClientName() noexcept;
} // namespace juce
 #undef JUCE_JACK_CLIENT_NAME
 #define JUCE_JACK_CLIENT_NAME ::juce::corvantaJackClientName()
#endif
