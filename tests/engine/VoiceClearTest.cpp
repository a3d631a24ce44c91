#include "VoiceRig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

namespace vorl::testing
{
namespace
{
// Buffers of about 8 s, so that a clear takes some blocks to zero them.
constexpr std::uint32_t capacity = 400000;

void fillWithOldAudio(VoiceRig& rig)
{
    for (std::uint32_t k = 0; k < capacity; ++k)
    {
        rig.left[k] = 0.5 * std::sin(0.0577 * k + 0.1);
        rig.right[k] = -rig.left[k];
    }
}

std::size_t zeroFrames(const VoiceRig& rig)
{
    std::size_t count = 0;
    for (std::uint32_t k = 0; k < capacity; ++k)
        count += rig.left[k] == 0.0 && rig.right[k] == 0.0 ? 1 : 0;
    return count;
}

double loudest(const std::vector<double>& output, std::size_t from)
{
    double peak = 0.0;
    for (std::size_t k = from; k < output.size(); ++k)
        peak = std::max(peak, std::abs(output[k]));
    return peak;
}

// The play head sits near the window's end, where the zeroing, which starts at the window's start, comes last.
// The output stage's filters ring out for some milliseconds once the heads fall silent, as after any stop.
TEST(VoiceClear, ZeroesTheBuffersAShareABlockWindowFirstAndIsSilentMeanwhile)
{
    for (const std::uint32_t block : {64u, 512u})
    {
        SCOPED_TRACE(block);
        VoiceRig rig(capacity, 50000, 390000);
        fillWithOldAudio(rig);
        const std::size_t zeroBefore = zeroFrames(rig);
        rig.voice->setPlaybackEnabled(true);
        ASSERT_EQ(rig.voice->jumpToFrame(380000.0, 1.0), EngineStatus::ok);
        rig.render(4 * block, block);
        ASSERT_GT(loudest(rig.outLeft, block), 0.2) << "the old audio plays";

        ASSERT_EQ(rig.voice->clearAudio(), EngineStatus::ok);
        const std::size_t clearedFrom = rig.outLeft.size();
        rig.render(block, block);
        const std::size_t share = 256 * block;
        EXPECT_LE(zeroFrames(rig) - zeroBefore, share) << "one block zeroes one share";
        EXPECT_EQ(rig.left[50000], 0.0) << "the window first";

        const std::size_t blocks = (capacity + share - 1) / share;
        rig.render((blocks - 1) * block, block);
        EXPECT_EQ(zeroFrames(rig), capacity);
        constexpr std::size_t ringFrames = 512;
        EXPECT_LT(loudest(rig.outLeft, clearedFrom + ringFrames), 1e-3);
        EXPECT_LT(loudest(rig.outRight, clearedFrom + ringFrames), 1e-3);
        EXPECT_FALSE(rig.voice->getWriteMark() & 1u) << "zeroing done, nothing writes";
    }
}

// The head records where the zeroing comes late: what it records keeps the input alone and is never zeroed.
TEST(VoiceClear, ATakeRecordedWhileTheBuffersAreZeroedStaysWithNoOldAudio)
{
    VoiceRig rig(capacity, 0, 390000);
    fillWithOldAudio(rig);
    rig.input = [](std::uint64_t) { return 0.25; };
    rig.voice->values().setRecordKeepGain(1.0); // an overdub keeps what it finds
    rig.voice->values().setRecordNewGain(1.0);
    ASSERT_EQ(rig.voice->jumpToFrame(385000.0, 1.0), EngineStatus::ok);
    rig.voice->setPlaybackEnabled(true);
    rig.voice->setRecordEnabled(true);
    ASSERT_EQ(rig.voice->clearAudio(), EngineStatus::ok);
    constexpr std::uint32_t recordedFrames = 2560; // past the end of the zeroing at 64-frame blocks
    rig.render(recordedFrames, 64);

    std::uint32_t first = capacity;
    std::uint32_t last = 0;
    for (std::uint32_t k = 0; k < capacity; ++k)
    {
        if (rig.left[k] != 0.0)
        {
            first = std::min(first, k);
            last = k;
        }
    }
    ASSERT_LT(first, last);
    EXPECT_GE(last - first + 1, recordedFrames - 16) << "the whole take, from " << first;
    for (std::uint32_t k = first; k <= last; ++k)
    {
        ASSERT_GT(rig.left[k], 0.0) << k;
        ASSERT_LE(rig.left[k], 0.25) << k;
        ASSERT_EQ(rig.right[k], -rig.left[k]) << k;
    }
    EXPECT_EQ(rig.left[last - 100], 0.25) << "past the take's fade in, the input as it came";
    EXPECT_EQ(zeroFrames(rig), capacity - (last - first + 1)) << "everything else zero";
}

// A load replaces the buffers' contents: nothing of it may be zeroed by the clear that was under way. The
// window starts late, so the zeroing reaches frame 0 last.
TEST(VoiceClear, AudioLoadedOrAdoptedWhileTheBuffersAreZeroedStays)
{
    constexpr std::uint32_t loaded = 1000;
    const std::vector<double> take(loaded, 0.25);
    struct Case
    {
        const char* name;
        std::function<EngineStatus(VoiceRig&)> place;
    };
    const Case cases[] = {
        {"load", [&](VoiceRig& rig) { return rig.voice->loadAudio(take.data(), take.data(), loaded); }},
        {"adopt",
         [&](VoiceRig& rig)
         {
             // The caller leaves silence past the audio it adopts.
             std::fill(rig.left.begin(), rig.left.end(), 0.0);
             std::fill(rig.right.begin(), rig.right.end(), 0.0);
             std::copy(take.begin(), take.end(), rig.left.begin());
             std::copy(take.begin(), take.end(), rig.right.begin());
             return rig.voice->adoptAudio(loaded);
         }},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        VoiceRig rig(capacity, 100000, 200000);
        fillWithOldAudio(rig);
        ASSERT_EQ(rig.voice->clearAudio(), EngineStatus::ok);
        rig.render(64, 64);
        ASSERT_EQ(c.place(rig), EngineStatus::ok);
        rig.render(64 * 20, 64);
        for (std::uint32_t k = 0; k < capacity; ++k)
        {
            const double expected = k < loaded ? 0.25 : 0.0;
            ASSERT_EQ(rig.left[k], expected) << k;
            ASSERT_EQ(rig.right[k], expected) << k;
        }
    }
}
} // namespace
} // namespace vorl::testing
