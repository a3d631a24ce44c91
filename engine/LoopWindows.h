#pragma once

#include "engine/EngineCommandQueue.h"
#include "engine/EngineStatus.h"
#include "engine/EngineTypes.h"
#include "engine/LoopSlots.h"

#include <atomic>
#include <cstdint>

namespace vorl
{
// Where each loop's window lies in its buffers. A change is checked when asked for, travels through the
// command queue and lands at the start of the next block (applyWindowCommand, audio thread); the queries read
// the buffer registry's record of the window in force.
//
// Threads: every change and query from any thread; applyWindowCommand on the audio thread; discardQueued as
// EngineCommandQueue::discardCommandsFor.
class LoopWindows
{
  public:
    LoopWindows(LoopSlots& slots, EngineCommandQueue& commands,
                const std::atomic<std::uint64_t>& clock) noexcept
        : slots(slots), commands(commands), sampleClock(clock)
    {
    }

    // A window that is not finite, not ordered or does not fit the loop's buffers is refused when queued.
    EngineStatus setLoopWindowSeconds(VoiceHandle handle, double startSeconds, double endSeconds) noexcept;
    EngineStatus setLoopWindowFractions(VoiceHandle handle, double startFraction,
                                        double endFraction) noexcept;
    EngineStatus setLoopStartSeconds(VoiceHandle handle, double seconds) noexcept;
    EngineStatus setLoopLengthSeconds(VoiceHandle handle, double seconds) noexcept;
    EngineStatus checkLoopLengthSeconds(VoiceHandle handle, double seconds) const noexcept;
    // The window in frames of the loop's own rate; the caller has checked the handle.
    EngineStatus queueWindowFrames(VoiceHandle handle, std::int64_t startFrame,
                                   std::int64_t endFrame) noexcept;

    LoopWindowResult getLoopWindowSeconds(VoiceHandle handle) const noexcept;
    LoopWindowResult getLoopWindowFractions(VoiceHandle handle) const noexcept; // of the region
    EngineValueResult getLoopWindowLength(VoiceHandle handle) const noexcept;

    // Puts a queued window in force at offset frames into the block; false when it no longer fits the loop.
    bool applyWindowCommand(const EngineCommand& command, std::uint32_t offset) noexcept;
    // Forgets the windows queued for the slot's loop.
    void discardQueued(std::uint32_t slot) noexcept { commands.discardCommandsFor(slot); }

  private:
    // The loop's window frames for a new length from its current start; a status other than ok when refused.
    struct LengthWindow
    {
        EngineStatus status;
        std::uint32_t start;
        std::uint32_t length;
    };
    LengthWindow windowOfLength(VoiceHandle handle, double seconds) const noexcept;
    // The registry's record, which a start or a length alone is taken against: a loaded loop's window is in
    // force there at once, while the voice keeps the whole audio until the window's command lands.
    FrameRangeResult windowInForce(std::uint32_t slot) const noexcept;
    std::uint64_t clock() const noexcept { return sampleClock.load(std::memory_order_relaxed); }

    LoopSlots& slots;
    EngineCommandQueue& commands;
    const std::atomic<std::uint64_t>& sampleClock; // the engine's, advanced by the audio thread
};
} // namespace vorl
