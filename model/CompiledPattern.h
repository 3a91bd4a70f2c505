#pragma once

// Regular expressions of the name rules: compiled once on first use, then only read, so any
// thread may use them at the same time. A pattern that fails to compile holds no regex and every
// use of it counts as "no match".
//
// std::regex's matcher recurses per character, so names longer than maxPatternInputBytes are
// never handed to it; such a name counts as a failure of the pattern engine (no match) too.

#include <cstddef>
#include <exception>
#include <optional>
#include <regex>

constexpr std::size_t maxPatternInputBytes = 4096;

struct CompiledPattern
{
    explicit CompiledPattern (const char* source,
                              std::regex::flag_type flags = std::regex::ECMAScript)
    {
        try
        {
            regex.emplace (source, flags);
        }
        catch (const std::exception&)
        {
            regex.reset();
        }
    }
    std::optional<std::regex> regex;
};
