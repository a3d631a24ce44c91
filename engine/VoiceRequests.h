#pragma once

#include "engine/SpinLock.h"

#include <cstdint>

namespace vorl
{
// A voice's playback and record switches and its jumps, requested from any thread and taken by the audio
// thread in the order of each kind's latest request (see putInOrder). A requester holds the lock for a few
// stores; the audio thread only tries it and, when busy, takes the requests at its next chance instead of
// waiting.
class VoiceRequests
{
  public:
    enum class Kind : std::uint8_t
    {
        playback,
        record,
        jump
    };

    // What one take found, oldest request first. A switch flipped an even number of times came back to where
    // it was; it still carries its changes, so that the voice can replay one off-and-on.
    struct Taken
    {
        Kind order[3] = {};
        int count = 0;
        bool playbackValue = false;
        std::uint32_t playbackChanges = 0;
        bool recordValue = false;
        std::uint32_t recordChanges = 0;
        double jumpTarget = 0.0;
        double jumpRate = 1.0;
    };

    // Any thread. Each runs readBack under the lock: the voice stores the requested value for its readers
    // there, so that its audio thread's publication (see withPending) never overwrites it with an older one.
    template <typename ReadBack> void requestPlayback(bool on, ReadBack&& readBack) noexcept
    {
        const ScopedSpinLock hold(lock);
        if (on != playbackValue)
            ++playbackChanges;
        playbackValue = on;
        playbackStamp = nextStamp++;
        readBack();
    }

    template <typename ReadBack> void requestRecord(bool on, ReadBack&& readBack) noexcept
    {
        const ScopedSpinLock hold(lock);
        if (on != recordValue)
            ++recordChanges;
        recordValue = on;
        recordStamp = nextStamp++;
        readBack();
    }

    template <typename ReadBack>
    void requestJump(double framePosition, double rate, ReadBack&& readBack) noexcept
    {
        const ScopedSpinLock hold(lock);
        jumpTarget = framePosition;
        jumpRate = rate;
        jumpStamp = nextStamp++;
        readBack();
    }

    // Audio thread (or while it cannot run). playbackNow and recordNow are the voice's switches as they stand:
    // a switch that was not requested starts from them next time. Takes nothing when a requester holds the
    // lock.
    Taken take(bool playbackNow, bool recordNow) noexcept
    {
        Taken taken;
        if (!lock.tryLock())
            return taken; // a requester is mid-store: take them at the next chance
        Stamped stamped[3];
        int count = 0;
        taken.playbackValue = playbackValue;
        taken.recordValue = recordValue;
        taken.playbackChanges = playbackChanges;
        taken.recordChanges = recordChanges;
        taken.jumpTarget = jumpTarget;
        taken.jumpRate = jumpRate;
        if (playbackStamp != 0)
            stamped[count++] = {playbackStamp, Kind::playback};
        else
            playbackValue = playbackNow;
        if (recordStamp != 0)
            stamped[count++] = {recordStamp, Kind::record};
        else
            recordValue = recordNow;
        if (jumpStamp != 0)
            stamped[count++] = {jumpStamp, Kind::jump};
        playbackStamp = 0;
        recordStamp = 0;
        jumpStamp = 0;
        playbackChanges = 0;
        recordChanges = 0;
        lock.unlock();
        if (count > 0)
            putInOrder(stamped, count, taken);
        return taken;
    }

    // Audio thread: calls publish(playbackPending, recordPending, jumpPending) under the lock; skips it when a
    // requester holds the lock.
    template <typename Publish> void withPending(Publish&& publish) noexcept
    {
        if (!lock.tryLock())
            return;
        publish(playbackStamp != 0, recordStamp != 0, jumpStamp != 0);
        lock.unlock();
    }

    void reset() noexcept;

  private:
    struct Stamped
    {
        std::uint64_t stamp;
        Kind kind;
    };
    // Each kind once, where its latest request came: a stop, a jump and a play in one block are applied as
    // the jump, the stop, then the play, so the jump lands while the loop still plays. The play still starts
    // where the jump sent the loop: a stop that silences a head never heard holds its place as a jump target
    // (PlayHeadPair::setPlaybackEnabled).
    static void putInOrder(Stamped* stamped, int count, Taken& taken) noexcept;

    SpinLock lock;
    // Guarded by lock.
    std::uint64_t nextStamp = 1;
    bool playbackValue = false;
    std::uint32_t playbackChanges = 0;
    std::uint64_t playbackStamp = 0; // 0 = nothing pending
    bool recordValue = false;
    std::uint32_t recordChanges = 0;
    std::uint64_t recordStamp = 0;
    double jumpTarget = 0.0;
    double jumpRate = 1.0;
    std::uint64_t jumpStamp = 0;
};
} // namespace vorl
