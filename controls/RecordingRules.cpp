/*
 * Turns a decibel threshold into a linear gain, finds the first frame that reaches it, and works
 * out how many frames a recording lasts and which window remains after trimming. The functions
 * keep no state, so results depend on the arguments alone. Times are in seconds, and callers
 * supply a positive sample rate because one sample's duration is its reciprocal.
 */
#include "controls/RecordingRules.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vorl
{
namespace
{
constexpr double thresholdOffAtOrBelowDb = -119.999999;
constexpr double lowestThresholdDb = -120.0;
constexpr double anySampleBelowDb = -100.0;
constexpr double stillRateLimit = 1e-6; // slower than this counts as not moving: the length is taken as it is
} // namespace

bool isRecordThresholdActive(double thresholdDb) noexcept
{
    return thresholdDb > thresholdOffAtOrBelowDb;
}

double recordThresholdGain(double thresholdDb) noexcept
{
    const double dB = std::clamp(thresholdDb, lowestThresholdDb, 0.0);
    // For example, -20 dB gives 0.1. A gain of 0 lets findInputOnset accept even a silent first
    // frame.
    return dB > anySampleBelowDb ? std::pow(10.0, dB * 0.05) : 0.0;
}

int findInputOnset(const float* left, const float* right, int frames, double gain) noexcept
{
    for (int i = 0; i < frames; ++i)
        if (std::max(std::fabs(right[i]), std::fabs(left[i])) >= gain)
            return i;
    return -1;
}

std::uint64_t recordingLengthFrames(double lengthSeconds, double rate, double sampleRate) noexcept
{
    const double oneFrame = 1.0 / sampleRate;
    double length = lengthSeconds;
    if (!std::isfinite(length) || length <= 0.0)
        length = oneFrame;
    // Direction doesn't matter: 2 s at rate -0.5 takes 4 s.
    if (std::isfinite(rate) && std::fabs(rate) > stillRateLimit)
        length /= std::fabs(rate);
    if (!std::isfinite(length) || length <= 0.0)
        length = oneFrame;

    const double frames = length * sampleRate;
    constexpr double twoTo64 = 18446744073709551616.0;
    if (!std::isfinite(frames) || frames <= 1.0)
        return 1;
    // Converting a double this large to 64 bits would be undefined, so it is capped first.
    if (frames >= twoTo64)
        return std::numeric_limits<std::uint64_t>::max() - 1;
    return std::max<std::uint64_t>(static_cast<std::uint64_t>(std::round(frames)), 1);
}

std::optional<WindowSeconds> truncatedRecordingWindow(WindowSeconds current, double onsetSeconds,
                                                      double stopSeconds, double sampleRate) noexcept
{
    const double s0 = current.startSeconds;
    const double e0 = current.endSeconds;
    const double oneSample = 1.0 / sampleRate;
    // Written negated so that a NaN bound is also rejected.
    if (!(e0 > s0 + oneSample))
        return std::nullopt;

    // Window 1 to 5 s, onset 2 and stop 4 give 2 to 4.
    const double start = s0 > onsetSeconds ? s0 : std::min(std::max(e0 - oneSample, s0), onsetSeconds);
    const double end = start + oneSample > stopSeconds ? start + oneSample : std::min(e0, stopSeconds);
    return WindowSeconds{start, end};
}
} // namespace vorl
