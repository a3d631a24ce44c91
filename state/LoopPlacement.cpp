#include "state/LoopPlacement.h"

#include <algorithm>

namespace vorl
{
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
    return fitted;
}
} // namespace vorl
