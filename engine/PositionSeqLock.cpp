/*
 * Publishes a position and its sample time as one pair: write makes a counter odd, stores both
 * values and makes it even again, while read retries until the same even count brackets both
 * loads.
 */
#include "engine/PositionSeqLock.h"

namespace vorl
{
void PositionSeqLock::write(double newSeconds, std::uint64_t newSampleTime) noexcept
{
    std::uint64_t expected = sequence.load(std::memory_order_relaxed);
    for (;;)
    {
        if ((expected & 1u) != 0)
        {
            expected = sequence.load(std::memory_order_relaxed);
            continue;
        }
        // A failed exchange, even a spurious one, puts the current count into expected, so the
        // loop tests its parity afresh.
        if (sequence.compare_exchange_weak(expected, expected + 1, std::memory_order_seq_cst))
            break;
    }
    sampleTime.exchange(newSampleTime, std::memory_order_seq_cst);
    seconds.exchange(newSeconds, std::memory_order_seq_cst);
    sequence.fetch_add(1, std::memory_order_seq_cst);
}

PublishedPosition PositionSeqLock::read() const noexcept
{
    for (;;)
    {
        const std::uint64_t before = sequence.load(std::memory_order_seq_cst);
        if ((before & 1u) != 0)
            continue;
        PublishedPosition position;
        position.sampleTime = sampleTime.load(std::memory_order_seq_cst);
        position.seconds = seconds.load(std::memory_order_seq_cst);
        // A count gone from 6 to 8 means a write came between, and the pair is dropped.
        if (sequence.load(std::memory_order_seq_cst) == before)
            return position;
    }
}
} // namespace vorl
