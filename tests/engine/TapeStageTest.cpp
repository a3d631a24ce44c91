/*
 * Checks the tape stage's setters, its frequency response, envelope timing, saturation symmetry,
 * handling of non-finite samples and block processing. The stage works in place: process
 * overwrites the two samples it is given, so loops here load fresh input for each frame. Stages
 * are prepared first and configured afterwards. They are plain values, and a copy takes the
 * settings along, which the tests use to measure a stage without touching the caller's and to run
 * a twin beside it. Gains come from the shared sine helper, which lets the stage settle before it
 * compares output with input.
 */
#include "SineResponse.h"
#include "TestSignals.h"
#include "engine/TapeStage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

using vorl::TapeStage;
using vorl::test::sineGainDb;

namespace
{
constexpr double tapeRateHz = 48000.0;
constexpr double tapeNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double tapeInfinity = std::numeric_limits<double>::infinity();

TapeStage preparedStage(double sampleRateHz = tapeRateHz)
{
    TapeStage stage;
    stage.prepare(sampleRateHz);
    return stage;
}

// Takes the stage by value, so the measurement runs on a copy. The lambda refers to that one copy,
// which keeps the filter state going from frame to frame.
double gainDb(TapeStage stage, double sineHz, double amplitude, double sampleRateHz = tapeRateHz)
{
    return sineGainDb([&](double& l, double& r) { stage.process(l, r); }, sineHz, sampleRateHz, amplitude);
}
} // namespace

TEST(TapeStage, SettersClampAndNaNFallsBackToTheDefault)
{
    // Being unscoped, the enum streams as a number in the failure message: target 2 is bassHz.
    enum Target
    {
        bias,
        pregain,
        bassHz,
        boostDb,
        bassQ
    };
    struct Case
    {
        Target target;
        double value, expected;
    };
    // Infinity is clamped like any large value, so an infinite boost gives 24, while NaN has no
    // place in the range and yields the default.
    const Case cases[] = {
        {bias, 3.0, 2.0},
        {bias, -3.0, -2.0},
        {bias, tapeNaN, 0.0},
        {pregain, 20.0, 16.0},
        {pregain, -1.0, 0.0},
        {pregain, tapeNaN, 1.0},
        {bassHz, 20.0, 32.70319566257483},
        {bassHz, 300.0, 261.6255653005986},
        {bassHz, tapeNaN, 110.0},
        {boostDb, 30.0, 24.0},
        {boostDb, -5.0, 0.0},
        {boostDb, tapeInfinity, 24.0},
        {boostDb, tapeNaN, 0.0},
        {bassQ, 0.1, 0.25},
        {bassQ, 5.0, 4.0},
        {bassQ, tapeNaN, 0.7071067811865476},
    };
    for (const Case& c : cases)
    {
        TapeStage stage = preparedStage();
        double stored = 0.0;
        switch (c.target)
        {
        // The comma operator finishes the setter before the getter reads the value back.
        case bias: stage.setBias(c.value), stored = stage.getBias(); break;
        case pregain: stage.setPregain(c.value), stored = stage.getPregain(); break;
        case bassHz: stage.setBassFrequencyHz(c.value), stored = stage.getBassFrequencyHz(); break;
        case boostDb: stage.setBassBoostDb(c.value), stored = stage.getBassBoostDb(); break;
        case bassQ: stage.setBassQ(c.value), stored = stage.getBassQ(); break;
        }
        EXPECT_EQ(stored, c.expected) << "target " << c.target << " value " << c.value;
    }
}

