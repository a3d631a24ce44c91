#include "processor/LoopDuplicateAudio.h"

#include "engine/DefaultSampleRate.h"
#include "processor/LoopBufferReserve.h"
#include "processor/LoopDumpLayout.h"

#include <juce_core/juce_core.h>

#include <algorithm>

namespace vorl
{
namespace
{
void copyRecordedFrames(const LoopRecord& from, LoopBuffers& to, std::uint32_t start, std::uint32_t end)
{
    const auto count = static_cast<std::ptrdiff_t>(end - start);
    std::copy_n(from.left.begin() + start, count, to.left.begin() + start);
    std::copy_n(from.right.begin() + start, count, to.right.begin() + start);
}

void silenceFrames(LoopBuffers& buffers, std::uint32_t start, std::uint32_t end)
{
    if (start >= end)
        return;
    std::fill(buffers.left.begin() + start, buffers.left.begin() + end, 0.0);
    std::fill(buffers.right.begin() + start, buffers.right.begin() + end, 0.0);
}
} // namespace

LoopDuplicateAudio::LoopDuplicateAudio(LooperEngine& engineToRead, const LoopRegistry& loopList,
                                       const std::atomic<bool>& ready,
                                       const std::atomic<double>& rate) noexcept
    : engine(engineToRead), loops(loopList), engineReady(ready), engineSampleRate(rate)
{
}

std::optional<DuplicateSource>
LoopDuplicateAudio::prepare(VoiceHandle source, const std::function<bool(VoiceHandle)>& isArmed) const
{
    if (!engineReady.load(std::memory_order_acquire))
        return std::nullopt;
    const auto* sourceRecord = loops.findLoop(source);
    if (sourceRecord == nullptr)
        return std::nullopt;
    const auto frames = std::min(sourceRecord->left.size(), sourceRecord->right.size());
    if (frames == 0 || frames > 0xFFFFFFFFu)
        return std::nullopt;

    // The copy's buffers are made while audio runs, and so is the copy of the source's recorded audio unless
    // the audio thread is writing it (recording, armed, or a stop tail still running). Outside the recorded
    // range the copy's buffers stay zero, as its placement needs.
    DuplicateSource audio;
    auto buffers = makeLoopBuffers(static_cast<std::uint32_t>(frames));
    if (!buffers)
        return std::nullopt;
    audio.buffers = std::move(*buffers);
    const auto writes = engine.getLoopWriteState(source);
    if (writes.status == EngineStatus::ok && !writes.writing && !engine.getLoopState(source).isRecording &&
        !isArmed(source))
        if (const auto range = recordedFrames(source, static_cast<std::uint32_t>(frames)))
        {
            copyRecordedFrames(*sourceRecord, audio.buffers, range->first, range->second);
            audio.copied = *range;
            audio.writeEpoch = writes.epoch;
        }
    return audio;
}

bool LoopDuplicateAudio::catchUp(VoiceHandle source, DuplicateSource& audio) const
{
    // A host's state restore may have replaced the loops while the copy's buffers were made.
    const auto* sourceRecord = loops.findLoop(source);
    const auto frames = static_cast<std::uint32_t>(audio.buffers.left.size());
    if (sourceRecord == nullptr || std::min(sourceRecord->left.size(), sourceRecord->right.size()) != frames)
        return false;
    // What the audio thread wrote since (a block wrote the buffers, it records, or its recorded range grew) is
    // copied now.
    const auto writes = engine.getLoopWriteState(source);
    const bool written =
        writes.status != EngineStatus::ok || writes.writing || writes.epoch != audio.writeEpoch;
    const auto range = recordedFrames(source, frames);
    if (!range)
        return true;
    if (!audio.copied || written || engine.getLoopState(source).isRecording ||
        range->first < audio.copied->first || range->second > audio.copied->second)
        copyRecordedFrames(*sourceRecord, audio.buffers, range->first, range->second);
    // A range that shrank since prepare leaves copied frames outside it.
    if (audio.copied)
    {
        silenceFrames(audio.buffers, audio.copied->first, std::min(audio.copied->second, range->first));
        silenceFrames(audio.buffers, std::max(audio.copied->first, range->second), audio.copied->second);
    }
    return true;
}

std::optional<std::pair<std::uint32_t, std::uint32_t>>
LoopDuplicateAudio::recordedFrames(VoiceHandle loop, std::uint32_t frames) const
{
    const auto state = engine.getLoopState(loop);
    const auto window = engine.getLoopWindowSeconds(loop);
    if (state.status != EngineStatus::ok || window.status != EngineStatus::ok)
        return std::nullopt;
    const auto dump = describeLoopDump(state, window, frames, frameRate());
    return std::pair{dump.recordedStart, dump.recordedEnd};
}

double LoopDuplicateAudio::frameRate() const
{
    const double rate = engineSampleRate.load(std::memory_order_relaxed);
    return rate > 0.0 ? rate : defaultSampleRateHz;
}

void LoopDuplicateAudio::logDiagnostics(VoiceHandle copy, double sourceRatio, double sourceRate,
                                        double copyPlaybackRate, double sourceSampleRate) const
{
    auto line = "[DUPDBG srcBase=" + juce::String(sourceRatio, 6) +
                " srcActive=" + juce::String(sourceRate, 6) + " uiRate=" + juce::String(copyPlaybackRate, 6) +
                " srcSampleRate=" + juce::String(sourceSampleRate, 3);
    const auto copyState = engine.getLoopState(copy);
    if (copyState.status == EngineStatus::ok)
        line += " dstBase=" + juce::String(copyState.sourceRateRatio, 6) +
                " dstActive=" + juce::String(copyState.currentRate, 6);
    else
        line += " dstSnapshotErr=" + juce::String(static_cast<int>(copyState.status));
    juce::Logger::writeToLog(line + "]");
}
} // namespace vorl
