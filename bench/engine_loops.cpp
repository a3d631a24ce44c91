// Loops playing and overdubbing through LooperEngine::processBlock at 48 kHz in 128-frame blocks, measured
// against the empty engine. Counters:
//   rtf                 seconds of audio rendered per second of CPU time: the real-time factor of one core
//   corePercentPerLoop  percent of one core each loop takes (the whole block's cost shared out)
//   xEmptyEngine        block cost as a multiple of the empty engine's block, timed in this program
//   xFloor              block cost as a multiple of the floor kernel's (engine_floor.cpp): 16 loops, rate 1
//   xFloorSameLoops     the same against the floor kernel with as many loops at the same rate
// The floor ratios compare the least disturbed stretch of blocks of both, so that load on a shared machine
// moves them less; rtf and the other counters are averages over every timed block.
// Every loop is overdubbing when timing starts: the set-up renders one whole pass of the loops first.
#include "EngineFloor.h"
#include "engine/LooperEngine.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

namespace
{
constexpr double sampleRateHz = 48000.0;
constexpr std::uint32_t blockFrames = 128;
constexpr std::uint32_t slotCount = 16;
constexpr std::uint32_t maxBlockFrames = 1024; // what the processor prepares the engine with
constexpr std::uint32_t loopFrames = 2 * 48000;
constexpr double blockSeconds = blockFrames / sampleRateHz;
constexpr double interpolatedRate = 1.37;

enum class Stages
{
    bare,  // the loops as created: tape stage at its defaults, filters bypassed, no feeds, no sends
    every, // tape colouring, both post filters, a feed from the previous loop, a reverb send, shimmer on
};

enum class Transport
{
    overdubbing, // playing and recording
    stopped,     // created with audio, never started
};

class EngineRig
{
  public:
    EngineRig(std::uint32_t loopCount, double rate, Stages stages,
              Transport transport = Transport::overdubbing)
        : buffers(2 * loopCount)
    {
        check(engine->prepare({sampleRateHz, slotCount, maxBlockFrames}));
        check(engine->setDryLevelDb(-6.0));
        if (stages == Stages::every)
            check(engine->setReverbShimmerPercent(60.0));
        for (std::uint32_t i = 0; i < blockFrames; ++i)
        {
            inputLeft[i] = 0.25 * std::sin(0.05 * i);
            inputRight[i] = 0.25 * std::cos(0.05 * i);
        }
        std::vector<vorl::VoiceHandle> handles;
        for (std::uint32_t loop = 0; loop < loopCount; ++loop)
        {
            std::vector<double>& left = buffers[2 * loop];
            std::vector<double>& right = buffers[2 * loop + 1];
            left.resize(loopFrames);
            right.resize(loopFrames);
            for (std::uint32_t i = 0; i < loopFrames; ++i)
                left[i] = right[i] = 0.5 * std::sin(0.002 * i * (loop + 1));
            vorl::LoopCreateRequest request;
            request.left = left.data();
            request.right = right.data();
            request.capacityFrames = loopFrames;
            request.lengthSeconds = loopFrames / sampleRateHz;
            request.inputGainLeft = request.inputGainRight = 1.0;
            request.recordKeepGain = 0.8;
            const vorl::VoiceHandleResult created = engine->createLoop(request);
            check(created.status);
            const vorl::VoiceHandle handle = created.handle;
            vorl::LoopParameterPatch patch;
            patch.playbackRate = rate;
            if (stages == Stages::every)
                turnEveryStageOn(patch, handle, handles.empty() ? handle : handles.back());
            check(engine->applyLoopParameters(handle, patch));
            if (transport == Transport::overdubbing)
                check(engine->applyTransportAction(handle, vorl::TransportAction::PlayAndRecord));
            handles.push_back(handle);
        }
        const auto passBlocks = static_cast<std::uint32_t>(std::ceil(loopFrames / (rate * blockFrames)));
        for (std::uint32_t b = 0; b < passBlocks; ++b)
            render();
    }

    // False when any call of the set-up or of a render was refused: the figures would not mean what they say.
    bool allAccepted() const { return refusedCalls == 0; }

    void render()
    {
        check(engine->processBlock(
            {inputLeft.data(), inputRight.data(), outputLeft.data(), outputRight.data(), blockFrames}));
        while (engine->drainEvents(events.data(), events.size()).count > 0)
        {
        }
    }

    const double* output() const { return outputLeft.data(); }

  private:
    void check(vorl::EngineStatus status)
    {
        if (status != vorl::EngineStatus::ok)
            ++refusedCalls;
    }

    void turnEveryStageOn(vorl::LoopParameterPatch& patch, vorl::VoiceHandle handle,
                          vorl::VoiceHandle previous)
    {
        patch.tapePregain = 1.5;
        patch.tapeBias = 0.3;
        patch.tapeBassBoostDb = 6.0;
        patch.postHighpassHz = 60.0;
        patch.postLowpassHz = 9000.0;
        patch.reverbSend = 0.3;
        if (previous.index != handle.index)
            check(engine->setLoopFeedGain(previous, handle, 0.25, 0.25));
    }

