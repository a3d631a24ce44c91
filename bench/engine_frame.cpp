// The empty engine: one processBlock with no loops, the floor every later engine benchmark compares against.
#include "engine/LooperEngine.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace
{
constexpr double benchSampleRate = 48000.0;
constexpr std::uint32_t benchVoices = 16;
constexpr std::uint32_t benchMaxBlock = 1024;

void emptyEngineBlock(benchmark::State& state)
{
    const auto frames = static_cast<std::uint32_t>(state.range(0));
    auto engine = std::make_unique<vorl::LooperEngine>();
    engine->prepare({benchSampleRate, benchVoices, benchMaxBlock});
    engine->setDryLevelDb(-6.0);
    std::vector<double> inLeft(frames, 0.25), inRight(frames, -0.25), outLeft(frames), outRight(frames);
    const vorl::EngineBlock block{inLeft.data(), inRight.data(), outLeft.data(), outRight.data(), frames};

    for (auto _ : state)
    {
        benchmark::DoNotOptimize(engine->processBlock(block));
        benchmark::ClobberMemory();
    }
    // Seconds of audio rendered per second of wall time: above 1 means faster than real time.
    state.counters["realTimeFactor"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * frames / benchSampleRate, benchmark::Counter::kIsRate);
}
} // namespace

BENCHMARK(emptyEngineBlock)->Arg(64)->Arg(128)->Arg(1024);
