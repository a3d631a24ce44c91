#include "processor/LoopAudioCopier.h"

#include "engine/LoopExport.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <thread>

namespace vorl
{
namespace
{
// A block copies this many frames for each of its own: at 512 frames, 2 MiB in a fraction of a millisecond,
// so a loop of 80 s is copied in about 30 blocks. Taking again what a block wrote costs at most as much more.
constexpr std::size_t shareFramesPerBlockFrame = Voice::shareFramesPerBlockFrame;
// Without blocks for this long, audio is taken as stopped and the owner goes on alone.
constexpr auto audioIdleBeforeTakeOver = std::chrono::milliseconds(100);
constexpr std::size_t takeOverShareFrames = 262144;
constexpr auto waitStep = std::chrono::microseconds(500);
} // namespace

LoopAudioCopier::LoopAudioCopier(LooperEngine& engineToRead, const LoopRegistry& loopList,
                                 StructuralChanges& changes, juce::AudioProcessor& audioProcessor,
                                 const std::atomic<bool>& ready) noexcept
    : engine(engineToRead), loops(loopList), structural(changes), processor(audioProcessor),
      engineReady(ready)
{
}

//==================================================================================================
// The holder's turn (the audio thread's block, or the owner with the callback held off)

void LoopAudioCopier::copyFrames(Copy& copy, std::size_t from, std::size_t to) noexcept
{
    if (from >= to)
        return;
    if (copy.target.interleaved != nullptr)
    {
        float* out = copy.target.interleaved + 2 * from;
        for (std::size_t i = from; i < to; ++i)
        {
            *out++ = static_cast<float>(copy.sourceLeft[i]);
            *out++ = static_cast<float>(copy.sourceRight[i]);
        }
        return;
    }
    std::memcpy(copy.target.left + from, copy.sourceLeft + from, (to - from) * sizeof(double));
    std::memcpy(copy.target.right + from, copy.sourceRight + from, (to - from) * sizeof(double));
}

void LoopAudioCopier::catchUp(Copy& copy, const WrittenFrames& written, std::size_t shareFrames) noexcept
{
    if (written.isEverything())
    {
        copy.copied = 0;
        return;
    }
    // What is too much to take again within this turn's share is copied anew by the shares that follow.
    std::size_t budget = shareFrames;
    for (std::uint32_t i = 0; i < written.rangeCount(); ++i)
    {
        const auto range = written.range(i);
        const std::size_t from = range.start;
        const std::size_t to = std::min<std::size_t>(range.end, copy.copied);
        if (from >= to)
            continue;
        if (to - from > budget)
        {
            copy.copied = from;
            continue;
        }
        copyFrames(copy, from, to);
        budget -= to - from;
    }
}

void LoopAudioCopier::takeTurn(Copy& copy, std::size_t shareFrames) noexcept
{
    const auto written = engine.takeWrittenFrames(copy.loop);
    if (copy.tracking)
        catchUp(copy, written, shareFrames);
    copy.tracking = true;

    const std::size_t count = std::min(shareFrames, copy.frames - copy.copied);
    copyFrames(copy, copy.copied, copy.copied + count);
    copy.copied += count;
    copy.writeEpochAtTurn = engine.getLoopWriteState(copy.loop).epoch;
    const bool matching = copy.copied == copy.frames;
    if (matching)
        copy.placement = {engine.getLoopState(copy.loop), engine.getLoopWindowSeconds(copy.loop),
                          engine.getLoopExportPlacement(copy.loop)};
    copy.matching.store(matching, std::memory_order_release);
}

void LoopAudioCopier::copyPendingShare(int blockFrames) noexcept
{
    audioTurns.fetch_add(1, std::memory_order_relaxed);
    auto* copy = pending.exchange(nullptr, std::memory_order_acquire);
    if (copy == nullptr)
        return;
    takeTurn(*copy, static_cast<std::size_t>(std::max(blockFrames, 1)) * shareFramesPerBlockFrame);
    pending.store(copy, std::memory_order_release);
}

//==================================================================================================
// The owner

std::unique_ptr<LoopAudioCopier::Copy> LoopAudioCopier::start(VoiceHandle loop, const LoopCopyTarget& target)
{
    const auto* record = loops.findLoop(loop);
    if (record == nullptr || !engineReady.load(std::memory_order_acquire) ||
        engine.getLoopWriteState(loop).status != EngineStatus::ok)
        return nullptr;
    auto copy = std::make_unique<Copy>();
    copy->copier = this;
    copy->loop = loop;
    copy->sourceLeft = record->left.data();
    copy->sourceRight = record->right.data();
    copy->frames = std::min(record->left.size(), record->right.size());
    copy->target = target;
    offer(*copy);
    return copy;
}

void LoopAudioCopier::offer(Copy& copy) noexcept
{
    copy.offered = true;
    pending.store(&copy, std::memory_order_release);
}

void LoopAudioCopier::takeBack(Copy& copy)
{
    while (pending.exchange(nullptr, std::memory_order_acquire) != &copy)
        std::this_thread::yield(); // a block is between two shares of it
    copy.offered = false;
}

LoopAudioCopier::Copy::~Copy()
{
    if (offered)
        copier->takeBack(*this);
}

bool LoopAudioCopier::audioIdle()
{
    if (processor.isSuspended())
        return true;
    const auto now = std::chrono::steady_clock::now();
    if (const auto turns = audioTurns.load(std::memory_order_relaxed); turns != lastSeenAudioTurns)
    {
        lastSeenAudioTurns = turns;
        lastSeenAudioTurnAt = now;
        return false;
    }
    return now - lastSeenAudioTurnAt >= audioIdleBeforeTakeOver;
}

void LoopAudioCopier::takeOverTurnIfIdle(Copy& copy)
{
    if (!audioIdle())
        return;
    takeBack(copy);
    {
        const juce::ScopedLock noBlock(processor.getCallbackLock());
        // A clear's zeroing moves on only in blocks: without them the copy would keep what it has yet to zero.
        engine.finishLoopClear(copy.loop);
        takeTurn(copy, takeOverShareFrames);
    }
    offer(copy);
}

bool LoopAudioCopier::resumeAfterChanges(Copy& copy)
{
    const auto* record = loops.findLoop(copy.loop);
    if (record == nullptr || record->left.data() != copy.sourceLeft ||
        record->right.data() != copy.sourceRight ||
        std::min(record->left.size(), record->right.size()) != copy.frames)
        return false;
    // Another copy may have taken what was written meanwhile: a loop written since the last turn starts anew.
    if (engine.getLoopWriteState(copy.loop).epoch != copy.writeEpochAtTurn)
    {
        copy.copied = 0;
        copy.tracking = false;
        copy.matching.store(false, std::memory_order_relaxed);
    }
    return true;
}

bool LoopAudioCopier::waitUntilMatching(Copy& copy, Waiting waiting)
{
    while (!copy.matching.load(std::memory_order_acquire))
    {
        // An engine prepared anew meanwhile knows the loop no longer: its writes can never be told.
        if (engine.getLoopWriteState(copy.loop).status != EngineStatus::ok)
        {
            takeBack(copy);
            return false;
        }
        if (waiting == Waiting::letChangesIn && structural.hasWaitingChange())
        {
            takeBack(copy);
            structural.letWaitingChangesIn();
            if (!resumeAfterChanges(copy))
                return false;
            offer(copy);
            continue;
        }
        takeOverTurnIfIdle(copy);
        if (!copy.matching.load(std::memory_order_acquire))
            std::this_thread::sleep_for(waitStep);
    }
    return true;
}

bool LoopAudioCopier::takeBackIfMatching(Copy& copy)
{
    takeBack(copy);
    if (copy.matching.load(std::memory_order_relaxed))
        return true;
    offer(copy);
    return false;
}

bool LoopAudioCopier::finish(Copy& copy)
{
    while (waitUntilMatching(copy))
        if (takeBackIfMatching(copy))
            return true;
    return false;
}

//==================================================================================================
// Exports

LoopExportCopy LoopAudioCopier::copyForExport(VoiceHandle loop)
{
    LoopExportCopy result;
    const auto refuse = [&result](EngineStatus status)
    {
        result = {};
        result.status = status;
        return result;
    };
    // The copy's memory is made before the list is held, so that no structural change waits for it.
    std::size_t frames = 0;
    {
        const StructuralChanges::ListHold hold(structural);
        const auto* record = loops.findLoop(loop);
        if (!engineReady.load(std::memory_order_acquire))
            return refuse(EngineStatus::invalid_state);
        if (record == nullptr)
            return refuse(EngineStatus::invalid_voice_id);
        frames = std::min(record->left.size(), record->right.size());
    }
    try
    {
        result.left.resize(frames);
        result.right.resize(frames);
    }
    catch (const std::bad_alloc&)
    {
        return refuse(EngineStatus::capacity_exceeded);
    }

    const StructuralChanges::ListHold hold(structural);
    const auto* record = loops.findLoop(loop);
    if (record == nullptr || std::min(record->left.size(), record->right.size()) != frames)
        return refuse(EngineStatus::invalid_voice_id);
    result.loopNumber = record->loopNumber;

    const auto copy = start(loop, {result.left.data(), result.right.data(), nullptr});
    bool copied = copy != nullptr;
    while (copied && !takeBackIfMatching(*copy))
        copied = waitUntilMatching(*copy, Waiting::letChangesIn);
    if (!copied)
        return refuse(EngineStatus::invalid_voice_id);

    result.placement = copy->placement.exportPlacement;
    result.status = result.placement.status;
    // The engine may use less of the buffers than they hold; the export covers what it uses.
    if (result.status == EngineStatus::ok && result.placement.capacityFrames > frames)
        result.status = EngineStatus::invalid_state;
    if (result.status == EngineStatus::ok)
    {
        result.left.resize(result.placement.capacityFrames);
        result.right.resize(result.placement.capacityFrames);
    }
    return result;
}

EngineStatus LoopAudioCopier::exportSnapshot(VoiceHandle loop, const std::string& wavPath,
                                             const std::string& jsonPath)
{
    if (wavPath.empty() || jsonPath.empty())
        return EngineStatus::invalid_argument;
    const auto copied = copyForExport(loop);
    if (copied.status != EngineStatus::ok)
        return copied.status;
    return writeLoopExport(wavPath, jsonPath, copied.left, copied.right, copied.placement.frames,
                           copied.placement.sampleRateHz, copied.placement.sourceSampleRateHz);
}
} // namespace vorl
