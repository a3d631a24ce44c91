#pragma once

#include "controls/GlobalControls.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace vorl
{
// The global values that reached the live state, each with the count of merges at which it last did. A reader
// adds on top of a published snapshot exactly those that arrived after the count the snapshot shows, whenever it
// loaded the snapshot. Plain data: its owner guards it.
class GlobalValueArrivals
{
  public:
    static constexpr std::size_t fieldCount = 17; // the fields of GlobalControlUpdate

    // The update's present values arrive at this count.
    void note(const GlobalControlUpdate& update, std::uint64_t count) noexcept;
    // The values that arrived after shownCount, written over newer's.
    void addArrivedAfter(std::uint64_t shownCount, GlobalControlUpdate& newer) const noexcept;

  private:
    GlobalControlUpdate values;
    std::array<std::uint64_t, fieldCount> arrivals{};
};
} // namespace vorl
