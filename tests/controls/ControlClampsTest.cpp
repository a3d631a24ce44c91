/*
 * Checks the limiting functions for control values against fixed results, so a changed bound,
 * rounding rule or treatment of NaN and infinity fails here. Functions from double to double run
 * through one table of rows; the integer mode limits, the MIDI channel rule and the small helpers
 * have direct expectations. The tests share no state and can run in any order.
 */
#include "controls/ControlClamps.h"
#include "controls/GlobalControls.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace vorl
{
namespace
{
constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

struct ClampCase
{
    const char* name;
    // Since C++17 noexcept is part of the pointer's type, so a function that loses it no longer
    // fits this table and the build stops.
    double (*clamp)(double) noexcept;
    double input;
    double expected;
};

TEST(ControlClamps, ValueClampsGiveTheLimitedValue)
{
    // NaN has a fixed result per function: 0 dB for the volumes, 0.005 s for the loop length, 0
    // for the keep filter. Silence starts a hair above the floor: -159.9999999995 lies 5e-10 over
    // -160 and gives -inf, while -159.99 stays as it is. Halves go to the even neighbour, so 121.5
    // gives 122 but 120.5 gives 120.
    const ClampCase cases[] = {
        ClampCase{"clampVolumeDb", clampVolumeDb, nan, 0.0},
        ClampCase{"clampVolumeDb", clampVolumeDb, -inf, -160.0},
        ClampCase{"clampVolumeDb", clampVolumeDb, inf, 12.0},
        ClampCase{"clampVolumeDb", clampVolumeDb, -200.0, -160.0},
        ClampCase{"clampVolumeDb", clampVolumeDb, -3.5, -3.5},
        ClampCase{"clampVolumeDbOrSilence", clampVolumeDbOrSilence, -159.9999999995, -inf},
        ClampCase{"clampVolumeDbOrSilence", clampVolumeDbOrSilence, -159.99, -159.99},
        ClampCase{"clampVolumeDbOrSilence", clampVolumeDbOrSilence, -inf, -inf},
        ClampCase{"clampVolumeDbOrSilence", clampVolumeDbOrSilence, nan, 0.0},
        ClampCase{"clampVolumeDbOrSilence", clampVolumeDbOrSilence, 30.0, 12.0},
        ClampCase{"clampLoopLengthSeconds", clampLoopLengthSeconds, 0.0, 0.005},
        ClampCase{"clampLoopLengthSeconds", clampLoopLengthSeconds, nan, 0.005},
        ClampCase{"clampLoopLengthSeconds", clampLoopLengthSeconds, 0.004, 0.005},
        ClampCase{"clampLoopLengthSeconds", clampLoopLengthSeconds, inf, 0.005},
        ClampCase{"clampLoopLengthSeconds", clampLoopLengthSeconds, 7.25, 7.25},
        ClampCase{"clampKeepFilterHz", clampKeepFilterHz, 5.0, 20.0},
        ClampCase{"clampKeepFilterHz", clampKeepFilterHz, 30000.0, 20000.0},
        ClampCase{"clampKeepFilterHz", clampKeepFilterHz, 0.0, 0.0},
        ClampCase{"clampKeepFilterHz", clampKeepFilterHz, -3.0, 0.0},
        ClampCase{"clampKeepFilterHz", clampKeepFilterHz, inf, 0.0},
        ClampCase{"clampKeepFilterHz", clampKeepFilterHz, nan, 0.0},
        ClampCase{"roundHalfToEven", roundHalfToEven, 2.5, 2.0},
        ClampCase{"roundHalfToEven", roundHalfToEven, 3.5, 4.0},
        ClampCase{"roundHalfToEven", roundHalfToEven, -2.5, -2.0},
        ClampCase{"roundHalfToEven", roundHalfToEven, 2.6, 3.0},
        ClampCase{"limitQuantizeBpm", limitQuantizeBpm, 0.2, 1.0},
        ClampCase{"limitQuantizeBpm", limitQuantizeBpm, 1000.0, 300.0},
        ClampCase{"limitQuantizeBpm", limitQuantizeBpm, 121.5, 122.0},
        ClampCase{"limitQuantizeBpm", limitQuantizeBpm, 120.5, 120.0},
        ClampCase{"limitRecordThresholdDb", limitRecordThresholdDb, -200.0, -120.0},
        ClampCase{"limitRecordThresholdDb", limitRecordThresholdDb, 3.0, 0.0}};
    // Equality is exact, which also works for the rows expecting -inf; a row expecting NaN could
    // never pass, as NaN equals nothing.
    for (const auto& c : cases)
        EXPECT_EQ(c.clamp(c.input), c.expected) << c.name << "(" << c.input << ")";
}

TEST(ControlClamps, ModeClampsStayInTheirRanges)
{
    EXPECT_EQ(clampLengthQuantizeMode(-1), 0);
    EXPECT_EQ(clampLengthQuantizeMode(9), 6);
    // 200 must be taken as unsigned: in a signed byte it would be -56 and end at 0 instead of 6.
    EXPECT_EQ(clampLengthQuantizeModeU8(200), 6);
    EXPECT_EQ(clampRateScaleMode(7), 3);
    EXPECT_EQ(clampRateScaleModeU8(4), 3);
    EXPECT_EQ(clampIndex0To17(40), 17);
    EXPECT_EQ(clampIndex0To1(-2), 0);
    EXPECT_EQ(clampIndex0To3(9), 3);
}

TEST(ControlClamps, MidiChannelModeAcceptsByMode)
{
    struct Case
    {
        int mode;
        int channel;
        bool accepts;
    };
    // Modes of 0 or less accept nothing and mode 1 accepts both channels tried. From 2 on, a mode
    // takes the channel one below it: 2 takes 1, 17 takes 16, and 40 behaves like 17.
    const Case cases[] = {{0, 1, false}, {-3, 1, false}, {1, 1, true},    {1, 16, true}, {2, 1, true},
                          {2, 2, false}, {17, 16, true}, {17, 15, false}, {40, 16, true}};
    for (const auto& c : cases)
        EXPECT_EQ(midiChannelModeAccepts(c.mode, c.channel), c.accepts) << c.mode << "/" << c.channel;
}

TEST(ControlClamps, SmallHelpers)
{
    EXPECT_TRUE(isNoteModeOff(0));
    EXPECT_TRUE(isNoteModeOff(-1));
    EXPECT_FALSE(isNoteModeOff(1));
    // Only the low eight bits of the second number enter the key: 0x1FF becomes 0xFF, giving 768 +
    // 255 = 1023.
    EXPECT_EQ(gridCellKey(3, 0x1FF), 3u * 256u + 0xFFu);
    // Both results fit 20 seconds on top of the length, a negative length counting as 0.
    EXPECT_EQ(allocationSecondsFor(60.0), 80.0);
    EXPECT_EQ(allocationSecondsFor(-5.0), 20.0);
}
} // namespace
} // namespace vorl
