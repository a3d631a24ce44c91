#include "controls/GlobalControls.h"

#include "controls/ControlClamps.h"

#include <algorithm>

namespace vorl
{
double limitQuantizeBpm(double bpm) noexcept
{
    return roundHalfToEven(std::clamp(bpm, minQuantizeBpm, maxQuantizeBpm));
}

double limitRecordThresholdDb(double dB) noexcept
{
    return std::clamp(dB, minRecordThresholdDb, maxRecordThresholdDb);
}

void storeGlobalControlUpdate(GlobalSettings& s, const GlobalControlUpdate& u) noexcept
{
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
    if (u.recordThresholdDb)
        s.recordThresholdDb = limitRecordThresholdDb(*u.recordThresholdDb);
}
} // namespace vorl
