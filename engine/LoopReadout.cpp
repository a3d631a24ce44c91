/*
 * Answers questions about one loop by combining what its voice, the slot registry and the buffer
 * registry report at the moment of the call. A query first has the handle checked and, on refusal,
 * hands back that status with neutral values, so callers must look at the status before the
 * numbers. Positions, windows and regions are brought to seconds with the loop's own frame rate
 * before they are compared. The state is gathered by separate reads with no lock taken here, so
 * its fields need not belong to one instant. The two export methods work from the buffer
 * registry's snapshot and placement instead.
 */
#include "engine/LoopReadout.h"

#include "engine/LoopExport.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <new>

namespace vorl
{
namespace
{
// Amplitude to decibels: 1 gives 0, 0.5 about -6.02. Zero, negative values and NaN fail the
// comparison and give silenceDb, where the logarithm would yield minus infinity or NaN. silenceDb
// is no floor, though: a gain of 1e-9 still reports -180.
double gainToDb(double gain) noexcept
{
    return gain > 0.0 ? 20.0 * std::log10(gain) : LoopReadout::silenceDb;
}

// Fractional part, into [0, 1).
double wrapPhase(double value) noexcept
{
    // Flooring, unlike truncation, also wraps negative values upwards: 1.25 gives 0.25 and -0.25
    // gives 0.75.
    const double phase = value - std::floor(value);
    // A tiny negative value such as -1e-20 rounds to exactly 1.0 in the subtraction above, which
    // would leave the range, so it becomes 0.
    return phase < 1.0 ? phase : 0.0;
}

LoopState failedLoopState(EngineStatus status) noexcept
{
    LoopState state; // zeros, with ratio and rate 1
    state.status = status;
    return state;
}
} // namespace

LoopState LoopReadout::getLoopState(VoiceHandle handle) const noexcept
{
    if (const EngineStatus checked = slots.check(handle); checked != EngineStatus::ok)
        return failedLoopState(checked);
    // The position has a status of its own: a handle that passed the check can still be refused
    // here.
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
    // With a window from 2 s to 6 s, a position of 7 s gives 5 / 4 = 1.25 and so a phase of 0.25.
    // An empty window reports 0 rather than dividing by zero.
    state.phase = state.windowLengthSeconds > 0.0
                      ? wrapPhase((position.seconds - windowStart) / state.windowLengthSeconds)
                      : 0.0;

    const std::uint32_t regionStart = voice.getRegionStart();
    const std::uint32_t regionEnd = voice.getRegionEnd();
    // A valid region with no length counts as none here, and the region fields below then describe
    // the window.
    const bool hasRegion = voice.isRegionValid() && regionStart < regionEnd;
    state.regionStartSeconds = hasRegion ? regionStart / frameRate : windowStart;
    state.regionEndSeconds = hasRegion ? regionEnd / frameRate : window.end / frameRate;
    const double regionLength = state.regionEndSeconds - state.regionStartSeconds;
    // Not wrapped, unlike phase: for a region from 2 s to 6 s, a position of 7 s reports 1.25 and
    // a position of 1 s reports -0.25.
    state.regionFraction =
        regionLength > 0.0 ? (position.seconds - state.regionStartSeconds) / regionLength : 0.0;
    state.recordedStartSeconds = voice.getRecordedStart() / frameRate;
    state.recordedEndSeconds = voice.getRecordedEnd() / frameRate;

    state.isPlaying = voice.isPlaybackEnabled();
    state.isRecording = voice.isRecordEnabled();
    state.holdsTake = voice.isRegionValid();
    state.sourceRateRatio = voice.getSourceRateRatio();
    state.currentRate = voice.getActiveRate();
    state.panCurrent = voice.getPanCurrent();
    state.panTarget = voice.getPan();
    state.gainDbCurrent = gainToDb(voice.getVolumeCurrent());
    state.volumeDbTarget = gainToDb(voice.getVolumeGain());
    return state;
}

// Fills a stack array through the overload below, then copies just the reported count into the
// list. A refused handle comes back with count 0, so the list is empty and carries the status.
PlayHeadSnapshotList LoopReadout::getPlayHeadSnapshots(VoiceHandle handle) const
{
    PlayHeadSnapshotList list;
    std::array<PlayHeadSnapshot, Voice::maxPlayHeadSnapshots> taken;
    const auto result = getPlayHeadSnapshots(handle, taken.data(), taken.size());
    list.status = result.status;
    list.snapshots.assign(taken.begin(), taken.begin() + static_cast<std::ptrdiff_t>(result.count));
    return list;
}

EngineCountResult LoopReadout::getPlayHeadSnapshots(VoiceHandle handle, PlayHeadSnapshot* out,
                                                    std::uint64_t capacity) const noexcept
{
    if (const EngineStatus checked = slots.check(handle); checked != EngineStatus::ok)
        return {checked, 0};
    // The limit is applied in 64 bits before narrowing; cast first, a capacity of 4294967296 would
    // turn into 0.
    const std::uint32_t count =
        slots.voice(handle.index)
            .getPlayHeadSnapshots(out, static_cast<std::uint32_t>(
                                           std::min<std::uint64_t>(capacity, Voice::maxPlayHeadSnapshots)));
    // Rewrites source values above sourceNote in the caller's array; values up to sourceNote pass
    // unchanged.
    for (std::uint32_t i = 0; i < count; ++i)
        if (out[i].source > PlayHeadSnapshot::sourceNote)
            out[i].source = PlayHeadSnapshot::sourceActiveHead;
    return {EngineStatus::ok, count};
}

EngineCountResult LoopReadout::getLoopWrapCount(VoiceHandle handle) const noexcept
{
    if (const EngineStatus checked = slots.check(handle); checked != EngineStatus::ok)
        return {checked, 0};
    return {EngineStatus::ok, slots.voice(handle.index).getWrapCount()};
}

EngineFlagResult LoopReadout::isRecordEnabled(VoiceHandle handle) const noexcept
{
    if (const EngineStatus checked = slots.check(handle); checked != EngineStatus::ok)
        return {checked, false};
    return {EngineStatus::ok, slots.voice(handle.index).isRecordEnabled()};
}

LoopWriteState LoopReadout::getLoopWriteState(VoiceHandle handle) const noexcept
{
    if (const EngineStatus checked = slots.check(handle); checked != EngineStatus::ok)
        return {checked, 0, false};
    // One read supplies both answers, so count and flag belong together: bit 0 is the flag and the
    // rest the count. A mark of 7 gives count 3 and true.
    const std::uint64_t mark = slots.voice(handle.index).getWriteMark();
    return {EngineStatus::ok, mark >> 1, (mark & 1u) != 0};
}

EngineStatus LoopReadout::exportLoopSnapshot(VoiceHandle handle, const std::string& wavPath,
                                             const std::string& jsonPath) const noexcept
{
    // The checks are spelled out so that empty paths are refused between the engine's state and
    // the handle.
    if (!slots.isPrepared())
        return EngineStatus::invalid_state;
    if (wavPath.empty() || jsonPath.empty())
        return EngineStatus::invalid_argument;
    if (!slots.registry().validate(handle))
        return EngineStatus::invalid_voice_id;
    // The snapshot and the writer may allocate, and the function is noexcept, so running out of
    // memory has to become a status here. Any other exception leaving this block would end the
    // program.
    try
    {
        const LoopBufferSnapshot snapshot = slots.buffers().snapshot(handle.index);
        if (snapshot.status != EngineStatus::ok)
            return snapshot.status;
        const LoopExportFrames frames{snapshot.windowStart, snapshot.windowEnd, snapshot.recordedStart,
                                      snapshot.recordedEnd};
        return writeLoopExport(wavPath, jsonPath, snapshot.left, snapshot.right, frames, slots.sampleRate(),
                               slots.voice(handle.index).getSourceRateRatio() * slots.sampleRate());
    }
    catch (const std::bad_alloc&)
    {
        return EngineStatus::capacity_exceeded;
    }
}

LoopExportPlacement LoopReadout::getLoopExportPlacement(VoiceHandle handle) const noexcept
{
    LoopExportPlacement result;
    if (!slots.isPrepared())
        result.status = EngineStatus::invalid_state;
    else if (!slots.registry().validate(handle))
        result.status = EngineStatus::invalid_voice_id;
    if (result.status != EngineStatus::ok)
        return result;
    // Gives the same frames and rates that exportLoopSnapshot hands to its writer, without passing
    // on samples. The fields are filled even when the placement's status is not ok.
    const LoopBufferSnapshot placed = slots.buffers().placement(handle.index);
    result.status = placed.status;
    result.frames = {placed.windowStart, placed.windowEnd, placed.recordedStart, placed.recordedEnd};
    result.capacityFrames = placed.frameCount;
    result.sampleRateHz = slots.sampleRate();
    result.sourceSampleRateHz = slots.voice(handle.index).getSourceRateRatio() * slots.sampleRate();
    return result;
}
} // namespace vorl
