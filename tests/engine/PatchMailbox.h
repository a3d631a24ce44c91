#pragma once

#include "engine/LoopParameterPatch.h"
#include "engine/SpinLock.h"

#include <array>
#include <cstddef>

namespace vorl::testing
{
// A control thread's road to the audio thread in threaded tests: the control thread posts each loop's whole
// patch (it keeps every field it has set present); the audio thread takes what is posted at the start of a
// block and applies it there. Posting waits on a lock held for a copy; taking only tries it, as the audio
// thread of the product never waits.
template <std::size_t Slots> class PatchMailbox
{
  public:
    void post(std::size_t slot, const LoopParameterPatch& patch) noexcept
    {
        const ScopedSpinLock hold(lock);
        patches[slot] = patch;
        posted[slot] = true;
    }

    // Calls apply(slot, patch) for every slot posted since the last take.
    template <typename Apply> void take(Apply&& apply) noexcept
    {
        if (!lock.tryLock())
            return; // the control thread is mid-copy: take it at the next block
        std::array<LoopParameterPatch, Slots> taken;
        std::array<bool, Slots> present{};
        for (std::size_t i = 0; i < Slots; ++i)
        {
            present[i] = posted[i];
            if (posted[i])
                taken[i] = patches[i];
            posted[i] = false;
        }
        lock.unlock();
        for (std::size_t i = 0; i < Slots; ++i)
            if (present[i])
                apply(i, taken[i]);
    }

  private:
    SpinLock lock;
    std::array<LoopParameterPatch, Slots> patches{};
    std::array<bool, Slots> posted{};
};
} // namespace vorl::testing
