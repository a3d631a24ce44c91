#include "RuntimeHarness.h"

#include <clocale>
#include <cstdio>
#include <gtest/gtest.h>
#include <string>

namespace
{
// Lua formats and reads numbers through the C library; a comma locale in the host must not leak into Lua.
TEST(LuaRuntimeLocale, NumbersUseThePointUnderACommaLocaleAndTheHostKeepsItsLocale)
{
    const std::string previous = std::setlocale(LC_ALL, nullptr);
    ASSERT_NE(std::setlocale(LC_ALL, "de_DE.UTF-8"), nullptr) << "needs Debian's locales-all";
    char formatted[16];
    std::snprintf(formatted, sizeof formatted, "%.1f", 0.5);
    ASSERT_STREQ(formatted, "0,5");

    RuntimeHarness h;
    EXPECT_EQ(h.eval("print(0.5)"), "0.5");
    EXPECT_EQ(h.eval("print(string.format('%.2f', 1.5))"), "1.50");
    EXPECT_EQ(h.eval("print(tonumber('0,5'), tonumber('0.25'))"), "nil\t0.25");
    EXPECT_EQ(h.eval("print(('\\228'):upper() == '\\228')"), "true"); // character classes of "C"

    std::snprintf(formatted, sizeof formatted, "%.1f", 0.5);
    EXPECT_STREQ(formatted, "0,5");
    std::setlocale(LC_ALL, previous.c_str());
}
} // namespace
