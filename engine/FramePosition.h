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
