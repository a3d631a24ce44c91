// Recording control: starting at once or at the input onset, the record chain, truncation when a free recording
// is finished, and following the host's transport. Recording state changes on one thread only: the audio
// thread, or another thread while audio processing is suspended. Requests from other threads while audio runs
// wait for the start of the next block.
#include "engine/DefaultSampleRate.h"
#include "processor/VORLProcessor.h"

#include "controls/ControlClamps.h"
#include "controls/RecordingRules.h"

#include <array>
#include <cmath>

namespace
{
constexpr double defaultRecordFadeSeconds = 0.1; // a loop without settings
constexpr std::uint64_t eventBatchSize = 64;
} // namespace

//======================================================================================================
// Entry points for every thread

bool VORLProcessor::ownsRecordingState() const
{
    return inAudioCallback || isSuspended();
}

bool VORLProcessor::queueRecordRequest(vorl::RecordRequest::Kind kind, vorl::VoiceHandle loop)
{
    // Refused at once when it cannot succeed, so the caller hears of a loop that is gone.
    if (findLoop(loop) == nullptr)
        return false;
    return recordRequests.push({kind, loop});
}

bool VORLProcessor::toggleRecord(vorl::VoiceHandle loop)
{
    if (!isEngineReady())
        return false;
    if (!ownsRecordingState())
        return queueRecordRequest(vorl::RecordRequest::Kind::toggle, loop);
    return toggleRecordNow(loop);
}

bool VORLProcessor::startRecording(vorl::VoiceHandle loop)
{
    if (!isEngineReady())
        return false;
    if (!ownsRecordingState())
        return queueRecordRequest(vorl::RecordRequest::Kind::start, loop);
    return startRecordingNow(loop);
}

bool VORLProcessor::finishRecording(vorl::VoiceHandle loop)
{
    if (!isEngineReady())
        return false;
    if (!ownsRecordingState())
        return queueRecordRequest(vorl::RecordRequest::Kind::finish, loop);
    return finishRecordingNow(loop);
}

bool VORLProcessor::stopRecording(vorl::VoiceHandle loop)
{
    if (!isEngineReady())
        return false;
    if (!ownsRecordingState())
        return queueRecordRequest(vorl::RecordRequest::Kind::stop, loop);
    return stopRecordingNow(loop);
}

void VORLProcessor::applyQueuedRecordRequests()
{
    recordRequests.drain(
        [this](const vorl::RecordRequest& request)
        {
            switch (request.kind)
            {
                case vorl::RecordRequest::Kind::toggle: toggleRecordNow(request.loop); break;
                case vorl::RecordRequest::Kind::start: startRecordingNow(request.loop); break;
                case vorl::RecordRequest::Kind::finish: finishRecordingNow(request.loop); break;
                case vorl::RecordRequest::Kind::stop: stopRecordingNow(request.loop); break;
            }
        });
}

//======================================================================================================
// Settings. The thread that owns recording state decides with the values in force: the published copies lag
// by up to a publication interval, and pending requests are merged before queued record requests run.

bool VORLProcessor::recordChainInForce() const
{
    return ownsRecordingState() ? globalSettings.recordChainEnabled : isRecordChainEnabled();
}

bool VORLProcessor::autoTruncationInForce() const
{
    return ownsRecordingState() ? globalSettings.autoTruncationEnabled : isAutoTruncationEnabled();
}

double VORLProcessor::recordThresholdInForceDb() const
{
    return ownsRecordingState() ? globalSettings.recordThresholdDb : getRecordThresholdDb();
}

bool VORLProcessor::isRecordThresholdActive() const
{
    return vorl::isRecordThresholdActive(recordThresholdInForceDb());
}

double VORLProcessor::getRecordThresholdGain() const
{
    return vorl::recordThresholdGain(recordThresholdInForceDb());
}

//======================================================================================================
// Decisions, on the thread that owns recording state

void VORLProcessor::setArmed(vorl::VoiceHandle loop, bool armed)
{
    auto* record = findLoop(loop);
    if (record == nullptr || record->armed == armed)
        return;
    record->armed = armed;
    noteSettingsChanged();
}

void VORLProcessor::eraseOnset(vorl::VoiceHandle loop)
{
    recordOnsets.erase(vorl::voiceHandleKey(loop));
}

