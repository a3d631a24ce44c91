#include "controls/SettingsRequests.h"

namespace vorl
{
namespace
{
template <typename T> void takePresent(std::optional<T>& older, const std::optional<T>& newer) noexcept
{
    if (newer)
        older = newer;
}
} // namespace

void mergeGlobalControlUpdate(GlobalControlUpdate& older, const GlobalControlUpdate& newer) noexcept
{
    takePresent(older.inputDb, newer.inputDb);
    takePresent(older.dryDb, newer.dryDb);
    takePresent(older.wetDb, newer.wetDb);
    takePresent(older.lengthQuantizeMode, newer.lengthQuantizeMode);
    takePresent(older.rateScaleMode, newer.rateScaleMode);
    takePresent(older.lengthQuantizeBpm, newer.lengthQuantizeBpm);
    takePresent(older.reverbPredelayMs, newer.reverbPredelayMs);
    takePresent(older.reverbInputAmountPercent, newer.reverbInputAmountPercent);
    takePresent(older.reverbInputLowpassHz, newer.reverbInputLowpassHz);
    takePresent(older.reverbInputHighpassHz, newer.reverbInputHighpassHz);
    takePresent(older.reverbDampingHz, newer.reverbDampingHz);
    takePresent(older.reverbModFrequencyHz, newer.reverbModFrequencyHz);
    takePresent(older.reverbModDepthMs, newer.reverbModDepthMs);
    takePresent(older.reverbShimmerPercent, newer.reverbShimmerPercent);
    takePresent(older.recordChainEnabled, newer.recordChainEnabled);
    takePresent(older.autoTruncationEnabled, newer.autoTruncationEnabled);
    takePresent(older.recordThresholdDb, newer.recordThresholdDb);
}

void SettingsRequests::requestGlobalSettings(const GlobalControlUpdate& update) noexcept
{
    const ScopedSpinLock hold(lock);
    auto& area = areas[static_cast<std::size_t>(writeIndex)];
    if (!area.global)
        area.global.emplace();
    mergeGlobalControlUpdate(*area.global, update);
}
} // namespace vorl
