#include "state/LoopPlacement.h"

#include <algorithm>

namespace vorl
{
SavedSeconds savedRecordedSeconds(const LoopState& state) noexcept
{
    SavedSeconds saved{state.regionStartSeconds, state.regionEndSeconds};
    if (!(state.recordedStartSeconds < state.recordedEndSeconds))
        return saved;
    saved.start = std::min(saved.start, state.recordedStartSeconds);
    saved.end = std::max(saved.end, state.recordedEndSeconds);
    return saved;
}

LoopAudioDump fitPlacement(const LoopAudioDump& placement, std::uint32_t frames) noexcept
{
    LoopAudioDump fitted = placement;
    fitted.frameCount = frames;
    fitted.recordedStart = std::min(placement.recordedStart, frames - 1);
    fitted.recordedEnd = std::min(frames, std::max(placement.recordedEnd, fitted.recordedStart + 1));
    fitted.windowStart = placement.windowStart < fitted.recordedStart
                             ? fitted.recordedStart
                             : std::min(placement.windowStart, fitted.recordedEnd - 1);
    fitted.windowEnd = std::min(fitted.recordedEnd, std::max(placement.windowEnd, fitted.windowStart + 1));
    if (placement.regionStart >= placement.regionEnd)
        return fitted;
    fitted.regionStart = std::clamp(placement.regionStart, fitted.recordedStart, fitted.recordedEnd - 1);
    fitted.regionEnd = std::clamp(placement.regionEnd, fitted.regionStart + 1, fitted.recordedEnd);
    return fitted;
}
} // namespace vorl
