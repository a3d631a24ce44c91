#include "engine/FastTanh.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace
{
// Distance in representable doubles between two finite values of the same sign.
std::uint64_t ulpsApart(double a, double b)
{
    const auto ia = std::bit_cast<std::int64_t>(std::fabs(a));
    const auto ib = std::bit_cast<std::int64_t>(std::fabs(b));
    return static_cast<std::uint64_t>(ia > ib ? ia - ib : ib - ia);
}

TEST(FastTanh, StaysWithinFourUlpsOfTanhAcrossEveryRange)
{
    struct Range
    {
        double from, to;
    };
    // Tiny arguments, the Pade side and the exponential side of the switch at 0.625, and up to saturation.
    const Range ranges[] = {{1e-300, 1e-8}, {1e-8, 0.6}, {0.6, 0.65}, {0.65, 4.0}, {4.0, 23.0}};
    constexpr int steps = 20000;
    for (const Range& range : ranges)
    {
        const double ratio = std::pow(range.to / range.from, 1.0 / steps);
        double x = range.from;
        for (int i = 0; i <= steps; ++i, x *= ratio)
            for (const double signedX : {x, -x})
                ASSERT_LE(ulpsApart(vorl::fastTanh(signedX), std::tanh(signedX)), 4u) << "x = " << signedX;
    }
}

TEST(FastTanh, KeepsSignsLimitsAndNaN)
{
    constexpr double infinity = std::numeric_limits<double>::infinity();
    EXPECT_EQ(std::bit_cast<std::uint64_t>(vorl::fastTanh(0.0)), std::bit_cast<std::uint64_t>(0.0));
    EXPECT_EQ(std::bit_cast<std::uint64_t>(vorl::fastTanh(-0.0)), std::bit_cast<std::uint64_t>(-0.0));
    EXPECT_EQ(vorl::fastTanh(infinity), 1.0);
    EXPECT_EQ(vorl::fastTanh(-infinity), -1.0);
    EXPECT_EQ(vorl::fastTanh(1e6), 1.0);
    EXPECT_TRUE(std::isnan(vorl::fastTanh(std::numeric_limits<double>::quiet_NaN())));
}
// A block with values on both sides of the Pade limit takes the two-sided loop; each value must come out as the
// one-value form gives it, sign, saturation and NaN included.
TEST(FastTanh, BlockWithValuesOnBothSidesMatchesOneValueAtATime)
{
    constexpr double infinity = std::numeric_limits<double>::infinity();
    const double values[] = {0.0,
                             -0.0,
                             1e-300,
                             0.3,
                             -0.624,
                             0.625,
                             -0.625,
                             0.7,
                             -1.5,
                             3.0,
                             -9.9,
                             21.9,
                             22.0,
                             -23.0,
                             1e6,
                             -1e300,
                             infinity,
                             -infinity,
                             std::numeric_limits<double>::quiet_NaN()};
    std::vector<double> block(std::begin(values), std::end(values));
    vorl::fastTanhBlock(block.data(), static_cast<std::uint32_t>(block.size()));
    for (std::size_t i = 0; i < block.size(); ++i)
        EXPECT_EQ(std::bit_cast<std::uint64_t>(block[i]),
                  std::bit_cast<std::uint64_t>(vorl::fastTanh(values[i])))
            << "x = " << values[i];
}
} // namespace
