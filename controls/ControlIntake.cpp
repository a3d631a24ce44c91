/*
 * Holds two rules for parameters moved by an LFO: how finely and how often a moved window may be
 * pushed, and how a cell's phase is solved so that a new range or period causes no jump.
 */
#include "controls/ControlIntake.h"

#include "controls/ControlModes.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace vorl
{
namespace
{
constexpr double twoPi = 2.0 * std::numbers::pi;
constexpr double shortestLfoPeriodSeconds = 0.001;
constexpr double gridLfoDefaultPeriodSeconds = 10.0;

double wrapAngle(double angle) noexcept
{
    // Lands in -pi..pi, so its absolute value is the shorter way round the circle.
    return std::remainder(angle, twoPi);
}
} // namespace

LfoWindowPushLimits lfoWindowPushLimits(std::uint8_t controlProfile) noexcept
{
    switch (controlProfileOf(controlProfile))
    {
    case ControlProfile::smooth: return {1024.0, 0.0625};
    case ControlProfile::lowCpu: return {4096.0, 0.25};
    case ControlProfile::standard: break;
    }
    return {};
}

void continueLfoFrom(ParameterLfo& cell, double min, double max, double periodSeconds, double value,
                     double nowSeconds) noexcept
{
    const double period = periodSeconds > 0.0 ? periodSeconds : gridLfoDefaultPeriodSeconds;
    const double hi = std::max(min, max);
    const double lo = std::min(min, max);
    const double centre = (hi + lo) / 2.0;
    const double depth = (hi - lo) / 2.0;

    // A value outside the range counts as its nearer end, and the floor on depth avoids dividing
    // by zero when min equals max. With 0..10, 7.5 gives u 0.5 and the angles pi/6 and 5 pi/6.
    const double u = std::clamp((value - centre) / std::max(depth, 1e-9), -1.0, 1.0);
    const double rising = std::asin(u);
    const double falling = std::numbers::pi - rising;
    const double advance = nowSeconds * twoPi / std::max(period, shortestLfoPeriodSeconds);
    const double wouldBeAt = advance + cell.phase;
    const bool risingIsNearer =
        std::fabs(wrapAngle(rising - wouldBeAt)) <= std::fabs(wrapAngle(falling - wouldBeAt));

    cell.enabled = true;
    cell.initialized = true;
    cell.min = min;
    cell.max = max;
    cell.period = period;
    // Taking the advance off makes phase plus advance equal the chosen angle at nowSeconds.
    cell.phase = (risingIsNearer ? rising : falling) - advance;
}
} // namespace vorl
