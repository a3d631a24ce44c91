/*
 * Keeps the engine's loops in parallel arrays that share one slot index, and takes each loop from
 * allocation through audio clears to release. A handle pairs that index with a generation, which
 * tells a slot's present loop from an earlier one. Allocation sets up the voice and buffers before
 * it marks the slot active; release withdraws the handle and that mark before it resets the voice.
 * Clears pass from the requesting thread to the audio thread through one atomic number per slot.
 */
#include "engine/LoopSlots.h"

namespace vorl
{
// make_unique value-initialises the atomic arrays, so each slot starts inactive with no clear
// requested.
LoopSlots::LoopSlots(const std::atomic<bool>& enginePrepared, std::uint32_t capacity, double sampleRate)
    : prepared(&enginePrepared), slotCount(capacity), rate(sampleRate),
      slotRegistry(std::make_unique<VoiceSlotRegistry>(capacity)),
      routingMatrix(std::make_unique<InputRoutingMatrix>(capacity)),
      bufferRegistry(std::make_unique<LoopBufferRegistry>(capacity)),
      voices(std::make_unique<Voice[]>(capacity)),
      activeVoices(std::make_unique<std::atomic<bool>[]>(capacity)),
      clearRequests(std::make_unique<std::atomic<std::uint32_t>[]>(capacity))
{
}

EngineStatus LoopSlots::check(VoiceHandle handle) const noexcept
{
    // Has to come first: until the engine prepares, slotRegistry is null.
    if (!isPrepared())
        return EngineStatus::invalid_state;
    if (!slotRegistry->validate(handle))
        return EngineStatus::invalid_voice_id;
    return EngineStatus::ok;
}

bool LoopSlots::isLive(VoiceHandle handle) const noexcept
{
    // The handle is validated before its index reaches the array. Unlike check, this does not ask
    // whether the engine is prepared, so the caller must know that the slots are built.
    return slotRegistry->validate(handle) && activeVoices[handle.index].load(std::memory_order_relaxed);
}

EngineStatus LoopSlots::allocate(const LoopCreateRequest& request, std::uint32_t startFrame,
                                 std::uint32_t endFrame, EngineCommandQueue& events, std::uint64_t clock,
                                 VoiceHandle& handle) noexcept
{
    if (!isPrepared())
        return EngineStatus::invalid_state;
    const VoiceHandleResult allocated = slotRegistry->allocate();
    if (allocated.status != EngineStatus::ok)
        return allocated.status;
    const std::uint32_t slot = allocated.handle.index;
    Voice& voice = voices[slot];

    VoiceConfig config;
    config.sampleRate = rate;
    config.left = request.left;
    config.right = request.right;
    config.capacityFrames = request.capacityFrames;
    config.windowStartFrame = startFrame;
    config.windowEndFrame = endFrame;
    config.fadeSeconds = request.fadeSeconds;
    config.voiceIndex = slot;
    config.contents = request.contents;
    EngineStatus status = voice.configure(config);
    // From here each step runs only while the status is still ok, so the first failure is the one
    // returned.
    if (status == EngineStatus::ok)
    {
        voice.setEventQueue(&events);
        voice.setClock(clock);
        status = bufferRegistry->attach(slot, request.left, request.right, request.capacityFrames);
    }
    if (status == EngineStatus::ok)
        status = bufferRegistry->setLoopWindow(slot, startFrame, endFrame);
    if (status == EngineStatus::ok)
        status = bufferRegistry->setRecordedRange(slot, startFrame, endFrame);
    // Silent buffers hold no audio until the voice writes some; the window still counts for silencing.
    if (status == EngineStatus::ok && request.contents == LoopBufferContents::silent)
        status = bufferRegistry->setAudioFrames(slot, 0, 0);
    // The slot was already taken, so a failure must give it back. The active flag has not been
    // raised and the caller's handle is left as it was.
    if (status != EngineStatus::ok)
    {
        voice.resetToDefaults();
        slotRegistry->release(allocated.handle);
        return status;
    }
    // Any leftover request is dropped before the slot turns active.
    clearRequests[slot].store(0, std::memory_order_relaxed);
    activeVoices[slot].store(true, std::memory_order_release);
    handle = allocated.handle;
    return EngineStatus::ok;
}

void LoopSlots::release(VoiceHandle handle) noexcept
{
    const std::uint32_t slot = handle.index;
    slotRegistry->release(handle);
    activeVoices[slot].store(false, std::memory_order_release);
    // In place: readers on other threads may still be looking at this voice.
    voices[slot].resetToDefaults();
    clearRequests[slot].store(0, std::memory_order_relaxed);
    routingMatrix->clearSlot(slot);
}

EngineStatus LoopSlots::requestClear(VoiceHandle handle) noexcept
{
    if (const EngineStatus checked = check(handle); checked != EngineStatus::ok)
        return checked;
    if (!voices[handle.index].isConfigured())
        return EngineStatus::invalid_state;
    // The audio thread clears at the start of its next block, so the clear never meets a render halfway.
    clearRequests[handle.index].store(handle.generation, std::memory_order_release);
    return EngineStatus::ok;
}

void LoopSlots::performRequestedClears() noexcept
{
    for (std::uint32_t i = 0; i < slotCount; ++i)
    {
        if (clearRequests[i].load(std::memory_order_relaxed) == 0)
            continue;
        // The exchange takes the request and resets it in one step, so one posted meanwhile is
        // either taken now or kept for the next block. Its acquire pairs with the release store in
        // requestClear.
        const std::uint32_t generation = clearRequests[i].exchange(0, std::memory_order_acquire);
        const VoiceHandleResult live = slotRegistry->lookup(i);
        // A request can be stored just after its loop was released. If it names generation 3 and
        // the slot now holds generation 4, it is dropped and the new loop keeps its audio.
        if (live.status == EngineStatus::ok && live.handle.generation == generation)
            voices[i].clearAudio();
    }
}
} // namespace vorl
