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

void mergeLoopSettingsPatch(LoopSettingsPatch& older, const LoopSettingsPatch& newer) noexcept
{
    takePresent(older.pan, newer.pan);
    takePresent(older.panSlewSeconds, newer.panSlewSeconds);
    takePresent(older.volumeDb, newer.volumeDb);
    takePresent(older.volumeSlewSeconds, newer.volumeSlewSeconds);
#define VORL_MERGE_FIELD(type, name, initial) takePresent(older.name, newer.name);
    VORL_LOOP_VALUE_FIELDS(VORL_MERGE_FIELD)
#undef VORL_MERGE_FIELD
}

void mergeLoopSettingsRequest(LoopSettingsRequest& older, const LoopSettingsRequest& newer) noexcept
{
    mergeLoopSettingsPatch(older.settings, newer.settings);
    for (std::size_t i = 0; i < older.lfos.size(); ++i)
    {
        auto& cell = older.lfos[i];
        const auto& edit = newer.lfos[i];
        takePresent(cell.period, edit.period);
        takePresent(cell.min, edit.min);
        takePresent(cell.max, edit.max);
        takePresent(cell.enabled, edit.enabled);
    }
}

void applyLfoCellPatch(ParameterLfo& cell, const LfoCellPatch& patch) noexcept
{
    if (!patch.touched())
        return;
    if (patch.period)
        cell.period = *patch.period;
    if (patch.min)
        cell.min = *patch.min;
    if (patch.max)
        cell.max = *patch.max;
    if (patch.enabled)
        cell.enabled = *patch.enabled;
    cell.initialized = true;
}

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

std::uint64_t SettingsRequests::requestLoopSettings(VoiceHandle loop,
                                                    const LoopSettingsRequest& request) noexcept
{
    const ScopedSpinLock hold(lock);
    auto& area = areas[static_cast<std::size_t>(writeIndex)];
    auto* waiting = area.loops.findOrInsert(voiceHandleKey(loop));
    if (waiting == nullptr)
        return 0;
    waiting->loop = loop;
    mergeLoopSettingsRequest(waiting->request, request);
    area.newestLoopSequence = ++lastLoopSequence;
    return area.newestLoopSequence;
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
