#pragma once

#include "engine/EngineStatus.h"
#include "engine/PositionSeqLock.h"
#include "engine/VoiceHandle.h"

#include <atomic>
#include <cstdint>
#include <memory>

namespace vorl
{
struct VoiceHandleResult
{
    EngineStatus status = EngineStatus::ok;
    VoiceHandle handle = invalidVoiceHandle;
};

struct PositionReadResult
{
    EngineStatus status = EngineStatus::ok;
    double seconds = 0.0;
    std::uint64_t sampleTime = 0;
};

// The generation a slot takes when its loop is destroyed; 0 is skipped so that it never names a loop.
constexpr std::uint32_t nextGeneration(std::uint32_t generation) noexcept
{
    return generation == 0xFFFFFFFFu ? 1u : generation + 1u;
}

// Hands out voice slots and tells whether a handle still names a live loop. Allocation and release run on the
// audio thread between blocks or while audio is suspended; validation, position reads and publication run on
// any thread.
class VoiceSlotRegistry
{
  public:
    explicit VoiceSlotRegistry(std::uint32_t slotCount);

    // The lowest free slot; capacity_exceeded when every slot is in use.
    VoiceHandleResult allocate() noexcept;
    EngineStatus release(VoiceHandle handle) noexcept;
    VoiceHandleResult lookup(std::uint32_t index) const noexcept;
    bool validate(VoiceHandle handle) const noexcept;

    PositionReadResult readPosition(VoiceHandle handle) const noexcept;
    // A non-finite position is refused and leaves the published pair as it was.
    EngineStatus publishPosition(VoiceHandle handle, double seconds, std::uint64_t sampleTime) noexcept;

    std::uint32_t slotCount() const noexcept { return count; }
    std::uint32_t usedCount() const noexcept { return used; }

  private:
    struct Slot
    {
        std::atomic<bool> inUse{false};
        std::atomic<std::uint32_t> generation{1};
        PositionSeqLock position;
    };

    std::uint32_t count = 0;
    std::uint32_t used = 0; // changed only by allocate and release
    std::unique_ptr<Slot[]> slots;
};
} // namespace vorl
