/*
 * Looks up the bar fraction and the display names of the quantise and rate scale modes, after
 * turning the plain number into a known mode.
 */
#include "controls/LengthQuantize.h"

#include "controls/ControlModes.h"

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

// Indexed by LengthQuantizeMode, so the rows must keep its order. At 120 BPM a four-beat bar lasts
// 2 s, and the 1/8 row stands for 0.25 s.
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
    // Stops the build if a mode is added after bar without a row here.
    static_assert(quantizeModes.size() == static_cast<std::size_t>(LengthQuantizeMode::bar) + 1);
    return quantizeModes[static_cast<std::size_t>(lengthQuantizeModeOf(mode))];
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
    switch (rateScaleModeOf(mode))
    {
    case RateScaleMode::majorScale: return "Major scale";
    case RateScaleMode::minorScale: return "Minor scale";
    case RateScaleMode::musicInterval: return "Music Interval";
    case RateScaleMode::tenthSemitone: break;
    }
    return "0.1 semitone";
}
} // namespace vorl
