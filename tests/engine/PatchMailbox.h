#pragma once

#include "engine/LoopParameterPatch.h"

#include <array>
#include <atomic>
#include <cstddef>

namespace vorl::testing
{
// A control thread's road to the audio thread in threaded tests: the control thread posts each loop's whole
// patch (it keeps every field it has set present); the audio thread takes what is posted at the start of a
// block and applies it there. Posting waits on a flag held for a copy; taking only tries it, as the audio
// thread of the product never waits.
template <std::size_t Slots> class PatchMailbox
{
  public:
    void post(std::size_t slot, const LoopParameterPatch& patch) noexcept
    {
        while (busy.exchange(true, std::memory_order_acquire))
        {
        }
        patches[slot] = patch;
        posted[slot] = true;
        busy.store(false, std::memory_order_release);
    }

    // Calls apply(slot, patch) for every slot posted since the last take.
    template <typename Apply> void take(Apply&& apply) noexcept
    {
        if (busy.exchange(true, std::memory_order_acquire))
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
        busy.store(false, std::memory_order_release);
        for (std::size_t i = 0; i < Slots; ++i)
            if (present[i])
                apply(i, taken[i]);
    }

  private:
    std::atomic<bool> busy{false};
    std::array<LoopParameterPatch, Slots> patches{};
    std::array<bool, Slots> posted{};
};
} // namespace vorl::testing
