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
    return p.inputGainLeft || p.inputGainRight || p.recordNewGain || p.recordKeepGain || p.keepFilterHz ||
           p.pan || p.volumeDb || p.note || p.tapeStopMode || p.playbackRate || p.fadeSeconds ||
           p.recordFadeSeconds || p.freeLengthRecording || p.recordTargetFrames ||
           p.recordKeepGainSlewSeconds || p.recordNewGainSlewSeconds || p.postHighpassHz || p.postHighpassQ ||
           p.postLowpassHz || p.postLowpassQ || p.tapeBias || p.tapePregain || p.tapeBassFrequencyHz ||
           p.tapeBassBoostDb || p.tapeBassQ || p.reverbSend;
}

// One field of a patch, for the single-value doors.
template <typename T, typename Value>
LoopParameterPatch patchWith(std::optional<T> LoopParameterPatch::*field, Value value) noexcept
{
    LoopParameterPatch patch;
    patch.*field = static_cast<T>(value);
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
    if (patch.inputGainLeft || patch.inputGainRight)
    {
        const StereoGainResult current = routingMatrix->getInputGain(handle.index);
        const EngineStatus status =
            routingMatrix->setInputGain(handle.index, patch.inputGainLeft.value_or(current.left),
                                        patch.inputGainRight.value_or(current.right));
        if (status != EngineStatus::ok)
            return status;
    }
    LoopParameterPatch voicePatch = patch;
    if (patch.recordKeepGainSlewSeconds)
        voicePatch.recordKeepGainSlewSeconds = rampSecondsOrNone(*patch.recordKeepGainSlewSeconds);
    if (patch.recordNewGainSlewSeconds)
        voicePatch.recordNewGainSlewSeconds = rampSecondsOrNone(*patch.recordNewGainSlewSeconds);
    voicePatch.panRampSeconds = rampSecondsOrNone(patch.panRampSeconds);
    voicePatch.volumeRampSeconds = rampSecondsOrNone(patch.volumeRampSeconds);
    if (voicePatch.note && voicePatch.note->noteMode != NoteEnvelopeSettings::oneShotNoteMode)
        voicePatch.note->noteMode = 0;
    if (voicePatch.tapeStopMode && (*voicePatch.tapeStopMode < 1 || *voicePatch.tapeStopMode > 3))
        voicePatch.tapeStopMode = 0;
    if (const EngineStatus status = voices[handle.index].values().apply(voicePatch);
        status != EngineStatus::ok)
        return status;
    if (patch.reverbSend)
        return reverbBus.setLoopSend(handle.index, *patch.reverbSend);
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
    LoopParameterPatch patch;
    patch.inputGainLeft = left;
    patch.inputGainRight = right;
    return applyLoopParameters(handle, patch);
}

EngineStatus LooperEngine::setRecordNewGain(VoiceHandle handle, double gain) noexcept
{
    return applyLoopParameters(handle, patchWith(&LoopParameterPatch::recordNewGain, gain));
}

EngineStatus LooperEngine::setRecordKeepGain(VoiceHandle handle, double gain) noexcept
{
    return applyLoopParameters(handle, patchWith(&LoopParameterPatch::recordKeepGain, gain));
}

EngineStatus LooperEngine::setRecordKeepFilterHz(VoiceHandle handle, double hz) noexcept
{
    return applyLoopParameters(handle, patchWith(&LoopParameterPatch::keepFilterHz, hz));
}

EngineStatus LooperEngine::setRecordKeepGainSlew(VoiceHandle handle, double seconds) noexcept
{
    return applyLoopParameters(handle, patchWith(&LoopParameterPatch::recordKeepGainSlewSeconds, seconds));
}

EngineStatus LooperEngine::setRecordNewGainSlew(VoiceHandle handle, double seconds) noexcept
{
    return applyLoopParameters(handle, patchWith(&LoopParameterPatch::recordNewGainSlewSeconds, seconds));
}

EngineStatus LooperEngine::setFadeTime(VoiceHandle handle, double seconds) noexcept
{
    return applyLoopParameters(handle, patchWith(&LoopParameterPatch::fadeSeconds, seconds));
}

EngineStatus LooperEngine::setRecordFadeTime(VoiceHandle handle, double seconds) noexcept
{
    return applyLoopParameters(handle, patchWith(&LoopParameterPatch::recordFadeSeconds, seconds));
}

