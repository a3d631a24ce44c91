#pragma once

#include "engine/VoiceHandle.h"

#include <cstdint>
#include <vector>

namespace vorl
{
// Length and window start of a loop made new (the first loop, an added loop, one the grid asks for).
inline constexpr double newLoopLengthSeconds = 60.0;
inline constexpr double newLoopWindowStartSeconds = 10.0;

// A loop's two buffers, made (zeroed, every page touched) or kept apart from any loop.
struct LoopBuffers
{
    std::vector<double> left;
    std::vector<double> right;
};

// One entry of the processor's loop list. The record owns the loop's two buffers; the engine only refers to
// them.
struct LoopRecord
{
    VoiceHandle handle;
    std::uint8_t loopNumber = 0; // 1..16, unique in the list
    std::vector<double> left;
    std::vector<double> right;
    bool armed = false; // the loop waits for a recording start
};
} // namespace vorl
