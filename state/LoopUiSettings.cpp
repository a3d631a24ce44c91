#include "state/LoopUiSettings.h"

#include "controls/ControlClamps.h"

#include <algorithm>
#include <cmath>

namespace vorl
{
namespace
{
constexpr double defaultBassNote = 36.0;
constexpr int highestNote = 127;
} // namespace

double noteToHz(double note) noexcept
{
    return 440.0 * std::pow(2.0, (note - 69.0) / 12.0);
}

std::int32_t hzToNote(double hz) noexcept
{
    if (!(hz > 0.0))
        return static_cast<std::int32_t>(defaultBassNote);
    const double note = roundHalfToEven(12.0 * std::log2(hz / 440.0) + 69.0);
    return static_cast<std::int32_t>(std::clamp(note, 0.0, static_cast<double>(highestNote)));
}

VoiceParameters makeVoiceParametersFromUi(const LoopUiSettings& s) noexcept
{
    VoiceParameters p;
    p.pan = s.pan;
    p.volumeDb = s.volumeDb;
    p.inputWriteGain = s.inputWriteGain;
    p.bufferKeepGain = s.bufferKeepGain;
    p.bufferKeepFilterCutoffHz = s.bufferKeepFilterCutoffHz;
    p.loopStartSeconds = s.loopStartSeconds;
    p.loopLengthSeconds = s.loopLengthSeconds;
    p.playbackRate = s.playbackRate;
    p.fadeTimeSeconds = s.fadeTimeSeconds;
    p.sendBus1 = s.sendBus1;
    p.tapeBias = s.tapeBias;
    p.tapePregain = s.tapePregain;
    p.tapeBassFrequency = noteToHz(s.tapeBassNote);
    p.tapeBassBoost = s.tapeBassBoostDb;
    p.tapeBassQ = s.tapeBassQ;
    p.tapeStopMode = s.tapeStopMode;
    p.postLowpassFrequencyHz = s.postLowpassHz;
    p.postLowpassQ = s.postLowpassQ;
    p.postHighpassFrequencyHz = s.postHighpassHz;
    p.postHighpassQ = s.postHighpassQ;
    p.noteAttackSeconds = s.noteAttackSeconds;
    p.noteDecaySeconds = s.noteDecaySeconds;
    p.noteSustainLevel = s.noteSustainLevel;
    p.noteReleaseSeconds = s.noteReleaseSeconds;
    p.noteStartPercent = s.noteStartPercent;
    p.resetEverySeconds = s.resetEverySeconds;
    p.resetToPercent = s.resetToPercent;
    p.midiChannelMode = s.midiChannelMode;
    p.noteMode = s.noteMode;
    p.recordMode = s.recordMode;
    p.inputLivePercent = s.inputLivePercent;
    p.dawSyncEnabled = s.dawSyncEnabled;
    p.loopInputPercentByLoopNumber = s.loopInputPercentByLoopNumber;
    return p;
}

LoopControls makeLoopControls(const LoopUiSettings& settings) noexcept
{
    LoopControls controls;
    controls.parameters = makeVoiceParametersFromUi(settings);
    controls.loopLengthChanged = settings.lengthEdited;
    controls.loopStartChanged = settings.startEdited;
    controls.lfos = settings.lfo;
    return controls;
}
} // namespace vorl
