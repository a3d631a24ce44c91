#pragma once

// A loop's block as session documents and the editor's footer hold it: the values with the bass frequency on
// the frequency of a whole MIDI note (documents keep the note), the window flags and the cells; nothing else
// (no push pending). Message thread.

#include "controls/LoopControls.h"

#include <cstdint>
#include <unordered_map>

namespace vorl
{
using LoopControlsMap = std::unordered_map<std::uint64_t, LoopControls>; // by voiceHandleKey

// The nearest MIDI note (halves to even) clamped to 0..127; 0 Hz or below gives note 36.
std::int32_t hzToNote(double hz) noexcept;

// The bass frequency the note of hz gives: every note's frequency comes back unchanged.
double bassFrequencyOnNote(double hz) noexcept;

// The block's values with the bass frequency on its note, its window flags and cells; every other field of
// the block at its default.
LoopControls loopDocumentValues(const LoopControls& controls) noexcept;
} // namespace vorl
