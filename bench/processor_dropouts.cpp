// What the audio thread sees while a musician plays and the host saves, a session loads, a loop is copied or
// cleared: eight loops of 80 s tones play, a device asks for 64-frame blocks (unless a case says otherwise) on the
// real clock, and each operation is measured by the longest block render, the longest hold of the callback lock
// by another thread, the blocks found suspended (silence) or silent, how many of all blocks measured (blocks)
// rendered in 1 ms or longer (blocks_over_1ms), and their rendering times summed (rendering_s). The iteration time
// is the operation's own time on its thread (the window's wait, for the one made during an archive save; until
// the buffers are zero, for a clear); longest_iteration_ms is the slowest of them, as the first save of a fresh
// processor may be. VORL_BENCH_SLOW_BLOCKS=1 lists every block that renders longer than 1 ms and every hold of
// the lock of 1 ms or longer (AudioThreadWatch.h).
#include "engine/PageMemory.h"
#include "processor/VORLProcessor.h"
#include "state/LoopPreset.h"
#include "state/SessionArchive.h"
#include "state/StateChunk.h"

#include "AudioThreadWatch.h"
#include "LoopAudioFixtures.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <fstream>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#ifdef __linux__
#include <unistd.h>
#endif

namespace
{
using DeviceClock = std::chrono::steady_clock;
using vorl::bench::AudioDevice;

constexpr int playingLoops = 8;
// Blocks counted after an operation: the first blocks after a swap of loops are where stale work lands.
constexpr std::uint64_t settleBlocks = 64;
// After a restore or a load the old loops' memory goes back to the system for a while: 0.34 s of blocks.
constexpr std::uint64_t settleBlocksAfterSwap = 256;
constexpr int deviceBlockFrames = 64;
constexpr double deviceSampleRate = 48000.0;

// A tone through the whole of the loop's buffers. Not while a block renders; the loop stops.
void fillWithTone(VORLProcessor& processor, vorl::VoiceHandle loop, double hz)
{
    auto& record = *processor.findLoop(loop);
    for (std::size_t i = 0; i < record.left.size(); ++i)
        record.left[i] = record.right[i] =
            0.2 * std::sin(2.0 * juce::MathConstants<double>::pi * hz * i / deviceSampleRate);
    vorl::bench::placeWrittenAudio(processor, loop);
}

// Eight loops (or as many as asked) made with "new loop" (80 s buffers), a tone in each, all playing, prepared
// for blocks of the device's length. Before any audio thread runs.
std::unique_ptr<VORLProcessor> eightPlayingLoops(int blockFrames = deviceBlockFrames,
                                                 std::size_t loopCount = playingLoops)
{
    auto processor = std::make_unique<VORLProcessor>();
    processor->prepareToPlay(deviceSampleRate, blockFrames);
    while (processor->getVoiceHandles().size() < loopCount)
        processor->addLoop();
    double hz = 220.0;
    for (const auto loop : processor->getVoiceHandles())
    {
        fillWithTone(*processor, loop, hz);
        hz *= 1.25;
        processor->getEngine().applyTransportAction(loop, vorl::TransportAction::Play);
    }
    return processor;
}

// Blocks of a tone into the processor, as fast as they render. Before any audio thread runs.
void playInput(VORLProcessor& processor, double seconds)
{
    juce::AudioBuffer<float> buffer(2, deviceBlockFrames);
    juce::MidiBuffer midi;
    const auto blocks = static_cast<long long>(seconds * deviceSampleRate / deviceBlockFrames);
    for (long long block = 0; block < blocks; ++block)
    {
        vorl::bench::writeInputTone(buffer, block * deviceBlockFrames);
        const juce::ScopedLock lock(processor.getCallbackLock());
        processor.processBlock(buffer, midi);
    }
}

// A loop made with "new loop" (80 s buffers) and a take of the given length recorded into it, its window
// truncated to the take, playing.
vorl::VoiceHandle recordLoop(VORLProcessor& processor, double seconds)
{
    vorl::GlobalControlUpdate truncate;
    truncate.autoTruncationEnabled = true;
    processor.requestGlobalSettings(truncate);
    const auto loop = processor.addLoop().value();
    processor.startRecording(loop);
    playInput(processor, seconds);
    processor.finishRecording(loop);
    playInput(processor, 0.5);
    processor.getEngine().applyTransportAction(loop, vorl::TransportAction::Play);
    return loop;
}

// Eight takes of 4 s, each in the 80 s buffers of a loop made with "new loop", all playing.
std::unique_ptr<VORLProcessor> eightShortTakes()
{
    auto processor = std::make_unique<VORLProcessor>();
    processor->prepareToPlay(deviceSampleRate, deviceBlockFrames);
    processor->removeLoop(processor->getVoiceHandles().front());
    for (int i = 0; i < playingLoops; ++i)
        recordLoop(*processor, 4.0);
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
    const std::function<void()>& before = [] {}, std::uint64_t blocksAfter = settleBlocks)
{
    AudioDevice::Figures worst; // the blocks over 1 ms and all blocks measured: totals over the iterations
    double longestIteration = 0.0;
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
        const double iteration = std::chrono::duration<double>(DeviceClock::now() - start).count();
        state.SetIterationTime(iteration);
        longestIteration = std::max(longestIteration, iteration);
        const auto figures = device.figuresAfter(blocksAfter);
        worst.longestRenderMs = std::max(worst.longestRenderMs, figures.longestRenderMs);
        worst.longestForeignHoldMs = std::max(worst.longestForeignHoldMs, figures.longestForeignHoldMs);
        worst.suspendedBlocks = std::max(worst.suspendedBlocks, figures.suspendedBlocks);
        worst.silentBlocks = std::max(worst.silentBlocks, figures.silentBlocks);
        worst.blocksOver1Ms += figures.blocksOver1Ms;
        worst.blocks += figures.blocks;
        worst.renderingMs += figures.renderingMs;
        undo();
    }
    state.counters["longest_render_ms"] = worst.longestRenderMs;
    state.counters["longest_lock_hold_ms"] = worst.longestForeignHoldMs;
    state.counters["suspended_blocks"] = static_cast<double>(worst.suspendedBlocks);
    state.counters["silent_blocks"] = static_cast<double>(worst.silentBlocks);
    state.counters["blocks_over_1ms"] = static_cast<double>(worst.blocksOver1Ms);
    state.counters["blocks"] = static_cast<double>(worst.blocks);
    state.counters["rendering_s"] = worst.renderingMs / 1000.0;
    state.counters["realtime"] = device.realTime() ? 1.0 : 0.0;
    state.counters["longest_iteration_ms"] = 1000.0 * longestIteration;
    juce::ignoreUnused(processor);
}

