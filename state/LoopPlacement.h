#pragma once

#include "engine/EngineTypes.h"

#include <cstdint>

namespace vorl
{
// A saved placement fitted to audio of frames frames (at least one), as restores fit it: a non-empty recorded
// range inside the audio and a non-empty window inside that. Samples and rates are kept.
LoopAudioDump fitPlacement(const LoopAudioDump& placement, std::uint32_t frames) noexcept;
} // namespace vorl
