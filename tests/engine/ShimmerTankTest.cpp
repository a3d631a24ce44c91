/*
 * Checks the stereo shimmer tank by rendering signals through it and comparing the outputs, often
 * bit for bit between two tanks that should behave alike. A tank is prepared with a sample rate
 * before it processes, and it carries its contents from one render to the next. Some tests depend
 * on that: they fill the tank in one call and judge what comes out in a later one. The render
 * helper feeds one signal to both channels and returns a single channel after checking that the
 * two agree.
 */
#include "TestSignals.h"
#include "engine/ShimmerTank.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <numbers>
#include <vector>

namespace vorl
{
namespace
{
constexpr double shimmerRateHz = 48000.0;
constexpr double shimmerNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double shimmerInfinity = std::numeric_limits<double>::infinity();

// Mono output of the tank for the given input on both channels, in blocks of 128.
std::vector<double> renderShimmer(ShimmerTank& tank, const std::vector<double>& in, double amount)
{
    std::vector<double> left(in.size()), right(in.size());
    for (std::size_t start = 0; start < in.size(); start += 128)
    {
        // The last block is shorter when the length is no multiple of 128: 24000 frames give 187
        // full blocks and one of 64.
        const std::size_t n = std::min<std::size_t>(128, in.size() - start);
        tank.process(in.data() + start, in.data() + start, left.data() + start, right.data() + start, n,
                     amount);
    }
    // This check lets callers judge one channel alone. A NaN in the output fails it too, since NaN
    // is unequal to itself.
    EXPECT_EQ(left, right);
    return left;
}

bool allFinite(const std::vector<double>& samples)
{
    for (double s : samples)
        if (!std::isfinite(s))
            return false;
    return true;
}

TEST(ShimmerTank, StagesAndRingScaleWithTheRate)
{
    struct Case
    {
        double rate;
        std::array<std::int32_t, ShimmerTank::stageCount> lengths;
        std::size_t ring;
    };
    // 192000 is four times 48000, so the stages and the ring grow fourfold: 142 becomes 568 and
    // 32768 becomes 131072. Rate 0 falls back to the 48000 figures. Rate 1 would scale even the
    // longest stage below one frame, so it shows the lower limits of 2 frames a stage and a ring
    // of 1024.
    const Case cases[] = {
        {48000.0, {142, 379, 107, 277, 672, 1800, 4453, 908, 2656, 3163}, 32768},
        {192000.0, {568, 1516, 428, 1108, 2688, 7200, 17812, 3632, 10624, 12652}, 131072},
        {0.0, {142, 379, 107, 277, 672, 1800, 4453, 908, 2656, 3163}, 32768},
        {1.0, {2, 2, 2, 2, 2, 2, 2, 2, 2, 2}, 1024},
    };
    for (const Case& c : cases)
    {
        ShimmerTank tank;
        tank.prepare(c.rate);
        EXPECT_EQ(tank.stageLengths(), c.lengths) << c.rate;
        EXPECT_EQ(tank.ringSize(), c.ring) << c.rate;
    }
}

TEST(ShimmerTank, ResetReplaysTheSameOutputBitForBit)
{
    const std::vector<double> in = test::noise(3 * 48000, 21);
    ShimmerTank tank;
    tank.prepare(shimmerRateHz);
    const std::vector<double> first = renderShimmer(tank, in, 1.5);
    tank.reset();
    // Resetting a tank that has just been reset must change nothing.
    tank.reset();
    const std::vector<double> second = renderShimmer(tank, in, 1.5);
    ShimmerTank other;
    other.prepare(shimmerRateHz);
    const std::vector<double> third = renderShimmer(other, in, 1.5);

    EXPECT_TRUE(test::sameBits(first, second));
    EXPECT_TRUE(test::sameBits(first, third));
    // Two silent renders would match as well, so the middle or the last sample has to be non-zero.
    EXPECT_GT(std::abs(first.back()) + std::abs(first[first.size() / 2]), 0.0);
}

TEST(ShimmerTank, OddArgumentsActLikeTheirSafeCounterparts)
{
    struct Case
    {
        const char* name;
        double rate;
        double amount;
        double equivalentRate;
        double equivalentAmount;
    };
    // An amount of 3 clamps to 2, but infinity counts as invalid, like NaN, and gives 0 instead of
    // the maximum.
    const Case cases[] = {
        {"amount above 2", shimmerRateHz, 3.0, shimmerRateHz, 2.0},
        {"NaN amount", shimmerRateHz, shimmerNaN, shimmerRateHz, 0.0},
        {"infinite amount", shimmerRateHz, shimmerInfinity, shimmerRateHz, 0.0},
        {"negative amount", shimmerRateHz, -1.0, shimmerRateHz, 0.0},
        {"rate 0", 0.0, 1.0, 48000.0, 1.0},
        {"NaN rate", shimmerNaN, 1.0, 48000.0, 1.0},
    };
    const std::vector<double> in = test::noise(48000, 5);
    for (const Case& c : cases)
    {
        ShimmerTank a;
        ShimmerTank b;
        a.prepare(c.rate);
        b.prepare(c.equivalentRate);
        EXPECT_TRUE(test::sameBits(renderShimmer(a, in, c.amount), renderShimmer(b, in, c.equivalentAmount)))
            << c.name;
    }
}

TEST(ShimmerTank, NonFiniteInputCountsAsSilence)
{
    const std::vector<double> in = test::noise(48000, 17);
    for (double bad : {shimmerNaN, shimmerInfinity, -shimmerInfinity})
    {
        std::vector<double> dirty = in;
        std::vector<double> clean = in;
        // The bad sample reaches both channels. The full second is compared, so it may leave no
        // trace in the later output either.
        dirty[1000] = bad;
        clean[1000] = 0.0;
        ShimmerTank a;
        ShimmerTank b;
        a.prepare(shimmerRateHz);
        b.prepare(shimmerRateHz);
        EXPECT_TRUE(test::sameBits(renderShimmer(a, dirty, 2.0), renderShimmer(b, clean, 2.0))) << bad;
    }
}

TEST(ShimmerTank, AmountZeroIsSilentButTheTankKeepsFilling)
{
    ShimmerTank tank;
    tank.prepare(shimmerRateHz);
    const std::vector<double> silent = renderShimmer(tank, test::noise(24000, 3), 0.0);
    for (double s : silent)
        ASSERT_EQ(s, 0.0);
    // This input is all zeros, so whatever sounds now was stored while the amount was 0.
    const std::vector<double> afterwards = renderShimmer(tank, std::vector<double>(4800, 0.0), 1.0);
    double level = 0.0;
    for (double s : afterwards)
        level += s * s;
    EXPECT_GT(level, 0.0);
}

// Correlates the signal with a cosine and a sine at hz, so the result does not depend on the
// tone's phase. It is not scaled by the length: compare only results taken over the same range.
double powerAt(const std::vector<double>& x, std::size_t from, double hz)
{
    double re = 0.0;
    double im = 0.0;
    for (std::size_t i = from; i < x.size(); ++i)
    {
        const double phase = 2.0 * std::numbers::pi * hz * static_cast<double>(i) / shimmerRateHz;
        re += x[i] * std::cos(phase);
        im += x[i] * std::sin(phase);
    }
    return re * re + im * im;
}

TEST(ShimmerTank, ReturnsTheInputAnOctaveUp)
{
    std::vector<double> sine(2 * 48000);
    for (std::size_t i = 0; i < sine.size(); ++i)
        sine[i] = 0.5 * std::sin(2.0 * std::numbers::pi * 500.0 * static_cast<double>(i) / shimmerRateHz);
    ShimmerTank tank;
    tank.prepare(shimmerRateHz);
    const std::vector<double> out = renderShimmer(tank, sine, 1.0);
    // Skips the first second while the tank builds up. The second that remains holds whole cycles
    // of both 500 and 1000 Hz, so neither tone leaks into the other's figure.
    const std::size_t steady = 48000;
    EXPECT_GT(powerAt(out, steady, 1000.0), 10.0 * powerAt(out, steady, 500.0));
}

TEST(ShimmerTank, OverflowNeverLatches)
{
    ShimmerTank tank;
    tank.prepare(shimmerRateHz);
    // Doubling 1e308 exceeds the largest double, about 1.8e308, so the amount or a sum of two
    // samples can overflow.
    const std::vector<double> overflowing = renderShimmer(tank, std::vector<double>(512, 1e308), 2.0);
    // The same tank runs on without a reset, so it has to recover from the overflow by itself.
    const std::vector<double> silence = renderShimmer(tank, std::vector<double>(48000, 0.0), 2.0);
    const std::vector<double> music = renderShimmer(tank, test::noise(24000, 8), 1.0);
    EXPECT_TRUE(allFinite(overflowing));
    EXPECT_TRUE(allFinite(silence));
    EXPECT_TRUE(allFinite(music));
    double level = 0.0;
    for (double s : music)
        level += s * s;
    EXPECT_GT(level, 1.0); // a tank full of NaN would only ever answer 0
}
} // namespace
} // namespace vorl