TEST(TapeStage, DefaultsPassSmallSignalsAndBlockDcBelowAbout77Hz)
{
    struct Case
    {
        double sampleRateHz, sineHz, expectedDb, toleranceDb;
    };
    // The DC blocker's coefficient is fixed, so its corner moves with the sample rate.
    const Case cases[] = {
        {48000.0, 1000.0, 0.0, 0.05},
        {48000.0, 76.4, -3.0, 0.1},
        {96000.0, 152.8, -3.0, 0.1},
        {48000.0, 10.0, -17.7, 0.3},
    };
    // The amplitude of 0.001 stays in the nearly linear part of the saturation, so the filters
    // alone set the gain.
    for (const Case& c : cases)
        EXPECT_NEAR(gainDb(preparedStage(c.sampleRateHz), c.sineHz, 0.001, c.sampleRateHz), c.expectedDb,
                    c.toleranceDb)
            << c.sineHz << " Hz at " << c.sampleRateHz;

    TapeStage stage = preparedStage();
    double left = 0.0, right = 0.0;
    for (int i = 0; i < 10000; ++i)
    {
        // Reloaded each frame because process has replaced both values with its output; after the
        // loop they hold the last output.
        left = right = 0.5;
        stage.process(left, right);
    }
    EXPECT_NEAR(left, 0.0, 1e-15);
    EXPECT_NEAR(right, 0.0, 1e-15);
}

TEST(TapeStage, BassBoostIsALowShelf)
{
    struct Case
    {
        double boostDb, bassHz, sineHz, expectedDb, toleranceDb;
    };
    // The 30 dB row expects 24 because the setter clamps it. With no boost the shelf has to leave
    // the level alone to within 1e-9 dB.
    const Case cases[] = {
        {12.0, 110.0, 20.0, 12.0, 0.1}, {12.0, 110.0, 10000.0, 0.0, 0.01}, {24.0, 261.6, 20.0, 24.0, 0.1},
        {30.0, 261.6, 20.0, 24.0, 0.1}, {0.0, 110.0, 20.0, 0.0, 1e-9},
    };
    for (const Case& c : cases)
    {
        TapeStage boosted = preparedStage();
        boosted.setBassFrequencyHz(c.bassHz);
        boosted.setBassBoostDb(c.boostDb);
        // Subtracting the default stage cancels the DC blocker, which takes about 12 dB off at 20
        // Hz and would otherwise hide a 12 dB boost. The input is tiny so that 24 dB of gain,
        // about 16 times, still leaves it at 0.0016, well short of saturation.
        const double relativeDb =
            gainDb(boosted, c.sineHz, 0.0001) - gainDb(preparedStage(), c.sineHz, 0.0001);
        EXPECT_NEAR(relativeDb, c.expectedDb, c.toleranceDb) << c.boostDb << " dB at " << c.sineHz << " Hz";
    }
}

TEST(TapeStage, EnvelopeAttacksInOneAndReleasesInTwentyMilliseconds)
{
    struct Case
    {
        double preparedRateHz, effectiveRateHz, pregain, input;
    };
    // Rate 0 has to behave as 48000. In the last row 4.0 times 0.25 is 1.0, so the envelope must
    // follow the level after the pregain.
    const Case cases[] = {
        {48000.0, 48000.0, 1.0, 1.0},
        {96000.0, 96000.0, 1.0, 1.0},
        {0.0, 48000.0, 1.0, 1.0},
        {48000.0, 48000.0, 4.0, 0.25},
    };
    for (const Case& c : cases)
    {
        TapeStage stage = preparedStage(c.preparedRateHz);
        stage.setPregain(c.pregain);
        // One time constant in frames: 48 for the attack and 960 for the release at 48000, twice
        // that at 96000.
        const int attackFrames = static_cast<int>(std::lround(0.001 * c.effectiveRateHz));
        const int releaseFrames = static_cast<int>(std::lround(0.02 * c.effectiveRateHz));
        for (int i = 0; i < attackFrames; ++i)
        {
            // Opposite signs on the two channels: an envelope taken from their plain sum would
            // stay at zero.
            double left = c.input, right = -c.input;
            stage.process(left, right);
        }
        const double attacked = stage.getEnvelope();
        // After one time constant a one-pole follower has covered 1 - 1/e of the way to 1, about
        // 0.632. The release then leaves 1/e of that, about 0.233.
        EXPECT_NEAR(attacked, 1.0 - std::exp(-1.0), 1e-9) << c.preparedRateHz;
        for (int i = 0; i < releaseFrames; ++i)
        {
            double left = 0.0, right = 0.0;
            stage.process(left, right);
        }
        EXPECT_NEAR(stage.getEnvelope(), attacked * std::exp(-1.0), 1e-9) << c.preparedRateHz;
    }
}