void measureHostSaves(benchmark::State& state, VORLProcessor& processor, int blockFrames = deviceBlockFrames)
{
    AudioDevice device(processor, blockFrames);
    measureOnDevice(
        state, processor, device, [&] { return saved(processor).getSize() > 0; }, [] {});
}

void BM_HostSaveOfEightLoops(benchmark::State& state)
{
    measureHostSaves(state, *eightPlayingLoops());
}

// Sixteen loops of 4 s, as a preset makes them.
std::vector<vorl::LoopPreset> sixteenShortLoops()
{
    vorl::VoiceParameters fourSeconds;
    fourSeconds.loopStartSeconds = 0.0;
    fourSeconds.loopLengthSeconds = 4.0;
    return std::vector<vorl::LoopPreset>(16, vorl::LoopPreset{4.0, fourSeconds});
}

// Sixteen loops of 4 s from an archive replace the eight playing loops.
void BM_SessionLoadOfSixteenShortLoops(benchmark::State& state)
{
    const auto archive =
        juce::File::getSpecialLocation(juce::File::tempDirectory).getChildFile("vorl-bench-dropouts.zip");
    {
        VORLProcessor source;
        juce::String outcome;
        if (!source.loopList().replaceLoopsFromPreset(sixteenShortLoops(), &outcome))
        {
            state.SkipWithError(outcome.toRawUTF8());
            return;
        }
        for (const auto loop : source.getVoiceHandles())
            fillWithTone(source, loop, 330.0);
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
// A preset of sixteen loops of 4 s replaces the eight playing loops.
void BM_PresetApplyOfSixteenLoops(benchmark::State& state)
{
    const auto processor = eightPlayingLoops();
    const auto playing = saved(*processor);
    const auto presets = sixteenShortLoops();
    AudioDevice device(*processor);
    measureOnDevice(
        state, *processor, device,
        [&] { return processor->loopList().replaceLoopsFromPreset(presets, nullptr); },
        [&] { restoreSaved(*processor, playing); }, [] {}, settleBlocksAfterSwap);
}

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

void wellIntoFirstCopy(VORLProcessor&)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

// The window makes a loop while a session save copies the eight loops: the iteration time is the window's wait.
// The operation runs well into the copy of an archive save's first loop, with the eight loops (or as many as
// asked) playing; before (not measured) comes ahead of the save, undo after it.
void measureDuringAnArchiveSave(
    benchmark::State& state, const std::function<bool(VORLProcessor&)>& operation,
    const std::function<void(VORLProcessor&)>& undo,
    const std::function<void(VORLProcessor&)>& before = [](VORLProcessor&) {},
    std::size_t loopCount = playingLoops,
    const std::function<void(VORLProcessor&)>& intoTheSave = wellIntoFirstCopy)
{
    const auto archive =
        juce::File::getSpecialLocation(juce::File::tempDirectory).getChildFile("vorl-bench-dropouts-save.zip");
    const auto processor = eightPlayingLoops(deviceBlockFrames, loopCount);
    AudioDevice device(*processor);
    std::thread saver;
    measureOnDevice(
        state, *processor, device, [&] { return operation(*processor); },
        [&]
        {
            saver.join();
            undo(*processor);
        },
        [&]
        {
            before(*processor);
            saver = std::thread(
                [&] { vorl::SessionArchive::write(processor->loopList(), archive, {}, nullptr); });
            intoTheSave(*processor);
        });
    archive.deleteFile();
}

void BM_LoopCreatedDuringAnArchiveSave(benchmark::State& state)
{
    std::optional<vorl::VoiceHandle> made;
    measureDuringAnArchiveSave(
        state,
        [&](VORLProcessor& processor)
        {
            made = processor.addLoop();
            return made.has_value();
        },
        [&](VORLProcessor& processor) { processor.removeLoop(*made); });
}

// A loop made before the save is removed while the save copies: the remove waits for the save's hold of the
// loop list, then hands the change over to the audio thread.
void BM_LoopRemovedDuringAnArchiveSave(benchmark::State& state)
{
    std::optional<vorl::VoiceHandle> made;
    measureDuringAnArchiveSave(
        state, [&](VORLProcessor& processor) { return processor.removeLoop(*made); }, [](VORLProcessor&) {},
        [&](VORLProcessor& processor) { made = processor.addLoop(); });
}

// Sixteen loops, the most there can be, play while a session archive saves them, and the host saves as the
// archive's copy of its first loop starts (the export lets the host's save in between two of its shares). The
// iteration time is the host's save; loops_saved is the fewest loops a saved chunk held, which must be sixteen.
void BM_HostSaveOfSixteenLoopsDuringAnArchiveSave(benchmark::State& state)
{
    constexpr std::size_t allLoops = 16;
    juce::MemoryBlock block;
    std::size_t fewestSaved = allLoops;
    std::uint64_t copiesBeforeTheArchive = 0;
    measureDuringAnArchiveSave(
        state,
        [&](VORLProcessor& processor)
        {
            block = saved(processor);
            return block.getSize() > 0;
        },
        [&](VORLProcessor&)
        {
            vorl::StateChunk chunk;
            const bool decoded = vorl::decodeStateChunk(block.getData(), block.getSize(), chunk) ==
                                 vorl::StateChunkError::none;
            fewestSaved = std::min(fewestSaved, decoded ? chunk.snapshots.size() : std::size_t{0});
            block.reset();
        },
        [&](VORLProcessor& processor)
        { copiesBeforeTheArchive = processor.loopAudioCopier().copiesStarted(); },
        allLoops,
        [&](VORLProcessor& processor)
        {
            // The archive's first export under way: the host's save will wait for it to let changes in.
            while (processor.loopAudioCopier().copiesStarted() == copiesBeforeTheArchive)
                std::this_thread::yield();
        });
    state.counters["loops_saved"] = static_cast<double>(fewestSaved);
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
            fillWithTone(*processor, loop, 220.0);
            engine.applyTransportAction(loop, vorl::TransportAction::Play);
        });
}

