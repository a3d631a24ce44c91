#pragma once

// The parameter grid shown while Ctrl is held: 6 x 6 tiles, one per parameter of the footer's mode, laid out
// in the middle of the window. Message thread.

#include <juce_graphics/juce_graphics.h>

#include <array>
#include <optional>

namespace vorl
{
inline constexpr int parameterGridTileCount = 36;

struct ParameterGridEntry
{
    std::int32_t kind = 0;
    bool present = false;
};

using ParameterGridEntries = std::array<ParameterGridEntry, parameterGridTileCount>;

// The loop list (every footer slot but the input loops, 32 tiles) or the global list (19 tiles).
const ParameterGridEntries& getParameterGridEntries(bool loopMode);

// Footer slot of a per-loop kind, the inverse of loopSlotKind; none for other kinds.
std::optional<int> loopSlotOfKind(int kind);
// Index of a global kind in the footer's global table; none for other kinds.
std::optional<int> globalIndexOfKind(int kind);

struct ParameterGridLayout
{
    juce::Rectangle<float> panel;
    std::array<juce::Rectangle<float>, parameterGridTileCount> tiles{};
};

ParameterGridLayout layoutParameterGrid(juce::Rectangle<float> editorBounds);
} // namespace vorl
