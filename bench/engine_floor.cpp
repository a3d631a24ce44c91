// The floor kernel: per loop, two Catmull-Rom play heads with a linear crossfade at the wrap, a write head
// overdubbing the input at the active head's frame, and pan and volume; stereo doubles, summed into one
// output. Scalar, one frame at a time, as plainly as a looper can be written. Counters:
//   rtf   seconds of audio rendered per CPU second of this thread
#include "EngineFloor.h"

#include "engine/CatmullRom.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <limits>
#include <map>
#include <numbers>
#include <utility>
#include <vector>

namespace vorl::bench
{
namespace
{
constexpr double sampleRateHz = 48000.0;
constexpr std::uint32_t loopFrames = 2 * 48000; // as the engine benchmarks' loops
constexpr double fadeSeconds = 0.01;

class FloorLoop
{
  public:
    FloorLoop(std::uint32_t index, double rate) : left(loopFrames), right(loopFrames), rate(rate)
    {
        for (std::uint32_t i = 0; i < loopFrames; ++i)
            left[i] = right[i] = 0.5 * std::sin(0.002 * i * (index + 1));
        const double pan = index % 2 == 0 ? -0.3 : 0.3;
        const double theta = (pan + 1.0) * std::numbers::pi / 4.0;
        const double volume = 0.8;
        leftGain = std::cos(theta) * volume;
        rightGain = std::sin(theta) * volume;
        position = rate < 0.0 ? loopFrames - 1.0 : 0.0;
    }

    void render(const double* inLeft, const double* inRight, double* outLeft, double* outRight,
                std::uint32_t frames)
    {
        const double length = loopFrames;
        for (std::uint32_t i = 0; i < frames; ++i)
        {
            const CatmullRomTaps active(loopFrames, position);
            const CatmullRomTaps fading(loopFrames, fadingPosition);
            const double sampleLeft = fadeIn * active.read(left.data()) + fadeOut * fading.read(left.data());
            const double sampleRight =
                fadeIn * active.read(right.data()) + fadeOut * fading.read(right.data());

            const auto write = static_cast<std::size_t>(active.at);
            left[write] = keepGain * left[write] + newGain * inLeft[i];
            right[write] = keepGain * right[write] + newGain * inRight[i];

            outLeft[i] += sampleLeft * leftGain;
            outRight[i] += sampleRight * rightGain;

            position += rate;
            fadingPosition += rate;
            fadeIn = std::min(1.0, fadeIn + fadeStep);
            fadeOut = std::max(0.0, fadeOut - fadeStep);
            if (position >= length || position < 0.0)
            {
                // The old head plays on past the end while the new one fades in from the other side.
                fadingPosition = position;
                position += position < 0.0 ? length : -length;
                fadeOut = fadeIn;
                fadeIn = 0.0;
            }
        }
    }

  private:
    std::vector<double> left, right;
    double rate;
    double position = 0.0;
    double fadingPosition = 0.0;
    double fadeIn = 1.0;
    double fadeOut = 0.0;
    double fadeStep = 1.0 / (fadeSeconds * sampleRateHz);
    double keepGain = 0.8;
    double newGain = 1.0;
    double leftGain = 0.0;
    double rightGain = 0.0;
};

class FloorRig
{
  public:
    FloorRig(std::uint32_t loopCount, double rate, std::uint32_t blockFrames)
        : inputLeft(blockFrames), inputRight(blockFrames), outputLeft(blockFrames), outputRight(blockFrames)
    {
        for (std::uint32_t i = 0; i < blockFrames; ++i)
        {
            inputLeft[i] = 0.25 * std::sin(0.05 * i);
            inputRight[i] = 0.25 * std::cos(0.05 * i);
        }
        loops.reserve(loopCount);
        for (std::uint32_t loop = 0; loop < loopCount; ++loop)
            loops.emplace_back(loop, rate);
    }

    void render()
    {
        std::fill(outputLeft.begin(), outputLeft.end(), 0.0);
        std::fill(outputRight.begin(), outputRight.end(), 0.0);
        const auto frames = static_cast<std::uint32_t>(outputLeft.size());
        for (FloorLoop& loop : loops)
            loop.render(inputLeft.data(), inputRight.data(), outputLeft.data(), outputRight.data(), frames);
        benchmark::DoNotOptimize(outputLeft.data());
        benchmark::DoNotOptimize(outputRight.data());
        benchmark::ClobberMemory();
    }

  private:
    std::vector<FloorLoop> loops;
    std::vector<double> inputLeft, inputRight, outputLeft, outputRight;
};
} // namespace

double threadCpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + 1e-9 * static_cast<double>(now.tv_nsec);
}

double floorBlockCpuSeconds(std::uint32_t loopCount, double rate, std::uint32_t blockFrames)
{
    // Benchmarks run one at a time on one thread, so the cache needs no lock.
    static std::map<std::pair<std::pair<std::uint32_t, std::uint32_t>, double>, double> measured;
    const auto key = std::make_pair(std::make_pair(loopCount, blockFrames), rate);
    if (const auto found = measured.find(key); found != measured.end())
        return found->second;
    // Timed as the engine figures are (see timeBlocks): the least disturbed stretch of 16 blocks.
    constexpr int stretchBlocks = 16;
    const int stretches =
        std::max(64, 2000000 / static_cast<int>(std::max(1u, loopCount) * blockFrames * stretchBlocks));
    FloorRig rig(loopCount, rate, blockFrames);
    for (int b = 0; b < stretches; ++b) // warm-up
        rig.render();
    double best = std::numeric_limits<double>::infinity();
    for (int stretch = 0; stretch < stretches; ++stretch)
    {
        const double start = threadCpuSeconds();
        for (int b = 0; b < stretchBlocks; ++b)
            rig.render();
        best = std::min(best, (threadCpuSeconds() - start) / stretchBlocks);
    }
    measured[key] = best;
    return best;
}
} // namespace vorl::bench

namespace
{
// The floor itself, as a benchmark beside the engine's figures: loops at rate 1 and 1.37, 128-frame blocks.
void floorKernel(benchmark::State& state)
{
    constexpr std::uint32_t blockFrames = 128;
    const auto loopCount = static_cast<std::uint32_t>(state.range(0));
    vorl::bench::FloorRig rig(loopCount, static_cast<double>(state.range(1)) / 100.0, blockFrames);
    const vorl::bench::BlockCpuSeconds timed = vorl::bench::timeBlocks(state, [&] { rig.render(); });
    state.counters["rtf"] = blockFrames / vorl::bench::sampleRateHz / timed.average;
    state.counters["bestBlockUs"] = 1e6 * timed.best;
}
BENCHMARK(floorKernel)
    ->ArgNames({"loops", "ratePercent"})
    ->ArgsProduct({{1, 4, 16}, {100, 137}})
    ->Unit(benchmark::kMicrosecond);
} // namespace
