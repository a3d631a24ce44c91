/*
 * Runs signals through PostFilter, a stereo high-pass and low-pass, and checks its gain, its
 * stored settings and its memories. Gains are measured with sines, while the memory tests compare
 * sample for sample with a second filter whose history is known. Those comparisons are exact, so
 * they hold only if both filters do the same arithmetic from the same state. Each case prepares a
 * new filter, sets it and then feeds it, because memories carry over from one process call to the
 * next.
 */
#include "SineResponse.h"
#include "TestSignals.h"
#include "engine/PostFilter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

using vorl::PostFilter;
using vorl::test::sineGainDb;

namespace
{
constexpr double postFilterRateHz = 48000.0;
constexpr double butterworthQ = 0.7071067811865476;
constexpr double postFilterNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double postFilterInfinity = std::numeric_limits<double>::infinity();

PostFilter preparedFilter(double sampleRateHz = postFilterRateHz)
{
    PostFilter filter;
    filter.prepare(sampleRateHz);
    return filter;
}

// A deterministic noise-like stereo test signal.
std::vector<double> scrambled(int frames)
{
    std::vector<double> out(static_cast<size_t>(frames));
    // The seed is the same on every call, so a shorter signal is the beginning of a longer one:
    // scrambled(200) repeats the first 200 samples of scrambled(300).
    unsigned state = 12345;
    for (double& x : out)
    {
        // Unsigned arithmetic wraps by definition, so the overflow is harmless; with a 32-bit
        // unsigned the next line maps the state to -0.5 .. 0.5.
        state = state * 1664525u + 1013904223u;
        x = static_cast<double>(state) / 4294967295.0 - 0.5;
    }
    return out;
}

// Feeds the input to the left channel and its negative to the right, and keeps only the left
// output. The filter is taken by reference, so its memories stay filled afterwards; some tests
// call this just for that and drop the result.
std::vector<double> runLeft(PostFilter& filter, const std::vector<double>& input)
{
    std::vector<double> out;
    for (double x : input)
    {
        double left = x, right = -x;
        filter.process(left, right);
        out.push_back(left);
    }
    return out;
}
} // namespace

TEST(PostFilter, MagnitudeAtCutoffPassbandAndStopband)
{
    struct Case
    {
        bool lowpass;
        // An octave past the cutoff one Butterworth stage loses 10 log10(1 + 2^4) = 12.3 dB, so
        // two lose 24.6. At the cutoff a stage's gain equals its Q, so Q 2 gives +6.02 dB per
        // stage, 12.04 in all.
        double cutoffHz, q, sineHz, expectedDb, toleranceDb;
    };
    // Two Butterworth stages: -3.01 dB each at the cutoff, 24 dB per octave beyond it.
    const Case cases[] = {
        {true, 1000.0, butterworthQ, 1000.0, -6.02, 0.01},
        {false, 1000.0, butterworthQ, 1000.0, -6.02, 0.01},
        {true, 1000.0, butterworthQ, 100.0, 0.0, 0.01},
        {false, 1000.0, butterworthQ, 10000.0, 0.0, 0.01},
        {true, 1000.0, butterworthQ, 2000.0, -24.6, 0.3},
        {false, 1000.0, butterworthQ, 500.0, -24.6, 0.3},
        {true, 1000.0, 2.0, 1000.0, 2.0 * 20.0 * std::log10(2.0), 0.02},
    };
    for (const Case& c : cases)
    {
        PostFilter filter = preparedFilter();
        if (c.lowpass)
            filter.setLowpass(c.cutoffHz, c.q);
        else
            filter.setHighpass(c.cutoffHz, c.q);
        const double db =
            sineGainDb([&](double& l, double& r) { filter.process(l, r); }, c.sineHz, postFilterRateHz);
        EXPECT_NEAR(db, c.expectedDb, c.toleranceDb) << (c.lowpass ? "low" : "high") << "-pass " << c.cutoffHz
                                                     << " Hz Q " << c.q << " at " << c.sineHz;
    }
}

