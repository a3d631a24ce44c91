#pragma once

#include <atomic>
#include <thread>

namespace vorl
{
// The one lock of the code base that the audio thread may touch. Held only for a copy or a few stores; the
// audio thread either holds it that briefly or only calls tryLock and, when busy, comes back at its next
// chance. Other threads lock, spinning a little and then yielding.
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
