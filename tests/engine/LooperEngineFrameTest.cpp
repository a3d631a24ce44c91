/*
 * Checks the engine's behaviour around the loops: preparation, block validation, the input, dry
 * and wet levels with their slews, and the checks on event draining. Most level tests feed a
 * constant 1, so with the input level at 0 dB each output sample is the dry gain at that frame.
 * Calls need a prepared engine, and levels and ramps carry over from one block to the next, so the
 * order of setters and renders within a test matters.
 */
#include "engine/LooperEngine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

namespace
{
using vorl::EngineBlock;
using vorl::EngineConfig;
using vorl::EngineStatus;
using vorl::LooperEngine;

constexpr double frameTestRate = 48000.0;
constexpr std::uint32_t frameTestMaxBlock = 256;
const double frameTestInfinity = std::numeric_limits<double>::infinity();
const double frameTestNaN = std::numeric_limits<double>::quiet_NaN();

struct StereoBuffers
{
    std::vector<double> inLeft, inRight, outLeft, outRight;

    explicit StereoBuffers(std::uint32_t frames)
        : inLeft(frames), inRight(frames), outLeft(frames, 7.0), outRight(frames, 7.0)
    {
        for (std::uint32_t k = 0; k < frames; ++k)
        {
            // Values differ by frame and by channel, so shifted frames or swapped channels would
            // be noticed.
            inLeft[k] = 0.001 * (k + 1);
            inRight[k] = -0.002 * (k + 1);
        }
    }

    EngineBlock block(std::uint32_t frames)
    {
        return {inLeft.data(), inRight.data(), outLeft.data(), outRight.data(), frames};
    }
};

class EngineFrame : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        ASSERT_EQ(engine->prepare({frameTestRate, 4, frameTestMaxBlock}), EngineStatus::ok);
    }

    // Renders frames of a constant input of 1 and returns the left output, one value per frame.
    std::vector<double> renderOnes(std::uint32_t frames)
    {
        std::vector<double> result;
        std::vector<double> ones(frameTestMaxBlock, 1.0), outLeft(frameTestMaxBlock),
            outRight(frameTestMaxBlock);
        while (result.size() < frames)
        {
            // The last block is shortened to fit: 24000 frames become 93 blocks of 256 and one of
            // 192. Element i of the result is frame i + 1 after the call, which explains the
            // odd-looking indices in the ramp test.
            const auto n =
                static_cast<std::uint32_t>(std::min<std::size_t>(frameTestMaxBlock, frames - result.size()));
            EXPECT_EQ(engine->processBlock({ones.data(), ones.data(), outLeft.data(), outRight.data(), n}),
                      EngineStatus::ok);
            result.insert(result.end(), outLeft.begin(), outLeft.begin() + n);
        }
        return result;
    }

    std::unique_ptr<LooperEngine> engine = std::make_unique<LooperEngine>();
};
} // namespace

TEST(EngineLifecycle, UnpreparedEngineAnswersInvalidState)
{
    auto engine = std::make_unique<LooperEngine>();
    StereoBuffers buffers(64);
    EXPECT_EQ(engine->processBlock(buffers.block(64)), EngineStatus::invalid_state);
    EXPECT_EQ(engine->setWetLevelDb(-3.0), EngineStatus::invalid_state);
    EXPECT_EQ(engine->setDryLevelSlew(0.1), EngineStatus::invalid_state);
    const auto level = engine->getInputLevelDb();
    EXPECT_EQ(level.status, EngineStatus::invalid_state);
    EXPECT_EQ(level.value, 0.0);
    vorl::EngineEvent events[4];
    EXPECT_EQ(engine->drainEvents(events, 4).status, EngineStatus::invalid_state);
    EXPECT_EQ(buffers.outLeft[0], 7.0);
}

TEST(EngineLifecycle, PrepareRefusesBadConfigurationsAndKeepsThePreviousOne)
{
    const EngineConfig refused[] = {
        {0.0, 4, 256},     {-48000.0, 4, 256}, {frameTestNaN, 4, 256}, {frameTestInfinity, 4, 256},
        {48000.0, 0, 256}, {48000.0, 4, 0},
    };
    auto engine = std::make_unique<LooperEngine>();
    for (const EngineConfig& config : refused)
        EXPECT_EQ(engine->prepare(config), EngineStatus::invalid_argument) << config.sampleRate;
    // A refused first configuration leaves the engine unprepared, not half set up.
    EXPECT_EQ(engine->getDryLevelDb().status, EngineStatus::invalid_state);

    ASSERT_EQ(engine->prepare({44100.0, 2, 128}), EngineStatus::ok);
    EXPECT_EQ(engine->prepare({48000.0, 0, 512}), EngineStatus::invalid_argument);
    StereoBuffers buffers(129);
    EXPECT_EQ(engine->processBlock(buffers.block(128)), EngineStatus::ok);
    // 129 frames exceed the limit of 128 from the accepted configuration. Had the refused one been
    // stored, its limit of 512 would have let this block through.
    EXPECT_EQ(engine->processBlock(buffers.block(129)), EngineStatus::invalid_argument);
}

