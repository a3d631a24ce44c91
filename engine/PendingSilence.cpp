/*
 * Spreads the zeroing of a buffer pair over many calls, with one bit per chunk still to do. Shares
 * go round from a chosen chunk, while single chunks can be zeroed out of turn. Both end in
 * zeroChunk, which clears the bit and lowers the count together, so a count of zero means that no
 * bit is set.
 */
#include "engine/PendingSilence.h"

#include <algorithm>
#include <limits>

namespace vorl
{
void PendingSilence::start(double* leftBuffer, double* rightBuffer, std::uint32_t capacityFrames,
                           std::uint32_t firstFrame) noexcept
{
    // Old bits must go first, as the new buffers may have fewer chunks.
    cancel();
    if (leftBuffer == nullptr || rightBuffer == nullptr || capacityFrames == 0)
        return;
    left = leftBuffer;
    right = rightBuffer;
    capacity = capacityFrames;
    chunkShift = minChunkShift;
    // Chunks double until they fit: 10,000,000 frames make 9766 chunks of 1024, too many, so 4883
    // of 2048.
    while (((std::uint64_t{capacity} + (std::uint64_t{1} << chunkShift) - 1) >> chunkShift) > maxChunks)
        ++chunkShift;
    chunkCount = static_cast<std::uint32_t>(
        (std::uint64_t{capacity} + (std::uint64_t{1} << chunkShift) - 1) >> chunkShift);
    for (std::uint32_t chunk = 0; chunk < chunkCount; ++chunk)
        bits[chunk / 64] |= std::uint64_t{1} << (chunk % 64);
    pendingChunks = chunkCount;
    nextChunk = std::min(firstFrame, capacity - 1) >> chunkShift;
}

void PendingSilence::cancel() noexcept
{
    if (pendingChunks == 0)
        return;
    bits.fill(0);
    pendingChunks = 0;
}

std::uint32_t PendingSilence::zeroChunk(std::uint32_t chunk) noexcept
{
    if (chunk >= chunkCount || !isPending(chunk))
        return 0;
    const std::uint32_t from = chunk << chunkShift;
    // The last chunk may be short; the sum is 64-bit because it can pass the 32-bit range.
    const std::uint32_t to = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(capacity, std::uint64_t{from} + (std::uint64_t{1} << chunkShift)));
    std::fill(left + from, left + to, 0.0);
    std::fill(right + from, right + to, 0.0);
    bits[chunk / 64] &= ~(std::uint64_t{1} << (chunk % 64));
    --pendingChunks;
    return to - from;
}

void PendingSilence::zeroShare(std::uint64_t maxFrames) noexcept
{
    std::uint64_t zeroed = 0;
    while (pendingChunks != 0)
    {
        if (isPending(nextChunk))
        {
            const std::uint64_t chunkFrames = std::min<std::uint64_t>(
                std::uint64_t{1} << chunkShift, capacity - (std::uint64_t{nextChunk} << chunkShift));
            // The first chunk is zeroed even above maxFrames, so a call always gets on. With 2500
            // and chunks of 1024, two are done and nextChunk waits at the third.
            if (zeroed != 0 && zeroed + chunkFrames > maxFrames)
                return;
            zeroed += zeroChunk(nextChunk);
        }
        nextChunk = nextChunk + 1 == chunkCount ? 0 : nextChunk + 1;
    }
}

void PendingSilence::zeroAll() noexcept
{
    zeroShare(std::numeric_limits<std::uint64_t>::max());
}
} // namespace vorl
