/*
 * Keeps one wake-up per id, either a sleep until a time (kind 0) or a sync to a beat of a grid
 * (kind 1), and reports those that are due. Beats are not counted but worked out from the time
 * source, beatOrigin and tempo, so a tempo change has to move the origin. collectDue takes due
 * entries out under the mutex and calls back after releasing it, so that a callback can schedule
 * its id again. resumedSyncTargets lets such a sync go on from the beat it was due at instead of
 * the late beat it woke at.
 */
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
    // The epsilon moves a beat that lies on the grid to the next one: at beat 4 with an interval
    // of 4 the target is 8, not 4 again.
    const double after = currentBeat + syncEpsilonBeats;
    // At beat 5 with beats 4 and offset 1 this gives 8 + 1 = 9. With offset -6 it gives 8 - 6 = 2,
    // already past, and the step below brings it to 6.
    double target = std::ceil(after / beats) * beats + offset;
    // A negative offset is brought forward by whole intervals in one step (a loop adding beats would never
    // end once target + beats == target); the second test mends rounding of that step.
    if (after > target)
        target += std::ceil((after - target) / beats) * beats;
    if (after > target)
        target += beats;
    return std::max(0.0, target);
}

// The initializer of beatOrigin calls now, so the class has to declare now first.
ClockScheduler::ClockScheduler(TimeSource timeSource) : now(std::move(timeSource)), beatOrigin(now()) {}

// Takes no lock; the callers hold the mutex. At 120 bpm, 1.5 s after the origin reads 120 / 60 *
// 1.5 = 3 beats.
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
    // Puts the origin where the new tempo would have reached the same beat, so the beat does not
    // jump: at beat 8 a change to 60 bpm sets it 8 s back.
    beatOrigin =
        saturatingSubtract(nowNanoseconds, secondsToNanoseconds(currentBeat * secondsPerMinute / bpm));
    // Pending syncs are aimed again from the present beat; sleeps are measured in time and stay as
    // they are.
    for (auto& [id, wakeup] : wakeups)
        if (wakeup.kind == 1 && wakeup.pending)
            wakeup.targetBeat = nextSyncBeat(currentBeat, wakeup.beats, wakeup.offset);
}

void ClockScheduler::start()
{
    std::lock_guard lock(mutex);
    // Beats count from 0 again, even if the clock was already running; pending syncs keep their
    // target beats.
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
    // A negative delay counts as 0, and so does NaN, because std::max returns its first argument
    // when the comparison fails.
    const auto delay = secondsToNanoseconds(std::max(0.0, seconds));
    auto& wakeup = wakeups[id];
    wakeup = ClockWakeup{0, 0.0, 0.0, saturatingAdd(now(), delay), 0.0, true};
}

void ClockScheduler::scheduleSync(int id, double beats, double offset)
{
    // A refused sync leaves the id's existing wake-up in place.
    if (!isPositiveFinite(beats) || !std::isfinite(offset))
        return;
    std::lock_guard lock(mutex);
    const double currentBeat = beatsAt(now());
    double target = nextSyncBeat(currentBeat, beats, offset);
    auto& wakeup = wakeups[id];
    // Syncing again before the pending sync fired continues the grid from its target.
    if (wakeup.kind == 1 && wakeup.pending && wakeup.beats > 0.0)
        target = nextSyncBeat(wakeup.targetBeat, beats, offset);
    else if (const auto resumed = resumedSyncTargets.find(id); resumed != resumedSyncTargets.end())
    {
        // Woken late, past the next boundary too: that boundary still comes, at once, unless the stall was
        // long.
        const double fromResumed = nextSyncBeat(resumed->second, beats, offset);
        // The limit is turned from seconds into beats at the present tempo. A one-beat sync due at
        // 4 but woken at 5.2 would aim for 6; if 0.2 beats is within the limit it takes 5 instead,
        // which is due at once.
        if (currentBeat - fromResumed <= maxSyncCatchUpSeconds * tempo / secondsPerMinute)
            target = std::min(target, fromResumed);
        // Used up by the first sync after waking.
        resumedSyncTargets.erase(resumed);
    }
    wakeup = ClockWakeup{1, beats, offset, 0, target, true};
}

void ClockScheduler::cancel(int id)
{
    std::lock_guard lock(mutex);
    wakeups.erase(id);
    // Without this, a sync after the cancel would still go on from the old grid beat.
    resumedSyncTargets.erase(id);
}

void ClockScheduler::clear()
{
    std::lock_guard lock(mutex);
    wakeups.clear();
    resumedSyncTargets.clear();
}

void ClockScheduler::collectDue(const DueCallback& callback)
{
    std::vector<std::pair<int, double>> due;
    {
        std::lock_guard lock(mutex);
        resumedSyncTargets.clear();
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
                // The callback gets the present reading, not the scheduled one: seconds for a
                // sleep, beats for a sync.
                due.emplace_back(it->first, sleepDue ? nowSeconds : currentBeat);
                if (syncDue)
                    resumedSyncTargets[it->first] = wakeup.targetBeat;
                wakeup.pending = false;
            }
            // Due entries are erased before the callbacks run, so a wake-up that a callback
            // schedules under the same id is not lost.
            if (!wakeup.pending)
                it = wakeups.erase(it);
            else
                ++it;
        }
    }
    // Works on the copied list: an id collected here is still called if an earlier callback
    // cancels it.
    for (const auto& [id, value] : due)
        callback(id, value);
    // Resumed targets serve only syncs made during the callbacks; a later one starts from the
    // present beat.
    std::lock_guard lock(mutex);
    resumedSyncTargets.clear();
}

std::int64_t ClockScheduler::firstTimeAtBeat(double beat) const noexcept
{
    // The exact inverse of beatsAt, so that a wait until this time finds the beat reached and a time 1 ns
    // earlier does not: the estimate is truncated and rounded, a few nanoseconds off either way.
    auto time = saturatingAdd(beatOrigin, secondsToNanoseconds(beat * secondsPerMinute / tempo));
    // Bounds the search where a step no longer changes the beat, as when the time is already at
    // its saturated limit.
    constexpr int maxSteps = 64;
    for (int step = 0; step < maxSteps && beatsAt(time) < beat; ++step)
        time = saturatingAdd(time, 1);
    for (int step = 0; step < maxSteps && beatsAt(saturatingSubtract(time, 1)) >= beat; ++step)
        time = saturatingSubtract(time, 1);
    return time;
}

std::optional<std::int64_t> ClockScheduler::nextDueTime() const
{
    std::lock_guard lock(mutex);
    std::optional<std::int64_t> earliest;
    for (const auto& [id, wakeup] : wakeups)
    {
        // A stopped clock reaches no beat, so its syncs have no due time; with nothing else
        // pending the result is empty.
        if (!wakeup.pending || (wakeup.kind == 1 && !running))
            continue;
        const auto due = wakeup.kind == 0 ? wakeup.wakeTime : firstTimeAtBeat(wakeup.targetBeat);
        if (!earliest || due < *earliest)
            earliest = due;
    }
    return earliest;
}
} // namespace quon
