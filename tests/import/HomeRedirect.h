#pragma once

// Points HOME at a test folder for the life of the object, so code that looks for the user's
// Desktop, Music or Library folders finds the test's tree and never the real one.

#include <juce_core/juce_core.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace corvanta::test
{
class HomeRedirect
{
public:
    explicit HomeRedirect (const juce::File& home)
    {
        if (const auto* old = std::getenv ("HOME"))
            previous = old;
        ::setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
    }

    ~HomeRedirect()
    {
        if (previous)
            ::setenv ("HOME", previous->c_str(), 1);
        else
            ::unsetenv ("HOME");
    }

    HomeRedirect (const HomeRedirect&) = delete;
    HomeRedirect& operator= (const HomeRedirect&) = delete;

private:
    std::optional<std::string> previous;
};
} // namespace corvanta::test
