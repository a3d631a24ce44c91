#pragma once

#include "controls/GlobalControls.h"
#include "engine/SpinLock.h"

#include <array>
#include <optional>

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

    // The one consumer (the audio thread, or a thread while audio is suspended): hands the waiting update to
    // the callback and forgets it.
    template <typename OnGlobal> void take(OnGlobal&& onGlobal) noexcept
    {
        Area* area = nullptr;
        {
            const ScopedSpinLock hold(lock);
            area = &areas[static_cast<std::size_t>(writeIndex)];
            if (!area->global)
                return;
            writeIndex = 1 - writeIndex;
        }
        onGlobal(*area->global);
        area->global.reset();
    }

  private:
    struct Area
    {
        std::optional<GlobalControlUpdate> global;
    };

    // Writers merge into areas[writeIndex]; take swaps the index under the lock, then reads the other area
    // alone, so the lock is held for a merge or a swap and never while requests are applied.
    SpinLock lock;
    std::array<Area, 2> areas;
    int writeIndex = 0;
};
} // namespace vorl
