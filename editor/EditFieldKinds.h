#pragma once

// The footer's values by parameter kind: which edit field or global value each kind shows.

#include "state/EditorGlobalValues.h"
#include "controls/LoopControls.h"

#include <optional>

namespace vorl
{
// A loop kind's value as the footer shows it, in the kind's own units: the bass frequency as the whole note
// documents keep; an input slot reads the share of its source loop (0 without one).
double readLoopKindValue(const LoopControls& controls, int kind, std::optional<int> inputSourceLoopNumber);
// The reverse, for every loop kind but the input slots; the window flags are left as they are.
void writeLoopKindValue(LoopControls& controls, int kind, double value);
// A global kind's value; the preset kind is the selected preset index, Global LFO the switch.
double readGlobalKindValue(const EditorGlobalValues& values, int kind, int presetIndex,
                           bool globalLfoEnabled);
} // namespace vorl
