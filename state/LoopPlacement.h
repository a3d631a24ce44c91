#pragma once

#include "engine/EngineTypes.h"

#include <cstdint>
#include <string>

namespace vorl
{
// A saved placement fitted to audio of frames frames (at least one), as restores fit it: a non-empty recorded
// range inside the audio and a non-empty window inside that. The save's region is kept where it lies inside that
// recorded range and holds that window, else left out (the loop opens as one of an older save, its recorded
// range for a region). Samples and rates are kept.
LoopAudioDump fitPlacement(const LoopAudioDump& placement, std::uint32_t frames) noexcept;

// Why fitPlacement leaves the save's region out, for a log line; empty when it keeps it or there is none.
std::string describeUnfitRegion(const LoopAudioDump& placement, std::uint32_t frames);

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
