#pragma once

#include "engine/EngineTypes.h"

#include <cstdint>
#include <string>
#include <vector>

namespace vorl
{
// A saved placement fitted to audio of frames frames (at least one), as restores fit it; a field that cannot be
// the loop's is left out and the loop opens as from a save without it. A recorded range that is not a span of
// the audio gives the whole audio. A window that is not a span of the audio, or shares no frame with the
// recorded range, gives the region (else the recorded range); one that runs past the recorded range is cut to
// it. The save's region is kept where it lies inside the recorded range and holds the window, else the loop
// has its recorded range for one (as one of an older save). Samples and rates are kept.
LoopAudioDump fitPlacement(const LoopAudioDump& placement, std::uint32_t frames) noexcept;

// A rate is a loop's when audio devices run at it, as a save writes it (1 kHz .. 768 kHz).
bool isDeviceSampleRate(std::uint32_t hz) noexcept;

// The saved rates, each left out when no audio device runs at it: a stored audio's rate gives fallbackHz (a
// device's rate), a source rate the stored audio's rate.
LoopAudioDump fitRates(const LoopAudioDump& placement, std::uint32_t fallbackHz) noexcept;

// What fitPlacement and fitRates leave out, one line a field, each saying why and what the loop opens with;
// none when they keep every field.
std::vector<std::string> describeLeftOutFields(const LoopAudioDump& placement, std::uint32_t frames,
                                               std::uint32_t fallbackHz);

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
