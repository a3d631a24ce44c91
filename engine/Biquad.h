#pragma once

#include "engine/StereoPair.h"

#include <cmath>

namespace vorl
{
// Normalised second-order coefficients (a0 = 1); the defaults pass the signal unchanged.
struct BiquadCoefficients
{
    double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
};

// Direct-form-I memory of one channel.
struct BiquadState
{
    double x1 = 0.0, x2 = 0.0, y1 = 0.0, y2 = 0.0;

    double process(double x, const BiquadCoefficients& k) noexcept
    {
        const double y = k.b0 * x + k.b1 * x1 + k.b2 * x2 - k.a1 * y1 - k.a2 * y2;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        return y;
    }

    // What process gives with the default coefficients (y = x), keeping the memory as it would.
    double pass(double x) noexcept
    {
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = x;
        return x;
    }

    void reset() noexcept { *this = BiquadState{}; }

    bool isSettled(double limit) const noexcept
    {
        return std::fabs(x1) <= limit && std::fabs(x2) <= limit && std::fabs(y1) <= limit &&
               std::fabs(y2) <= limit;
    }
};
// Direct-form-I memory of a stereo pair of biquads with the same coefficients: BiquadState::process on both
// channels in one go, for loops over a block.
struct BiquadPair
{
    StereoPair x1{}, x2{}, y1{}, y2{};

    static BiquadPair of(const BiquadState& left, const BiquadState& right) noexcept
    {
        BiquadPair pair;
        pair.x1 = StereoPair{left.x1, right.x1};
        pair.x2 = StereoPair{left.x2, right.x2};
        pair.y1 = StereoPair{left.y1, right.y1};
        pair.y2 = StereoPair{left.y2, right.y2};
        return pair;
    }
    void store(BiquadState& left, BiquadState& right) const noexcept
    {
        left = {x1[0], x2[0], y1[0], y2[0]};
        right = {x1[1], x2[1], y1[1], y2[1]};
    }

    StereoPair process(StereoPair x, const BiquadCoefficients& k) noexcept
    {
        const StereoPair y = k.b0 * x + k.b1 * x1 + k.b2 * x2 - k.a1 * y1 - k.a2 * y2;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        return y;
    }
};
} // namespace vorl
