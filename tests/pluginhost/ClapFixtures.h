#pragma once

// Paths of the in-tree CLAP test plugins and a reader for their call log.

#include "CallLog.h"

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

/** Points the CLAP test plugins' call log at a fresh file while it lives. */
struct ClapCallLog : CallLog
{
    ClapCallLog() : CallLog ("CORVANTA_CLAP_FIXTURE_LOG") {}
};

/** Makes the test plugins' activate fail while it lives. */
struct ClapActivateFails
{
    ClapActivateFails() { setenv ("CORVANTA_CLAP_FIXTURE_FAIL_ACTIVATE", "1", 1); }
    ~ClapActivateFails() { unsetenv ("CORVANTA_CLAP_FIXTURE_FAIL_ACTIVATE"); }
};
} // namespace corvanta::test
