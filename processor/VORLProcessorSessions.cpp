// Session archives: loops copied for export while audio runs, and loops rebuilt over buffers decoded before
// audio was suspended.
#include "processor/VORLProcessor.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

namespace
{
// A slice's copy is what the audio thread may have to wait for: 256 KiB, some tens of microseconds.
constexpr std::size_t exportSliceFrames = 16384;
} // namespace

VORLProcessor::LoopExportCopy VORLProcessor::copyLoopForExport(vorl::VoiceHandle loop)
{
    LoopExportCopy copy;
    const juce::ScopedLock hold(structuralLock);
    const auto* record = findLoop(loop);
    if (record == nullptr || !isEngineReady())
    {
        copy.status =
            isEngineReady() ? vorl::EngineStatus::invalid_voice_id : vorl::EngineStatus::invalid_state;
        return copy;
    }
    const std::size_t frames = std::min(record->left.size(), record->right.size());
    try
    {
        copy.left.resize(frames);
        copy.right.resize(frames);
    }
    catch (const std::bad_alloc&)
    {
        copy = {};
        copy.status = vorl::EngineStatus::capacity_exceeded;
        return copy;
    }
    for (std::size_t at = 0; at < frames; at += exportSliceFrames)
    {
        const std::size_t count = std::min(exportSliceFrames, frames - at);
        const vorl::ScopedSpinLock betweenBlocks(loopBufferGate);
        std::memcpy(copy.left.data() + at, record->left.data() + at, count * sizeof(double));
        std::memcpy(copy.right.data() + at, record->right.data() + at, count * sizeof(double));
        if (at + count == frames)
            copy.placement = engine.getLoopExportPlacement(loop);
    }
    if (frames == 0)
        copy.placement = engine.getLoopExportPlacement(loop);
    copy.status = copy.placement.status;
    // The engine may use less of the buffers than they hold; the export covers what it uses.
    if (copy.status == vorl::EngineStatus::ok && copy.placement.capacityFrames > frames)
        copy.status = vorl::EngineStatus::invalid_state;
    if (copy.status == vorl::EngineStatus::ok)
    {
        copy.left.resize(copy.placement.capacityFrames);
        copy.right.resize(copy.placement.capacityFrames);
    }
    copy.loopNumber = record->loopNumber;
    return copy;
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

    // The audio is already in the loop's own buffers: loading copies it onto itself and sets the placement.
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
    if (const auto status = engine.loadLoopDump(handle, dump); status != vorl::EngineStatus::ok)
    {
        takeBackLoop(handle);
        return fail(juce::String("engine.loadLoopDump status=") + vorl::engineStatusName(status));
    }
    storeLoadedWindow(handle);
    return handle;
}
