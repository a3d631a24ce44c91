#include "LooperEngine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

namespace
{
using vorl::EngineStatus;
using vorl::LooperEngine;

constexpr double sampleRate = 48000.0;
constexpr std::uint32_t maxBlock = 256;
const double inf = std::numeric_limits<double>::infinity();
const double notANumber = std::numeric_limits<double>::quiet_NaN();
} // namespace

TEST(EngineInput, NonFiniteInputEntersAsSilenceAndLeavesNothingBehind)
{
    auto engine = std::make_unique<LooperEngine>();
    ASSERT_EQ(engine->prepare({sampleRate, 2, maxBlock}), EngineStatus::ok);
    ASSERT_EQ(engine->setDryLevelDb(0.0), EngineStatus::ok);

    std::vector<double> left(64, 0.5), right(64, -0.5), outLeft(64), outRight(64);
    left[3] = notANumber;
    left[10] = inf;
    right[10] = -inf;
    right[20] = 1e308; // finite, but not after +24 dB of input level
    ASSERT_EQ(engine->setInputLevelDb(24.0), EngineStatus::ok);
    ASSERT_EQ(engine->processBlock({left.data(), right.data(), outLeft.data(), outRight.data(), 64}),
              EngineStatus::ok);
    EXPECT_EQ(outLeft[3], 0.0);
    EXPECT_EQ(outLeft[10], 0.0);
    EXPECT_EQ(outRight[10], 0.0);
    EXPECT_EQ(outRight[20], 0.0);
    EXPECT_NEAR(outLeft[4], 0.5 * vorl::dbToGain(24.0), 1e-12);

    const std::vector<double> clean(64, 0.25);
    ASSERT_EQ(engine->processBlock({clean.data(), clean.data(), outLeft.data(), outRight.data(), 64}),
              EngineStatus::ok);
    for (std::uint32_t k = 0; k < 64; ++k)
        ASSERT_NEAR(outLeft[k], 0.25 * vorl::dbToGain(24.0), 1e-12) << k;
}
