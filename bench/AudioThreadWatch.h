#pragma once
// Plays the host's part for the processor benchmarks. HeldOffWatch renders 64-frame blocks back to back under
// the callback lock and measures each wait for a block it could render, whether the lock was held (a hand-over)
// or processing was suspended (the block would have been silence). AudioDevice asks for each block at its time
// on the real clock, as a sound card does, and measures what the audio thread itself sees: how long it renders
// a block, how long another thread holds the callback lock, and the blocks found suspended or silent.
#include "processor/VORLProcessor.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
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

class AudioDevice
{
  public:
    struct Figures
    {
        double longestRenderMs = 0.0;
        double longestForeignHoldMs = 0.0; // the callback lock held by another thread
        std::uint64_t suspendedBlocks = 0;
        std::uint64_t silentBlocks = 0; // rendered, but silence while loops play
        std::uint64_t blocks = 0;
    };

    explicit AudioDevice(VORLProcessor& p, int frames = 64) : processor(p), blockFrames(frames)
    {
        thread = std::thread([this] { run(); });
    }
    ~AudioDevice()
    {
        stop.store(true);
        thread.join();
    }

    // Starts counting anew.
    void reset()
    {
        resetRequested.store(true);
        waitBlocks(2);
    }
    // The figures since reset, once blocks more blocks have been asked for.
    Figures figuresAfter(std::uint64_t blocks)
    {
        waitBlocks(blocks);
        const std::lock_guard<std::mutex> hold(figuresLock);
        return figures;
    }

  private:
    using Clock = std::chrono::steady_clock;

    static double msBetween(Clock::time_point a, Clock::time_point b)
    {
        return std::chrono::duration<double, std::milli>(b - a).count();
    }

    void waitBlocks(std::uint64_t count)
    {
        const auto target = asked.load() + count;
        while (asked.load() < target)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
    }

    void noteHold(double ms)
    {
        const std::lock_guard<std::mutex> hold(figuresLock);
        figures.longestForeignHoldMs = std::max(figures.longestForeignHoldMs, ms);
    }

    // Until the next block is due, looks at the callback lock now and then: held, it is held by another thread.
    void probeLockUntil(Clock::time_point due, std::optional<Clock::time_point>& heldSince)
    {
        auto& lock = processor.getCallbackLock();
        while (Clock::now() < due)
        {
            if (lock.tryEnter())
            {
                lock.exit();
                if (heldSince)
                    noteHold(msBetween(*heldSince, Clock::now()));
                heldSince.reset();
            }
            else if (!heldSince)
            {
                heldSince = Clock::now();
            }
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
    }

    void run()
    {
        juce::AudioBuffer<float> buffer(2, blockFrames);
        juce::MidiBuffer midi;
        const auto period =
            std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(blockFrames / 48000.0));
        auto due = Clock::now();
        std::optional<Clock::time_point> heldSince;
        while (!stop.load())
        {
            due += period;
            probeLockUntil(due, heldSince);
            if (resetRequested.exchange(false))
            {
                const std::lock_guard<std::mutex> hold(figuresLock);
                figures = {};
            }
            buffer.clear();
            const juce::ScopedLock lock(processor.getCallbackLock());
            const auto locked = Clock::now();
            if (heldSince)
                noteHold(msBetween(*heldSince, locked));
            heldSince.reset();
            Figures block;
            if (processor.isSuspended())
            {
                block.suspendedBlocks = 1;
            }
            else
            {
                processor.processBlock(buffer, midi);
                block.longestRenderMs = msBetween(locked, Clock::now());
                block.silentBlocks = buffer.getMagnitude(0, 0, blockFrames) == 0.0f ? 1 : 0;
            }
            {
                const std::lock_guard<std::mutex> hold(figuresLock);
                figures.longestRenderMs = std::max(figures.longestRenderMs, block.longestRenderMs);
                figures.suspendedBlocks += block.suspendedBlocks;
                figures.silentBlocks += block.silentBlocks;
                ++figures.blocks;
            }
            asked.fetch_add(1);
        }
    }

    VORLProcessor& processor;
    const int blockFrames;
    std::atomic<bool> stop{false};
    std::atomic<bool> resetRequested{false};
    std::atomic<std::uint64_t> asked{0};
    std::mutex figuresLock; // the benchmark's, never the processor's
    Figures figures;
    std::thread thread;
};
} // namespace vorl::bench
