#pragma once

#include "controls/ParameterLfo.h"
#include "controls/VoiceParameters.h"

#include <array>

namespace vorl
{
inline constexpr double defaultSlewSeconds = 0.05;

// A loop's complete control block as the editor, the grid pages and saved state hand it to the processor. On the
// audio thread it is the loop's one value block: every entrance writes it and raises the flags, and the intake
// sends it to the engine as one patch.
struct LoopControls
{
    VoiceParameters parameters;
    bool loopLengthChanged = false; // loopLengthSeconds moved since the last push
    bool loopStartChanged = false;  // loopStartSeconds moved since the last push
    bool pushPending = false;       // a value moved: push the block to the engine at the next intake
    std::array<ParameterLfo, loopParameterKindCount> lfos{};
    // The ramps pan and volume changes reach the engine with. Only the live block's count: saved state, the
    // host's lanes and whole blocks handed in (presets, sessions, the editor's copy) carry none, so a merged
    // block keeps the ramps of the block it replaces.
    double panRampSeconds = defaultSlewSeconds;
    double volumeRampSeconds = defaultSlewSeconds;

    bool operator==(const LoopControls&) const = default;
};

// The parameters with the three flags clear and every LFO cell at its defaults.
inline LoopControls makeLoopControls(const VoiceParameters& parameters) noexcept
{
    LoopControls controls;
    controls.parameters = parameters;
    return controls;
}

// Limits the modes and the live-input share to their ranges, as a loop's block holds them.
void limitModesAndLiveInput(VoiceParameters& parameters) noexcept;

// Copies every parameter except the loop window, limiting the modes and the live-input share; volumeDb is
// stored as given.
void storeParametersExceptWindow(VoiceParameters& stored, const VoiceParameters& parameters) noexcept;
} // namespace vorl
