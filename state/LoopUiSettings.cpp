/*
 * Copies a loop's values field by field between the interface record and VoiceParameters, in both
 * directions. The tape bass pitch is the one value that changes form: noteToHz turns the record's
 * whole note into a frequency and hzToNote picks a note on the way back, so a frequency between
 * two notes does not survive the trip. makeLoopControls builds on the first direction to make the
 * full set of controls.
 */
#include "state/LoopUiSettings.h"

#include "controls/ControlClamps.h"

#include <algorithm>
#include <cmath>

namespace vorl
{
namespace
{
// The answer for a frequency that has no note; it equals the initial tapeBassNote of
// LoopUiSettings.
constexpr double defaultBassNote = 36.0;
constexpr int highestNote = 127;
} // namespace

// Twelve notes double the frequency: 69 gives 440 Hz, 57 gives 220 Hz and 36 about 65.4 Hz.
double noteToHz(double note) noexcept
{
    return 440.0 * std::pow(2.0, (note - 69.0) / 12.0);
}

std::int32_t hzToNote(double hz) noexcept
{
    // Written as a negation so that NaN takes this path too; the logarithm below has no finite
    // value at zero or under it.
    if (!(hz > 0.0))
        return static_cast<std::int32_t>(defaultBassNote);
    // 100 Hz gives 12 x log2(100 / 440) + 69, about 43.35, so note 43, which noteToHz turns into
    // about 98 Hz.
    const double note = roundHalfToEven(12.0 * std::log2(hz / 440.0) + 69.0);
    return static_cast<std::int32_t>(std::clamp(note, 0.0, static_cast<double>(highestNote)));
}

// A value left out of this list would keep its VoiceParameters default without any error, so a new
// field belongs both here and in storeVoiceParametersInUi. Nothing is limited on the way.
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

void storeVoiceParametersInUi(const VoiceParameters& p, LoopUiSettings& s) noexcept
{
    s.pan = p.pan;
    s.volumeDb = p.volumeDb;
    s.inputWriteGain = p.inputWriteGain;
    s.bufferKeepGain = p.bufferKeepGain;
    s.bufferKeepFilterCutoffHz = p.bufferKeepFilterCutoffHz;
    s.loopStartSeconds = p.loopStartSeconds;
    s.loopLengthSeconds = p.loopLengthSeconds;
    s.playbackRate = p.playbackRate;
    s.fadeTimeSeconds = p.fadeTimeSeconds;
    s.sendBus1 = p.sendBus1;
    s.tapeBias = p.tapeBias;
    s.tapePregain = p.tapePregain;
    s.tapeBassNote = hzToNote(p.tapeBassFrequency);
    s.tapeBassBoostDb = p.tapeBassBoost;
    s.tapeBassQ = p.tapeBassQ;
    s.tapeStopMode = p.tapeStopMode;
    s.postLowpassHz = p.postLowpassFrequencyHz;
    s.postLowpassQ = p.postLowpassQ;
    s.postHighpassHz = p.postHighpassFrequencyHz;
    s.postHighpassQ = p.postHighpassQ;
    s.noteAttackSeconds = p.noteAttackSeconds;
    s.noteDecaySeconds = p.noteDecaySeconds;
    s.noteSustainLevel = p.noteSustainLevel;
    s.noteReleaseSeconds = p.noteReleaseSeconds;
    s.noteStartPercent = p.noteStartPercent;
    s.resetEverySeconds = p.resetEverySeconds;
    s.resetToPercent = p.resetToPercent;
    s.midiChannelMode = p.midiChannelMode;
    s.noteMode = p.noteMode;
    s.recordMode = p.recordMode;
    s.inputLivePercent = p.inputLivePercent;
    s.dawSyncEnabled = p.dawSyncEnabled;
    s.loopInputPercentByLoopNumber = p.loopInputPercentByLoopNumber;
}

LoopControls makeLoopControls(const LoopUiSettings& settings) noexcept
{
    LoopControls controls;
    controls.parameters = makeVoiceParametersFromUi(settings);
    // The flags and the LFO cells have no place in VoiceParameters, so they are carried over
    // separately.
    controls.loopLengthChanged = settings.lengthEdited;
    controls.loopStartChanged = settings.startEdited;
    controls.lfos = settings.lfo;
    return controls;
}
} // namespace vorl
