#include "controls/MidiControlMap.h"

#include <algorithm>
#include <cmath>

namespace vorl
{
namespace
{
constexpr double silenceDb = -160.0;
constexpr double unityVolumeValue = 100.0; // controller 7 at 100 is 0 dB
constexpr double maxBoostDb = 12.0;        // reached at 127
constexpr double lowestCutoffHz = 20.0;
constexpr double cutoffSpan = 900.0; // 20 Hz x 900 = 18000 Hz at 127
constexpr double longestEnvelopeSeconds = 20.0;

double volumeDbOfController(double v) noexcept
{
    if (v <= 0.0)
        return silenceDb;
    if (v <= unityVolumeValue)
        return 20.0 * std::log10(v / unityVolumeValue);
    return (v - unityVolumeValue) / (127.0 - unityVolumeValue) * maxBoostDb;
}

double panOfController(double v) noexcept { return v <= 64.0 ? (v - 64.0) / 64.0 : (v - 64.0) / 63.0; }
} // namespace

MidiControlMapping mapMidiCcToParameter(int controller, int value) noexcept
{
    const double v = std::clamp(value, 0, 127);
    const double unit = v / 127.0;
    switch (controller)
    {
        case 7: return {1, volumeDbOfController(v), true};
        case 10: return {0, panOfController(v), true};
        case 16: return {23, 100.0 * unit, true};
        case 70: return {21, unit, true};
        case 71: return {16, unit, true};
        case 72: return {22, longestEnvelopeSeconds * unit, true};
        case 73: return {19, longestEnvelopeSeconds * unit, true};
        case 74: return {15, lowestCutoffHz * std::pow(cutoffSpan, unit), true};
        case 75: return {20, longestEnvelopeSeconds * unit, true};
        case 91: return {8, unit, true};
        default: return {};
    }
}
} // namespace vorl
