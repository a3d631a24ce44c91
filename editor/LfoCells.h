#pragma once

// The editor's operations on one LFO cell: giving it its first range, widening an idle one, and starting it
// again from a value. Message thread.

#include "controls/ParameterLfo.h"

namespace vorl
{
// A never-initialised cell gets a range around the value (limited to lo..hi), a period of 20..40 s and a
// random phase; an initialised cell is left alone. step is the kind's editor step.
void initLfoCell(int kind, ParameterLfo& cell, double value, double lo, double hi, double step);

// An initialised cell that is off stretches its range to include the value, within lo..hi. Only for kinds
// that can carry an LFO (the caller checks).
void widenIdleLfoRange(ParameterLfo& cell, double value, double lo, double hi);

// The cell's range grows to include the value (within lo..hi, at least one step wide) and it runs again,
// rising through the value at now.
void reanchorLfo(ParameterLfo& cell, double value, double nowSeconds, double lo, double hi, double step);
} // namespace vorl
