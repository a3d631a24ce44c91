/*
 * Works out which part of a loop's audio its recorded range, region and window cover. In seconds,
 * it describes a loop whose take is still open as if the take had ended where it stands. In
 * frames, it replaces ranges and sample rates that do not fit the audio with ones that do. One
 * shared pass, fitRanges, makes the range replacements and notes its reasons, so that the fitted
 * placement and the lines explaining it agree.
 */
#include "state/LoopPlacement.h"

#include "controls/RecordingRules.h"
#include "state/StateChunk.h"

#include <algorithm>
#include <cmath>

namespace vorl
{
SavedSeconds savedRecordedSeconds(const LoopState& state) noexcept
{
    // Starts from the region and only widens it: region 1..3 s with recorded 0.5..2 s gives 0.5..3
    // s. The negated test also leaves the region alone when the recorded range is empty or NaN.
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
    // Without an open take, good statuses and finite times nothing can be derived, so the loop is
    // answered as it stands.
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
        // Here the stop itself would trim the window, so the same trimming rule is asked with the
        // take's onset and the last usable end. When it gives no window, the loop is answered
        // unchanged.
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
            // Reached only when the window's end lies less than one reach from the take's head, on
            // either side. With window 0..5.05 s, head at 5 s and reach 0.1 s, the end moves to
            // 4.9 s. The max keeps at least one frame in the window.
            w.end = std::max(w.start + oneFrame, end);
            s.regionEndSeconds = std::min(s.regionEndSeconds, w.end);
        }
        else
        {
            return {state, window};
        }
        // Recorded audio is not claimed past the head, yet the range must still hold the window's
        // end; in the example above, a range that ran further closes at 5 s.
        s.recordedEndSeconds = std::max(std::min(s.recordedEndSeconds, take.reachedSeconds), w.end);
    }
    else
    {
        const double start = take.reachedSeconds + reach;
        // The mirror of the forward cut, at the window's start: window 1.95..6 s, head at 2 s and
        // reach 0.1 s gives 2.1..6 s. A start a full reach or more from the head is left alone.
        if (!(w.start < start && w.start + reach > take.reachedSeconds))
            return {state, window};
        w.start = std::min(w.end - oneFrame, start);
        s.regionStartSeconds = std::max(s.regionStartSeconds, w.start);
        s.recordedStartSeconds = std::min(std::max(s.recordedStartSeconds, take.reachedSeconds), w.start);
    }
    // Done once the window is final, so that the region holds it whichever branch ran.
    s.regionStartSeconds = std::min(s.regionStartSeconds, w.start);
    s.regionEndSeconds = std::max(s.regionEndSeconds, w.end);
    s.windowLengthSeconds = w.end - w.start;
    s.isRecording = false;
    return kept;
}

