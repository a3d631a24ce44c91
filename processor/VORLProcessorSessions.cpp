// Session archives: loops copied for export while audio runs, and loops rebuilt over buffers decoded before
// audio was suspended.
#include "processor/VORLProcessor.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <new>
#include <thread>

namespace
{
// A block copies this many frames of an export for each of its own: at 512 frames, 2 MiB in a fraction of a
// millisecond, so a loop of 80 s is copied in about 30 blocks.
constexpr std::size_t exportShareFramesPerBlockFrame = 256;
// Without blocks for this long, audio is taken as stopped and the copying thread goes on alone.
constexpr auto audioIdleBeforeTakeOver = std::chrono::milliseconds(100);
constexpr std::size_t takeOverShareFrames = 262144;
} // namespace

bool VORLProcessor::copyExportShare(ExportCopyHandOver& copy, std::size_t maxFrames) noexcept
{
    const std::size_t count = std::min(maxFrames, copy.frames - copy.copied);
    std::memcpy(copy.left + copy.copied, copy.sourceLeft + copy.copied, count * sizeof(double));
    std::memcpy(copy.right + copy.copied, copy.sourceRight + copy.copied, count * sizeof(double));
    copy.copied += count;
    if (copy.copied < copy.frames)
        return false;
    copy.placement = engine.getLoopExportPlacement(copy.loop);
    copy.finished.store(true, std::memory_order_release);
    return true;
}

void VORLProcessor::copyPendingExportShare(int blockFrames) noexcept
{
    auto* copy = pendingExportCopy.exchange(nullptr, std::memory_order_acquire);
    if (copy == nullptr)
        return;
    const auto share = static_cast<std::size_t>(std::max(blockFrames, 1)) * exportShareFramesPerBlockFrame;
    copy->audioShares.fetch_add(1, std::memory_order_relaxed);
    if (!copyExportShare(*copy, share))
        pendingExportCopy.store(copy, std::memory_order_release);
}

VORLProcessor::LoopExportCopy VORLProcessor::copyLoopForExport(vorl::VoiceHandle loop)
{
    LoopExportCopy result;
    const juce::ScopedLock hold(structuralLock);
    const auto* record = findLoop(loop);
    if (record == nullptr || !isEngineReady())
    {
        result.status =
            isEngineReady() ? vorl::EngineStatus::invalid_voice_id : vorl::EngineStatus::invalid_state;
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
        result.status = vorl::EngineStatus::capacity_exceeded;
        return result;
    }

    ExportCopyHandOver copy;
    copy.loop = loop;
    copy.sourceLeft = record->left.data();
    copy.sourceRight = record->right.data();
    copy.left = result.left.data();
    copy.right = result.right.data();
    copy.frames = frames;
    if (frames == 0)
        copyExportShare(copy, 0);
    else
        pendingExportCopy.store(&copy, std::memory_order_release);

    using Clock = std::chrono::steady_clock;
    std::uint64_t audioShares = 0;
    auto lastAudioShare = Clock::now();
    while (!copy.finished.load(std::memory_order_acquire))
    {
        if (const auto shares = copy.audioShares.load(std::memory_order_relaxed); shares != audioShares)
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
        auto* taken = pendingExportCopy.exchange(nullptr, std::memory_order_acquire);
        if (taken == nullptr)
            continue; // a block holds it just now, or has just finished it
        const juce::ScopedLock noBlock(getCallbackLock());
        if (!copyExportShare(*taken, takeOverShareFrames))
            pendingExportCopy.store(taken, std::memory_order_release);
    }

    result.placement = copy.placement;
    result.status = result.placement.status;
    // The engine may use less of the buffers than they hold; the export covers what it uses.
    if (result.status == vorl::EngineStatus::ok && result.placement.capacityFrames > frames)
        result.status = vorl::EngineStatus::invalid_state;
    if (result.status == vorl::EngineStatus::ok)
    {
        result.left.resize(result.placement.capacityFrames);
        result.right.resize(result.placement.capacityFrames);
    }
    result.loopNumber = record->loopNumber;
    return result;
}