EngineStatus LooperEngine::setFreeLengthRecording(VoiceHandle handle, bool untilStopped) noexcept
{
    return applyLoopParameters(handle, patchWith(&LoopParameterPatch::freeLengthRecording, untilStopped));
}

EngineStatus LooperEngine::setRecordTargetFrames(VoiceHandle handle, std::uint64_t frames) noexcept
{
    return applyLoopParameters(handle, patchWith(&LoopParameterPatch::recordTargetFrames, frames));
}

EngineStatus LooperEngine::setPlaybackRate(VoiceHandle handle, double rate) noexcept
{
    return applyLoopParameters(handle, patchWith(&LoopParameterPatch::playbackRate, rate));
}

EngineStatus LooperEngine::setPan(VoiceHandle handle, double pan, double rampSeconds) noexcept
{
    LoopParameterPatch patch;
    patch.pan = pan;
    patch.panRampSeconds = rampSeconds;
    return applyLoopParameters(handle, patch);
}

EngineStatus LooperEngine::setVolumeDb(VoiceHandle handle, double db, double rampSeconds) noexcept
{
    LoopParameterPatch patch;
    patch.volumeDb = db;
    patch.volumeRampSeconds = rampSeconds;
    return applyLoopParameters(handle, patch);
}

EngineStatus LooperEngine::setPostHighpassHz(VoiceHandle handle, double hz) noexcept
{
    return applyLoopParameters(handle, patchWith(&LoopParameterPatch::postHighpassHz, hz));
}

EngineStatus LooperEngine::setPostHighpassQ(VoiceHandle handle, double q) noexcept
{
    return applyLoopParameters(handle, patchWith(&LoopParameterPatch::postHighpassQ, q));
}

EngineStatus LooperEngine::setPostLowpassHz(VoiceHandle handle, double hz) noexcept
{
    return applyLoopParameters(handle, patchWith(&LoopParameterPatch::postLowpassHz, hz));
}

EngineStatus LooperEngine::setPostLowpassQ(VoiceHandle handle, double q) noexcept
{
    return applyLoopParameters(handle, patchWith(&LoopParameterPatch::postLowpassQ, q));
}

EngineStatus LooperEngine::setTapeBias(VoiceHandle handle, double bias) noexcept
{
    return applyLoopParameters(handle, patchWith(&LoopParameterPatch::tapeBias, bias));
}

EngineStatus LooperEngine::setTapePregain(VoiceHandle handle, double gain) noexcept
{
    return applyLoopParameters(handle, patchWith(&LoopParameterPatch::tapePregain, gain));
}

EngineStatus LooperEngine::setTapeBassFrequencyHz(VoiceHandle handle, double hz) noexcept
{
    return applyLoopParameters(handle, patchWith(&LoopParameterPatch::tapeBassFrequencyHz, hz));
}

EngineStatus LooperEngine::setTapeBassBoostDb(VoiceHandle handle, double db) noexcept
{
    return applyLoopParameters(handle, patchWith(&LoopParameterPatch::tapeBassBoostDb, db));
}

EngineStatus LooperEngine::setTapeBassQ(VoiceHandle handle, double q) noexcept
{
    return applyLoopParameters(handle, patchWith(&LoopParameterPatch::tapeBassQ, q));
}

EngineStatus LooperEngine::setReverbSend(VoiceHandle handle, double send) noexcept
{
    return applyLoopParameters(handle, patchWith(&LoopParameterPatch::reverbSend, send));
}

EngineStatus LooperEngine::setLoopNoteSettings(VoiceHandle handle, const NoteEnvelopeSettings& note) noexcept
{
    return applyLoopParameters(handle, patchWith(&LoopParameterPatch::note, note));
}

EngineStatus LooperEngine::setLoopTapeStopMode(VoiceHandle handle, std::uint8_t mode) noexcept
{
    return applyLoopParameters(handle, patchWith(&LoopParameterPatch::tapeStopMode, mode));
}

// The one value without a patch field: a linear gain, for callers that hold one.
EngineStatus LooperEngine::setVolumeGain(VoiceHandle handle, double gain) noexcept
{
    if (const EngineStatus checked = checkLoop(handle); checked != EngineStatus::ok)
        return checked;
    voices[handle.index].values().setVolumeGain(gain);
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
