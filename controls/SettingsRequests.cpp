/*
 * Gathers global settings changes into one waiting record, where later values win field by field.
 * Writers merge into the area at writeIndex under the spin lock; a take swaps that index, so the
 * consumer then reads its area without the lock. Readers can overlay changes their snapshot
 * doesn't show yet.
 */
#include "controls/SettingsRequests.h"

#include "controls/OptionalFields.h"

namespace vorl
{
void mergeGlobalControlUpdate(GlobalControlUpdate& older, const GlobalControlUpdate& newer) noexcept
{
    // Even a first request is merged into an empty record, so a field left off this list would
    // never reach the consumer.
    replaceWhenPresent(older.inputDb, newer.inputDb);
    replaceWhenPresent(older.dryDb, newer.dryDb);
    replaceWhenPresent(older.wetDb, newer.wetDb);
    replaceWhenPresent(older.lengthQuantizeMode, newer.lengthQuantizeMode);
    replaceWhenPresent(older.rateScaleMode, newer.rateScaleMode);
    replaceWhenPresent(older.lengthQuantizeBpm, newer.lengthQuantizeBpm);
    replaceWhenPresent(older.reverbPredelayMs, newer.reverbPredelayMs);
    replaceWhenPresent(older.reverbInputAmountPercent, newer.reverbInputAmountPercent);
    replaceWhenPresent(older.reverbInputLowpassHz, newer.reverbInputLowpassHz);
    replaceWhenPresent(older.reverbInputHighpassHz, newer.reverbInputHighpassHz);
    replaceWhenPresent(older.reverbDampingHz, newer.reverbDampingHz);
    replaceWhenPresent(older.reverbModFrequencyHz, newer.reverbModFrequencyHz);
    replaceWhenPresent(older.reverbModDepthMs, newer.reverbModDepthMs);
    replaceWhenPresent(older.reverbShimmerPercent, newer.reverbShimmerPercent);
    replaceWhenPresent(older.recordChainEnabled, newer.recordChainEnabled);
    replaceWhenPresent(older.autoTruncationEnabled, newer.autoTruncationEnabled);
    replaceWhenPresent(older.recordThresholdDb, newer.recordThresholdDb);
}

void SettingsRequests::requestGlobalSettings(const GlobalControlUpdate& update) noexcept
{
    // The lock must cover reading writeIndex too, or a take could swap the area away mid-merge.
    const ScopedSpinLock hold(lock);
    auto& area = areas[static_cast<std::size_t>(writeIndex)];
    if (!area.global)
        area.global.emplace();
    mergeGlobalControlUpdate(*area.global, update);
}

void SettingsRequests::addNewest(std::uint64_t takesShown, GlobalControlUpdate& newer) const noexcept
{
    const ScopedSpinLock hold(lock);
    // Taken values go in first because the waiting update is newer: wet -6 taken, then -3 waiting,
    // yields -3.
    taken.addArrivedAfter(takesShown, newer);
    if (const auto& waiting = areas[static_cast<std::size_t>(writeIndex)].global)
        mergeGlobalControlUpdate(newer, *waiting);
}
} // namespace vorl
