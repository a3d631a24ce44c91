#include "state/LoopPlacement.h"

#include "controls/RecordingRules.h"

#include <algorithm>
#include <cmath>

namespace vorl
{
SavedSeconds savedRecordedSeconds(const LoopState& state) noexcept
{
    SavedSeconds saved{state.regionStartSeconds, state.regionEndSeconds};
    if (!(state.recordedStartSeconds < state.recordedEndSeconds))
        return saved;
    saved.start = std::min(saved.start, state.recordedStartSeconds);
    saved.end = std::max(saved.end, state.recordedEndSeconds);
    return saved;
}

LoopStanding describeTakeSoFar(const LoopState& state, const LoopWindowResult& window,
                               const LoopTakeSoFar& take, bool keepOnlyWhatWasRecorded,
                               double frameRate) noexcept
{
    LoopStanding kept{state, window};
    if (!take.open || take.status != EngineStatus::ok || state.status != EngineStatus::ok ||
        window.status != EngineStatus::ok || !(frameRate > 0.0) || !std::isfinite(take.reachedSeconds) ||
        !std::isfinite(take.wrapReachSeconds))
        return kept;
    LoopState& s = kept.state;
    LoopWindowResult& w = kept.window;
    const double oneFrame = 1.0 / frameRate;
    const double reach = take.wrapReachSeconds;
    if (!take.reversed)
    {
        // The last place a window may end with a wrap's reach of the take past it.
        const double end = take.reachedSeconds - reach;
        if (!take.stopped && take.untilStopped && take.unbroken && keepOnlyWhatWasRecorded)
        {
            const auto trimmed =
                truncatedRecordingWindow({w.start, w.end}, take.onsetSeconds, end, frameRate);
            if (!trimmed)
                return {state, window};
            w.start = trimmed->startSeconds;
            w.end = trimmed->endSeconds;
            // The stop's region, and its range: the take's writes, and the silence its fade-in began from.
            s.regionStartSeconds = w.start;
            s.regionEndSeconds = w.end;
            s.recordedStartSeconds = std::max(s.recordedStartSeconds, w.start - reach);
        }
        else if (w.end > end && w.end - reach < take.reachedSeconds)
        {
            w.end = std::max(w.start + oneFrame, end);
            s.regionEndSeconds = std::min(s.regionEndSeconds, w.end);
        }
        else
        {
            return {state, window};
        }
        s.recordedEndSeconds = std::max(std::min(s.recordedEndSeconds, take.reachedSeconds), w.end);
    }
    else
    {
        const double start = take.reachedSeconds + reach;
        if (!(w.start < start && w.start + reach > take.reachedSeconds))
            return {state, window};
        w.start = std::min(w.end - oneFrame, start);
        s.regionStartSeconds = std::max(s.regionStartSeconds, w.start);
        s.recordedStartSeconds = std::min(std::max(s.recordedStartSeconds, take.reachedSeconds), w.start);
    }
    s.regionStartSeconds = std::min(s.regionStartSeconds, w.start);
    s.regionEndSeconds = std::max(s.regionEndSeconds, w.end);
    s.windowLengthSeconds = w.end - w.start;
    s.isRecording = false;
    return kept;
}

namespace
{
enum class RegionFit
{
    none,
    kept,
    beyondTheAudio,
    outsideTheRecordedRange,
    missesTheWindow,
};

LoopAudioDump fitRanges(const LoopAudioDump& placement, std::uint32_t frames) noexcept
{
    LoopAudioDump fitted = placement;
    fitted.frameCount = frames;
    fitted.recordedStart = std::min(placement.recordedStart, frames - 1);
    fitted.recordedEnd = std::min(frames, std::max(placement.recordedEnd, fitted.recordedStart + 1));
    fitted.windowStart = placement.windowStart < fitted.recordedStart
                             ? fitted.recordedStart
                             : std::min(placement.windowStart, fitted.recordedEnd - 1);
    fitted.windowEnd = std::min(fitted.recordedEnd, std::max(placement.windowEnd, fitted.windowStart + 1));
    return fitted;
}

// Squeezed into the recorded range, a region that is not the loop's would squeeze the window with it.
RegionFit fitOfRegion(const LoopAudioDump& placement, const LoopAudioDump& fitted) noexcept
{
    if (placement.regionStart >= placement.regionEnd)
        return RegionFit::none;
    if (placement.regionEnd > fitted.frameCount)
        return RegionFit::beyondTheAudio;
    if (placement.regionStart < fitted.recordedStart || placement.regionEnd > fitted.recordedEnd)
        return RegionFit::outsideTheRecordedRange;
    if (fitted.windowStart < placement.regionStart || fitted.windowEnd > placement.regionEnd)
        return RegionFit::missesTheWindow;
    return RegionFit::kept;
}

std::string frameRange(std::uint32_t start, std::uint32_t end)
{
    return std::to_string(start) + ".." + std::to_string(end);
}
} // namespace

LoopAudioDump fitPlacement(const LoopAudioDump& placement, std::uint32_t frames) noexcept
{
    LoopAudioDump fitted = fitRanges(placement, frames);
    if (fitOfRegion(placement, fitted) != RegionFit::kept)
    {
        fitted.regionStart = 0;
        fitted.regionEnd = 0;
    }
    return fitted;
}

std::string describeUnfitRegion(const LoopAudioDump& placement, std::uint32_t frames)
{
    const LoopAudioDump fitted = fitRanges(placement, frames);
    const std::string region = "region " + frameRange(placement.regionStart, placement.regionEnd);
    switch (fitOfRegion(placement, fitted))
    {
    case RegionFit::none:
    case RegionFit::kept: return {};
    case RegionFit::beyondTheAudio:
        return region + " lies beyond its audio of " + std::to_string(frames) + " frames";
    case RegionFit::outsideTheRecordedRange:
        return region + " lies outside its recorded range " +
               frameRange(fitted.recordedStart, fitted.recordedEnd);
    case RegionFit::missesTheWindow:
        return region + " does not hold its window " + frameRange(fitted.windowStart, fitted.windowEnd);
    }
    return {};
}
} // namespace vorl
