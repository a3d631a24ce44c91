// Per-loop sound values, loop-to-loop feeds and the reverb values. A loop's values reach its voice through one
// road, applyLoopParameters, on the audio thread (or while audio is suspended); the single-value setters are
// doors onto it. The feeds and the reverb values may be set from any thread: the routing matrix and the
// reverb bus keep them in atomics, and the audio thread takes them at the start of its next block.
#include "engine/LooperEngine.h"

#include <cmath>

namespace vorl
{
namespace
{
// A ramp time that is not a finite positive number means no ramp: an infinite one would freeze the value.
double rampSecondsOrNone(double seconds) noexcept
{
    return std::isfinite(seconds) && seconds > 0.0 ? seconds : 0.0;
}

bool anyPresent(const LoopParameterPatch& p) noexcept
{
    return p.inputGainLeftPresent || p.inputGainRightPresent || p.recordNewGainPresent ||
           p.recordKeepGainPresent || p.keepFilterHzPresent || p.panPresent || p.volumePresent ||
           p.notePresent || p.tapeStopModePresent || p.playbackRatePresent || p.fadeSecondsPresent ||
           p.recordFadeSecondsPresent || p.freeLengthRecordingPresent || p.recordTargetFramesPresent ||
           p.recordKeepGainSlewSecondsPresent || p.recordNewGainSlewSecondsPresent ||
           p.postHighpassHzPresent || p.postHighpassQPresent || p.postLowpassHzPresent ||
           p.postLowpassQPresent || p.tapeBiasPresent || p.tapePregainPresent ||
           p.tapeBassFrequencyHzPresent || p.tapeBassBoostDbPresent || p.tapeBassQPresent ||
           p.reverbSendPresent;
}

// One field of a patch, for the single-value doors.
template <typename Fill> LoopParameterPatch patchOf(Fill&& fill) noexcept
{
    LoopParameterPatch patch;
    fill(patch);
    return patch;
}
} // namespace

EngineStatus LooperEngine::applyLoopParameters(VoiceHandle handle, const LoopParameterPatch& patch) noexcept
{
    // A patch with nothing present answers ok whatever the handle. The input gains come first, the voice's
    // values next (it stops at the first value it refuses), the reverb send last.
    if (!anyPresent(patch))
        return EngineStatus::ok;
    if (const EngineStatus checked = checkLoop(handle); checked != EngineStatus::ok)
        return checked;
    if (patch.inputGainLeftPresent || patch.inputGainRightPresent)
    {
        const StereoGainResult current = routingMatrix->getInputGain(handle.index);
        const EngineStatus status = routingMatrix->setInputGain(
            handle.index, patch.inputGainLeftPresent ? patch.inputGainLeft : current.left,
            patch.inputGainRightPresent ? patch.inputGainRight : current.right);
        if (status != EngineStatus::ok)
            return status;
    }
    LoopParameterPatch voicePatch = patch;
    voicePatch.recordKeepGainSlewSeconds = rampSecondsOrNone(patch.recordKeepGainSlewSeconds);
    voicePatch.recordNewGainSlewSeconds = rampSecondsOrNone(patch.recordNewGainSlewSeconds);
    voicePatch.panRampSeconds = rampSecondsOrNone(patch.panRampSeconds);
    voicePatch.volumeRampSeconds = rampSecondsOrNone(patch.volumeRampSeconds);
    voicePatch.note.noteMode = patch.note.noteMode == NoteEnvelopeSettings::oneShotNoteMode
                                   ? NoteEnvelopeSettings::oneShotNoteMode
                                   : 0;
    voicePatch.tapeStopMode = patch.tapeStopMode >= 1 && patch.tapeStopMode <= 3 ? patch.tapeStopMode : 0;
    if (const EngineStatus status = voices[handle.index].applyParameters(voicePatch);
        status != EngineStatus::ok)
        return status;
    if (patch.reverbSendPresent)
        return reverbBus.setLoopSend(handle.index, patch.reverbSend);
    return EngineStatus::ok;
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

EngineStatus LooperEngine::setLoopInputGain(VoiceHandle handle, double left, double right) noexcept
{
    return applyLoopParameters(handle, patchOf(
                                           [&](LoopParameterPatch& p)
                                           {
                                               p.inputGainLeft = left;
                                               p.inputGainLeftPresent = true;
                                               p.inputGainRight = right;
                                               p.inputGainRightPresent = true;
                                           }));
}

EngineStatus LooperEngine::setRecordNewGain(VoiceHandle handle, double gain) noexcept
{
    return applyLoopParameters(handle, patchOf(
                                           [&](LoopParameterPatch& p)
                                           {
                                               p.recordNewGain = gain;
                                               p.recordNewGainPresent = true;
                                           }));
}

EngineStatus LooperEngine::setRecordKeepGain(VoiceHandle handle, double gain) noexcept
{
    return applyLoopParameters(handle, patchOf(
                                           [&](LoopParameterPatch& p)
                                           {
                                               p.recordKeepGain = gain;
                                               p.recordKeepGainPresent = true;
                                           }));
}

EngineStatus LooperEngine::setRecordKeepFilterHz(VoiceHandle handle, double hz) noexcept
{
    return applyLoopParameters(handle, patchOf(
                                           [&](LoopParameterPatch& p)
                                           {
                                               p.keepFilterHz = hz;
                                               p.keepFilterHzPresent = true;
                                           }));
}

EngineStatus LooperEngine::setRecordKeepGainSlew(VoiceHandle handle, double seconds) noexcept
{
    return applyLoopParameters(handle, patchOf(
                                           [&](LoopParameterPatch& p)
                                           {
                                               p.recordKeepGainSlewSeconds = seconds;
                                               p.recordKeepGainSlewSecondsPresent = true;
                                           }));
}

EngineStatus LooperEngine::setRecordNewGainSlew(VoiceHandle handle, double seconds) noexcept
{
    return applyLoopParameters(handle, patchOf(
                                           [&](LoopParameterPatch& p)
                                           {
                                               p.recordNewGainSlewSeconds = seconds;
                                               p.recordNewGainSlewSecondsPresent = true;
                                           }));
}

EngineStatus LooperEngine::setFadeTime(VoiceHandle handle, double seconds) noexcept
{
    return applyLoopParameters(handle, patchOf(
                                           [&](LoopParameterPatch& p)
                                           {
                                               p.fadeSeconds = seconds;
                                               p.fadeSecondsPresent = true;
                                           }));
}

EngineStatus LooperEngine::setRecordFadeTime(VoiceHandle handle, double seconds) noexcept
{
    return applyLoopParameters(handle, patchOf(
                                           [&](LoopParameterPatch& p)
                                           {
                                               p.recordFadeSeconds = seconds;
                                               p.recordFadeSecondsPresent = true;
                                           }));
}

EngineStatus LooperEngine::setFreeLengthRecording(VoiceHandle handle, bool untilStopped) noexcept
{
    return applyLoopParameters(handle, patchOf(
                                           [&](LoopParameterPatch& p)
                                           {
                                               p.freeLengthRecording = untilStopped;
                                               p.freeLengthRecordingPresent = true;
                                           }));
}

EngineStatus LooperEngine::setRecordTargetFrames(VoiceHandle handle, std::uint64_t frames) noexcept
{
    return applyLoopParameters(handle, patchOf(
                                           [&](LoopParameterPatch& p)
                                           {
                                               p.recordTargetFrames = frames;
                                               p.recordTargetFramesPresent = true;
                                           }));
}

EngineStatus LooperEngine::setPlaybackRate(VoiceHandle handle, double rate) noexcept
{
    return applyLoopParameters(handle, patchOf(
                                           [&](LoopParameterPatch& p)
                                           {
                                               p.playbackRate = rate;
                                               p.playbackRatePresent = true;
                                           }));
}

EngineStatus LooperEngine::setPan(VoiceHandle handle, double pan, double rampSeconds) noexcept
{
    return applyLoopParameters(handle, patchOf(
                                           [&](LoopParameterPatch& p)
                                           {
                                               p.pan = pan;
                                               p.panRampSeconds = rampSeconds;
                                               p.panPresent = true;
                                           }));
}

EngineStatus LooperEngine::setVolumeDb(VoiceHandle handle, double db, double rampSeconds) noexcept
{
    return applyLoopParameters(handle, patchOf(
                                           [&](LoopParameterPatch& p)
                                           {
                                               p.volumeDb = db;
                                               p.volumeRampSeconds = rampSeconds;
                                               p.volumePresent = true;
                                           }));
}

EngineStatus LooperEngine::setPostHighpassHz(VoiceHandle handle, double hz) noexcept
{
    return applyLoopParameters(handle, patchOf(
                                           [&](LoopParameterPatch& p)
                                           {
                                               p.postHighpassHz = hz;
                                               p.postHighpassHzPresent = true;
                                           }));
}

EngineStatus LooperEngine::setPostHighpassQ(VoiceHandle handle, double q) noexcept
{
    return applyLoopParameters(handle, patchOf(
                                           [&](LoopParameterPatch& p)
                                           {
                                               p.postHighpassQ = q;
                                               p.postHighpassQPresent = true;
                                           }));
}

EngineStatus LooperEngine::setPostLowpassHz(VoiceHandle handle, double hz) noexcept
{
    return applyLoopParameters(handle, patchOf(
                                           [&](LoopParameterPatch& p)
                                           {
                                               p.postLowpassHz = hz;
                                               p.postLowpassHzPresent = true;
                                           }));
}

EngineStatus LooperEngine::setPostLowpassQ(VoiceHandle handle, double q) noexcept
{
    return applyLoopParameters(handle, patchOf(
                                           [&](LoopParameterPatch& p)
                                           {
                                               p.postLowpassQ = q;
                                               p.postLowpassQPresent = true;
                                           }));
}

EngineStatus LooperEngine::setTapeBias(VoiceHandle handle, double bias) noexcept
{
    return applyLoopParameters(handle, patchOf(
                                           [&](LoopParameterPatch& p)
                                           {
                                               p.tapeBias = bias;
                                               p.tapeBiasPresent = true;
                                           }));
}

EngineStatus LooperEngine::setTapePregain(VoiceHandle handle, double gain) noexcept
{
    return applyLoopParameters(handle, patchOf(
                                           [&](LoopParameterPatch& p)
                                           {
                                               p.tapePregain = gain;
                                               p.tapePregainPresent = true;
                                           }));
}

EngineStatus LooperEngine::setTapeBassFrequencyHz(VoiceHandle handle, double hz) noexcept
{
    return applyLoopParameters(handle, patchOf(
                                           [&](LoopParameterPatch& p)
                                           {
                                               p.tapeBassFrequencyHz = hz;
                                               p.tapeBassFrequencyHzPresent = true;
                                           }));
}

EngineStatus LooperEngine::setTapeBassBoostDb(VoiceHandle handle, double db) noexcept
{
    return applyLoopParameters(handle, patchOf(
                                           [&](LoopParameterPatch& p)
                                           {
                                               p.tapeBassBoostDb = db;
                                               p.tapeBassBoostDbPresent = true;
                                           }));
}

EngineStatus LooperEngine::setTapeBassQ(VoiceHandle handle, double q) noexcept
{
    return applyLoopParameters(handle, patchOf(
                                           [&](LoopParameterPatch& p)
                                           {
                                               p.tapeBassQ = q;
                                               p.tapeBassQPresent = true;
                                           }));
}

EngineStatus LooperEngine::setReverbSend(VoiceHandle handle, double send) noexcept
{
    return applyLoopParameters(handle, patchOf(
                                           [&](LoopParameterPatch& p)
                                           {
                                               p.reverbSend = send;
                                               p.reverbSendPresent = true;
                                           }));
}

EngineStatus LooperEngine::setLoopNoteSettings(VoiceHandle handle, const NoteEnvelopeSettings& note) noexcept
{
    return applyLoopParameters(handle, patchOf(
                                           [&](LoopParameterPatch& p)
                                           {
                                               p.note = note;
                                               p.notePresent = true;
                                           }));
}

EngineStatus LooperEngine::setLoopTapeStopMode(VoiceHandle handle, std::uint8_t mode) noexcept
{
    return applyLoopParameters(handle, patchOf(
                                           [&](LoopParameterPatch& p)
                                           {
                                               p.tapeStopMode = mode;
                                               p.tapeStopModePresent = true;
                                           }));
}

// The one value without a patch field: a linear gain, for callers that hold one.
EngineStatus LooperEngine::setVolumeGain(VoiceHandle handle, double gain) noexcept
{
    if (const EngineStatus checked = checkLoop(handle); checked != EngineStatus::ok)
        return checked;
    voices[handle.index].setVolumeGain(gain);
    return EngineStatus::ok;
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