TEST(TapeStage, BiasMakesTheSaturationAsymmetric)
{
    struct Case
    {
        double bias;
        int asymmetrySign;
    };
    // A positive bias drives the positive half harder into saturation, so after the DC blocker the negative
    // peaks are the larger ones; a negative bias mirrors that.
    const Case cases[] = {{0.0, 0}, {1.0, -1}, {-1.0, 1}};
    for (const Case& c : cases)
    {
        TapeStage stage = preparedStage();
        stage.setBias(c.bias);
        double highest = -10.0, lowest = 10.0;
        for (int i = 0; i < 48000; ++i)
        {
            double left = std::sin(2.0 * std::numbers::pi * 1000.0 * i / tapeRateHz), right = left;
            stage.process(left, right);
            // Skips the first half second, so the DC blocker's settling does not count towards the
            // peaks.
            if (i < 24000)
                continue;
            highest = std::max(highest, left);
            lowest = std::min(lowest, left);
        }
        // Zero when the peaks mirror each other. Peaks of 0.5 and -0.7 would give -0.2, which the
        // expected sign of -1 turns into a positive 0.2.
        const double asymmetry = highest + lowest;
        if (c.asymmetrySign == 0)
            EXPECT_NEAR(asymmetry, 0.0, 1e-3);
        else
            EXPECT_GT(asymmetry * c.asymmetrySign, 0.05) << c.bias;
    }
}

TEST(TapeStage, NonFiniteSamplesActLikeSilence)
{
    const double poisons[] = {tapeNaN, tapeInfinity, -tapeInfinity};
    for (double poison : poisons)
    {
        TapeStage stage = preparedStage();
        stage.setBias(1.0);
        stage.setPregain(2.0);
        stage.setBassBoostDb(6.0);
        // Copied after the setters, so both stages start with the same settings and state.
        TapeStage reference = stage;
        for (int i = 0; i < 400; ++i)
        {
            const double x = std::sin(0.05 * i);
            // Only the left channel is hit, at frame 100. The right must carry on unchanged, and
            // the 299 frames that follow show whether anything lingers in the left.
            double left = i == 100 ? poison : x, right = x;
            double refLeft = i == 100 ? 0.0 : x, refRight = x;
            stage.process(left, right);
            reference.process(refLeft, refRight);
            ASSERT_EQ(left, refLeft) << poison << " frame " << i;
            ASSERT_EQ(right, refRight) << poison << " frame " << i;
        }
        EXPECT_TRUE(std::isfinite(stage.getEnvelope()));
    }
}

// The voice runs the stage a block at a time (saturations as passes, both channels of the filters as one pair):
// every output sample must be what frame-by-frame processing gives, across blocks, with loud input that drives
// the saturations past their polynomial range, with and without the bass shelf.
TEST(TapeStage, BlockEqualsFrameByFrame)
{
    struct Case
    {
        const char* name;
        double pregain, bias, bassBoostDb;
    };
    const Case cases[] = {
        {"defaults", 1.0, 0.0, 0.0},
        {"driven, biased, bass boost", 6.0, 0.7, 9.0},
        {"driven, negative bias, flat", 3.0, -1.2, 0.0},
    };
    constexpr int frames = 200;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A new stage for each case, so no filter or envelope state carries over from the previous
        // settings.
        TapeStage byFrame = preparedStage();
        byFrame.setPregain(c.pregain);
        byFrame.setBias(c.bias);
        byFrame.setBassBoostDb(c.bassBoostDb);
        EXPECT_TRUE(vorl::test::blockMatchesFrames(byFrame, vorl::test::noise(frames, 11),
                                                   vorl::test::noise(frames, 12)));
    }
}
