#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace quon
{
// Where the runtime's worker waits for a host call's body to run on the message thread. The runtime host
// cancels it before stopping the server: every waiting call is released at once (and answers
// "engine_unavailable"), and a body that reaches the message thread afterwards does nothing. So stopping the
// runtime on the message thread never waits for the message thread.
class HostCallGate
{
  public:
    void cancel()
    {
        {
            const std::lock_guard<std::mutex> hold(mutex);
            cancelled = true;
        }
        changed.notify_all();
    }

    // How many calls wait at the gate now.
    int waitingCalls() const
    {
        const std::lock_guard<std::mutex> hold(mutex);
        return waiting;
    }

    bool isCancelled() const
    {
        const std::lock_guard<std::mutex> hold(mutex);
        return cancelled;
    }

    // Runs finish under the gate's lock and wakes the waiter; false (and finish not run) once cancelled.
    template <typename Finish> bool complete(Finish&& finish)
    {
        {
            const std::lock_guard<std::mutex> hold(mutex);
            if (cancelled)
                return false;
            finish();
        }
        changed.notify_all();
        return true;
    }

    // Waits until done() holds (true) or the gate is cancelled or stop() holds (false). stop is looked at
    // every recheck interval, as nothing signals it.
    template <typename Done, typename Stop> bool wait(Done&& done, Stop&& stop)
    {
        std::unique_lock<std::mutex> hold(mutex);
        ++waiting;
        bool answered = false;
        for (;;)
        {
            if (done())
            {
                answered = true;
                break;
            }
            if (cancelled || stop())
                break;
            changed.wait_for(hold, recheckInterval);
        }
        --waiting;
        return answered;
    }

  private:
    static constexpr std::chrono::milliseconds recheckInterval{50};

    mutable std::mutex mutex;
    std::condition_variable changed;
    bool cancelled = false;
    int waiting = 0;
};
} // namespace quon
