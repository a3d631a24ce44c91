/*
 * Keeps numbered repeating timers and hands out their ticks when polled. start and stop edit the
 * table, collectDue turns elapsed time into (index, stage) pairs, and nextDueTime tells the caller
 * when the next poll is worthwhile. No thread runs here, so nothing ticks until collectDue is
 * called.
 */
#include "MetroScheduler.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

namespace quon
{
MetroScheduler::MetroScheduler(TimeSource timeSource) : now(std::move(timeSource)) {}

void MetroScheduler::start(int index, double periodSeconds, int count, int stage)
{
    if (!std::isfinite(periodSeconds) || !(periodSeconds > 0.0))
        return;
    // A period that truncates to 0 ns would never move the due time on.
    const auto periodNs = secondsToNanoseconds(periodSeconds);
    if (periodNs <= 0)
        return;
    std::lock_guard lock(mutex);
    // An index that already runs gets a new record, losing its old stage and due time. The first
    // tick comes one full period from now, not at once.
    metros[index] =
        MetroRecord{true, periodSeconds, count, std::max(0, stage), saturatingAdd(now(), periodNs), periodNs};
}

void MetroScheduler::stop(int index)
{
    std::lock_guard lock(mutex);
    metros.erase(index);
}

void MetroScheduler::clear()
{
    std::lock_guard lock(mutex);
    metros.clear();
}

void MetroScheduler::collectDue(const TickCallback& callback)
{
    std::vector<std::pair<int, int>> ticks;
    {
        std::lock_guard lock(mutex);
        // One reading serves every metro, so the pass does not chase a clock that moves on while
        // it collects.
        const auto nowNanoseconds = now();
        for (auto it = metros.begin(); it != metros.end();)
        {
            auto& metro = it->second;
            int handedOut = 0;
            while (metro.active && nowNanoseconds >= metro.nextDue)
            {
                if (handedOut == maxCatchUpTicks)
                {
                    // Far behind (a tiny period or a long stall): drop the backlog, stay on the grid.
                    const auto behind = saturatingSubtract(nowNanoseconds, metro.nextDue);
                    // The + 1 lands strictly after now: with period 10, nextDue 100 and now 135,
                    // behind is 35, 4 periods are skipped and the next tick is due at 140. Dropped
                    // ticks do not advance the stage.
                    const auto periodsBehind = behind / metro.periodNs + 1;
                    metro.nextDue = saturatingAdd(metro.nextDue,
                                                  periodsBehind > std::numeric_limits<std::int64_t>::max() /
                                                                      metro.periodNs
                                                      ? std::numeric_limits<std::int64_t>::max()
                                                      : periodsBehind * metro.periodNs);
                    break;
                }
                ticks.emplace_back(it->first, metro.stage);
                ++handedOut;
                if (metro.stage < std::numeric_limits<int>::max())
                    ++metro.stage;
                // count is held against the stage, not the number of ticks: count 3 from stage 0
                // gives 0, 1, 2, but from stage 5 it gives a single tick.
                if (metro.count > 0 && metro.stage >= metro.count)
                    metro.active = false;
                else
                    metro.nextDue = saturatingAdd(metro.nextDue, metro.periodNs);
            }
            if (!metro.active)
                it = metros.erase(it);
            else
                ++it;
        }
    }
    // Ticks come grouped by metro, not sorted by due time across metros. Those already collected
    // are delivered even if an earlier callback stops their metro.
    for (const auto& [index, stage] : ticks)
        callback(index, stage);
}

std::optional<std::int64_t> MetroScheduler::nextDueTime() const
{
    std::lock_guard lock(mutex);
    std::optional<std::int64_t> earliest;
    for (const auto& [index, metro] : metros)
        if (metro.active && (!earliest || metro.nextDue < *earliest))
            earliest = metro.nextDue;
    return earliest;
}
} // namespace quon
