#pragma once

#include "engine/NoteEnvelopeSettings.h"

#include <cstdint>

namespace vorl
{
// Per-loop values applied in one call at the start of a block; only the fields whose present flag is set are
// touched.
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
    double playbackRate = 1.0; // negative plays backwards
    bool playbackRatePresent = false;
    double fadeSeconds = 0.0;       // the play heads' crossfade
    double recordFadeSeconds = 0.0; // the record post-roll
    bool fadesPresent = false;
    double reverbSend = 0.0; // 0..1
    bool reverbSendPresent = false;
    double tapeBias = 0.0;
    double tapePregain = 1.0; // a factor: 1 leaves the level
    double tapeBassFrequencyHz = 0.0;
    double tapeBassBoostDb = 0.0;
    double tapeBassQ = 0.0;
    bool tapePresent = false;
    double postLowpassHz = 0.0;
    double postLowpassQ = 0.0;
    double postHighpassHz = 0.0;
    double postHighpassQ = 0.0;
    bool postFiltersPresent = false;
};
} // namespace vorl
