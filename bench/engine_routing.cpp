// Building every loop's record input: sixteen loops taking the input, with no feeds, a chain of feeds, and
// every loop fed by every other (the densest the matrix can be).
#include "engine/InputRoutingMatrix.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

namespace
{
constexpr double benchSampleRate = 48000.0;
constexpr std::uint32_t benchSlots = 16;
constexpr std::uint32_t benchFrames = 1024;

void routingMix(benchmark::State& state)
{
    const auto feedsPerLoop = static_cast<std::uint32_t>(state.range(0));
    vorl::InputRoutingMatrix matrix(benchSlots);
    std::vector<double> gained(benchFrames, 0.25);
    std::vector<double> outputs(4 * benchSlots * benchFrames, 0.1);
    std::vector<double*> outLeft, outRight, inLeft, inRight;
    std::vector<std::uint32_t> active;
    for (std::uint32_t slot = 0; slot < benchSlots; ++slot)
    {
        outLeft.push_back(outputs.data() + (4 * slot) * benchFrames);
        outRight.push_back(outputs.data() + (4 * slot + 1) * benchFrames);
        inLeft.push_back(outputs.data() + (4 * slot + 2) * benchFrames);
        inRight.push_back(outputs.data() + (4 * slot + 3) * benchFrames);
        active.push_back(slot);
        matrix.setInputGain(slot, 1.0, 1.0);
        for (std::uint32_t k = 1; k <= feedsPerLoop; ++k)
            matrix.setFeedGain(slot, (slot + k) % benchSlots, 0.5, 0.5);
    }
    matrix.storeHistory(outLeft.data(), outRight.data(), benchFrames);

    for (auto _ : state)
    {
        benchmark::DoNotOptimize(matrix.mix(0, benchFrames, gained.data(), gained.data(), outLeft.data(),
                                            outRight.data(), inLeft.data(), inRight.data(), active.data(),
                                            benchSlots));
        benchmark::ClobberMemory();
    }
    // Seconds of audio routed per second of wall time: above 1 means faster than real time.
    state.counters["realTimeFactor"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * benchFrames / benchSampleRate, benchmark::Counter::kIsRate);
}
} // namespace

BENCHMARK(routingMix)->Arg(0)->Arg(1)->Arg(15);
