/*
 * Checks the arithmetic that turns recording settings into numbers: a threshold into a gain and an
 * onset frame, a length into frames, a finished take into a trimmed window, a quantize mode into a
 * fraction. The tests share no state, and most of them run a table of literals through a loop.
 */
#include "controls/LengthQuantize.h"
#include "controls/RecordingRules.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace vorl
{
namespace
{
// Only -120 dB and below count as off. From there up to -100 dB the threshold is active with gain
// exactly 0, where 10^(-100/20) would give 0.00001. -20 dB gives 0.1, and 6 dB is capped at 1.
TEST(RecordThreshold, FloorIsOffAndQuietSettingsTakeAnySample)
{
    struct Case
    {
        double dB;
        bool active;
        double gain;
    };
    const Case cases[] = {
        {-120.0, false, 0.0}, {-119.9999, true, 0.0}, {-110.0, true, 0.0}, {-100.0, true, 0.0},
        {-20.0, true, 0.1},   {0.0, true, 1.0},       {6.0, true, 1.0},    {-300.0, false, 0.0},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(isRecordThresholdActive(c.dB), c.active) << c.dB;
        EXPECT_NEAR(recordThresholdGain(c.dB), c.gain, 1e-12) << c.dB;
    }
}

// With threshold 0.1, frame 1 (0.05) is too quiet and frame 2 counts by its magnitude, 0.2.
// Threshold 0 accepts silence at frame 0, but zero frames still give -1.
TEST(RecordThreshold, OnsetIsTheFirstFrameEitherChannelReaches)
{
    const std::vector<float> left{0.0f, 0.05f, -0.2f, 0.9f};
    const std::vector<float> right{0.0f, 0.0f, 0.0f, 0.0f};
    EXPECT_EQ(findInputOnset(left.data(), right.data(), 4, 0.1), 2);
    EXPECT_EQ(findInputOnset(right.data(), left.data(), 4, 0.1), 2);
    EXPECT_EQ(findInputOnset(left.data(), left.data(), 4, 0.95), -1);
    EXPECT_EQ(findInputOnset(right.data(), right.data(), 4, 0.0), 0);
    EXPECT_EQ(findInputOnset(left.data(), right.data(), 0, 0.0), -1);
}

// The rate counts by magnitude: 60 s at -2 lasts 30 s, or 1,440,000 frames. A zero or NaN rate
// acts as 1, a zero, negative or infinite length gives one frame, and 1e300 saturates.
TEST(RecordingLength, WindowLengthAtThePlayRate)
{
    struct Case
    {
        double length;
        double rate;
        std::uint64_t frames;
    };
    const Case cases[] = {
        {60.0, -2.0, 30 * 48000},
        {60.0, NAN, 60 * 48000},
        {60.0, 0.0, 60 * 48000},
        {0.0, 1.0, 1},
        {-5.0, 1.0, 1},
        {INFINITY, 1.0, 1},
        {1e300, 1.0, std::numeric_limits<std::uint64_t>::max() - 1},
        {1.5, 0.5, 3 * 48000},
    };
    for (const auto& c : cases)
        EXPECT_EQ(recordingLengthFrames(c.length, c.rate, 48000.0), c.frames) << c.length << " " << c.rate;
}

// At least one sample (u) must remain: a stop at the onset ends at 12 + u, and an onset at the
// window's end moves back to 70 - u. A one-sample window cannot shrink, so no window comes back.
TEST(RecordingTruncation, KeepsWhatWasRecordedInsideTheWindow)
{
    const double u = 1.0 / 48000.0;
    struct Case
    {
        const char* name;
        WindowSeconds window;
        double onset;
        double stop;
        bool shrinks;
        WindowSeconds expected;
    };
    const Case cases[] = {
        {"onset to stop", {10.0, 70.0}, 12.0, 15.5, true, {12.0, 15.5}},
        {"onset before the window", {10.0, 70.0}, 4.0, 15.5, true, {10.0, 15.5}},
        {"stop at the onset", {10.0, 70.0}, 12.0, 12.0, true, {12.0, 12.0 + u}},
        {"onset at the window end", {10.0, 70.0}, 70.0, 80.0, true, {70.0 - u, 70.0}},
        {"window of one sample", {10.0, 10.0 + u}, 10.0, 10.0, false, {}},
    };
    for (const auto& c : cases)
    {
        const auto window = truncatedRecordingWindow(c.window, c.onset, c.stop, 48000.0);
        ASSERT_EQ(window.has_value(), c.shrinks) << c.name;
        if (!window)
            continue;
        EXPECT_DOUBLE_EQ(window->startSeconds, c.expected.startSeconds) << c.name;
        EXPECT_DOUBLE_EQ(window->endSeconds, c.expected.endSeconds) << c.name;
    }
}

// The tested modes fit a factor that doubles per step, from 1/32 at mode 1 to a whole bar at mode
// 6. Modes on either side of the range, -1 and 7, fall back to factor 0.
TEST(LengthQuantize, ModesNameTheirFractionOfABar)
{
    struct Case
    {
        int mode;
        double factor;
        std::string name;
    };
    const Case cases[] = {{0, 0.0, "UNQUANTIZED"}, {1, 1.0 / 32, "1/32"},   {4, 0.25, "1/4"},
                          {6, 1.0, "1"},           {7, 0.0, "UNQUANTIZED"}, {-1, 0.0, "UNQUANTIZED"}};
    for (const auto& c : cases)
    {
        EXPECT_DOUBLE_EQ(lengthQuantizeFactor(c.mode), c.factor) << c.mode;
        EXPECT_EQ(lengthQuantizeName(c.mode), c.name) << c.mode;
    }
    EXPECT_STREQ(rateScaleName(1), "Major scale");
    EXPECT_STREQ(rateScaleName(3), "Music Interval");
    EXPECT_STREQ(rateScaleName(4), "0.1 semitone");
}
} // namespace
} // namespace vorl
