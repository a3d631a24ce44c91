// What the audio thread sees while a musician plays and the host saves, a session loads, a loop is copied or
// cleared: eight loops of 80 s tones play, a device asks for 64-frame blocks on the real clock, and each operation
// is measured by the longest block render, the longest hold of the callback lock by another thread, and the
// blocks found suspended (silence) or silent. The iteration time is the operation's own time on its thread (the
// window's wait, for the one made during an archive save; until the buffers are zero, for a clear).
#include "processor/VORLProcessor.h"
#include "state/LoopPreset.h"
#include "state/SessionArchive.h"

#include "AudioThreadWatch.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace
{
using DeviceClock = std::chrono::steady_clock;
using vorl::bench::AudioDevice;

constexpr int playingLoops = 8;
// Blocks counted after an operation: the first blocks after a swap of loops are where stale work lands.
constexpr std::uint64_t settleBlocks = 64;

void fillWithTone(vorl::LoopRecord& record, double hz)
{
    for (std::size_t i = 0; i < record.left.size(); ++i)
        record.left[i] = record.right[i] =
            0.2 * std::sin(2.0 * juce::MathConstants<double>::pi * hz * i / 48000.0);
}

// Eight loops made with "new loop" (80 s buffers), a tone in each, all playing. Before any audio thread runs.
std::unique_ptr<VORLProcessor> eightPlayingLoops()
{
    auto processor = std::make_unique<VORLProcessor>();
    processor->prepareToPlay(48000.0, 64);
    while (processor->getVoiceHandles().size() < playingLoops)
        processor->addLoop();
    double hz = 220.0;
    for (const auto loop : processor->getVoiceHandles())
    {
        fillWithTone(*processor->findLoop(loop), hz);
        hz *= 1.25;
        processor->getEngine().applyTransportAction(loop, vorl::TransportAction::Play);
    }
    return processor;
}

juce::MemoryBlock saved(VORLProcessor& processor)
{
    juce::MemoryBlock block;
    processor.getStateInformation(block);
    return block;
}

void restoreSaved(VORLProcessor& processor, const juce::MemoryBlock& block)
{
    processor.setStateInformation(block.getData(), static_cast<int>(block.getSize()));
}

// Runs the operation once per iteration with the device playing; undo (not measured) puts things back.
void measureOnDevice(
    benchmark::State& state, VORLProcessor& processor, AudioDevice& device,
    const std::function<bool()>& operation, const std::function<void()>& undo,
    const std::function<void()>& before = [] {})
{
    AudioDevice::Figures worst;
    for (auto _ : state)
    {
        device.reset();
        before();
        const auto start = DeviceClock::now();
        if (!operation())
        {
            state.SkipWithError("operation failed");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(DeviceClock::now() - start).count());
        const auto figures = device.figuresAfter(settleBlocks);
        worst.longestRenderMs = std::max(worst.longestRenderMs, figures.longestRenderMs);
        worst.longestForeignHoldMs = std::max(worst.longestForeignHoldMs, figures.longestForeignHoldMs);
        worst.suspendedBlocks = std::max(worst.suspendedBlocks, figures.suspendedBlocks);
        worst.silentBlocks = std::max(worst.silentBlocks, figures.silentBlocks);
        undo();
    }
    state.counters["longest_render_ms"] = worst.longestRenderMs;
    state.counters["longest_lock_hold_ms"] = worst.longestForeignHoldMs;
    state.counters["suspended_blocks"] = static_cast<double>(worst.suspendedBlocks);
    state.counters["silent_blocks"] = static_cast<double>(worst.silentBlocks);
    juce::ignoreUnused(processor);
}

void BM_HostSaveOfEightLoops(benchmark::State& state)
{
    const auto processor = eightPlayingLoops();
    AudioDevice device(*processor);
    measureOnDevice(
        state, *processor, device, [&] { return saved(*processor).getSize() > 0; }, [] {});
}

// Sixteen loops of 4 s from an archive replace the eight playing loops.
void BM_SessionLoadOfSixteenShortLoops(benchmark::State& state)
{
    const auto archive =
        juce::File::getSpecialLocation(juce::File::tempDirectory).getChildFile("vorl-bench-dropouts.zip");
    {
        VORLProcessor source;
        vorl::VoiceParameters fourSeconds;
        fourSeconds.loopStartSeconds = 0.0;
        fourSeconds.loopLengthSeconds = 4.0;
        const std::vector<vorl::LoopPreset> shortLoops(16, vorl::LoopPreset{4.0, fourSeconds});
        juce::String outcome;
        if (!source.loopList().replaceLoopsFromPreset(shortLoops, &outcome))
        {
            state.SkipWithError(outcome.toRawUTF8());
            return;
        }
        for (const auto loop : source.getVoiceHandles())
            fillWithTone(*source.findLoop(loop), 330.0);
        if (!vorl::SessionArchive::write(source.loopList(), archive, {}, nullptr))
        {
            state.SkipWithError("write failed");
            return;
        }
    }
    const auto processor = eightPlayingLoops();
    const auto playing = saved(*processor);
    AudioDevice device(*processor);
    measureOnDevice(
        state, *processor, device,
        [&]
        {
            vorl::SessionArchiveLoadResult result;
            const bool read = vorl::SessionArchive::read(processor->loopList(), archive, result);
            if (!read || result.loadedLoopCount != 16)
                std::fprintf(stderr, "load: %d %d %s %s\n", read ? 1 : 0, result.loadedLoopCount,
                             result.errorText.toRawUTF8(), result.errors.joinIntoString("; ").toRawUTF8());
            return read && result.loadedLoopCount == 16;
        },
        [&] { restoreSaved(*processor, playing); });
    archive.deleteFile();
}

// Duplicates of the source, each removed again before the next.
void measureDuplicates(benchmark::State& state, VORLProcessor& processor, vorl::VoiceHandle source)
{
    AudioDevice device(processor);
    std::optional<vorl::VoiceHandle> copy;
    measureOnDevice(
        state, processor, device,
        [&]
        {
            copy = processor.duplicateLoop(source);
            return copy.has_value();
        },
        [&]
        {
            processor.stopRecording(*copy);
            processor.removeLoop(*copy);
        });
}

// A loop made with "new loop" (a 60 s window in its 80 s buffers) duplicated.
void BM_DuplicateOfANewLoop(benchmark::State& state)
{
    const auto processor = eightPlayingLoops();
    measureDuplicates(state, *processor, processor->addLoop().value());
}

// The host restores the eight loops it saved (a project opening): the restore may hold audio off, the blocks
// after it must not stall.
void BM_RestoreOfNewLoops(benchmark::State& state)
{
    const auto processor = eightPlayingLoops();
    const auto playing = saved(*processor);
    AudioDevice device(*processor);
    measureOnDevice(
        state, *processor, device,
        [&]
        {
            restoreSaved(*processor, playing);
            return processor->getVoiceHandles().size() == playingLoops;
        },
        [] {});
}

// One of the eight loops overdubs, 80 s in, while it is duplicated.
void BM_DuplicateOfAnOverdubbingLoop(benchmark::State& state)
{
    const auto processor = eightPlayingLoops();
    const auto source = processor->getVoiceHandles().front();
    processor->startRecording(source);
    measureDuplicates(state, *processor, source);
}

// The window makes a loop while a session save copies the eight loops: the iteration time is the window's wait.
void BM_LoopCreatedDuringAnArchiveSave(benchmark::State& state)
{
    const auto archive =
        juce::File::getSpecialLocation(juce::File::tempDirectory).getChildFile("vorl-bench-dropouts-save.zip");
    const auto processor = eightPlayingLoops();
    AudioDevice device(*processor);
    std::thread saver;
    std::optional<vorl::VoiceHandle> made;
    measureOnDevice(
        state, *processor, device,
        [&]
        {
            made = processor->addLoop();
            return made.has_value();
        },
        [&]
        {
            saver.join();
            processor->removeLoop(*made);
        },
        [&]
        {
            saver = std::thread(
                [&] { vorl::SessionArchive::write(processor->loopList(), archive, {}, nullptr); });
            // Well into the copy of the first loop.
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        });
    archive.deleteFile();
}

// One of the eight loops cleared while it plays (the editor's hold-X): the iteration time runs until the whole
// of its 80 s buffers is zero. The tone goes back in with blocks held off, outside the measurement.
void BM_ClearOfAPlayingLoop(benchmark::State& state)
{
    const auto processor = eightPlayingLoops();
    const auto loop = processor->getVoiceHandles().front();
    auto& engine = processor->getEngine();
    AudioDevice device(*processor);
    measureOnDevice(
        state, *processor, device,
        [&]
        {
            const auto before = engine.getLoopWriteState(loop).epoch;
            if (engine.clearLoop(loop) != vorl::EngineStatus::ok)
                return false;
            for (;;)
            {
                const auto written = engine.getLoopWriteState(loop);
                if (written.epoch > before && !written.writing)
                    return true;
                std::this_thread::sleep_for(std::chrono::microseconds(100));
            }
        },
        [&]
        {
            const juce::ScopedLock noBlock(processor->getCallbackLock());
            fillWithTone(*processor->findLoop(loop), 220.0);
        });
}

BENCHMARK(BM_HostSaveOfEightLoops)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SessionLoadOfSixteenShortLoops)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_DuplicateOfANewLoop)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_RestoreOfNewLoops)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_DuplicateOfAnOverdubbingLoop)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_LoopCreatedDuringAnArchiveSave)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ClearOfAPlayingLoop)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
} // namespace
