#include "engine/Voice.h"

#include "engine/FramePosition.h"
#include "engine/PlayHeadSnapshot.h"
#include "engine/SafeClamp.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <numbers>
#include <utility>

namespace vorl
{
namespace
{
constexpr auto relaxed = std::memory_order_relaxed;
constexpr double defaultFadeSeconds = 0.01;
constexpr double defaultPostFilterQ = 0.7071067811865476;
constexpr double debugIntervalSeconds = 0.25;
constexpr double minKeepFilterHz = 20.0;
constexpr double maxKeepFilterHz = 20000.0;
constexpr double maxEnvelopeSeconds = 20.0;
constexpr double maxResetEverySeconds = 60.0;

double clampRate(double rate) noexcept
{
    return std::clamp(rate, -Voice::maxRate, Voice::maxRate);
}
} // namespace

Voice::Voice() noexcept
{
    resetToDefaults();
}

void Voice::resetToDefaults() noexcept
{
    std::construct_at(&audio);
    resetInbox();
    published.wrapCount.store(0, relaxed);
    publish();
    publishSnapshots();
    publishWrite();
}

void Voice::resetInbox() noexcept
{
    lockInbox();
    inbox.nextStamp = 1;
    inbox.playbackValue = false;
    inbox.playbackChanges = 0;
    inbox.playbackStamp = 0;
    inbox.recordValue = false;
    inbox.recordChanges = 0;
    inbox.recordStamp = 0;
    inbox.jumpTarget = 0.0;
    inbox.jumpRate = 1.0;
    inbox.jumpStamp = 0;
    unlockInbox();
}

// ---------------------------------------------------------------------------------------------------------------
// Requests from any thread

void Voice::lockInbox() noexcept
{
    while (inbox.busy.exchange(true, std::memory_order_acquire))
        while (inbox.busy.load(relaxed))
        {
        }
}

bool Voice::tryLockInbox() noexcept
{
    return !inbox.busy.exchange(true, std::memory_order_acquire);
}

void Voice::unlockInbox() noexcept
{
    inbox.busy.store(false, std::memory_order_release);
}

void Voice::setPlaybackEnabled(bool on) noexcept
{
    lockInbox();
    if (on != inbox.playbackValue)
        ++inbox.playbackChanges;
    inbox.playbackValue = on;
    inbox.playbackStamp = inbox.nextStamp++;
    published.playbackEnabled.store(on, relaxed);
    unlockInbox();
}

void Voice::setRecordEnabled(bool on) noexcept
{
    lockInbox();
    if (on != inbox.recordValue)
        ++inbox.recordChanges;
    inbox.recordValue = on;
    inbox.recordStamp = inbox.nextStamp++;
    published.recordEnabled.store(on, relaxed);
    unlockInbox();
}

void Voice::requestJump(double framePosition, double rate) noexcept
{
    const double wrapped = wrapIntoBuffer(framePosition, published.capacityFrames.load(relaxed));
    lockInbox();
    inbox.jumpTarget = framePosition;
    inbox.jumpRate = rate;
    inbox.jumpStamp = inbox.nextStamp++;
    published.activePosition.store(wrapped, relaxed);
    published.publishedPosition.store(wrapped, relaxed);
    unlockInbox();
}

EngineStatus Voice::jumpToFrame(double framePosition, double rate) noexcept
{
    if (!std::isfinite(framePosition) || !std::isfinite(rate))
        return EngineStatus::invalid_argument;
    requestJump(framePosition, rate);
    return EngineStatus::ok;
}

EngineStatus Voice::jumpToFraction(double fraction) noexcept
{
    if (!published.configured.load(relaxed) || !(published.sampleRate.load(relaxed) > 0.0))
        return EngineStatus::invalid_state;
    if (!std::isfinite(fraction) || fraction < 0.0 || fraction > 1.0)
        return EngineStatus::invalid_argument;
    const double start = published.loopStart.load(relaxed);
    const double end = published.loopEnd.load(relaxed);
    if (!(start < end))
        return EngineStatus::invalid_state;
    requestJump(start + fraction * (end - start), published.activeRate.load(relaxed));
    return EngineStatus::ok;
}

EngineStatus Voice::jumpToSeconds(double seconds, double rate) noexcept
{
    if (!std::isfinite(seconds) || !std::isfinite(rate))
        return EngineStatus::invalid_argument;
    const double frameRate = getLoopFrameRate();
    if (frameRate > 0.0)
        requestJump(seconds * frameRate, rate);
    return EngineStatus::ok;
}

// ---------------------------------------------------------------------------------------------------------------
// Values, on the audio thread

EngineStatus Voice::applyParameters(const LoopParameterPatch& patch) noexcept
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

// A ramp length restarts a running ramp, and a target restarts the ramp from where it stands: only a new value
// does either, so a value pushed again every block does not hold a ramp back.
void Voice::setRamp(double seconds, double& applied, LinearSmoother& smoother) noexcept
{
    if (seconds == applied)
        return;
    applied = seconds;
    smoother.setRampTime(seconds, audio.sampleRate);
}

void Voice::setTarget(double value, LinearSmoother& smoother) noexcept
{
    if (value != smoother.target)
        smoother.setTarget(value);
}

void Voice::setPlaybackRate(double rate) noexcept
{
    audio.userRate = clampOrDefault(rate, -maxRate, maxRate, 1.0);
    applyRateTarget();
}

void Voice::setSourceRateRatio(double ratio) noexcept
{
    audio.sourceRateRatio = ratio > 0.0 && std::isfinite(ratio) ? ratio : 1.0;
    published.sourceRateRatio.store(audio.sourceRateRatio, relaxed);
    applyRateTarget();
}

void Voice::setRecordKeepGain(double gain) noexcept
{
    setTarget(clampOrDefault(gain, 0.0, 1.0, 1.0), audio.keepGainSmoother);
}

void Voice::setRecordNewGain(double gain) noexcept
{
    setTarget(clampOrDefault(gain, 0.0, 1.0, 1.0), audio.newGainSmoother);
}

void Voice::setRecordKeepGainSlew(double seconds) noexcept
{
    setRamp(seconds, audio.keepSlewSeconds, audio.keepGainSmoother);
}

void Voice::setRecordNewGainSlew(double seconds) noexcept
{
    setRamp(seconds, audio.newSlewSeconds, audio.newGainSmoother);
}

void Voice::setVolumeRamp(double seconds) noexcept
{
    setRamp(seconds, audio.volumeRampSeconds, audio.volumeSmoother);
}

void Voice::setPanRamp(double seconds) noexcept
{
    setRamp(seconds, audio.panRampSeconds, audio.panSmoother);
}

void Voice::setVolumeGain(double gain) noexcept
{
    setTarget(clampOrDefault(gain, 0.0, maxVolumeGain, 1.0), audio.volumeSmoother);
    published.volumeGain.store(audio.volumeSmoother.target, relaxed);
}

void Voice::setPan(double pan) noexcept
{
    setTarget(clampOrDefault(pan, -1.0, 1.0, 0.0), audio.panSmoother);
    published.pan.store(audio.panSmoother.target, relaxed);
}

void Voice::setRecordKeepFilterHz(double hz) noexcept
{
    const bool on = hz > 0.0 && std::isfinite(hz);
    audio.keepFilterHz = on ? std::clamp(hz, minKeepFilterHz, maxKeepFilterHz) : 0.0;
}

void Voice::setFadeTime(double seconds) noexcept
{
    audio.fadeSeconds = clampOrDefault(seconds, 0.0, maxFadeSeconds, defaultFadeSeconds);
    audio.heads.setFadeSeconds(audio.fadeSeconds);
}

void Voice::setRecordFadeTime(double seconds) noexcept
{
    audio.recorder.setPostRollSeconds(
        clampOrDefault(seconds, 0.0, RecordController::maxPostRollSeconds, 0.0));
}

void Voice::setFreeLengthRecording(bool on) noexcept
{
    audio.recorder.setFreeLength(on);
}

EngineStatus Voice::setRecordTargetFrames(std::uint64_t frames) noexcept
{
    if (frames == 0)
        return EngineStatus::invalid_argument;
    audio.recorder.setTargetFrames(frames);
    return EngineStatus::ok;
}

void Voice::setNoteEnvelopeSettings(const NoteEnvelopeSettings& note) noexcept
{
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

// The post filter and tape values are clamped by their stages.
void Voice::setPostHighpassHz(double hz) noexcept
{
    audio.postFilter.setHighpass(hz, audio.postFilter.getHighpassQ());
}

void Voice::setPostHighpassQ(double q) noexcept
{
    audio.postFilter.setHighpass(audio.postFilter.getHighpassHz(), q);
}

void Voice::setPostLowpassHz(double hz) noexcept
{
    audio.postFilter.setLowpass(hz, audio.postFilter.getLowpassQ());
}

void Voice::setPostLowpassQ(double q) noexcept
{
    audio.postFilter.setLowpass(audio.postFilter.getLowpassHz(), q);
}

void Voice::setTapeStopMode(std::uint8_t mode) noexcept
{
    audio.tapeStop.setMode(mode);
}

void Voice::setTapeBias(double bias) noexcept
{
    audio.tape.setBias(bias);
}

void Voice::setTapePregain(double gain) noexcept
{
    audio.tape.setPregain(gain);
}

void Voice::setTapeBassFrequencyHz(double hz) noexcept
{
    audio.tape.setBassFrequencyHz(hz);
}

void Voice::setTapeBassBoostDb(double db) noexcept
{
    audio.tape.setBassBoostDb(db);
}

void Voice::setTapeBassQ(double q) noexcept
{
    audio.tape.setBassQ(q);
}

// ---------------------------------------------------------------------------------------------------------------
// Taking requests on the audio thread

void Voice::takeRequests() noexcept
{
    if (!tryLockInbox())
        return; // a producer is mid-store: take them at the next chance
    struct Request
    {
        std::uint64_t stamp;
        int kind; // 0 playback, 1 record, 2 jump
    };
    Request order[3];
    int count = 0;
    const bool playbackValue = inbox.playbackValue;
    const bool recordValue = inbox.recordValue;
    const std::uint32_t playbackChanges = inbox.playbackChanges;
    const std::uint32_t recordChanges = inbox.recordChanges;
    const double jumpTarget = inbox.jumpTarget;
    const double jumpRate = inbox.jumpRate;
    if (inbox.playbackStamp != 0)
        order[count++] = {inbox.playbackStamp, 0};
    else
        inbox.playbackValue = audio.playbackEnabled;
    if (inbox.recordStamp != 0)
        order[count++] = {inbox.recordStamp, 1};
    else
        inbox.recordValue = audio.recordEnabled;
    if (inbox.jumpStamp != 0)
        order[count++] = {inbox.jumpStamp, 2};
    inbox.playbackStamp = 0;
    inbox.recordStamp = 0;
    inbox.jumpStamp = 0;
    inbox.playbackChanges = 0;
    inbox.recordChanges = 0;
    unlockInbox();
    if (count == 0)
        return;

    std::sort(order, order + count, [](const Request& a, const Request& b) { return a.stamp < b.stamp; });
    for (int i = 0; i < count; ++i)
    {
        switch (order[i].kind)
        {
        case 0:
            // An even number of changes came back to where it started: replay one off-and-on.
            if (playbackChanges > 0 && playbackChanges % 2 == 0)
                applyPlayback(!playbackValue);
            applyPlayback(playbackValue);
            break;
        case 1:
            if (recordChanges > 0 && recordChanges % 2 == 0)
                applyRecord(!recordValue);
            applyRecord(recordValue);
            break;
        default: applyJump(jumpTarget, jumpRate); break;
        }
    }
    publish();
}

void Voice::applyRateTarget() noexcept
{
    const double target = clampRate(audio.userRate * audio.sourceRateRatio);
    if (target != audio.rateSmoother.target)
        audio.rateSmoother.setTarget(target);
}

void Voice::applyNoteSettings(const NoteEnvelopeSettings& note) noexcept
{
    AudioState& a = audio;
    const std::uint64_t oldPeriod = a.resetPeriod;
    a.noteSettings = note;
    a.resetPeriod = resetPeriodFrames();
    if (a.playbackEnabled && a.resetPeriod != oldPeriod)
        scheduleReset();
}

void Voice::applyPlayback(bool on) noexcept
{
    AudioState& a = audio;
    if (headDebugEnabled())
        std::fprintf(stderr, "[HEADDBG_CMD voice=%u t=%.3fs setPlaybackEnabled(%d) prev=%d\n", a.voiceIndex,
                     a.sampleRate > 0.0 ? a.clock / a.sampleRate : 0.0, on ? 1 : 0,
                     a.playbackEnabled ? 1 : 0);
    const bool old = a.playbackEnabled;
    a.playbackEnabled = on;
    a.heads.setPlaybackEnabled(on);
    if (on == old)
        return;
    if (on)
    {
        a.resetCounter = 0;
        scheduleReset();
    }
    a.tapeStop.playbackSwitched(on, a.fadeSeconds, a.sampleRate);
    a.stateChanged = true;
}

void Voice::applyRecord(bool on) noexcept
{
    AudioState& a = audio;
    if (headDebugEnabled())
        std::fprintf(stderr, "[HEADDBG_CMD voice=%u t=%.3fs setRecordEnabled(%d) prev=%d state=%d\n",
                     a.voiceIndex, a.sampleRate > 0.0 ? a.clock / a.sampleRate : 0.0, on ? 1 : 0,
                     a.recordEnabled ? 1 : 0, static_cast<int>(a.recorder.state()));
    const bool old = a.recordEnabled;
    a.recordEnabled = on;
    a.recorder.setArmed(on);
    if (on && !old)
        a.writer.clearMirror();
    if (on != old)
        a.stateChanged = true;
}

void Voice::applyJump(double framePosition, double rate) noexcept
{
    const double clamped = clampRate(rate);
    audio.writer.setCurrentRate(clamped);
    audio.heads.cut(framePosition, clamped);
}

// ---------------------------------------------------------------------------------------------------------------
// Audio-thread operations

EngineStatus Voice::configure(const VoiceConfig& config) noexcept
{
    if (config.left == nullptr || config.right == nullptr || config.capacityFrames == 0 ||
        !(config.sampleRate > 0.0) || config.windowStartFrame >= config.windowEndFrame ||
        config.windowEndFrame > config.capacityFrames)
        return EngineStatus::invalid_argument;
    takeRequests();

    AudioState& a = audio;
    a.sampleRate = config.sampleRate;
    a.left = config.left;
    a.right = config.right;
    a.capacityFrames = config.capacityFrames;
    a.loopStart = config.windowStartFrame;
    a.loopEnd = config.windowEndFrame;
    a.regionValid = false;
    a.regionStart = a.loopStart;
    a.regionEnd = a.loopEnd;
    published.wrapCount.store(0, relaxed);
    a.nextDebugFrame = 0;
    a.voiceIndex = config.voiceIndex;
    a.notes.seed(a.voiceIndex);

    const double fade = clampOrDefault(config.fadeSeconds, 0.0, maxFadeSeconds, defaultFadeSeconds);
    a.fadeSeconds = fade;
    a.heads.setup(a.capacityFrames, a.loopStart, a.loopEnd, a.sampleRate, fade);
    a.writer.setup(a.left, a.right, a.capacityFrames, a.loopStart, a.loopEnd, a.sampleRate);
    a.writer.resetTail(a.loopEnd);
    a.writer.recorded = {a.loopStart, a.loopEnd};
    a.recorder.setSampleRate(a.sampleRate);

    a.rateSmoother.reset(1.0);
    a.userRate = 1.0;
    a.sourceRateRatio = 1.0;
    a.keepFilterHz = 0.0;
    a.resetCounter = 0;
    a.nextResetFrame = 0;
    a.tapeStop.reset();
    applyNoteSettings(a.noteSettings);
    if (a.playbackEnabled)
    {
        a.resetCounter = 0;
        scheduleReset();
    }

    a.notes.releaseAll();
    a.notes.forgetLastPosition(a.loopStart);

    a.keepGainSmoother.reset(1.0);
    a.newGainSmoother.reset(1.0);
    a.volumeSmoother.reset(1.0);
    a.panSmoother.reset(0.0);
    a.keepSlewSeconds = 0.0;
    a.newSlewSeconds = 0.0;
    a.volumeRampSeconds = 0.0;
    a.panRampSeconds = 0.0;

    a.postFilter.prepare(a.sampleRate);
    a.tape.prepare(a.sampleRate);

    if (a.playbackEnabled)
        a.heads.setPlaybackEnabled(true);
    else
        a.heads.stopWithoutFade();
    a.configured = true;
    publish();
    publishSnapshots();
    return EngineStatus::ok;
}

EngineStatus Voice::setLoopWindow(std::uint32_t startFrame, std::uint32_t endFrame) noexcept
{
    AudioState& a = audio;
    if (!a.configured)
        return EngineStatus::invalid_state;
    if (startFrame >= endFrame || endFrame > a.capacityFrames)
        return EngineStatus::invalid_argument;
    takeRequests();

    a.loopStart = startFrame;
    a.loopEnd = endFrame;
    a.writer.clearMirror();
    a.heads.setWindow(startFrame, endFrame);
    a.writer.setWindow(startFrame, endFrame);
    a.notes.wrapIntoWindow(a.loopStart, a.loopEnd);

    const PlayHead& head = a.heads.active();
    const double position = head.position;
    const bool outside = position < a.loopStart || position >= a.loopEnd;
    const bool forceCut = outside && head.state != PlayHeadState::FadeOut;
    if (headDebugEnabled())
    {
        const double t = a.clock / a.sampleRate;
        std::fprintf(stderr,
                     "[HEADDBG_BOUNDARY_SET voice=%u t=%.3fs loop=[%u,%u) phase=%.2f outside=%d forceCut=%d "
                     "activeState=%s activeRate=%.4f]\n",
                     a.voiceIndex, t, a.loopStart, a.loopEnd, position, outside ? 1 : 0, forceCut ? 1 : 0,
                     playHeadStateName(head.state), head.rate);
        if (outside)
            std::fprintf(stderr,
                         "[HEADDBG_BOUNDARY voice=%u t=%.3fs outside=1 forceCut=%d phase=%.2f loop=[%u,%u) "
                         "activeState=%s activeRate=%.4f\n",
                         a.voiceIndex, t, forceCut ? 1 : 0, position, a.loopStart, a.loopEnd,
                         playHeadStateName(head.state), head.rate);
    }
    if (forceCut)
    {
        const double rate = head.rate;
        applyJump(wrapIntoWindow(position, a.loopStart, a.loopEnd), rate);
        if (a.recorder.state() == RecordState::Finishing)
            a.writer.restartTail(rate < 0.0, a.heads.active().position);
    }

    RecordedRange& recorded = a.writer.recorded;
    if (a.loopEnd < recorded.start)
        recorded.start = a.loopStart;
    if (recorded.end < a.loopStart)
        recorded.end = a.loopEnd;
    publish();
    publishSnapshots();
    return EngineStatus::ok;
}

EngineStatus Voice::loadAudio(const double* left, const double* right, std::uint32_t frameCount) noexcept
{
    AudioState& a = audio;
    if (!a.configured)
        return EngineStatus::invalid_state;
    if (left == nullptr || right == nullptr)
        return EngineStatus::null_pointer;
    if (frameCount == 0 || frameCount > a.capacityFrames)
        return EngineStatus::invalid_argument;
    takeRequests();

    // Loaded audio (files, saved states) is the other way in: a non-finite sample would play and feed other
    // loops and the reverb for good, so it arrives as silence.
    auto finiteOrSilence = [](double sample) { return std::isfinite(sample) ? sample : 0.0; };
    std::transform(left, left + frameCount, a.left, finiteOrSilence);
    std::transform(right, right + frameCount, a.right, finiteOrSilence);
    std::fill(a.left + frameCount, a.left + a.capacityFrames, 0.0);
    std::fill(a.right + frameCount, a.right + a.capacityFrames, 0.0);
    placeLoadedAudio(frameCount);
    return EngineStatus::ok;
}

EngineStatus Voice::adoptAudio(std::uint32_t frameCount) noexcept
{
    AudioState& a = audio;
    if (!a.configured)
        return EngineStatus::invalid_state;
    if (frameCount == 0 || frameCount > a.capacityFrames)
        return EngineStatus::invalid_argument;
    takeRequests();
    placeLoadedAudio(frameCount);
    return EngineStatus::ok;
}

void Voice::placeLoadedAudio(std::uint32_t frameCount) noexcept
{
    AudioState& a = audio;
    a.loopStart = 0;
    a.loopEnd = frameCount;
    a.writer.recorded = {0, frameCount};
    a.regionValid = true;
    a.regionStart = 0;
    a.regionEnd = frameCount;
    published.wrapCount.store(0, relaxed);
    a.writer.resetTail(frameCount);
    a.notes.releaseAll();
    a.notes.forgetLastPosition(0.0);
    a.heads.setWindow(0, frameCount);
    a.writer.setWindow(0, frameCount);
    const double rate = a.heads.active().rate;
    applyJump(rate < 0.0 ? frameCount : 0.0, rate);
    publish();
    publishSnapshots();
    publishWrite();
}

EngineStatus Voice::clearAudio() noexcept
{
    AudioState& a = audio;
    if (!a.configured)
        return EngineStatus::invalid_state;
    takeRequests();
    std::fill(a.left, a.left + a.capacityFrames, 0.0);
    std::fill(a.right, a.right + a.capacityFrames, 0.0);
    publishWrite();
    a.writer.recorded = {a.loopStart, a.loopEnd};
    a.regionValid = false;
    a.regionStart = a.loopStart;
    a.regionEnd = a.loopEnd;
    published.wrapCount.store(0, relaxed);
    a.writer.resetTail(a.loopEnd);
    a.notes.releaseAll();
    a.notes.forgetLastPosition(a.loopStart);
    publish();
    publishSnapshots();
    return EngineStatus::ok;
}

EngineStatus Voice::noteOn(std::uint8_t note) noexcept
{
    if (!audio.configured)
        return EngineStatus::invalid_state;
    if (note >= noteCount)
        return EngineStatus::invalid_argument;
    takeRequests(); // the note starts with the note mode and spread in force
    const AudioState& a = audio;
    const PlayHead& head = a.heads.active();
    return audio.notes.noteOn(note, {a.noteSettings.noteMode, a.noteSettings.noteStartPercent, a.loopStart,
                                     a.loopEnd, head.position, head.rate});
}

EngineStatus Voice::noteOff(std::uint8_t note) noexcept
{
    if (!audio.configured)
        return EngineStatus::invalid_state;
    if (note >= noteCount)
        return EngineStatus::invalid_argument;
    return audio.notes.noteOff(note);
}

void Voice::setEventQueue(EngineCommandQueue* queue) noexcept
{
    audio.events = queue;
}

void Voice::setClock(std::uint64_t sampleTime) noexcept
{
    audio.clock = sampleTime;
}

// ---------------------------------------------------------------------------------------------------------------
// Render

std::uint64_t Voice::resetPeriodFrames() const noexcept
{
    const double seconds = audio.noteSettings.resetEverySeconds;
    if (!(audio.sampleRate > 0.0) || !(seconds > 0.0))
        return 0;
    return std::max<std::uint64_t>(1, static_cast<std::uint64_t>(std::llround(audio.sampleRate * seconds)));
}

void Voice::scheduleReset() noexcept
{
    const std::uint64_t period = audio.resetPeriod;
    audio.nextResetFrame = period == 0 ? 0 : audio.resetCounter + period - audio.resetCounter % period;
}

void Voice::stepReset(double rate) noexcept
{
    AudioState& a = audio;
    ++a.resetCounter;
    const std::uint64_t period = a.resetPeriod;
    if (period == 0 || a.nextResetFrame == 0 || a.resetCounter < a.nextResetFrame)
        return;
    if (a.loopStart != a.loopEnd)
        applyJump(a.loopStart + a.noteSettings.resetToPercent / 100.0 * (a.loopEnd - a.loopStart), rate);
    while (a.nextResetFrame <= a.resetCounter)
        a.nextResetFrame += period;
}

void Voice::pushEvent(EngineEventKind kind, std::uint32_t offset) noexcept
{
    if (audio.events == nullptr || audio.voiceIndex == noVoiceIndex)
        return;
    EngineEvent event;
    event.kind = kind;
    event.voiceIndex = audio.voiceIndex;
    event.sampleOffset = offset;
    event.sampleTime = audio.clock + offset;
    audio.events->pushEvent(event); // a full ring counts the loss itself
}

bool Voice::beginBlock() noexcept
{
    takeRequests();
    audio.silentBlock = audio.configured && isSilent();
    audio.blockBegun = true;
    return audio.silentBlock;
}

EngineStatus Voice::render(const VoiceRenderIo& io) noexcept
{
    const bool begun = std::exchange(audio.blockBegun, false);
    if (!audio.configured)
        return EngineStatus::invalid_state;
    if (io.numFrames == 0)
        return EngineStatus::ok;
    if (io.inputLeft == nullptr || io.inputRight == nullptr || io.outputLeft == nullptr ||
        io.outputRight == nullptr)
        return EngineStatus::null_pointer;
    if (!begun)
        beginBlock();
    audio.blockBegun = false;
    audio.silentOutput = audio.silentBlock;
    const bool writingBefore = writesBuffers();
    if (audio.silentBlock)
        renderSilent(io);
    else
        renderSounding(io);
    writeBlockDebugLine(io.numFrames);
    audio.clock += io.numFrames;
    publish();
    publishSnapshots();
    if (writingBefore || writesBuffers())
        publishWrite();
    return EngineStatus::ok;
}

bool Voice::writesBuffers() const noexcept
{
    return audio.recorder.state() != RecordState::Idle || audio.writer.gapPending();
}

void Voice::publishWrite() noexcept
{
    ++writeEpoch;
    writeMark.store((writeEpoch << 1) | (writesBuffers() ? 1u : 0u), std::memory_order_release);
}

namespace
{
// Below this every memory of the tape and the post filters counts as rung out: fed silence, what is left of
// them could not move an output sample by more than about this much.
constexpr double silenceLimit = 1e-15;
// A steady run keeps this many frames of the window between where the play head starts and where it could
// arrive, so the trailing write head never reaches frames the play head has yet to read in the run.
constexpr double steadyWindowMargin = 16.0;

bool isRamping(const LinearSmoother& s) noexcept
{
    return s.rampLength > 1 && s.rampPosition < s.rampLength && std::abs(s.target - s.current) > s.epsilon;
}

// frames steps of s, the same additions as one step a frame; a settled smoother steps once, since every
// further step gives the same value.
double stepFrames(LinearSmoother& s, std::uint32_t frames) noexcept
{
    for (std::uint32_t k = 0; k < frames; ++k)
    {
        const bool settled = !isRamping(s);
        s.step();
        if (settled)
            break;
    }
    return s.current;
}
} // namespace

// Heads parked, no note, nothing recorded or finishing, tape and post filters rung out: the voice would put
// out zeros for the whole block. A stage that is still fading out keeps the voice out of here.
bool Voice::isSilent() const noexcept
{
    const AudioState& a = audio;
    return !a.playbackEnabled && !a.heads.audible() && a.notes.activeCount() == 0 &&
           a.recorder.state() == RecordState::Idle && !a.recorder.armed() && !a.writer.gapPending() &&
           (a.outputAtRest || (a.tape.isSettled(silenceLimit) && a.postFilter.isSettled(silenceLimit)));
}

// A silent voice's block: zeros out, and its controls move on as renderFrame would move them, so the next
// sounding block starts where it would have.
void Voice::renderSilent(const VoiceRenderIo& io) noexcept
{
    AudioState& a = audio;
    const std::uint32_t frames = io.numFrames;
    if (a.stateChanged)
    {
        pushEvent(EngineEventKind::TransportChanged, 0);
        a.stateChanged = false;
    }
    // The parked heads and the write head keep the rate of every frame; once no ramp moves it, of the last.
    for (std::uint32_t i = 0; i < frames; ++i)
    {
        const bool settled = !a.tapeStop.isRamping() && !isRamping(a.rateSmoother);
        const double rate = clampRate(a.rateSmoother.step() * a.tapeStop.advance());
        a.heads.setActiveRate(rate);
        a.writer.setCurrentRate(rate);
        if (settled)
            break;
    }
    a.recorder.setGains(std::clamp(stepFrames(a.keepGainSmoother, frames), 0.0, 1.0),
                        std::clamp(stepFrames(a.newGainSmoother, frames), 0.0, 1.0));
    a.recorder.passIdleFrames(frames);
    a.recordEnabled = a.recorder.armed();
    a.writer.setWriteActive(false);
    stepFrames(a.volumeSmoother, frames);
    stepFrames(a.panSmoother, frames);
    // What is left in them is below the limit: drop it, so the next sounding frame starts from rest.
    if (!a.outputAtRest)
    {
        a.tape.reset();
        a.postFilter.reset();
        a.outputAtRest = true;
    }
    std::fill_n(io.outputLeft, frames, 0.0);
    std::fill_n(io.outputRight, frames, 0.0);
}

// A sounding block in chunks: the frame stage (state machines, heads, write head, notes) into stack arrays,
// then the output stage over the chunk: tape, post filters, pan and volume. Each output sample goes through the
// same operations in the same order as one frame at a time.
void Voice::renderSounding(const VoiceRenderIo& io) noexcept
{
    AudioState& a = audio;
    a.outputAtRest = false;
    std::array<double, outputChunkFrames> left;
    std::array<double, outputChunkFrames> right;
    // Nothing inside a block starts a rate, tape-stop or record gain ramp, so controls settled at its start
    // stay settled: one step gives every frame's values.
    FrameControls steady;
    steady.settled = !a.tapeStop.isRamping() && !isRamping(a.rateSmoother) &&
                     !isRamping(a.keepGainSmoother) && !isRamping(a.newGainSmoother);
    if (steady.settled)
    {
        const double speedFactor = a.tapeStop.advance();
        steady.rate = clampRate(a.rateSmoother.step() * speedFactor);
        a.recorder.setGains(std::clamp(a.keepGainSmoother.step(), 0.0, 1.0),
                            std::clamp(a.newGainSmoother.step(), 0.0, 1.0));
    }
    for (std::uint32_t offset = 0; offset < io.numFrames; offset += outputChunkFrames)
    {
        const std::uint32_t frames = std::min(outputChunkFrames, io.numFrames - offset);
        std::uint32_t k = 0;
        while (k < frames)
        {
            if (steady.settled)
                k += renderSteady(io, offset + k, frames - k, steady.rate, left.data() + k, right.data() + k);
            if (k < frames)
            {
                renderFrame(io, offset + k, steady, left[k], right[k]);
                ++k;
            }
        }
        a.tape.processBlock(left.data(), right.data(), frames);
        a.postFilter.processBlock(left.data(), right.data(), frames);
        applyPanVolume(left.data(), right.data(), io.outputLeft + offset, io.outputRight + offset, frames);
    }
}

void Voice::updatePanGains(double pan) noexcept
{
    AudioState& a = audio;
    if (pan == a.gainsPan)
        return;
    const double theta = (pan + 1.0) * std::numbers::pi / 4.0;
    a.gainsPan = pan;
    a.panLeftGain = std::cos(theta);
    a.panRightGain = std::sin(theta);
}

void Voice::applyPanVolume(const double* left, const double* right, double* outLeft, double* outRight,
                           std::uint32_t frames) noexcept
{
    AudioState& a = audio;
    if (!isRamping(a.volumeSmoother) && !isRamping(a.panSmoother))
    {
        // Settled: every frame's step would give the targets.
        const double volume = a.volumeSmoother.step();
        updatePanGains(a.panSmoother.step());
        const double leftGain = a.panLeftGain;
        const double rightGain = a.panRightGain;
        for (std::uint32_t k = 0; k < frames; ++k)
        {
            outLeft[k] = left[k] * leftGain * volume;
            outRight[k] = right[k] * rightGain * volume;
        }
        return;
    }
    for (std::uint32_t k = 0; k < frames; ++k)
    {
        const double volume = a.volumeSmoother.step();
        updatePanGains(a.panSmoother.step());
        outLeft[k] = left[k] * a.panLeftGain * volume;
        outRight[k] = right[k] * a.panRightGain * volume;
    }
}

// Frames in which no state machine changes state, rendered stage by stage: the play head reads the whole run,
// then the write head writes it. That order equals the frame-by-frame one only while nothing the write head
// writes is read again in the run; the write head trails the play head by 6 to 10 frames (8 behind, at most 2
// of drift), so that holds unless the play head starts outside the window or the run reaches around a
// window too short for it. Returns the frames rendered, 0 when the frame needs the general path.
std::uint32_t Voice::renderSteady(const VoiceRenderIo& io, std::uint32_t i, std::uint32_t maxFrames,
                                  double rate, double* heardLeft, double* heardRight) noexcept
{
    AudioState& a = audio;
    if ((i == 0 && a.stateChanged) || !a.heads.steady() || a.notes.activeCount() != 0 ||
        a.writer.gapPending() || a.left == nullptr || a.right == nullptr || a.capacityFrames == 0)
        return 0;
    const PlayHead& head = a.heads.active();
    if (std::clamp(rate, -PlayHeadPair::maxRate, PlayHeadPair::maxRate) != head.rate)
        return 0;
    const std::uint32_t start = a.writer.windowStart();
    const std::uint32_t end = a.writer.windowEnd();
    if (start != a.heads.loopStart() || end != a.heads.loopEnd() || !(head.position >= start) ||
        !(head.position < end))
        return 0;

    std::uint64_t frames = std::min<std::uint64_t>(maxFrames, a.recorder.steadyFrames());
    const double travel = std::max(std::abs(head.rate), 1.0);
    const double roomFrames = (static_cast<double>(end - start) - steadyWindowMargin) / travel;
    if (!(roomFrames >= 1.0))
        return 0;
    frames = std::min<std::uint64_t>(frames, static_cast<std::uint64_t>(roomFrames));
    if (a.playbackEnabled && a.resetPeriod != 0 && a.nextResetFrame != 0)
    {
        // Stop before the frame whose count reaches the next reset.
        if (a.resetCounter + 1 >= a.nextResetFrame)
            return 0;
        frames = std::min<std::uint64_t>(frames, a.nextResetFrame - a.resetCounter - 1);
    }
    if (frames == 0)
        return 0;

    std::array<double, outputChunkFrames> positions;
    const auto n = a.heads.readSteady(a.left, a.right, a.capacityFrames, static_cast<std::uint32_t>(frames),
                                      heardLeft, heardRight, positions.data());
    if (n == 0)
        return 0;

    a.writer.setCurrentRate(rate);
    if (a.playbackEnabled)
        a.resetCounter += n;
    const bool recording = a.recorder.state() == RecordState::Recording;
    a.recorder.passSteadyFrames(n);
    a.recordEnabled = a.recorder.armed();
    a.writer.setWriteActive(recording);
    if (!recording)
    {
        a.writer.clearWritten();
        return n;
    }
    const bool ownInput = io.recordInputLeft != nullptr && io.recordInputRight != nullptr;
    const double* inLeft = (ownInput ? io.recordInputLeft : io.inputLeft) + i;
    const double* inRight = (ownInput ? io.recordInputRight : io.inputRight) + i;
    const double keep = a.recorder.keepGainSetting();
    const double fresh = a.recorder.newGainSetting();
    const double keepFilterHz = a.keepFilterHz;
    const bool keepFilterOn = keepFilterHz > 0.0 && std::isfinite(keepFilterHz);
    const bool changed = keep != 1.0 || fresh != 0.0 || keepFilterOn;
    a.writer.writeSteady(positions.data(), head.rate, inLeft, inRight, n, keep, fresh, keepFilterHz, changed,
                         a.recorder.postRollSeconds(), a.sampleRate);
    return n;
}

// The frame's state machines, write head, play heads and notes: what the heads heard, before the output stage.
void Voice::renderFrame(const VoiceRenderIo& io, std::uint32_t i, const FrameControls& steady,
                        double& heardLeft, double& heardRight) noexcept
{
    AudioState& a = audio;
    if (i == 0 && a.stateChanged)
    {
        pushEvent(EngineEventKind::TransportChanged, 0);
        a.stateChanged = false;
    }
    const double positionBefore = a.heads.active().position;

    double rate = steady.rate;
    if (!steady.settled)
    {
        const double speedFactor = a.tapeStop.advance();
        rate = clampRate(a.rateSmoother.step() * speedFactor);
        a.recorder.setGains(std::clamp(a.keepGainSmoother.step(), 0.0, 1.0),
                            std::clamp(a.newGainSmoother.step(), 0.0, 1.0));
    }
    a.heads.setActiveRate(rate);
    a.writer.setCurrentRate(rate);
    if (a.playbackEnabled)
    {
        if (a.resetPeriod == 0)
            ++a.resetCounter;
        else
            stepReset(rate);
    }

    const RecordState stateBefore = a.recorder.state();
    const RecordFrameGains gains = a.recorder.step(rate);
    const RecordState stateAfter = a.recorder.state();
    a.recordEnabled = a.recorder.armed();
    const double postRollSeconds = a.recorder.postRollSeconds();
    if (stateBefore == RecordState::Idle && stateAfter == RecordState::Recording)
        a.writer.startRecording(rate, postRollSeconds, a.sampleRate);
    const bool finished = stateBefore != RecordState::Idle && stateAfter == RecordState::Idle;
    a.writer.setWriteActive(gains.state == RecordState::Recording);

    const bool ownInput = io.recordInputLeft != nullptr && io.recordInputRight != nullptr;
    const double inLeft = ownInput ? io.recordInputLeft[i] : io.inputLeft[i];
    const double inRight = ownInput ? io.recordInputRight[i] : io.inputRight[i];

    if (gains.stopped && stateAfter == RecordState::Finishing)
        pushEvent(EngineEventKind::RecordStopping, i);
    if (finished)
        pushEvent(EngineEventKind::RecordFinished, i);

    const double keepFilterHz = a.keepFilterHz;
    if (gains.stopped)
    {
        a.regionStart = a.loopStart;
        a.regionEnd = a.loopEnd;
        a.regionValid = true;
        a.writer.stopSetup(gains.reversed, positionBefore, postRollSeconds, a.sampleRate);
    }
    if (gains.state == RecordState::Finishing)
        a.writer.growEdge();
    const bool gapWritten = a.writer.writeGap(inLeft, inRight, gains.keepGain, gains.newGain, keepFilterHz);

    const double playPosition = a.heads.active().position;
    const double playRate = a.heads.active().rate;
    const bool audibleBefore = a.heads.audible();
    const PlayHeadTick heard = a.heads.tick(a.left, a.right, a.capacityFrames);
    a.writer.writeFrame(playPosition, playRate, inLeft, inRight, gains.keepGain, gains.newGain, keepFilterHz);
    if (gains.state == RecordState::Finishing && !gapWritten)
        a.writer.writeTail(inLeft, inRight, gains.keepGain, gains.newGain, keepFilterHz);

    if (a.notes.activeCount() == 0)
    {
        heardLeft = heard.left;
        heardRight = heard.right;
    }
    else
    {
        const NoteFrame notes = a.notes.render(
            rate, a.noteSettings,
            {a.left, a.right, a.capacityFrames, a.loopStart, a.loopEnd, a.sampleRate, a.heads.fadeFrames()});
        heardLeft = heard.left + notes.left;
        heardRight = heard.right + notes.right;
    }

    // Parking the heads back at the held position when a stop has faded out is not a wrap.
    const bool parked = audibleBefore && !a.heads.audible();
    const double positionAfter = a.heads.active().position;
    const bool wrapped = !parked && ((rate > 0.0 && positionBefore > positionAfter + 0.5) ||
                                     (rate < 0.0 && positionAfter > positionBefore + 0.5));
    if (wrapped)
    {
        if (stateBefore == RecordState::Recording)
        {
            a.writer.enableMirror();
            a.recorder.endFadeIn();
        }
        published.wrapCount.fetch_add(1, relaxed);
        pushEvent(EngineEventKind::LoopWrapped, i);
    }
    if (gains.state == RecordState::Recording)
    {
        // A frame that keeps everything and adds nothing changed no frame, so it has nothing to mirror: a
        // pass at keep 1, new 0 leaves the whole buffer as it was, past the window end included.
        const bool keepFilterOn = keepFilterHz > 0.0 && std::isfinite(keepFilterHz);
        const bool changed = gains.keepGain != 1.0 || gains.newGain != 0.0 || keepFilterOn;
        a.writer.mirrorFrame(changed, postRollSeconds, a.sampleRate);
    }
    if (finished)
        a.writer.clearMirror();
}

void Voice::writeBlockDebugLine(std::uint32_t frames) noexcept
{
    AudioState& a = audio;
    if (!headDebugEnabled() || !(a.sampleRate > 0.0))
        return;
    const std::uint64_t end = a.clock + frames;
    if (a.nextDebugFrame != 0 && end < a.nextDebugFrame)
        return;
    const PlayHead& active = a.heads.active();
    const PlayHead& inactive = a.heads.inactive();
    std::fprintf(stderr,
                 "[HEADDBG voice=%u t=%.3fs req=%d aud=%d fullStop=%d recEn=%d recState=%d loop=[%u,%u) "
                 "active{phase=%.2f rate=%.4f state=%s} inactive{phase=%.2f rate=%.4f state=%s}\n",
                 a.voiceIndex, end / a.sampleRate, a.heads.playRequested() ? 1 : 0, a.heads.audible() ? 1 : 0,
                 a.heads.fullStop() ? 1 : 0, a.recordEnabled ? 1 : 0, static_cast<int>(a.recorder.state()),
                 a.loopStart, a.loopEnd, active.position, active.rate, playHeadStateName(active.state),
                 inactive.position, inactive.rate, playHeadStateName(inactive.state));
    a.nextDebugFrame =
        end + std::max<std::uint64_t>(
                  1, static_cast<std::uint64_t>(std::llround(debugIntervalSeconds * a.sampleRate)));
}

// ---------------------------------------------------------------------------------------------------------------
// Publication and getters

void Voice::publish() noexcept
{
    const AudioState& a = audio;
    Published& p = published;
    p.configured.store(a.configured, relaxed);
    p.sampleRate.store(a.sampleRate, relaxed);
    p.capacityFrames.store(a.capacityFrames, relaxed);
    p.loopStart.store(a.loopStart, relaxed);
    p.loopEnd.store(a.loopEnd, relaxed);
    p.recordedStart.store(a.writer.recorded.start, relaxed);
    p.recordedEnd.store(a.writer.recorded.end, relaxed);
    p.regionValid.store(a.regionValid, relaxed);
    p.regionStart.store(a.regionStart, relaxed);
    p.regionEnd.store(a.regionEnd, relaxed);
    p.activeRate.store(a.heads.active().rate, relaxed);
    p.volumeCurrent.store(a.volumeSmoother.current, relaxed);
    p.panCurrent.store(a.panSmoother.current, relaxed);
    p.volumeGain.store(a.volumeSmoother.target, relaxed);
    p.pan.store(a.panSmoother.target, relaxed);
    p.sourceRateRatio.store(a.sourceRateRatio, relaxed);
    // What a caller requested reads back until the audio thread has taken it.
    if (!tryLockInbox())
        return;
    if (inbox.playbackStamp == 0)
        p.playbackEnabled.store(a.playbackEnabled, relaxed);
    if (inbox.recordStamp == 0)
        p.recordEnabled.store(a.recordEnabled, relaxed);
    if (inbox.jumpStamp == 0)
    {
        p.activePosition.store(a.heads.active().position, relaxed);
        p.publishedPosition.store(a.heads.publishedPosition(), relaxed);
    }
    unlockInbox();
}

void Voice::publishSnapshots() noexcept
{
    const AudioState& a = audio;
    const double length = static_cast<double>(a.loopEnd) - a.loopStart;
    const double frameRate = a.sampleRate * a.sourceRateRatio;
    std::uint32_t count = 0;
    auto put = [&](std::uint8_t source, std::uint8_t state, double position, double rate, double gain,
                   std::uint8_t note, bool releasing)
    {
        PublishedSnapshot& out = snapshots[count++];
        const double u = length > 0.0 ? (position - a.loopStart) / length : 0.0;
        out.source.store(source, relaxed);
        out.state.store(state, relaxed);
        out.positionSeconds.store(frameRate > 0.0 ? position / frameRate : 0.0, relaxed);
        out.phase.store(u - std::floor(u), relaxed);
        out.rate.store(rate, relaxed);
        out.gain.store(gain, relaxed);
        out.note.store(note, relaxed);
        out.releasing.store(releasing, relaxed);
    };
    auto putHead = [&](std::uint8_t source, const PlayHead& head)
    {
        put(source, static_cast<std::uint8_t>(head.state), head.position, head.rate,
            head.state != PlayHeadState::Stopped ? 1.0 : 0.0, 0, head.state == PlayHeadState::FadeOut);
    };

    // Sequence lock: odd while writing; readers retry, the audio thread never waits.
    // The acquire keeps the stores below from moving above the increment.
    snapshotSequence.fetch_add(1, std::memory_order_acquire);
    putHead(PlayHeadSnapshot::sourceActiveHead, a.heads.active());
    putHead(PlayHeadSnapshot::sourceInactiveHead, a.heads.inactive());
    for (std::uint32_t i = 0; i < a.notes.activeCount(); ++i)
    {
        const NoteSlot& note = a.notes.activeSlot(i);
        put(PlayHeadSnapshot::sourceNote, note.snapshotState(), note.position,
            clampRate(a.heads.active().rate * note.pitchRatio), note.level, note.note,
            note.stage == NoteSlot::release);
    }
    snapshotCount.store(count, relaxed);
    snapshotSequence.fetch_add(1, std::memory_order_release);
}

std::uint32_t Voice::getPlayHeadSnapshots(PlayHeadSnapshot* out, std::uint32_t capacity) const noexcept
{
    if (out == nullptr)
        return 0;
    for (;;)
    {
        const std::uint64_t before = snapshotSequence.load(std::memory_order_acquire);
        if (before % 2 != 0)
            continue;
        // Acquire loads keep the final sequence load below them.
        constexpr auto acquire = std::memory_order_acquire;
        const std::uint32_t count = std::min(snapshotCount.load(acquire), capacity);
        for (std::uint32_t i = 0; i < count; ++i)
        {
            const PublishedSnapshot& in = snapshots[i];
            out[i].source = in.source.load(acquire);
            out[i].state = in.state.load(acquire);
            out[i].positionSeconds = in.positionSeconds.load(acquire);
            out[i].phase = in.phase.load(acquire);
            out[i].rate = in.rate.load(acquire);
            out[i].gain = in.gain.load(acquire);
            out[i].note = in.note.load(acquire);
            out[i].releasing = in.releasing.load(acquire);
        }
        if (snapshotSequence.load(relaxed) == before)
            return count;
    }
}

double Voice::getLoopFrameRate() const noexcept
{
    return published.sampleRate.load(relaxed) * published.sourceRateRatio.load(relaxed);
}

double Voice::getPublishedPositionSeconds() const noexcept
{
    const double rate = getLoopFrameRate();
    return rate > 0.0 ? published.publishedPosition.load(relaxed) / rate : 0.0;
}

double Voice::getActivePositionSeconds() const noexcept
{
    const double rate = getLoopFrameRate();
    return rate > 0.0 ? published.activePosition.load(relaxed) / rate : 0.0;
}

std::uint64_t Voice::getWrapCount() const noexcept
{
    return published.wrapCount.load(relaxed);
}

bool Voice::isConfigured() const noexcept
{
    return published.configured.load(relaxed);
}

bool Voice::isPlaybackEnabled() const noexcept
{
    return published.playbackEnabled.load(relaxed);
}

bool Voice::isRecordEnabled() const noexcept
{
    return published.recordEnabled.load(relaxed);
}

std::uint32_t Voice::getCapacityFrames() const noexcept
{
    return published.capacityFrames.load(relaxed);
}

std::uint32_t Voice::getLoopStart() const noexcept
{
    return published.loopStart.load(relaxed);
}

std::uint32_t Voice::getLoopEnd() const noexcept
{
    return published.loopEnd.load(relaxed);
}

std::uint32_t Voice::getRecordedStart() const noexcept
{
    return published.recordedStart.load(relaxed);
}

std::uint32_t Voice::getRecordedEnd() const noexcept
{
    return published.recordedEnd.load(relaxed);
}

bool Voice::isRegionValid() const noexcept
{
    return published.regionValid.load(relaxed);
}

std::uint32_t Voice::getRegionStart() const noexcept
{
    return published.regionStart.load(relaxed);
}

std::uint32_t Voice::getRegionEnd() const noexcept
{
    return published.regionEnd.load(relaxed);
}

double Voice::getSourceRateRatio() const noexcept
{
    return published.sourceRateRatio.load(relaxed);
}

double Voice::getActiveRate() const noexcept
{
    return published.activeRate.load(relaxed);
}

double Voice::getVolumeCurrent() const noexcept
{
    return published.volumeCurrent.load(relaxed);
}

double Voice::getVolumeGain() const noexcept
{
    return published.volumeGain.load(relaxed);
}

double Voice::getPanCurrent() const noexcept
{
    return published.panCurrent.load(relaxed);
}

double Voice::getPan() const noexcept
{
    return published.pan.load(relaxed);
}
} // namespace vorl
