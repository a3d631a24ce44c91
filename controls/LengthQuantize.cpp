#include "controls/LengthQuantize.h"

#include <array>

namespace vorl
{
namespace
{
struct QuantizeMode
{
    double factor;
    const char* name;
};

constexpr std::array<QuantizeMode, 7> quantizeModes{{
    {0.0, "UNQUANTIZED"},
    {1.0 / 32.0, "1/32"},
    {1.0 / 16.0, "1/16"},
    {1.0 / 8.0, "1/8"},
    {1.0 / 4.0, "1/4"},
    {1.0 / 2.0, "1/2"},
    {1.0, "1"},
}};

const QuantizeMode& quantizeMode(int mode) noexcept
{
    return mode >= 0 && mode < static_cast<int>(quantizeModes.size()) ? quantizeModes[mode]
                                                                      : quantizeModes[0];
}
} // namespace

double lengthQuantizeFactor(int mode) noexcept
{
    return quantizeMode(mode).factor;
}
const char* lengthQuantizeName(int mode) noexcept
{
    return quantizeMode(mode).name;
}

const char* rateScaleName(int mode) noexcept
{
    switch (mode)
    {
    case 1: return "Major scale";
    case 2: return "Minor scale";
    case 3: return "Music Interval";
    default: return "0.1 semitone";
    }
}
} // namespace vorl
