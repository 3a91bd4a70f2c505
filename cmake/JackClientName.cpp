// The JACK client name of the device a thread opens, in the JUCE library so that its JACK device
// reads it (cmake/JackClientName.h); base/JackClientName.h sets it.

namespace
{
thread_local const char* openingClientName = nullptr;
}

namespace juce
{
const char* corvantaJackClientName() noexcept
{
    return openingClientName != nullptr ? openingClientName : corvantaProgramJackClientName;
}
} // namespace juce

namespace corvanta
{
const char* exchangeJackClientName (const char* name) noexcept
{
    auto* previous = openingClientName;
    openingClientName = name;
    return previous;
}
} // namespace corvanta
