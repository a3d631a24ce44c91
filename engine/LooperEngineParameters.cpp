// Per-loop sound values, loop-to-loop feeds and the reverb values. Every setter may be called from any
// thread: the voice, the routing matrix and the reverb bus keep what they are given in atomics, and the audio
// thread takes it at the start of its next block.
#include "engine/LooperEngine.h"

#include <cmath>
#include <type_traits>

namespace vorl
{
namespace
{
// A ramp time that is not a finite positive number means no ramp: an infinite one would freeze the value.
double rampSecondsOrNone(double seconds) noexcept
{
    return std::isfinite(seconds) && seconds > 0.0 ? seconds : 0.0;
}
} // namespace

template <typename Change>
EngineStatus LooperEngine::changeVoice(VoiceHandle handle, Change&& change) noexcept
{
    if (const EngineStatus checked = checkLoop(handle); checked != EngineStatus::ok)
        return checked;
    if constexpr (std::is_void_v<std::invoke_result_t<Change, Voice&>>)
    {
        change(voices[handle.index]);
        return EngineStatus::ok;
    }
    else
        return change(voices[handle.index]);
}

EngineStatus LooperEngine::setLoopFeedGain(VoiceHandle source, VoiceHandle destination, double left,
                                           double right) noexcept
{
    if (const EngineStatus checked = checkLoop(destination); checked != EngineStatus::ok)
        return checked;
    if (const EngineStatus checked = checkLoop(source); checked != EngineStatus::ok)
        return checked;
    return routingMatrix->setFeedGain(destination.index, source.index, left, right);
}

EngineStatus LooperEngine::setRecordKeepGainSlew(VoiceHandle handle, double seconds) noexcept
{
    return changeVoice(handle,
                       [&](Voice& voice) { voice.setRecordKeepGainSlew(rampSecondsOrNone(seconds)); });
}

EngineStatus LooperEngine::setRecordNewGainSlew(VoiceHandle handle, double seconds) noexcept
{
    return changeVoice(handle, [&](Voice& voice) { voice.setRecordNewGainSlew(rampSecondsOrNone(seconds)); });
}

EngineStatus LooperEngine::setFadeTime(VoiceHandle handle, double seconds) noexcept
{
    return changeVoice(handle, [&](Voice& voice) { voice.setFadeTime(seconds); });
}

EngineStatus LooperEngine::setRecordFadeTime(VoiceHandle handle, double seconds) noexcept
{
    return changeVoice(handle, [&](Voice& voice) { voice.setRecordFadeTime(seconds); });
}

EngineStatus LooperEngine::setFreeLengthRecording(VoiceHandle handle, bool untilStopped) noexcept
{
    return changeVoice(handle, [&](Voice& voice) { voice.setFreeLengthRecording(untilStopped); });
}

EngineStatus LooperEngine::setRecordTargetFrames(VoiceHandle handle, std::uint64_t frames) noexcept
{
    return changeVoice(handle, [&](Voice& voice) { return voice.setRecordTargetFrames(frames); });
}

EngineStatus LooperEngine::setPlaybackRate(VoiceHandle handle, double rate) noexcept
{
    return changeVoice(handle, [&](Voice& voice) { voice.setPlaybackRate(rate); });
}

EngineStatus LooperEngine::setPan(VoiceHandle handle, double pan, double rampSeconds) noexcept
{
    // Ramp first, so that this change already moves over it.
    return changeVoice(handle,
                       [&](Voice& voice)
                       {
                           voice.setPanRamp(rampSecondsOrNone(rampSeconds));
                           voice.setPan(pan);
                       });
}

EngineStatus LooperEngine::setVolumeGain(VoiceHandle handle, double gain) noexcept
{
    return changeVoice(handle, [&](Voice& voice) { voice.setVolumeGain(gain); });
}

EngineStatus LooperEngine::setVolumeDb(VoiceHandle handle, double db, double rampSeconds) noexcept
{
    return changeVoice(handle,
                       [&](Voice& voice)
                       {
                           voice.setVolumeRamp(rampSecondsOrNone(rampSeconds));
                           voice.setVolumeGain(dbToGain(db)); // above +12 dB ends at the gain cap
                       });
}

EngineStatus LooperEngine::setPostHighpassHz(VoiceHandle handle, double hz) noexcept
{
    return changeVoice(handle, [&](Voice& voice) { voice.setPostHighpassHz(hz); });
}

EngineStatus LooperEngine::setPostHighpassQ(VoiceHandle handle, double q) noexcept
{
    return changeVoice(handle, [&](Voice& voice) { voice.setPostHighpassQ(q); });
}

EngineStatus LooperEngine::setPostLowpassHz(VoiceHandle handle, double hz) noexcept
{
    return changeVoice(handle, [&](Voice& voice) { voice.setPostLowpassHz(hz); });
}

EngineStatus LooperEngine::setPostLowpassQ(VoiceHandle handle, double q) noexcept
{
    return changeVoice(handle, [&](Voice& voice) { voice.setPostLowpassQ(q); });
}

EngineStatus LooperEngine::setTapeBias(VoiceHandle handle, double bias) noexcept
{
    return changeVoice(handle, [&](Voice& voice) { voice.setTapeBias(bias); });
}

EngineStatus LooperEngine::setTapePregain(VoiceHandle handle, double gain) noexcept
{
    return changeVoice(handle, [&](Voice& voice) { voice.setTapePregain(gain); });
}

EngineStatus LooperEngine::setTapeBassFrequencyHz(VoiceHandle handle, double hz) noexcept
{
    return changeVoice(handle, [&](Voice& voice) { voice.setTapeBassFrequencyHz(hz); });
}

EngineStatus LooperEngine::setTapeBassBoostDb(VoiceHandle handle, double db) noexcept
{
    return changeVoice(handle, [&](Voice& voice) { voice.setTapeBassBoostDb(db); });
}

EngineStatus LooperEngine::setTapeBassQ(VoiceHandle handle, double q) noexcept
{
    return changeVoice(handle, [&](Voice& voice) { voice.setTapeBassQ(q); });
}

EngineStatus LooperEngine::setReverbSend(VoiceHandle handle, double send) noexcept
{
    if (const EngineStatus checked = checkLoop(handle); checked != EngineStatus::ok)
        return checked;
    return reverbBus.setLoopSend(handle.index, send);
}

EngineStatus LooperEngine::setLoopNoteSettings(VoiceHandle handle, const NoteEnvelopeSettings& note) noexcept
{
    NoteEnvelopeSettings normalised = note;
    normalised.noteMode =
        note.noteMode == NoteEnvelopeSettings::oneShotNoteMode ? NoteEnvelopeSettings::oneShotNoteMode : 0;
    return changeVoice(handle, [&](Voice& voice) { voice.setNoteEnvelopeSettings(normalised); });
}

EngineStatus LooperEngine::setLoopTapeStopMode(VoiceHandle handle, std::uint8_t mode) noexcept
{
    return changeVoice(handle,
                       [&](Voice& voice) { voice.setTapeStopMode(mode >= 1 && mode <= 3 ? mode : 0); });
}

EngineStatus LooperEngine::applyLoopParameters(VoiceHandle handle, const LoopParameterPatch& patch) noexcept
{
    // Each present field is checked and applied in turn; the first failure ends the patch with the fields
    // before it applied. A patch with nothing present answers ok whatever the handle.
    EngineStatus status = EngineStatus::ok;
    auto apply = [&status](bool present, auto&& setter)
    {
        if (present && status == EngineStatus::ok)
            status = setter();
    };
    apply(patch.inputGainLeftPresent || patch.inputGainRightPresent,
          [&]
          {
              if (const EngineStatus checked = checkLoop(handle); checked != EngineStatus::ok)
                  return checked;
              const StereoGainResult current = routingMatrix->getInputGain(handle.index);
              return setLoopInputGain(handle, patch.inputGainLeftPresent ? patch.inputGainLeft : current.left,
                                      patch.inputGainRightPresent ? patch.inputGainRight : current.right);
          });
    apply(patch.recordNewGainPresent, [&] { return setRecordNewGain(handle, patch.recordNewGain); });
    apply(patch.recordKeepGainPresent, [&] { return setRecordKeepGain(handle, patch.recordKeepGain); });
    apply(patch.keepFilterHzPresent, [&] { return setRecordKeepFilterHz(handle, patch.keepFilterHz); });
    apply(patch.panPresent, [&] { return setPan(handle, patch.pan, patch.panRampSeconds); });
    apply(patch.volumePresent, [&] { return setVolumeDb(handle, patch.volumeDb, patch.volumeRampSeconds); });
    apply(patch.notePresent, [&] { return setLoopNoteSettings(handle, patch.note); });
    apply(patch.tapeStopModePresent, [&] { return setLoopTapeStopMode(handle, patch.tapeStopMode); });
    apply(patch.playbackRatePresent, [&] { return setPlaybackRate(handle, patch.playbackRate); });
    apply(patch.fadeSecondsPresent, [&] { return setFadeTime(handle, patch.fadeSeconds); });
    apply(patch.recordFadeSecondsPresent, [&] { return setRecordFadeTime(handle, patch.recordFadeSeconds); });
    apply(patch.freeLengthRecordingPresent,
          [&] { return setFreeLengthRecording(handle, patch.freeLengthRecording); });
    apply(patch.recordTargetFramesPresent,
          [&] { return setRecordTargetFrames(handle, patch.recordTargetFrames); });
    apply(patch.recordKeepGainSlewSecondsPresent,
          [&] { return setRecordKeepGainSlew(handle, patch.recordKeepGainSlewSeconds); });
    apply(patch.recordNewGainSlewSecondsPresent,
          [&] { return setRecordNewGainSlew(handle, patch.recordNewGainSlewSeconds); });
    apply(patch.postHighpassHzPresent, [&] { return setPostHighpassHz(handle, patch.postHighpassHz); });
    apply(patch.postHighpassQPresent, [&] { return setPostHighpassQ(handle, patch.postHighpassQ); });
    apply(patch.postLowpassHzPresent, [&] { return setPostLowpassHz(handle, patch.postLowpassHz); });
    apply(patch.postLowpassQPresent, [&] { return setPostLowpassQ(handle, patch.postLowpassQ); });
    apply(patch.tapeBiasPresent, [&] { return setTapeBias(handle, patch.tapeBias); });
    apply(patch.tapePregainPresent, [&] { return setTapePregain(handle, patch.tapePregain); });
    apply(patch.tapeBassFrequencyHzPresent,
          [&] { return setTapeBassFrequencyHz(handle, patch.tapeBassFrequencyHz); });
    apply(patch.tapeBassBoostDbPresent, [&] { return setTapeBassBoostDb(handle, patch.tapeBassBoostDb); });
    apply(patch.tapeBassQPresent, [&] { return setTapeBassQ(handle, patch.tapeBassQ); });
    apply(patch.reverbSendPresent, [&] { return setReverbSend(handle, patch.reverbSend); });
    return status;
}

EngineStatus LooperEngine::setReverbValue(EngineStatus (ReverbBus::*setter)(double) noexcept,
                                          double value) noexcept
{
    if (!prepared.load(std::memory_order_acquire))
        return EngineStatus::invalid_state;
    return (reverbBus.*setter)(value);
}

EngineStatus LooperEngine::setReverbPredelayMs(double ms) noexcept
{
    return setReverbValue(&ReverbBus::setPredelayMs, ms);
}
EngineStatus LooperEngine::setReverbInputPercent(double percent) noexcept
{
    return setReverbValue(&ReverbBus::setInputPercent, percent);
}
EngineStatus LooperEngine::setReverbInputLowpassHz(double hz) noexcept
{
    return setReverbValue(&ReverbBus::setInputLowpassHz, hz);
}
EngineStatus LooperEngine::setReverbInputHighpassHz(double hz) noexcept
{
    return setReverbValue(&ReverbBus::setInputHighpassHz, hz);
}
EngineStatus LooperEngine::setReverbDampingHz(double hz) noexcept
{
    return setReverbValue(&ReverbBus::setDampingHz, hz);
}
EngineStatus LooperEngine::setReverbModFrequencyHz(double hz) noexcept
{
    return setReverbValue(&ReverbBus::setModFrequencyHz, hz);
}
EngineStatus LooperEngine::setReverbModDepthMs(double ms) noexcept
{
    return setReverbValue(&ReverbBus::setModDepthMs, ms);
}
EngineStatus LooperEngine::setReverbShimmerPercent(double percent) noexcept
{
    return setReverbValue(&ReverbBus::setShimmerPercent, percent);
}

EngineStatus LooperEngine::setReverbPredelaySlew(double seconds) noexcept
{
    return setReverbValue(&ReverbBus::setPredelaySlew, seconds);
}
EngineStatus LooperEngine::setReverbInputPercentSlew(double seconds) noexcept
{
    return setReverbValue(&ReverbBus::setInputPercentSlew, seconds);
}
EngineStatus LooperEngine::setReverbInputLowpassSlew(double seconds) noexcept
{
    return setReverbValue(&ReverbBus::setInputLowpassSlew, seconds);
}
EngineStatus LooperEngine::setReverbInputHighpassSlew(double seconds) noexcept
{
    return setReverbValue(&ReverbBus::setInputHighpassSlew, seconds);
}
EngineStatus LooperEngine::setReverbDampingSlew(double seconds) noexcept
{
    return setReverbValue(&ReverbBus::setDampingSlew, seconds);
}
EngineStatus LooperEngine::setReverbModFrequencySlew(double seconds) noexcept
{
    return setReverbValue(&ReverbBus::setModFrequencySlew, seconds);
}
EngineStatus LooperEngine::setReverbModDepthSlew(double seconds) noexcept
{
    return setReverbValue(&ReverbBus::setModDepthSlew, seconds);
}
EngineStatus LooperEngine::setReverbShimmerSlew(double seconds) noexcept
{
    return setReverbValue(&ReverbBus::setShimmerSlew, seconds);
}
} // namespace vorl
