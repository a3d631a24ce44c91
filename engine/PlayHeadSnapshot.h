#pragma once

#include <cstdint>

namespace vorl
{
// One sounding read position of a loop: a play head or a note.
struct PlayHeadSnapshot
{
    static constexpr std::uint8_t sourceActiveHead = 0;
    static constexpr std::uint8_t sourceInactiveHead = 1;
    static constexpr std::uint8_t sourceNote = 2;

    std::uint8_t source = sourceActiveHead;
    // Heads: 0 stopped, 1 fading in, 2 playing, 3 fading out. Notes: 0 idle, 1 attack, 2 decay or sustain,
    // 3 release.
    std::uint8_t state = 0;
    double positionSeconds = 0.0;
    double phase = 0.0; // within the loop window, [0, 1)
    double rate = 0.0;
    double gain = 0.0;     // heads: 1 unless stopped; notes: envelope level
    std::uint8_t note = 0; // MIDI note; 0 for heads
    bool releasing = false;
};
} // namespace vorl