bool VORLProcessor::toggleRecordNow(vorl::VoiceHandle loop)
{
    if (!isEngineReady())
        return false;
    if (cancelArmedChainStart(loop) || cancelArmedRecording(loop))
    {
        eraseOnset(loop);
        return true;
    }

    const bool chainOn = recordChainInForce();
    const auto state = engine.getLoopState(loop);
    if (state.status != vorl::EngineStatus::ok)
    {
        cancelArmedChainStart(loop);
        cancelArmedRecording(loop);
        const auto recording = engine.isRecordEnabled(loop);
        if (recording.status != vorl::EngineStatus::ok)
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
            if (recordChain.active && recordChain.current && vorl::sameVoiceHandle(*recordChain.current, loop))
                resetRecordChain();
            cancelArmedChainStart(loop);
            cancelArmedRecording(loop);
            return finishRecordingNow(loop);
        }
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

bool VORLProcessor::armRecording(vorl::VoiceHandle loop)
{
    if (!isRecordThresholdActive())
    {
        setArmed(loop, false);
        if (startRecordingNow(loop))
            return true;
        eraseOnset(loop);
        return false;
    }
    if (!armedStarts.insertOrAssign(vorl::voiceHandleKey(loop), {loop, vorl::ArmedStart::threshold}))
        return false;
    setArmed(loop, true);
    eraseOnset(loop);
    return true;
}

bool VORLProcessor::startRecordChain(vorl::VoiceHandle loop)
{
    if (!isEngineReady() || !recordChainInForce() || findLoop(loop) == nullptr)
        return false;
    armedStarts.erase(vorl::voiceHandleKey(loop));
    eraseOnset(loop);
    resetRecordChain();

    if (isRecordThresholdActive())
    {
        removeArmedStarts(vorl::ArmedStart::recordChain);
        if (!armedStarts.insertOrAssign(vorl::voiceHandleKey(loop), {loop, vorl::ArmedStart::recordChain}))
            return false;
        setArmed(loop, true);
        return true;
    }
    if (!startRecordingNow(loop))
        return false;
    recordChain = {true, loop};
    return true;
}

bool VORLProcessor::startRecordingNow(vorl::VoiceHandle loop)
{
    if (!isEngineReady())
        return false;
    setArmed(loop, false);
    if (!prepareRecordingPass(loop))
        return false;

    if (getRecordMode(loop) == 1)
    {
        eraseOnset(loop); // one-length recordings are never truncated
    }
    else
    {
        const auto wraps = engine.getLoopWrapCount(loop);
        const auto state = engine.getLoopState(loop);
        vorl::RecordOnset onset;
        if (wraps.status == vorl::EngineStatus::ok && state.status == vorl::EngineStatus::ok &&
            std::isfinite(state.positionSeconds))
            onset = {true, state.positionSeconds, wraps.count, state.currentRate > 0.0};
        recordOnsets.insertOrAssign(vorl::voiceHandleKey(loop), onset);
    }

    if (engine.applyTransportAction(loop, vorl::TransportAction::PlayAndRecord) == vorl::EngineStatus::ok)
        return true;
    eraseOnset(loop);
    return false;
}

bool VORLProcessor::prepareRecordingPass(vorl::VoiceHandle loop)
{
    const auto* settings = loopSettings.find(vorl::voiceHandleKey(loop));
    double fade = settings != nullptr ? settings->fadeTimeSeconds : defaultRecordFadeSeconds;
    if (!(fade >= 0.0))
        fade = 0.0; // negative or NaN
    if (engine.setRecordFadeTime(loop, fade) != vorl::EngineStatus::ok)
        return false;

    if (getRecordMode(loop) == 1)
        return engine.setFreeLengthRecording(loop, false) == vorl::EngineStatus::ok &&
               engine.setRecordTargetFrames(loop, loopLengthFrames(loop)) == vorl::EngineStatus::ok;
    return engine.setFreeLengthRecording(loop, true) == vorl::EngineStatus::ok;
}

std::uint64_t VORLProcessor::loopLengthFrames(vorl::VoiceHandle loop) const
{
    double rate = getEngineSampleRate();
    if (!(rate > 0.0))
        rate = getSampleRate() > 0.0 ? getSampleRate() : vorl::defaultSampleRateHz;

    double length = VORLProcessor::newLoopLengthSeconds;
    double playRate = 1.0;
    if (const auto* settings = loopSettings.find(vorl::voiceHandleKey(loop)))
    {
        length = settings->loopLengthSeconds;
        playRate = settings->playbackRate;
    }
    if (const auto state = engine.getLoopState(loop); state.status == vorl::EngineStatus::ok)
    {
        length = state.windowLengthSeconds;
        playRate = state.currentRate;
    }
    return vorl::recordingLengthFrames(length, playRate, rate);
}

int VORLProcessor::getRecordMode(vorl::VoiceHandle loop) const
{
    const auto* settings = loopSettings.find(vorl::voiceHandleKey(loop));
    return settings != nullptr ? vorl::clampIndex0To1(settings->recordMode) : 0;
}

bool VORLProcessor::finishRecordingNow(vorl::VoiceHandle loop)
{
    if (!isEngineReady())
        return false;
    // Read before stopping: the window and position the recording ended with.
    const auto state = engine.getLoopState(loop);
    const auto window = engine.getLoopWindowSeconds(loop);
    const auto wraps = engine.getLoopWrapCount(loop);
    if (engine.applyTransportAction(loop, vorl::TransportAction::StopRecording) != vorl::EngineStatus::ok)
        return false;
    if (state.status == vorl::EngineStatus::ok && window.status == vorl::EngineStatus::ok &&
        wraps.status == vorl::EngineStatus::ok)
        autoTruncateOnStop(loop, state, window.start, window.end, wraps.count);
    eraseOnset(loop);
    return true;
}

bool VORLProcessor::autoTruncateOnStop(vorl::VoiceHandle loop, const vorl::LoopState& state, double windowStart,
                                       double windowEnd, std::uint64_t wrapCount)
{
    if (!autoTruncationInForce())
        return false;
    const auto* onset = recordOnsets.find(vorl::voiceHandleKey(loop));
    // A recording that wrapped or ran backwards wrote the whole window: nothing to trim.
    if (onset == nullptr || !onset->valid || !onset->forward || wrapCount > onset->wrapCountAtStart)
        return false;
    if (!std::isfinite(state.positionSeconds) || !std::isfinite(onset->startPositionSeconds) ||
        !std::isfinite(windowStart) || !std::isfinite(windowEnd))
        return false;

    const double rate = getEngineSampleRate() > 0.0 ? getEngineSampleRate() : vorl::defaultSampleRateHz;
    const auto trimmed = vorl::truncatedRecordingWindow({windowStart, windowEnd}, onset->startPositionSeconds,
                                                        state.positionSeconds, rate);
    if (!trimmed ||
        engine.setLoopWindowSeconds(loop, trimmed->startSeconds, trimmed->endSeconds) != vorl::EngineStatus::ok)
        return false;
    if (auto* settings = findOrInsertLoopSettings(loop))
    {
        settings->loopStartSeconds = trimmed->startSeconds;
        settings->loopLengthSeconds = trimmed->endSeconds - trimmed->startSeconds;
        noteSettingsChanged();
    }
    return true;
}

bool VORLProcessor::stopRecordingNow(vorl::VoiceHandle loop)
{
    if (!isEngineReady() ||
        engine.applyTransportAction(loop, vorl::TransportAction::StopRecording) != vorl::EngineStatus::ok)
        return false;
    eraseOnset(loop);
    return true;
}

bool VORLProcessor::cancelArmedRecording(vorl::VoiceHandle loop)
{
    const auto key = vorl::voiceHandleKey(loop);
    const auto* armed = armedStarts.find(key);
    if (armed == nullptr || armed->kind != vorl::ArmedStart::threshold)
        return false;
    setArmed(loop, false);
    armedStarts.erase(key);
    return true;
}

bool VORLProcessor::cancelArmedChainStart(vorl::VoiceHandle loop)
{
    const auto key = vorl::voiceHandleKey(loop);
    const auto* armed = armedStarts.find(key);
    if (armed == nullptr || armed->kind != vorl::ArmedStart::recordChain || !vorl::sameVoiceHandle(armed->handle, loop))
        return false;
    setArmed(loop, false);
    armedStarts.erase(key);
    recordChain = {};
    return true;
}

void VORLProcessor::removeArmedStarts(std::uint8_t kind)
{
    for (std::size_t i = armedStarts.size(); i-- > 0;)
    {
        const auto entry = *(armedStarts.begin() + i);
        if (entry.value.kind != kind)
            continue;
        setArmed(entry.value.handle, false);
        if (kind == vorl::ArmedStart::threshold)
            eraseOnset(entry.value.handle);
        armedStarts.erase(entry.key);
    }
}

void VORLProcessor::resetRecordChain()
{
    removeArmedStarts(vorl::ArmedStart::recordChain);
    recordChain = {};
}

void VORLProcessor::clearArmedMarks()
{
    bool changed = false;
    for (auto& record : loops)
    {
        changed = changed || record.armed;
        record.armed = false;
    }
    if (changed)
        noteSettingsChanged();
}

void VORLProcessor::prunePendingTransport()
{
    if (recordChain.active && (!recordChain.current || findLoop(*recordChain.current) == nullptr))
    {
        resetRecordChain();
        return;
    }
    for (std::size_t i = armedStarts.size(); i-- > 0;)
    {
        const auto entry = *(armedStarts.begin() + i);
        if (findLoop(entry.value.handle) != nullptr)
            continue;
        if (entry.value.kind == vorl::ArmedStart::threshold)
            eraseOnset(entry.value.handle);
        armedStarts.erase(entry.key);
    }
}

void VORLProcessor::forgetRecordingStateOf(vorl::VoiceHandle loop)
{
    const auto key = vorl::voiceHandleKey(loop);
    const auto* armed = armedStarts.find(key);
    const bool armedByChain = armed != nullptr && armed->kind == vorl::ArmedStart::recordChain;
    recordOnsets.erase(key);
    armedStarts.erase(key);
    const bool chainTarget = recordChain.active && recordChain.current &&
                             vorl::sameVoiceHandle(*recordChain.current, loop);
    if (chainTarget || armedByChain)
        resetRecordChain();
}

void VORLProcessor::forgetAllRecordingState()
{
    recordOnsets.clear();
    armedStarts.clear();
    recordChain = {};
    recordRequests.clear();
}

//======================================================================================================
// Audio thread, once per block

void VORLProcessor::startArmedRecordings()
{
    // Every armed loop starts at the same sample.
    while (!armedStarts.empty())
    {
        const auto entry = *armedStarts.begin();
        armedStarts.erase(entry.key);
        const auto loop = entry.value.handle;
        setArmed(loop, false);
        const bool listed = findLoop(loop) != nullptr;
        if (entry.value.kind == vorl::ArmedStart::recordChain)
        {
            recordChain = listed && startRecordingNow(loop) ? vorl::RecordChainState{true, loop}
                                                            : vorl::RecordChainState{};
            continue;
        }
        if (!listed || !startRecordingNow(loop))
            eraseOnset(loop);
    }
}

void VORLProcessor::handleEngineEvents()
{
    if (!isEngineReady())
        return;
    const bool watching = recordChain.active && recordChain.current.has_value();
    const auto target = watching ? *recordChain.current : vorl::VoiceHandle{};

    // Drain completely every block; only the chain's loop wrapping matters here.
    std::array<vorl::EngineEvent, eventBatchSize> events;
    bool wrapped = false;
    for (;;)
    {
        const auto drained = engine.drainEvents(events.data(), events.size());
        if (drained.status != vorl::EngineStatus::ok)
        {
            resetRecordChain();
            return;
        }
        for (std::uint64_t i = 0; watching && !wrapped && i < drained.count; ++i)
            wrapped = events[i].kind == vorl::EngineEventKind::LoopWrapped && events[i].voiceIndex == target.index;
        if (drained.count < events.size())
            break;
    }
    if (wrapped)
        passRecordChainOn(target);
}

void VORLProcessor::passRecordChainOn(vorl::VoiceHandle finished)
{
    if (engine.applyTransportAction(finished, vorl::TransportAction::StopRecording) != vorl::EngineStatus::ok ||
        !isEngineReady())
    {
        resetRecordChain();
        return;
    }
    eraseOnset(finished);

    const auto* record = findLoop(finished);
    const auto* next = record != nullptr && record + 1 != loops.data() + loops.size() ? record + 1 : nullptr;
    if (next != nullptr && startRecordingNow(next->handle))
    {
        recordChain = {true, next->handle};
        return;
    }
    resetRecordChain();
}

void VORLProcessor::followHostTransport()
{
    auto* playHead = getPlayHead();
    const auto position = playHead != nullptr ? playHead->getPosition() : juce::Optional<juce::AudioPlayHead::PositionInfo>{};
    if (!position)
    {
        hostTransportKnown = false;
        return;
    }
    const bool playing = position->getIsPlaying();
    // The first observation only learns the state: loading a project never starts or stops loops.
    if (!hostTransportKnown)
    {
        lastHostPlaying = playing;
        hostTransportKnown = true;
        return;
    }
    if (playing == lastHostPlaying)
        return;
    lastHostPlaying = playing;

    for (const auto& record : loops)
    {
        const auto* settings = loopSettings.find(vorl::voiceHandleKey(record.handle));
        if (settings == nullptr || !settings->dawSyncEnabled)
            continue;
        const auto state = engine.getLoopState(record.handle);
        if (state.status != vorl::EngineStatus::ok)
            continue;
        if (playing && !state.isPlaying)
            engine.applyTransportAction(record.handle, vorl::TransportAction::Play);
        else if (!playing && state.isPlaying)
            engine.applyTransportAction(record.handle, vorl::TransportAction::Stop);
    }
}
