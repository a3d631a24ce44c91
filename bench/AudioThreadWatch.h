#pragma once
// Plays the host's part for the processor benchmarks: renders 64-frame blocks back to back under the callback
// lock and measures each wait for a block it could render, whether the lock was held (a hand-over) or
// processing was suspended (the block would have been silence).
#include "processor/VORLProcessor.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <thread>

namespace vorl::bench
{
class HeldOffWatch
{
  public:
    explicit HeldOffWatch(VORLProcessor& p) : processor(p), thread([this] { run(); }) {}
    ~HeldOffWatch()
    {
        stop.store(true);
        thread.join();
    }

    // Longest wait since the last call, in seconds, once the watcher has rendered a block after the caller's
    // operation ended.
    double takeLongest()
    {
        const auto seen = rendered.load();
        while (rendered.load() < seen + 2)
            std::this_thread::yield();
        return longest.exchange(0.0);
    }

  private:
    void run()
    {
        using Clock = std::chrono::steady_clock;
        juce::AudioBuffer<float> buffer(2, 64);
        juce::MidiBuffer midi;
        std::optional<Clock::time_point> waitingSince;
        while (!stop.load())
        {
            const auto attempt = Clock::now();
            const juce::ScopedLock lock(processor.getCallbackLock());
            const auto locked = Clock::now();
            if (!waitingSince)
                waitingSince = attempt;
            if (processor.isSuspended())
                continue;
            const double waited = std::chrono::duration<double>(locked - *waitingSince).count();
            waitingSince.reset();
            if (waited > longest.load())
                longest.store(waited);
            buffer.clear();
            processor.processBlock(buffer, midi);
            rendered.fetch_add(1);
        }
    }

    VORLProcessor& processor;
    std::atomic<bool> stop{false};
    std::atomic<double> longest{0.0};
    std::atomic<std::uint64_t> rendered{0};
    std::thread thread;
};
} // namespace vorl::bench