TEST(PostFilter, SettingsAreClampedAndNaNFallsBackToNeutral)
{
    // Unscoped, so that a failure message can stream the target as a number.
    enum Target
    {
        highpassHz,
        highpassQ,
        lowpassHz,
        lowpassQ
    };
    struct Case
    {
        Target target;
        // The cutoff ceiling is the lower of 18,000 Hz and 0.45 of the sample rate in these cases:
        // 32,000 gives 14,400, while 48,000 would give 21,600 and stays at 18,000. An infinite
        // cutoff is clamped to the nearer limit, but an infinite Q falls back to the Butterworth
        // value instead of going to 10 or 0.1.
        double sampleRateHz, value, expected;
    };
    const Case cases[] = {
        {lowpassHz, 48000.0, 30000.0, 18000.0},
        {lowpassHz, 32000.0, 30000.0, 14400.0},
        {lowpassHz, 48000.0, postFilterNaN, 18000.0},
        {lowpassHz, 48000.0, 5.0, 10.0},
        {highpassHz, 48000.0, postFilterNaN, 10.0},
        {highpassHz, 48000.0, -postFilterInfinity, 10.0},
        {highpassHz, 48000.0, postFilterInfinity, 18000.0},
        {highpassHz, 32000.0, 16000.0, 14400.0},
        {highpassQ, 48000.0, postFilterNaN, butterworthQ},
        {highpassQ, 48000.0, postFilterInfinity, butterworthQ},
        {lowpassQ, 48000.0, -postFilterInfinity, butterworthQ},
        {lowpassQ, 48000.0, 0.01, 0.1},
        {lowpassQ, 48000.0, 20.0, 10.0},
    };
    for (const Case& c : cases)
    {
        PostFilter filter = preparedFilter(c.sampleRateHz);
        // No case expects 0, so a target that the switch did not handle would fail.
        double stored = 0.0;
        switch (c.target)
        {
        // The comma operator finishes the setter before the getter reads the value back.
        case highpassHz: filter.setHighpass(c.value, butterworthQ), stored = filter.getHighpassHz(); break;
        case highpassQ: filter.setHighpass(10.0, c.value), stored = filter.getHighpassQ(); break;
        case lowpassHz: filter.setLowpass(c.value, butterworthQ), stored = filter.getLowpassHz(); break;
        case lowpassQ: filter.setLowpass(18000.0, c.value), stored = filter.getLowpassQ(); break;
        }
        // NaN equals nothing, so a NaN that got through to the stored setting fails here too.
        EXPECT_EQ(stored, c.expected)
            << "target " << c.target << " value " << c.value << " at " << c.sampleRateHz;
    }
}

TEST(PostFilter, NeutralSettingsSkipTheFilterBitExactly)
{
    PostFilter filter = preparedFilter();
    EXPECT_TRUE(filter.isHighpassBypassed());
    EXPECT_TRUE(filter.isLowpassBypassed());
    const std::vector<double> input = scrambled(256);
    EXPECT_EQ(runLeft(filter, input), input);
}

// The 14,400 Hz ceiling at this rate lies below the neutral 18,000 Hz, so the low-pass has to work
// even though nobody set it. The high-pass stays at its neutral 10 Hz.
TEST(PostFilter, LowSampleRateTurnsTheDefaultLowpassOn)
{
    PostFilter filter = preparedFilter(32000.0);
    EXPECT_EQ(filter.getLowpassHz(), 14400.0);
    EXPECT_FALSE(filter.isLowpassBypassed());
    EXPECT_TRUE(filter.isHighpassBypassed());
}

