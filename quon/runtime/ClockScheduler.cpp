#include "ClockScheduler.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

namespace quon
{
namespace
{
constexpr double syncEpsilonBeats = 1e-9;
constexpr double secondsPerMinute = 60.0;

bool isPositiveFinite(double value) noexcept
{
    return std::isfinite(value) && value > 0.0;
}
} // namespace

double nextSyncBeat(double currentBeat, double beats, double offset) noexcept
{
    if (!isPositiveFinite(beats) || !std::isfinite(offset) || !std::isfinite(currentBeat))
        return currentBeat;
    const double after = currentBeat + syncEpsilonBeats;
    double target = std::ceil(after / beats) * beats + offset;
    // A negative offset is brought forward by whole intervals in one step (a loop adding beats would never
    // end once target + beats == target); the second test mends rounding of that step.
    if (after > target)
        target += std::ceil((after - target) / beats) * beats;
    if (after > target)
        target += beats;
    return std::max(0.0, target);
}

ClockScheduler::ClockScheduler(TimeSource timeSource) : now(std::move(timeSource)), beatOrigin(now()) {}

double ClockScheduler::beatsAt(std::int64_t nowNanoseconds) const noexcept
{
    if (!running)
        return 0.0;
    const auto elapsed = saturatingSubtract(nowNanoseconds, beatOrigin);
    return tempo / secondsPerMinute * (static_cast<double>(elapsed) / nanosecondsPerSecond);
}

double ClockScheduler::getBeats() const
{
    std::lock_guard lock(mutex);
    return beatsAt(now());
}

double ClockScheduler::getTempo() const
{
    std::lock_guard lock(mutex);
    return tempo;
}

void ClockScheduler::setTempo(double bpm)
{
    if (!isPositiveFinite(bpm))
        return;
    std::lock_guard lock(mutex);
    const auto nowNanoseconds = now();
    const double currentBeat = beatsAt(nowNanoseconds);
    tempo = bpm;
    beatOrigin =
        saturatingSubtract(nowNanoseconds, secondsToNanoseconds(currentBeat * secondsPerMinute / bpm));
    for (auto& [id, wakeup] : wakeups)
        if (wakeup.kind == 1 && wakeup.pending)
            wakeup.targetBeat = nextSyncBeat(currentBeat, wakeup.beats, wakeup.offset);
}

void ClockScheduler::start()
{
    std::lock_guard lock(mutex);
    beatOrigin = now();
    running = true;
}

void ClockScheduler::stop()
{
    std::lock_guard lock(mutex);
    running = false;
}

void ClockScheduler::setSource(int newSource)
{
    std::lock_guard lock(mutex);
    source = newSource;
}

int ClockScheduler::getSource() const
{
    std::lock_guard lock(mutex);
    return source;
}

void ClockScheduler::scheduleSleep(int id, double seconds)
{
    std::lock_guard lock(mutex);
    const auto delay = secondsToNanoseconds(std::max(0.0, seconds));
    auto& wakeup = wakeups[id];
    wakeup = ClockWakeup{0, 0.0, 0.0, saturatingAdd(now(), delay), 0.0, true};
}

void ClockScheduler::scheduleSync(int id, double beats, double offset)
{
    if (!isPositiveFinite(beats) || !std::isfinite(offset))
        return;
    std::lock_guard lock(mutex);
    double base = beatsAt(now());
    auto& wakeup = wakeups[id];
    // Syncing again before the pending sync fired continues the grid from its target.
    if (wakeup.kind == 1 && wakeup.pending && wakeup.beats > 0.0)
        base = wakeup.targetBeat;
    wakeup = ClockWakeup{1, beats, offset, 0, nextSyncBeat(base, beats, offset), true};
}

void ClockScheduler::cancel(int id)
{
    std::lock_guard lock(mutex);
    wakeups.erase(id);
}

void ClockScheduler::clear()
{
    std::lock_guard lock(mutex);
    wakeups.clear();
}

void ClockScheduler::collectDue(const DueCallback& callback)
{
    std::vector<std::pair<int, double>> due;
    {
        std::lock_guard lock(mutex);
        const auto nowNanoseconds = now();
        const double currentBeat = beatsAt(nowNanoseconds);
        const double nowSeconds = static_cast<double>(nowNanoseconds) / nanosecondsPerSecond;
        for (auto it = wakeups.begin(); it != wakeups.end();)
        {
            auto& wakeup = it->second;
            const bool sleepDue = wakeup.kind == 0 && wakeup.wakeTime <= nowNanoseconds;
            // A sync target is above 0, so syncs wait while the clock is stopped (the beat reads 0).
            const bool syncDue = wakeup.kind == 1 && wakeup.targetBeat <= currentBeat;
            if (wakeup.pending && (sleepDue || syncDue))
            {
                due.emplace_back(it->first, sleepDue ? nowSeconds : currentBeat);
                wakeup.pending = false;
            }
            if (!wakeup.pending)
                it = wakeups.erase(it);
            else
                ++it;
        }
    }
    for (const auto& [id, value] : due)
        callback(id, value);
}
} // namespace quon
