/*
 * Tests the table that hands out voice slots, and the lock that lets a position be read while
 * other threads write it. A handle pairs a slot index with a generation; releasing the slot
 * retires that pair, and the next allocation of the same slot gets a new generation, so stale
 * handles are refused by validation, publishing and reading alike. A position is a seconds value
 * and a sample time that have to be read as one pair.
 */
#include "engine/VoiceSlotRegistry.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <limits>
#include <thread>

namespace
{
using vorl::EngineStatus;
using vorl::VoiceHandle;
using vorl::VoiceSlotRegistry;
} // namespace

TEST(VoiceSlotRegistry, AllocatesLowestFreeSlotsUntilFull)
{
    VoiceSlotRegistry registry(16);
    for (std::uint32_t i = 0; i < 16; ++i)
    {
        const auto result = registry.allocate();
        ASSERT_EQ(result.status, EngineStatus::ok);
        EXPECT_EQ(result.handle.index, i);
        EXPECT_EQ(result.handle.generation, 1u);
    }
    const auto full = registry.allocate();
    EXPECT_EQ(full.status, EngineStatus::capacity_exceeded);
    EXPECT_TRUE(vorl::sameVoiceHandle(full.handle, vorl::invalidVoiceHandle));
}

TEST(VoiceSlotRegistry, ReleaseRetiresTheHandleAndReusesTheSlotWithNewGeneration)
{
    VoiceSlotRegistry registry(8);
    VoiceHandle handles[5];
    for (auto& handle : handles)
        handle = registry.allocate().handle;
    const VoiceHandle old = handles[3];

    ASSERT_EQ(registry.release(old), EngineStatus::ok);
    EXPECT_EQ(registry.release(old), EngineStatus::invalid_voice_id);
    EXPECT_EQ(registry.lookup(3).status, EngineStatus::invalid_voice_id);

    // Slots 0 to 2 and 4 are still taken, so the lowest free one is 3, reused ahead of the
    // untouched slot 5.
    const VoiceHandle renewed = registry.allocate().handle;
    EXPECT_EQ(renewed.index, 3u);
    EXPECT_EQ(renewed.generation, 2u);
    EXPECT_FALSE(registry.validate(old));
    EXPECT_EQ(registry.publishPosition(old, 1.0, 5), EngineStatus::invalid_voice_id);
    EXPECT_EQ(registry.readPosition(old).status, EngineStatus::invalid_voice_id);
    EXPECT_TRUE(vorl::sameVoiceHandle(registry.lookup(3).handle, renewed));
}

TEST(VoiceSlotRegistry, HandlesThatNeverNameALoop)
{
    VoiceSlotRegistry registry(4);
    registry.allocate();
    // In order: generation zero, an all-ones index, an index one past the four slots, a slot not
    // yet allocated, and a generation slot 0 has not reached.
    const VoiceHandle invalid[] = {{0, 0}, {0xFFFFFFFFu, 1}, {4, 1}, {1, 1}, {0, 2}};
    for (const VoiceHandle& handle : invalid)
        EXPECT_FALSE(registry.validate(handle)) << handle.index << "/" << handle.generation;
    EXPECT_TRUE(registry.validate({0, 1}));
}

TEST(VoiceSlotRegistry, GenerationSkipsZeroWhenItWraps)
{
    EXPECT_EQ(vorl::nextGeneration(1), 2u);
    EXPECT_EQ(vorl::nextGeneration(0xFFFFFFFEu), 0xFFFFFFFFu);
    // The largest 32-bit value plus one would give 0, which no live handle may carry, so counting
    // resumes at 1.
    EXPECT_EQ(vorl::nextGeneration(0xFFFFFFFFu), 1u);
}

TEST(VoiceSlotRegistry, PublishedPositionsAreReadBackAndNonFiniteOnesRefused)
{
    VoiceSlotRegistry registry(2);
    const VoiceHandle handle = registry.allocate().handle;
    const auto fresh = registry.readPosition(handle);
    EXPECT_EQ(fresh.seconds, 0.0);
    EXPECT_EQ(fresh.sampleTime, 0u);

    ASSERT_EQ(registry.publishPosition(handle, 2.5, 1024), EngineStatus::ok);
    const double refused[] = {std::numeric_limits<double>::infinity(),
                              -std::numeric_limits<double>::infinity(),
                              std::numeric_limits<double>::quiet_NaN()};
    for (double seconds : refused)
        EXPECT_EQ(registry.publishPosition(handle, seconds, 2048), EngineStatus::invalid_argument);
    // The refused calls carried time 2048, so reading 1024 shows that neither half of the pair was
    // touched.
    const auto read = registry.readPosition(handle);
    EXPECT_EQ(read.seconds, 2.5);
    EXPECT_EQ(read.sampleTime, 1024u);

    // A released and reallocated slot starts from zeros again.
    registry.release(handle);
    const auto renewed = registry.readPosition(registry.allocate().handle);
    EXPECT_EQ(renewed.seconds, 0.0);
    EXPECT_EQ(renewed.sampleTime, 0u);
}

// Two writers (the audio thread's block end and a message-thread jump) and a reset race a reader: the reader
// only ever sees pairs that one write made, and nothing is left half-written.
TEST(PositionSeqLock, ConcurrentWritersAndResetNeverTearOrHangReaders)
{
    vorl::PositionSeqLock lock;
    std::atomic<bool> writing{true};
    constexpr std::uint64_t writesPerThread = 20000;
    auto writer = [&lock](std::uint64_t first)
    {
        for (std::uint64_t i = 0; i < writesPerThread; ++i)
        {
            // The writers use separate ranges, 1 to 20000 and 1000000 to 1019999, so halves from
            // two different writes cannot be equal, and these whole numbers are exact as doubles.
            const std::uint64_t value = first + i;
            lock.write(static_cast<double>(value), value); // seconds always equal the sample time
            if (i % 1000 == 0)
                lock.reset();
        }
    };
    // A plain bool is enough: once the reader starts, it alone touches the flag until join, after
    // which the main thread reads it.
    bool consistent = true;
    std::thread reader(
        [&]
        {
            while (writing.load(std::memory_order_acquire))
            {
                const auto position = lock.read();
                consistent = consistent && position.seconds == static_cast<double>(position.sampleTime);
            }
        });
    std::thread first(writer, 1);
    std::thread second(writer, 1'000'000);
    first.join();
    second.join();
    // Cleared after both writers have joined, so the reader races them to the end; left set, the
    // reader's loop would not finish and its join would hang.
    writing.store(false, std::memory_order_release);
    reader.join();

    EXPECT_TRUE(consistent);
    lock.write(3.0, 3);
    EXPECT_EQ(lock.read().sampleTime, 3u); // a read after everything returns at once: the sequence is even
}
