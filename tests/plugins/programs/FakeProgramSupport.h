#pragma once

// What the fake helper programs share: their key=value behaviour files and their command line.

#include <fstream>
#include <istream>
#include <map>
#include <string>

namespace fake
{
using Values = std::map<std::string, std::string>;

/** Lines "key=value" (CR LF or LF); other lines are ignored. Empty for a file that cannot be read. */
inline Values parseKeyValues (std::istream& in)
{
    Values values;
    std::string line;
    while (std::getline (in, line))
    {
        if (! line.empty() && line.back() == '\r')
            line.pop_back();
        const auto equals = line.find ('=');
        if (equals != std::string::npos)
            values[line.substr (0, equals)] = line.substr (equals + 1);
    }
    return values;
}

inline Values readKeyValues (const std::string& path)
{
    std::ifstream in (path, std::ios::binary);
    return parseKeyValues (in);
}

/** The argument after `name`, or empty. */
inline std::string argumentAfter (int argc, char** argv, const std::string& name)
{
    for (int i = 1; i + 1 < argc; ++i)
        if (name == argv[i])
            return argv[i + 1];
    return {};
}
} // namespace fake
