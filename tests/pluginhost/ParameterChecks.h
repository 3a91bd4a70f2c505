#pragma once

#include "pluginhost/PluginHost.h"

#include <gtest/gtest.h>

namespace corvanta::test
{
/** A plugin's parameter list as a host shows it: named, and every default inside its own range. */
inline void expectDescribedParameters (const std::vector<ph::ParameterInfo>& params)
{
    ASSERT_FALSE (params.empty());
    for (const auto& p : params)
    {
        EXPECT_FALSE (p.name.empty());
        EXPECT_LE (p.minValue, p.defaultValue) << p.name;
        EXPECT_LE (p.defaultValue, p.maxValue) << p.name;
    }
}
} // namespace corvanta::test
