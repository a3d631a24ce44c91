// Loops playing and overdubbing through LooperEngine::processBlock at 48 kHz in 128-frame blocks, measured
// against the empty engine. Counters:
//   rtf                 seconds of audio rendered per second of CPU time: the real-time factor of one core
//   corePercentPerLoop  percent of one core each loop takes (the whole block's cost shared out)
//   xEmptyEngine        block cost as a multiple of the empty engine's block, timed in this program
// Every loop is overdubbing when timing starts: the set-up renders one whole pass of the loops first.
#include "engine/LooperEngine.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <ctime>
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

class EngineRig
{
public:
    EngineRig(std::uint32_t loopCount, double rate, Stages stages) : buffers(2 * loopCount)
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
            check(engine->setPlaybackRate(handle, rate));
            if (stages == Stages::every)
                turnEveryStageOn(handle, handles.empty() ? handle : handles.back());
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

    void turnEveryStageOn(vorl::VoiceHandle handle, vorl::VoiceHandle previous)
    {
        check(engine->setTapePregain(handle, 1.5));
        check(engine->setTapeBias(handle, 0.3));
        check(engine->setTapeBassBoostDb(handle, 6.0));
        check(engine->setPostHighpassHz(handle, 60.0));
        check(engine->setPostLowpassHz(handle, 9000.0));
        check(engine->setReverbSend(handle, 0.3));
        if (previous.index != handle.index)
            check(engine->setLoopFeedGain(previous, handle, 0.25, 0.25));
    }

    std::unique_ptr<vorl::LooperEngine> engine = std::make_unique<vorl::LooperEngine>();
    std::vector<std::vector<double>> buffers;
    std::array<double, blockFrames> inputLeft{}, inputRight{}, outputLeft{}, outputRight{};
    std::array<vorl::EngineEvent, 256> events{};
    std::uint64_t refusedCalls = 0;
};

double threadCpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + 1e-9 * static_cast<double>(now.tv_nsec);
}

// CPU seconds of one empty-engine block, the best of several timed runs: the machines are shared, and the best
// run is the one least disturbed.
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

// CPU time of the timed loop, measured here so that the counters come out as plain numbers.
void runBlocks(benchmark::State& state, EngineRig& rig, std::uint32_t loopCount, double emptyBlockCpuSeconds)
{
    const double start = threadCpuSeconds();
    for (auto _ : state)
    {
        rig.render();
        benchmark::DoNotOptimize(rig.output());
        benchmark::ClobberMemory();
    }
    const double blockCpuSeconds = (threadCpuSeconds() - start) / static_cast<double>(state.iterations());
    if (!rig.allAccepted())
    {
        state.SkipWithError("the engine refused a call of the set-up or a block");
        return;
    }
    state.counters["rtf"] = blockSeconds / blockCpuSeconds;
    if (loopCount > 0)
        state.counters["corePercentPerLoop"] = 100.0 * blockCpuSeconds / blockSeconds / loopCount;
    state.counters["xEmptyEngine"] = blockCpuSeconds / emptyBlockCpuSeconds;
}

// One, four and sixteen loops at rate 1 (whole-frame reads and writes) and 1.37 (interpolated reads,
// resampled writes).
void loopsPlayingAndOverdubbing(benchmark::State& state)
{
    const double emptyBlockCpuSeconds = emptyEngineBlockSeconds();
    const auto loopCount = static_cast<std::uint32_t>(state.range(0));
    EngineRig rig(loopCount, static_cast<double>(state.range(1)) / 100.0, Stages::bare);
    runBlocks(state, rig, loopCount, emptyBlockCpuSeconds);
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
    runBlocks(state, rig, slotCount, emptyBlockCpuSeconds);
}
BENCHMARK(sixteenLoopsEveryStage)->Unit(benchmark::kMicrosecond);
} // namespace
