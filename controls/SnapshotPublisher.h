#pragma once

#include "controls/AtomicSharedPtr.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <memory>

namespace vorl
{
// Publishes immutable snapshots through a shared pointer replaced whole. Readers on any thread copy the
// pointer and keep the snapshot alive while they hold it. The audio thread publishes into a pool of snapshots
// built up front, so it neither allocates nor frees: a pooled snapshot is reused only once no reader and no
// publication holds it any more.
template <typename Snapshot, std::size_t PoolSize = 8> class SnapshotPublisher
{
  public:
    SnapshotPublisher()
    {
        for (auto& snapshot : pool)
            snapshot = std::make_shared<Snapshot>();
    }

    SnapshotPublisher(const SnapshotPublisher&) = delete;
    SnapshotPublisher& operator=(const SnapshotPublisher&) = delete;

    // Audio thread: fills a free pooled snapshot and publishes it. False (nothing published) while every
    // pooled snapshot is still held by a reader or a reader is copying the published pointer; the caller tries
    // again later.
    template <typename Fill> bool publishPooled(Fill&& fill) noexcept
    {
        for (std::size_t i = 0; i < PoolSize; ++i)
        {
            if (!claim(i))
                continue;
            fill(*pool[i]);
            const bool stored = published.tryStore(pool[i]);
            claimed[i].store(false, std::memory_order_release);
            return stored;
        }
        return false;
    }

    // Any thread that may allocate: like publishPooled, but builds a fresh snapshot when that publishes
    // nothing. The fresh snapshot stays referenced here until the next such publication, so that the audio
    // thread, which may replace it, never drops its last reference.
    template <typename Fill> void publish(Fill&& fill)
    {
        if (publishPooled(fill))
            return;
        auto fresh = std::make_shared<Snapshot>();
        fill(*fresh);
        published.store(fresh);
        heldFresh = std::move(fresh);
    }

    std::shared_ptr<const Snapshot> load() const noexcept { return published.load(); }

  private:
    bool claim(std::size_t i) noexcept
    {
        // Only the pool holds it: no reader has it and it is not the published one (which readers could still
        // load).
        if (pool[i].use_count() != 1)
            return false;
        if (claimed[i].exchange(true, std::memory_order_acquire))
            return false;
        if (pool[i].use_count() != 1)
        {
            claimed[i].store(false, std::memory_order_release);
            return false;
        }
        // Copying the pointer is an acquire-release update of the same reference count that the last reader
        // released, so that reader's reads of the snapshot happen before our writes (also as the race
        // detector sees it, which ignores plain fences).
        {
            const auto probe = pool[i];
        }
        return true;
    }

    std::array<std::shared_ptr<Snapshot>, PoolSize> pool;
    std::array<std::atomic<bool>, PoolSize> claimed{};
    AtomicSharedPtr<const Snapshot> published;
    std::shared_ptr<const Snapshot> heldFresh;
};
} // namespace vorl
