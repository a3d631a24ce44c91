#include "engine/LoopContinuation.h"

#include <algorithm>

namespace vorl
{
namespace
{
void continueChannel(double* samples, std::uint32_t frameCount, std::uint32_t loopStart,
                     std::uint32_t loopEnd) noexcept
{
    const std::uint32_t length = loopEnd - loopStart;
    // A frame a loop's length away is the loop's own or was filled just before.
    for (std::uint32_t k = loopEnd; k < frameCount; ++k)
        samples[k] = samples[k - length];
    for (std::uint32_t k = loopStart; k-- > 0;)
        samples[k] = samples[k + length];
}
} // namespace

void continueLoopPastItsEdges(double* left, double* right, std::uint32_t frameCount, std::uint32_t loopStart,
                              std::uint32_t loopEnd) noexcept
{
    loopEnd = std::min(loopEnd, frameCount);
    if (left == nullptr || right == nullptr || loopStart >= loopEnd)
        return;
    continueChannel(left, frameCount, loopStart, loopEnd);
    continueChannel(right, frameCount, loopStart, loopEnd);
}
} // namespace vorl
