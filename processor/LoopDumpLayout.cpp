/*
 * Turns a loop's times in seconds into whole frames of its buffer, nested: the window and the
 * region each lie inside the recorded range, and that range inside the buffer. The steps build on
 * each other: the rate comes first, then the recorded range, then the limits of the other two.
 */
#include "processor/LoopDumpLayout.h"

#include "state/LoopPlacement.h"

#include <algorithm>
#include <cmath>

namespace vorl
{
namespace
{
constexpr long long largestRate = 4294967295LL;

// Nearest frame of a time, limited to [lo, hi] (lower bound first); a non-finite time gives lo.
std::uint32_t frameAt(double seconds, double frameRate, std::uint32_t lo, std::uint32_t hi) noexcept
{
    const double frames = seconds * frameRate;
    if (!std::isfinite(frames))
        return std::min(lo, hi);
    const auto frame = std::llround(frames);
    if (frame < static_cast<long long>(lo))
        return lo;
    return frame > static_cast<long long>(hi) ? hi : static_cast<std::uint32_t>(frame);
}

// Rounds to a whole rate of at least 1, so 0.4 gives 1 and 44099.6 gives 44100.
std::uint32_t wholeRate(double rate) noexcept
{
    return static_cast<std::uint32_t>(std::clamp<long long>(std::llround(rate), 1, largestRate));
}
} // namespace

LoopAudioDump describeLoopDump(const LoopState& state, const LoopWindowResult& window,
                               std::uint32_t frameCount, double engineRate) noexcept
{
    LoopAudioDump dump;
    // An empty buffer keeps the default dump; below, frameCount - 1 would wrap round.
    if (frameCount == 0)
        return dump;
    const double sourceRate = state.sourceRateRatio * engineRate;
    // A source ratio that gives a zero, negative or non-finite rate falls back to the engine's
    // own.
    const double frameRate = sourceRate > 0.0 && std::isfinite(sourceRate) ? sourceRate : engineRate;
    dump.frameCount = frameCount;
    const SavedSeconds saved = savedRecordedSeconds(state);
    // The start stops one frame short of the end, which leaves room for a range of one frame: in
    // 100 frames, times past the buffer give 99 to 100.
    dump.recordedStart = frameAt(saved.start, frameRate, 0, frameCount - 1);
    dump.recordedEnd = frameAt(saved.end, frameRate, dump.recordedStart + 1, frameCount);
    dump.windowStart = frameAt(window.start, frameRate, dump.recordedStart, dump.recordedEnd - 1);
    dump.windowEnd = frameAt(window.end, frameRate, dump.windowStart + 1, dump.recordedEnd);
    dump.regionStart = frameAt(state.regionStartSeconds, frameRate, dump.recordedStart, dump.recordedEnd - 1);
    dump.regionEnd = frameAt(state.regionEndSeconds, frameRate, dump.regionStart + 1, dump.recordedEnd);
    dump.sampleRate = wholeRate(engineRate);
    dump.sourceSampleRate = wholeRate(frameRate);
    return dump;
}
} // namespace vorl
