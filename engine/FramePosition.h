#pragma once

#include <cmath>
#include <cstdint>

namespace vorl
{
// A frame position wrapped into the loop window [loopStart, loopEnd); loopStart for an empty window.
inline double wrapIntoWindow(double x, std::uint32_t loopStart, std::uint32_t loopEnd) noexcept
{
    if (loopEnd <= loopStart)
        return loopStart;
    if (x >= loopStart && x < loopEnd)
        return x;
    const double length = static_cast<double>(loopEnd - loopStart);
    double offset = std::fmod(x - loopStart, length);
    if (offset < 0.0)
        offset += length;
    if (offset >= length) // a tiny negative remainder plus the length rounds up to the length
        offset = 0.0;
    return loopStart + offset;
}

// A position a head moving at rate starts from without crossing an edge at its first frame: wrapped into
// [loopStart, loopEnd) forwards and into (loopStart, loopEnd] backwards, so that the window's first frame is its
// end, where a reverse wrap puts a head. A position within a hair of an edge (seconds turned back into frames)
// counts as on it.
inline double wrapIntoTravel(double x, std::uint32_t loopStart, std::uint32_t loopEnd, double rate) noexcept
{
    constexpr double hair = 1e-6;
    if (loopEnd <= loopStart)
        return loopStart;
    if (rate >= 0.0)
        return std::abs(x - loopStart) <= hair || std::abs(x - loopEnd) <= hair
                   ? loopStart
                   : wrapIntoWindow(x, loopStart, loopEnd);
    if (std::abs(x - loopStart) <= hair || std::abs(x - loopEnd) <= hair)
        return loopEnd;
    return loopEnd - (wrapIntoWindow(loopEnd - x + loopStart, loopStart, loopEnd) - loopStart);
}

// A frame position wrapped into the whole buffer [0, capacity); 0 without a buffer.
inline double wrapIntoBuffer(double x, std::uint32_t capacityFrames) noexcept
{
    if (capacityFrames == 0)
        return 0.0;
    double wrapped = std::fmod(x, static_cast<double>(capacityFrames));
    if (wrapped < 0.0)
        wrapped += capacityFrames;
    if (wrapped >= capacityFrames)
        wrapped = 0.0;
    return wrapped;
}
} // namespace vorl
