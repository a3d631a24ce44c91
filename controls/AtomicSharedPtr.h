#pragma once

#include "engine/SpinLock.h"

#include <memory>
#include <utility>

namespace vorl
{
// A shared pointer replaced and read whole from any thread. The spin lock is held only to copy or swap the
// pointer; an old value is released after the lock. (The standard library's atomic shared pointer of this
// tool chain releases its internal lock too weakly after a load, which the race detector rightly reports.)
template <typename T> class AtomicSharedPtr
{
  public:
    std::shared_ptr<T> load() const noexcept
    {
        const ScopedSpinLock hold(lock);
        return value;
    }

    void store(std::shared_ptr<T> replacement) noexcept
    {
        {
            const ScopedSpinLock hold(lock);
            value.swap(replacement);
        }
        // replacement now holds the previous value and releases it here, outside the lock.
    }

    // For the audio thread: false, storing nothing, while another thread holds the lock.
    bool tryStore(std::shared_ptr<T> replacement) noexcept
    {
        if (!lock.tryLock())
            return false;
        value.swap(replacement);
        lock.unlock();
        return true;
    }

  private:
    mutable SpinLock lock;
    std::shared_ptr<T> value;
};
} // namespace vorl
