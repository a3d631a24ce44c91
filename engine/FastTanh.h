#pragma once

#include <bit>
#include <cmath>
#include <cstdint>

namespace vorl
{
// tanh within 4 units in the last place of std::tanh at about half its cost: glibc's tanh goes through expm1,
// and the tape stage calls tanh four times a frame in every loop. Odd, exact at 0, +-1 from |x| = 22 on, NaN
// stays NaN.
// Below this the [7/8] Pade approximant (Lambert's continued fraction) is exact to rounding; above it
// (e^2|x| - 1) / (e^2|x| + 1) loses nothing to cancellation, since tanh is past 0.55.
constexpr double fastTanhPadeLimit = 0.625;

// The Pade approximant as numerator and denominator, so that a loop can take one division whichever side.
struct TanhRatio
{
    double numerator, denominator;
};

inline TanhRatio padeTanhRatio(double x) noexcept
{
    const double s = x * x;
    const double numerator = 2027025.0 + s * (270270.0 + s * (6930.0 + s * 36.0));
    const double denominator = 2027025.0 + s * (945945.0 + s * (51975.0 + s * (630.0 + s)));
    return {x * numerator, denominator};
}

// fastTanh for |x| below fastTanhPadeLimit: no branch, so a loop of it vectorises.
inline double padeTanh(double x) noexcept
{
    const TanhRatio r = padeTanhRatio(x);
    return r.numerator / r.denominator;
}

// e^x for x in 0..700 within about one unit in the last place, without a branch or a call, so that a loop of
// it vectorises (glibc's exp is a call per value). x = k ln 2 + r with |r| <= ln 2 / 2; e^r by its Taylor
// series to r^13 (the rest is below 2^-57 of it); 2^k put straight into the exponent bits.
inline double expNonNegative(double x) noexcept
{
    constexpr double log2e = 1.4426950408889634;
    // ln 2 in two parts; the high part ends in 21 zero bits, so k x ln2High is exact.
    constexpr double ln2High = 6.93147180369123816490e-01;
    constexpr double ln2Low = 1.90821492927058770002e-10;
    // Added to a value below 2^51 it rounds that value to an integer, which lands in the low mantissa bits.
    constexpr double roundingShift = 6755399441055744.0; // 1.5 x 2^52
    const double shifted = x * log2e + roundingShift;
    const double k = shifted - roundingShift;
    const double r = (x - k * ln2High) - k * ln2Low;
    double p = 1.0 / 6227020800.0; // 1 / 13!
    p = p * r + 1.0 / 479001600.0;
    p = p * r + 1.0 / 39916800.0;
    p = p * r + 1.0 / 3628800.0;
    p = p * r + 1.0 / 362880.0;
    p = p * r + 1.0 / 40320.0;
    p = p * r + 1.0 / 5040.0;
    p = p * r + 1.0 / 720.0;
    p = p * r + 1.0 / 120.0;
    p = p * r + 1.0 / 24.0;
    p = p * r + 1.0 / 6.0;
    p = p * r + 0.5;
    p = p * r + 1.0;
    p = p * r + 1.0;
    // The low bits of shifted hold k; k + 1023 shifted into the exponent field is 2^k.
    const std::uint64_t scaleBits = (std::bit_cast<std::uint64_t>(shifted) + 1023u) << 52;
    return p * std::bit_cast<double>(scaleBits);
}

// tanh of |x| >= fastTanhPadeLimit, with the sign of x: no branch. From |x| = 22 on it rounds to +-1.
inline TanhRatio saturatingTanhRatio(double x) noexcept
{
    constexpr double saturationLimit = 22.0;
    const double magnitude = std::fabs(x);
    const double m = magnitude > saturationLimit ? saturationLimit : magnitude; // NaN stays NaN
    const double e = expNonNegative(2.0 * m);
    return {std::copysign(e - 1.0, x), e + 1.0};
}

inline double fastTanh(double x) noexcept
{
    const TanhRatio r = std::fabs(x) < fastTanhPadeLimit ? padeTanhRatio(x) : saturatingTanhRatio(x);
    return r.numerator / r.denominator;
}

// fastTanh of frames values in place, in runs of 16: a run whose values all lie in the Pade range goes as one
// loop, any other as one loop that works out both sides and divides once.
inline void fastTanhBlock(double* x, std::uint32_t frames) noexcept
{
    constexpr std::uint32_t runFrames = 16;
    for (std::uint32_t start = 0; start < frames; start += runFrames)
    {
        double* v = x + start;
        const std::uint32_t n = frames - start < runFrames ? frames - start : runFrames;
        // NaN compares as inside, and the Pade form keeps it NaN.
        double largest = 0.0;
        for (std::uint32_t k = 0; k < n; ++k)
            largest = std::fabs(v[k]) > largest ? std::fabs(v[k]) : largest;
        if (largest < fastTanhPadeLimit)
        {
            for (std::uint32_t k = 0; k < n; ++k)
                v[k] = padeTanh(v[k]);
            continue;
        }
        for (std::uint32_t k = 0; k < n; ++k)
        {
            const bool near = std::fabs(v[k]) < fastTanhPadeLimit;
            const TanhRatio pade = padeTanhRatio(v[k]);
            const TanhRatio far = saturatingTanhRatio(v[k]);
            v[k] = (near ? pade.numerator : far.numerator) / (near ? pade.denominator : far.denominator);
        }
    }
}
} // namespace vorl
