/*
 * Takes a patch of optional loop values, brings its ramp times and modes into range, and hands
 * each group to its owner: routing, voice, then reverb bus. Handles are checked against the slots
 * before their index is used. Nothing is rolled back, so a failure part way leaves the earlier
 * groups in force.
 */
#include "engine/LoopParameterApplier.h"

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

// A field missing from this list would be dropped silently when a patch holds nothing else. The
// pan and volume ramp times are left out, as they only shape a change of pan or volume. Presence
// counts, not the value: a pan of 0 is a change.
bool anyPresent(const LoopParameterPatch& p) noexcept
{
    return p.inputGainLeft || p.inputGainRight || p.recordNewGain || p.recordKeepGain || p.keepFilterHz ||
           p.pan || p.volumeDb || p.note || p.tapeStopMode || p.playbackRate || p.fadeSeconds ||
           p.recordFadeSeconds || p.freeLengthRecording || p.recordTargetFrames ||
           p.recordKeepGainSlewSeconds || p.recordNewGainSlewSeconds || p.postHighpassHz || p.postHighpassQ ||
           p.postLowpassHz || p.postLowpassQ || p.tapeBias || p.tapePregain || p.tapeBassFrequencyHz ||
           p.tapeBassBoostDb || p.tapeBassQ || p.reverbSend;
}
} // namespace

EngineStatus LoopParameterApplier::apply(VoiceHandle handle, const LoopParameterPatch& patch) noexcept
{
    // A patch with nothing present answers ok whatever the handle. The input gains come first, the voice's
    // values next (it stops at the first value it refuses), the reverb send last.
    if (!anyPresent(patch))
        return EngineStatus::ok;
    if (const EngineStatus checked = slots.check(handle); checked != EngineStatus::ok)
        return checked;
    if (patch.inputGainLeft || patch.inputGainRight)
    {
        InputRoutingMatrix& routing = slots.routing();
        // The routing sets both sides at once, so the absent side is filled with its current gain:
        // a patch with only the left gain leaves the right as it was.
        const StereoGainResult current = routing.getInputGain(handle.index);
        const EngineStatus status =
            routing.setInputGain(handle.index, patch.inputGainLeft.value_or(current.left),
                                 patch.inputGainRight.value_or(current.right));
        if (status != EngineStatus::ok)
            return status;
    }
    // The caller's patch is const, so the corrections go into a copy. An absent slew time stays
    // absent instead of becoming 0, which would count as a change.
    LoopParameterPatch voicePatch = patch;
    if (patch.recordKeepGainSlewSeconds)
        voicePatch.recordKeepGainSlewSeconds = rampSecondsOrNone(*patch.recordKeepGainSlewSeconds);
    if (patch.recordNewGainSlewSeconds)
        voicePatch.recordNewGainSlewSeconds = rampSecondsOrNone(*patch.recordNewGainSlewSeconds);
    voicePatch.panRampSeconds = rampSecondsOrNone(patch.panRampSeconds);
    voicePatch.volumeRampSeconds = rampSecondsOrNone(patch.volumeRampSeconds);
    if (voicePatch.note && voicePatch.note->noteMode != NoteEnvelopeSettings::oneShotNoteMode)
        voicePatch.note->noteMode = 0;
    // Modes 1 to 3 pass; another value, such as 4, becomes 0.
    if (voicePatch.tapeStopMode && (*voicePatch.tapeStopMode < 1 || *voicePatch.tapeStopMode > 3))
        voicePatch.tapeStopMode = 0;
    // A refusal here also keeps the reverb send from being applied, while the input gains stay
    // set.
    if (const EngineStatus status = slots.voice(handle.index).values().apply(voicePatch);
        status != EngineStatus::ok)
        return status;
    if (patch.reverbSend)
        return reverb.setLoopSend(handle.index, *patch.reverbSend);
    return EngineStatus::ok;
}

EngineStatus LoopParameterApplier::setVolumeGain(VoiceHandle handle, double gain) noexcept
{
    if (const EngineStatus checked = slots.check(handle); checked != EngineStatus::ok)
        return checked;
    slots.voice(handle.index).values().setVolumeGain(gain);
    return EngineStatus::ok;
}

EngineStatus LoopParameterApplier::setLoopFeedGain(VoiceHandle source, VoiceHandle destination, double left,
                                                   double right) noexcept
{
    // When both handles are bad, the destination's status is the one returned.
    if (const EngineStatus checked = slots.check(destination); checked != EngineStatus::ok)
        return checked;
    if (const EngineStatus checked = slots.check(source); checked != EngineStatus::ok)
        return checked;
    // The routing takes the destination first, the reverse of this method's own order; swapping
    // the two would feed the wrong loop.
    return slots.routing().setFeedGain(destination.index, source.index, left, right);
}
} // namespace vorl