// The process's resident memory; 0 where the system does not tell it this way.
double residentMegabytes()
{
#ifdef __linux__
    std::ifstream statm("/proc/self/statm");
    double sizePages = 0.0, residentPages = 0.0;
    if (statm >> sizePages >> residentPages)
        return residentPages * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
#endif
    return 0.0;
}

// Nothing but the eight loops playing for 5 s: what the machine itself costs a block, beside which the
// other cases read. resident_mb: what the processor with its eight loops (and the next loop's buffers it
// keeps ready) added to the process's resident memory once they have played. Run this case alone for it:
// the memory of the cases before it goes back to the system on a thread of its own, a piece at a time,
// while this one runs.
void BM_EightLoopsPlaying(benchmark::State& state)
{
    const double residentBefore = residentMegabytes();
    const auto processor = eightPlayingLoops();
    AudioDevice device(*processor);
    measureOnDevice(
        state, *processor, device,
        []
        {
            std::this_thread::sleep_for(std::chrono::seconds(5));
            return true;
        },
        [] {});
    state.counters["resident_mb"] = residentMegabytes() - residentBefore;
}

// The machine alone, beside which the cases above read: no processor, only a thread at real-time priority that
// reads 64 frames of eight 80 s stereo loops a block on the real clock, as play heads do, for 10 s. The first
// argument 1 has another thread meanwhile take memory for a chunk of their size as a save does (pages made ready a
// piece at a time), fill it with the loops as floats, give it back, and start again. The second is how long, in
// microseconds, the reader then runs on in each block without touching memory, as a processor's rendering does:
// a stall of the machine shows only in a block it lands in, so the chance that a block meets one grows with the
// time the block runs (rendering_s). On a virtual machine the slow blocks here are the hypervisor's: the thread's
// CPU clock runs on through them with no context switch, and perf takes no sample in them, as in the processor's
// slow blocks.
void BM_LoopMemoryReadAlone(benchmark::State& state)
{
    constexpr std::size_t loopFrames = 80 * 48000;
    constexpr std::size_t blockFrames = deviceBlockFrames;
    const bool saving = state.range(0) == 1;
    const auto runsOn = std::chrono::microseconds(state.range(1));
    std::vector<std::vector<double>> channels(2 * playingLoops, std::vector<double>(loopFrames, 0.25));
    double longestMs = 0.0;
    std::uint64_t blocksOver1Ms = 0;
    std::uint64_t blocks = 0;
    double renderingMs = 0.0;
    bool realTime = false;
    for (auto _ : state)
    {
        std::atomic<bool> reading{true};
        std::thread saver;
        if (saving)
            saver = std::thread(
                [&]
                {
                    while (reading.load())
                    {
                        std::vector<float> chunk;
                        if (!vorl::makeZeroed(chunk, channels.size() * loopFrames))
                            return;
                        for (std::size_t c = 0; c < channels.size() && reading.load(); ++c)
                            std::copy(channels[c].begin(), channels[c].end(), chunk.begin() + c * loopFrames);
                    }
                });
        std::thread reader(
            [&]
            {
                realTime = vorl::bench::raiseToRealTimePriority();
                const auto period = std::chrono::duration_cast<DeviceClock::duration>(
                    std::chrono::duration<double>(blockFrames / deviceSampleRate));
                auto due = DeviceClock::now();
                const auto end = due + std::chrono::seconds(10);
                std::size_t position = 0;
                double sum = 0.0;
                while (due < end)
                {
                    due += period;
                    while (DeviceClock::now() < due)
                        std::this_thread::sleep_for(std::chrono::microseconds(50));
                    const auto began = DeviceClock::now();
                    for (std::size_t c = 0; c < channels.size(); ++c)
                    {
                        // The loops play from places spread over their buffers.
                        const std::size_t from = (position + c / 2 * loopFrames / playingLoops) % loopFrames;
                        for (std::size_t i = 0; i < blockFrames; ++i)
                            sum += channels[c][(from + i) % loopFrames];
                    }
                    position = (position + blockFrames) % loopFrames;
                    while (DeviceClock::now() - began < runsOn)
                    {
                    }
                    const double ms =
                        std::chrono::duration<double, std::milli>(DeviceClock::now() - began).count();
                    longestMs = std::max(longestMs, ms);
                    blocksOver1Ms += ms >= 1.0 ? 1 : 0;
                    ++blocks;
                    renderingMs += ms;
                }
                benchmark::DoNotOptimize(sum);
            });
        reader.join();
        reading.store(false);
        if (saver.joinable())
            saver.join();
        state.SetIterationTime(10.0);
    }
    state.counters["longest_block_ms"] = longestMs;
    state.counters["blocks_over_1ms"] = static_cast<double>(blocksOver1Ms);
    state.counters["blocks"] = static_cast<double>(blocks);
    state.counters["rendering_s"] = renderingMs / 1000.0;
    state.counters["realtime"] = realTime ? 1.0 : 0.0;
}

