/*
 * Keeps a fixed array of slots and checks handles against it. A handle pairs a slot's index with
 * the generation the slot had at allocation; release moves the generation on, so an old handle
 * stops matching even after the slot is taken again. Position reads and writes pass that same
 * check before they touch the slot.
 */
#include "engine/VoiceSlotRegistry.h"

#include <cmath>

namespace vorl
{
VoiceSlotRegistry::VoiceSlotRegistry(std::uint32_t slotCount)
    : count(slotCount), slots(std::make_unique<Slot[]>(slotCount))
{
}

VoiceHandleResult VoiceSlotRegistry::allocate() noexcept
{
    if (used >= count)
        return {EngineStatus::capacity_exceeded, invalidVoiceHandle};
    // Scans from the bottom, so with slots 0 and 2 in use the next handle gets slot 1.
    for (std::uint32_t index = 0; index < count; ++index)
    {
        Slot& slot = slots[index];
        if (slot.inUse.load(std::memory_order_relaxed))
            continue;
        // Reset before the release store of inUse: a reader whose acquire load sees the slot in
        // use also sees this reset.
        slot.position.reset();
        slot.inUse.store(true, std::memory_order_release);
        ++used;
        return {EngineStatus::ok, {index, slot.generation.load(std::memory_order_relaxed)}};
    }
    return {EngineStatus::capacity_exceeded, invalidVoiceHandle};
}

EngineStatus VoiceSlotRegistry::release(VoiceHandle handle) noexcept
{
    if (!validate(handle))
        return EngineStatus::invalid_voice_id;
    Slot& slot = slots[handle.index];
    // The generation moves first, so a reader that still sees the slot in use already refuses the old handle.
    slot.generation.store(nextGeneration(handle.generation), std::memory_order_release);
    slot.inUse.store(false, std::memory_order_release);
    slot.position.reset();
    --used;
    return EngineStatus::ok;
}

VoiceHandleResult VoiceSlotRegistry::lookup(std::uint32_t index) const noexcept
{
    if (index == VoiceHandle::noIndex || index >= count ||
        !slots[index].inUse.load(std::memory_order_acquire))
        return {EngineStatus::invalid_voice_id, invalidVoiceHandle};
    return {EngineStatus::ok, {index, slots[index].generation.load(std::memory_order_acquire)}};
}

bool VoiceSlotRegistry::validate(VoiceHandle handle) const noexcept
{
    // The index is checked before it reaches the array, and generation 0 is refused because no
    // slot ever holds it.
    if (handle.index == VoiceHandle::noIndex || handle.generation == 0 || handle.index >= count)
        return false;
    const Slot& slot = slots[handle.index];
    return slot.inUse.load(std::memory_order_acquire) &&
           slot.generation.load(std::memory_order_acquire) == handle.generation;
}

PositionReadResult VoiceSlotRegistry::readPosition(VoiceHandle handle) const noexcept
{
    if (!validate(handle))
        return {EngineStatus::invalid_voice_id, 0.0, 0};
    const PublishedPosition position = slots[handle.index].position.read();
    return {EngineStatus::ok, position.seconds, position.sampleTime};
}

EngineStatus VoiceSlotRegistry::publishPosition(VoiceHandle handle, double seconds,
                                                std::uint64_t sampleTime) noexcept
{
    if (!validate(handle))
        return EngineStatus::invalid_voice_id;
    // Checked after the handle, so a stale handle with a NaN position reports invalid_voice_id.
    if (!std::isfinite(seconds))
        return EngineStatus::invalid_argument;
    slots[handle.index].position.write(seconds, sampleTime);
    return EngineStatus::ok;
}
} // namespace vorl
