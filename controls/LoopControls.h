#pragma once

#include "controls/ParameterLfo.h"
#include "controls/VoiceParameters.h"

#include <array>

namespace vorl
{
// A loop's complete control block as the editor, the grid pages and saved state hand it to the processor.
struct LoopControls
{
    VoiceParameters parameters;
    bool loopLengthChanged = false; // an LFO moved loopLengthSeconds since the last push
    bool loopStartChanged = false;  // an LFO moved loopStartSeconds since the last push
    bool pushPending = false;       // push the block to the engine at the next LFO pass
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
