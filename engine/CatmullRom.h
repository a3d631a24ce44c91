#pragma once

#include <cmath>
#include <cstdint>

namespace vorl
{
// Four-point Catmull-Rom spline between b and c; t is clamped to 0..1.
inline double catmullRom(double a, double b, double c, double d, double t) noexcept
{
    t = t < 0.0 ? 0.0 : (t > 1.0 ? 1.0 : t);
    return b + t * ((c - a) * 0.5 +
                    t * ((a - 2.5 * b + 2.0 * c - 0.5 * d) + t * (1.5 * (b - c) + 0.5 * (d - a))));
}

// Interpolated read of a loop buffer at a fractional frame position. Indices wrap around the whole buffer (not
// the loop window), so a head past the window end hears what follows it in the buffer.
inline double readCatmullRom(const double* buffer, std::uint32_t capacityFrames, double position) noexcept
{
    const double whole = std::floor(position);
    const auto capacity = static_cast<std::int64_t>(capacityFrames);
    std::int64_t base = static_cast<std::int64_t>(std::fmod(whole, static_cast<double>(capacity)));
    if (base < 0)
        base += capacity;
    auto at = [&](std::int64_t offset) noexcept
    {
        std::int64_t index = (base + offset) % capacity;
        if (index < 0)
            index += capacity;
        return buffer[index];
    };
    return catmullRom(at(-1), at(0), at(1), at(2), position - whole);
}
} // namespace vorl
