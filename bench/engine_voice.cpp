// Loops playing and overdubbing, 48 kHz, 128-frame blocks: one, four and sixteen bare voices at rate 1 and at
// rate 1.37 (interpolated reads and resampled writes), and the same loops through the whole engine, whose
// empty block is the floor. realTimeFactor is audio time rendered per second of wall time; xFloor and
// xFloorSameLoops are the block's CPU time as a multiple of the floor kernel's (see engine_floor.cpp) for 16
// loops at rate 1 and for as many loops at the same rate, timed in the same run (least disturbed stretches).
#include "engine/EngineCommandQueue.h"
#include "EngineFloor.h"
#include "engine/LooperEngine.h"
#include "engine/Voice.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace
{
constexpr double sampleRateHz = 48000.0;
constexpr std::uint32_t blockFrames = 128;
constexpr std::uint32_t loopFrames = 2 * 48000; // a 2 s loop in each voice

void reportFloorRatios(benchmark::State& state, double blockCpuSeconds, std::uint32_t loopCount, double rate)
{
    state.counters["xFloor"] = blockCpuSeconds / vorl::bench::floorBlockCpuSeconds(16, 1.0, blockFrames);
    state.counters["xFloorSameLoops"] =
        blockCpuSeconds / vorl::bench::floorBlockCpuSeconds(std::max(loopCount, 1u), rate, blockFrames);
}

struct Loop
{
    std::vector<double> left = std::vector<double>(loopFrames);
    std::vector<double> right = std::vector<double>(loopFrames);
    std::unique_ptr<vorl::Voice> voice = std::make_unique<vorl::Voice>();
    std::vector<double> outLeft = std::vector<double>(blockFrames);
    std::vector<double> outRight = std::vector<double>(blockFrames);
};

void playAndOverdub(benchmark::State& state)
{
    const auto voiceCount = static_cast<std::uint32_t>(state.range(0));
    const double rate = static_cast<double>(state.range(1)) / 100.0;
    auto queue = std::make_unique<vorl::EngineCommandQueue>();
    std::vector<Loop> loops(voiceCount);
    for (std::uint32_t v = 0; v < voiceCount; ++v)
    {
        Loop& loop = loops[v];
        for (std::uint32_t i = 0; i < loopFrames; ++i)
            loop.left[i] = loop.right[i] = std::sin(0.002 * i * (v + 1));
        const vorl::VoiceConfig config{
            sampleRateHz, loop.left.data(), loop.right.data(), loopFrames, 0, loopFrames, 0.01, v};
        loop.voice->configure(config);
        loop.voice->setEventQueue(queue.get());
        loop.voice->values().setPlaybackRate(rate);
        loop.voice->values().setRecordFadeTime(0.01);
        loop.voice->setPlaybackEnabled(true);
        loop.voice->setRecordEnabled(true);
    }
    std::vector<double> input(blockFrames);
    for (std::uint32_t i = 0; i < blockFrames; ++i)
        input[i] = 0.25 * std::sin(0.05 * i);

    std::uint64_t clock = 0;
    vorl::EngineEvent events[256];
    const vorl::bench::BlockCpuSeconds timed = vorl::bench::timeBlocks(
        state,
        [&]
        {
            for (Loop& loop : loops)
            {
                loop.voice->setClock(clock);
                const vorl::VoiceRenderIo io{input.data(),        input.data(),         nullptr,    nullptr,
                                             loop.outLeft.data(), loop.outRight.data(), blockFrames};
                loop.voice->render(io);
                benchmark::DoNotOptimize(loop.outLeft.data());
            }
            clock += blockFrames;
            while (queue->drainEvents(events, 256) > 0)
            {
            }
        });
    state.counters["realTimeFactor"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * blockFrames / sampleRateHz, benchmark::Counter::kIsRate);
    reportFloorRatios(state, timed.best, voiceCount, rate);
}

// The same through LooperEngine::processBlock (16 slots, dry level -6 dB as in the empty-engine benchmark),
// at the loops' own rate 1: 0 loops is the empty engine.
void enginePlayAndOverdub(benchmark::State& state)
{
    const auto loopCount = static_cast<std::uint32_t>(state.range(0));
    auto engine = std::make_unique<vorl::LooperEngine>();
    engine->prepare({sampleRateHz, 16, blockFrames});
    engine->setDryLevelDb(-6.0);
    std::vector<std::vector<double>> buffers(2 * loopCount, std::vector<double>(loopFrames));
    for (std::uint32_t v = 0; v < loopCount; ++v)
    {
        for (std::uint32_t i = 0; i < loopFrames; ++i)
            buffers[2 * v][i] = buffers[2 * v + 1][i] = std::sin(0.002 * i * (v + 1));
        vorl::LoopCreateRequest request;
        request.left = buffers[2 * v].data();
        request.right = buffers[2 * v + 1].data();
        request.capacityFrames = loopFrames;
        request.lengthSeconds = loopFrames / sampleRateHz;
        request.inputGainLeft = request.inputGainRight = 1.0;
        const vorl::VoiceHandle handle = engine->createLoop(request).handle;
        engine->applyTransportAction(handle, vorl::TransportAction::PlayAndRecord);
    }
    std::vector<double> inLeft(blockFrames), inRight(blockFrames), outLeft(blockFrames),
        outRight(blockFrames);
    for (std::uint32_t i = 0; i < blockFrames; ++i)
        inLeft[i] = inRight[i] = 0.25 * std::sin(0.05 * i);
    const vorl::EngineBlock block{inLeft.data(), inRight.data(), outLeft.data(), outRight.data(),
                                  blockFrames};
    vorl::EngineEvent events[256];
    const vorl::bench::BlockCpuSeconds timed =
        vorl::bench::timeBlocks(state,
                                [&]
                                {
                                    benchmark::DoNotOptimize(engine->processBlock(block));
                                    while (engine->drainEvents(events, 256).count > 0)
                                    {
                                    }
                                    benchmark::ClobberMemory();
                                });
    state.counters["realTimeFactor"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * blockFrames / sampleRateHz, benchmark::Counter::kIsRate);
    reportFloorRatios(state, timed.best, loopCount, 1.0);
}
} // namespace

BENCHMARK(playAndOverdub)
    ->ArgNames({"voices", "rate_percent"})
    ->ArgsProduct({{1, 4, 16}, {100, 137}})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(enginePlayAndOverdub)
    ->ArgName("loops")
    ->Arg(0)
    ->Arg(1)
    ->Arg(4)
    ->Arg(16)
    ->Unit(benchmark::kMicrosecond);
