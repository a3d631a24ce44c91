/*
 * Decides when loops start and stop recording and tells the engine. A press runs directly on the
 * thread that owns recording state or goes through a queue, and both paths meet in press(), which
 * lets one press per loop act in a block. A loop with an active threshold is parked in armedStarts
 * until startArmedRecordings() starts it. handleEngineEvents() has to run once for each rendered
 * block, because it advances the block count that press() and the truncation compare against, and
 * it hands the record chain to the next loop when the current one wraps.
 */
#include "processor/RecordingControl.h"

#include "engine/DefaultSampleRate.h"

#include "controls/ControlClamps.h"
#include "controls/RecordingRules.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

namespace vorl
{
namespace
{
constexpr double defaultRecordFadeSeconds = 0.1; // a loop without settings
constexpr std::uint64_t eventBatchSize = 64;
} // namespace

//======================================================================================================
// Entry points for every thread

bool RecordingControl::queueRecordRequest(RecordRequest::Kind kind, VoiceHandle loop)
{
    // Refused at once when it cannot succeed, so the caller hears of a loop that is gone.
    if (host.findLoop(loop) == nullptr)
        return false;
    return recordRequests.push({kind, loop});
}

// Readiness is checked here for the caller's answer and again in toggleRecordNow(), because a
// queued press may run after the engine has stopped being ready. The other three entry points
// follow the same pattern.
bool RecordingControl::toggleRecord(VoiceHandle loop)
{
    if (!host.isEngineReady())
        return false;
    if (!host.ownsRecordingState())
        return queueRecordRequest(RecordRequest::Kind::toggle, loop);
    return press({RecordRequest::Kind::toggle, loop});
}

bool RecordingControl::startRecording(VoiceHandle loop)
{
    if (!host.isEngineReady())
        return false;
    if (!host.ownsRecordingState())
        return queueRecordRequest(RecordRequest::Kind::start, loop);
    return press({RecordRequest::Kind::start, loop});
}

bool RecordingControl::finishRecording(VoiceHandle loop)
{
    if (!host.isEngineReady())
        return false;
    if (!host.ownsRecordingState())
        return queueRecordRequest(RecordRequest::Kind::finish, loop);
    return press({RecordRequest::Kind::finish, loop});
}

bool RecordingControl::stopRecording(VoiceHandle loop)
{
    if (!host.isEngineReady())
        return false;
    if (!host.ownsRecordingState())
        return queueRecordRequest(RecordRequest::Kind::stop, loop);
    return press({RecordRequest::Kind::stop, loop});
}

void RecordingControl::applyQueuedRecordRequests()
{
    // The presses that waited for this block come first, in their order; one may wait again behind another.
    std::array<RecordRequest, RecordRequestQueue::capacity> waited;
    // The count is zeroed and the entries are copied out before any press runs, because press()
    // may append to waitingPresses again. With two presses waiting for one loop, the first acts
    // and the second is stored back in slot 0, which would otherwise overwrite the list being
    // walked.
    const std::size_t waitedCount = std::exchange(waitingPressCount, 0);
    std::copy_n(waitingPresses.begin(), waitedCount, waited.begin());
    for (std::size_t i = 0; i < waitedCount; ++i)
        press(waited[i]);
    recordRequests.drain([this](const RecordRequest& request) { press(request); });
}

bool RecordingControl::press(RecordRequest request)
{
    if (host.onAudioThread())
    {
        // If the loop's last press was noted at count 7 and the count is still 7, the engine has
        // not rendered it yet and this press waits. After handleEngineEvents() raises the count to
        // 8, the waiting press acts in the next block.
        const auto* last = lastPresses.find(voiceHandleKey(request.loop));
        if (last != nullptr && *last == renderedBlocks)
        {
            // Refused rather than kept for ever when presses come faster than blocks for long.
            if (waitingPressCount == waitingPresses.size())
                return false;
            waitingPresses[waitingPressCount++] = request;
            // True means the press was accepted for a later block; its own result is not reported
            // to the caller.
            return true;
        }
    }
    // Noted before it is carried out, so a press whose action fails still uses up the loop's turn
    // for this block.
    notePress(request.loop);
    return carryOut(request);
}

void RecordingControl::notePress(VoiceHandle loop)
{
    // A loop that is gone keeps no entry (forgetRecordingStateOf took its last).
    if (host.findLoop(loop) != nullptr)
        lastPresses.insertOrAssign(voiceHandleKey(loop), renderedBlocks);
}

bool RecordingControl::carryOut(const RecordRequest& request)
{
    switch (request.kind)
    {
    case RecordRequest::Kind::toggle: return toggleRecordNow(request.loop);
    case RecordRequest::Kind::start: return startRecordingNow(request.loop);
    case RecordRequest::Kind::finish: return finishRecordingNow(request.loop);
    case RecordRequest::Kind::stop: return stopRecordingNow(request.loop);
    }
    return false;
}

//======================================================================================================
// Settings. The thread that owns recording state decides with the values in force: the published copies lag
// by up to a publication interval, and pending requests are merged before queued record requests run.

bool RecordingControl::isRecordThresholdActive() const
{
    // The qualifier is needed: inside the class the plain name would find this member function
    // instead of the free one.
    return vorl::isRecordThresholdActive(host.recordThresholdInForceDb());
}

double RecordingControl::getRecordThresholdGain() const
{
    return vorl::recordThresholdGain(host.recordThresholdInForceDb());
}

//======================================================================================================
// Decisions, on the thread that owns recording state

void RecordingControl::setArmed(VoiceHandle loop, bool armed)
{
    auto* record = host.findLoop(loop);
    // An unchanged mark returns early, so the host is told of a settings change only when the mark
    // really flips.
    if (record == nullptr || record->armed == armed)
        return;
    record->armed = armed;
    host.noteSettingsChanged();
}

// Without an onset, autoTruncateOnStop() leaves the loop's window alone, so erasing it also
// cancels the trim.
void RecordingControl::eraseOnset(VoiceHandle loop)
{
    recordOnsets.erase(voiceHandleKey(loop));
}

// One press does one of three things, tested in this order: it disarms a loop that is waiting for
// the threshold, finishes a loop that is recording, or starts or arms an idle one. Disarming comes
// first, so a second press on a waiting loop takes the first one back.
bool RecordingControl::toggleRecordNow(VoiceHandle loop)
{
    if (!host.isEngineReady())
        return false;
    if (cancelArmedChainStart(loop) || cancelArmedRecording(loop))
    {
        eraseOnset(loop);
        return true;
    }

    const bool chainOn = host.recordChainInForce();
    const auto state = engine.getLoopState(loop);
    if (state.status != EngineStatus::ok)
    {
        cancelArmedChainStart(loop);
        cancelArmedRecording(loop);
        // Without a readable loop state, the record-enabled query decides whether this press
        // finishes or starts a recording. If that fails too, nothing is started.
        const auto recording = engine.isRecordEnabled(loop);
        if (recording.status != EngineStatus::ok)
        {
            eraseOnset(loop);
            return false;
        }
        if (recording.value)
            return finishRecordingNow(loop);
        eraseOnset(loop);
        return chainOn ? startRecordChain(loop) : armRecording(loop);
    }

    if (state.isRecording)
    {
        if (chainOn)
        {
            // Finishing the chain's own loop by hand ends the chain, so a later wrap of that loop
            // does not start the next one.
            if (recordChain.active && recordChain.current && sameVoiceHandle(*recordChain.current, loop))
                resetRecordChain();
            cancelArmedChainStart(loop);
            cancelArmedRecording(loop);
            return finishRecordingNow(loop);
        }
        // The onset is erased after finishing, not before, because the truncation inside
        // finishRecordingNow() still reads it. The extra erase matters when the stop fails, since
        // finishRecordingNow() then returns with the onset in place.
        const bool finished = finishRecordingNow(loop);
        eraseOnset(loop);
        if (finished)
            cancelArmedRecording(loop);
        return finished;
    }

    if (chainOn)
    {
        eraseOnset(loop);
        return startRecordChain(loop);
    }
    if (armRecording(loop))
        return true;
    eraseOnset(loop);
    return false;
}

// With no active threshold the recording starts at once and the result is the engine's answer.
// Otherwise the loop is only entered in armedStarts, and true means it is waiting.
bool RecordingControl::armRecording(VoiceHandle loop)
{
    if (!isRecordThresholdActive())
    {
        setArmed(loop, false);
        if (startRecordingNow(loop))
            return true;
        eraseOnset(loop);
        return false;
    }
    // The table holds one entry per loop key, so a loop waits either on its own or for the chain,
    // not both. The mark is set only after the entry is stored, so a refused insert does not newly
    // mark the loop as armed.
    if (!armedStarts.insertOrAssign(voiceHandleKey(loop), {loop, ArmedStart::threshold}))
        return false;
    setArmed(loop, true);
    eraseOnset(loop);
    return true;
}

bool RecordingControl::startRecordChain(VoiceHandle loop)
{
    if (!host.isEngineReady() || !host.recordChainInForce() || host.findLoop(loop) == nullptr)
        return false;
    armedStarts.erase(voiceHandleKey(loop));
    eraseOnset(loop);
    // A new chain replaces the old one: the previous target and any other loop armed to lead a
    // chain are dropped before this loop takes the role.
    resetRecordChain();

    if (isRecordThresholdActive())
    {
        removeArmedStarts(ArmedStart::recordChain);
        if (!armedStarts.insertOrAssign(voiceHandleKey(loop), {loop, ArmedStart::recordChain}))
            return false;
        // recordChain stays inactive while the loop waits; startArmedRecordings() fills it in once
        // recording has really started.
        setArmed(loop, true);
        return true;
    }
    if (!startRecordingNow(loop))
        return false;
    recordChain = {true, loop};
    return true;
}

// Common path for presses, armed starts and the chain hand-over. The armed mark is cleared and the
// pass is configured first; the onset is then noted before the engine is told to record, so that
// its position and wrap count are those the take begins from.
bool RecordingControl::startRecordingNow(VoiceHandle loop)
{
    if (!host.isEngineReady())
        return false;
    setArmed(loop, false);
    if (!prepareRecordingPass(loop))
        return false;

    if (getRecordMode(loop) == RecordMode::loopLength)
    {
        eraseOnset(loop); // one-length recordings are never truncated
    }
    else
    {
        const auto wraps = engine.getLoopWrapCount(loop);
        const auto state = engine.getLoopState(loop);
        // The onset starts out invalid and stays so when a reading fails or the position is not
        // finite; the recording still goes ahead, but finishing it will not trim. A rate of 0
        // counts as not forward, which also rules out a trim.
        RecordOnset onset;
        if (wraps.status == EngineStatus::ok && state.status == EngineStatus::ok &&
            std::isfinite(state.positionSeconds))
            onset = {true, state.positionSeconds, wraps.count, state.currentRate > 0.0, renderedBlocks};
        recordOnsets.insertOrAssign(voiceHandleKey(loop), onset);
    }

    if (engine.applyTransportAction(loop, TransportAction::PlayAndRecord) == EngineStatus::ok)
        return true;
    eraseOnset(loop);
    return false;
}

// Sets the fade and the length mode before the transport action. If the engine refuses one of
// these settings, the pass is not started.
bool RecordingControl::prepareRecordingPass(VoiceHandle loop)
{
    const auto values = host.loopValuesInForce(loop);
    double fade = values ? values->fadeTimeSeconds : defaultRecordFadeSeconds;
    if (!(fade >= 0.0))
        fade = 0.0; // negative or NaN
    if (engine.setRecordFadeTime(loop, fade) != EngineStatus::ok)
        return false;

    if (getRecordMode(loop) == RecordMode::loopLength)
        return engine.setFreeLengthRecording(loop, false) == EngineStatus::ok &&
               engine.setRecordTargetFrames(loop, loopLengthFrames(loop)) == EngineStatus::ok;
    return engine.setFreeLengthRecording(loop, true) == EngineStatus::ok;
}

std::uint64_t RecordingControl::loopLengthFrames(VoiceHandle loop) const
{
    double rate = host.getEngineSampleRate();
    if (!(rate > 0.0))
        rate = host.loopCreationSampleRate();

    // Three sources, each overriding the one before: defaults, the loop's values, then the
    // engine's own state. If the values say 2 s but the engine reports a 1.5 s window, 1.5 s is
    // used, together with the engine's current rate.
    double length = newLoopLengthSeconds;
    double playRate = 1.0;
    if (const auto values = host.loopValuesInForce(loop))
    {
        length = values->loopLengthSeconds;
        playRate = values->playbackRate;
    }
    if (const auto state = engine.getLoopState(loop); state.status == EngineStatus::ok)
    {
        length = state.windowLengthSeconds;
        playRate = state.currentRate;
    }
    return recordingLengthFrames(length, playRate, rate);
}

RecordMode RecordingControl::getRecordMode(VoiceHandle loop) const
{
    const auto values = host.loopValuesInForce(loop);
    return values ? recordModeOf(values->recordMode) : RecordMode::free;
}

bool RecordingControl::finishRecordingNow(VoiceHandle loop)
{
    if (!host.isEngineReady())
        return false;
    // Read before stopping: the window and position the recording ended with.
    const auto state = engine.getLoopState(loop);
    const auto window = engine.getLoopWindowSeconds(loop);
    const auto wraps = engine.getLoopWrapCount(loop);
    // A refused stop returns before the trim and leaves the onset for the caller to keep or drop.
    if (engine.applyTransportAction(loop, TransportAction::StopRecording) != EngineStatus::ok)
        return false;
    // A reading that failed costs only the trim; the recording has been stopped and still counts
    // as finished.
    if (state.status == EngineStatus::ok && window.status == EngineStatus::ok &&
        wraps.status == EngineStatus::ok)
        autoTruncateOnStop(loop, state, window.start, window.end, wraps.count);
    eraseOnset(loop);
    return true;
}

// Shrinks the loop's window to the part that was recorded. Every early return leaves the window as
// it was, and true means that both the engine and the stored values have the new one.
bool RecordingControl::autoTruncateOnStop(VoiceHandle loop, const LoopState& state, double windowStart,
                                          double windowEnd, std::uint64_t wrapCount)
{
    // Only a loop's first take sets its length: an overdub keeps the window of the take it layers onto.
    if (!host.autoTruncationInForce() || state.holdsTake)
        return false;
    const auto* onset = recordOnsets.find(voiceHandleKey(loop));
    // A recording that wrapped or ran backwards wrote the whole window: nothing to trim. One the engine has not
    // rendered since it started (a start and a stop while no block ran) wrote nothing.
    if (onset == nullptr || !onset->valid || !onset->forward || wrapCount > onset->wrapCountAtStart ||
        onset->renderedBlocks == renderedBlocks)
        return false;
    if (!std::isfinite(state.positionSeconds) || !std::isfinite(onset->startPositionSeconds) ||
        !std::isfinite(windowStart) || !std::isfinite(windowEnd))
        return false;

    const double rate = host.getEngineSampleRate() > 0.0 ? host.getEngineSampleRate() : defaultSampleRateHz;
    const auto trimmed = truncatedRecordingWindow({windowStart, windowEnd}, onset->startPositionSeconds,
                                                  state.positionSeconds, rate);
    if (!trimmed ||
        engine.setLoopWindowSeconds(loop, trimmed->startSeconds, trimmed->endSeconds) != EngineStatus::ok)
        return false;
    // The host takes a start and a length, not an end: a window from 1.0 s to 3.5 s is stored as
    // 1.0 and 2.5. It is stored only after the engine has accepted it, so a refused window does
    // not reach the loop's values.
    host.storeLoopWindow(loop, trimmed->startSeconds, trimmed->endSeconds - trimmed->startSeconds);
    return true;
}

bool RecordingControl::stopRecordingNow(VoiceHandle loop)
{
    if (!host.isEngineReady() ||
        engine.applyTransportAction(loop, TransportAction::StopRecording) != EngineStatus::ok)
        return false;
    // Dropped without a trim, so the window keeps its full length.
    eraseOnset(loop);
    return true;
}

// Both kinds of armed start share one table, so the kind is checked here; a loop waiting to lead
// the chain is left to cancelArmedChainStart().
bool RecordingControl::cancelArmedRecording(VoiceHandle loop)
{
    const auto key = voiceHandleKey(loop);
    const auto* armed = armedStarts.find(key);
    if (armed == nullptr || armed->kind != ArmedStart::threshold)
        return false;
    setArmed(loop, false);
    armedStarts.erase(key);
    return true;
}

bool RecordingControl::cancelArmedChainStart(VoiceHandle loop)
{
    const auto key = voiceHandleKey(loop);
    const auto* armed = armedStarts.find(key);
    if (armed == nullptr || armed->kind != ArmedStart::recordChain || !sameVoiceHandle(armed->handle, loop))
        return false;
    setArmed(loop, false);
    armedStarts.erase(key);
    recordChain = {};
    return true;
}

void RecordingControl::removeArmedStarts(std::uint8_t kind)
{
    for (std::size_t i = armedStarts.size(); i-- > 0;)
    {
        // Copied out because the handle and key are used while the table's own entry is being
        // removed. The walk runs from the highest index down, so an erase that closes its gap from
        // above leaves the entries still to visit in place.
        const auto entry = *(armedStarts.begin() + i);
        if (entry.value.kind != kind)
            continue;
        setArmed(entry.value.handle, false);
        if (kind == ArmedStart::threshold)
            eraseOnset(entry.value.handle);
        armedStarts.erase(entry.key);
    }
}

// Clears bookkeeping only, without a call to the engine: a loop recording for the chain goes on
// recording, but its next wrap no longer passes the chain on.
void RecordingControl::resetRecordChain()
{
    removeArmedStarts(ArmedStart::recordChain);
    recordChain = {};
}

// Clears the marks that the loop list carries, not the entries in armedStarts. The host is
// notified once for the whole list, where setArmed() would notify it for each loop changed.
void RecordingControl::clearArmedMarks()
{
    bool changed = false;
    for (auto& record : host.listedLoops())
    {
        changed = changed || record.armed;
        record.armed = false;
    }
    if (changed)
        host.noteSettingsChanged();
}

void RecordingControl::prunePendingTransport()
{
    // An active chain whose loop has left the list cannot be handed on, since the next loop is
    // found from the current one's place.
    if (recordChain.active && (!recordChain.current || host.findLoop(*recordChain.current) == nullptr))
    {
        resetRecordChain();
        return;
    }
    for (std::size_t i = armedStarts.size(); i-- > 0;)
    {
        const auto entry = *(armedStarts.begin() + i);
        // Entries of loops still in the list are kept. For the others there is no armed mark to
        // clear, as it went with the record.
        if (host.findLoop(entry.value.handle) != nullptr)
            continue;
        if (entry.value.kind == ArmedStart::threshold)
            eraseOnset(entry.value.handle);
        armedStarts.erase(entry.key);
    }
}

void RecordingControl::forgetRecordingStateOf(VoiceHandle loop)
{
    const auto key = voiceHandleKey(loop);
    const auto* armed = armedStarts.find(key);
    // Worked out before the erase below, which would leave the pointer referring to a removed
    // entry.
    const bool armedByChain = armed != nullptr && armed->kind == ArmedStart::recordChain;
    recordOnsets.erase(key);
    armedStarts.erase(key);
    lastPresses.erase(key);
    const bool chainTarget =
        recordChain.active && recordChain.current && sameVoiceHandle(*recordChain.current, loop);
    if (chainTarget || armedByChain)
        resetRecordChain();
}

// The armed marks in the loop list are not touched here; clearArmedMarks() does that.
// renderedBlocks keeps counting, which is harmless because the onsets and presses that were
// compared with it are gone.
void RecordingControl::forgetAllRecordingState()
{
    recordOnsets.clear();
    armedStarts.clear();
    recordChain = {};
    recordRequests.clear();
    lastPresses.clear();
    waitingPressCount = 0;
}

//======================================================================================================
// Audio thread, once per block

void RecordingControl::startArmedRecordings()
{
    // Every armed loop starts at the same sample.
    while (!armedStarts.empty())
    {
        const auto entry = *armedStarts.begin();
        // Removed before the start is tried, so each entry gets one attempt and the loop ends even
        // when starts fail.
        armedStarts.erase(entry.key);
        const auto loop = entry.value.handle;
        setArmed(loop, false);
        const bool listed = host.findLoop(loop) != nullptr;
        if (entry.value.kind == ArmedStart::recordChain)
        {
            // The chain becomes active only if its first loop is still listed and did start;
            // otherwise it is left idle.
            recordChain =
                listed && startRecordingNow(loop) ? RecordChainState{true, loop} : RecordChainState{};
            continue;
        }
        if (!listed || !startRecordingNow(loop))
            eraseOnset(loop);
    }
}

void RecordingControl::handleEngineEvents()
{
    ++renderedBlocks; // the block these events come from rendered every press before it
    if (!host.isEngineReady())
        return;
    const bool watching = recordChain.active && recordChain.current.has_value();
    const auto target = watching ? *recordChain.current : VoiceHandle{};

    // Drain completely every block; only the chain's loop wrapping matters here.
    std::array<EngineEvent, eventBatchSize> events;
    // A single flag for the whole block, so the chain moves on by one loop at most per call,
    // however many wraps were reported.
    bool wrapped = false;
    for (;;)
    {
        const auto drained = engine.drainEvents(events.data(), events.size());
        // A failed drain may have hidden the wrap that the chain waits for, so the chain is ended.
        if (drained.status != EngineStatus::ok)
        {
            resetRecordChain();
            return;
        }
        for (std::uint64_t i = 0; watching && !wrapped && i < drained.count; ++i)
            wrapped = events[i].kind == EngineEventKind::LoopWrapped && events[i].voiceIndex == target.index;
        // A batch that is not full means that nothing is left: 150 events arrive as 64, 64 and 22,
        // and the third ends the loop. Exactly 64 take a second call, which returns none.
        if (drained.count < events.size())
            break;
    }
    if (wrapped)
        passRecordChainOn(target);
}

void RecordingControl::passRecordChainOn(VoiceHandle finished)
{
    // A press for either loop in the next block waits a block more: that block renders the hand-over.
    notePress(finished);
    // A plain stop instead of finishRecordingNow(): a take that wrapped has written its whole
    // window, so there is nothing to trim.
    if (engine.applyTransportAction(finished, TransportAction::StopRecording) != EngineStatus::ok ||
        !host.isEngineReady())
    {
        resetRecordChain();
        return;
    }
    eraseOnset(finished);

    const auto listed = host.listedLoops();
    const auto* record = host.findLoop(finished);
    // Steps to the neighbouring record by pointer, so findLoop() has to return an element of the
    // same contiguous storage that listedLoops() spans. With four loops, index 2 hands on to index
    // 3; after index 3 the pointer equals the end and there is no next loop.
    const auto* next =
        record != nullptr && record + 1 != listed.data() + listed.size() ? record + 1 : nullptr;
    if (next != nullptr)
        notePress(next->handle);
    if (next != nullptr && startRecordingNow(next->handle))
    {
        recordChain = {true, next->handle};
        return;
    }
    // Reached after the last loop or when the next one fails to start. The chain ends there and
    // neither goes back to the first loop nor skips ahead.
    resetRecordChain();
}

void RecordingControl::followHostTransport(std::optional<bool> hostPlaying)
{
    if (!hostPlaying)
    {
        // Forgetting the state makes the next report a first observation again. If the host
        // reports playing, then nothing, then stopped, that stop is only learned and no loop is
        // stopped by it.
        hostTransportKnown = false;
        return;
    }
    const bool playing = *hostPlaying;
    // The first observation only learns the state: loading a project never starts or stops loops.
    if (!hostTransportKnown)
    {
        lastHostPlaying = playing;
        hostTransportKnown = true;
        return;
    }
    if (playing == lastHostPlaying)
        return;
    // Stored before the loops are visited, so each change is acted on once; a loop that is skipped
    // or refuses the action is not tried again in the next block.
    lastHostPlaying = playing;

    for (const auto& record : host.listedLoops())
    {
        const auto values = host.loopValuesInForce(record.handle);
        // Only loops with sync enabled follow the host; those without readable values are left
        // alone.
        if (!values || !values->dawSyncEnabled)
            continue;
        const auto state = engine.getLoopState(record.handle);
        if (state.status != EngineStatus::ok)
            continue;
        // A loop already in the wanted state gets no action, so one started by hand before the
        // host is not sent a second Play.
        if (playing && !state.isPlaying)
            engine.applyTransportAction(record.handle, TransportAction::Play);
        else if (!playing && state.isPlaying)
            engine.applyTransportAction(record.handle, TransportAction::Stop);
    }
}
} // namespace vorl
