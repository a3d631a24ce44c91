/*
 * Turns a loop's left channel into a picture of fixed size and keeps finished pictures ready for
 * drawing. Selecting a loop or changing its audio only moves atomic values; takeDue compares them
 * with what noteBuilt stored and decides whether to build again. The Due it returns has to travel
 * on to noteBuilt and tryPublish, so that a picture is stamped with the key and counts read before
 * it was built. get hands out a copy only while that stamp fits the key asked for and the present
 * clear count.
 */
#include "processor/WaveformOverview.h"

#include <algorithm>
#include <cmath>

namespace vorl
{
namespace
{
constexpr float silencePeak = 1e-6f;
}

std::optional<WindowFractions> windowFractionsOf(double startSeconds, double endSeconds,
                                                 double capacitySeconds)
{
    // Written as a negation so that a NaN capacity is turned away too.
    if (!(capacitySeconds > 0.0))
        return std::nullopt;
    const double start = std::max(startSeconds, 0.0);
    // An end before the start gives an empty window at the start: 3 s to 2 s in a 10 s buffer
    // becomes 0.3 to 0.3.
    const double end = std::max(endSeconds, start);
    return WindowFractions{static_cast<float>(std::clamp(start / capacitySeconds, 0.0, 1.0)),
                           static_cast<float>(std::clamp(end / capacitySeconds, 0.0, 1.0))};
}

// The audio thread may write into the loop's buffer while this reads it: the overview is a picture and may mix
// two blocks, a race accepted on purpose, so ThreadSanitizer is told to leave these reads alone.
#if defined(__GNUC__)
__attribute__((no_sanitize_thread))
#endif
WaveformOverview
makeWaveformOverview(const double* left, std::size_t count, double sampleRate,
                     std::optional<WindowFractions> window)
{
    WaveformOverview overview;
    overview.sampleRate = sampleRate > 0.0 ? sampleRate : 48000.0;
    // Set before the window is looked at, so a window passed in replaces this end.
    if (count == 1)
        overview.windowEndFraction = 0.0f;
    if (window)
    {
        overview.windowStartFraction = window->start;
        overview.windowEndFraction = window->end;
    }
    if (left == nullptr || count == 0)
        return overview;

    const std::size_t last = count - 1;
    float peak = 0.0f;
    for (int i = 0; i < WaveformOverview::pointCount; ++i)
    {
        // The first and last points fall on the first and last frames: 4095 frames give a step of
        // 4094 / 2047 = 2 frames. Frames between the points of a long loop are skipped, so the
        // peak is that of the points.
        const double position =
            static_cast<double>(i) / (WaveformOverview::pointCount - 1) * static_cast<double>(last);
        const auto k = std::min(static_cast<std::size_t>(position), last);
        const auto a = static_cast<float>(left[k]);
        const auto b = static_cast<float>(left[std::min(k + 1, last)]);
        const float point = a + (b - a) * static_cast<float>(position - static_cast<double>(k));
        overview.points[static_cast<std::size_t>(i)] = point;
        peak = std::max(peak, std::abs(point));
    }
    if (peak > silencePeak)
    {
        // The product can round to just above 1, hence the clamp.
        const float scale = 1.0f / peak;
        for (auto& point : overview.points)
            point = std::clamp(point * scale, -1.0f, 1.0f);
    }
    return overview;
}

void WaveformOverviewKeeper::select(std::int64_t key) noexcept
{
    const auto previous = selectedKey.exchange(key, std::memory_order_acq_rel);
    if (previous == key)
        return;
    // Selecting the same loop again after a clear would otherwise look unchanged; the count makes
    // takeDue build anew and get refuse the old picture.
    if (key == noLoop)
        clearCounter.fetch_add(1, std::memory_order_acq_rel);
    changeCounter.fetch_add(1, std::memory_order_acq_rel);
}

void WaveformOverviewKeeper::noteAudioChanged() noexcept
{
    if (selectedKey.load(std::memory_order_relaxed) != noLoop)
        changeCounter.fetch_add(1, std::memory_order_relaxed);
}

std::optional<WaveformOverviewKeeper::Due> WaveformOverviewKeeper::currentSelection() const noexcept
{
    // The clear count first: a clear that lands after it makes what is built now stale, never the reverse.
    Due due;
    due.clearCount = clearCounter.load(std::memory_order_acquire);
    due.key = selectedKey.load(std::memory_order_acquire);
    due.changeCount = changeCounter.load(std::memory_order_acquire);
    if (due.key == noLoop)
        return std::nullopt;
    return due;
}

std::optional<WaveformOverviewKeeper::Due> WaveformOverviewKeeper::takeDue(double nowSeconds) const noexcept
{
    const auto due = currentSelection();
    if (!due)
        return std::nullopt;
    // After a clear even the same loop counts as newly selected.
    const bool sameLoop = due->key == lastBuiltKey && due->clearCount == lastBuiltClearCount;
    // For the same loop both a change and the elapsed interval are needed: built at 10.00 s and
    // changed at 10.01 s, it is due from 10.05 s. Nothing is recorded here, so it stays due until
    // noteBuilt.
    if (sameLoop && (due->changeCount == lastBuiltCounter || nextRebuildTime > nowSeconds))
        return std::nullopt;
    return due;
}

void WaveformOverviewKeeper::noteBuilt(const Due& due, double nowSeconds) noexcept
{
    // Stores the counts from before the build, not the present ones, so a change that came in
    // during the build still makes another one due.
    lastBuiltKey = due.key;
    lastBuiltCounter = due.changeCount;
    lastBuiltClearCount = due.clearCount;
    nextRebuildTime = nowSeconds + rebuildIntervalSeconds;
}

bool WaveformOverviewKeeper::tryPublish(const WaveformOverview& overview, const Due& due) noexcept
{
    if (!lock.tryLock())
        return false;
    const int back = 1 - frontIndex;
    buffers[static_cast<std::size_t>(back)] = overview;
    frontIndex = back;
    valid = true;
    builtKey = due.key;
    builtClearCount = due.clearCount;
    lock.unlock();
    return true;
}

std::optional<WaveformOverview> WaveformOverviewKeeper::get(std::int64_t key) const
{
    if (selectedKey.load(std::memory_order_acquire) == noLoop)
        return std::nullopt;
    const auto clears = clearCounter.load(std::memory_order_acquire);
    const ScopedSpinLock hold(lock);
    // The stamp is compared with the key asked for, not with the selected one, so a picture stays
    // available under its own key until a clear or the next publish.
    if (!valid || builtKey != key || builtClearCount != clears)
        return std::nullopt;
    return buffers[static_cast<std::size_t>(frontIndex)];
}
} // namespace vorl
