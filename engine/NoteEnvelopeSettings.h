#pragma once

#include <cstdint>

namespace vorl
{
// A voice's note envelope, note start and periodic reset values. Defaults are those of a fresh voice; the voice
// clamps what it is given (times 0..20 s, sustain 0..1, percentages 0..100, reset period 0..60 s).
struct NoteEnvelopeSettings
{
    static constexpr std::uint8_t oneShotNoteMode = 1; // any other value plays "Mellotron"

    double attackSeconds = 0.005;
    double decaySeconds = 0.05;
    double sustainLevel = 1.0;
    double releaseSeconds = 0.1;
    std::uint8_t noteMode = oneShotNoteMode;
    double noteStartPercent = 0.0;
    double resetEverySeconds = 0.0; // 0 = no periodic reset
    double resetToPercent = 0.0;
};
} // namespace vorl