TEST_F(EngineFrame, BlocksThatAreRefusedTouchNothing)
{
    StereoBuffers buffers(frameTestMaxBlock + 1);
    // An empty block is valid and does nothing, which the 7.0 check below confirms along with the
    // two refusals.
    EXPECT_EQ(engine->processBlock(buffers.block(0)), EngineStatus::ok);
    EXPECT_EQ(engine->processBlock(buffers.block(frameTestMaxBlock + 1)), EngineStatus::invalid_argument);
    EngineBlock nullOutput = buffers.block(16);
    nullOutput.outputRight = nullptr;
    EXPECT_EQ(engine->processBlock(nullOutput), EngineStatus::null_pointer);
    for (double sample : buffers.outLeft)
        ASSERT_EQ(sample, 7.0);

    EXPECT_EQ(engine->processBlock(buffers.block(frameTestMaxBlock)), EngineStatus::ok);
    // The dry level starts silent, so an accepted block writes zeros up to its last frame and
    // leaves the extra frame alone.
    EXPECT_EQ(buffers.outLeft[frameTestMaxBlock - 1], 0.0);
    EXPECT_EQ(buffers.outLeft[frameTestMaxBlock], 7.0);
}

TEST_F(EngineFrame, WithoutLoopsTheOutputIsTheDryGainedInput)
{
    StereoBuffers buffers(128);
    ASSERT_EQ(engine->processBlock(buffers.block(128)), EngineStatus::ok);
    for (std::uint32_t k = 0; k < 128; ++k)
        ASSERT_EQ(buffers.outLeft[k], 0.0) << "dry level starts silent";

    engine->setDryLevelDb(0.0);
    // This level in dB corresponds to a gain of one half. Converting there and back may cost a
    // rounding step, hence the tiny tolerance below.
    engine->setInputLevelDb(20.0 * std::log10(0.5));
    ASSERT_EQ(engine->processBlock(buffers.block(128)), EngineStatus::ok);
    for (std::uint32_t k = 0; k < 128; ++k)
    {
        ASSERT_NEAR(buffers.outLeft[k], 0.5 * buffers.inLeft[k], 1e-15);
        ASSERT_NEAR(buffers.outRight[k], 0.5 * buffers.inRight[k], 1e-15);
    }

    // In place: the same arrays for input and output.
    std::vector<double> left(buffers.inLeft), right(buffers.inRight);
    // Levels persist from the previous block. Every input sample must be read before the output
    // overwrites it, or the halved value would be processed again.
    ASSERT_EQ(engine->processBlock({left.data(), right.data(), left.data(), right.data(), 128}),
              EngineStatus::ok);
    for (std::uint32_t k = 0; k < 128; ++k)
        ASSERT_NEAR(left[k], 0.5 * buffers.inLeft[k], 1e-15);
}

TEST_F(EngineFrame, LevelSettersClampAndRefuseNaN)
{
    struct Case
    {
        double requested;
        EngineStatus status;
        double stored;
    };
    // The rows run in order on one engine. Levels above 24 dB, infinity included, are clamped to
    // 24, while low ones are kept as given, so -200 is not turned into minus infinity.
    const Case cases[] = {
        {-6.0, EngineStatus::ok, -6.0},
        {30.0, EngineStatus::ok, 24.0},
        {frameTestInfinity, EngineStatus::ok, 24.0},
        {-frameTestInfinity, EngineStatus::ok, -frameTestInfinity},
        {-200.0, EngineStatus::ok, -200.0},
        {frameTestNaN, EngineStatus::invalid_argument, -200.0}, // unchanged from the case before
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(engine->setWetLevelDb(c.requested), c.status) << c.requested;
        const auto level = engine->getWetLevelDb();
        EXPECT_EQ(level.status, EngineStatus::ok);
        EXPECT_EQ(level.value, c.stored) << c.requested;
    }
    EXPECT_EQ(engine->getInputLevelDb().value, 0.0);
    EXPECT_EQ(engine->getDryLevelDb().value, -frameTestInfinity);

    engine->setDryLevelDb(0.0);
    engine->setInputLevelDb(-frameTestInfinity);
    // Minus infinity has to become a gain of exactly zero, hence the exact comparison.
    EXPECT_EQ(renderOnes(4).back(), 0.0);
}

