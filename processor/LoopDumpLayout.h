#pragma once

#include "engine/EngineTypes.h"

#include <cstdint>

namespace vorl
{
// Where a loop's audio lies in its buffer, as a dump carries it: the loop's region becomes the recorded
// range, the window is kept inside it, and the rates are those the audio was recorded at. frameRate converts
// the engine's seconds into frames of the buffer. The sample pointers are left for the caller to fill.
LoopAudioDump describeLoopDump(const LoopState& state, const LoopWindowResult& window,
                               std::uint32_t frameCount, double frameRate) noexcept;
} // namespace vorl
