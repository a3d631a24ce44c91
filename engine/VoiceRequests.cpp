/*
 * Clears a voice's pending requests and sorts those a take found by stamp, so that the oldest
 * comes first in the order.
 */
#include "engine/VoiceRequests.h"

#include <algorithm>

namespace vorl
{
void VoiceRequests::reset() noexcept
{
    const ScopedSpinLock hold(lock);
    // Stamps start at 1, as a stamp of 0 means nothing pending.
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

void VoiceRequests::putInOrder(Stamped* stamped, int count, Taken& taken) noexcept
{
    std::sort(stamped, stamped + count, [](const Stamped& a, const Stamped& b) { return a.stamp < b.stamp; });
    for (int i = 0; i < count; ++i)
        taken.order[i] = stamped[i].kind;
    taken.count = count;
}
} // namespace vorl
