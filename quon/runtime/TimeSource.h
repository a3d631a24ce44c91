#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>

namespace quon
{
// Reads a monotonic clock in nanoseconds (arbitrary epoch). Injected so that tests drive time themselves.
using TimeSource = std::function<std::int64_t()>;

inline std::int64_t steadyNanoseconds() noexcept
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

inline constexpr double nanosecondsPerSecond = 1'000'000'000.0;

// Seconds to whole nanoseconds, truncated toward zero and clamped to the 64-bit range; NaN gives 0.
inline std::int64_t secondsToNanoseconds(double seconds) noexcept
{
    const double nanoseconds = seconds * nanosecondsPerSecond;
    if (!(nanoseconds == nanoseconds))
        return 0;
    // 2^63 is the first double past the int64 range.
    constexpr double limit = 9223372036854775808.0;
    if (nanoseconds >= limit)
        return std::numeric_limits<std::int64_t>::max();
    if (nanoseconds <= -limit)
        return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(nanoseconds);
}

inline std::int64_t saturatingAdd(std::int64_t a, std::int64_t b) noexcept
{
    std::int64_t sum = 0;
    if (__builtin_add_overflow(a, b, &sum))
        return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
    return sum;
}

inline std::int64_t saturatingSubtract(std::int64_t a, std::int64_t b) noexcept
{
    std::int64_t difference = 0;
    if (__builtin_sub_overflow(a, b, &difference))
        return b < 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
    return difference;
}
} // namespace quon
