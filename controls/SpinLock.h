#pragma once

#include <atomic>
#include <thread>

namespace vorl
{
// A lock held only for a copy or a swap. The audio thread either holds it that briefly or only tries it once.
class SpinLock
{
  public:
    void lock() noexcept
    {
        for (int spins = 0; !tryLock(); ++spins)
            if (spins > 64)
                std::this_thread::yield();
    }

    bool tryLock() noexcept
    {
        return !flag.test(std::memory_order_relaxed) && !flag.test_and_set(std::memory_order_acquire);
    }

    void unlock() noexcept { flag.clear(std::memory_order_release); }

  private:
    std::atomic_flag flag;
};

class ScopedSpinLock
{
  public:
    explicit ScopedSpinLock(SpinLock& l) noexcept : lock(l) { lock.lock(); }
    ~ScopedSpinLock() { lock.unlock(); }
    ScopedSpinLock(const ScopedSpinLock&) = delete;
    ScopedSpinLock& operator=(const ScopedSpinLock&) = delete;

  private:
    SpinLock& lock;
};
} // namespace vorl
