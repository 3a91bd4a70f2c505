#pragma once

// The test plugins append one line per call to the file an environment variable names; this
// points that variable at a file of the test's own and reads the lines back.

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

namespace corvanta::test
{
class CallLog
{
public:
    /** Logs into a fresh temporary file. */
    explicit CallLog (const char* variable) : CallLog (variable, makeTemporaryFile()) {}

    CallLog (const char* variable, std::string fileName) : name (variable), path (std::move (fileName))
    {
        std::remove (path.c_str());
        setenv (name, path.c_str(), 1);
    }

    ~CallLog()
    {
        unsetenv (name);
        std::remove (path.c_str());
    }

    CallLog (const CallLog&) = delete;
    CallLog& operator= (const CallLog&) = delete;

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

    /** The plugins open the file for each line, so truncating starts a new log. */
    void clear() const { std::ofstream (path, std::ios::trunc); }

    const char* name;
    std::string path;

private:
    static std::string makeTemporaryFile()
    {
        char pattern[] = "/tmp/corvanta-call-log-XXXXXX";
        const int fd = mkstemp (pattern);
        if (fd >= 0)
            close (fd);
        return pattern;
    }
};
} // namespace corvanta::test
