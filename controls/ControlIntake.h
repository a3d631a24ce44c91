#pragma once

#include "controls/ParameterLfo.h"

#include <cstdint>

namespace vorl
{
// How often an LFO-moved loop window may be pushed to the engine, by control profile (ControlProfile's
// numbers); any other profile behaves as the standard one.
struct LfoWindowPushLimits
{
    double windowStepSamples = 2048.0; // smaller moves are not pushed
    double minPushIntervalSeconds = 0.125;
};

LfoWindowPushLimits lfoWindowPushLimits(std::uint8_t controlProfile) noexcept;

// Switches a cell on with a new range and period so that it carries on from `value` at `nowSeconds` instead of
// jumping: of the two phases that give `value` now, the one nearer to where the cell would have been.
void continueLfoFrom(ParameterLfo& cell, double min, double max, double periodSeconds, double value,
                     double nowSeconds) noexcept;
} // namespace vorl
