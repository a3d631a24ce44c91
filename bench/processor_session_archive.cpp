// Session archives of sixteen loops of 80 s noise: how long a save takes and the longest audio block beside
// it, and how long a load holds audio suspended (decoding runs before the suspension; only the swap of the
// loops is inside it).
#include "state/SessionArchive.h"
#include "processor/VORLProcessor.h"

#include "LoopAudioFixtures.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <thread>

namespace
{
const juce::File& archiveFile()
{
    static const juce::File file =
        juce::File::getSpecialLocation(juce::File::tempDirectory).getChildFile("vorl-bench-session.zip");
    return file;
}

std::unique_ptr<VORLProcessor> sixteenNoiseLoops()
{
    auto processor = std::make_unique<VORLProcessor>();
    while (processor->getVoiceHandles().size() < 16)
        processor->addLoop();
    juce::Random random(1);
    for (const auto loop : processor->getVoiceHandles())
    {
        auto& record = *processor->findLoop(loop);
        for (std::size_t i = 0; i < record.left.size(); ++i)
        {
            record.left[i] = random.nextFloat() - 0.5f;
            record.right[i] = random.nextFloat() - 0.5f;
        }
        vorl::bench::placeWrittenAudio(*processor, loop);
    }
    return processor;
}

// Audio runs beside the save, block after block as a host would call them: the longest block shows what the
// copies between blocks cost the audio thread.
void BM_SaveSixteenLoopsOf80Seconds(benchmark::State& state)
{
    const auto processor = sixteenNoiseLoops();
    std::atomic<bool> saving{true};
    double longestBlockMs = 0.0;
    std::thread audio(
        [&]
        {
            juce::AudioBuffer<float> buffer(2, 512);
            juce::MidiBuffer midi;
            while (saving.load())
            {
                buffer.clear();
                const auto start = std::chrono::steady_clock::now();
                {
                    const juce::ScopedLock lock(processor->getCallbackLock());
                    processor->processBlock(buffer, midi);
                }
                longestBlockMs = std::max(longestBlockMs, std::chrono::duration<double, std::milli>(
                                                              std::chrono::steady_clock::now() - start)
                                                              .count());
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });
    for (auto _ : state)
        if (!vorl::SessionArchive::write(processor->loopList(), archiveFile(), {}, nullptr))
            state.SkipWithError("write failed");
    saving = false;
    audio.join();
    state.counters["archive_MB"] = static_cast<double>(archiveFile().getSize()) / 1e6;
    state.counters["longest_block_ms"] = longestBlockMs;
}

// The longest stretch the processor stayed suspended, seen by a thread that polls it.
void BM_LoadSixteenLoopsOf80Seconds(benchmark::State& state)
{
    if (!archiveFile().existsAsFile())
    {
        const auto source = sixteenNoiseLoops();
        vorl::SessionArchive::write(source->loopList(), archiveFile(), {}, nullptr);
    }
    const auto processor = std::make_unique<VORLProcessor>();
    double longestSuspendedMs = 0.0;
    for (auto _ : state)
    {
        std::atomic<bool> done{false};
        double longest = 0.0;
        std::thread watcher(
            [&]
            {
                using clock = std::chrono::steady_clock;
                std::optional<clock::time_point> since;
                while (!done.load())
                {
                    const bool suspended = processor->isSuspended();
                    const auto now = clock::now();
                    if (suspended && !since)
                        since = now;
                    if (!suspended && since)
                    {
                        longest = std::max(longest,
                                           std::chrono::duration<double, std::milli>(now - *since).count());
                        since.reset();
                    }
                }
            });
        vorl::SessionArchiveLoadResult result;
        if (!vorl::SessionArchive::read(processor->loopList(), archiveFile(), result) ||
            result.loadedLoopCount != 16)
            state.SkipWithError("read failed");
        done = true;
        watcher.join();
        longestSuspendedMs = std::max(longestSuspendedMs, longest);
    }
    state.counters["suspended_ms"] = longestSuspendedMs;
}

BENCHMARK(BM_SaveSixteenLoopsOf80Seconds)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_LoadSixteenLoopsOf80Seconds)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
} // namespace
