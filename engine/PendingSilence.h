#pragma once

#include <array>
#include <cstdint>

namespace vorl
{
// The frames of a loop's buffers that a clear has yet to zero, in chunks of a power of two frames (at least
// minChunkFrames, few enough that maxChunks cover the buffers). Zeroing a whole 60 s buffer pair takes
// milliseconds, so the audio thread zeroes a share a block (zeroShare), the loop window first, and a write
// into a pending chunk zeroes that chunk alone first (zeroChunkOf). Fixed size, no allocation; audio-thread
// state, like the buffers it describes.
class PendingSilence
{
  public:
    static constexpr std::uint32_t maxChunks = 8192;
    static constexpr std::uint32_t minChunkFrames = 1024;

    // Every frame of the buffers pending; zeroing starts at the chunk of firstFrame and goes round.
    void start(double* left, double* right, std::uint32_t capacityFrames, std::uint32_t firstFrame) noexcept;
    // The buffers' contents were replaced: nothing is left to zero.
    void cancel() noexcept;
    bool pending() const noexcept { return pendingChunks != 0; }
    // Before a write reads or replaces frame: its chunk zeroed, if still pending.
    void zeroChunkOf(std::uint32_t frame) noexcept
    {
        if (pendingChunks != 0)
            zeroChunk(frame >> chunkShift);
    }
    // The next pending chunks in order, whole, at most maxFrames frames (one chunk when it is larger).
    void zeroShare(std::uint64_t maxFrames) noexcept;
    void zeroAll() noexcept;

  private:
    static constexpr std::uint32_t minChunkShift = 10;
    static_assert(std::uint32_t{1} << minChunkShift == minChunkFrames);
    bool isPending(std::uint32_t chunk) const noexcept { return (bits[chunk / 64] >> (chunk % 64)) & 1u; }
    // Returns the frames zeroed: 0 when the chunk was not pending.
    std::uint32_t zeroChunk(std::uint32_t chunk) noexcept;

    std::array<std::uint64_t, maxChunks / 64> bits{}; // set while a chunk is pending
    double* left = nullptr;
    double* right = nullptr;
    std::uint32_t capacity = 0;
    std::uint32_t chunkShift = minChunkShift;
    std::uint32_t chunkCount = 0;
    std::uint32_t nextChunk = 0;
    std::uint32_t pendingChunks = 0;
};
} // namespace vorl
