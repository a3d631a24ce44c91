#include "editor/LfoEditing.h"

#include "editor/ParameterKindTable.h"

#include <algorithm>
#include <cmath>

namespace vorl
{
namespace
{
constexpr double twoPi = 6.283185307179586;
constexpr double pi = 3.141592653589793;
constexpr double tenthOfSemitoneRatio = 1.0057929410678534; // 2^(1/120)
constexpr double volumeSpreadDb = 3.6;

void orderRange(ParameterLfo& cell)
{
    if (cell.min > cell.max)
        std::swap(cell.min, cell.max);
}

double wrappedDistance(double a, double b)
{
    return std::abs(std::atan2(std::sin(a - b), std::cos(a - b)));
}
} // namespace

double lfoAngle(const ParameterLfo& cell, double nowSeconds)
{
    return nowSeconds * twoPi / std::max(cell.period, 0.001) + cell.phase;
}

void initLfoCell(int kind, ParameterLfo& cell, double value, const KindLimits& limits, juce::Random& random)
{
    if (cell.initialized)
        return;
    const double lo = limits.minimum, hi = limits.maximum;
    const double v = std::clamp(value, lo, hi);
    if (kind == loopLengthKind)
    {
        cell.min = v < std::max(1.0, lo) ? std::max(1.0, lo) : std::min(hi, v);
        cell.max = hi;
    }
    else if (kind == 1)
    {
        cell.min = std::clamp(v - volumeSpreadDb, lo, hi);
        cell.max = std::clamp(v + volumeSpreadDb, lo, hi);
    }
    else if (kind == 6 && std::abs(v) > 1e-12)
    {
        cell.min = std::clamp(v / tenthOfSemitoneRatio, lo, hi);
        cell.max = std::clamp(v * tenthOfSemitoneRatio, lo, hi);
    }
    else
    {
        const double w = std::max(0.1 * std::max(hi - lo, 1e-6), limits.step);
        cell.min = std::clamp(v - w, lo, hi);
        cell.max = std::clamp(v + w, lo, hi);
    }
    orderRange(cell);
    const double r1 = random.nextDouble();
    const double r2 = random.nextDouble();
    cell.period = 20.0 + 20.0 * r1;
    cell.phase = twoPi * r2;
    cell.initialized = true;
}

void alignLfoPhase(ParameterLfo& cell, double nowSeconds, double value, double currentAngle)
{
    const double lo = std::min(cell.min, cell.max), hi = std::max(cell.min, cell.max);
    if (hi - lo <= 1e-9)
        return;
    const double x = std::clamp(2.0 * (std::clamp(value, lo, hi) - lo) / (hi - lo) - 1.0, -1.0, 1.0);
    const double a1 = std::asin(x);
    const double a2 = pi - a1;
    const double chosen = wrappedDistance(currentAngle, a1) <= wrappedDistance(currentAngle, a2) ? a1 : a2;
    cell.phase = chosen - nowSeconds * twoPi / std::max(cell.period, 0.001);
}

void widenIdleLfoRange(int kind, ParameterLfo& cell, double value, double lo, double hi)
{
    if (!isLfoCapable(kind) || !cell.initialized || cell.enabled)
        return;
    const double l = std::min(lo, hi), h = std::max(lo, hi);
    cell.min = std::clamp(std::min(value, cell.min), l, h);
    cell.max = std::clamp(std::max(value, cell.max), l, h);
    orderRange(cell);
}

void adjustLfoPeriod(ParameterLfo& cell, double amount, double nowSeconds)
{
    const double p0 = cell.period;
    const double p1 = std::clamp(p0 + 0.1 * amount, 0.1, 120.0);
    cell.phase += nowSeconds * twoPi / std::max(p0, 0.001) - nowSeconds * twoPi / std::max(p1, 0.001);
    cell.period = p1;
}

void adjustLfoBound(ParameterLfo& cell, int which, double amount, const KindLimits& limits, double value,
                    double nowSeconds)
{
    const double angle = lfoAngle(cell, nowSeconds);
    if (which == 1)
    {
        cell.max = std::clamp(cell.max + limits.step * amount, limits.minimum, limits.maximum);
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
