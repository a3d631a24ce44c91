#pragma once

#include "TimeSource.h"

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <unordered_map>

namespace quon
{
struct MetroRecord
{
    bool active = true;
    double period = 0.0;       // seconds between ticks
    int count = 0;             // the stage that ends the metro; 0 or below: endless
    int stage = 0;             // stage of the next tick, from 0
    std::int64_t nextDue = 0;  // steady nanoseconds
    std::int64_t periodNs = 0; // period in whole nanoseconds, at least 1
};

// The runtime's metros: numbered timers on the injected steady clock, independent of the tempo. One mutex
// guards the table; collectDue calls back only after releasing it, so a tick may start and stop metros.
class MetroScheduler
{
  public:
    using TickCallback = std::function<void(int index, int stage)>;

    // Ticks one metro may hand out in one collectDue before it skips to the first grid point after now.
    static constexpr int maxCatchUpTicks = 1000;

    explicit MetroScheduler(TimeSource now = steadyNanoseconds);

    // Index and stage from 0. Periods that are not finite or below one nanosecond are ignored.
    void start(int index, double periodSeconds, int count, int stage);
    void stop(int index);
    void clear();
    void collectDue(const TickCallback& callback);
    // When the next tick comes due; none while no metro runs.
    std::optional<std::int64_t> nextDueTime() const;

  private:
    mutable std::mutex mutex;
    std::unordered_map<int, MetroRecord> metros;
    TimeSource now;
};
} // namespace quon
