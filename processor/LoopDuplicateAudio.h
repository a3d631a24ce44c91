#pragma once

#include "engine/LooperEngine.h"
#include "processor/LoopRecord.h"
#include "processor/LoopAudioCopier.h"
#include "processor/LoopBufferReserve.h"
#include "processor/LoopRegistry.h"
#include "processor/StructuralChanges.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

namespace vorl
{
// A duplicate's buffers with the source's whole buffers copied into them while audio runs. Until the hand-over
// the loop list stays held and the copy goes on matching the source block after block. Message thread.
struct DuplicateSource
{
    LoopBuffers buffers;
    // Declared in this order so that the copy is taken back while the list is held and its target lives.
    std::unique_ptr<StructuralChanges::ListHold> hold;
    std::unique_ptr<LoopAudioCopier::Copy> copy;
};

// The audio side of duplicating a loop: the copy's buffers made, and the source's buffers copied into them
// beside audio (processor/LoopAudioCopier.h), so that the hand-over only takes the copy back. Message thread.
class LoopDuplicateAudio
{
  public:
    LoopDuplicateAudio(const LoopRegistry& loops, StructuralChanges& structural, LoopAudioCopier& copier,
                       LoopBufferReserve& reserve, const std::atomic<bool>& engineReady,
                       const std::atomic<double>& engineSampleRate) noexcept;
    LoopDuplicateAudio(const LoopDuplicateAudio&) = delete;
    LoopDuplicateAudio& operator=(const LoopDuplicateAudio&) = delete;

    // None when the engine is not ready, the source is gone or empty, or memory ran out. Returns once the copy
    // matches the source.
    std::optional<DuplicateSource> prepare(VoiceHandle source) const;
    // In the hand-over (the audio callback held off): true when the copy matches the source as the hand-over
    // finds it; false when a write made it start again (wait with prepare's copy and try again).
    bool takeBack(DuplicateSource& audio) const;
    // Until the copy matches the source again; false when the source is gone from the engine.
    bool waitUntilMatching(DuplicateSource& audio) const;
    // The rate the loops' frames are counted at.
    double frameRate() const;
    void logDiagnostics(LooperEngine& engine, VoiceHandle copy, double sourceRatio, double sourceRate,
                        double copyPlaybackRate, double sourceSampleRate) const;

  private:
    const LoopRegistry& loops;
    StructuralChanges& structural;
    LoopAudioCopier& copier;
    LoopBufferReserve& reserve;
    const std::atomic<bool>& engineReady;
    const std::atomic<double>& engineSampleRate;
};
} // namespace vorl