TEST_F(EngineFrame, SlewSettersRefuseNegativeAndNonFiniteTimes)
{
    const double refused[] = {-0.001, frameTestNaN, frameTestInfinity};
    for (double seconds : refused)
    {
        EXPECT_EQ(engine->setInputLevelSlew(seconds), EngineStatus::invalid_argument) << seconds;
        EXPECT_EQ(engine->setDryLevelSlew(seconds), EngineStatus::invalid_argument) << seconds;
        EXPECT_EQ(engine->setWetLevelSlew(seconds), EngineStatus::invalid_argument) << seconds;
    }
    // Nothing changed: a level change still lands at the next frame.
    engine->setDryLevelDb(0.0);
    EXPECT_EQ(renderOnes(1).front(), 1.0);
}

TEST_F(EngineFrame, LevelSlewRampsOverItsLengthAndRestartsFromTheValueReached)
{
    engine->setDryLevelDb(0.0);
    renderOnes(64);
    engine->setDryLevelSlew(0.5); // 24000 frames
    engine->setDryLevelDb(-frameTestInfinity);
    std::vector<double> ramp = renderOnes(24000);
    // The ramp is linear in gain, not in dB: after n frames the gain is 1 - n / 24000, so element
    // 11999, the 12000th frame, reads 0.5. The target is met exactly on frame 24000 and not
    // before.
    EXPECT_NEAR(ramp[11999], 0.5, 1e-9);
    EXPECT_GT(ramp[23998], 0.0);
    EXPECT_EQ(ramp[23999], 0.0);

    engine->setDryLevelDb(0.0);
    ramp = renderOnes(12000); // halfway up
    EXPECT_NEAR(ramp.back(), 0.5, 1e-9);
    engine->setDryLevelSlew(0.25); // 12000 more frames, from 0.5
    ramp = renderOnes(12000);
    // From 0.5 the remaining half is covered in 12000 frames, so 6000 frames in the gain is 0.5 +
    // 0.25 = 0.75.
    EXPECT_NEAR(ramp[5999], 0.75, 1e-9);
    EXPECT_LT(ramp[11998], 1.0);
    EXPECT_EQ(ramp[11999], 1.0);

    engine->setDryLevelSlew(1.0 / frameTestRate); // one sample: no ramp
    engine->setDryLevelDb(-frameTestInfinity);
    EXPECT_EQ(renderOnes(1).front(), 0.0);
}

TEST_F(EngineFrame, WetLevelDoesNotScaleTheDrySignal)
{
    engine->setDryLevelDb(0.0);
    engine->setWetLevelDb(-frameTestInfinity);
    EXPECT_EQ(renderOnes(8).back(), 1.0);
}

TEST_F(EngineFrame, DrainEventsChecksItsArray)
{
    vorl::EngineEvent events[4];
    const auto empty = engine->drainEvents(events, 0);
    EXPECT_EQ(empty.status, EngineStatus::ok);
    EXPECT_EQ(empty.count, 0u);
    // A null array is refused when room for events is claimed.
    const auto null = engine->drainEvents(nullptr, 5);
    EXPECT_EQ(null.status, EngineStatus::null_pointer);
    EXPECT_EQ(engine->drainEvents(events, 4).count, 0u);
}

TEST_F(EngineFrame, PrepareAgainRestoresDefaultLevels)
{
    engine->setDryLevelDb(0.0);
    engine->setInputLevelDb(-12.0);
    engine->setInputLevelSlew(2.0);
    ASSERT_EQ(engine->prepare({frameTestRate, 4, frameTestMaxBlock}), EngineStatus::ok);
    EXPECT_EQ(engine->getDryLevelDb().value, -frameTestInfinity);
    EXPECT_EQ(engine->getInputLevelDb().value, 0.0);
    engine->setDryLevelDb(0.0);
    // Had the -12 dB input level survived, this frame would read about 0.25.
    EXPECT_EQ(renderOnes(1).front(), 1.0); // neither old slew nor old level survived
}
