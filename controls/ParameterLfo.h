#pragma once

#include <cstddef>
#include <cstdint>

namespace vorl
{
// Index of a controllable value: 0..46 are the per-loop kinds (one per host parameter), 47..65 the global
// kinds.
using ParameterKind = std::uint32_t;

inline constexpr std::size_t loopParameterKindCount = 47;
inline constexpr std::size_t globalParameterKindCount = 19;
inline constexpr std::size_t parameterKindCount = loopParameterKindCount + globalParameterKindCount;

// One LFO cell. Saved state uses these field names as its keys.
struct ParameterLfo
{
    bool enabled = false;
    bool initialized = false; // false until the cell holds a usable range and phase
    double min = 0.0;
    double max = 1.0;
    double period = 2.0; // seconds per cycle
    double phase = 0.0;  // radians added to the sine's argument

    bool operator==(const ParameterLfo&) const = default;
};

// The cell's value at a wall-clock time: a sine swinging between min and max whichever is larger.
// Callers test `enabled` first; a cell that is not initialized gives 0.
double evaluateLfo(const ParameterLfo& lfo, double timeSeconds) noexcept;
} // namespace vorl