namespace
{
enum class WindowFit
{
    kept,
    notASpanOfTheAudio,
    outsideTheRecordedRange,
};

enum class RegionFit
{
    // An empty or inverted region counts as not given, so describeRegion writes no line for it.
    none,
    kept,
    beyondTheAudio,
    outsideTheRecordedRange,
    missesTheWindow,
};

// The result of one fitting pass with the reason for each replacement. The describing functions
// read it beside the original placement, so a line can name both the refused numbers and what took
// their place.
struct Fit
{
    LoopAudioDump fitted;
    bool recordedRangeKept = true;
    WindowFit window = WindowFit::kept;
    RegionFit region = RegionFit::none;
};

bool isSpanOf(std::uint32_t start, std::uint32_t end, std::uint32_t frames) noexcept
{
    return start < end && end <= frames;
}

// Squeezed into the recorded range, a region that is not the loop's would squeeze the window with it.
RegionFit fitOfRegion(const LoopAudioDump& placement, const Fit& fit) noexcept
{
    const auto& fitted = fit.fitted;
    if (placement.regionStart >= placement.regionEnd)
        return RegionFit::none;
    if (placement.regionEnd > fitted.frameCount)
        return RegionFit::beyondTheAudio;
    if (placement.regionStart < fitted.recordedStart || placement.regionEnd > fitted.recordedEnd)
        return RegionFit::outsideTheRecordedRange;
    // Only a window that was kept can contradict the region; a refused one is replaced from the
    // region itself.
    if (fit.window == WindowFit::kept &&
        (fitted.windowStart < placement.regionStart || fitted.windowEnd > placement.regionEnd))
        return RegionFit::missesTheWindow;
    return RegionFit::kept;
}

// The order matters: the recorded range settles first because window and region are measured
// against it, then the region is checked against the cut window. With 1000 frames and recorded
// range 100..600, window 500..900 becomes 500..600 and region 50..600 is dropped.
Fit fitRanges(const LoopAudioDump& placement, std::uint32_t frames) noexcept
{
    Fit fit;
    auto& fitted = fit.fitted;
    fitted = placement;
    fitted.frameCount = frames;
    fit.recordedRangeKept = isSpanOf(placement.recordedStart, placement.recordedEnd, frames);
    if (!fit.recordedRangeKept)
    {
        fitted.recordedStart = 0;
        fitted.recordedEnd = frames;
    }

    // A window that runs on past the recorded range (a take's window while it records) is cut to it; one that
    // shares no frame with it would be cut to a single frame.
    if (!isSpanOf(placement.windowStart, placement.windowEnd, frames))
        fit.window = WindowFit::notASpanOfTheAudio;
    else if (placement.windowEnd <= fitted.recordedStart || placement.windowStart >= fitted.recordedEnd)
        fit.window = WindowFit::outsideTheRecordedRange;
    else
    {
        fitted.windowStart = std::max(placement.windowStart, fitted.recordedStart);
        fitted.windowEnd = std::min(placement.windowEnd, fitted.recordedEnd);
    }

    fit.region = fitOfRegion(placement, fit);
    if (fit.region != RegionFit::kept)
    {
        fitted.regionStart = 0;
        fitted.regionEnd = 0;
    }
    if (fit.window != WindowFit::kept)
    {
        // With recorded range 100..600, window 700..900 shares no frame with it, so a kept region
        // 200..500 becomes the window; without one the window is 100..600.
        const bool region = fit.region == RegionFit::kept;
        fitted.windowStart = region ? fitted.regionStart : fitted.recordedStart;
        fitted.windowEnd = region ? fitted.regionEnd : fitted.recordedEnd;
    }
    return fit;
}

std::string frameRange(std::uint32_t start, std::uint32_t end)
{
    return std::to_string(start) + ".." + std::to_string(end);
}

std::string describeRegion(const LoopAudioDump& placement, const Fit& fit)
{
    const auto& fitted = fit.fitted;
    const std::string region = "region " + frameRange(placement.regionStart, placement.regionEnd);
    const std::string opens = ", so it opens with its recorded range for a region";
    switch (fit.region)
    {
    case RegionFit::none:
    case RegionFit::kept: return {};
    case RegionFit::beyondTheAudio:
        return region + " lies beyond its audio of " + std::to_string(fitted.frameCount) + " frames" + opens;
    case RegionFit::outsideTheRecordedRange:
        return region + " lies outside its recorded range " +
               frameRange(fitted.recordedStart, fitted.recordedEnd) + opens;
    case RegionFit::missesTheWindow:
        return region + " does not hold its window " + frameRange(fitted.windowStart, fitted.windowEnd) +
               opens;
    }
    return {};
}

std::string describeWindow(const LoopAudioDump& placement, const Fit& fit)
{
    const auto& fitted = fit.fitted;
    const std::string window = "window " + frameRange(placement.windowStart, placement.windowEnd);
    // Mirrors the fallback choice at the end of fitRanges; the two must change together, or the
    // line would name the wrong range.
    const std::string opens = fit.region == RegionFit::kept
                                  ? ", so it opens with its region for a window"
                                  : ", so it opens with its recorded range for a window";
    switch (fit.window)
    {
    case WindowFit::kept: return {};
    case WindowFit::notASpanOfTheAudio:
        return window + " is not a span of its audio of " + std::to_string(fitted.frameCount) + " frames" +
               opens;
    case WindowFit::outsideTheRecordedRange:
        return window + " lies outside its recorded range " +
               frameRange(fitted.recordedStart, fitted.recordedEnd) + opens;
    }
    return {};
}

std::string describeRate(const char* name, std::uint32_t saved, const char* opens, std::uint32_t opensAt)
{
    if (isDeviceSampleRate(saved))
        return {};
    return std::string(name) + " " + std::to_string(saved) +
           " Hz is not one audio devices run at, so it opens as " + opens + " at " + std::to_string(opensAt) +
           " Hz";
}
} // namespace

LoopAudioDump fitPlacement(const LoopAudioDump& placement, std::uint32_t frames) noexcept
{
    return fitRanges(placement, frames).fitted;
}

bool isDeviceSampleRate(std::uint32_t hz) noexcept
{
    return isStateChunkSourceRate(hz);
}

LoopAudioDump fitRates(const LoopAudioDump& placement, std::uint32_t fallbackHz) noexcept
{
    LoopAudioDump fitted = placement;
    if (!isDeviceSampleRate(fitted.sampleRate))
        fitted.sampleRate = fallbackHz;
    // Comes after the stored rate is settled, as it falls back to that one: if both are refused
    // and fallbackHz is 48000, both become 48000.
    if (!isDeviceSampleRate(fitted.sourceSampleRate))
        fitted.sourceSampleRate = fitted.sampleRate;
    return fitted;
}

std::vector<std::string> describeLeftOutFields(const LoopAudioDump& placement, std::uint32_t frames,
                                               std::uint32_t fallbackHz)
{
    // A window merely cut to the recorded range still counts as kept and gets no line; only
    // replaced values are reported.
    const Fit fit = fitRanges(placement, frames);
    const LoopAudioDump rates = fitRates(placement, fallbackHz);
    std::vector<std::string> lines;
    if (!fit.recordedRangeKept)
        lines.push_back("recorded range " + frameRange(placement.recordedStart, placement.recordedEnd) +
                        " is not a span of its audio of " + std::to_string(frames) +
                        " frames, so it opens with all its audio for one");
    // The list's elements are const, so each is copied into line, which can then be moved from. An
    // empty text means there is nothing to report.
    for (auto line :
         {describeWindow(placement, fit), describeRegion(placement, fit),
          describeRate("sample rate", placement.sampleRate, "stored", rates.sampleRate),
          describeRate("source rate", placement.sourceSampleRate, "recorded", rates.sourceSampleRate)})
        if (!line.empty())
            lines.push_back(std::move(line));
    return lines;
}
} // namespace vorl
