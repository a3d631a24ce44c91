#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

namespace vorl
{
// Linear gain for a level in dB; minus infinity is silence. Callers clamp the upper end first.
inline double dbToGain(double db) noexcept
{
    if (db == -std::numeric_limits<double>::infinity())
        return 0.0;
    return std::pow(10.0, db / 20.0);
}

// Linear ramp behind every smoothed value of the engine. A plain value type owned by the thread that steps it:
// a new target always ramps from the current value over rampLength samples, a new ramp length restarts the
// ramp in progress from where it stands.
struct LinearSmoother
{
    static constexpr double arrivedEpsilon = 1e-12;

    double current = 0.0;
    double target = 0.0;
    double stepPerSample = 0.0;   // increment while ramping
    std::uint32_t rampLength = 1; // 1 = changes land at once
    std::uint32_t rampPosition = 1;
    double epsilon = arrivedEpsilon;

    // Jump to value with no ramp; the ramp length goes back to one sample.
    void reset(double value) noexcept
    {
        current = value;
        target = value;
        stepPerSample = 0.0;
        rampLength = 1;
        rampPosition = 1;
    }

    // Advances one sample and returns the new current value.
    double step() noexcept
    {
        if (rampLength > 1 && rampPosition < rampLength && std::abs(target - current) > epsilon)
        {
            current += stepPerSample;
            ++rampPosition;
            if (rampPosition >= rampLength || std::abs(target - current) <= epsilon)
                current = target;
            return current;
        }
        current = target;
        rampPosition = rampLength;
        return target;
    }

    void setTarget(double value) noexcept;

    // Ramp length = nearest(seconds x sampleRate) samples, at least 1 and at most the largest 32-bit count.
    void setRampTime(double seconds, double sampleRate) noexcept;

    // n samples at once, for values applied once per block; lands exactly on target when the ramp would end.
    double advance(std::uint32_t samples) noexcept;
};
} // namespace vorl
