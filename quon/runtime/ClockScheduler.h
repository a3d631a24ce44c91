#pragma once

#include "TimeSource.h"

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <unordered_map>

namespace quon
{
struct ClockWakeup
{
    int kind = 0;              // 0 sleep, 1 sync
    double beats = 0.0;        // sync interval in beats
    double offset = 0.0;       // sync offset in beats
    std::int64_t wakeTime = 0; // sleep: due time in steady nanoseconds
    double targetBeat = 0.0;   // sync: due beat
    bool pending = true;
};

// The first point of the grid of multiples of beats, shifted by offset, after currentBeat; never below 0.
// Non-finite or non-positive beats and non-finite offsets give currentBeat.
double nextSyncBeat(double currentBeat, double beats, double offset) noexcept;

// Tempo clock and the pending wake-ups of clock coroutines. The beat count runs from the injected steady
// clock. Every member is guarded by one mutex; collectDue calls back only after releasing it, so the
// callback may schedule, cancel and read the clock again.
class ClockScheduler
{
  public:
    using DueCallback = std::function<void(int id, double value)>;

    // A sync whose next boundary lies further behind than this when it is asked for from the resume of the
    // sync before it continues from the boundary after now: a longer stall is skipped, not caught up.
    static constexpr double maxSyncCatchUpSeconds = 1.0;

    explicit ClockScheduler(TimeSource now = steadyNanoseconds);

    double getBeats() const;
    double getTempo() const;
    // Keeps the beat count continuous and re-aims pending syncs; non-finite or non-positive tempos are
    // ignored.
    void setTempo(double bpm);
    void start();
    void stop();
    void setSource(int source);
    int getSource() const;

    void scheduleSleep(int id, double seconds);
    // Asked for while the id is being resumed from a sync, the grid continues from the boundary that sync was
    // due at, so a late wake-up still gets one wake-up per boundary.
    void scheduleSync(int id, double beats, double offset);
    void cancel(int id);
    void clear();
    // Sleeps come due with the steady clock in seconds, syncs with the current beat.
    void collectDue(const DueCallback& callback);
    // The first steady time at which a pending wake-up comes due; none while nothing can come due (syncs wait
    // while the clock is stopped).
    std::optional<std::int64_t> nextDueTime() const;

  private:
    double beatsAt(std::int64_t nowNanoseconds) const noexcept;
    std::int64_t firstTimeAtBeat(double beat) const noexcept;

    mutable std::mutex mutex;
    std::unordered_map<int, ClockWakeup> wakeups;
    // The boundaries of the syncs that collectDue is handing out now, by id, until each asks again.
    std::unordered_map<int, double> resumedSyncTargets;
    TimeSource now;
    std::int64_t beatOrigin;
    double tempo = 120.0;
    bool running = true;
    int source = 0;
};
} // namespace quon
