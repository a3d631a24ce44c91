#pragma once

#include "controls/ParameterLfo.h"
#include "controls/VoiceParameters.h"

#include <array>

namespace vorl
{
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

    bool operator==(const LoopControls&) const = default;
};

// The parameters with the three flags clear and every LFO cell at its defaults.
inline LoopControls makeLoopControls(const VoiceParameters& parameters) noexcept
{
    LoopControls controls;
    controls.parameters = parameters;
    return controls;
}
} // namespace vorl
