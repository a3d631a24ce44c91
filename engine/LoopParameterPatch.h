#pragma once

#include "engine/NoteEnvelopeSettings.h"

#include <cstdint>

namespace vorl
{
// Per-loop values applied in one call at the start of a block (LooperEngine::applyLoopParameters, the one road
// of a loop's values to its voice); only the fields whose present flag is set are touched. Ramp times land
// before the values they ramp.
struct LoopParameterPatch
{
    double inputGainLeft = 0.0; // external input, 0..1
    bool inputGainLeftPresent = false;
    double inputGainRight = 0.0;
    bool inputGainRightPresent = false;
    double recordNewGain = 0.0; // 0..1
    bool recordNewGainPresent = false;
    double recordKeepGain = 0.0; // 0..1
    bool recordKeepGainPresent = false;
    double keepFilterHz = 0.0; // 20..20000, or 0 for off
    bool keepFilterHzPresent = false;
    double pan = 0.0; // -1..1
    double panRampSeconds = 0.0;
    bool panPresent = false;
    double volumeDb = 0.0; // minus infinity is silence; at most +12
    double volumeRampSeconds = 0.0;
    bool volumePresent = false;
    NoteEnvelopeSettings note;
    bool notePresent = false;
    std::uint8_t tapeStopMode = 0; // 1 start, 2 stop, 3 both; anything else none
    bool tapeStopModePresent = false;
    // The rest of a loop's sound, each as its LooperEngine setter takes it.
    double playbackRate = 1.0; // -4..4
    bool playbackRatePresent = false;
    double fadeSeconds = 0.01; // 0..10: crossfades
    bool fadeSecondsPresent = false;
    double recordFadeSeconds = 0.0; // 0..20: post-roll
    bool recordFadeSecondsPresent = false;
    bool freeLengthRecording = true; // false: stop after recordTargetFrames
    bool freeLengthRecordingPresent = false;
    std::uint64_t recordTargetFrames = 1; // 0 is refused
    bool recordTargetFramesPresent = false;
    double recordKeepGainSlewSeconds = 0.0;
    bool recordKeepGainSlewSecondsPresent = false;
    double recordNewGainSlewSeconds = 0.0;
    bool recordNewGainSlewSecondsPresent = false;
    double postHighpassHz = 10.0;
    bool postHighpassHzPresent = false;
    double postHighpassQ = 0.7071067811865476;
    bool postHighpassQPresent = false;
    double postLowpassHz = 18000.0;
    bool postLowpassHzPresent = false;
    double postLowpassQ = 0.7071067811865476;
    bool postLowpassQPresent = false;
    double tapeBias = 0.0; // -2..2
    bool tapeBiasPresent = false;
    double tapePregain = 1.0; // 0..16
    bool tapePregainPresent = false;
    double tapeBassFrequencyHz = 110.0;
    bool tapeBassFrequencyHzPresent = false;
    double tapeBassBoostDb = 0.0; // 0..24
    bool tapeBassBoostDbPresent = false;
    double tapeBassQ = 0.7071067811865476; // 0.25..4
    bool tapeBassQPresent = false;
    double reverbSend = 0.0; // 0..1
    bool reverbSendPresent = false;
};
} // namespace vorl
