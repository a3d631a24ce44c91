// Loop lifecycle, transport, notes, queries and export.
#include "engine/LoopExport.h"
#include "engine/LoopWindowFrames.h"
#include "engine/LooperEngine.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <new>

namespace vorl
{
namespace
{
double gainToDb(double gain) noexcept
{
    return gain > 0.0 ? 20.0 * std::log10(gain) : LooperEngine::silenceDb;
}

// Fractional part, into [0, 1).
double wrapPhase(double value) noexcept
{
    const double phase = value - std::floor(value);
    return phase < 1.0 ? phase : 0.0;
}

LoopState failedLoopState(EngineStatus status) noexcept
{
    LoopState state; // zeros, with ratio and rate 1
    state.status = status;
    return state;
}

constexpr std::uint8_t normalisedNoteMode(std::uint8_t mode) noexcept
{
    return mode == NoteEnvelopeSettings::oneShotNoteMode ? NoteEnvelopeSettings::oneShotNoteMode : 0;
}

constexpr std::uint8_t normalisedTapeStopMode(std::uint8_t mode) noexcept
{
    return mode >= 1 && mode <= 3 ? mode : 0;
}
} // namespace

VoiceHandleResult LooperEngine::createLoop(const LoopCreateRequest& request) noexcept
{
    const auto startFrame = nearestFrameWithin(request.startSeconds, sampleRate, request.capacityFrames);
    const auto lengthFrames = nearestFrameWithin(request.lengthSeconds, sampleRate, request.capacityFrames);
    if (!(sampleRate > 0.0) || !(request.startSeconds >= 0.0) || !(request.lengthSeconds > 0.0) ||
        !startFrame || !lengthFrames || *lengthFrames == 0 ||
        std::uint64_t{*startFrame} + *lengthFrames > request.capacityFrames)
        return {EngineStatus::invalid_argument, invalidVoiceHandle};

    VoiceHandle handle;
    if (const EngineStatus allocated =
            slots.allocate(request, *startFrame, *startFrame + *lengthFrames, commandQueue, clock(), handle);
        allocated != EngineStatus::ok)
        return {allocated, invalidVoiceHandle};

    Voice& voice = slots.voice(handle.index);
    EngineStatus status = setLoopInputGain(handle, request.inputGainLeft, request.inputGainRight);
    if (status == EngineStatus::ok)
        status = setRecordNewGain(handle, request.recordNewGain);
    if (status == EngineStatus::ok)
        status = setRecordKeepGain(handle, request.recordKeepGain);
    if (status == EngineStatus::ok)
        status = setRecordKeepFilterHz(handle, request.keepFilterHz);
    if (status == EngineStatus::ok)
    {
        NoteEnvelopeSettings note = request.note;
        note.noteMode = normalisedNoteMode(note.noteMode);
        voice.values().setNoteEnvelopeSettings(note);
        voice.values().setTapeStopMode(normalisedTapeStopMode(request.tapeStopMode));
        status = initLoopWindow(handle, request.startSeconds, request.lengthSeconds);
    }
    if (status != EngineStatus::ok)
    {
        destroyLoop(handle);
        return {status, invalidVoiceHandle};
    }
    return {EngineStatus::ok, handle};
}

EngineStatus LooperEngine::destroyLoop(VoiceHandle handle) noexcept
{
    if (const EngineStatus checked = checkLoop(handle); checked != EngineStatus::ok)
        return checked;
    slots.release(handle);
    reverbBus.setLoopSend(handle.index, 0.0);
    // Otherwise they hold ring room until a block runs: restores with no block between them would fill it.
    commandQueue.discardCommandsFor(handle.index);
    return EngineStatus::ok;
}

EngineStatus LooperEngine::clearLoop(VoiceHandle handle) noexcept
{
    return slots.requestClear(handle);
}

EngineStatus LooperEngine::applyTransportAction(VoiceHandle handle, TransportAction action) noexcept
{
    if (static_cast<std::uint8_t>(action) > static_cast<std::uint8_t>(TransportAction::StopRecording))
        return EngineStatus::invalid_argument;
    if (const EngineStatus checked = checkLoop(handle); checked != EngineStatus::ok)
        return checked;
    Voice& voice = slots.voice(handle.index);
    const bool playing = voice.isPlaybackEnabled();
    const bool recording = voice.isRecordEnabled();
    switch (action)
    {
    case TransportAction::TogglePlay:
        if (!playing)
            voice.setPlaybackEnabled(true);
        else if (recording)
            voice.setRecordEnabled(false);
        else
            voice.setPlaybackEnabled(false);
        break;
    case TransportAction::ToggleRecord:
        if (recording)
        {
            voice.setRecordEnabled(false);
            voice.setPlaybackEnabled(true);
            break;
        }
        if (!playing)
            voice.setPlaybackEnabled(true);
        voice.setRecordEnabled(true);
        break;
    case TransportAction::Play: voice.setPlaybackEnabled(true); break;
    case TransportAction::Stop: return setPlaybackEnabled(handle, false);
    case TransportAction::PlayAndRecord:
        voice.setPlaybackEnabled(true);
        voice.setRecordEnabled(true);
        break;
    case TransportAction::StopRecording: voice.setRecordEnabled(false); break;
    }
    return EngineStatus::ok;
}

EngineStatus LooperEngine::setPlaybackEnabled(VoiceHandle handle, bool enabled) noexcept
{
    if (const EngineStatus checked = checkLoop(handle); checked != EngineStatus::ok)
        return checked;
    Voice& voice = slots.voice(handle.index);
    voice.setPlaybackEnabled(enabled);
    if (!enabled)
        publish(handle, voice.getPublishedPositionSeconds());
    return EngineStatus::ok;
}

EngineStatus LooperEngine::setPlaybackPositionFraction(VoiceHandle handle, double fraction) noexcept
{
    if (const EngineStatus checked = checkLoop(handle); checked != EngineStatus::ok)
        return checked;
    if (!std::isfinite(fraction))
        return EngineStatus::invalid_argument;
    Voice& voice = slots.voice(handle.index);
    if (const EngineStatus jumped = voice.jumpToFraction(fraction); jumped != EngineStatus::ok)
        return jumped;
    return publish(handle, voice.getActivePositionSeconds());
}

EngineStatus LooperEngine::setPlaybackPositionInWindow(VoiceHandle handle, double fraction) noexcept
{
    if (!std::isfinite(fraction))
        return EngineStatus::invalid_argument;
    // The window, not the region: a slice key jumps under the finger, where the grid shows the position as
    // a fraction of the window.
    const LoopWindowResult window = getLoopWindowSeconds(handle);
    if (window.status != EngineStatus::ok)
        return window.status;
    const double length = window.end - window.start;
    if (!(length > 0.0))
        return EngineStatus::invalid_state;
    return setPlaybackPositionSeconds(handle, window.start + std::clamp(fraction, 0.0, 1.0) * length);
}

EngineStatus LooperEngine::setPlaybackPositionSeconds(VoiceHandle handle, double seconds) noexcept
{
    if (const EngineStatus checked = checkLoop(handle); checked != EngineStatus::ok)
        return checked;
    if (!std::isfinite(seconds))
        return EngineStatus::invalid_argument;
    Voice& voice = slots.voice(handle.index);
    if (const EngineStatus jumped = voice.jumpToSeconds(seconds, voice.getActiveRate());
        jumped != EngineStatus::ok)
        return jumped;
    return publish(handle, seconds);
}

LoopState LooperEngine::getLoopState(VoiceHandle handle) const noexcept
{
    if (const EngineStatus checked = checkLoop(handle); checked != EngineStatus::ok)
        return failedLoopState(checked);
    const PositionReadResult position = slots.registry().readPosition(handle);
    if (position.status != EngineStatus::ok)
        return failedLoopState(position.status);
    const FrameRangeResult window = slots.buffers().getLoopWindow(handle.index);
    if (window.status != EngineStatus::ok)
        return failedLoopState(window.status);
    const Voice& voice = slots.voice(handle.index);

    LoopState state;
    state.positionSeconds = position.seconds;
    const double frameRate = voice.getLoopFrameRate();
    const double windowStart = window.start / frameRate;
    state.windowLengthSeconds = (window.end - window.start) / frameRate;
    state.capacitySeconds = voice.getCapacityFrames() / frameRate;
    state.phase = state.windowLengthSeconds > 0.0
                      ? wrapPhase((position.seconds - windowStart) / state.windowLengthSeconds)
                      : 0.0;

    const std::uint32_t regionStart = voice.getRegionStart();
    const std::uint32_t regionEnd = voice.getRegionEnd();
    const bool hasRegion = voice.isRegionValid() && regionStart < regionEnd;
    state.regionStartSeconds = hasRegion ? regionStart / frameRate : windowStart;
    state.regionEndSeconds = hasRegion ? regionEnd / frameRate : window.end / frameRate;
    const double regionLength = state.regionEndSeconds - state.regionStartSeconds;
    state.regionFraction =
        regionLength > 0.0 ? (position.seconds - state.regionStartSeconds) / regionLength : 0.0;

    state.isPlaying = voice.isPlaybackEnabled();
    state.isRecording = voice.isRecordEnabled();
    state.sourceRateRatio = voice.getSourceRateRatio();
    state.currentRate = voice.getActiveRate();
    state.panCurrent = voice.getPanCurrent();
    state.panTarget = voice.getPan();
    state.gainDbCurrent = gainToDb(voice.getVolumeCurrent());
    state.volumeDbTarget = gainToDb(voice.getVolumeGain());
    return state;
}

PlayHeadSnapshotList LooperEngine::getPlayHeadSnapshots(VoiceHandle handle) const
{
    PlayHeadSnapshotList list;
    std::array<PlayHeadSnapshot, Voice::maxPlayHeadSnapshots> taken;
    const auto result = getPlayHeadSnapshots(handle, taken.data(), taken.size());
    list.status = result.status;
    list.snapshots.assign(taken.begin(), taken.begin() + static_cast<std::ptrdiff_t>(result.count));
    return list;
}

EngineCountResult LooperEngine::getPlayHeadSnapshots(VoiceHandle handle, PlayHeadSnapshot* out,
                                                     std::uint64_t capacity) const noexcept
{
    if (const EngineStatus checked = checkLoop(handle); checked != EngineStatus::ok)
        return {checked, 0};
    const std::uint32_t count =
        slots.voice(handle.index)
            .getPlayHeadSnapshots(out, static_cast<std::uint32_t>(
                                           std::min<std::uint64_t>(capacity, Voice::maxPlayHeadSnapshots)));
    for (std::uint32_t i = 0; i < count; ++i)
        if (out[i].source > PlayHeadSnapshot::sourceNote)
            out[i].source = PlayHeadSnapshot::sourceActiveHead;
    return {EngineStatus::ok, count};
}

EngineCountResult LooperEngine::getLoopWrapCount(VoiceHandle handle) const noexcept
{
    if (const EngineStatus checked = checkLoop(handle); checked != EngineStatus::ok)
        return {checked, 0};
    return {EngineStatus::ok, slots.voice(handle.index).getWrapCount()};
}

EngineFlagResult LooperEngine::isRecordEnabled(VoiceHandle handle) const noexcept
{
    if (const EngineStatus checked = checkLoop(handle); checked != EngineStatus::ok)
        return {checked, false};
    return {EngineStatus::ok, slots.voice(handle.index).isRecordEnabled()};
}

LoopWriteState LooperEngine::getLoopWriteState(VoiceHandle handle) const noexcept
{
    if (const EngineStatus checked = checkLoop(handle); checked != EngineStatus::ok)
        return {checked, 0, false};
    const std::uint64_t mark = slots.voice(handle.index).getWriteMark();
    return {EngineStatus::ok, mark >> 1, (mark & 1u) != 0};
}

EngineStatus LooperEngine::noteOn(VoiceHandle handle, std::uint8_t note, std::uint8_t) noexcept
{
    if (const EngineStatus checked = checkLoop(handle); checked != EngineStatus::ok)
        return checked;
    return slots.voice(handle.index).noteOn(note);
}

EngineStatus LooperEngine::noteOff(VoiceHandle handle, std::uint8_t note) noexcept
{
    if (const EngineStatus checked = checkLoop(handle); checked != EngineStatus::ok)
        return checked;
    return slots.voice(handle.index).noteOff(note);
}

EngineStatus LooperEngine::exportLoopSnapshot(VoiceHandle handle, const std::string& wavPath,
                                              const std::string& jsonPath) const noexcept
{
    if (!prepared.load(std::memory_order_acquire))
        return EngineStatus::invalid_state;
    if (wavPath.empty() || jsonPath.empty())
        return EngineStatus::invalid_argument;
    if (!slots.registry().validate(handle))
        return EngineStatus::invalid_voice_id;
    try
    {
        const LoopBufferSnapshot snapshot = slots.buffers().snapshot(handle.index);
        if (snapshot.status != EngineStatus::ok)
            return snapshot.status;
        const LoopExportFrames frames{snapshot.windowStart, snapshot.windowEnd, snapshot.recordedStart,
                                      snapshot.recordedEnd};
        return writeLoopExport(wavPath, jsonPath, snapshot.left, snapshot.right, frames, sampleRate,
                               slots.voice(handle.index).getSourceRateRatio() * sampleRate);
    }
    catch (const std::bad_alloc&)
    {
        return EngineStatus::capacity_exceeded;
    }
}

LoopExportPlacement LooperEngine::getLoopExportPlacement(VoiceHandle handle) const noexcept
{
    LoopExportPlacement result;
    if (!prepared.load(std::memory_order_acquire))
        result.status = EngineStatus::invalid_state;
    else if (!slots.registry().validate(handle))
        result.status = EngineStatus::invalid_voice_id;
    if (result.status != EngineStatus::ok)
        return result;
    const LoopBufferSnapshot placed = slots.buffers().placement(handle.index);
    result.status = placed.status;
    result.frames = {placed.windowStart, placed.windowEnd, placed.recordedStart, placed.recordedEnd};
    result.capacityFrames = placed.frameCount;
    result.sampleRateHz = sampleRate;
    result.sourceSampleRateHz = slots.voice(handle.index).getSourceRateRatio() * sampleRate;
    return result;
}
} // namespace vorl
