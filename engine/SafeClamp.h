#pragma once

#include <algorithm>
#include <cmath>

namespace vorl
{
// std::clamp lets NaN through; a NaN parameter would then poison every frame after it, so it falls back to
// the parameter's safe default instead. Infinities clamp to the nearer bound like any other value.
constexpr double clampOrDefault(double value, double lowest, double highest, double safeDefault) noexcept
{
    if (value != value)
        return safeDefault;
    return std::clamp(value, lowest, highest);
}
} // namespace vorl
