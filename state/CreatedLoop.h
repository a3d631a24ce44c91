#pragma once

#include "engine/VoiceHandle.h"

#include <juce_core/juce_core.h>

#include <optional>

namespace vorl
{
// A loop made for the list, or none and why ("engine-not-ready", "no-free-loop-number", an engine status line).
struct CreatedLoop
{
    std::optional<VoiceHandle> loop;
    juce::String message;
};
} // namespace vorl
