#pragma once
// Plays the host's part for the processor benchmarks. HeldOffWatch renders 64-frame blocks back to back under
// the callback lock and measures each wait for a block it could render, whether the lock was held (a hand-over)
// or processing was suspended (the block would have been silence). AudioDevice asks for each block at its time
// on the real clock, as a sound card does, at real-time priority where the system allows it, and measures what
// the audio thread itself sees: how long it renders a block, how long another thread holds the callback lock,
// and the blocks found suspended or silent. Like a host, it can bypass the processor (processBlockBypassed),
// stop asking for blocks, pause for a while, or bring a tone at the input.
#include "processor/VORLProcessor.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#if defined(__linux__)
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <time.h>
#endif

namespace vorl::bench
{
// The tone a musician plays into the benchmarks' takes, on both channels of a 48 kHz stream; firstFrame is the
// block's place in the stream, so that blocks join without a click.
inline void writeInputTone(juce::AudioBuffer<float>& block, std::int64_t firstFrame)
{
    constexpr double toneHz = 330.0;
    constexpr double toneAmplitude = 0.3;
    for (int i = 0; i < block.getNumSamples(); ++i)
    {
        const auto frame = static_cast<double>(firstFrame + i);
        const auto value = static_cast<float>(
            toneAmplitude * std::sin(2.0 * juce::MathConstants<double>::pi * toneHz * frame / 48000.0));
        for (int channel = 0; channel < block.getNumChannels(); ++channel)
            block.setSample(channel, i, value);
    }
}

// Whether the calling thread now runs at the real-time priority a sound card's thread has.
inline bool raiseToRealTimePriority()
{
#if defined(__linux__)
    sched_param parameters{};
    parameters.sched_priority = 70;
    return pthread_setschedparam(pthread_self(), SCHED_FIFO, &parameters) == 0;
#else
    return false;
#endif
}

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

#if defined(__linux__)
inline std::int64_t nanosecondsOn(clockid_t clock)
{
    timespec t{};
    clock_gettime(clock, &t);
    return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// A thread that runs nothing of the processor and reads the clock without pause, noting each gap of 0.5 ms or
// more through which its own CPU clock ran on: the guest's scheduler stops the CPU clock of a thread it takes off
// the core, a hypervisor's stall does not. A slow block that overlaps such a gap met a stall of the whole machine.
// It keeps a core busy, so it runs only while slow blocks are traced.
class MachineStallWitness
{
  public:
    MachineStallWitness()
    {
        gaps.reserve(maxGaps);
        thread = std::thread([this] { run(); });
    }
    ~MachineStallWitness() { stopAndJoin(); }

    void stopAndJoin()
    {
        stop.store(true);
        if (thread.joinable())
            thread.join();
    }
    // Once joined: how long the witness was stalled between the two times on the monotonic clock.
    double stalledMsWithin(std::int64_t fromNs, std::int64_t toNs) const
    {
        std::int64_t stalledNs = 0;
        for (const auto& [gapStart, gapEnd] : gaps)
            stalledNs += std::max<std::int64_t>(0, std::min(gapEnd, toNs) - std::max(gapStart, fromNs));
        return static_cast<double>(stalledNs) / 1.0e6;
    }

  private:
    void run()
    {
        constexpr std::int64_t shortestGapNs = 500000;
        auto wall = nanosecondsOn(CLOCK_MONOTONIC);
        auto cpu = nanosecondsOn(CLOCK_THREAD_CPUTIME_ID);
        while (!stop.load(std::memory_order_relaxed))
        {
            const auto nextWall = nanosecondsOn(CLOCK_MONOTONIC);
            const auto nextCpu = nanosecondsOn(CLOCK_THREAD_CPUTIME_ID);
            const auto gap = nextWall - wall;
            if (gap >= shortestGapNs && (nextCpu - cpu) * 10 >= gap * 9 && gaps.size() < maxGaps)
                gaps.emplace_back(wall, nextWall);
            wall = nextWall;
            cpu = nextCpu;
        }
    }

    static constexpr std::size_t maxGaps = 1 << 16;
    std::atomic<bool> stop{false};
    std::vector<std::pair<std::int64_t, std::int64_t>> gaps; // the witness thread's until joined
    std::thread thread;
};
#endif

class AudioDevice
{
  public:
    struct Figures
    {
        double longestRenderMs = 0.0;
        double longestForeignHoldMs = 0.0; // the callback lock held by another thread
        std::uint64_t suspendedBlocks = 0;
        std::uint64_t silentBlocks = 0; // rendered, but silence while loops play (not counted while bypassed)
        std::uint64_t blocksOver1Ms = 0; // rendered in 1 ms or longer
        std::uint64_t blocks = 0;
        double renderingMs = 0.0; // summed over the blocks: a stall can only land in a block while it renders
    };

    explicit AudioDevice(VORLProcessor& p, int frames = 64) : processor(p), blockFrames(frames)
    {
        thread = std::thread([this] { run(); });
    }
    ~AudioDevice()
    {
        stop.store(true);
        thread.join();
        trace.print();
    }

    // Starts counting anew.
    void reset()
    {
        resetRequested.store(true);
        waitBlocks(2);
    }
    // Returns once count more blocks have been asked for.
    void waitBlocks(std::uint64_t count)
    {
        const auto target = asked.load() + count;
        while (asked.load() < target)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    // The figures since reset, once blocks more blocks have been asked for.
    Figures figuresAfter(std::uint64_t blocks)
    {
        waitBlocks(blocks);
        const std::lock_guard<std::mutex> hold(figuresLock);
        return figures;
    }
    // From the next block on, the host's bypass: processBlockBypassed instead of processBlock.
    void setBypassed(bool bypass) { bypassed.store(bypass); }
    // From the next block on, writeInputTone's tone at the input instead of silence.
    void setToneAtInput(bool tone) { toneAtInput.store(tone); }
    // No block is asked for until resume (a stopped host); returns once the last block has ended.
    void hold()
    {
        holding.store(true);
        while (!idle.load())
            std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    void resume() { holding.store(false); }
    // The next block comes this long after the one before it was due (a host that stalls once).
    void pauseBeforeNextBlock(std::chrono::microseconds pause) { pendingPause.store(pause.count()); }
    // Whether the device thread runs at real-time priority.
    bool realTime() const { return realTimePriority.load(); }

  private:
    using Clock = std::chrono::steady_clock;

    static double msBetween(Clock::time_point a, Clock::time_point b)
    {
        return std::chrono::duration<double, std::milli>(b - a).count();
    }

    void noteHold(Clock::time_point since, Clock::time_point until)
    {
        trace.hold(since, until, probeStall);
        const std::lock_guard<std::mutex> hold(figuresLock);
        figures.longestForeignHoldMs = std::max(figures.longestForeignHoldMs, msBetween(since, until));
    }

    // Until the next block is due, looks at the callback lock now and then: held, it is held by another thread.
    // Once found held it looks again without sleeping for a while (a sleep of 50 us here can end milliseconds late
    // on a virtual machine, which would count as part of the hold), then waits on the lock as a host's audio
    // thread does. Looking on for longer at real-time priority kept a holder that shares this core from running:
    // the holder's 0.05 ms took 1-2 ms.
    void probeLockUntil(Clock::time_point due, std::optional<Clock::time_point>& heldSince)
    {
        constexpr auto heldSpin = std::chrono::microseconds(100);
        auto& lock = processor.getCallbackLock();
        std::optional<Clock::time_point> spunAt; // the last look, when the next comes without a sleep
        while (Clock::now() < due)
        {
            if (spunAt)
                probeStall = std::max(probeStall, Clock::now() - *spunAt);
            spunAt.reset();
            if (lock.tryEnter())
            {
                lock.exit();
                if (heldSince)
                    noteHold(*heldSince, Clock::now());
                heldSince.reset();
            }
            else
            {
                const auto now = Clock::now();
                if (!heldSince)
                {
                    heldSince = now;
                    probeStall = {};
                }
                if (now < *heldSince + heldSpin)
                {
                    spunAt = now;
                    continue;
                }
                Clock::time_point acquired;
                {
                    const juce::ScopedLock wait(lock);
                    acquired = Clock::now();
                }
                noteHold(*heldSince, acquired);
                heldSince.reset();
                continue;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
    }

    static std::int64_t monotonicNs(Clock::time_point t)
    {
        // libstdc++'s steady_clock is CLOCK_MONOTONIC, the clock perf's -k mono and the witness read.
        return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
    }

    // With VORL_BENCH_SLOW_BLOCKS set, each block that renders longer than 1 ms and each hold of the callback lock
    // by another thread of 1 ms or longer is written to standard error when the device goes, so that the witness
    // has seen the whole of each: its start on the monotonic clock (as perf's -k mono); for a block the page faults
    // and context switches it met and its time on the CPU; for a hold the longest the device thread itself stood
    // between two looks at the lock with no sleep between them (probe_stall_ms: that much of the hold may be its
    // own stall); for both, how much of it a thread on another core that runs nothing of the processor was stalled
    // too (machine_stall_ms, MachineStallWitness). The thread's CPU clock leaves out preemption and the time a
    // hypervisor gave to other guests (steal); a stall of the hypervisor's own counts as CPU time, and shows as a
    // gap in perf's samples.
    struct BlockTrace
    {
        struct Event
        {
            bool block = true; // or a hold of the callback lock
            std::int64_t startNs = 0;
            std::int64_t endNs = 0;
            double cpuMs = 0.0;
            long minflt = 0, majflt = 0, nvcsw = 0, nivcsw = 0;
            // For a hold: the longest the device thread itself stood between two looks.
            double probeStallMs = 0.0;
        };

        bool enabled = std::getenv("VORL_BENCH_SLOW_BLOCKS") != nullptr;
#if defined(__linux__)
        std::optional<MachineStallWitness> witness;
        std::vector<Event> events;
        std::uint64_t unlisted = 0;
        rusage before{};
        std::int64_t cpuStartNs = 0;
#endif
        BlockTrace()
        {
#if defined(__linux__)
            if (!enabled)
                return;
            witness.emplace();
            events.reserve(4096);
#endif
        }

        void begin()
        {
#if defined(__linux__)
            if (!enabled)
                return;
            cpuStartNs = nanosecondsOn(CLOCK_THREAD_CPUTIME_ID);
            getrusage(RUSAGE_THREAD, &before);
#endif
        }
        void end(Clock::time_point started, Clock::time_point ended)
        {
#if defined(__linux__)
            if (!enabled || ended - started < std::chrono::milliseconds(1))
                return;
            const auto cpuEndNs = nanosecondsOn(CLOCK_THREAD_CPUTIME_ID);
            rusage after{};
            getrusage(RUSAGE_THREAD, &after);
            Event event;
            event.startNs = monotonicNs(started);
            event.endNs = monotonicNs(ended);
            event.cpuMs = static_cast<double>(cpuEndNs - cpuStartNs) / 1.0e6;
            event.minflt = after.ru_minflt - before.ru_minflt;
            event.majflt = after.ru_majflt - before.ru_majflt;
            event.nvcsw = after.ru_nvcsw - before.ru_nvcsw;
            event.nivcsw = after.ru_nivcsw - before.ru_nivcsw;
            keep(event);
#else
            juce::ignoreUnused(started, ended);
#endif
        }
        void hold(Clock::time_point started, Clock::time_point ended, Clock::duration probeStall)
        {
#if defined(__linux__)
            if (!enabled || ended - started < std::chrono::milliseconds(1))
                return;
            Event event;
            event.block = false;
            event.startNs = monotonicNs(started);
            event.endNs = monotonicNs(ended);
            event.probeStallMs = std::chrono::duration<double, std::milli>(probeStall).count();
            keep(event);
#else
            juce::ignoreUnused(started, ended, probeStall);
#endif
        }
        // Once the device thread has ended.
        void print()
        {
#if defined(__linux__)
            if (!enabled)
                return;
            witness->stopAndJoin();
            for (const auto& event : events)
            {
                const double ms = static_cast<double>(event.endNs - event.startNs) / 1.0e6;
                const double stalledMs = witness->stalledMsWithin(event.startNs, event.endNs);
                if (event.block)
                    std::fprintf(stderr,
                                 "[slow block] at=%lld.%06lld ms=%.3f cpu_ms=%.3f minflt=%ld majflt=%ld "
                                 "nvcsw=%ld nivcsw=%ld machine_stall_ms=%.3f\n",
                                 static_cast<long long>(event.startNs / 1000000000),
                                 static_cast<long long>(event.startNs % 1000000000 / 1000), ms, event.cpuMs,
                                 event.minflt, event.majflt, event.nvcsw, event.nivcsw, stalledMs);
                else
                    std::fprintf(
                        stderr,
                        "[long hold] at=%lld.%06lld ms=%.3f probe_stall_ms=%.3f machine_stall_ms=%.3f\n",
                        static_cast<long long>(event.startNs / 1000000000),
                        static_cast<long long>(event.startNs % 1000000000 / 1000), ms, event.probeStallMs,
                        stalledMs);
            }
            if (unlisted > 0)
                std::fprintf(stderr, "[slow block] %llu more not listed\n",
                             static_cast<unsigned long long>(unlisted));
#endif
        }

#if defined(__linux__)
        void keep(const Event& event)
        {
            if (events.size() < events.capacity())
                events.push_back(event);
            else
                ++unlisted;
        }
#endif
    };

    // Until resumed; the held time is no stall of the device's.
    void waitWhileHeld(Clock::time_point& due, std::optional<Clock::time_point>& heldSince)
    {
        if (!holding.load())
            return;
        idle.store(true);
        while (holding.load() && !stop.load())
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        idle.store(false);
        due = Clock::now();
        heldSince.reset();
    }

    void run()
    {
        realTimePriority.store(raiseToRealTimePriority());
        juce::AudioBuffer<float> buffer(2, blockFrames);
        juce::MidiBuffer midi;
        const auto period =
            std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(blockFrames / 48000.0));
        auto due = Clock::now();
        std::optional<Clock::time_point> heldSince;
        std::int64_t inputFrame = 0;
        while (!stop.load())
        {
            waitWhileHeld(due, heldSince);
            due += period + std::chrono::microseconds(pendingPause.exchange(0));
            probeLockUntil(due, heldSince);
            if (resetRequested.exchange(false))
            {
                const std::lock_guard<std::mutex> hold(figuresLock);
                figures = {};
            }
            if (toneAtInput.load())
                writeInputTone(buffer, std::exchange(inputFrame, inputFrame + blockFrames));
            else
                buffer.clear();
            const juce::ScopedLock lock(processor.getCallbackLock());
            const auto locked = Clock::now();
            if (heldSince)
                noteHold(*heldSince, locked);
            heldSince.reset();
            Figures block;
            if (processor.isSuspended())
            {
                block.suspendedBlocks = 1;
            }
            else if (bypassed.load())
            {
                trace.begin();
                processor.processBlockBypassed(buffer, midi);
                const auto rendered = Clock::now();
                block.longestRenderMs = msBetween(locked, rendered);
                trace.end(locked, rendered);
            }
            else
            {
                trace.begin();
                processor.processBlock(buffer, midi);
                const auto rendered = Clock::now();
                block.longestRenderMs = msBetween(locked, rendered);
                trace.end(locked, rendered);
                block.silentBlocks = buffer.getMagnitude(0, 0, blockFrames) == 0.0f ? 1 : 0;
            }
            {
                const std::lock_guard<std::mutex> hold(figuresLock);
                figures.longestRenderMs = std::max(figures.longestRenderMs, block.longestRenderMs);
                figures.suspendedBlocks += block.suspendedBlocks;
                figures.silentBlocks += block.silentBlocks;
                figures.blocksOver1Ms += block.longestRenderMs >= 1.0 ? 1 : 0;
                ++figures.blocks;
                figures.renderingMs += block.longestRenderMs;
            }
            asked.fetch_add(1);
        }
    }

    VORLProcessor& processor;
    const int blockFrames;
    std::atomic<bool> stop{false};
    std::atomic<bool> resetRequested{false};
    std::atomic<bool> bypassed{false};
    std::atomic<bool> toneAtInput{false};
    std::atomic<bool> holding{false};
    std::atomic<bool> idle{false};
    std::atomic<long long> pendingPause{0}; // microseconds
    std::atomic<bool> realTimePriority{false};
    std::atomic<std::uint64_t> asked{0};
    std::mutex figuresLock; // the benchmark's, never the processor's
    Figures figures;
    Clock::duration probeStall{}; // the device thread's: in the hold it is looking at
    BlockTrace trace;             // the device thread's until it has ended
    std::thread thread;
};
} // namespace vorl::bench
