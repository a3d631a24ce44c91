#pragma once

// A loop's block as session documents and the editor's footer hold it: the bass frequency on the frequency of
// a whole MIDI note (documents keep the note), no push pending. Message thread.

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

// The block with its bass frequency on its note and no push pending; values, window flags and cells kept.
LoopControls loopDocumentValues(const LoopControls& controls) noexcept;
} // namespace vorl
