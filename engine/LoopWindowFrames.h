#pragma once

#include <cmath>
#include <cstdint>
#include <optional>

namespace vorl
{
// The frame nearest to seconds x sampleRate (halves away from zero) when it lies in [0, limit]; nothing for
// anything else, NaN and infinities included, so that no out-of-range value reaches the integer conversion.
inline std::optional<std::uint32_t> nearestFrameWithin(double seconds, double sampleRate,
                                                       std::uint32_t limit) noexcept
{
    const double frames = seconds * sampleRate;
    if (!(frames > -0.5) || !(frames < static_cast<double>(limit) + 0.5))
        return std::nullopt;
    return static_cast<std::uint32_t>(std::llround(frames));
}

struct FrameWindow
{
    bool valid = false;
    std::uint32_t start = 0;
    std::uint32_t end = 0; // exclusive
};

// A loop window given in seconds, in frames, when it is ordered, starts at or after 0 and fits capacity.
inline FrameWindow framesOfWindow(double startSeconds, double endSeconds, double sampleRate,
                                  std::uint32_t capacity) noexcept
{
    if (!(startSeconds >= 0.0) || !(startSeconds < endSeconds))
        return {};
    const auto start = nearestFrameWithin(startSeconds, sampleRate, capacity);
    const auto end = nearestFrameWithin(endSeconds, sampleRate, capacity);
    if (!start || !end || *end <= *start)
        return {};
    return {true, *start, *end};
}
} // namespace vorl
