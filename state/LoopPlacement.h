#pragma once

#include "engine/EngineTypes.h"

#include <cstdint>

namespace vorl
{
// A saved placement fitted to audio of frames frames (at least one), as restores fit it: a non-empty recorded
// range inside the audio and a non-empty window inside that, and a region, where the save carried one, inside
// the recorded range. Samples and rates are kept.
LoopAudioDump fitPlacement(const LoopAudioDump& placement, std::uint32_t frames) noexcept;

// The seconds of a loop that a save or a copy keeps as its recorded range: its region, and the audio its takes
// left past the region's edges (pre- and post-roll, an overdub's pads), which its wraps fade over. Counted at
// the loop's own rate, like the region.
struct SavedSeconds
{
    double start = 0.0;
    double end = 0.0;
};
SavedSeconds savedRecordedSeconds(const LoopState& state) noexcept;
} // namespace vorl
