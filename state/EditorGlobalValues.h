#pragma once

// The editor's own copy of the global controls, which presets and session documents copy whole in both
// directions, and the footer's two selections that session documents keep. Message thread, editor-owned.

#include "controls/GlobalControls.h"

#include <cstdint>

namespace vorl
{
struct EditorGlobalValues
{
    std::uint8_t lengthQuantizeMode = 0; // 0..6
    std::uint8_t rateScaleMode = 0;      // 0..3
    bool recordChainEnabled = false;
    bool autoTruncationEnabled = false;
    double recordThresholdDb = -120.0;
    double quantizeBpm = 120.0; // a whole number
    double inputDb = -6.0;
    double dryDb = -6.0;
    double wetDb = -6.0;
    double reverbPredelayMs = 0.0;
    double reverbInputAmountPercent = 100.0;
    double reverbInputLowpassHz = 18000.0;
    double reverbInputHighpassHz = 20.0;
    double reverbDampingHz = 6000.0;
    double reverbModFrequencyHz = 0.7;
    double reverbModDepthMs = 8.0;
    double reverbShimmerPercent = 0.0;

    int selectedGlobalParameter = 0; // position in the footer's global table, 0..18
    int selectedLoopParameter = 0;   // per-loop kind 0..46, or what the editor stores there

    bool operator==(const EditorGlobalValues&) const = default;
};

// Every global value present, as the editor hands them to the processor.
inline GlobalControlUpdate makeGlobalControlUpdate(const EditorGlobalValues& v)
{
    GlobalControlUpdate update;
    update.inputDb = v.inputDb;
    update.dryDb = v.dryDb;
    update.wetDb = v.wetDb;
    update.lengthQuantizeMode = v.lengthQuantizeMode;
    update.rateScaleMode = v.rateScaleMode;
    update.lengthQuantizeBpm = v.quantizeBpm;
    update.reverbPredelayMs = v.reverbPredelayMs;
    update.reverbInputAmountPercent = v.reverbInputAmountPercent;
    update.reverbInputLowpassHz = v.reverbInputLowpassHz;
    update.reverbInputHighpassHz = v.reverbInputHighpassHz;
    update.reverbDampingHz = v.reverbDampingHz;
    update.reverbModFrequencyHz = v.reverbModFrequencyHz;
    update.reverbModDepthMs = v.reverbModDepthMs;
    update.reverbShimmerPercent = v.reverbShimmerPercent;
    update.recordChainEnabled = v.recordChainEnabled;
    update.autoTruncationEnabled = v.autoTruncationEnabled;
    update.recordThresholdDb = v.recordThresholdDb;
    return update;
}

// The present fields of an update into the values; absent ones leave them.
inline void storeGlobalControlUpdate(EditorGlobalValues& v, const GlobalControlUpdate& u)
{
    v.inputDb = u.inputDb.value_or(v.inputDb);
    v.dryDb = u.dryDb.value_or(v.dryDb);
    v.wetDb = u.wetDb.value_or(v.wetDb);
    v.lengthQuantizeMode = u.lengthQuantizeMode.value_or(v.lengthQuantizeMode);
    v.rateScaleMode = u.rateScaleMode.value_or(v.rateScaleMode);
    v.quantizeBpm = u.lengthQuantizeBpm.value_or(v.quantizeBpm);
    v.reverbPredelayMs = u.reverbPredelayMs.value_or(v.reverbPredelayMs);
    v.reverbInputAmountPercent = u.reverbInputAmountPercent.value_or(v.reverbInputAmountPercent);
    v.reverbInputLowpassHz = u.reverbInputLowpassHz.value_or(v.reverbInputLowpassHz);
    v.reverbInputHighpassHz = u.reverbInputHighpassHz.value_or(v.reverbInputHighpassHz);
    v.reverbDampingHz = u.reverbDampingHz.value_or(v.reverbDampingHz);
    v.reverbModFrequencyHz = u.reverbModFrequencyHz.value_or(v.reverbModFrequencyHz);
    v.reverbModDepthMs = u.reverbModDepthMs.value_or(v.reverbModDepthMs);
    v.reverbShimmerPercent = u.reverbShimmerPercent.value_or(v.reverbShimmerPercent);
    v.recordChainEnabled = u.recordChainEnabled.value_or(v.recordChainEnabled);
    v.autoTruncationEnabled = u.autoTruncationEnabled.value_or(v.autoTruncationEnabled);
    v.recordThresholdDb = u.recordThresholdDb.value_or(v.recordThresholdDb);
}
} // namespace vorl
