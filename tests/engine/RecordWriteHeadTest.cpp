#include "engine/RecordWriteHead.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

using vorl::RecordWriteHead;

namespace
{
constexpr std::uint32_t writeHeadCapacity = 512;
constexpr double writeHeadRateHz = 48000.0;

struct Rig
{
    std::vector<double> left = std::vector<double>(writeHeadCapacity, 0.0);
    std::vector<double> right = std::vector<double>(writeHeadCapacity, 0.0);
    RecordWriteHead writer;

    Rig(std::uint32_t start, std::uint32_t end)
    {
        writer.setup(left.data(), right.data(), writeHeadCapacity, start, end, writeHeadRateHz);
        writer.setWriteActive(true);
    }

    // One frame following a play head at position moving at rate; returns the indices written.
    std::vector<std::uint32_t> frame(double position, double rate, double in, double keep = 0.0,
                                     double fresh = 1.0, double keepFilterHz = 0.0)
    {
        writer.setCurrentRate(rate);
        writer.writeFrame(position, rate, in, -in, keep, fresh, keepFilterHz);
        std::vector<std::uint32_t> written;
        for (std::uint32_t i = 0; i < writer.writtenCount(); ++i)
            written.push_back(writer.writtenIndex(i));
        return written;
    }
};
} // namespace

TEST(RecordWriteHead, WritesConsecutiveFramesAtThePlayRate)
{
    struct Case
    {
        double rate;
        std::size_t mostPerFrame;
    };
    const Case cases[] = {{1.0, 1}, {-1.0, 1}, {2.0, 2}, {0.5, 1}, {-0.5, 1}, {4.0, 4}, {-2.0, 2}};
    for (const Case& c : cases)
    {
        Rig rig(0, writeHeadCapacity);
        double position = 200.0;
        std::vector<std::uint32_t> all;
        for (int i = 0; i < 4; ++i, position += c.rate) // fill the resampler's ring
            rig.frame(position, c.rate, 1.0);
        for (int i = 0; i < 40; ++i, position += c.rate)
        {
            const std::vector<std::uint32_t> written = rig.frame(position, c.rate, 1.0);
            EXPECT_LE(written.size(), c.mostPerFrame) << "rate " << c.rate;
            all.insert(all.end(), written.begin(), written.end());
        }
        EXPECT_EQ(all.size(), static_cast<std::size_t>(40 * std::abs(c.rate))) << "rate " << c.rate;
        const int direction = c.rate > 0 ? 1 : -1;
        for (std::size_t i = 1; i < all.size(); ++i)
            ASSERT_EQ(static_cast<int>(all[i]) - static_cast<int>(all[i - 1]), direction)
                << "rate " << c.rate;
    }
}

TEST(RecordWriteHead, AtRateOneAndMinusOneTheFrameWrittenIsEightBehind)
{
    for (double rate : {1.0, -1.0})
    {
        Rig rig(0, writeHeadCapacity);
        double position = 300.0;
        for (int i = 0; i < 50; ++i, position += rate)
        {
            const std::vector<std::uint32_t> written = rig.frame(position, rate, i + 1.0);
            ASSERT_EQ(written.size(), 1u);
            EXPECT_EQ(written[0], static_cast<std::uint32_t>(position - 8.0 * rate)) << "rate " << rate;
            // Up to rate 1 the input is written untouched: no filter, no interpolation.
            EXPECT_EQ(rig.left[written[0]], i + 1.0);
            EXPECT_EQ(rig.right[written[0]], -(i + 1.0));
        }
    }
}

TEST(RecordWriteHead, WritesWrapInsideTheWindow)
{
    Rig rig(100, 164);
    // Play position at the window start: 8 behind it is 8 before the window end.
    EXPECT_EQ(rig.frame(100.0, 1.0, 1.0), std::vector<std::uint32_t>{156});
    Rig reverse(100, 164);
    EXPECT_EQ(reverse.frame(160.0, -1.0, 1.0), std::vector<std::uint32_t>{104});
}

TEST(RecordWriteHead, ResamplerProducesRateTimesTheInputFrames)
{
    for (double rate : {0.25, 0.5, 1.0, 1.37, 2.0, 3.3, 4.0})
    {
        Rig rig(0, writeHeadCapacity);
        std::size_t total = 0;
        double position = 0.0;
        for (int i = 0; i < 1000; ++i, position += rate)
            total += rig.frame(position, rate, 0.5).size();
        EXPECT_NEAR(static_cast<double>(total), 1000.0 * rate, 1.0) << "rate " << rate;
    }
}

