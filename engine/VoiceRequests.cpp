#include "engine/VoiceRequests.h"

#include <algorithm>

namespace vorl
{
void VoiceRequests::reset() noexcept
{
    const ScopedSpinLock hold(lock);
    nextStamp = 1;
    playbackValue = false;
    playbackChanges = 0;
    playbackStamp = 0;
    recordValue = false;
    recordChanges = 0;
    recordStamp = 0;
    jumpTarget = 0.0;
    jumpRate = 1.0;
    jumpStamp = 0;
}

VoiceRequests::Taken VoiceRequests::take(bool playbackNow, bool recordNow) noexcept
{
    Taken taken;
    if (!lock.tryLock())
        return taken; // a requester is mid-store: take them at the next chance
    struct Stamped
    {
        std::uint64_t stamp;
        Kind kind;
    };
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

    std::sort(stamped, stamped + count, [](const Stamped& a, const Stamped& b) { return a.stamp < b.stamp; });
    for (int i = 0; i < count; ++i)
        taken.order[i] = stamped[i].kind;
    taken.count = count;
    return taken;
}
} // namespace vorl