// Eight takes of 4 s in their 80 s buffers saved by the host: only the frames that may hold audio are copied.
void BM_HostSaveOfEightShortTakes(benchmark::State& state)
{
    measureHostSaves(state, *eightShortTakes());
}

// The host saves while it asks for no blocks: stopped (0), or after it released the processor (1).
void BM_HostSaveWithNoBlocksRunning(benchmark::State& state)
{
    const auto processor = eightPlayingLoops();
    const bool released = state.range(0) == 1;
    AudioDevice device(*processor);
    measureOnDevice(
        state, *processor, device,
        [&]
        {
            device.hold();
            if (released)
                processor->releaseResources();
            const bool done = saved(*processor).getSize() > 0;
            if (released)
                processor->prepareToPlay(deviceSampleRate, deviceBlockFrames);
            device.resume();
            return done;
        },
        [] {});
}

// The host bypasses the processor (its wrapper then calls processBlockBypassed under the callback lock) while
// it saves (0) or while the window duplicates a loop (1).
void BM_CopiesWhileBypassed(benchmark::State& state)
{
    const auto processor = eightPlayingLoops();
    const auto source = processor->getVoiceHandles().front();
    AudioDevice device(*processor);
    device.setBypassed(true);
    std::optional<vorl::VoiceHandle> copy;
    const bool duplicate = state.range(0) == 1;
    measureOnDevice(
        state, *processor, device,
        [&]
        {
            if (!duplicate)
                return saved(*processor).getSize() > 0;
            copy = processor->duplicateLoop(source);
            return copy.has_value();
        },
        [&]
        {
            if (copy)
                processor->removeLoop(*std::exchange(copy, std::nullopt));
        });
}

