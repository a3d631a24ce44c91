// How long each structural change holds the audio thread off: a thread plays the host, rendering 64-frame
// blocks back to back under the callback lock, and measures each wait for a block it could render, whether the
// lock was held (a hand-over) or processing was suspended (the block would have been silence). One loop of
// 80 s plays meanwhile. The iteration time is the longest wait the operation caused.
#include "processor/VORLProcessor.h"
#include "state/LoopPreset.h"
#include "state/SessionArchive.h"

#include "AudioThreadWatch.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

namespace
{
std::unique_ptr<VORLProcessor> playingProcessor()
{
    auto processor = std::make_unique<VORLProcessor>();
    processor->prepareToPlay(48000.0, 64);
    processor->getEngine().applyTransportAction(processor->getVoiceHandles().front(),
                                                vorl::TransportAction::Play);
    return processor;
}

// Runs the operation once per iteration with the watcher running; undo (not measured) puts things back.
template <typename Operation, typename Undo>
void measure(benchmark::State& state, VORLProcessor& processor, Operation operation, Undo undo)
{
    vorl::bench::HeldOffWatch watch(processor);
    std::vector<double> holds;
    for (auto _ : state)
    {
        watch.takeLongest();
        if (!operation())
        {
            state.SkipWithError("operation failed");
            break;
        }
        const double held = watch.takeLongest();
        holds.push_back(held);
        state.SetIterationTime(held);
        undo();
        watch.takeLongest();
    }
    // On a busy machine a descheduled watcher adds its own waits: the median shows the operation.
    if (holds.empty())
        return;
    std::sort(holds.begin(), holds.end());
    state.counters["median_ms"] = holds[holds.size() / 2] * 1000.0;
    state.counters["longest_ms"] = holds.back() * 1000.0;
}

std::optional<vorl::VoiceHandle> lastLoop(VORLProcessor& processor)
{
    const auto handles = processor.getVoiceHandles();
    if (handles.size() < 2)
        return std::nullopt;
    return handles.back();
}

void BM_CreateLoop(benchmark::State& state)
{
    const auto processor = playingProcessor();
    measure(
        state, *processor, [&] { return processor->addLoop().has_value(); },
        [&] { processor->removeLoop(*lastLoop(*processor)); });
}

void BM_CreateLoopFromGrid(benchmark::State& state)
{
    const auto processor = playingProcessor();
    measure(
        state, *processor,
        [&]
        {
            processor->gridHost().requestGridLoopCreation(2);
            processor->loopList().applyGridLoopRequests();
            return processor->findLoopByNumber(2).has_value();
        },
        [&] { processor->removeLoop(*lastLoop(*processor)); });
}

void BM_DuplicateLoop(benchmark::State& state)
{
    const auto processor = playingProcessor();
    const auto source = processor->getVoiceHandles().front();
    measure(
        state, *processor, [&] { return processor->duplicateLoop(source).has_value(); },
        [&] { processor->removeLoop(*lastLoop(*processor)); });
}

void BM_RemoveLoop(benchmark::State& state)
{
    const auto processor = playingProcessor();
    processor->addLoop();
    measure(
        state, *processor, [&] { return processor->removeLoop(*lastLoop(*processor)); },
        [&] { processor->addLoop(); });
}

// Four loops of 80 s.
void BM_ApplyPreset(benchmark::State& state)
{
    const auto processor = playingProcessor();
    const std::vector<vorl::LoopPreset> preset(4, vorl::LoopPreset{80.0, {}});
    measure(
        state, *processor, [&] { return processor->loopList().replaceLoopsFromPreset(preset, nullptr); },
        [] {});
}

// An archive of two loops of 80 s.
void BM_LoadSession(benchmark::State& state)
{
    const auto archive =
        juce::File::getSpecialLocation(juce::File::tempDirectory).getChildFile("vorl-bench-structural.zip");
    {
        VORLProcessor source;
        source.addLoop();
        if (!vorl::SessionArchive::write(source.loopList(), archive, {}, nullptr))
        {
            state.SkipWithError("write failed");
            return;
        }
    }
    const auto processor = playingProcessor();
    measure(
        state, *processor,
        [&]
        {
            vorl::SessionArchiveLoadResult result;
            return vorl::SessionArchive::read(processor->loopList(), archive, result) &&
                   result.loadedLoopCount == 2;
        },
        [] {});
    archive.deleteFile();
}

BENCHMARK(BM_CreateLoop)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(21);
BENCHMARK(BM_CreateLoopFromGrid)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(21);
BENCHMARK(BM_DuplicateLoop)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(21);
BENCHMARK(BM_RemoveLoop)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(21);
BENCHMARK(BM_ApplyPreset)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_LoadSession)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
} // namespace
