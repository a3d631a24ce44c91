/*
 * Works on records of the global values in which each field may be absent. Updates can be merged
 * newest over oldest, then written into the settings, and settings can be read back out as updates
 * holding either the engine's share or everything. Merging passes numbers on untouched; the tempo
 * and the record threshold are limited only at the moment they are stored.
 */
#include "controls/GlobalControls.h"

#include "controls/ControlClamps.h"
#include "controls/OptionalFields.h"

#include <algorithm>

namespace vorl
{
double limitQuantizeBpm(double bpm) noexcept
{
    // The bounds are whole numbers, so rounding after the clamp cannot leave the range: 0.2
    // becomes 1, 120.5 becomes 120, 121.5 becomes 122 and 400 becomes 300.
    return roundHalfToEven(std::clamp(bpm, minQuantizeBpm, maxQuantizeBpm));
}

double limitRecordThresholdDb(double dB) noexcept
{
    return std::clamp(dB, minRecordThresholdDb, maxRecordThresholdDb);
}

void mergeGlobalControlUpdate(GlobalControlUpdate& older, const GlobalControlUpdate& newer) noexcept
{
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

void storeGlobalControlUpdate(GlobalSettings& s, const GlobalControlUpdate& u) noexcept
{
    // Generic because the fields are doubles, bytes and bools. The test asks whether a value is
    // present, not what it is, so a present false or 0.0 is still written.
    auto store = [](auto& field, const auto& value)
    {
        if (value)
            field = *value;
    };
    store(s.inputDb, u.inputDb);
    store(s.dryDb, u.dryDb);
    store(s.wetDb, u.wetDb);
    store(s.lengthQuantizeMode, u.lengthQuantizeMode);
    store(s.rateScaleMode, u.rateScaleMode);
    // The tempo bypasses the lambda so that the settings hold a whole number within range whatever
    // the update carried.
    if (u.lengthQuantizeBpm)
        s.lengthQuantizeBpm = limitQuantizeBpm(*u.lengthQuantizeBpm);
    store(s.reverbPredelayMs, u.reverbPredelayMs);
    store(s.reverbInputAmountPercent, u.reverbInputAmountPercent);
    store(s.reverbInputLowpassHz, u.reverbInputLowpassHz);
    store(s.reverbInputHighpassHz, u.reverbInputHighpassHz);
    store(s.reverbDampingHz, u.reverbDampingHz);
    store(s.reverbModFrequencyHz, u.reverbModFrequencyHz);
    store(s.reverbModDepthMs, u.reverbModDepthMs);
    store(s.reverbShimmerPercent, u.reverbShimmerPercent);
    store(s.recordChainEnabled, u.recordChainEnabled);
    store(s.autoTruncationEnabled, u.autoTruncationEnabled);
    // Limited on the way in like the tempo: -150 is stored as -120, and 6 as 0.
    if (u.recordThresholdDb)
        s.recordThresholdDb = limitRecordThresholdDb(*u.recordThresholdDb);
}

GlobalControlUpdate engineValuesOf(const GlobalSettings& s) noexcept
{
    // The six fields not assigned here stay absent, so storing the result elsewhere leaves the
    // quantise, rate scale and recording values there alone.
    GlobalControlUpdate values;
    values.inputDb = s.inputDb;
    values.dryDb = s.dryDb;
    values.wetDb = s.wetDb;
    values.reverbPredelayMs = s.reverbPredelayMs;
    values.reverbInputAmountPercent = s.reverbInputAmountPercent;
    values.reverbInputLowpassHz = s.reverbInputLowpassHz;
    values.reverbInputHighpassHz = s.reverbInputHighpassHz;
    values.reverbDampingHz = s.reverbDampingHz;
    values.reverbModFrequencyHz = s.reverbModFrequencyHz;
    values.reverbModDepthMs = s.reverbModDepthMs;
    values.reverbShimmerPercent = s.reverbShimmerPercent;
    return values;
}

GlobalControlUpdate everyValueOf(const GlobalSettings& s) noexcept
{
    // Adds the remaining six values to the engine's eleven. A new global value has to be assigned
    // here or in engineValuesOf, or it stays absent from this record.
    auto values = engineValuesOf(s);
    values.lengthQuantizeMode = s.lengthQuantizeMode;
    values.rateScaleMode = s.rateScaleMode;
    values.lengthQuantizeBpm = s.lengthQuantizeBpm;
    values.recordChainEnabled = s.recordChainEnabled;
    values.autoTruncationEnabled = s.autoTruncationEnabled;
    values.recordThresholdDb = s.recordThresholdDb;
    return values;
}

GlobalControlsChange wholeBlockChange(const GlobalControls& block) noexcept
{
    GlobalControlsChange change;
    // Absent overrides stay absent and change nothing. The cells differ: each one is made present,
    // even one still at its defaults, so the block's whole LFO state is named by the change. The
    // block's applyPending flag is not carried over.
    change.values = block.overrides;
    for (std::size_t kind = 0; kind < block.lfos.size(); ++kind)
        change.cells[kind] = block.lfos[kind];
    return change;
}
} // namespace vorl
