/*
 * Checks the speed-factor ramp on its own, with no voice around it. The tests build a ramp, give
 * it a mode or a factor, and then switch playback or start a glide with a fade time and a sample
 * rate. They read the result through advance(), which returns the factor for one frame and moves
 * the ramp on, so the number of calls stands for the time that has passed.
 */
#include "engine/TapeStopRamp.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

using vorl::TapeStopRamp;

namespace
{
constexpr double tapeStopRateHz = 48000.0;
// A power of two, so it is exact in a double and can be compared with EXPECT_EQ.
constexpr double slowest = 1.0 / 128.0;

// Takes the ramp by reference: the caller's ramp stands that many frames further on afterwards.
std::vector<double> advanceFrames(TapeStopRamp& ramp, int frames)
{
    std::vector<double> factors;
    for (int i = 0; i < frames; ++i)
        factors.push_back(ramp.advance());
    return factors;
}
} // namespace

TEST(TapeStopRamp, StopGlidesDownAndStartGlidesUpOverTheFadeTime)
{
    TapeStopRamp ramp;
    ramp.setMode(TapeStopRamp::modeStartAndStop);
    ramp.playbackSwitched(false, 0.5, tapeStopRateHz);

    // 0.5 s at 48000 Hz is 24000 frames, so these calls are the whole glide and the next one comes
    // after it.
    const std::vector<double> down = advanceFrames(ramp, 24000);
    EXPECT_EQ(down.front(), 1.0);
    EXPECT_NEAR(down[12000], std::sqrt(slowest), 1e-9); // halfway in time is halfway in the logarithm
    // With the halfway point at index 12000, index 23999 would still be one step short of the end.
    // The last frame lands on the target itself, and the same call ends the ramping.
    EXPECT_EQ(down.back(), slowest);
    EXPECT_FALSE(ramp.isRamping());
    for (size_t i = 1; i < down.size(); ++i)
        ASSERT_LT(down[i], down[i - 1]) << i;
    EXPECT_EQ(ramp.advance(), slowest);

    // Starts from the held slowest factor, so the way up mirrors the way down.
    ramp.playbackSwitched(true, 0.5, tapeStopRateHz);
    const std::vector<double> up = advanceFrames(ramp, 24000);
    EXPECT_DOUBLE_EQ(up.front(), slowest);
    EXPECT_EQ(up.back(), 1.0);
    for (size_t i = 1; i < up.size(); ++i)
        ASSERT_GT(up[i], up[i - 1]) << i;
}

TEST(TapeStopRamp, EachModeGlidesOnlyWhereItSays)
{
    struct Case
    {
        std::uint8_t mode;
        bool playbackOn;
        double startFactor, firstFrame;
        bool glides;
    };
    // The start factor differs from the expected first frame where playback goes on, so a row
    // cannot pass by leaving the factor alone. Mode 7 comes out as modeNone does.
    const Case cases[] = {
        {TapeStopRamp::modeNone, false, 1.0, 1.0, false},
        {TapeStopRamp::modeStart, false, 1.0, 1.0, false},
        {TapeStopRamp::modeStop, false, 1.0, 1.0, true},
        {TapeStopRamp::modeStartAndStop, false, 1.0, 1.0, true},
        {TapeStopRamp::modeNone, true, slowest, 1.0, false},
        {TapeStopRamp::modeStart, true, 1.0, slowest, true},
        {TapeStopRamp::modeStop, true, slowest, 1.0, false},
        {TapeStopRamp::modeStartAndStop, true, 1.0, slowest, true},
        {7, true, slowest, 1.0, false},
    };
    for (const Case& c : cases)
    {
        TapeStopRamp ramp;
        ramp.setMode(c.mode);
        ramp.setSpeedFactor(c.startFactor);
        // 0.01 s is 480 frames, so a glide is still running after the single advance() below.
        ramp.playbackSwitched(c.playbackOn, 0.01, tapeStopRateHz);
        EXPECT_DOUBLE_EQ(ramp.advance(), c.firstFrame) << int(c.mode) << " on " << c.playbackOn;
        EXPECT_EQ(ramp.isRamping(), c.glides) << int(c.mode) << " on " << c.playbackOn;
    }
}

TEST(TapeStopRamp, StopInterruptedByStartOrNoneEndsAtFullSpeed)
{
    TapeStopRamp stopOnly;
    stopOnly.setMode(TapeStopRamp::modeStop);
    stopOnly.playbackSwitched(false, 0.5, tapeStopRateHz);
    // 100 of 24000 frames bring the factor down to about 0.98, so the jump back to 1.0 can be told
    // from a stop that had not begun.
    advanceFrames(stopOnly, 100);
    stopOnly.playbackSwitched(true, 0.5, tapeStopRateHz);
    EXPECT_EQ(stopOnly.advance(), 1.0);

    TapeStopRamp both;
    both.setMode(TapeStopRamp::modeStartAndStop);
    both.playbackSwitched(false, 0.5, tapeStopRateHz);
    advanceFrames(both, 100);
    // The mode change alone ends the glide, with no playback switch after it.
    both.setMode(TapeStopRamp::modeNone);
    EXPECT_FALSE(both.isRamping());
    EXPECT_EQ(both.advance(), 1.0);
}

TEST(TapeStopRamp, NoTimeToGlideJumpsToTheTarget)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case
    {
        double fadeSeconds, sampleRateHz;
    };
    const Case cases[] = {{0.0, tapeStopRateHz}, {nan, tapeStopRateHz}, {0.5, 0.0}, {-1.0, tapeStopRateHz}};
    for (const Case& c : cases)
    {
        TapeStopRamp ramp;
        ramp.setMode(TapeStopRamp::modeStartAndStop);
        ramp.playbackSwitched(false, c.fadeSeconds, c.sampleRateHz);
        // Asked before the first advance(), so the switch itself must have settled the ramp.
        EXPECT_FALSE(ramp.isRamping()) << c.fadeSeconds << " s at " << c.sampleRateHz;
        EXPECT_EQ(ramp.advance(), slowest) << c.fadeSeconds << " s at " << c.sampleRateHz;
    }
}

TEST(TapeStopRamp, FactorsAreClampedAndNaNMeansFullSpeed)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case
    {
        double requested, stored;
    };
    // NaN compares false with both limits, so it needs a result of its own: 1.0, not the slowest
    // factor.
    const Case cases[] = {{2.0, 1.0}, {0.0, slowest}, {-1.0, slowest}, {0.5, 0.5}, {nan, 1.0}};
    for (const Case& c : cases)
    {
        TapeStopRamp ramp;
        ramp.setSpeedFactor(c.requested);
        EXPECT_EQ(ramp.advance(), c.stored) << c.requested;

        TapeStopRamp gliding;
        // The first frame of a glide is its start factor, which shows that start() clamps as
        // setSpeedFactor() does.
        gliding.start(c.requested, 0.25, 0.01, tapeStopRateHz);
        EXPECT_DOUBLE_EQ(gliding.advance(), c.stored) << c.requested;
    }
}
