#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

// How a listener hears a gap at a loop's wraps: a rendering in 5 ms windows against the loop's own level, and a
// gap is a run of windows more than 6 dB under it.
namespace vorl::test
{
constexpr std::uint32_t wrapLevelWindowFrames = 240; // 5 ms at 48 kHz
constexpr double wrapDipLevel = 0.5;                 // -6 dB
constexpr double longestWrapDipSeconds = 0.02;

// What a wrap table measures of a rendering: its wraps, the longest and deepest dip after them, and the largest
// step of any frame against the step the table allows.
struct WrapFigures
{
    int wraps = 0;
    double longestDipSeconds = 0.0;
    double deepestDipDb = 0.0;
    double largestStep = 0.0;
    double stepBound = 0.0;
    // The loop's own largest step in the middle of a cycle, where a table measures it.
    double materialStep = 0.0;
};

inline double rmsOf(const std::vector<double>& output, std::uint64_t from, std::uint64_t frames)
{
    double sum = 0.0;
    for (std::uint64_t k = from; k < from + frames; ++k)
        sum += output[k] * output[k];
    return std::sqrt(sum / static_cast<double>(frames));
}

// The longest run of windows from from to to whose level lies 6 dB under own, in seconds; deepestDb takes the
// deepest window's level against own.
inline double longestWrapDip(const std::vector<double>& output, std::uint64_t from, std::uint64_t to,
                             double own, double sampleRate, double& deepestDb)
{
    std::uint32_t run = 0, longest = 0;
    for (std::uint64_t at = from; at + wrapLevelWindowFrames <= to; at += wrapLevelWindowFrames)
    {
        const double level = rmsOf(output, at, wrapLevelWindowFrames) / own;
        deepestDb = std::min(deepestDb, 20.0 * std::log10(std::max(level, 1e-9)));
        run = level < wrapDipLevel ? run + 1 : 0;
        longest = std::max(longest, run);
    }
    return longest * wrapLevelWindowFrames / sampleRate;
}
} // namespace vorl::test