// The host stalls for 100 to 125 ms in the middle of a save, with no loop (0) or the loop being copied (1) just
// cleared: the copier goes on alone meanwhile, and the blocks after the stall find the callback lock free.
void BM_HostSaveAcrossAHostPause(benchmark::State& state)
{
    const auto processor = eightPlayingLoops();
    const auto cleared = processor->getVoiceHandles().front();
    const bool clear = state.range(0) == 1;
    AudioDevice device(*processor);
    std::thread saver;
    int pauseMs = 100;
    measureOnDevice(
        state, *processor, device,
        [&]
        {
            std::atomic<bool> done{false};
            saver = std::thread(
                [&]
                {
                    saved(*processor);
                    done = true;
                });
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            if (clear)
                processor->getEngine().clearLoop(cleared);
            device.pauseBeforeNextBlock(std::chrono::milliseconds(pauseMs));
            pauseMs = pauseMs >= 125 ? 100 : pauseMs + 5;
            saver.join();
            return done.load();
        },
        [&]
        {
            const juce::ScopedLock noBlock(processor->getCallbackLock());
            processor->getEngine().finishLoopClear(cleared);
            fillWithTone(*processor, cleared, 330.0);
            processor->getEngine().applyTransportAction(cleared, vorl::TransportAction::Play);
        });
}

// A loop of a 4 s take in its 80 s buffers duplicated: the iteration time is the window's wait.
void BM_DuplicateOfAShortTake(benchmark::State& state)
{
    const auto processor = eightPlayingLoops();
    const auto take = recordLoop(*processor, 4.0);
    measureDuplicates(state, *processor, take);
}

// The host restores a project of twelve loops, eight of 80 s tones and four recorded in the app: the blocks after
// the restore's suspension, while the old loops' memory goes back, are measured.
void BM_RestoreOfTwelveLoops(benchmark::State& state)
{
    const auto processor = eightPlayingLoops();
    for (int i = 0; i < 4; ++i)
        recordLoop(*processor, 2.0 + i);
    const auto project = saved(*processor);
    AudioDevice device(*processor);
    measureOnDevice(
        state, *processor, device,
        [&]
        {
            restoreSaved(*processor, project);
            return processor->getVoiceHandles().size() == playingLoops + 4;
        },
        [] {}, [] {}, settleBlocksAfterSwap);
}

