#include "engine/Voice.h"

#include "engine/FramePosition.h"
#include "engine/RecordController.h"
#include "engine/RecordWriteHead.h"
#include "engine/SafeClamp.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <utility>

namespace vorl
{
namespace
{
constexpr auto relaxed = std::memory_order_relaxed;
constexpr double debugIntervalSeconds = 0.25;
// A steady run keeps this many frames of the window between where the play head starts and where it could
// arrive, so the trailing write head never reaches frames the play head has yet to read in the run.
constexpr double steadyWindowMargin = 16.0;
// The shortest a wrap's crossfade gets: the fade every take starts and ends with, so a take's edges already
// carry a splice that long. The record fade setting is no measure of it, as it follows the loop's fade. A
// loaded or imported loop is held to the same: its edges come from a take, or its continuation lies past them.
constexpr double shortestWrapFadeSeconds = RecordController::fadeSeconds;

// Frames of audio past the edge that a head moving at rate crosses. The recorded range holds every frame a
// take, its tail, an overdub, an import's continuation or a loaded state put there, so it needs no field of its
// own and the saved state stays as it is.
double framesPastEdge(const RecordedRange& recorded, std::uint32_t loopStart, std::uint32_t loopEnd,
                      double rate) noexcept
{
    if (rate >= 0.0)
        return recorded.end > loopEnd ? static_cast<double>(recorded.end - loopEnd) : 0.0;
    return recorded.start < loopStart ? static_cast<double>(loopStart - recorded.start) : 0.0;
}

// A silent loop's recorded range: its window, and on either side the silence a take begun on that edge fades in
// from, as far as a wrap's shortest fade reads at rate 1. An overdub keeps that silence under its own layer, so a
// wrap leaving the take's faded edge does not land on the loop's continuation at full level.
RecordedRange silentLoopRange(std::uint32_t loopStart, std::uint32_t loopEnd, std::uint32_t capacity,
                              double sampleRate) noexcept
{
    const auto preRoll = static_cast<std::uint32_t>(std::ceil(shortestWrapFadeSeconds * sampleRate));
    return {loopStart - std::min(loopStart, preRoll), loopEnd + std::min(preRoll, capacity - loopEnd)};
}
} // namespace

Voice::Voice() noexcept
{
    resetToDefaults();
    VoiceDebugTrace::startPrinter();
}

void Voice::resetToDefaults() noexcept
{
    std::construct_at(&audio);
    requests.reset();
    publication.values.wrapCount.store(0, relaxed);
    publish();
    publishSnapshots();
    publishWrite();
}

// ---------------------------------------------------------------------------------------------------------------
// Requests from any thread

void Voice::setPlaybackEnabled(bool on) noexcept
{
    requests.requestPlayback(on, [&] { publication.values.playbackEnabled.store(on, relaxed); });
}

void Voice::setRecordEnabled(bool on) noexcept
{
    requests.requestRecord(on, [&] { publication.values.recordEnabled.store(on, relaxed); });
}

void Voice::requestJump(double framePosition, double rate) noexcept
{
    VoicePublication::Values& p = publication.values;
    const double wrapped = wrapIntoBuffer(framePosition, p.capacityFrames.load(relaxed));
    requests.requestJump(framePosition, rate,
                         [&]
                         {
                             p.activePosition.store(wrapped, relaxed);
                             p.publishedPosition.store(wrapped, relaxed);
                         });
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
    const VoicePublication::Values& p = publication.values;
    if (!p.configured.load(relaxed) || !(p.sampleRate.load(relaxed) > 0.0))
        return EngineStatus::invalid_state;
    if (!std::isfinite(fraction) || fraction < 0.0 || fraction > 1.0)
        return EngineStatus::invalid_argument;
    const double start = p.loopStart.load(relaxed);
    const double end = p.loopEnd.load(relaxed);
    if (!(start < end))
        return EngineStatus::invalid_state;
    requestJump(start + fraction * (end - start), p.activeRate.load(relaxed));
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
// Taking requests on the audio thread

void Voice::takeRequests() noexcept
{
    const VoiceRequests::Taken taken = requests.take(audio.playbackEnabled, audio.recordEnabled);
    if (taken.count == 0)
        return;
    for (int i = 0; i < taken.count; ++i)
    {
        switch (taken.order[i])
        {
        case VoiceRequests::Kind::playback:
            // An even number of changes came back to where it started: replay one off-and-on.
            if (taken.playbackChanges > 0 && taken.playbackChanges % 2 == 0)
                applyPlayback(!taken.playbackValue);
            applyPlayback(taken.playbackValue);
            break;
        case VoiceRequests::Kind::record:
            if (taken.recordChanges > 0 && taken.recordChanges % 2 == 0)
                applyRecord(!taken.recordValue);
            applyRecord(taken.recordValue);
            break;
        case VoiceRequests::Kind::jump: applyJump(taken.jumpTarget, taken.jumpRate); break;
        }
    }
    publish();
}

void Voice::applyPlayback(bool on) noexcept
{
    VoiceState& a = audio;
    if (headDebugEnabled())
    {
        VoiceDebugRecord record = traceRecord(VoiceDebugRecord::Kind::playbackSwitch);
        record.on = on;
        record.previous = a.playbackEnabled;
        VoiceDebugTrace::record(record);
    }
    const bool old = a.playbackEnabled;
    a.playbackEnabled = on;
    a.heads.setPlaybackEnabled(on);
    if (on == old)
        return;
    if (on)
        a.reset.restart();
    a.tapeStop.playbackSwitched(on, a.fadeSeconds, a.sampleRate);
    a.stateChanged = true;
}

void Voice::applyRecord(bool on) noexcept
{
    VoiceState& a = audio;
    if (headDebugEnabled())
    {
        VoiceDebugRecord record = traceRecord(VoiceDebugRecord::Kind::recordSwitch);
        record.on = on;
        record.previous = a.recordEnabled;
        record.recordState = static_cast<std::uint8_t>(a.record.recorder.state());
        VoiceDebugTrace::record(record);
    }
    const bool old = a.recordEnabled;
    a.recordEnabled = on;
    RecordController& recorder = a.record.recorder;
    recorder.switchArmed(on);
    // A take that still has its stop to come keeps what its stop reads (the last frame it wrote).
    if (on && !old && !recorder.isStopOwed())
        a.record.writer.clearMirror();
    if (on != old)
        a.stateChanged = true;
}

void Voice::applyJump(double framePosition, double rate) noexcept
{
    const double clamped = VoiceValues::clampRate(rate);
    audio.record.writer.setCurrentRate(clamped);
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

    VoiceState& a = audio;
    a.sampleRate = config.sampleRate;
    a.left = config.left;
    a.right = config.right;
    a.capacityFrames = config.capacityFrames;
    a.loopStart = config.windowStartFrame;
    a.loopEnd = config.windowEndFrame;
    a.regionValid = false;
    a.regionStart = a.loopStart;
    a.regionEnd = a.loopEnd;
    publication.values.wrapCount.store(0, relaxed);
    a.nextDebugFrame = 0;
    a.voiceIndex = config.voiceIndex;
    a.notes.seed(a.voiceIndex);

    const double fade =
        clampOrDefault(config.fadeSeconds, 0.0, maxFadeSeconds, VoiceValues::defaultFadeSeconds);
    a.fadeSeconds = fade;
    a.heads.setup(a.capacityFrames, a.loopStart, a.loopEnd, a.sampleRate, fade);
    a.record.configure(a.left, a.right, a.capacityFrames, a.loopStart, a.loopEnd, a.sampleRate);
    a.silentBeforeTake = config.contents == LoopBufferContents::silent;
    if (a.silentBeforeTake)
        a.record.writer.recorded = silentLoopRange(a.loopStart, a.loopEnd, a.capacityFrames, a.sampleRate);
    a.record.writer.setFadeFrames(a.heads.fadeFrames());

    a.rateSmoother.reset(1.0);
    a.userRate = 1.0;
    a.sourceRateRatio = 1.0;
    a.reset.counter = 0;
    a.reset.nextFrame = 0;
    a.tapeStop.reset();
    values().applyNoteSettings(a.noteSettings);
    if (a.playbackEnabled)
        a.reset.restart();

    a.notes.releaseAll();
    a.notes.forgetLastPosition(a.loopStart);
    a.output.prepare(a.sampleRate);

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
    VoiceState& a = audio;
    if (!a.configured)
        return EngineStatus::invalid_state;
    if (startFrame >= endFrame || endFrame > a.capacityFrames)
        return EngineStatus::invalid_argument;
    takeRequests();

    RecordWriteHead& writer = a.record.writer;
    a.loopStart = startFrame;
    a.loopEnd = endFrame;
    writer.clearMirror();
    a.heads.setWindow(startFrame, endFrame);
    writer.setWindow(startFrame, endFrame);
    a.notes.wrapIntoWindow(a.loopStart, a.loopEnd);

    // While a stop fades, the place playback starts again is the held position, not the fading head's.
    const PlayHead& head = a.heads.active();
    const bool stopFading = a.heads.audible() && !a.heads.playRequested();
    const double position = a.heads.publishedPosition();
    // Judged in the head's direction of travel: a backwards head on the window's end is where a reverse wrap
    // puts one, inside; on its start it would cross at once.
    const bool outside = wrapIntoTravel(position, a.loopStart, a.loopEnd, head.rate) != position;
    const bool forceCut = outside && (stopFading || head.state != PlayHeadState::FadeOut);
    if (headDebugEnabled())
    {
        VoiceDebugRecord record = traceRecord(VoiceDebugRecord::Kind::windowSet);
        record.loopStart = a.loopStart;
        record.loopEnd = a.loopEnd;
        record.active = head;
        record.outside = outside;
        record.forceCut = forceCut;
        VoiceDebugTrace::record(record);
    }
    if (forceCut)
    {
        const double rate = head.rate;
        applyJump(wrapIntoWindow(position, a.loopStart, a.loopEnd), rate);
        // A cut while the stop fades moves no head, so the tail has nothing new to follow, unless a play waits
        // for the next frame: it starts where the cut holds the loop, and the tail follows it there.
        if (a.record.recorder.state() == RecordState::Finishing)
        {
            if (!stopFading)
                writer.restartTail(rate < 0.0, a.heads.active().position);
            else if (a.heads.startWaits())
                writer.restartTail(rate < 0.0,
                                   wrapIntoTravel(a.heads.publishedPosition(), a.loopStart, a.loopEnd, rate));
        }
    }

    RecordedRange& recorded = writer.recorded;
    // A silent loop that holds no take holds nothing but its window: a wrap of its first take must not take the
    // silence of an earlier, wider window for audio past its edge. Buffers that may hold audio keep their range.
    if (a.silentBeforeTake && !a.regionValid && a.record.recorder.state() == RecordState::Idle)
        recorded = silentLoopRange(a.loopStart, a.loopEnd, a.capacityFrames, a.sampleRate);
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
    VoiceState& a = audio;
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
    VoiceState& a = audio;
    if (!a.configured)
        return EngineStatus::invalid_state;
    if (frameCount == 0 || frameCount > a.capacityFrames)
        return EngineStatus::invalid_argument;
    takeRequests();
    placeLoadedAudio(frameCount);
    return EngineStatus::ok;
}

EngineStatus Voice::setLoadedRecordedRange(std::uint32_t start, std::uint32_t end, std::uint32_t regionStart,
                                           std::uint32_t regionEnd) noexcept
{
    VoiceState& a = audio;
    if (!a.configured)
        return EngineStatus::invalid_state;
    if (start >= end || end > a.capacityFrames || regionStart >= regionEnd || regionStart < start ||
        regionEnd > end)
        return EngineStatus::invalid_argument;
    a.record.writer.recorded = {start, end};
    a.regionStart = regionStart;
    a.regionEnd = regionEnd;
    publish();
    return EngineStatus::ok;
}

void Voice::placeLoadedAudio(std::uint32_t frameCount) noexcept
{
    VoiceState& a = audio;
    RecordWriteHead& writer = a.record.writer;
    writer.pendingSilence.cancel();
    writer.written.noteEverything();
    a.loopStart = 0;
    a.loopEnd = frameCount;
    writer.recorded = {0, frameCount};
    a.regionValid = true;
    a.regionStart = 0;
    a.regionEnd = frameCount;
    publication.values.wrapCount.store(0, relaxed);
    writer.resetTail(frameCount);
    a.notes.releaseAll();
    a.notes.forgetLastPosition(0.0);
    a.heads.setWindow(0, frameCount);
    writer.setWindow(0, frameCount);
    const double rate = a.heads.active().rate;
    applyJump(rate < 0.0 ? frameCount : 0.0, rate);
    publish();
    publishSnapshots();
    publishWrite();
}

EngineStatus Voice::clearAudio() noexcept
{
    VoiceState& a = audio;
    if (!a.configured)
        return EngineStatus::invalid_state;
    takeRequests();
    // Zeroing the whole buffers here would take milliseconds: render zeroes them a share a block, the window
    // first, and is silent meanwhile.
    a.record.writer.pendingSilence.start(a.left, a.right, a.capacityFrames, a.loopStart);
    publishWrite();
    a.record.writer.written.noteEverything();
    a.record.writer.recorded = silentLoopRange(a.loopStart, a.loopEnd, a.capacityFrames, a.sampleRate);
    a.silentBeforeTake = true;
    a.regionValid = false;
    a.regionStart = a.loopStart;
    a.regionEnd = a.loopEnd;
    publication.values.wrapCount.store(0, relaxed);
    a.record.writer.resetTail(a.loopEnd);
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
    const VoiceState& a = audio;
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

// ---------------------------------------------------------------------------------------------------------------
// Render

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
    const bool writingBefore = audio.record.writesBuffers();
    zeroClearShare(io.numFrames);
    if (audio.silentBlock)
        renderSilent(io);
    else
        renderSounding(io);
    traceBlock(io.numFrames);
    audio.clock += io.numFrames;
    publish();
    publishSnapshots();
    if (writingBefore || audio.record.writesBuffers())
        publishWrite();
    return EngineStatus::ok;
}

// A clear's next share of zeroing. The whole buffers count as written until the last share, so that a copy made
// beside audio starts again and ends after it.
void Voice::zeroClearShare(std::uint32_t blockFrames) noexcept
{
    RecordWriteHead& writer = audio.record.writer;
    if (!writer.pendingSilence.pending())
        return;
    writer.written.noteEverything();
    writer.pendingSilence.zeroShare(std::uint64_t{blockFrames} * shareFramesPerBlockFrame);
}

EngineStatus Voice::finishClear() noexcept
{
    if (!audio.configured)
        return EngineStatus::invalid_state;
    advanceClear(std::numeric_limits<std::uint64_t>::max());
    return EngineStatus::ok;
}

bool Voice::advanceClear(std::uint64_t maxFrames) noexcept
{
    RecordWriteHead& writer = audio.record.writer;
    if (!audio.configured || !writer.pendingSilence.pending())
        return false;
    writer.pendingSilence.zeroShare(maxFrames);
    writer.written.noteEverything();
    publishWrite();
    return true;
}

// Heads parked, no note, nothing recorded or finishing, tape and post filters rung out: the voice would put
// out zeros for the whole block. A stage that is still fading out keeps the voice out of here.
bool Voice::isSilent() const noexcept
{
    const VoiceState& a = audio;
    const VoiceRecordPath& record = a.record;
    return !a.playbackEnabled && !a.heads.audible() && a.notes.activeCount() == 0 &&
           record.recorder.state() == RecordState::Idle && !record.recorder.armed() &&
           !record.writer.gapPending() && a.output.atRest();
}

// A silent voice's block: zeros out, and its controls move on as renderFrame would move them, so the next
// sounding block starts where it would have.
void Voice::renderSilent(const VoiceRenderIo& io) noexcept
{
    VoiceState& a = audio;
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
        const double rate = VoiceValues::clampRate(a.rateSmoother.step() * a.tapeStop.advance());
        a.heads.setActiveRate(rate);
        a.record.writer.setCurrentRate(rate);
        if (settled)
            break;
    }
    a.record.passSilence(frames);
    a.recordEnabled = a.record.recorder.armed();
    a.output.passSilence(frames);
    std::fill_n(io.outputLeft, frames, 0.0);
    std::fill_n(io.outputRight, frames, 0.0);
}

// A sounding block in chunks: the frame stage (state machines, heads, write head, notes) into stack arrays,
// then the output stage over the chunk.
void Voice::renderSounding(const VoiceRenderIo& io) noexcept
{
    VoiceState& a = audio;
    std::array<double, outputChunkFrames> left;
    std::array<double, outputChunkFrames> right;
    // Nothing inside a block starts a rate, tape-stop or record gain ramp, so controls settled at its start
    // stay settled: one step gives every frame's values.
    FrameControls steady;
    steady.settled = !a.tapeStop.isRamping() && !isRamping(a.rateSmoother) && !a.record.gainsRamping();
    if (steady.settled)
    {
        const double speedFactor = a.tapeStop.advance();
        steady.rate = VoiceValues::clampRate(a.rateSmoother.step() * speedFactor);
        a.record.stepGains();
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
        // Frames a clear has yet to zero may hold the old audio: until none is left, the heads are not heard.
        if (a.record.writer.pendingSilence.pending())
        {
            std::fill_n(left.data(), frames, 0.0);
            std::fill_n(right.data(), frames, 0.0);
        }
        a.output.process(left.data(), right.data(), io.outputLeft + offset, io.outputRight + offset, frames);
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
    VoiceState& a = audio;
    VoiceRecordPath& record = a.record;
    if ((i == 0 && a.stateChanged) || !a.heads.steady() || a.notes.activeCount() != 0 ||
        record.writer.gapPending() || a.left == nullptr || a.right == nullptr || a.capacityFrames == 0)
        return 0;
    const PlayHead& head = a.heads.active();
    if (std::clamp(rate, -PlayHeadPair::maxRate, PlayHeadPair::maxRate) != head.rate)
        return 0;
    const std::uint32_t start = record.writer.windowStart();
    const std::uint32_t end = record.writer.windowEnd();
    if (start != a.heads.loopStart() || end != a.heads.loopEnd() || !(head.position >= start) ||
        !(head.position < end))
        return 0;

    std::uint64_t frames = std::min<std::uint64_t>(maxFrames, record.recorder.steadyFrames());
    const double travel = std::max(std::abs(head.rate), 1.0);
    const double roomFrames = (static_cast<double>(end - start) - steadyWindowMargin) / travel;
    if (!(roomFrames >= 1.0))
        return 0;
    frames = std::min<std::uint64_t>(frames, static_cast<std::uint64_t>(roomFrames));
    if (a.playbackEnabled)
        frames = std::min<std::uint64_t>(frames, a.reset.framesBeforeNext()); // stop before a reset
    if (frames == 0)
        return 0;

    std::array<double, outputChunkFrames> positions;
    const auto n = a.heads.readSteady(a.left, a.right, a.capacityFrames, static_cast<std::uint32_t>(frames),
                                      heardLeft, heardRight, positions.data());
    if (n == 0)
        return 0;

    if (a.playbackEnabled)
        a.reset.passFrames(n);
    const bool ownInput = io.recordInputLeft != nullptr && io.recordInputRight != nullptr;
    const double* inLeft = (ownInput ? io.recordInputLeft : io.inputLeft) + i;
    const double* inRight = (ownInput ? io.recordInputRight : io.inputRight) + i;
    record.passSteadyRun(positions.data(), head.rate, rate, inLeft, inRight, n, a.sampleRate);
    a.recordEnabled = record.recorder.armed();
    return n;
}

// The frame's state machines, write head, play heads and notes: what the heads heard, before the output stage.
void Voice::renderFrame(const VoiceRenderIo& io, std::uint32_t i, const FrameControls& steady,
                        double& heardLeft, double& heardRight) noexcept
{
    VoiceState& a = audio;
    VoiceRecordPath& record = a.record;
    if (i == 0 && a.stateChanged)
    {
        pushEvent(EngineEventKind::TransportChanged, 0);
        a.stateChanged = false;
    }
    double rate = steady.rate;
    if (!steady.settled)
    {
        const double speedFactor = a.tapeStop.advance();
        rate = VoiceValues::clampRate(a.rateSmoother.step() * speedFactor);
        record.stepGains();
    }
    a.heads.setActiveRate(rate);
    record.writer.setCurrentRate(rate);
    // Where a start or jump lands depends on this frame's rate, and the write head follows the head as heard.
    a.heads.settle();
    const double positionBefore = a.heads.active().position;
    if (a.playbackEnabled && a.reset.step() && a.loopStart != a.loopEnd)
        applyJump(a.loopStart + a.noteSettings.resetToPercent / 100.0 * (a.loopEnd - a.loopStart), rate);

    RecordFrame recordFrame = record.step(rate, a.sampleRate, a.regionValid);
    a.recordEnabled = record.recorder.armed();

    const bool ownInput = io.recordInputLeft != nullptr && io.recordInputRight != nullptr;
    const double inLeft = ownInput ? io.recordInputLeft[i] : io.inputLeft[i];
    const double inRight = ownInput ? io.recordInputRight[i] : io.inputRight[i];

    if (recordFrame.gains.stopped && recordFrame.after == RecordState::Finishing)
        pushEvent(EngineEventKind::RecordStopping, i);
    if (recordFrame.finished)
        pushEvent(EngineEventKind::RecordFinished, i);
    if (recordFrame.gains.stopped)
    {
        a.regionStart = a.loopStart;
        a.regionEnd = a.loopEnd;
        a.regionValid = true;
    }
    record.writeBeforeHeads(recordFrame, positionBefore, inLeft, inRight, a.sampleRate);

    const double playPosition = a.heads.active().position;
    const double playRate = a.heads.active().rate;
    const bool audibleBefore = a.heads.audible();
    const PlayHeadTick heard = a.heads.tick(a.left, a.right, a.capacityFrames);
    if (heard.wrapped)
        a.heads.fitWrapFade(framesPastEdge(record.writer.recorded, a.loopStart, a.loopEnd, playRate),
                            shortestWrapFadeSeconds);
    record.writeWithHeads(recordFrame, playPosition, playRate, inLeft, inRight);

    if (a.notes.activeCount() == 0)
    {
        heardLeft = heard.left;
        heardRight = heard.right;
    }
    else
    {
        const RecordedRange& recorded = record.writer.recorded;
        const NoteFrame notes =
            a.notes.render(rate, a.noteSettings,
                           {a.left, a.right, a.capacityFrames, a.loopStart, a.loopEnd, a.sampleRate,
                            a.heads.fadeFrames(), framesPastEdge(recorded, a.loopStart, a.loopEnd, -1.0),
                            framesPastEdge(recorded, a.loopStart, a.loopEnd, 1.0), shortestWrapFadeSeconds});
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
        record.noteWrap(recordFrame);
        publication.values.wrapCount.fetch_add(1, relaxed);
        pushEvent(EngineEventKind::LoopWrapped, i);
    }
    record.endFrame(recordFrame, a.sampleRate);
}

// ---------------------------------------------------------------------------------------------------------------
// Head debug records

VoiceDebugRecord Voice::traceRecord(VoiceDebugRecord::Kind kind) const noexcept
{
    VoiceDebugRecord record;
    record.kind = kind;
    record.voice = audio.voiceIndex;
    record.seconds = audio.sampleRate > 0.0 ? audio.clock / audio.sampleRate : 0.0;
    return record;
}

void Voice::traceBlock(std::uint32_t frames) noexcept
{
    VoiceState& a = audio;
    if (!headDebugEnabled() || !(a.sampleRate > 0.0))
        return;
    const std::uint64_t end = a.clock + frames;
    if (a.nextDebugFrame != 0 && end < a.nextDebugFrame)
        return;
    VoiceDebugRecord record = traceRecord(VoiceDebugRecord::Kind::block);
    record.seconds = end / a.sampleRate;
    record.playRequested = a.heads.playRequested();
    record.audible = a.heads.audible();
    record.fullStop = a.heads.fullStop();
    record.recordEnabled = a.recordEnabled;
    record.recordState = static_cast<std::uint8_t>(a.record.recorder.state());
    record.loopStart = a.loopStart;
    record.loopEnd = a.loopEnd;
    record.active = a.heads.active();
    record.inactive = a.heads.inactive();
    VoiceDebugTrace::record(record);
    a.nextDebugFrame =
        end + std::max<std::uint64_t>(
                  1, static_cast<std::uint64_t>(std::llround(debugIntervalSeconds * a.sampleRate)));
}

// ---------------------------------------------------------------------------------------------------------------
// Publication and getters

void Voice::publish() noexcept
{
    const VoiceState& a = audio;
    VoicePublication::Values& p = publication.values;
    p.configured.store(a.configured, relaxed);
    p.sampleRate.store(a.sampleRate, relaxed);
    p.capacityFrames.store(a.capacityFrames, relaxed);
    p.loopStart.store(a.loopStart, relaxed);
    p.loopEnd.store(a.loopEnd, relaxed);
    p.recordedStart.store(a.record.writer.recorded.start, relaxed);
    p.recordedEnd.store(a.record.writer.recorded.end, relaxed);
    p.regionValid.store(a.regionValid, relaxed);
    p.regionStart.store(a.regionStart, relaxed);
    p.regionEnd.store(a.regionEnd, relaxed);
    p.activeRate.store(a.heads.active().rate, relaxed);
    p.volumeCurrent.store(a.output.volumeCurrent(), relaxed);
    p.panCurrent.store(a.output.panCurrent(), relaxed);
    p.volumeGain.store(a.output.volumeTarget(), relaxed);
    p.pan.store(a.output.panTarget(), relaxed);
    p.sourceRateRatio.store(a.sourceRateRatio, relaxed);
    // What a caller requested reads back until the audio thread has taken it.
    requests.withPending(
        [&](bool playbackPending, bool recordPending, bool jumpPending)
        {
            if (!playbackPending)
                p.playbackEnabled.store(a.playbackEnabled, relaxed);
            if (!recordPending)
                p.recordEnabled.store(a.recordEnabled, relaxed);
            if (!jumpPending)
            {
                p.activePosition.store(a.heads.active().position, relaxed);
                p.publishedPosition.store(a.heads.publishedPosition(), relaxed);
            }
        });
}

void Voice::publishSnapshots() noexcept
{
    const VoiceState& a = audio;
    publication.publishSnapshots(a.heads, a.notes, a.loopStart, a.loopEnd, a.sampleRate * a.sourceRateRatio,
                                 maxRate);
}

void Voice::publishWrite() noexcept
{
    publication.publishWrite(audio.record.writesBuffers());
}

std::uint32_t Voice::getPlayHeadSnapshots(PlayHeadSnapshot* out, std::uint32_t capacity) const noexcept
{
    return publication.readSnapshots(out, capacity);
}

double Voice::getLoopFrameRate() const noexcept
{
    return publication.values.sampleRate.load(relaxed) * publication.values.sourceRateRatio.load(relaxed);
}

double Voice::getPublishedPositionSeconds() const noexcept
{
    const double rate = getLoopFrameRate();
    return rate > 0.0 ? publication.values.publishedPosition.load(relaxed) / rate : 0.0;
}

double Voice::getActivePositionSeconds() const noexcept
{
    const double rate = getLoopFrameRate();
    return rate > 0.0 ? publication.values.activePosition.load(relaxed) / rate : 0.0;
}

LoopTakeSoFar Voice::getTakeSoFar() const noexcept
{
    const VoiceState& a = audio;
    const RecordController& recorder = a.record.recorder;
    const auto so = a.record.writer.takeSoFar(recorder.state() == RecordState::Recording);
    const double frameRate = a.sampleRate * a.sourceRateRatio;
    LoopTakeSoFar take;
    if (!so.open || !(frameRate > 0.0))
        return take;
    take.open = true;
    take.stopped = so.stopped;
    take.reversed = so.reversed;
    take.untilStopped = recorder.untilStopped();
    take.unbroken = so.unbroken;
    take.onsetSeconds = so.onset / frameRate;
    take.reachedSeconds = so.reached / frameRate;
    // The frames the outgoing head crosses at the shortest fade (PlayHeadPair::fitWrapFade), and the spline's two
    // beyond; never less than a take's stop holds its recorded range out past the window (VoiceRecordPath).
    const double travel = std::max(1.0, std::abs(a.heads.active().rate));
    take.wrapReachSeconds = (std::ceil(shortestWrapFadeSeconds * a.sampleRate * travel) + 2.0) / frameRate;
    return take;
}

WrittenFrames Voice::takeWrittenFrames() noexcept
{
    return std::exchange(audio.record.writer.written, WrittenFrames{});
}

FrameSpans Voice::takeWrittenSpans() noexcept
{
    return std::exchange(audio.record.writer.writtenSpans, FrameSpans{});
}

void Voice::noteWrittenFrames(std::uint32_t start, std::uint32_t end) noexcept
{
    if (start >= end)
        return;
    audio.record.writer.written.noteRange(start, end);
    // A copy that another copy's turns went past meanwhile tells from the epoch that it must start again.
    publishWrite();
}
} // namespace vorl
