/*
 * Turns a reset period in seconds into whole frames.
 */
#include "engine/VoiceResetSchedule.h"

#include <algorithm>
#include <cmath>

namespace vorl
{
std::uint64_t VoiceResetSchedule::periodFrames(double seconds, double sampleRate) noexcept
{
    // Negated comparisons, so that a NaN also gives no period.
    if (!(sampleRate > 0.0) || !(seconds > 0.0))
        return 0;
    return std::max<std::uint64_t>(1, static_cast<std::uint64_t>(std::llround(sampleRate * seconds)));
}
} // namespace vorl
