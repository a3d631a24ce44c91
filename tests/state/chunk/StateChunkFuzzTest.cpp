// Random, mutated and truncated chunks: every one is either refused cleanly or decodes to consistent loops,
// and no size field the bytes cannot back ever turns into a large allocation.

#include "ChunkBytes.h"
#include "state/StateChunk.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <random>
#include <vector>

namespace
{
// Per thread, so allocations of framework threads running beside the test never count.
thread_local std::size_t largestAllocation = 0;

void* trackedAllocate(std::size_t size)
{
    if (size > largestAllocation)
        largestAllocation = size;
    if (void* p = std::malloc(size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}
} // namespace

// Replaced for this test binary only, to see the size of every allocation the decoder asks for.
void* operator new(std::size_t size)
{
    return trackedAllocate(size);
}
void* operator new[](std::size_t size)
{
    return trackedAllocate(size);
}
void operator delete(void* p) noexcept
{
    std::free(p);
}
void operator delete[](void* p) noexcept
{
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept
{
    std::free(p);
}

namespace
{
using vorl::StateChunk;
using vorl::StateChunkError;

std::vector<std::uint8_t> smallValidChunk()
{
    StateChunk chunk;
    chunk.stateJson = "{\"schemaVersion\":5}";
    chunk.gridPatternsJson = "{}";
    chunk.gridTileAssignmentsJson = "[]";
    for (std::uint32_t number : {1u, 2u})
    {
        vorl::LoopAudioSnapshot s;
        s.frameCount = 3;
        s.sampleRateHz = 48000;
        s.sourceSampleRateHz = 48000;
        s.loopEndFrame = 3;
        s.recordedEndFrame = 3;
        s.loopNumber = number;
        s.samples = {0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f};
        chunk.snapshots.push_back(s);
    }
    std::vector<std::uint8_t> bytes(vorl::stateChunkEncodedBytes(chunk));
    EXPECT_EQ(vorl::writeStateChunk(chunk, bytes), StateChunkError::none);
    return bytes;
}

// Decodes one candidate and checks what any answer must satisfy.
void decodeAndCheck(const std::vector<std::uint8_t>& bytes, const char* what, std::size_t iteration)
{
    largestAllocation = 0;
    StateChunk out;
    const auto error = vorl::decodeStateChunk(bytes.data(), bytes.size(), out);
    // Everything decoded is backed by input bytes, so no single request may exceed a small multiple of them.
    ASSERT_LE(largestAllocation, 4 * bytes.size() + 1024) << what << " #" << iteration;
    if (error != StateChunkError::none)
    {
        ASSERT_TRUE(out.stateJson.empty() && out.gridPatternsJson.empty() &&
                    out.gridTileAssignmentsJson.empty() && out.snapshots.empty())
            << what << " #" << iteration << " refused with " << vorl::stateChunkErrorName(error);
        return;
    }
    std::uint64_t sampleBytes = 0;
    for (const auto& s : out.snapshots)
    {
        ASSERT_GE(s.frameCount, 1u) << what << " #" << iteration;
        ASSERT_EQ(s.samples.size(), 2ull * s.frameCount) << what << " #" << iteration;
        sampleBytes += s.samples.size() * sizeof(float);
    }
    ASSERT_LE(sampleBytes, bytes.size()) << what << " #" << iteration;
}
} // namespace

TEST(StateChunkFuzz, EveryTruncationOfAValidChunkIsRefused)
{
    const auto valid = smallValidChunk();
    for (std::size_t length = 0; length < valid.size(); ++length)
    {
        const std::vector<std::uint8_t> cut(valid.begin(),
                                            valid.begin() + static_cast<std::ptrdiff_t>(length));
        StateChunk out;
        EXPECT_NE(vorl::decodeStateChunk(cut.data(), cut.size(), out), StateChunkError::none) << length;
        decodeAndCheck(cut, "truncated", length);
    }
    StateChunk out;
    EXPECT_EQ(vorl::decodeStateChunk(valid.data(), valid.size(), out), StateChunkError::none);
    EXPECT_EQ(out.snapshots.size(), 2u);
}

TEST(StateChunkFuzz, MutatedChunksAreRefusedOrConsistent)
{
    const auto valid = smallValidChunk();
    const std::uint32_t hostile[] = {
        0u, 1u, 2u, 3u, 0x7fffffffu, 0x80000000u, 0xffffffffu, static_cast<std::uint32_t>(valid.size())};
    std::mt19937 random(20240601u);
    auto pick = [&](std::size_t bound)
    { return std::uniform_int_distribution<std::size_t>(0, bound - 1)(random); };

    for (std::size_t iteration = 0; iteration < 20000; ++iteration)
    {
        auto bytes = valid;
        const std::size_t mutations = 1 + pick(4);
        for (std::size_t m = 0; m < mutations && bytes.size() > 4; ++m)
        {
            switch (pick(4))
            {
            case 0: bytes[pick(bytes.size())] = static_cast<std::uint8_t>(pick(256)); break;
            case 1:
            {
                // A hostile value over a length, count or record field.
                const std::size_t at = pick(bytes.size() - 3);
                const std::uint32_t value = hostile[pick(std::size(hostile))];
                for (int k = 0; k < 4; ++k)
                    bytes[at + k] = static_cast<std::uint8_t>(value >> (8 * k));
                break;
            }
            case 2: bytes.erase(bytes.begin() + static_cast<std::ptrdiff_t>(pick(bytes.size()))); break;
            default:
                bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(pick(bytes.size())),
                             static_cast<std::uint8_t>(pick(256)));
                break;
            }
        }
        decodeAndCheck(bytes, "mutated", iteration);
        if (HasFatalFailure())
            return;
    }
}

TEST(StateChunkFuzz, RandomBytesBehindAValidHeaderAreRefusedOrConsistent)
{
    std::mt19937 random(777u);
    for (std::size_t iteration = 0; iteration < 20000; ++iteration)
    {
        vorl::test::ChunkBytes b;
        // Mostly a valid magic and version so the random part reaches the texts and loop records.
        if (iteration % 4 != 0)
            b.header(2 + static_cast<std::uint32_t>(random() % 3));
        const std::size_t tail = random() % 200;
        for (std::size_t i = 0; i < tail; ++i)
            b.u8(static_cast<std::uint8_t>(random() % 8 == 0 ? random() : random() % 4));
        decodeAndCheck(b.bytes, "random", iteration);
        if (HasFatalFailure())
            return;
    }
}
