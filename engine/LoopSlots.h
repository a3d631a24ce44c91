#pragma once

#include "engine/EngineCommandQueue.h"
#include "engine/EngineStatus.h"
#include "engine/EngineTypes.h"
#include "engine/InputRoutingMatrix.h"
#include "engine/LoopBufferRegistry.h"
#include "engine/Voice.h"
#include "engine/VoiceSlotRegistry.h"

#include <atomic>
#include <cstdint>
#include <memory>

namespace vorl
{
// The engine's loop list: which slot holds a live loop, its voice, where its buffers' window and recorded range
// lie, its input routing, and the clears the audio thread owes it. Built whole by the engine's prepare (which
// throws std::bad_alloc from the constructor, before anything is replaced) and moved into place.
//
// Threads: allocate and release run on the audio thread between blocks or while audio is suspended;
// requestClear and every query from any thread; performRequestedClears on the audio thread.
class LoopSlots
{
  public:
    // Empty until the engine prepares: check answers invalid_state while the engine's flag is down.
    explicit LoopSlots(const std::atomic<bool>& enginePrepared) noexcept : prepared(&enginePrepared) {}
    LoopSlots(const std::atomic<bool>& enginePrepared, std::uint32_t capacity, double sampleRate);

    bool isPrepared() const noexcept { return prepared->load(std::memory_order_acquire); }
    std::uint32_t capacity() const noexcept { return slotCount; }
    double sampleRate() const noexcept { return rate; }
    // invalid_state when the engine is unprepared, invalid_voice_id when the handle names no live loop, else ok.
    EngineStatus check(VoiceHandle handle) const noexcept;
    // The handle names the loop in its slot, and the slot renders.
    bool isLive(VoiceHandle handle) const noexcept;
    bool isActive(std::uint32_t slot) const noexcept
    {
        return activeVoices[slot].load(std::memory_order_relaxed);
    }

    Voice& voice(std::uint32_t slot) noexcept { return voices[slot]; }
    const Voice& voice(std::uint32_t slot) const noexcept { return voices[slot]; }
    double loopFrameRate(std::uint32_t slot) const noexcept { return voices[slot].getLoopFrameRate(); }
    VoiceSlotRegistry& registry() noexcept { return *slotRegistry; }
    const VoiceSlotRegistry& registry() const noexcept { return *slotRegistry; }
    LoopBufferRegistry& buffers() noexcept { return *bufferRegistry; }
    const LoopBufferRegistry& buffers() const noexcept { return *bufferRegistry; }
    InputRoutingMatrix& routing() noexcept { return *routingMatrix; }

    // A slot for a new loop over the request's buffers with the window [startFrame, endFrame); its voice reports
    // to events and starts at clock. Leaves no trace when refused.
    EngineStatus allocate(const LoopCreateRequest& request, std::uint32_t startFrame, std::uint32_t endFrame,
                          EngineCommandQueue& events, std::uint64_t clock, VoiceHandle& handle) noexcept;
    // Frees the handle's slot (checked by the caller) and puts its voice and routing back to their defaults.
    void release(VoiceHandle handle) noexcept;
    // Asks the audio thread to clear the loop's audio at the start of its next block.
    EngineStatus requestClear(VoiceHandle handle) noexcept;
    void performRequestedClears() noexcept;
    EngineStatus publish(VoiceHandle handle, double seconds, std::uint64_t clock) noexcept
    {
        return slotRegistry->publishPosition(handle, seconds, clock);
    }

  private:
    const std::atomic<bool>* prepared; // the engine's; written only by its prepare
    std::uint32_t slotCount = 0;
    double rate = 0.0;
    std::unique_ptr<VoiceSlotRegistry> slotRegistry;
    std::unique_ptr<InputRoutingMatrix> routingMatrix;
    std::unique_ptr<LoopBufferRegistry> bufferRegistry;
    std::unique_ptr<Voice[]> voices; // one per slot, reset in place when its loop is destroyed
    std::unique_ptr<std::atomic<bool>[]> activeVoices; // set while a slot holds a loop
    // The generation of the loop whose audio the next block clears; 0 = none.
    std::unique_ptr<std::atomic<std::uint32_t>[]> clearRequests;
};
} // namespace vorl
