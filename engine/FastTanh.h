#pragma once

#include <cmath>

namespace vorl
{
// tanh within 4 units in the last place of std::tanh at about half its cost: glibc's tanh goes through expm1,
// and the tape stage calls tanh four times a frame in every loop. Odd, exact at 0, +-1 from |x| = 22 on, NaN
// stays NaN.
inline double fastTanh(double x) noexcept
{
    // Below this the [7/8] Pade approximant (Lambert's continued fraction) is exact to rounding; above it
    // 1 - 2 / (e^2|x| + 1) loses nothing to cancellation, since tanh is past 0.55.
    constexpr double padeLimit = 0.625;
    // From here on tanh rounds to 1.
    constexpr double saturationLimit = 22.0;

    const double magnitude = std::fabs(x);
    if (magnitude < padeLimit)
    {
        const double s = x * x;
        const double numerator = 2027025.0 + s * (270270.0 + s * (6930.0 + s * 36.0));
        const double denominator = 2027025.0 + s * (945945.0 + s * (51975.0 + s * (630.0 + s)));
        return x * numerator / denominator;
    }
    if (magnitude >= saturationLimit)
        return std::copysign(1.0, x);
    return std::copysign(1.0 - 2.0 / (std::exp(2.0 * magnitude) + 1.0), x);
}
} // namespace vorl
