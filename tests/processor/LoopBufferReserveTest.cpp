// The reserve of loop buffers: the buffers of loops taken away come back zeroed, as spares for the next loops of
// their length, instead of going back to the system while audio plays.
#include "processor/LoopBufferReserve.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <thread>
#include <vector>

namespace vorl::test
{
namespace
{
LoopBuffers pairOf(std::uint32_t frames, double value)
{
    LoopBuffers pair;
    pair.left.assign(frames, value);
    pair.right.assign(frames, -value);
    return pair;
}

// The reserve zeroes on a thread of its own: until it has, take finds nothing (bounded).
std::optional<LoopBuffers> takeWhenReady(LoopBufferReserve& reserve, std::uint32_t frames)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline)
    {
        if (auto taken = reserve.take(frames))
            return taken;
        std::this_thread::yield();
    }
    return std::nullopt;
}

bool zero(const LoopBuffers& pair)
{
    const auto isZero = [](double v) { return v == 0.0; };
    return std::all_of(pair.left.begin(), pair.left.end(), isZero) &&
           std::all_of(pair.right.begin(), pair.right.end(), isZero);
}

TEST(LoopBufferReserve, BuffersOfLoopsTakenAwayComeBackZeroedForLoopsOfTheirLength)
{
    LoopBufferReserve reserve;
    auto first = pairOf(4096, 0.5);
    auto other = pairOf(1000, 0.25);
    const double* firstMemory = first.left.data();
    std::vector<LoopBuffers> released;
    released.push_back(std::move(first));
    released.push_back(std::move(other));
    reserve.release(std::move(released));

    const auto taken = takeWhenReady(reserve, 4096);
    ASSERT_TRUE(taken.has_value());
    EXPECT_EQ(taken->left.data(), firstMemory) << "the same memory, not new";
    EXPECT_EQ(taken->left.size(), 4096u);
    EXPECT_TRUE(zero(*taken));
    EXPECT_FALSE(reserve.take(4096).has_value()) << "one pair of that length was released";

    // Given back to the system once no audio runs: nothing is kept.
    ASSERT_TRUE(takeWhenReady(reserve, 1000).has_value());
    reserve.release({pairOf(2048, 1.0)});
    ASSERT_TRUE(takeWhenReady(reserve, 2048).has_value());
    reserve.release({pairOf(512, 1.0)});
    const auto keptSpare = takeWhenReady(reserve, 512);
    ASSERT_TRUE(keptSpare.has_value());
    reserve.giveBack(LoopBuffers(*keptSpare)); // the ready pair
    reserve.giveBack(LoopBuffers(*keptSpare)); // a spare
    reserve.freeSpares();
    EXPECT_TRUE(reserve.take(512).has_value()) << "the ready pair stays";
    EXPECT_FALSE(reserve.take(512).has_value()) << "the spare went";
}
} // namespace
} // namespace vorl::test
