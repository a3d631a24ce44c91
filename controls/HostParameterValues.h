#pragma once

#include "controls/ParameterTable.h"
#include "controls/VoiceParameters.h"

namespace vorl
{
// The value a loop's host parameter shows for one per-loop kind: the inverse of writeParameterKindValue (bass
// frequency as a MIDI note number, modes and switches as numbers). An input slot without a source loop shows
// 0.
double readParameterKindValue(const VoiceParameters& parameters, ParameterKind kind,
                              const InputSlotSources& sources) noexcept;
} // namespace vorl
