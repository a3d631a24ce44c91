#pragma once

#include <cstdint>

namespace vorl
{
// Fills the frames outside [loopStart, loopEnd) with the loop's own continuation: after its end its start,
// before its start its end, repeated as far as the buffer goes. A head fading out past an edge (a wrap, a jump)
// then crossfades into the loop, as it does into a take's post-roll, not into silence. Not for the audio
// thread: it passes over the whole buffer.
void continueLoopPastItsEdges(double* left, double* right, std::uint32_t frameCount, std::uint32_t loopStart,
                              std::uint32_t loopEnd) noexcept;
} // namespace vorl
