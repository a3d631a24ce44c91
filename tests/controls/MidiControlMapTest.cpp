/*
 * Feeds MIDI controller numbers and values to mapMidiCcToParameter and checks the parameter kind
 * and the converted value it returns. One test covers controllers that drive a parameter, the
 * other those that must stay unmapped even with a nonzero value.
 */
#include "controls/MidiControlMap.h"

#include <gtest/gtest.h>

namespace vorl
{
namespace
{
TEST(MidiControlMap, ControllersGiveTheirKindsValues)
{
    struct Case
    {
        int controller;
        int value;
        std::size_t kind;
        double expected;
    };
    // The kind 0 rows put 64 at the exact centre, with 64 steps below and 63 above: 32 gives 32 /
    // 64 - 1 = -0.5, yet 127 still reaches 1.0.
    const Case cases[] = {
        {7, 0, 1, -160.0},   {7, 1, 1, -40.0},       {7, 64, 1, -3.876400520322256},
        {7, 100, 1, 0.0},    {7, 127, 1, 12.0},      {7, 300, 1, 12.0}, // beyond the byte range counts as 127
        {10, 0, 0, -1.0},    {10, 32, 0, -0.5},      {10, 64, 0, 0.0},
        {10, 127, 0, 1.0},   {16, 127, 23, 100.0},   {70, 127, 21, 1.0},
        {71, 0, 16, 0.0},    {72, 127, 22, 20.0},    {73, 127, 19, 20.0},
        {74, 0, 15, 20.0},   {74, 127, 15, 18000.0}, {74, -5, 15, 20.0},
        {75, 127, 20, 20.0}, {91, 127, 8, 1.0},
    };
    for (const auto& c : cases)
    {
        const auto m = mapMidiCcToParameter(c.controller, c.value);
        EXPECT_TRUE(m.mapped) << "cc " << c.controller;
        EXPECT_EQ(kindIndex(m.kind), c.kind) << "cc " << c.controller;
        EXPECT_NEAR(m.value, c.expected, 1e-9) << "cc " << c.controller << " value " << c.value;
    }
}

TEST(MidiControlMap, PedalAllNotesOffAndOthersAreNotMapped)
{
    for (int controller : {0, 1, 11, 64, 69, 76, 90, 92, 123, 127})
        EXPECT_FALSE(mapMidiCcToParameter(controller, 100).mapped) << controller;
}
} // namespace
} // namespace vorl
