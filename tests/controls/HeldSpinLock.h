#pragma once

#include "engine/SpinLock.h"

#include <chrono>
#include <future>
#include <utility>

namespace vorl
{
// A spin lock held as a writer on another thread holds it, until released or the end of the scope.
class HeldSpinLock
{
  public:
    explicit HeldSpinLock(SpinLock& l) : lock(l) { lock.lock(); }
    ~HeldSpinLock() { release(); }
    HeldSpinLock(const HeldSpinLock&) = delete;
    HeldSpinLock& operator=(const HeldSpinLock&) = delete;

    void release()
    {
        if (held)
            lock.unlock();
        held = false;
    }

  private:
    SpinLock& lock;
    bool held = true;
};

// Runs an audio block's work on another thread while the writer holds its lock; true when the work returned
// before the writer let go. The bound only ends a run that would otherwise wait for ever.
template <typename Work> bool returnsWhileHeld(HeldSpinLock& writer, Work&& work)
{
    auto block = std::async(std::launch::async, std::forward<Work>(work));
    const bool returned = block.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    writer.release();
    block.get();
    return returned;
}
} // namespace vorl
