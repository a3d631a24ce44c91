#pragma once

#include "engine/RecordController.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace vorl
{
// The fastest a play head moves through a loop's frames, either way.
inline constexpr double fastestPlayRate = 4.0;

// How far past the frames that hold a loop's audio a wrap reads at its shortest fade and the fastest play rate,
// with the spline's two frames beyond, in frames at frameRate. A wrap hears what lies there, so an overdub
// writes into it and a load keeps it.
inline std::uint32_t shortestWrapReachFrames(double frameRate) noexcept
{
    if (!(frameRate > 0.0) || !std::isfinite(frameRate))
        return 2;
    return static_cast<std::uint32_t>(
               std::ceil(RecordController::fadeSeconds * frameRate * fastestPlayRate)) +
           2;
}

struct AudioSpan
{
    std::uint32_t start = 0;
    std::uint32_t end = 0; // exclusive
};

// [start, end) and reach frames past each side of it, within frameCount frames.
inline AudioSpan spanAround(std::uint32_t start, std::uint32_t end, std::uint32_t frameCount,
                            std::uint32_t reach) noexcept
{
    const std::uint32_t clampedEnd = std::min(end, frameCount);
    return {start - std::min(start, reach), clampedEnd + std::min(reach, frameCount - clampedEnd)};
}

// The frames of loaded audio of frameCount frames, recorded at sourceRate, that a load keeps for a recorded
// range [recordedStart, recordedEnd): the range and the reach of a wrap's shortest fade past it. A caller that
// places audio in a loop's buffers fills these and silences the rest.
inline AudioSpan loadedAudioAround(std::uint32_t recordedStart, std::uint32_t recordedEnd,
                                   std::uint32_t frameCount, double sourceRate) noexcept
{
    return spanAround(recordedStart, recordedEnd, frameCount, shortestWrapReachFrames(sourceRate));
}
} // namespace vorl
