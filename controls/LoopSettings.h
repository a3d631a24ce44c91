#pragma once

#include "controls/VoiceParameters.h"

#include <array>
#include <cstdint>
#include <optional>

namespace vorl
{
inline constexpr double defaultSlewSeconds = 0.05;

// The ramp times a loop's pan and volume changes reach the engine with. They travel beside the loop's values,
// not in them: saved state and the host's lanes carry no ramps.
struct LoopSlews
{
    double panSlewSeconds = defaultSlewSeconds;
    double volumeSlewSeconds = defaultSlewSeconds;

    bool operator==(const LoopSlews&) const = default;
};

// One loop's values as other threads read them back: the VoiceParameters fields with the ramp times of pan
// and volume inserted after each.
struct LoopSettings
{
    double pan = 0.0;
    double panSlewSeconds = defaultSlewSeconds; // ramp of pan changes sent to the engine
    double volumeDb = 0.0;
    double volumeSlewSeconds = defaultSlewSeconds; // ramp of volume changes sent to the engine
    VORL_LOOP_VALUE_FIELDS(VORL_DECLARE_FIELD)
    std::array<double, maxLoopCount> loopInputPercentByLoopNumber{};

    bool operator==(const LoopSettings&) const = default;
};

#define VORL_DECLARE_OPTIONAL_FIELD(type, name, initial) std::optional<type> name;

// Every LoopSettings field but the loop-to-loop percentages, each optional; absent fields change nothing.
struct LoopSettingsPatch
{
    std::optional<double> pan;
    std::optional<double> panSlewSeconds;
    std::optional<double> volumeDb;
    std::optional<double> volumeSlewSeconds;
    VORL_LOOP_VALUE_FIELDS(VORL_DECLARE_OPTIONAL_FIELD)
};

// The settings of a new loop: the parameters with both ramp times at 0.05 s and the mode fields and the
// live-input share limited to their ranges.
LoopSettings makeDefaultLoopSettings(const VoiceParameters& parameters) noexcept;

// The parameters held by stored settings (the ramp times dropped).
VoiceParameters voiceParametersOf(const LoopSettings& settings) noexcept;
LoopSlews slewsOf(const LoopSettings& settings) noexcept;
// The values and ramp times as one record, as given.
LoopSettings loopSettingsOf(const VoiceParameters& parameters, const LoopSlews& slews) noexcept;

// Copies every parameter except the loop window into stored settings, limiting the modes and the live-input
// share; volumeDb is stored as given.
void storeParametersExceptWindow(LoopSettings& settings, const VoiceParameters& parameters) noexcept;

// Writes each present field of the patch, limiting the keep-filter cutoff, the modes and the live-input
// share.
void writeLoopSettingsPatch(LoopSettings& settings, const LoopSettingsPatch& patch) noexcept;
} // namespace vorl
