/*
 * Turns a MIDI controller number and value into a parameter kind and a value in that kind's units.
 * The value is first limited to 0..127, then volume, pan and lowpass cutoff follow curves of their
 * own while the other mapped controllers scale linearly.
 */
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
    // Zero is caught first because log10(0) is minus infinity. A value of 50 gives about -6 dB.
    if (v <= 0.0)
        return silenceDb;
    if (v <= unityVolumeValue)
        return 20.0 * std::log10(v / unityVolumeValue);
    // Above 100 the decibels rise linearly: 114 gives 14 / 27 * 12, about 6.2 dB.
    return (v - unityVolumeValue) / (127.0 - unityVolumeValue) * maxBoostDb;
}

double panOfController(double v) noexcept
{
    // The two sides have different lengths, so each has its own divisor: 0 gives -1, 64 gives
    // exactly 0 and 127 gives 1.
    return v <= 64.0 ? (v - 64.0) / 64.0 : (v - 64.0) / 63.0;
}
} // namespace

MidiControlMapping mapMidiCcToParameter(int controller, int value) noexcept
{
    const double v = std::clamp(value, 0, 127);
    const double unit = v / 127.0;
    using K = ParameterKind;
    switch (controller)
    {
    case 7: return {K::volume, volumeDbOfController(v), true};
    case 10: return {K::pan, panOfController(v), true};
    case 16: return {K::noteStartPercent, 100.0 * unit, true};
    case 70: return {K::noteSustain, unit, true};
    case 71: return {K::postLowpassQ, unit, true};
    case 72: return {K::noteRelease, longestEnvelopeSeconds * unit, true};
    case 73: return {K::noteAttack, longestEnvelopeSeconds * unit, true};
    // Equal controller steps multiply the cutoff by equal ratios: 0 gives 20 Hz, 64 about 616 Hz.
    case 74: return {K::postLowpass, lowestCutoffHz * std::pow(cutoffSpan, unit), true};
    case 75: return {K::noteDecay, longestEnvelopeSeconds * unit, true};
    case 91: return {K::reverbSend, unit, true};
    // The default result has mapped false, which tells it apart from a real mapping to kind 0.
    default: return {};
    }
}
} // namespace vorl
