/*
 * Edits a running LFO cell without making its output jump. The angle is time over period plus
 * phase, so each edit of period or bounds is paired with a new phase that makes up for it at the
 * given time.
 */
#include "editor/LfoEditing.h"

#include "editor/ParameterKindTable.h"

#include <algorithm>
#include <cmath>

namespace vorl
{
namespace
{
constexpr double editingTwoPi = 6.283185307179586;
constexpr double pi = 3.141592653589793;

// The short way round between two angles, 0..pi: 6.2 and 0.1 are about 0.18 apart, not 6.1.
double wrappedDistance(double a, double b)
{
    return std::abs(std::atan2(std::sin(a - b), std::cos(a - b)));
}
} // namespace

double lfoAngle(const ParameterLfo& cell, double nowSeconds)
{
    return nowSeconds * editingTwoPi / std::max(cell.period, 0.001) + cell.phase;
}

void alignLfoPhase(ParameterLfo& cell, double nowSeconds, double value, double currentAngle)
{
    const double lo = std::min(cell.min, cell.max), hi = std::max(cell.min, cell.max);
    if (hi - lo <= 1e-9)
        return;
    const double x = std::clamp(2.0 * (std::clamp(value, lo, hi) - lo) / (hi - lo) - 1.0, -1.0, 1.0);
    const double a1 = std::asin(x);
    // The sine passes x twice a turn, rising at a1 and falling at a2; taking the nearer one keeps
    // the direction of travel.
    const double a2 = pi - a1;
    const double chosen = wrappedDistance(currentAngle, a1) <= wrappedDistance(currentAngle, a2) ? a1 : a2;
    cell.phase = chosen - nowSeconds * editingTwoPi / std::max(cell.period, 0.001);
}

void adjustLfoPeriod(ParameterLfo& cell, double amount, double nowSeconds)
{
    const double p0 = cell.period;
    const double p1 = std::clamp(p0 + 0.1 * amount, 0.1, 120.0);
    // At 100 s, going from a period of 20 s to 25 s turns 5 cycles into 4, so the phase gains one
    // full turn. The old period is needed here, so it is replaced only afterwards.
    cell.phase +=
        nowSeconds * editingTwoPi / std::max(p0, 0.001) - nowSeconds * editingTwoPi / std::max(p1, 0.001);
    cell.period = p1;
}

void adjustLfoBound(ParameterLfo& cell, int which, double amount, const KindLimits& limits, double value,
                    double nowSeconds)
{
    const double angle = lfoAngle(cell, nowSeconds);
    if (which == 1)
    {
        cell.max = std::clamp(cell.max + limits.step * amount, limits.minimum, limits.maximum);
        // If the maximum is pushed below the minimum, both end up equal; alignLfoPhase then leaves
        // the phase alone.
        cell.min = std::min(cell.min, cell.max);
    }
    else
    {
        cell.min = std::clamp(cell.min + limits.step * amount, limits.minimum, limits.maximum);
        cell.max = std::max(cell.max, cell.min);
    }
    alignLfoPhase(cell, nowSeconds, value, angle);
}
} // namespace vorl
