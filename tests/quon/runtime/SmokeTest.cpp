/*
 * Runs one segment on a default LuaRuntime and checks that print joins its arguments with tabs.
 */
#include "LuaRuntime.h"
#include <gtest/gtest.h>
TEST(Smoke, Runs)
{
    quon::LuaRuntime rt;
    std::string out;
    rt.setOutputSink([&](const std::string&, const std::string& t) { out = t; });
    auto r = rt.runSegment("print('a', 1, nil, true)", "t.lua");
    EXPECT_TRUE(r.ok) << r.error;
    EXPECT_EQ(out, "a\t1\tnil\ttrue");
}
