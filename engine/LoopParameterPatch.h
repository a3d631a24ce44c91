#pragma once

#include "engine/NoteEnvelopeSettings.h"

#include <cstdint>
#include <optional>

namespace vorl
{
// Per-loop values applied in one call at the start of a block (LooperEngine::applyLoopParameters, the one road
// of a loop's values to its voice); absent fields leave the voice's value. Ramp times land before the values
// they ramp.
struct LoopParameterPatch
{
    std::optional<double> inputGainLeft; // external input, 0..1
    std::optional<double> inputGainRight;
    std::optional<double> recordNewGain;  // 0..1
    std::optional<double> recordKeepGain; // 0..1
    std::optional<double> keepFilterHz;   // 20..20000, or 0 for off
    std::optional<double> pan;            // -1..1
    double panRampSeconds = 0.0;          // what a present pan moves over
    std::optional<double> volumeDb;       // minus infinity is silence; at most +12
    double volumeRampSeconds = 0.0;       // what a present volume moves over
    std::optional<NoteEnvelopeSettings> note;
    std::optional<std::uint8_t> tapeStopMode; // 1 start, 2 stop, 3 both; anything else none
    // The rest of a loop's sound, each as its LooperEngine setter takes it.
    std::optional<double> playbackRate;              // -4..4
    std::optional<double> fadeSeconds;               // 0..10: crossfades
    std::optional<double> recordFadeSeconds;         // 0..20: post-roll
    std::optional<bool> freeLengthRecording;         // false: stop after recordTargetFrames
    std::optional<std::uint64_t> recordTargetFrames; // 0 is refused
    std::optional<double> recordKeepGainSlewSeconds;
    std::optional<double> recordNewGainSlewSeconds;
    std::optional<double> postHighpassHz;
    std::optional<double> postHighpassQ;
    std::optional<double> postLowpassHz;
    std::optional<double> postLowpassQ;
    std::optional<double> tapeBias;    // -2..2
    std::optional<double> tapePregain; // 0..16
    std::optional<double> tapeBassFrequencyHz;
    std::optional<double> tapeBassBoostDb; // 0..24
    std::optional<double> tapeBassQ;       // 0.25..4
    std::optional<double> reverbSend;      // 0..1
};
} // namespace vorl
