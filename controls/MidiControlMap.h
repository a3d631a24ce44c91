#pragma once

#include <cstdint>

namespace vorl
{
// What a MIDI controller sets on a loop: a per-loop parameter kind and its value in that kind's units.
struct MidiControlMapping
{
    std::int32_t kind = 0;
    double value = 0.0;
    bool mapped = false;
};

inline constexpr int sustainPedalController = 64;
inline constexpr int allNotesOffController = 123;

// Controllers 7, 10, 16, 70..75 and 91; every other number (64 and 123 included) is not mapped.
// The value is limited to 0..127 first.
MidiControlMapping mapMidiCcToParameter(int controller, int value) noexcept;
} // namespace vorl
