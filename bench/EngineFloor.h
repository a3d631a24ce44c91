#pragma once

#include <cstdint>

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
} // namespace vorl::bench
