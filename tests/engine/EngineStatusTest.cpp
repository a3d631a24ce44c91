/*
 * Checks the text for status codes 0 to 6, and that codes past them share one fallback name.
 */
#include "engine/EngineStatus.h"

#include <gtest/gtest.h>
#include <string>

TEST(EngineStatus, NamesEveryCodeAndUnknown)
{
    // 7 is the first code without a name and 255 the largest a uint8_t holds.
    const std::pair<int, const char*> cases[] = {
        {0, "ok"},
        {1, "invalid_argument"},
        {2, "invalid_voice_id"},
        {3, "capacity_exceeded"},
        {4, "null_pointer"},
        {5, "queue_overflow"},
        {6, "invalid_state"},
        {7, "unknown_status"},
        {255, "unknown_status"},
    };
    for (const auto& [code, name] : cases)
        EXPECT_EQ(std::string(vorl::engineStatusName(static_cast<std::uint8_t>(code))), name) << code;
}
