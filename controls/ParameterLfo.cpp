/*
 * Computes an LFO cell's value from the cell and the given time alone, so nothing carries over
 * between calls.
 */
#include "controls/ParameterLfo.h"

#include <algorithm>
#include <cmath>

namespace vorl
{
namespace
{
constexpr double twoPi = 6.283185307179586;
constexpr double shortestPeriodSeconds = 0.001;
} // namespace

double evaluateLfo(const ParameterLfo& lfo, double timeSeconds) noexcept
{
    if (!lfo.initialized)
        return 0.0;

    const double hi = std::max(lfo.min, lfo.max);
    const double lo = std::min(lfo.min, lfo.max);
    const double centre = (hi + lo) * 0.5;
    const double depth = (hi - lo) * 0.5;
    // Equal ends leave nothing to swing, so the result is that one value.
    if (depth <= 0.0)
        return centre;

    // The floor keeps a zero or negative period out of the division.
    const double period = std::max(lfo.period, shortestPeriodSeconds);
    return centre + depth * std::sin(timeSeconds * twoPi / period + lfo.phase);
}
} // namespace vorl
