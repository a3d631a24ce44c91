#pragma once

#include "controls/LoopControls.h"
#include "controls/ParameterLfo.h"
#include "controls/VoiceParameters.h"

#include <array>
#include <cstdint>
#include <optional>

namespace vorl
{
inline constexpr std::size_t inputSlotCount = 15; // "loop_input_slot_1" .. "loop_input_slot_15"
inline constexpr ParameterKind firstInputSlotKind = 28;

// Loop number (1..16) fed through each input slot of one loop: the k-th other loop in loop-list order, 0 when
// the loop has fewer other loops. Gathered once per block so the writes below need no loop list.
using InputSlotSources = std::array<int, inputSlotCount>;

// Which per-loop kind a host parameter index (0..46) drives; none for 47 and above.
std::optional<ParameterKind> parameterKindOfHostParameter(std::uint8_t index) noexcept;

// The kinds an LFO cell may drive: every kind but the switches and modes (9, 24..27, 47..49, 62..64).
bool isModulatableKind(ParameterKind kind) noexcept;

// Writes one per-loop kind into the parameters, with the conversions of its host parameter (bass frequency from a
// MIDI note number, modes rounded, percentages limited). An input slot without a source loop is dropped.
void writeParameterKindValue(VoiceParameters& parameters, ParameterKind kind, double value,
                             const InputSlotSources& sources, bool& lengthChanged, bool& startChanged) noexcept;

// The same for an LFO's value; a moved start or length also marks the block's window as changed.
void writeModulatedKindValue(LoopControls& controls, ParameterKind kind, double value,
                             const InputSlotSources& sources, bool& lengthChanged, bool& startChanged) noexcept;
} // namespace vorl
