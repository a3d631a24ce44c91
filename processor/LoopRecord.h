#pragma once

#include "engine/VoiceHandle.h"

#include <cstdint>
#include <vector>

namespace vorl
{
// One entry of the processor's loop list. The record owns the loop's two buffers; the engine only refers to
// them.
struct LoopRecord
{
    VoiceHandle handle;
    std::uint8_t loopNumber = 0; // 1..16, unique in the list
    std::vector<double> left;
    std::vector<double> right;
    std::int32_t midiChannelMode = 0; // copies of the loop's settings, read by MIDI input
    std::int32_t noteMode = 0;
    bool armed = false; // the loop waits for a recording start
};
} // namespace vorl
