#pragma once

// Editing one LFO cell from the footer: its first range, period and phase, keeping its output where the value
// is when it is switched on or reshaped, and widening an idle cell's range as the value moves. Message thread.

#include "controls/ParameterLfo.h"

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

// A cell never initialised gets a range around the value, a period of 20..40 s and a random phase; an
// initialised cell is left alone.
void initLfoCell(int kind, ParameterLfo& cell, double value, const KindLimits& limits,
                 juce::Random& random = juce::Random::getSystemRandom());
// Sets the phase so that the output at now equals the value, on the side of the sine nearer its current angle.
void alignLfoPhase(ParameterLfo& cell, double nowSeconds, double value, double currentAngle);
// A cell that is initialised and off stretches its range to cover the value.
void widenIdleLfoRange(int kind, ParameterLfo& cell, double value, double lo, double hi);
// Period by tenths of a second (0.1..120 s), the angle kept where it is.
void adjustLfoPeriod(ParameterLfo& cell, double amount, double nowSeconds);
// Minimum (which 0) or maximum (which 1) by steps of the kind, the other bound following; phase realigned to
// the value.
void adjustLfoBound(ParameterLfo& cell, int which, double amount, const KindLimits& limits, double value,
                    double nowSeconds);
} // namespace vorl
