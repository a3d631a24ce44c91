#pragma once

// Editing one LFO cell from the keys: keeping its output where the value is when it is switched on or
// reshaped, and its period and bounds. The first range and the widening of an idle one are LfoCells'.
// Message thread.

#include "controls/ParameterLfo.h"
#include "editor/LfoCells.h"

#include <juce_core/juce_core.h>

namespace vorl
{
struct KindLimits
{
    double minimum = 0.0;
    double maximum = 1.0;
    double step = 0.1;
};

// The cell's angle at a time: where its sine is now.
double lfoAngle(const ParameterLfo& cell, double nowSeconds);

// Sets the phase so that the output at now equals the value, on the side of the sine nearer its current angle.
void alignLfoPhase(ParameterLfo& cell, double nowSeconds, double value, double currentAngle);
// Period by tenths of a second (0.1..120 s), the angle kept where it is.
void adjustLfoPeriod(ParameterLfo& cell, double amount, double nowSeconds);
// Minimum (which 0) or maximum (which 1) by steps of the kind, the other bound following; phase realigned to
// the value.
void adjustLfoBound(ParameterLfo& cell, int which, double amount, const KindLimits& limits, double value,
                    double nowSeconds);
} // namespace vorl