vorl::EngineStatus VORLProcessor::exportLoopSnapshot(vorl::VoiceHandle loop, const std::string& wavPath,
                                                     const std::string& jsonPath)
{
    if (wavPath.empty() || jsonPath.empty())
        return vorl::EngineStatus::invalid_argument;
    const auto copy = copyLoopForExport(loop);
    if (copy.status != vorl::EngineStatus::ok)
        return copy.status;
    return vorl::writeLoopExport(wavPath, jsonPath, copy.left, copy.right, copy.placement.frames,
                                 copy.placement.sampleRateHz, copy.placement.sourceSampleRateHz);
}

std::optional<vorl::VoiceHandle> VORLProcessor::createLoopOverBuffers(std::vector<double>&& left,
                                                                      std::vector<double>&& right,
                                                                      const vorl::LoopAudioDump& placement,
                                                                      std::optional<int> loopNumber,
                                                                      juce::String* failure)
{
    auto fail = [failure](const juce::String& reason) -> std::optional<vorl::VoiceHandle>
    {
        if (failure != nullptr)
            *failure = reason;
        return std::nullopt;
    };
    if (!isEngineReady())
        return fail("engine-not-ready");
    const std::size_t frames = left.size();
    if (frames == 0 || frames != right.size() || frames > 0xFFFFFFFFu)
        return fail("no audio");
    const auto n = static_cast<std::uint32_t>(frames);

    int number = 0;
    if (loopNumber && *loopNumber >= 1 && *loopNumber <= static_cast<int>(vorl::maxLoopCount) &&
        !isLoopNumberInUse(*loopNumber))
        number = *loopNumber;
    for (int candidate = 1; candidate <= static_cast<int>(vorl::maxLoopCount) && number == 0; ++candidate)
        if (!isLoopNumberInUse(candidate))
            number = candidate;
    if (number == 0)
        return fail("no-free-loop-number");

    // The window and recorded range clamped as a host restore clamps them: non-empty and inside the audio.
    const std::uint32_t recStart = std::min(placement.recordedStart, n - 1);
    const std::uint32_t recEnd = std::min(n, std::max(placement.recordedEnd, recStart + 1));
    const std::uint32_t loopStart =
        placement.windowStart < recStart ? recStart : std::min(placement.windowStart, recEnd - 1);
    const std::uint32_t loopEnd = std::min(recEnd, std::max(placement.windowEnd, loopStart + 1));

    // The buffers move into the new loop, their storage stays where the engine points.
    juce::String createFailure;
    const auto created =
        createLoopOver(std::move(left), std::move(right), &createFailure, std::nullopt, std::nullopt, number);
    if (!created)
        return fail(createFailure);
    const auto handle = *created;
    const auto* record = findLoop(handle);
    const double* audioLeft = record->left.data();
    const double* audioRight = record->right.data();

    // The audio is already in the loop's own buffers: the engine only places it.
    vorl::LoopAudioDump dump = placement;
    dump.left = audioLeft;
    dump.right = audioRight;
    dump.frameCount = n;
    dump.windowStart = loopStart;
    dump.windowEnd = loopEnd;
    dump.recordedStart = recStart;
    dump.recordedEnd = recEnd;
    dump.sampleRate = std::max(placement.sampleRate, 1u);
    dump.sourceSampleRate = std::max(placement.sourceSampleRate, 1u);
    if (const auto status = engine.placeLoopDump(handle, dump); status != vorl::EngineStatus::ok)
    {
        takeBackLoop(handle);
        return fail(juce::String("engine.loadLoopDump status=") + vorl::engineStatusName(status));
    }
    storeLoadedWindow(handle);
    return handle;
}

void VORLProcessor::restoreLoopValues(vorl::VoiceHandle loop, const vorl::VoiceParameters& values)
{
    pushLoopValues(loop, values, vorl::LoopWindowMode::setStartAndLength);
    requestLoopControls(loop, vorl::makeLoopControls(values));
}

void VORLProcessor::runStructuralHandOver(const std::function<void()>& change)
{
    const StructuralHandOver handOver(*this);
    change();
}
