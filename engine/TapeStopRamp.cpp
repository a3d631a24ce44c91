/*
 * Moves a voice's speed factor between 1/128 and 1 as playback switches. A switch either sets up a
 * glide or jumps, and while a glide runs, one step per frame interpolates in the logarithm. Ending
 * or skipping a glide goes through setSpeedFactor, which leaves the whole ramp state idle.
 */
#include "engine/TapeStopRamp.h"

#include "engine/SafeClamp.h"

#include <cmath>

namespace vorl
{
namespace
{
// Below this difference a glide would be inaudible; the factor jumps instead.
constexpr double minGlideDistance = 1e-12;
// Accumulated steps land a rounding error short of 1; a glide of N frames must still end in its Nth frame.
constexpr double progressSnap = 1e-12;

// The lower bound lies above zero, which the logarithms taken of the result need.
double clampFactor(double factor) noexcept
{
    return clampOrDefault(factor, TapeStopRamp::minSpeedFactor, TapeStopRamp::maxSpeedFactor,
                          TapeStopRamp::maxSpeedFactor);
}
} // namespace

void TapeStopRamp::setMode(std::uint8_t newMode) noexcept
{
    mode = newMode <= modeStartAndStop ? newMode : modeNone;
    if (mode == modeNone)
        setSpeedFactor(maxSpeedFactor);
}

void TapeStopRamp::playbackSwitched(bool playbackOn, double fadeSeconds, double sampleRateHz) noexcept
{
    const bool glidesOnStop = mode == modeStop || mode == modeStartAndStop;
    const bool glidesOnStart = mode == modeStart || mode == modeStartAndStop;
    if (!playbackOn)
    {
        // Starts from the current factor, so a stop during a start glide continues without a jump
        // in speed.
        if (glidesOnStop)
            start(speedFactor, minSpeedFactor, fadeSeconds, sampleRateHz);
        // In the other modes the factor stays untouched, and a start glide still running carries
        // on.
        return;
    }
    if (glidesOnStart)
        start(minSpeedFactor, maxSpeedFactor, fadeSeconds, sampleRateHz);
    else
        setSpeedFactor(maxSpeedFactor);
}

void TapeStopRamp::start(double from, double to, double fadeSeconds, double sampleRateHz) noexcept
{
    const double fromFactor = clampFactor(from);
    const double toFactor = clampFactor(to);
    const double glideFrames = fadeSeconds * sampleRateHz;
    // The negated comparisons also send NaN times and rates to the jump.
    if (!(fadeSeconds > 0.0 && sampleRateHz > 0.0 && std::isfinite(glideFrames)) ||
        !(std::fabs(toFactor - fromFactor) > minGlideDistance))
    {
        setSpeedFactor(toFactor);
        return;
    }
    rampTarget = toFactor;
    speedFactor = fromFactor;
    rampProgress = 0.0;
    rampStep = 1.0 / glideFrames;
    logStart = std::log(fromFactor);
    logRange = std::log(toFactor) - logStart;
    ramping = 1;
}

void TapeStopRamp::setSpeedFactor(double factor) noexcept
{
    speedFactor = clampFactor(factor);
    rampTarget = speedFactor;
    rampProgress = 1.0;
    rampStep = 1.0;
    logStart = std::log(speedFactor);
    logRange = 0.0;
    ramping = 0;
}

void TapeStopRamp::step() noexcept
{
    const double p = rampProgress;
    const double a = std::clamp(p, 0.0, 1.0);
    // Halfway from 1 to 1/128 the smoothstep gives 0.5, so the factor is about 0.088.
    speedFactor = std::exp(logStart + logRange * (3.0 - 2.0 * a) * a * a);
    if (p >= 1.0 || rampStep <= 0.0)
    {
        setSpeedFactor(rampTarget);
        return;
    }
    rampProgress = std::min(1.0, p + rampStep);
    // With four frames the steps use progress 0, 0.25 and 0.5, and the fourth lands on the target
    // here.
    if (rampProgress >= 1.0 - progressSnap)
        setSpeedFactor(rampTarget);
}
} // namespace vorl
