#pragma once

// The footer's values by parameter kind: which edit field or global value each kind shows.

#include "state/EditorGlobalValues.h"
#include "state/LoopUiSettings.h"

#include <optional>

namespace vorl
{
// A loop kind's value in a record; an input slot reads the share of its source loop (0 without one).
double readLoopKindValue(const LoopUiSettings& record, int kind, std::optional<int> inputSourceLoopNumber);
// The reverse, for every loop kind but the input slots.
void writeLoopKindValue(LoopUiSettings& record, int kind, double value);
// A global kind's value; the preset kind is the selected preset index, Global LFO the switch.
double readGlobalKindValue(const EditorGlobalValues& values, int kind, int presetIndex,
                           bool globalLfoEnabled);
} // namespace vorl
