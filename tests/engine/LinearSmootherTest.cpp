/*
 * Checks a decibel conversion and a smoother that moves a value to its target in equal steps over
 * a set number of samples. Setting a target starts a ramp from the value reached so far; step
 * moves one sample, advance many. The last sample of a ramp lands exactly on the target.
 */
#include "engine/LinearSmoother.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace
{
using vorl::LinearSmoother;

// At a sample rate of 1.0 a time in seconds equals a count of samples, so the ramp gets exactly
// the length asked for.
LinearSmoother smootherWithRamp(double from, std::uint32_t rampSamples)
{
    LinearSmoother smoother;
    smoother.reset(from);
    smoother.setRampTime(static_cast<double>(rampSamples), 1.0);
    return smoother;
}
} // namespace

TEST(DbToGain, KnownLevels)
{
    const double inf = std::numeric_limits<double>::infinity();
    // Gain is 10^(dB/20): 24 dB gives 10^1.2, about 15.85, and minus infinity gives 0.
    const std::pair<double, double> cases[] = {
        {-inf, 0.0}, {0.0, 1.0}, {20.0, 10.0}, {-40.0, 0.01}, {24.0, 15.848931924611133}};
    for (const auto& [db, gain] : cases)
        EXPECT_NEAR(vorl::dbToGain(db), gain, 1e-12) << db;
}

TEST(LinearSmoother, RampIsLinearAndLandsExactlyOnTargetAfterRampLength)
{
    LinearSmoother smoother = smootherWithRamp(0.0, 4);
    smoother.setTarget(1.0);
    const double expected[] = {0.25, 0.5, 0.75, 1.0, 1.0};
    for (double value : expected)
        EXPECT_DOUBLE_EQ(smoother.step(), value);
    EXPECT_EQ(smoother.current, 1.0);
}

TEST(LinearSmoother, NewTargetMidRampStartsFromReachedValueOverFullLength)
{
    LinearSmoother smoother = smootherWithRamp(0.0, 4);
    smoother.setTarget(1.0);
    smoother.step();
    smoother.step(); // at 0.5
    smoother.setTarget(0.0);
    // The new ramp spreads the remaining 0.5 over the full 4 samples, 0.125 a step, not over the 2
    // samples the old ramp had left.
    const double expected[] = {0.375, 0.25, 0.125, 0.0};
    for (double value : expected)
        EXPECT_DOUBLE_EQ(smoother.step(), value);
}

TEST(LinearSmoother, NewRampTimeHalfwayRestartsFromReachedValue)
{
    constexpr double sampleRate = 48000.0;
    LinearSmoother smoother;
    smoother.reset(0.0);
    smoother.setRampTime(0.5, sampleRate);
    smoother.setTarget(1.0);
    EXPECT_EQ(smoother.rampLength, 24000u);
    for (int i = 0; i < 12000; ++i)
        smoother.step();
    EXPECT_NEAR(smoother.current, 0.5, 1e-9);

    smoother.setRampTime(0.25, sampleRate); // 12000 samples from 0.5 to 1
    for (int i = 0; i < 6000; ++i)
        smoother.step();
    EXPECT_NEAR(smoother.current, 0.75, 1e-9);
    for (int i = 0; i < 5999; ++i)
        smoother.step();
    EXPECT_LT(smoother.current, 1.0);
    EXPECT_EQ(smoother.step(), 1.0);
}

TEST(LinearSmoother, RampTimeToSampleCount)
{
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    constexpr std::uint32_t largest = std::numeric_limits<std::uint32_t>::max();
    struct Case
    {
        double seconds;
        double sampleRate;
        std::uint32_t rampLength;
    };
    // The count is never below 1, even for NaN or a zero rate. At the other end, 1.0e6 s at 48000
    // is 4.8e10 samples, beyond 32 bits, and is held at the largest count.
    const Case cases[] = {
        {0.5, 48000.0, 24000},
        {1.5 / 48000.0, 48000.0, 2}, // halves round away from zero
        {1.0 / 48000.0, 48000.0, 1},
        {0.0, 48000.0, 1},
        {-1.0, 48000.0, 1},
        {nan, 48000.0, 1},
        {1.0, 0.0, 1},
        {1.0e6, 48000.0, largest}, // would wrap a 32-bit count
        {inf, 48000.0, largest},
    };
    for (const Case& c : cases)
    {
        LinearSmoother smoother;
        smoother.setRampTime(c.seconds, c.sampleRate);
        EXPECT_EQ(smoother.rampLength, c.rampLength) << c.seconds << " s at " << c.sampleRate;
    }
}

TEST(LinearSmoother, SingleSampleRampChangesAtNextStep)
{
    LinearSmoother smoother = smootherWithRamp(2.0, 6);
    smoother.setTarget(4.0);
    smoother.step();
    smoother.setRampTime(0.0, 48000.0); // drops the ramp in progress
    // A one-sample length finishes at once: current is already 4.0 with no step in between, where
    // a longer time restarts the ramp from the value reached.
    EXPECT_EQ(smoother.current, 4.0);
    smoother.setTarget(-1.0);
    EXPECT_EQ(smoother.step(), -1.0);
}

TEST(LinearSmoother, AdvanceByManySamplesMatchesSteppingAndSnapsAtRampEnd)
{
    LinearSmoother stepped = smootherWithRamp(0.0, 10);
    LinearSmoother advanced = stepped;
    stepped.setTarget(1.0);
    advanced.setTarget(1.0);
    for (int i = 0; i < 3; ++i)
        stepped.step();
    // Adding a tenth three times may round differently from one jump of three samples, hence the
    // tolerance.
    EXPECT_NEAR(advanced.advance(3), stepped.current, 1e-15);
    EXPECT_EQ(advanced.advance(0), advanced.current);
    EXPECT_EQ(advanced.advance(7), 1.0); // exactly the remaining samples
    advanced.setTarget(0.0);
    // 100 samples exceed the 10-sample ramp; the value stops at the target and does not overshoot.
    EXPECT_EQ(advanced.advance(100), 0.0);
}
