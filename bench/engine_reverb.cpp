// Cost of the reverb send bus at 48 kHz in 128-frame blocks. "realtime" is seconds of audio rendered per
// second of CPU: the real-time factor of one core.
#include "engine/FVerbRunner.h"
#include "engine/ReverbBus.h"
#include "engine/ShimmerTank.h"

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

namespace
{
constexpr double rateHz = 48000.0;
// At 48 kHz a block lasts 128 / 48000 s, about 2.67 ms; that is the time a block may take before
// "realtime" drops below 1.
constexpr std::uint32_t blockFrames = 128;
// Both the count given to ReverbBus::prepare and the bound of the slot loops, so slots run from 0
// to 15 and stay within what was prepared.
constexpr std::uint32_t loopCount = 16;

// The fixed seed gives the same samples on every run, so timings compare like with like. Values
// lie in [-0.5, 0.5).
std::vector<double> noise(std::size_t frames, std::uint32_t seed)
{
    std::mt19937 generator(seed);
    std::uniform_real_distribution<double> uniform(-0.5, 0.5);
    std::vector<double> samples(frames);
    for (double& s : samples)
        s = uniform(generator);
    return samples;
}

// Call after the timed loop, when iterations() holds the full count. kIsRate divides the audio
// seconds by the measured time: 1000 blocks are 2.67 s of audio, so 0.1 s of CPU reports about
// 26.7.
void reportRealtime(benchmark::State& state)
{
    state.counters["realtime"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * blockFrames / rateHz, benchmark::Counter::kIsRate);
}

void FVerbBlock(benchmark::State& state)
{
    // Built once outside the timed loop, so set-up is not measured and the reverb's state carries
    // over from block to block.
    vorl::FVerbRunner reverb;
    reverb.configure(rateHz, blockFrames);
    const std::vector<double> in = noise(blockFrames, 1);
    std::vector<double> left(blockFrames), right(blockFrames);
    for (auto _ : state)
    {
        reverb.run(in.data(), in.data(), left.data(), right.data(), blockFrames);
        benchmark::DoNotOptimize(left.data());
    }
    reportRealtime(state);
}
BENCHMARK(FVerbBlock);

void ShimmerBlock(benchmark::State& state)
{
    vorl::ShimmerTank shimmer;
    shimmer.prepare(rateHz);
    const std::vector<double> in = noise(blockFrames, 2);
    std::vector<double> left(blockFrames), right(blockFrames);
    for (auto _ : state)
    {
        shimmer.process(in.data(), in.data(), left.data(), right.data(), blockFrames, 1.0);
        benchmark::DoNotOptimize(left.data());
    }
    reportRealtime(state);
}
BENCHMARK(ShimmerBlock);

// The whole bus as the engine drives it: every loop sending, FVerb and the shimmer running.
void BusWithSixteenSendsBlock(benchmark::State& state)
{
    vorl::ReverbBus bus;
    bus.prepare(rateHz, blockFrames, loopCount);
    bus.reset();
    bus.setShimmerPercent(100.0);
    std::vector<std::vector<double>> loops;
    // Seeds 10 to 25 give each loop its own signal. The buffers are filled here to keep noise
    // generation out of the timing.
    for (std::uint32_t slot = 0; slot < loopCount; ++slot)
    {
        bus.setLoopSend(slot, 0.5);
        loops.push_back(noise(blockFrames, slot + 10));
    }
    std::vector<double> left(blockFrames), right(blockFrames);
    for (auto _ : state)
    {
        // Each block opens the bus, adds every loop's send, then processes the sum once, so the
        // time covers sixteen sends and one reverb pass.
        bus.beginBlock(blockFrames);
        for (std::uint32_t slot = 0; slot < loopCount; ++slot)
            bus.addLoopSend(slot, loops[slot].data(), loops[slot].data(), blockFrames);
        bus.process(left.data(), right.data(), blockFrames);
        benchmark::DoNotOptimize(left.data());
    }
    reportRealtime(state);
}
BENCHMARK(BusWithSixteenSendsBlock);

// An idle bus: loops rendered with send 0 cost only the ramp bookkeeping.
void IdleBusBlock(benchmark::State& state)
{
    // Neither setLoopSend nor setShimmerPercent is called, so the bus keeps the levels it has
    // after prepare and reset.
    vorl::ReverbBus bus;
    bus.prepare(rateHz, blockFrames, loopCount);
    bus.reset();
    const std::vector<double> in = noise(blockFrames, 3);
    std::vector<double> left(blockFrames), right(blockFrames);
    for (auto _ : state)
    {
        bus.beginBlock(blockFrames);
        for (std::uint32_t slot = 0; slot < loopCount; ++slot)
            bus.addLoopSend(slot, in.data(), in.data(), blockFrames);
        bus.process(left.data(), right.data(), blockFrames);
        benchmark::DoNotOptimize(left.data());
    }
    reportRealtime(state);
}
BENCHMARK(IdleBusBlock);
} // namespace