    std::unique_ptr<vorl::LooperEngine> engine = std::make_unique<vorl::LooperEngine>();
    std::vector<std::vector<double>> buffers;
    std::array<double, blockFrames> inputLeft{}, inputRight{}, outputLeft{}, outputRight{};
    std::array<vorl::EngineEvent, 256> events{};
    std::uint64_t refusedCalls = 0;
};

using vorl::bench::threadCpuSeconds;

// CPU seconds of one empty-engine block, the best of several timed runs: the machines are shared, and the
// best run is the one least disturbed.
double emptyEngineBlockSeconds()
{
    static const double seconds = []
    {
        constexpr int runs = 9;
        constexpr int blocksPerRun = 4000;
        EngineRig rig(0, 1.0, Stages::bare);
        double best = std::numeric_limits<double>::infinity();
        for (int run = 0; run < runs; ++run)
        {
            const double start = threadCpuSeconds();
            for (int b = 0; b < blocksPerRun; ++b)
            {
                rig.render();
                benchmark::DoNotOptimize(rig.output());
            }
            best = std::min(best, (threadCpuSeconds() - start) / blocksPerRun);
        }
        return best;
    }();
    return seconds;
}

// CPU time of the timed loop, measured here so that the counters come out as plain numbers. The floor runs at
// floorRate with as many loops (at least one).
void runBlocks(benchmark::State& state, EngineRig& rig, std::uint32_t loopCount, double emptyBlockCpuSeconds,
               double floorRate)
{
    const double floorCpuSeconds = vorl::bench::floorBlockCpuSeconds(slotCount, 1.0, blockFrames);
    const double sameLoopsFloorCpuSeconds =
        vorl::bench::floorBlockCpuSeconds(std::max(loopCount, 1u), floorRate, blockFrames);
    const vorl::bench::BlockCpuSeconds timed =
        vorl::bench::timeBlocks(state,
                                [&]
                                {
                                    rig.render();
                                    benchmark::DoNotOptimize(rig.output());
                                    benchmark::ClobberMemory();
                                });
    const double blockCpuSeconds = timed.average;
    if (!rig.allAccepted())
    {
        state.SkipWithError("the engine refused a call of the set-up or a block");
        return;
    }
    state.counters["rtf"] = blockSeconds / blockCpuSeconds;
    if (loopCount > 0)
        state.counters["corePercentPerLoop"] = 100.0 * blockCpuSeconds / blockSeconds / loopCount;
    state.counters["xEmptyEngine"] = blockCpuSeconds / emptyBlockCpuSeconds;
    state.counters["xFloor"] = timed.best / floorCpuSeconds;
    state.counters["xFloorSameLoops"] = timed.best / sameLoopsFloorCpuSeconds;
}

// One, four and sixteen loops at rate 1 (whole-frame reads and writes) and 1.37 (interpolated reads,
// resampled writes).
void loopsPlayingAndOverdubbing(benchmark::State& state)
{
    const double emptyBlockCpuSeconds = emptyEngineBlockSeconds();
    const auto loopCount = static_cast<std::uint32_t>(state.range(0));
    const double rate = static_cast<double>(state.range(1)) / 100.0;
    EngineRig rig(loopCount, rate, Stages::bare);
    runBlocks(state, rig, loopCount, emptyBlockCpuSeconds, rate);
}
BENCHMARK(loopsPlayingAndOverdubbing)
    ->ArgNames({"loops", "ratePercent"})
    ->Args({0, 100}) // the empty engine, for scale
    ->ArgsProduct({{1, 4, 16}, {100, 137}})
    ->Unit(benchmark::kMicrosecond);

// The whole engine at full load: sixteen loops overdubbing at rate 1.37 with every stage on, FVerb and the
// shimmer tank running. The aim: corePercentPerLoop below 1.
void sixteenLoopsEveryStage(benchmark::State& state)
{
    const double emptyBlockCpuSeconds = emptyEngineBlockSeconds();
    EngineRig rig(slotCount, interpolatedRate, Stages::every);
    runBlocks(state, rig, slotCount, emptyBlockCpuSeconds, interpolatedRate);
}
BENCHMARK(sixteenLoopsEveryStage)->Unit(benchmark::kMicrosecond);

// Sixteen loops holding audio that were never started: what idle loops cost. xFloorSameLoops compares with
// sixteen playing floor loops.
void sixteenLoopsStopped(benchmark::State& state)
{
    const double emptyBlockCpuSeconds = emptyEngineBlockSeconds();
    EngineRig rig(slotCount, 1.0, Stages::bare, Transport::stopped);
    runBlocks(state, rig, slotCount, emptyBlockCpuSeconds, 1.0);
}
BENCHMARK(sixteenLoopsStopped)->Unit(benchmark::kMicrosecond);
} // namespace
