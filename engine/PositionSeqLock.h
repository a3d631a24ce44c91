#pragma once

#include <atomic>
#include <cstdint>

namespace vorl
{
struct PublishedPosition
{
    double seconds = 0.0;
    std::uint64_t sampleTime = 0; // engine sample clock at which the position holds
};

// One loop's published play position. Any thread reads without blocking the writer and never sees a pair from
// two writes. Writers may come from the audio and the message thread at once: each claims the sequence by
// moving it from even to odd, so a second writer (or a reset) waits the two stores of the first instead of
// leaving the sequence odd.
class PositionSeqLock
{
  public:
    void write(double seconds, std::uint64_t sampleTime) noexcept;
    PublishedPosition read() const noexcept;
    void reset() noexcept { write(0.0, 0); }

  private:
    std::atomic<std::uint64_t> sequence{0}; // odd while a write is in progress
    std::atomic<double> seconds{0.0};
    std::atomic<std::uint64_t> sampleTime{0};
};
} // namespace vorl
