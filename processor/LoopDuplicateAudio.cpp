/*
 * Gets the audio of a duplicate ready while the source goes on playing. prepare makes the buffers,
 * holds the loop list, starts the copy and waits until it matches; the caller then tries takeBack
 * in its hand-over, and calls waitUntilMatching outside it before another try. The buffers, the
 * hold and the running copy travel together in one DuplicateSource, so dropping that ends all
 * three.
 */
#include "processor/LoopDuplicateAudio.h"

#include "engine/DefaultSampleRate.h"
#include "processor/LoopBufferReserve.h"

#include <juce_core/juce_core.h>

#include <algorithm>

namespace vorl
{
LoopDuplicateAudio::LoopDuplicateAudio(const LoopRegistry& loopList, StructuralChanges& changes,
                                       LoopAudioCopier& audioCopier, LoopBufferReserve& bufferReserve,
                                       const std::atomic<bool>& ready,
                                       const std::atomic<double>& rate) noexcept
    : loops(loopList), structural(changes), copier(audioCopier), reserve(bufferReserve), engineReady(ready),
      engineSampleRate(rate)
{
}

std::optional<DuplicateSource> LoopDuplicateAudio::prepare(VoiceHandle source) const
{
    if (!engineReady.load(std::memory_order_acquire))
        return std::nullopt;
    const auto* sourceRecord = loops.findLoop(source);
    if (sourceRecord == nullptr)
        return std::nullopt;
    const auto frames = std::min(sourceRecord->left.size(), sourceRecord->right.size());
    // The reserve and the engine count frames in 32 bits, so a longer buffer is refused before the
    // casts below.
    if (frames == 0 || frames > 0xFFFFFFFFu)
        return std::nullopt;

    // The copy's buffers are made before the list is held, so that no other change waits for the allocation. A
    // copy of a loop made with "new loop" takes the pair kept ready for the next one, whose pages are the
    // process's already.
    DuplicateSource audio;
    // After a hit the next pair is ordered at once, at the same length. A miss orders nothing and
    // makes the pair here, on the calling thread.
    auto buffers = reserve.take(static_cast<std::uint32_t>(frames));
    if (buffers)
        reserve.keepReady(static_cast<std::uint32_t>(frames));
    else
        buffers = makeLoopBuffers(static_cast<std::uint32_t>(frames));
    if (!buffers)
        return std::nullopt;
    audio.buffers = std::move(*buffers);
    audio.hold = std::make_unique<StructuralChanges::ListHold>(structural);
    // Only the message thread changes the list, but a host's restore on its own thread may have replaced it.
    sourceRecord = loops.findLoop(source);
    // The first lookup was made without the hold, so its pointer may no longer be good. A source
    // of another length would not fit the buffers already made.
    if (sourceRecord == nullptr || std::min(sourceRecord->left.size(), sourceRecord->right.size()) != frames)
        return std::nullopt;
    audio.copy = copier.start(source, {audio.buffers.left.data(), audio.buffers.right.data(), nullptr});
    if (audio.copy == nullptr)
        return std::nullopt;
    if (!copier.waitUntilMatching(*audio.copy))
        return std::nullopt;
    return audio;
}

bool LoopDuplicateAudio::takeBack(DuplicateSource& audio) const
{
    // Without a copy there is nothing left to match, which counts as success.
    return audio.copy == nullptr || copier.takeBackIfMatching(*audio.copy);
}

bool LoopDuplicateAudio::waitUntilMatching(DuplicateSource& audio) const
{
    return audio.copy == nullptr || copier.waitUntilMatching(*audio.copy);
}

double LoopDuplicateAudio::frameRate() const
{
    const double rate = engineSampleRate.load(std::memory_order_relaxed);
    // Before a rate is known the stored value is zero or less, and the default stands in.
    return rate > 0.0 ? rate : defaultSampleRateHz;
}

void LoopDuplicateAudio::logDiagnostics(LooperEngine& engine, VoiceHandle copy, double sourceRatio,
                                        double sourceRate, double copyPlaybackRate,
                                        double sourceSampleRate) const
{
    auto line = "[DUPDBG srcBase=" + juce::String(sourceRatio, 6) +
                " srcActive=" + juce::String(sourceRate, 6) + " uiRate=" + juce::String(copyPlaybackRate, 6) +
                " srcSampleRate=" + juce::String(sourceSampleRate, 3);
    // The copy's own rates are added only when the engine can report on it; otherwise the line
    // carries the status code.
    const auto copyState = engine.getLoopState(copy);
    if (copyState.status == EngineStatus::ok)
        line += " dstBase=" + juce::String(copyState.sourceRateRatio, 6) +
                " dstActive=" + juce::String(copyState.currentRate, 6);
    else
        line += " dstSnapshotErr=" + juce::String(static_cast<int>(copyState.status));
    juce::Logger::writeToLog(line + "]");
}
} // namespace vorl
