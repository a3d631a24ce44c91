/*
 * Spreads a loop's values over the stages of a voice. A patch goes field by field, in a fixed
 * order, through the same setters that can be called alone. The user's rate and the source's rate
 * ratio are stored apart and multiplied into one smoothed target, so either can change without
 * losing the other. Volume and pan are read back from the output stage before they are published
 * for other threads.
 */
#include "engine/VoiceValues.h"

#include "engine/SafeClamp.h"

#include <cmath>

namespace vorl
{
namespace
{
constexpr double maxEnvelopeSeconds = 20.0;
constexpr double maxResetEverySeconds = 60.0;
} // namespace

EngineStatus VoiceValues::apply(const LoopParameterPatch& patch) noexcept
{
    // Ramp times first, so that a value arriving with its ramp already moves over it.
    if (patch.recordKeepGainSlewSeconds)
        setRecordKeepGainSlew(*patch.recordKeepGainSlewSeconds);
    if (patch.recordNewGainSlewSeconds)
        setRecordNewGainSlew(*patch.recordNewGainSlewSeconds);
    if (patch.recordNewGain)
        setRecordNewGain(*patch.recordNewGain);
    if (patch.recordKeepGain)
        setRecordKeepGain(*patch.recordKeepGain);
    if (patch.keepFilterHz)
        setRecordKeepFilterHz(*patch.keepFilterHz);
    if (patch.pan)
    {
        // The ramp time is used only beside a pan value: a patch that holds panRampSeconds alone
        // changes nothing here. The volume below works the same way.
        setPanRamp(patch.panRampSeconds);
        setPan(*patch.pan);
    }
    if (patch.volumeDb)
    {
        setVolumeRamp(patch.volumeRampSeconds);
        setVolumeGain(dbToGain(*patch.volumeDb)); // above +12 dB ends at the gain cap
    }
    if (patch.note)
        setNoteEnvelopeSettings(*patch.note);
    if (patch.tapeStopMode)
        setTapeStopMode(*patch.tapeStopMode);
    if (patch.playbackRate)
        setPlaybackRate(*patch.playbackRate);
    if (patch.fadeSeconds)
        setFadeTime(*patch.fadeSeconds);
    if (patch.recordFadeSeconds)
        setRecordFadeTime(*patch.recordFadeSeconds);
    if (patch.freeLengthRecording)
        setFreeLengthRecording(*patch.freeLengthRecording);
    // The one field that can end the patch early: at 0 frames the post filter and tape fields
    // below are not applied, while the fields above have already landed.
    if (patch.recordTargetFrames)
        if (const EngineStatus status = setRecordTargetFrames(*patch.recordTargetFrames);
            status != EngineStatus::ok)
            return status;
    if (patch.postHighpassHz)
        setPostHighpassHz(*patch.postHighpassHz);
    if (patch.postHighpassQ)
        setPostHighpassQ(*patch.postHighpassQ);
    if (patch.postLowpassHz)
        setPostLowpassHz(*patch.postLowpassHz);
    if (patch.postLowpassQ)
        setPostLowpassQ(*patch.postLowpassQ);
    if (patch.tapeBias)
        setTapeBias(*patch.tapeBias);
    if (patch.tapePregain)
        setTapePregain(*patch.tapePregain);
    if (patch.tapeBassFrequencyHz)
        setTapeBassFrequencyHz(*patch.tapeBassFrequencyHz);
    if (patch.tapeBassBoostDb)
        setTapeBassBoostDb(*patch.tapeBassBoostDb);
    if (patch.tapeBassQ)
        setTapeBassQ(*patch.tapeBassQ);
    return EngineStatus::ok;
}

void VoiceValues::setPlaybackRate(double rate) noexcept
{
    state.userRate = clampOrDefault(rate, -maxRate, maxRate, 1.0);
    applyRateTarget();
}

void VoiceValues::setSourceRateRatio(double ratio) noexcept
{
    // The comparison is false for NaN, so zero, negative, NaN and infinite ratios all become 1.
    state.sourceRateRatio = ratio > 0.0 && std::isfinite(ratio) ? ratio : 1.0;
    published.sourceRateRatio.store(state.sourceRateRatio, std::memory_order_relaxed);
    applyRateTarget();
}

void VoiceValues::applyRateTarget() noexcept
{
    // The ratio has no upper limit of its own, so the product is clamped again: a user rate of
    // maxRate with a ratio of 2 is held at maxRate, and a negative rate keeps its sign.
    const double target = clampRate(state.userRate * state.sourceRateRatio);
    // A repeated value leaves the smoother alone, so a ramp already under way to that target runs
    // on.
    if (target != state.rateSmoother.target)
        state.rateSmoother.setTarget(target);
}

void VoiceValues::setVolumeGain(double gain) noexcept
{
    state.output.setVolumeGain(gain);
    // Publishes the stage's target rather than the argument, so readers get the value the stage
    // holds.
    published.volumeGain.store(state.output.volumeTarget(), std::memory_order_relaxed);
}

void VoiceValues::setPan(double pan) noexcept
{
    state.output.setPan(pan);
    published.pan.store(state.output.panTarget(), std::memory_order_relaxed);
}

void VoiceValues::setFadeTime(double seconds) noexcept
{
    state.fadeSeconds = clampOrDefault(seconds, 0.0, maxFadeSeconds, defaultFadeSeconds);
    state.heads.setFadeSeconds(state.fadeSeconds);
    // Must follow setFadeSeconds: the writer takes its length in frames from the heads, and would
    // otherwise get that of the previous fade.
    state.record.writer.setFadeFrames(state.heads.fadeFrames());
}

void VoiceValues::setRecordFadeTime(double seconds) noexcept
{
    state.record.recorder.setPostRollSeconds(
        clampOrDefault(seconds, 0.0, RecordController::maxPostRollSeconds, 0.0));
}

EngineStatus VoiceValues::setRecordTargetFrames(std::uint64_t frames) noexcept
{
    // Refused before the recorder is touched, so the earlier target stays in force.
    if (frames == 0)
        return EngineStatus::invalid_argument;
    state.record.recorder.setTargetFrames(frames);
    return EngineStatus::ok;
}

void VoiceValues::setNoteEnvelopeSettings(const NoteEnvelopeSettings& note) noexcept
{
    // Default-built settings supply the fallback of each clamped field, so the defaults are not
    // repeated here.
    const NoteEnvelopeSettings fallback;
    NoteEnvelopeSettings clamped;
    clamped.attackSeconds =
        clampOrDefault(note.attackSeconds, 0.0, maxEnvelopeSeconds, fallback.attackSeconds);
    clamped.decaySeconds = clampOrDefault(note.decaySeconds, 0.0, maxEnvelopeSeconds, fallback.decaySeconds);
    clamped.sustainLevel = clampOrDefault(note.sustainLevel, 0.0, 1.0, fallback.sustainLevel);
    clamped.releaseSeconds =
        clampOrDefault(note.releaseSeconds, 0.0, maxEnvelopeSeconds, fallback.releaseSeconds);
    clamped.noteMode = note.noteMode;
    clamped.noteStartPercent = clampOrDefault(note.noteStartPercent, 0.0, 100.0, fallback.noteStartPercent);
    clamped.resetEverySeconds =
        clampOrDefault(note.resetEverySeconds, 0.0, maxResetEverySeconds, fallback.resetEverySeconds);
    clamped.resetToPercent = clampOrDefault(note.resetToPercent, 0.0, 100.0, fallback.resetToPercent);
    applyNoteSettings(clamped);
}

void VoiceValues::applyNoteSettings(const NoteEnvelopeSettings& note) noexcept
{
    const std::uint64_t oldPeriod = state.reset.period;
    state.noteSettings = note;
    state.reset.period = VoiceResetSchedule::periodFrames(note.resetEverySeconds, state.sampleRate);
    // Only a changed period moves the next reset, so editing an envelope value leaves a pending
    // one in place. The count is kept: at counter 250 a new period of 100 frames schedules frame
    // 300. With playback off just the period is stored.
    if (state.playbackEnabled && state.reset.period != oldPeriod)
        state.reset.schedule();
}

// The post filter and tape values are clamped by their stages.
void VoiceValues::setPostHighpassHz(double hz) noexcept
{
    // The filter takes cutoff and Q together, so each of these four setters reads back the half it
    // does not change. A patch with both sets the cutoff first, and the Q setter then picks up
    // that new cutoff.
    PostFilter& filter = state.output.postFilter;
    filter.setHighpass(hz, filter.getHighpassQ());
}

void VoiceValues::setPostHighpassQ(double q) noexcept
{
    PostFilter& filter = state.output.postFilter;
    filter.setHighpass(filter.getHighpassHz(), q);
}

void VoiceValues::setPostLowpassHz(double hz) noexcept
{
    PostFilter& filter = state.output.postFilter;
    filter.setLowpass(hz, filter.getLowpassQ());
}

void VoiceValues::setPostLowpassQ(double q) noexcept
{
    PostFilter& filter = state.output.postFilter;
    filter.setLowpass(filter.getLowpassHz(), q);
}
} // namespace vorl
