#pragma once

#include <cmath>
#include <cstdint>

namespace vorl
{
// Four-point Catmull-Rom spline between b and c for t in 0..1; Value is a double or a StereoPair (both
// channels at one t).
template <typename Value> inline Value catmullRomInside(Value a, Value b, Value c, Value d, double t) noexcept
{
    return b + t * ((c - a) * 0.5 +
                    t * ((a - 2.5 * b + 2.0 * c - 0.5 * d) + t * (1.5 * (b - c) + 0.5 * (d - a))));
}

// Four-point Catmull-Rom spline between b and c; t is clamped to 0..1.
template <typename Value> inline Value catmullRom(Value a, Value b, Value c, Value d, double t) noexcept
{
    t = t < 0.0 ? 0.0 : (t > 1.0 ? 1.0 : t);
    return catmullRomInside(a, b, c, d, t);
}

// The four buffer indices around a fractional position, wrapped around the whole buffer (not the loop
// window), so that a head past the window end hears what follows it in the buffer.
struct CatmullRomTaps
{
    std::int64_t before, at, after, afterNext;
    double t; // fraction between at and after

    CatmullRomTaps(std::uint32_t capacityFrames, double position) noexcept
    {
        const double whole = std::floor(position);
        const auto capacity = static_cast<std::int64_t>(capacityFrames);
        if (position >= 0.0 && position < static_cast<double>(capacityFrames))
        {
            at = static_cast<std::int64_t>(whole);
        }
        else
        {
            at = static_cast<std::int64_t>(std::fmod(whole, static_cast<double>(capacityFrames)));
            if (at < 0)
                at += capacity;
        }
        before = at == 0 ? capacity - 1 : at - 1;
        after = at + 1 == capacity ? 0 : at + 1;
        afterNext = after + 1 == capacity ? 0 : after + 1;
        t = position - whole;
    }

    double read(const double* buffer) const noexcept
    {
        return catmullRom(buffer[before], buffer[at], buffer[after], buffer[afterNext], t);
    }
};

// Interpolated read of a loop buffer at a fractional frame position (see CatmullRomTaps).
inline double readCatmullRom(const double* buffer, std::uint32_t capacityFrames, double position) noexcept
{
    return CatmullRomTaps(capacityFrames, position).read(buffer);
}
} // namespace vorl
