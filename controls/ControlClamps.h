#pragma once

#include <cstdint>

namespace vorl
{
inline constexpr double minVolumeDb = -160.0;
inline constexpr double maxVolumeDb = 12.0;
inline constexpr double minLoopLengthSeconds = 0.005;

// NaN gives 0; infinities and finite values are limited to -160..12 dB.
double clampVolumeDb(double dB) noexcept;
// Like clampVolumeDb, but anything at or below -159.999999999 dB is silence (minus infinity).
double clampVolumeDbOrSilence(double dB) noexcept;
// At least 5 ms; a non-finite length gives 5 ms.
double clampLoopLengthSeconds(double seconds) noexcept;
// A positive finite cutoff limited to 20..20000 Hz; anything else switches the keep filter off (0).
double clampKeepFilterHz(double hz) noexcept;
// Nearest whole number, halves to the even neighbour (2.5 gives 2, 3.5 gives 4).
double roundHalfToEven(double value) noexcept;

int clampLengthQuantizeMode(int mode) noexcept;
std::uint8_t clampLengthQuantizeModeU8(std::uint8_t mode) noexcept;
int clampRateScaleMode(int mode) noexcept;
std::uint8_t clampRateScaleModeU8(std::uint8_t mode) noexcept;
int clampIndex0To17(int value) noexcept; // MIDI channel mode
int clampIndex0To1(int value) noexcept;  // note mode, record mode
int clampIndex0To3(int value) noexcept;  // tape stop mode

// Mode 0 (or below) accepts nothing, 1 every channel, 2..17 only channel mode - 1; channels count from 1.
bool midiChannelModeAccepts(int mode, int channel) noexcept;
bool isNoteModeOff(int noteMode) noexcept;
// The engine's note-mode byte of a loop's note mode: 1 for note mode 0 (and below), 0 for note mode 1.
std::uint8_t engineNoteModeByte(int noteMode) noexcept;
std::uint64_t gridCellKey(std::uint32_t a, std::uint32_t b) noexcept;
// Buffer seconds allocated for a loop of the given length: 20 s of room beyond the length.
double allocationSecondsFor(double lengthSeconds) noexcept;
} // namespace vorl