TEST(RecordWriteHead, AboveRateOneTheInputIsLowPassedBelowTheNewNyquist)
{
    // A 20 kHz sine: written untouched at rate 1, strongly cut at rate 2 (low-pass at 12 kHz).
    for (double rate : {1.0, 2.0})
    {
        Rig rig(0, writeHeadCapacity);
        double position = 0.0;
        double peak = 0.0;
        for (int i = 0; i < 200; ++i, position += rate)
        {
            const double in = std::sin(2.0 * std::numbers::pi * 20000.0 * i / writeHeadRateHz);
            for (std::uint32_t frame : rig.frame(position, rate, in))
                if (i > 50)
                    peak = std::max(peak, std::abs(rig.left[frame]));
        }
        if (rate == 1.0)
            EXPECT_GT(peak, 0.95);
        else
            EXPECT_LT(peak, 0.5);
    }
}

TEST(RecordWriteHead, KeepFilterSmoothsTheKeptMaterialOncePerPass)
{
    Rig rig(0, writeHeadCapacity);
    for (std::uint32_t i = 100; i < writeHeadCapacity; ++i)
        rig.left[i] = rig.right[i] = 1.0;
    const double alpha = 1.0 - std::exp(-2.0 * std::numbers::pi * 1000.0 / writeHeadRateHz);
    for (std::uint32_t i = 50; i < 200; ++i)
        rig.writer.mixedWrite(i, 0.0, 0.0, 1.0, 0.0, 1000.0);
    for (std::uint32_t j = 0; j < 100; ++j)
        EXPECT_NEAR(rig.left[100 + j], 1.0 - std::pow(1.0 - alpha, j + 1.0), 1e-12) << j;
    EXPECT_EQ(rig.left[99], 0.0);

    // Off (0 Hz) passes the old material unchanged.
    Rig plain(0, writeHeadCapacity);
    plain.left[7] = 0.3;
    plain.writer.mixedWrite(7, 1.0, 1.0, 0.5, 0.25, 0.0);
    EXPECT_EQ(plain.left[7], 0.3 * 0.5 + 0.25);
}

// An overdub's pass over a window whose pads hold audio: every frame within a wrap's reach of an edge writes its
// image one length away, past the other edge, as keep x what the image held + new x the input, on both sides and
// in either direction, frame by frame as in a steady run; nothing further out is touched.
TEST(RecordWriteHead, AnOverdubGoesIntoThePadsAsIntoTheWindow)
{
    constexpr std::uint32_t start = 100, end = 300, length = end - start;
    constexpr std::uint32_t reach = 12; // 10 frames of fade at rate 1, and the spline's two
    constexpr double keep = 0.5, fresh = 0.25;
    const auto held = [](std::uint32_t frame) { return 1000.0 + frame; };
    for (const double rate : {1.0, -1.0})
        for (const bool steady : {false, true})
        {
            SCOPED_TRACE(::testing::Message()
                         << "rate " << rate << (steady ? ", steady" : ", frame by frame"));
            Rig rig(start, end);
            for (std::uint32_t k = 0; k < writeHeadCapacity; ++k)
                rig.left[k] = held(k);
            rig.writer.recorded = {0, writeHeadCapacity};
            rig.writer.setFadeFrames(10.0);
            rig.writer.setCurrentRate(rate);
            rig.writer.startRecording(rate, 0.0001, writeHeadRateHz, true);
            // One pass: the write head, 8 frames behind, writes every window frame once.
            std::vector<double> positions, inputs;
            for (std::uint32_t t = 0; t < length; ++t)
            {
                const double behind = rate > 0.0 ? 8.0 + t : -9.0 - t;
                positions.push_back(start + std::fmod(behind + 2.0 * length, static_cast<double>(length)));
                inputs.push_back(1.0 + 0.01 * t);
            }
            if (steady)
                rig.writer.writeSteady(positions.data(), rate, inputs.data(), inputs.data(), length, keep,
                                       fresh, 0.0, true, 0.0001, writeHeadRateHz);
            else
                for (std::uint32_t t = 0; t < length; ++t)
                {
                    rig.writer.writeFrame(positions[t], rate, inputs[t], inputs[t], keep, fresh, 0.0);
                    rig.writer.mirrorFrame(true, keep, fresh, 0.0, 0.0001, writeHeadRateHz);
                }
            // The input each window frame took, found from the frame itself.
            const auto input = [&](std::uint32_t frame)
            { return (rig.left[frame] - keep * held(frame)) / fresh; };
            for (std::uint32_t k = 0; k < reach; ++k)
            {
                EXPECT_DOUBLE_EQ(rig.left[end + k], keep * held(end + k) + fresh * input(start + k)) << k;
                EXPECT_DOUBLE_EQ(rig.left[start - 1 - k],
                                 keep * held(start - 1 - k) + fresh * input(end - 1 - k))
                    << k;
            }
            EXPECT_EQ(rig.left[end + reach], held(end + reach));
            EXPECT_EQ(rig.left[start - 1 - reach], held(start - 1 - reach));
        }
}
