/*
 * Turns cutoff and Q settings into coefficients for a stereo high-pass and low-pass, and decides
 * when each can be skipped. A setting is clamped first, then designed, then compared with its
 * neutral value, because both later steps read the stored, clamped numbers. The coefficients
 * depend on the sample rate, so prepare repeats all of this for both filters.
 */
#include "engine/PostFilter.h"

#include "engine/SafeClamp.h"

#include <numbers>

namespace vorl
{
namespace
{
constexpr double minCutoffHz = 10.0;
constexpr double maxCutoffHz = 18000.0;
constexpr double maxCutoffPerSampleRate = 0.45;
constexpr double minQ = 0.1;
constexpr double maxQ = 10.0;
// How close a setting must be to its neutral value for the filter to be skipped.
constexpr double neutralTolerance = 1e-9;

double clampQ(double q) noexcept
{
    return std::isfinite(q) ? std::clamp(q, minQ, maxQ) : PostFilter::neutralQ;
}

bool isNeutral(double hz, double neutralHz, double q) noexcept
{
    return std::fabs(hz - neutralHz) <= neutralTolerance &&
           std::fabs(q - PostFilter::neutralQ) <= neutralTolerance;
}

// n is the denominator's leading term; the designs divide every coefficient by it, so that term
// becomes 1 and is not stored.
struct CookbookTerms
{
    double cs, alpha, n;
};

CookbookTerms cookbookTerms(double hz, double q, double sampleRateHz) noexcept
{
    const double w = 2.0 * std::numbers::pi * hz / sampleRateHz;
    const double alpha = std::sin(w) / (2.0 * q);
    return {std::cos(w), alpha, 1.0 + alpha};
}
} // namespace

void PostFilter::prepare(double rateHz) noexcept
{
    // A zero, negative, NaN or infinite rate falls back to the default. This has to come first,
    // because clampCutoff and both designs read sampleRateHz.
    sampleRateHz = rateHz > 0.0 && std::isfinite(rateHz) ? rateHz : defaultSampleRateHz;
    highpassHz = clampCutoff(highpassHz, neutralHighpassHz);
    lowpassHz = clampCutoff(lowpassHz, neutralLowpassHz);
    highpassQ = clampQ(highpassQ);
    lowpassQ = clampQ(lowpassQ);
    designHighpass();
    designLowpass();
    // The flags are set directly because updateBypass returns early when neither changes, while
    // here the memories must be cleared in any case.
    highpassBypassed = isNeutral(highpassHz, neutralHighpassHz, highpassQ);
    lowpassBypassed = isNeutral(lowpassHz, neutralLowpassHz, lowpassQ);
    reset();
}

void PostFilter::reset() noexcept
{
    for (BiquadState* stages : {highpassLeft, highpassRight, lowpassLeft, lowpassRight})
    {
        stages[0].reset();
        stages[1].reset();
    }
}

void PostFilter::setHighpass(double hz, double q) noexcept
{
    highpassHz = clampCutoff(hz, neutralHighpassHz);
    highpassQ = clampQ(q);
    designHighpass();
    updateBypass();
}

void PostFilter::setLowpass(double hz, double q) noexcept
{
    lowpassHz = clampCutoff(hz, neutralLowpassHz);
    lowpassQ = clampQ(q);
    designLowpass();
    updateBypass();
}

double PostFilter::clampCutoff(double hz, double neutralHz) const noexcept
{
    // At 22050 Hz the cap is 9922.5, so a neutral low-pass of 18000 is stored as 9922.5 and is no
    // longer bypassed.
    return std::min(clampOrDefault(hz, minCutoffHz, maxCutoffHz, neutralHz),
                    maxCutoffPerSampleRate * sampleRateHz);
}

void PostFilter::designHighpass() noexcept
{
    const auto [cs, alpha, n] = cookbookTerms(highpassHz, highpassQ, sampleRateHz);
    // b0 + b1 + b2 comes to 0, so a constant input is removed.
    highpass.b0 = (1.0 + cs) / 2.0 / n;
    highpass.b1 = -(1.0 + cs) / n;
    highpass.b2 = highpass.b0;
    highpass.a1 = -2.0 * cs / n;
    highpass.a2 = (1.0 - alpha) / n;
}

void PostFilter::designLowpass() noexcept
{
    const auto [cs, alpha, n] = cookbookTerms(lowpassHz, lowpassQ, sampleRateHz);
    // Here b0 + b1 + b2 equals 1 + a1 + a2, so a constant input passes at gain 1.
    lowpass.b0 = (1.0 - cs) / 2.0 / n;
    lowpass.b1 = (1.0 - cs) / n;
    lowpass.b2 = lowpass.b0;
    lowpass.a1 = -2.0 * cs / n;
    lowpass.a2 = (1.0 - alpha) / n;
}

// Switching a filter in or out clears every memory so the change starts from silence, not from stale state.
void PostFilter::updateBypass() noexcept
{
    const bool highpassNow = isNeutral(highpassHz, neutralHighpassHz, highpassQ);
    const bool lowpassNow = isNeutral(lowpassHz, neutralLowpassHz, lowpassQ);
    if (highpassNow == highpassBypassed && lowpassNow == lowpassBypassed)
        return;
    highpassBypassed = highpassNow;
    lowpassBypassed = lowpassNow;
    reset();
}
} // namespace vorl
