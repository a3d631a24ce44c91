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

// A step would still move the smoother along its ramp.
inline bool isRamping(const LinearSmoother& s) noexcept
{
    return s.rampLength > 1 && s.rampPosition < s.rampLength && std::abs(s.target - s.current) > s.epsilon;
}

// frames steps of s, the same additions as one step a frame; a settled smoother steps once, since every
// further step gives the same value.
inline double stepFrames(LinearSmoother& s, std::uint32_t frames) noexcept
{
    for (std::uint32_t k = 0; k < frames; ++k)
    {
        const bool settled = !isRamping(s);
        s.step();
        if (settled)
            break;
    }
    return s.current;
}

// A ramp length restarts a running ramp, and a target restarts the ramp from where it stands: only a new value
// does either, so a value pushed again every block does not hold a ramp back. appliedSeconds is the last
// length set.
inline void setRampIfNew(LinearSmoother& s, double seconds, double& appliedSeconds,
                         double sampleRate) noexcept
{
    if (seconds == appliedSeconds)
        return;
    appliedSeconds = seconds;
    s.setRampTime(seconds, sampleRate);
}

inline void setTargetIfNew(LinearSmoother& s, double value) noexcept
{
    if (value != s.target)
        s.setTarget(value);
}
} // namespace vorl
