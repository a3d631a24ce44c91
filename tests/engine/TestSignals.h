#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

namespace vorl::test
{
// Deterministic white noise in -0.5..0.5 (a plain LCG), the same on every platform.
template <typename Sample = double> std::vector<Sample> noise(std::size_t frames, std::uint32_t seed)
{
    std::vector<Sample> samples(frames);
    for (Sample& s : samples)
    {
        seed = seed * 1664525u + 1013904223u;
        s = static_cast<Sample>(seed >> 8) / static_cast<Sample>(16777216) - static_cast<Sample>(0.5);
    }
    return samples;
}

// Bit-for-bit equality; unlike ==, NaN equals the same NaN.
template <typename Sample> bool sameBits(const std::vector<Sample>& a, const std::vector<Sample>& b)
{
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(Sample)) == 0;
}
} // namespace vorl::test
