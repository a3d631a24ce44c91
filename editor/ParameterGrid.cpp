/*
 * Chooses which parameter each tile of the 6 x 6 grid stands for and computes where the tiles lie.
 * The two entry lists are built once from the footer's order tables, and the layout is a pure
 * function of the bounds it is given. Tile index i means the same tile in both, counted row by row
 * from the top left.
 */
#include "editor/ParameterGrid.h"

#include "editor/ParameterKindTable.h"

#include <algorithm>

namespace vorl
{
namespace
{
constexpr int columns = 6;

ParameterGridEntries buildLoopGridEntries()
{
    ParameterGridEntries entries{};
    std::size_t next = 0;
    for (const int slot : loopParameterDisplayOrder)
    {
        const int kind = loopSlotKind(slot);
        // Skipping without advancing next keeps the used tiles contiguous; the unused ones stay at
        // the end with present false.
        if (inputSlotOfKind(kind))
            continue;
        entries[next++] = {kind, true};
    }
    return entries;
}

ParameterGridEntries buildGlobalGridEntries()
{
    ParameterGridEntries entries{};
    for (std::size_t i = 0; i < globalParameterStepOrder.size(); ++i)
        entries[i] = {globalKindAt(globalParameterStepOrder[i]), true};
    return entries;
}
} // namespace

const ParameterGridEntries& getParameterGridEntries(bool loopMode)
{
    // Built on the first call, because the order tables they read are initialised at start-up in
    // another source file.
    static const auto loopEntries = buildLoopGridEntries();
    static const auto globalEntries = buildGlobalGridEntries();
    return loopMode ? loopEntries : globalEntries;
}

std::optional<int> loopSlotOfKind(int kind)
{
    if (kind < 0 || kind >= firstGlobalKind)
        return std::nullopt;
    for (int slot = 0; slot < firstGlobalKind; ++slot)
        if (loopSlotKind(slot) == kind)
            return slot;
    return std::nullopt;
}

std::optional<int> globalIndexOfKind(int kind)
{
    for (std::size_t i = 0; i < globalParameterKinds.size(); ++i)
        if (globalParameterKinds[i] == kind)
            return static_cast<int>(i);
    return std::nullopt;
}

ParameterGridLayout layoutParameterGrid(juce::Rectangle<float> bounds)
{
    ParameterGridLayout layout;
    const float x = bounds.getX(), y = bounds.getY(), w = bounds.getWidth(), h = bounds.getHeight();
    if (w <= 1.0f || h <= 1.0f)
        return layout;
    const float aw = std::max(w - 56.0f, 0.0f), ah = std::max(h - 56.0f, 0.0f);
    // The square grid takes the shorter side less 28 pixels at each edge: 800 x 600 gives side
    // 544, gap 8.704 and cells of about 83.4, with the first tile at (128, 28) and the panel 20
    // pixels further out.
    const float side = std::max(std::min(aw, ah), 1.0f);
    const float gap = std::clamp(side * 0.016f, 3.0f, 10.0f);
    const float cell = std::max((side - 5.0f * gap) / 6.0f, 1.0f);
    const float grid = 6.0f * cell + 5.0f * gap;
    const float gx = x + 28.0f + aw / 2.0f - grid / 2.0f;
    const float gy = y + 28.0f + ah / 2.0f - grid / 2.0f;
    layout.panel = {gx - 20.0f, gy - 20.0f, std::max(grid + 40.0f, 0.0f), std::max(grid + 40.0f, 0.0f)};
    for (int i = 0; i < parameterGridTileCount; ++i)
        layout.tiles[static_cast<std::size_t>(i)] = {gx + (cell + gap) * static_cast<float>(i % columns),
                                                     gy + (cell + gap) * static_cast<float>(i / columns),
                                                     cell, cell};
    return layout;
}
} // namespace vorl