// Eight loops of 80 s from an archive replace the eight playing loops, again and again.
void BM_SessionLoadOfEightLongLoops(benchmark::State& state)
{
    const auto archive =
        juce::File::getSpecialLocation(juce::File::tempDirectory).getChildFile("vorl-bench-dropouts-long.zip");
    {
        const auto source = eightPlayingLoops();
        if (!vorl::SessionArchive::write(source->loopList(), archive, {}, nullptr))
        {
            state.SkipWithError("write failed");
            return;
        }
    }
    const auto processor = eightPlayingLoops();
    AudioDevice device(*processor);
    measureOnDevice(
        state, *processor, device,
        [&]
        {
            vorl::SessionArchiveLoadResult result;
            return vorl::SessionArchive::read(processor->loopList(), archive, result) &&
                   result.loadedLoopCount == playingLoops;
        },
        [] {}, [] {}, settleBlocksAfterSwap);
    archive.deleteFile();
}

// The host saves eight loops of 80 s tones while it asks for blocks of 64, 1,024 or 4,096 frames, from a fresh
// processor on. longest_render_share is the longest render over a block's period, comparable across lengths.
void BM_HostSaveOfEightLoopsAtBlockLength(benchmark::State& state)
{
    const auto blockFrames = static_cast<int>(state.range(0));
    measureHostSaves(state, *eightPlayingLoops(blockFrames), blockFrames);
    const double periodMs = 1000.0 * blockFrames / deviceSampleRate;
    state.counters["longest_render_share"] = state.counters["longest_render_ms"] / periodMs;
}

// Four loops made with "new loop" start their first takes of the tone at the input while the eight loops play;
// ten blocks later the host saves. The blocks from the takes' start on are measured, the iteration time is the
// save's; the takes are stopped and their loops removed between saves.
void BM_HostSaveWhileTakesStart(benchmark::State& state)
{
    constexpr int newTakes = 4;
    constexpr std::uint64_t blocksBeforeSave = 10;
    const auto processor = eightPlayingLoops();
    AudioDevice device(*processor);
    device.setToneAtInput(true);
    std::vector<vorl::VoiceHandle> takes;
    int started = 0;
    measureOnDevice(
        state, *processor, device, [&] { return started == newTakes && saved(*processor).getSize() > 0; },
        [&]
        {
            for (const auto loop : std::exchange(takes, {}))
            {
                processor->stopRecording(loop);
                processor->removeLoop(loop);
            }
        },
        [&]
        {
            started = 0;
            for (int i = 0; i < newTakes; ++i)
            {
                const auto loop = processor->addLoop();
                if (!loop)
                    continue;
                takes.push_back(*loop);
                started += processor->startRecording(*loop) ? 1 : 0;
            }
            device.waitBlocks(blocksBeforeSave);
        });
}

BENCHMARK(BM_HostSaveOfEightLoops)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SessionLoadOfSixteenShortLoops)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_PresetApplyOfSixteenLoops)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_DuplicateOfANewLoop)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_RestoreOfNewLoops)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_DuplicateOfAnOverdubbingLoop)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_LoopCreatedDuringAnArchiveSave)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_HostSaveOfSixteenLoopsDuringAnArchiveSave)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK(BM_LoopRemovedDuringAnArchiveSave)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_ClearOfAPlayingLoop)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_EightLoopsPlaying)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_LoopMemoryReadAlone)
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({0, 300})
    ->Args({1, 300})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK(BM_HostSaveOfEightShortTakes)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_HostSaveWithNoBlocksRunning)
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK(BM_CopiesWhileBypassed)
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK(BM_HostSaveAcrossAHostPause)
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(6);
BENCHMARK(BM_DuplicateOfAShortTake)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_RestoreOfTwelveLoops)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_SessionLoadOfEightLongLoops)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_HostSaveOfEightLoopsAtBlockLength)
    ->Arg(64)
    ->Arg(1024)
    ->Arg(4096)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK(BM_HostSaveWhileTakesStart)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
} // namespace
