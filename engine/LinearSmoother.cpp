/*
 * Sets up and advances a linear ramp from current to target. New targets and new ramp times both
 * recompute the increment over a full ramp length and restart the position, while the block-wise
 * advance covers several samples with one multiplication. Once settled, current equals target and
 * the position equals the length.
 */
#include "engine/LinearSmoother.h"

namespace vorl
{
namespace
{
// Nearest whole sample count, clamped to the uint32 range so that a huge or infinite time never wraps.
std::uint32_t rampSamples(double seconds, double sampleRate) noexcept
{
    const double frames = seconds * sampleRate;
    // Negated so that NaN gives 0 as well; it must not reach the integer conversion.
    if (!(frames > 0.0))
        return 0;
    constexpr double largest = static_cast<double>(std::numeric_limits<std::uint32_t>::max());
    if (frames >= largest)
        return std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(std::llround(frames));
}
} // namespace

void LinearSmoother::setTarget(double value) noexcept
{
    target = value;
    if (rampLength > 1 && std::abs(value - current) > epsilon)
    {
        rampPosition = 0;
        // From 0 to 1 over 4 samples the increment is 0.25.
        stepPerSample = (value - current) / rampLength;
        return;
    }
    current = value;
    stepPerSample = 0.0;
    rampPosition = rampLength;
}

void LinearSmoother::setRampTime(double seconds, double sampleRate) noexcept
{
    if (!(seconds > 0.0) || !(sampleRate > 0.0))
    {
        rampLength = 1;
        rampPosition = 1;
        stepPerSample = 0.0;
        current = target;
        return;
    }
    const std::uint32_t samples = rampSamples(seconds, sampleRate);
    rampLength = samples > 1 ? samples : 1;
    if (samples > 1)
    {
        rampPosition = 0;
        stepPerSample = (target - current) / rampLength;
        return;
    }
    current = target;
    rampPosition = rampLength;
    stepPerSample = 0.0;
}

double LinearSmoother::advance(std::uint32_t samples) noexcept
{
    if (samples == 0)
        return current;
    // With 10 samples left, advancing 10 or more falls through to the exact target, so rounding
    // error in the increments does not remain.
    if (rampLength > 1 && rampPosition < rampLength && std::abs(target - current) > epsilon &&
        samples < rampLength - rampPosition)
    {
        current += samples * stepPerSample;
        rampPosition += samples;
        if (rampPosition >= rampLength || std::abs(target - current) <= epsilon)
            current = target;
        return current;
    }
    current = target;
    rampPosition = rampLength;
    return current;
}
} // namespace vorl
