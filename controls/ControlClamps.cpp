/*
 * Limits control values to fixed ranges and reads mode numbers. The functions keep no state and
 * depend on nothing but their arguments. The level, loop length and cutoff limits test for NaN
 * first, because every ordering comparison with NaN is false and std::clamp would let it through.
 */
#include "controls/ControlClamps.h"

#include "controls/ControlModes.h"

#include <algorithm>
#include <cmath>

namespace vorl
{
namespace
{
constexpr double silenceThresholdDb = -159.999999999;
constexpr double minKeepFilterHz = 20.0;
constexpr double maxKeepFilterHz = 20000.0;
constexpr double allocationHeadroomSeconds = 20.0;
} // namespace

double clampVolumeDb(double dB) noexcept
{
    if (std::isnan(dB))
        return 0.0;
    return std::clamp(dB, minVolumeDb, maxVolumeDb);
}

double clampVolumeDbOrSilence(double dB) noexcept
{
    // From -159.999999999 dB down the result is minus infinity, so -160 itself does not come out
    // of here; NaN passes on and becomes 0 dB.
    if (!std::isnan(dB) && dB <= silenceThresholdDb)
        return -INFINITY;
    return clampVolumeDb(dB);
}

double clampLoopLengthSeconds(double seconds) noexcept
{
    if (!std::isfinite(seconds))
        return minLoopLengthSeconds;
    return std::max(seconds, minLoopLengthSeconds);
}

double clampKeepFilterHz(double hz) noexcept
{
    // The negated comparison also catches NaN. A small positive cutoff stays on: 5 Hz becomes 20,
    // not 0.
    if (!(hz > 0.0) || !std::isfinite(hz))
        return 0.0;
    return std::clamp(hz, minKeepFilterHz, maxKeepFilterHz);
}

double roundHalfToEven(double value) noexcept
{
    const double rounded = std::round(value); // halves away from zero
    // 2.5 rounds to 3, which is odd, so one step back towards zero gives 2; -2.5 goes from -3 to
    // -2 the same way.
    if (std::fabs(value - std::trunc(value)) == 0.5 && std::fmod(rounded, 2.0) != 0.0)
        return rounded - std::copysign(1.0, value);
    return rounded;
}

int clampLengthQuantizeMode(int mode) noexcept
{
    return std::clamp(mode, 0, 6);
}
std::uint8_t clampLengthQuantizeModeU8(std::uint8_t mode) noexcept
{
    return std::min<std::uint8_t>(mode, 6);
}
int clampRateScaleMode(int mode) noexcept
{
    return std::clamp(mode, 0, 3);
}
std::uint8_t clampRateScaleModeU8(std::uint8_t mode) noexcept
{
    return std::min<std::uint8_t>(mode, 3);
}
int clampIndex0To17(int value) noexcept
{
    return std::clamp(value, 0, 17);
}
int clampIndex0To1(int value) noexcept
{
    return std::clamp(value, 0, 1);
}
int clampIndex0To3(int value) noexcept
{
    return std::clamp(value, 0, 3);
}

bool midiChannelModeAccepts(int mode, int channel) noexcept
{
    if (mode <= midiChannelModeNone)
        return false;
    if (mode == midiChannelModeAll)
        return true;
    // Modes above 17 count as 17, which is channel 16.
    return channel ==
           std::min(mode, midiChannelModeLastChannel) - midiChannelModeFirstChannel + 1; // 2: channel 1
}

bool isNoteModeOff(int noteMode) noexcept
{
    return noteModeOf(noteMode) == NoteMode::off;
}

std::uint8_t engineNoteModeByte(int noteMode) noexcept
{
    return noteModeOf(noteMode) == NoteMode::off ? 1 : 0;
}

std::uint64_t gridCellKey(std::uint32_t a, std::uint32_t b) noexcept
{
    // Widening a first keeps the product from wrapping at 32 bits. Just the low byte of b enters:
    // a 2 with b 3 gives 515, and so does b 259.
    return static_cast<std::uint64_t>(a) * 256u + (b & 0xFFu);
}

double allocationSecondsFor(double lengthSeconds) noexcept
{
    return std::max(lengthSeconds, 0.0) + allocationHeadroomSeconds;
}
} // namespace vorl
