// Per-loop sound values, loop-to-loop feeds and the reverb values. A loop's values reach its voice through one
// road, applyLoopParameters, on the audio thread (or while audio is suspended); the single-value setters are
// doors onto it. The feeds and the reverb values may be set from any thread: the routing matrix and the
// reverb bus keep them in atomics, and the audio thread takes them at the start of its next block.
#include "engine/LooperEngine.h"

namespace vorl
{
// setLoopInputGain, setPan and setVolumeDb come through here with a patch of two fields. The
// setters for one field call loopValues.applyField instead, naming the field by a pointer to
// member. Either way the status of loopValues is returned as it is.
EngineStatus LooperEngine::applyLoopParameters(VoiceHandle handle, const LoopParameterPatch& patch) noexcept
{
    return loopValues.apply(handle, patch);
}

// Both ends of the feed have the same type, so swapped arguments still compile and set the feed in
// the other direction. The feed has a gain for each side and does not travel in a patch.
EngineStatus LooperEngine::setLoopFeedGain(VoiceHandle source, VoiceHandle destination, double left,
                                           double right) noexcept
{
    return loopValues.setLoopFeedGain(source, destination, left, right);
}

// Both sides go in one patch and share one status. Two separate calls could change the left side
// and then have the right one refused.
EngineStatus LooperEngine::setLoopInputGain(VoiceHandle handle, double left, double right) noexcept
{
    LoopParameterPatch patch;
    patch.inputGainLeft = left;
    patch.inputGainRight = right;
    return applyLoopParameters(handle, patch);
}

// createLoop uses this setter and the next two for the request's record values, and stops at the
// first one refused.
EngineStatus LooperEngine::setRecordNewGain(VoiceHandle handle, double gain) noexcept
{
    return loopValues.applyField(handle, &LoopParameterPatch::recordNewGain, gain);
}

EngineStatus LooperEngine::setRecordKeepGain(VoiceHandle handle, double gain) noexcept
{
    return loopValues.applyField(handle, &LoopParameterPatch::recordKeepGain, gain);
}

EngineStatus LooperEngine::setRecordKeepFilterHz(VoiceHandle handle, double hz) noexcept
{
    return loopValues.applyField(handle, &LoopParameterPatch::keepFilterHz, hz);
}

// The slew is a field apart from the gain it belongs to, so it is set by its own call, whereas
// setPan sends a value and its ramp together.
EngineStatus LooperEngine::setRecordKeepGainSlew(VoiceHandle handle, double seconds) noexcept
{
    return loopValues.applyField(handle, &LoopParameterPatch::recordKeepGainSlewSeconds, seconds);
}

EngineStatus LooperEngine::setRecordNewGainSlew(VoiceHandle handle, double seconds) noexcept
{
    return loopValues.applyField(handle, &LoopParameterPatch::recordNewGainSlewSeconds, seconds);
}

EngineStatus LooperEngine::setFadeTime(VoiceHandle handle, double seconds) noexcept
{
    return loopValues.applyField(handle, &LoopParameterPatch::fadeSeconds, seconds);
}

// Separate from setFadeTime: the two write different fields, so changing one does not name the
// other.
EngineStatus LooperEngine::setRecordFadeTime(VoiceHandle handle, double seconds) noexcept
{
    return loopValues.applyField(handle, &LoopParameterPatch::recordFadeSeconds, seconds);
}

EngineStatus LooperEngine::setFreeLengthRecording(VoiceHandle handle, bool untilStopped) noexcept
{
    return loopValues.applyField(handle, &LoopParameterPatch::freeLengthRecording, untilStopped);
}

// Counts frames, not seconds: two seconds at 48000 Hz are 96000.
EngineStatus LooperEngine::setRecordTargetFrames(VoiceHandle handle, std::uint64_t frames) noexcept
{
    return loopValues.applyField(handle, &LoopParameterPatch::recordTargetFrames, frames);
}

EngineStatus LooperEngine::setPlaybackRate(VoiceHandle handle, double rate) noexcept
{
    return loopValues.applyField(handle, &LoopParameterPatch::playbackRate, rate);
}

// The ramp time travels in the same patch as the pan it applies to, so each call has to state
// both.
EngineStatus LooperEngine::setPan(VoiceHandle handle, double pan, double rampSeconds) noexcept
{
    LoopParameterPatch patch;
    patch.pan = pan;
    patch.panRampSeconds = rampSeconds;
    return applyLoopParameters(handle, patch);
}

// Like setPan, sends the value and its ramp together. setVolumeGain is the way in for a plain gain
// without a ramp time.
EngineStatus LooperEngine::setVolumeDb(VoiceHandle handle, double db, double rampSeconds) noexcept
{
    LoopParameterPatch patch;
    patch.volumeDb = db;
    patch.volumeRampSeconds = rampSeconds;
    return applyLoopParameters(handle, patch);
}

// Frequency and Q are separate fields for both the highpass and the lowpass. Changing a whole
// filter therefore takes two calls, and a refused second call leaves the first one in place.
EngineStatus LooperEngine::setPostHighpassHz(VoiceHandle handle, double hz) noexcept
{
    return loopValues.applyField(handle, &LoopParameterPatch::postHighpassHz, hz);
}

EngineStatus LooperEngine::setPostHighpassQ(VoiceHandle handle, double q) noexcept
{
    return loopValues.applyField(handle, &LoopParameterPatch::postHighpassQ, q);
}

EngineStatus LooperEngine::setPostLowpassHz(VoiceHandle handle, double hz) noexcept
{
    return loopValues.applyField(handle, &LoopParameterPatch::postLowpassHz, hz);
}

EngineStatus LooperEngine::setPostLowpassQ(VoiceHandle handle, double q) noexcept
{
    return loopValues.applyField(handle, &LoopParameterPatch::postLowpassQ, q);
}

EngineStatus LooperEngine::setTapeBias(VoiceHandle handle, double bias) noexcept
{
    return loopValues.applyField(handle, &LoopParameterPatch::tapeBias, bias);
}

EngineStatus LooperEngine::setTapePregain(VoiceHandle handle, double gain) noexcept
{
    return loopValues.applyField(handle, &LoopParameterPatch::tapePregain, gain);
}

// Frequency, boost and Q of the tape bass are set by three independent calls, each with its own
// status to check.
EngineStatus LooperEngine::setTapeBassFrequencyHz(VoiceHandle handle, double hz) noexcept
{
    return loopValues.applyField(handle, &LoopParameterPatch::tapeBassFrequencyHz, hz);
}

EngineStatus LooperEngine::setTapeBassBoostDb(VoiceHandle handle, double db) noexcept
{
    return loopValues.applyField(handle, &LoopParameterPatch::tapeBassBoostDb, db);
}

EngineStatus LooperEngine::setTapeBassQ(VoiceHandle handle, double q) noexcept
{
    return loopValues.applyField(handle, &LoopParameterPatch::tapeBassQ, q);
}

// A value of the loop, so it takes a handle and goes through loopValues. The setReverb functions
// further down take no handle and go to the bus that the loops share.
EngineStatus LooperEngine::setReverbSend(VoiceHandle handle, double send) noexcept
{
    return loopValues.applyField(handle, &LoopParameterPatch::reverbSend, send);
}

// Goes to a function of its own in loopValues, neither through a patch built here nor through
// applyField.
EngineStatus LooperEngine::setVolumeGain(VoiceHandle handle, double gain) noexcept
{
    return loopValues.setVolumeGain(handle, gain);
}

// Shared way in for the reverb setters below, which differ only in the bus function they name, so
// the test of prepared stands in one place. A setter passed here must be a noexcept member of
// ReverbBus that takes one double and returns EngineStatus; noexcept is part of the pointer's
// type.
EngineStatus LooperEngine::setReverbValue(EngineStatus (ReverbBus::*setter)(double) noexcept,
                                          double value) noexcept
{
    // A value that arrives before the engine is prepared is refused and not remembered, so the
    // caller has to send it again afterwards.
    if (!prepared.load(std::memory_order_acquire))
        return EngineStatus::invalid_state;
    // The parentheses are needed because a call binds tighter than .*; the status returned is the
    // bus's own.
    return (reverbBus.*setter)(value);
}

EngineStatus LooperEngine::setReverbPredelayMs(double ms) noexcept
{
    return setReverbValue(&ReverbBus::setPredelayMs, ms);
}
// The percentage is passed on as given; nothing on this side scales it to 0..1.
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

// The slew setters take seconds, even where the value itself is in milliseconds: a predelay of 20
// ms is passed as 20, but a slew of 20 ms as 0.02.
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
// In seconds like the other slews, although setReverbModDepthMs takes the depth in milliseconds.
EngineStatus LooperEngine::setReverbModDepthSlew(double seconds) noexcept
{
    return setReverbValue(&ReverbBus::setModDepthSlew, seconds);
}
EngineStatus LooperEngine::setReverbShimmerSlew(double seconds) noexcept
{
    return setReverbValue(&ReverbBus::setShimmerSlew, seconds);
}
} // namespace vorl
