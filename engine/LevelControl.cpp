/*
 * Hands level and ramp time changes from other threads to the audio thread through atomics. A
 * request stores its value, then raises a pending bit; the audio thread takes all bits at once and
 * uses the latest values.
 */
#include "engine/LevelControl.h"

#include <algorithm>
#include <cmath>

namespace vorl
{
EngineStatus LevelControl::request(double db) noexcept
{
    if (std::isnan(db))
        return EngineStatus::invalid_argument;
    requestedDb.store(std::min(db, maxLevelDb), std::memory_order_relaxed);
    // Release pairs with the acquire exchange in takeRequests: a thread that sees the bit also
    // sees the value stored before it.
    pendingChanges.fetch_or(levelChanged, std::memory_order_release);
    return EngineStatus::ok;
}

EngineStatus LevelControl::requestSlew(double seconds) noexcept
{
    if (!std::isfinite(seconds) || seconds < 0.0)
        return EngineStatus::invalid_argument;
    slewSeconds.store(seconds, std::memory_order_relaxed);
    pendingChanges.fetch_or(slewChanged, std::memory_order_release);
    return EngineStatus::ok;
}

void LevelControl::resetTo(double db) noexcept
{
    requestedDb.store(db, std::memory_order_relaxed);
    slewSeconds.store(0.0, std::memory_order_relaxed);
    pendingChanges.store(0, std::memory_order_relaxed);
    // This also returns the ramp length to one sample, so the next level lands at once unless a
    // slew is requested.
    smoother.reset(dbToGain(db));
}

void LevelControl::takeRequests(double rate) noexcept
{
    const std::uint32_t changes = pendingChanges.exchange(0, std::memory_order_acquire);
    // Ramp time first: a slew and a level set together make the level ramp over the new time.
    if ((changes & slewChanged) != 0)
        smoother.setRampTime(slewSeconds.load(std::memory_order_relaxed), rate);
    if ((changes & levelChanged) != 0)
        smoother.setTarget(dbToGain(requestedDb.load(std::memory_order_relaxed)));
}
} // namespace vorl
