#pragma once

#include "engine/EngineStatus.h"
#include "engine/EngineTypes.h"
#include "engine/LoopSlots.h"
#include "engine/LoopWindows.h"

#include <atomic>
#include <cstdint>

namespace vorl
{
// Puts audio into a loop: copied in from the caller's samples, or placed over what the caller already wrote
// into the loop's own buffers. Loading stops the loop, sets its window and recorded range and moves its
// published position to the window's start.
//
// Threads: the audio thread between blocks, or while audio is suspended; never while a block renders.
class LoopAudioLoader
{
  public:
    LoopAudioLoader(LoopSlots& slots, LoopWindows& windows, const std::atomic<std::uint64_t>& clock) noexcept
        : slots(slots), windows(windows), sampleClock(clock)
    {
    }

    EngineStatus loadLoopAudio(VoiceHandle handle, const LoopAudioSource& source) noexcept;
    EngineStatus loadLoopDump(VoiceHandle handle, const LoopAudioDump& dump) noexcept;
    // The dump's samples must be the loop's own buffers, else invalid_argument.
    EngineStatus placeLoopDump(VoiceHandle handle, const LoopAudioDump& dump) noexcept;

  private:
    // Where a loop's loaded audio comes from: copied in from the caller's samples, or already in its buffers.
    enum class AudioArrival
    {
        copied,
        inPlace,
    };
    EngineStatus loadLoopSource(VoiceHandle handle, const LoopAudioSource& source,
                                AudioArrival arrival) noexcept;
    EngineStatus loadDump(VoiceHandle handle, const LoopAudioDump& dump, AudioArrival arrival) noexcept;
    EngineStatus stopForLoading(VoiceHandle handle) noexcept;
    EngineStatus publish(VoiceHandle handle, double seconds) noexcept
    {
        return slots.publish(handle, seconds, sampleClock.load(std::memory_order_relaxed));
    }

    LoopSlots& slots;
    LoopWindows& windows;
    const std::atomic<std::uint64_t>& sampleClock; // the engine's, advanced by the audio thread
};
} // namespace vorl
