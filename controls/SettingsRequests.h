#pragma once

#include "controls/GlobalControls.h"
#include "controls/GlobalValueArrivals.h"
#include "engine/SpinLock.h"

#include <array>
#include <cstdint>
#include <optional>
#include <utility>

namespace vorl
{
// Present fields of the newer record replace those of the older one; absent ones leave them.
void mergeGlobalControlUpdate(GlobalControlUpdate& older, const GlobalControlUpdate& newer) noexcept;

// Global settings changes that other threads ask for while the audio thread owns the settings: one merged
// update, taken by the audio thread at the start of its next block. Writers on any thread hold a spin lock for
// the merge only; nothing allocates. (A loop's changes go through the LoopValueStore.)
class SettingsRequests
{
  public:
    void requestGlobalSettings(const GlobalControlUpdate& update) noexcept;

    // The one consumer, while no block runs (audio suspended or stopped): hands the waiting update to the
    // callback and forgets it; waits for a writer's merge.
    template <typename OnGlobal> void take(OnGlobal&& onGlobal) noexcept
    {
        lock.lock();
        handOver(std::forward<OnGlobal>(onGlobal));
    }

    // The one consumer on the audio thread, which never waits for a writer: an update it finds locked waits
    // for the next block.
    template <typename OnGlobal> void tryTake(OnGlobal&& onGlobal) noexcept
    {
        if (lock.tryLock())
            handOver(std::forward<OnGlobal>(onGlobal));
    }

    // The consumer's: how many updates it has taken, which a snapshot published after them shows.
    std::uint64_t takenCount() const noexcept { return takes; }
    // Any thread but the consumer's: the values taken after the snapshot that shows takesShown, then the update
    // waiting, written over newer's. Waits for a writer's merge.
    void addNewest(std::uint64_t takesShown, GlobalControlUpdate& newer) const noexcept;

  private:
    struct Area
    {
        std::optional<GlobalControlUpdate> global;
    };

    // Called with the lock held; lets it go before the callback runs.
    template <typename OnGlobal> void handOver(OnGlobal&& onGlobal) noexcept
    {
        Area& area = areas[static_cast<std::size_t>(writeIndex)];
        const bool waiting = area.global.has_value();
        if (waiting)
        {
            taken.note(*area.global, ++takes);
            writeIndex = 1 - writeIndex;
        }
        lock.unlock();
        if (!waiting)
            return;
        onGlobal(*area.global);
        area.global.reset();
    }

    // Writers merge into areas[writeIndex]; a take swaps the index under the lock, then reads the other area
    // alone, so the lock is held for a merge or a swap and never while requests are applied.
    mutable SpinLock lock;
    std::array<Area, 2> areas;
    int writeIndex = 0;
    // Written under the lock by the consumer: what it took, for readers that the snapshot does not show yet.
    GlobalValueArrivals taken;
    std::uint64_t takes = 0;

    // Tests hold the lock as a writer on another thread would.
    friend struct SettingsRequestsLockHolder;
};
} // namespace vorl
