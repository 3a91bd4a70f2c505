#pragma once

// Paths of the in-tree CLAP test plugins and a reader for their call log.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace corvanta::test
{
inline std::string clapFixture (const std::string& name)
{
    return std::string (CORVANTA_CLAP_FIXTURE_DIR) + "/" + name + ".clap";
}

/** Points the test plugins' call log at a fresh file while it lives. */
class ClapCallLog
{
public:
    ClapCallLog()
    {
        char pattern[] = "/tmp/corvanta-clap-log-XXXXXX";
        const int fd = mkstemp (pattern);
        if (fd >= 0)
            close (fd);
        path = pattern;
        setenv ("CORVANTA_CLAP_FIXTURE_LOG", path.c_str(), 1);
    }

    ~ClapCallLog()
    {
        unsetenv ("CORVANTA_CLAP_FIXTURE_LOG");
        std::remove (path.c_str());
    }

    ClapCallLog (const ClapCallLog&) = delete;
    ClapCallLog& operator= (const ClapCallLog&) = delete;

    std::vector<std::string> lines() const
    {
        std::vector<std::string> result;
        std::ifstream in (path);
        for (std::string line; std::getline (in, line);)
            result.push_back (line);
        return result;
    }

    /** The logged lines that start with one of the prefixes, in log order. */
    std::vector<std::string> linesStartingWith (const std::vector<std::string>& prefixes) const
    {
        std::vector<std::string> result;
        for (const auto& line : lines())
            for (const auto& prefix : prefixes)
                if (line.rfind (prefix, 0) == 0)
                {
                    result.push_back (line);
                    break;
                }
        return result;
    }

    int count (const std::string& prefix) const { return static_cast<int> (linesStartingWith ({ prefix }).size()); }

    void clear() const { std::ofstream (path, std::ios::trunc); }

private:
    std::string path;
};

/** Makes the test plugins' activate fail while it lives. */
struct ClapActivateFails
{
    ClapActivateFails() { setenv ("CORVANTA_CLAP_FIXTURE_FAIL_ACTIVATE", "1", 1); }
    ~ClapActivateFails() { unsetenv ("CORVANTA_CLAP_FIXTURE_FAIL_ACTIVATE"); }
};
} // namespace corvanta::test
