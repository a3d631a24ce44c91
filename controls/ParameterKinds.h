#pragma once

#include "controls/LoopControls.h"
#include "controls/ParameterKind.h"
#include "controls/ParameterTable.h"
#include "controls/VoiceParameters.h"

#include <array>
#include <cstdint>
#include <optional>

namespace vorl
{
// Loop number (1..16) fed through each input slot of one loop: the k-th other loop in loop-list order, 0 when
// the loop has fewer other loops. Gathered once per block so the writes below need no loop list.
using InputSlotSources = std::array<int, inputSlotCount>;

// Writes one per-loop kind into the parameters with its row's conversion (bass frequency from a MIDI note
// number, modes rounded, percentages limited). An input slot without a source loop is dropped.
void writeParameterKindValue(VoiceParameters& parameters, ParameterKind kind, double value,
                             const InputSlotSources& sources, bool& lengthChanged,
                             bool& startChanged) noexcept;

// The same for an LFO's value; a moved start or length also marks the block's window as changed.
void writeModulatedKindValue(LoopControls& controls, ParameterKind kind, double value,
                             const InputSlotSources& sources, bool& lengthChanged,
                             bool& startChanged) noexcept;
} // namespace vorl
