// The grid's LED frame on a 16 x 16 grid with sixteen playing loops, notes sounding and four patterns, and how
// long the audio thread can wait for the grid lock while frames render.
#include "processor/VORLProcessor.h"

#include <benchmark/benchmark.h>
#include <juce_events/juce_events.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace
{
constexpr int gridSide = 16;
constexpr int blockFrames = 512;

void runBlock(VORLProcessor& processor)
{
    juce::AudioBuffer<float> buffer(2, blockFrames);
    buffer.clear();
    juce::MidiBuffer midi;
    const juce::ScopedLock lock(processor.getCallbackLock());
    processor.processBlock(buffer, midi);
}

// Sixteen playing loops, three notes sounding on each of the four tiles' loops, a pattern on every tile.
std::unique_ptr<VORLProcessor> busyGrid()
{
    auto processor = std::make_unique<VORLProcessor>();
    processor->prepareToPlay(48000.0, blockFrames);
    while (processor->getVoiceHandles().size() < 16)
        processor->addLoop();
    auto& engine = processor->getEngine();
    const auto loops = processor->getVoiceHandles();
    for (const auto loop : loops)
        engine.applyTransportAction(loop, vorl::TransportAction::Play);
    runBlock(*processor);
    for (std::size_t tile = 0; tile < 4; ++tile)
        for (const std::uint8_t note : {48, 60, 72})
            engine.noteOn(loops[tile], note, 100);
    juce::String patterns = "{";
    for (int tile = 0; tile < 4; ++tile)
        patterns << (tile > 0 ? "," : "") << "\"" << tile
                 << R"(":{"durationSeconds":2.0,"events":[{"timeSeconds":0,"type":0,"midiNote":60},)"
                 << R"({"timeSeconds":1,"type":1,"midiNote":60}]})";
    patterns << "}";
    processor->readGridPatternsJson(juce::JSON::parse(patterns));
    runBlock(*processor);
    return processor;
}

void BM_renderGridLedFrame(benchmark::State& state)
{
    const auto processor = busyGrid();
    std::vector<float> levels(gridSide * gridSide);
    for (auto _ : state)
    {
        processor->gridHost().renderGridLedFrame(gridSide, gridSide, levels);
        benchmark::DoNotOptimize(levels.data());
    }
}

// A grid thread renders frames without pause; each iteration takes the grid lock as the audio thread does.
// The counters are quantiles of how long an acquisition took; on a loaded machine the highest ones also
// count the times either thread was preempted.
void BM_gridLockWaitWhileFramesRender(benchmark::State& state)
{
    const auto processor = busyGrid();
    std::atomic<bool> stop{false};
    std::thread gridThread(
        [&]
        {
            std::vector<float> levels(gridSide * gridSide);
            while (!stop.load(std::memory_order_relaxed))
                processor->gridHost().renderGridLedFrame(gridSide, gridSide, levels);
        });
    std::vector<double> waits;
    waits.reserve(static_cast<std::size_t>(state.max_iterations));
    for (auto _ : state)
    {
        const auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(processor->gridModel().getGridTilePageMode(0));
        const std::chrono::duration<double, std::micro> took = std::chrono::steady_clock::now() - start;
        waits.push_back(took.count());
    }
    stop = true;
    gridThread.join();
    std::sort(waits.begin(), waits.end());
    const auto quantile = [&waits](double q)
    {
        return waits[std::min(waits.size() - 1,
                              static_cast<std::size_t>(q * static_cast<double>(waits.size())))];
    };
    state.counters["p99_wait_us"] = quantile(0.99);
    state.counters["p99.99_wait_us"] = quantile(0.9999);
    state.counters["max_wait_us"] = waits.back();
}

BENCHMARK(BM_renderGridLedFrame)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_gridLockWaitWhileFramesRender)->Unit(benchmark::kMicrosecond)->Iterations(200000);
} // namespace
