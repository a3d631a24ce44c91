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

// A stage with process(left, right) and processBlock(left, right, frames): true when the block form gives, bit
// for bit, what frame-by-frame processing gives, over two blocks so the memories carried from the first shape
// the second.
template <typename Stage>
bool blockMatchesFrames(Stage byFrame, std::vector<double> left, std::vector<double> right)
{
    Stage byBlock = byFrame;
    std::vector<double> frameLeft = left, frameRight = right;
    for (int pass = 0; pass < 2; ++pass)
    {
        for (std::size_t k = 0; k < left.size(); ++k)
            byFrame.process(frameLeft[k], frameRight[k]);
        byBlock.processBlock(left.data(), right.data(), static_cast<std::uint32_t>(left.size()));
        if (!sameBits(left, frameLeft) || !sameBits(right, frameRight))
            return false;
    }
    return true;
}
} // namespace vorl::test
