#pragma once

#include <cmath>
#include <cstdint>

namespace vorl
{
// tanh within 4 units in the last place of std::tanh at about half its cost: glibc's tanh goes through expm1,
// and the tape stage calls tanh four times a frame in every loop. Odd, exact at 0, +-1 from |x| = 22 on, NaN
// stays NaN.
// Below this the [7/8] Pade approximant (Lambert's continued fraction) is exact to rounding; above it
// 1 - 2 / (e^2|x| + 1) loses nothing to cancellation, since tanh is past 0.55.
constexpr double fastTanhPadeLimit = 0.625;

// fastTanh for |x| below fastTanhPadeLimit: no branch, so a loop of it vectorises.
inline double padeTanh(double x) noexcept
{
    const double s = x * x;
    const double numerator = 2027025.0 + s * (270270.0 + s * (6930.0 + s * 36.0));
    const double denominator = 2027025.0 + s * (945945.0 + s * (51975.0 + s * (630.0 + s)));
    return x * numerator / denominator;
}

inline double fastTanh(double x) noexcept
{
    // From here on tanh rounds to 1.
    constexpr double saturationLimit = 22.0;

    const double magnitude = std::fabs(x);
    if (magnitude < fastTanhPadeLimit)
        return padeTanh(x);
    if (magnitude >= saturationLimit)
        return std::copysign(1.0, x);
    return std::copysign(1.0 - 2.0 / (std::exp(2.0 * magnitude) + 1.0), x);
}

// fastTanh of frames values in place; a run whose values all lie in the Pade range goes as one loop.
inline void fastTanhBlock(double* x, std::uint32_t frames) noexcept
{
    bool inside = true;
    for (std::uint32_t k = 0; k < frames; ++k)
        inside = inside & (std::fabs(x[k]) < fastTanhPadeLimit);
    if (inside)
    {
        for (std::uint32_t k = 0; k < frames; ++k)
            x[k] = padeTanh(x[k]);
        return;
    }
    for (std::uint32_t k = 0; k < frames; ++k)
        x[k] = fastTanh(x[k]);
}
} // namespace vorl
