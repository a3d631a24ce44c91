#pragma once

#include "engine/EngineStatus.h"
#include "engine/EngineTypes.h"
#include "engine/LoopSlots.h"
#include "engine/LoopWindows.h"

#include <atomic>
#include <cstdint>

namespace vorl
{
// How a loop plays: its play and record switches, its play position, and its notes. Each move publishes the
// loop's position at once, so readers see it before the next block.
//
// Threads: any thread for the switches and position moves (they land at the start of the next block at the
// latest); noteOn and noteOff on the audio thread; initLoopWindow on the audio thread between blocks, or while
// audio is suspended.
class LoopTransport
{
  public:
    LoopTransport(LoopSlots& slots, LoopWindows& windows, const std::atomic<std::uint64_t>& clock) noexcept
        : slots(slots), windows(windows), sampleClock(clock)
    {
    }

    EngineStatus applyTransportAction(VoiceHandle handle, TransportAction action) noexcept;
    EngineStatus setPlaybackEnabled(VoiceHandle handle, bool enabled) noexcept;
    EngineStatus setPlaybackPositionFraction(VoiceHandle handle, double fraction) noexcept; // of the window
    EngineStatus setPlaybackPositionInWindow(VoiceHandle handle, double fraction) noexcept;
    EngineStatus setPlaybackPositionSeconds(VoiceHandle handle, double seconds) noexcept;
    // Stops the loop, queues the window and moves the play position to its start at once.
    EngineStatus initLoopWindow(VoiceHandle handle, double startSeconds, double lengthSeconds) noexcept;

    EngineStatus noteOn(VoiceHandle handle, std::uint8_t note, std::uint8_t velocity) noexcept;
    EngineStatus noteOff(VoiceHandle handle, std::uint8_t note) noexcept;

  private:
    EngineStatus publish(VoiceHandle handle, double seconds) noexcept
    {
        return slots.publish(handle, seconds, sampleClock.load(std::memory_order_relaxed));
    }

    LoopSlots& slots;
    LoopWindows& windows;
    const std::atomic<std::uint64_t>& sampleClock; // the engine's, advanced by the audio thread
};
} // namespace vorl