TEST(PostFilter, SwitchingAFilterInClearsAllMemoriesButRetuningDoesNot)
{
    const std::vector<double> warmUp = scrambled(300);
    const std::vector<double> after = scrambled(200);

    // Reference: a filter that starts from silence with the final settings.
    PostFilter fresh = preparedFilter();
    fresh.setLowpass(2000.0, butterworthQ);
    fresh.setHighpass(10.0, 0.7);
    const std::vector<double> expected = runLeft(fresh, after);

    PostFilter switched = preparedFilter();
    switched.setLowpass(2000.0, butterworthQ);
    // Fills the low-pass memories, which would colour the next run if switching the high-pass in
    // did not clear them as well.
    runLeft(switched, warmUp);
    switched.setHighpass(10.0, 0.7); // only the Q moves off neutral: the high-pass comes in
    EXPECT_FALSE(switched.isHighpassBypassed());
    EXPECT_EQ(runLeft(switched, after), expected);

    PostFilter retuned = preparedFilter();
    retuned.setLowpass(2000.0, butterworthQ);
    retuned.setHighpass(10.0, 0.7);
    runLeft(retuned, warmUp);
    retuned.setLowpass(3000.0, 0.5); // both filters stay in: the memories carry on
    PostFilter freshRetuned = preparedFilter();
    freshRetuned.setLowpass(3000.0, 0.5);
    freshRetuned.setHighpass(10.0, 0.7);
    // Settings and input are the same on both sides, so only memories kept from the warm-up can
    // make the outputs differ.
    EXPECT_NE(runLeft(retuned, after), runLeft(freshRetuned, after));
}

// In a recursive filter a NaN held in memory would feed back into every later output. The bad
// frame must come out as zero, and the filter must then go on like a new one.
TEST(PostFilter, NonFiniteSamplesDoNotLatch)
{
    const double poisons[] = {postFilterNaN, postFilterInfinity, -postFilterInfinity};
    const std::vector<double> after = scrambled(100);
    for (double poison : poisons)
    {
        PostFilter filter = preparedFilter();
        filter.setHighpass(200.0, butterworthQ);
        // The high Q makes the low-pass ring, so remains of the warm-up would show in the
        // comparison below.
        filter.setLowpass(3000.0, 8.0);
        runLeft(filter, scrambled(50));
        double left = poison, right = poison;
        filter.process(left, right);
        EXPECT_EQ(left, 0.0) << poison;
        EXPECT_EQ(right, 0.0) << poison;

        PostFilter fresh = preparedFilter();
        fresh.setHighpass(200.0, butterworthQ);
        fresh.setLowpass(3000.0, 8.0);
        EXPECT_EQ(runLeft(filter, after), runLeft(fresh, after)) << poison;
    }
}

// The voice runs the filters a block at a time, both channels as one pair: every output sample and the memories
// left behind must be what frame-by-frame processing gives, a non-finite sample mid-block included.
TEST(PostFilter, BlockEqualsFrameByFrame)
{
    struct Case
    {
        const char* name;
        // The one q is given to both filters.
        double highpassHz, lowpassHz, q;
        int nonFiniteAt; // -1 = none
    };
    const Case cases[] = {
        {"both filters", 80.0, 6000.0, 2.0, -1},
        {"high-pass only", 200.0, PostFilter::neutralLowpassHz, butterworthQ, -1},
        {"low-pass only", PostFilter::neutralHighpassHz, 1500.0, 0.5, -1},
        {"NaN mid-block", 80.0, 6000.0, 2.0, 37},
    };
    constexpr int frames = 150;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        PostFilter byFrame = preparedFilter();
        byFrame.setHighpass(c.highpassHz, c.q);
        byFrame.setLowpass(c.lowpassHz, c.q);
        std::vector<double> left = vorl::test::noise(frames, 3), right = vorl::test::noise(frames, 4);
        // Only the right channel is spoiled, which also checks what the block does to the healthy
        // left channel of that frame.
        if (c.nonFiniteAt >= 0)
            right[static_cast<std::size_t>(c.nonFiniteAt)] = postFilterNaN;
        EXPECT_TRUE(vorl::test::blockMatchesFrames(byFrame, left, right));
    }
}
