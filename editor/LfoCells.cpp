/*
 * Keeps an LFO cell's range and phase in step with the parameter value it moves. A cell is filled
 * in once, by initLfoCell; after that the other two functions stretch its range to take in the
 * value, and only reanchorLfo touches the phase and switches the cell on. orderRange puts the
 * bounds in order after they are set.
 */
#include "editor/LfoCells.h"
#include "controls/ParameterKind.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cmath>

namespace vorl
{
namespace
{
constexpr int lfoVolumeKind = static_cast<int>(ParameterKind::volume);
constexpr int lfoLoopLengthKind = static_cast<int>(ParameterKind::loopLength);
constexpr int lfoRateKind = static_cast<int>(ParameterKind::rate);
constexpr double volumeSpanDb = 3.6;
constexpr double twoPi = juce::MathConstants<double>::twoPi;

void orderRange(ParameterLfo& cell)
{
    if (cell.min > cell.max)
        std::swap(cell.min, cell.max);
}
} // namespace

void initLfoCell(int kind, ParameterLfo& cell, double value, double lo, double hi, double step)
{
    if (cell.initialized)
        return;
    const double v = std::clamp(value, std::min(lo, hi), std::max(lo, hi));
    const auto limit = [lo, hi](double x) { return std::clamp(x, std::min(lo, hi), std::max(lo, hi)); };
    if (kind == lfoLoopLengthKind)
    {
        const double floor = std::max(1.0, lo);
        // With lo = 0, hi = 64 and a value of 0.4 the range is 1..64.
        cell.min = v < floor ? floor : std::min(hi, v);
        cell.max = hi;
    }
    else if (kind == lfoVolumeKind)
    {
        cell.min = limit(v - volumeSpanDb);
        cell.max = limit(v + volumeSpanDb);
    }
    else if (kind == lfoRateKind && std::abs(v) > 1.0e-12)
    {
        // A rate is a ratio, so the range is a factor of about 1.0058 either way. A negative rate
        // comes out reversed: -1 gives -0.994 and -1.006, which orderRange swaps. A rate near zero
        // takes the general branch, as a factor would give it no width.
        const double tenthOfSemitone = std::pow(2.0, 1.0 / 120.0);
        cell.min = limit(v / tenthOfSemitone);
        cell.max = limit(v * tenthOfSemitone);
    }
    else
    {
        // A tenth of the span, but at least one step: 0..1 with step 0.05 gives 0.1, so a value of
        // 0.95 gets 0.85..1.
        const double w = std::max(0.1 * std::max(hi - lo, 1.0e-6), step);
        cell.min = limit(v - w);
        cell.max = limit(v + w);
    }
    orderRange(cell);
    auto& random = juce::Random::getSystemRandom();
    cell.period = 20.0 + 20.0 * random.nextDouble();
    cell.phase = twoPi * random.nextDouble();
    cell.initialized = true;
}

void widenIdleLfoRange(ParameterLfo& cell, double value, double lo, double hi)
{
    if (!cell.initialized || cell.enabled)
        return;
    const double l = std::min(lo, hi), h = std::max(lo, hi);
    cell.min = std::clamp(std::min(value, cell.min), l, h);
    cell.max = std::clamp(std::max(value, cell.max), l, h);
    orderRange(cell);
}

void reanchorLfo(ParameterLfo& cell, double value, double nowSeconds, double lo, double hi, double step)
{
    const double l = std::min(lo, hi), h = std::max(lo, hi);
    cell.min = std::clamp(std::min(value, cell.min), l, h);
    cell.max = std::clamp(std::max(value, cell.max), l, h);
    orderRange(cell);
    if (cell.max - cell.min < 1.0e-9)
        cell.max = std::clamp(cell.min + step, l, h);
    const double half = (cell.max - cell.min) / 2.0;
    if (half > 1.0e-9)
    {
        // asin stays within a quarter turn of zero, where the sine rises: in 2..6 a value of 5
        // gives x = 0.5 and the angle pi / 6. The angle already run up by now is taken off.
        const double x = std::clamp((value - (cell.max + cell.min) / 2.0) / half, -1.0, 1.0);
        cell.phase = std::asin(x) - nowSeconds * twoPi / std::max(cell.period, 1.0e-6);
    }
    cell.enabled = true;
}
} // namespace vorl
