#pragma once

#include "engine/EngineTypes.h"

#include <cstdint>

namespace vorl
{
// Where a loop's audio lies in its buffer, as a dump carries it: the loop's region and the audio its takes left
// past it become the recorded range, the window and the region are kept inside it, and the rates are those the
// audio was recorded at. The engine reports a loop's seconds at the loop's own rate (engineRate times the source
// ratio), which turns them back into frames. The sample pointers are left for the caller to fill.
LoopAudioDump describeLoopDump(const LoopState& state, const LoopWindowResult& window,
                               std::uint32_t frameCount, double engineRate) noexcept;
} // namespace vorl
