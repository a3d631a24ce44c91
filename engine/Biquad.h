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

// Direct-form-I memory and step; Value is a double (one channel) or a StereoPair (both channels of a pair
// with the same coefficients at once, lane by lane the same arithmetic).
template <typename Value> struct BiquadMemory
{
    Value x1{}, x2{}, y1{}, y2{};

    Value process(Value x, const BiquadCoefficients& k) noexcept
    {
        const Value y = k.b0 * x + k.b1 * x1 + k.b2 * x2 - k.a1 * y1 - k.a2 * y2;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        return y;
    }
};

struct BiquadState : BiquadMemory<double>
{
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

// For loops over a block: two channels' BiquadState as one.
struct BiquadPair : BiquadMemory<StereoPair>
{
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
        left.x1 = x1[0];
        left.x2 = x2[0];
        left.y1 = y1[0];
        left.y2 = y2[0];
        right.x1 = x1[1];
        right.x2 = x2[1];
        right.y1 = y1[1];
        right.y2 = y2[1];
    }
};
} // namespace vorl
