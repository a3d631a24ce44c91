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
// published position to the window's start. The loaded window is queued as a command too, so that the voice
// takes it at the next block. Windows queued before a dump are dropped: the dump brings the loop's whole
// placement. Those queued before plain audio still land, ahead of the loaded window (a loop created and then
// loaded starts where the created window wrapped its play position). None of them silences loaded audio or
// frames known to be silent.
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
    // The dump's samples must be the loop's own buffers, else invalid_argument. Every frame of the buffers
    // outside the recorded range must be silent: nothing here passes over them.
    EngineStatus placeLoopDump(VoiceHandle handle, const LoopAudioDump& dump) noexcept;

  private:
    // Where a loop's loaded audio comes from: copied in from the caller's samples, or already in its buffers.
    enum class AudioArrival
    {
        copied,
        inPlace,
    };
    // What becomes of the windows queued for the loop before its audio arrives.
    enum class EarlierWindows
    {
        land,
        dropped,
    };
    // Where the loaded audio lies in the loop's buffers, in frames.
    struct LoadedFrames
    {
        std::uint32_t windowStart;
        std::uint32_t windowEnd;
        std::uint32_t recordedStart;
        std::uint32_t recordedEnd;
        std::uint32_t regionStart;
        std::uint32_t regionEnd;
    };
    EngineStatus load(VoiceHandle handle, const LoopAudioSource& source, const LoadedFrames& frames,
                      AudioArrival arrival, EarlierWindows earlier) noexcept;
    EngineStatus loadDump(VoiceHandle handle, const LoopAudioDump& dump, AudioArrival arrival) noexcept;
    // Outside the recorded range and a wrap's shortest reach past it the loaded audio is silence, as a window
    // that later reaches there expects.
    EngineStatus settleAudioFrames(std::uint32_t slot, const LoadedFrames& frames, std::uint32_t frameCount,
                                   double sourceRate, AudioArrival arrival) noexcept;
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
