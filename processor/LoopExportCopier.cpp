#include "processor/LoopExportCopier.h"

#include "engine/LoopExport.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <new>
#include <thread>

namespace vorl
{
namespace
{
// A block copies this many frames of an export for each of its own: at 512 frames, 2 MiB in a fraction of a
// millisecond, so a loop of 80 s is copied in about 30 blocks.
constexpr std::size_t exportShareFramesPerBlockFrame = 256;
// Without blocks for this long, audio is taken as stopped and the copying thread goes on alone.
constexpr auto audioIdleBeforeTakeOver = std::chrono::milliseconds(100);
constexpr std::size_t takeOverShareFrames = 262144;
} // namespace

LoopExportCopier::LoopExportCopier(LooperEngine& engineToRead, const LoopRegistry& loopList,
                                   const juce::CriticalSection& structural,
                                   const juce::CriticalSection& callback,
                                   const std::atomic<bool>& ready) noexcept
    : engine(engineToRead), loops(loopList), structuralLock(structural), callbackLock(callback),
      engineReady(ready)
{
}

bool LoopExportCopier::copyShare(HandOver& handOver, std::size_t maxFrames) noexcept
{
    const std::size_t count = std::min(maxFrames, handOver.frames - handOver.copied);
    std::memcpy(handOver.left + handOver.copied, handOver.sourceLeft + handOver.copied,
                count * sizeof(double));
    std::memcpy(handOver.right + handOver.copied, handOver.sourceRight + handOver.copied,
                count * sizeof(double));
    handOver.copied += count;
    if (handOver.copied < handOver.frames)
        return false;
    handOver.placement = engine.getLoopExportPlacement(handOver.loop);
    handOver.finished.store(true, std::memory_order_release);
    return true;
}

void LoopExportCopier::copyPendingShare(int blockFrames) noexcept
{
    auto* handOver = pending.exchange(nullptr, std::memory_order_acquire);
    if (handOver == nullptr)
        return;
    const auto share = static_cast<std::size_t>(std::max(blockFrames, 1)) * exportShareFramesPerBlockFrame;
    handOver->audioShares.fetch_add(1, std::memory_order_relaxed);
    if (!copyShare(*handOver, share))
        pending.store(handOver, std::memory_order_release);
}

LoopExportCopy LoopExportCopier::copy(VoiceHandle loop)
{
    LoopExportCopy result;
    const juce::ScopedLock hold(structuralLock);
    const auto* record = loops.findLoop(loop);
    const bool ready = engineReady.load(std::memory_order_acquire);
    if (record == nullptr || !ready)
    {
        result.status = ready ? EngineStatus::invalid_voice_id : EngineStatus::invalid_state;
        return result;
    }
    const std::size_t frames = std::min(record->left.size(), record->right.size());
    try
    {
        result.left.resize(frames);
        result.right.resize(frames);
    }
    catch (const std::bad_alloc&)
    {
        result = {};
        result.status = EngineStatus::capacity_exceeded;
        return result;
    }

    HandOver handOver;
    handOver.loop = loop;
    handOver.sourceLeft = record->left.data();
    handOver.sourceRight = record->right.data();
    handOver.left = result.left.data();
    handOver.right = result.right.data();
    handOver.frames = frames;
    if (frames == 0)
        copyShare(handOver, 0);
    else
        pending.store(&handOver, std::memory_order_release);

    using Clock = std::chrono::steady_clock;
    std::uint64_t audioShares = 0;
    auto lastAudioShare = Clock::now();
    while (!handOver.finished.load(std::memory_order_acquire))
    {
        if (const auto shares = handOver.audioShares.load(std::memory_order_relaxed); shares != audioShares)
        {
            audioShares = shares;
            lastAudioShare = Clock::now();
        }
        if (Clock::now() - lastAudioShare < audioIdleBeforeTakeOver)
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
        }
        // No blocks run: copy a share with the audio callback held off, then offer the rest again.
        auto* taken = pending.exchange(nullptr, std::memory_order_acquire);
        if (taken == nullptr)
            continue; // a block holds it just now, or has just finished it
        const juce::ScopedLock noBlock(callbackLock);
        if (!copyShare(*taken, takeOverShareFrames))
            pending.store(taken, std::memory_order_release);
    }

    result.placement = handOver.placement;
    result.status = result.placement.status;
    // The engine may use less of the buffers than they hold; the export covers what it uses.
    if (result.status == EngineStatus::ok && result.placement.capacityFrames > frames)
        result.status = EngineStatus::invalid_state;
    if (result.status == EngineStatus::ok)
    {
        result.left.resize(result.placement.capacityFrames);
        result.right.resize(result.placement.capacityFrames);
    }
    result.loopNumber = record->loopNumber;
    return result;
}

EngineStatus LoopExportCopier::exportSnapshot(VoiceHandle loop, const std::string& wavPath,
                                              const std::string& jsonPath)
{
    if (wavPath.empty() || jsonPath.empty())
        return EngineStatus::invalid_argument;
    const auto copied = copy(loop);
    if (copied.status != EngineStatus::ok)
        return copied.status;
    return writeLoopExport(wavPath, jsonPath, copied.left, copied.right, copied.placement.frames,
                           copied.placement.sampleRateHz, copied.placement.sourceSampleRateHz);
}
} // namespace vorl
