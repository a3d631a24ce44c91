#pragma once

#include "engine/LooperEngine.h"
#include "processor/LoopRecord.h"
#include "processor/LoopRegistry.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <utility>

namespace vorl
{
// A duplicate's buffers with the source's recorded frames copied into them while audio ran (none copied when
// the audio thread was writing the source).
struct DuplicateSource
{
    LoopBuffers buffers;
    std::optional<std::pair<std::uint32_t, std::uint32_t>> copied;
    std::uint64_t writeEpoch = 0; // the source's, read before the copy
};

// The audio side of duplicating a loop: the copy's buffers and the source's recorded frames, copied while audio
// runs and caught up in the hand-over with whatever a block wrote since. Message thread; catchUp with audio
// processing suspended.
class LoopDuplicateAudio
{
  public:
    LoopDuplicateAudio(LooperEngine& engine, const LoopRegistry& loops, const std::atomic<bool>& engineReady,
                       const std::atomic<double>& engineSampleRate) noexcept;
    LoopDuplicateAudio(const LoopDuplicateAudio&) = delete;
    LoopDuplicateAudio& operator=(const LoopDuplicateAudio&) = delete;

    // None when the engine is not ready, the source is gone or empty, or memory ran out. isArmed tells whether
    // recording control holds the source armed (the audio thread may start writing it at any block).
    std::optional<DuplicateSource> prepare(VoiceHandle source,
                                           const std::function<bool(VoiceHandle)>& isArmed) const;
    // Copies again what the audio thread wrote since prepare, and silences what prepare copied outside a
    // recorded range that shrank since; false when a host's state restore replaced the source meanwhile.
    bool catchUp(VoiceHandle source, DuplicateSource& audio) const;
    // The rate the loops' frames are counted at.
    double frameRate() const;
    void logDiagnostics(VoiceHandle copy, double sourceRatio, double sourceRate, double copyPlaybackRate,
                        double sourceSampleRate) const;

  private:
    // The loop's recorded range in frames of its buffer, as a dump of it would carry it.
    std::optional<std::pair<std::uint32_t, std::uint32_t>> recordedFrames(VoiceHandle loop,
                                                                          std::uint32_t frames) const;

    LooperEngine& engine;
    const LoopRegistry& loops;
    const std::atomic<bool>& engineReady;
    const std::atomic<double>& engineSampleRate;
};
} // namespace vorl
