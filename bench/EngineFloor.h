#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <limits>

// The floor: what any looper must do per frame, with nothing else. Engine benchmarks divide their block cost
// by the floor's, timed in the same run, so that their figures read as "x times the floor" on any machine.
namespace vorl::bench
{
// CPU seconds this thread has run; benchmarks time with it so that other load on a shared machine counts
// less.
double threadCpuSeconds();

// CPU seconds of one floor block of blockFrames frames for loopCount loops at the given rate: the best of
// several timed runs (the least disturbed one), measured once per argument set and kept.
double floorBlockCpuSeconds(std::uint32_t loopCount, double rate, std::uint32_t blockFrames);

struct BlockCpuSeconds
{
    double average = 0.0; // over every timed block
    double best = 0.0;    // of the least disturbed stretch of blocks: what the floor ratios use
};

// Renders one block per benchmark iteration and times the run in stretches of a few blocks.
template <typename Render> BlockCpuSeconds timeBlocks(benchmark::State& state, Render&& render)
{
    constexpr int stretchBlocks = 16;
    double best = std::numeric_limits<double>::infinity();
    int blocksInStretch = 0;
    const double start = threadCpuSeconds();
    double stretchStart = start;
    for (auto _ : state)
    {
        render();
        if (++blocksInStretch == stretchBlocks)
        {
            const double now = threadCpuSeconds();
            best = std::min(best, (now - stretchStart) / stretchBlocks);
            stretchStart = now;
            blocksInStretch = 0;
        }
    }
    const double average =
        (threadCpuSeconds() - start) / static_cast<double>(std::max<std::int64_t>(1, state.iterations()));
    return {average, best < average ? best : average};
}
} // namespace vorl::bench
