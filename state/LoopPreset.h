#pragma once

#include "controls/VoiceParameters.h"

namespace vorl
{
inline constexpr double defaultAllocationSeconds = 60.0;

// One loop of a preset: how much audio memory to give it and the values it starts with.
struct LoopPreset
{
    double allocationSeconds = defaultAllocationSeconds;
    VoiceParameters parameters;

    bool operator==(const LoopPreset&) const = default;
};
} // namespace vorl
