#pragma once

// A loop's values as the footer shows them and session documents write and read them (the bass frequency as
// a note), and the conversions to and from the store's values. The editor builds them from the loop-value
// store when it needs them and keeps none. Message thread.

#include "controls/LoopControls.h"
#include "controls/ParameterLfo.h"
#include "controls/VoiceParameters.h"

#include <array>
#include <cstdint>
#include <unordered_map>

namespace vorl
{
struct LoopUiSettings
{
    double pan = 0.0;
    double volumeDb = 0.0;
    double bufferKeepGain = 1.0;
    double bufferKeepFilterCutoffHz = 0.0;
    double inputWriteGain = 1.0;
    double loopLengthSeconds = 60.0;
    double loopStartSeconds = 0.0;
    double playbackRate = 1.0;
    double fadeTimeSeconds = 0.1;
    double sendBus1 = 0.0;
    double tapeBias = 0.0;
    double tapePregain = 0.0;
    std::int32_t tapeBassNote = 36; // MIDI note; 24..60 in use, 0..127 from an archive
    double tapeBassBoostDb = 0.0;
    double tapeBassQ = 0.7071067811865476;
    std::int32_t tapeStopMode = 0;
    double postLowpassHz = 18000.0;
    double postLowpassQ = 0.7071067811865476;
    double postHighpassHz = 10.0;
    double postHighpassQ = 0.7071067811865476;
    double noteAttackSeconds = 2.0;
    double noteDecaySeconds = 0.05;
    double noteSustainLevel = 1.0;
    double noteReleaseSeconds = 2.0;
    double noteStartPercent = 0.0;
    double resetEverySeconds = 0.0;
    double resetToPercent = 0.0;
    std::int32_t midiChannelMode = 0;
    std::int32_t noteMode = 0;
    std::int32_t recordMode = 0;
    double inputLivePercent = 100.0;
    bool dawSyncEnabled = false;
    std::array<double, maxLoopCount> loopInputPercentByLoopNumber{};
    bool lengthEdited = false; // an LFO or the editor moved the loop length
    bool startEdited = false;  // an LFO or the editor moved the loop start
    std::array<ParameterLfo, loopParameterKindCount> lfo{};

    bool operator==(const LoopUiSettings&) const = default;
};

using LoopUiSettingsMap = std::unordered_map<std::uint64_t, LoopUiSettings>; // by voiceHandleKey

// 440 x 2^((note - 69) / 12).
double noteToHz(double note) noexcept;
// The nearest MIDI note (halves to even) clamped to 0..127; 0 Hz or below gives note 36.
std::int32_t hzToNote(double hz) noexcept;

VoiceParameters makeVoiceParametersFromUi(const LoopUiSettings& settings) noexcept;
// The reverse: every value field of the record from the parameters (bass frequency as a note); the edited
// flags and the cells are left as they are.
void storeVoiceParametersInUi(const VoiceParameters& parameters, LoopUiSettings& settings) noexcept;
// The values, both edited flags and the 47 cells unchanged (the bass-frequency cell keeps note numbers).
LoopControls makeLoopControls(const LoopUiSettings& settings) noexcept;
} // namespace vorl
