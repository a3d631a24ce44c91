#pragma once

#include "controls/ParameterLfo.h"

#include <array>
#include <cstdint>
#include <optional>

namespace vorl
{
// The global values in force, owned by the processor.
struct GlobalSettings
{
    double inputDb = -6.0;
    double dryDb = -6.0;
    double wetDb = -6.0;
    std::uint8_t lengthQuantizeMode = 0;
    std::uint8_t rateScaleMode = 0;
    double lengthQuantizeBpm = 120.0; // always a whole number
    // The reverb bus's own defaults (150 ms predelay, all of its input, ...) only serve a bare engine; the
    // processor sends these values from construction on, so what is heard is what is saved and restored.
    double reverbPredelayMs = 0.0;
    double reverbInputAmountPercent = 0.0;
    double reverbInputLowpassHz = 15000.0;
    double reverbInputHighpassHz = 40.0;
    double reverbDampingHz = 6000.0;
    double reverbModFrequencyHz = 0.3;
    double reverbModDepthMs = 4.0;
    double reverbShimmerPercent = 0.0;
    bool recordChainEnabled = false;
    bool autoTruncationEnabled = false;
    double recordThresholdDb = -120.0;

    bool operator==(const GlobalSettings&) const = default;
};

// Every global value, each optional.
struct GlobalControlUpdate
{
    std::optional<double> inputDb;
    std::optional<double> dryDb;
    std::optional<double> wetDb;
    std::optional<std::uint8_t> lengthQuantizeMode;
    std::optional<std::uint8_t> rateScaleMode;
    std::optional<double> lengthQuantizeBpm;
    std::optional<double> reverbPredelayMs;
    std::optional<double> reverbInputAmountPercent;
    std::optional<double> reverbInputLowpassHz;
    std::optional<double> reverbInputHighpassHz;
    std::optional<double> reverbDampingHz;
    std::optional<double> reverbModFrequencyHz;
    std::optional<double> reverbModDepthMs;
    std::optional<double> reverbShimmerPercent;
    std::optional<bool> recordChainEnabled;
    std::optional<bool> autoTruncationEnabled;
    std::optional<double> recordThresholdDb;

    bool operator==(const GlobalControlUpdate&) const = default;
};

// The global control block that the editor and saved state hand to the processor.
struct GlobalControls
{
    GlobalControlUpdate overrides; // absent fields leave the current value
    bool applyPending = false;     // set when the block becomes live, cleared once applied
    std::array<ParameterLfo, parameterKindCount> lfos{};

    bool operator==(const GlobalControls&) const = default;
};

// What one request changes of the global block: the values it holds and the LFO cells it names. The rest of
// the block stays as it is, whichever road set it.
struct GlobalControlsChange
{
    GlobalControlUpdate values;
    std::array<std::optional<ParameterLfo>, parameterKindCount> cells{};

    bool operator==(const GlobalControlsChange&) const = default;
};

// A block handed over whole: its present values and every one of its cells.
GlobalControlsChange wholeBlockChange(const GlobalControls& block) noexcept;

inline constexpr double minQuantizeBpm = 1.0;
inline constexpr double maxQuantizeBpm = 300.0;
inline constexpr double minRecordThresholdDb = -120.0;
inline constexpr double maxRecordThresholdDb = 0.0;

// Tempo limited to 1..300 BPM and made a whole number, halves to even.
double limitQuantizeBpm(double bpm) noexcept;
double limitRecordThresholdDb(double dB) noexcept;

// The values of the settings that the engine runs with (levels and the reverb), each present.
GlobalControlUpdate engineValuesOf(const GlobalSettings& settings) noexcept;
// Every value of the settings, each present.
GlobalControlUpdate everyValueOf(const GlobalSettings& settings) noexcept;

// Present fields of the newer record replace those of the older one; absent ones leave them.
void mergeGlobalControlUpdate(GlobalControlUpdate& older, const GlobalControlUpdate& newer) noexcept;

// Writes every present field into the settings: the tempo and the record threshold limited, the rest as
// given. The record chain's side effects are the processor's; this stores only the flag.
void storeGlobalControlUpdate(GlobalSettings& settings, const GlobalControlUpdate& update) noexcept;
} // namespace vorl
