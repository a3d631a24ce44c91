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

// A loop as a save keeps it.
struct LoopStanding
{
    LoopState state;
    LoopWindowResult window;
};

// A loop whose first take had not written all that its stop leaves when its audio was copied (take: it was
// recording, or its post-roll had yet to reach past the window's edge; the save came in the middle of the take, or
// while the host ran no blocks), as a save keeps it: stopped where its writes had got to. A wrap past the window's
// edge there reads a wrap's shortest reach of what the take wrote, so that edge lies that far inside the writes,
// drawn back where they end nearer. A free take that ran forward in one run is trimmed as its stop trims it when
// the stop keeps only what was recorded; a take's region is its window, as a stop's is. frameRate: the loop's
// frames a second. Any other loop as it stood.
LoopStanding describeTakeSoFar(const LoopState& state, const LoopWindowResult& window,
                               const LoopTakeSoFar& take, bool keepOnlyWhatWasRecorded,
                               double frameRate) noexcept;
} // namespace vorl
