#pragma once

#include "controls/LoopControls.h"
#include "controls/LoopSettings.h"
#include "controls/ParameterKind.h"
#include "controls/ParameterLfo.h"
#include "engine/VoiceHandle.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace vorl
{
// Where a change of a loop's values comes from.
enum class ChangeOrigin : std::uint8_t
{
    host,
    midi,
    grid,
    editor,
    runtime,
    restore,
};

// Edits of one LFO cell; absent fields leave the cell's value.
struct LfoCellPatch
{
    std::optional<double> period;
    std::optional<double> min;
    std::optional<double> max;
    std::optional<bool> enabled;

    bool touched() const noexcept { return period || min || max || enabled; }
};

// Writes the present fields into the cell; a touched cell counts as configured. The phase stays.
void applyLfoCellPatch(ParameterLfo& cell, const LfoCellPatch& patch) noexcept;

// Present fields of the newer record replace those of the older one; absent ones leave them.
void mergeLoopSettingsPatch(LoopSettingsPatch& older, const LoopSettingsPatch& newer) noexcept;
void mergeLfoCellPatch(LfoCellPatch& older, const LfoCellPatch& newer) noexcept;

// One kind's new value, in the kind's own units (as a host lane, a MIDI controller or an LFO gives it).
struct KindValue
{
    ParameterKind kind = ParameterKind::pan;
    double value = 0.0;
};

struct LfoCellEdit
{
    ParameterKind kind = ParameterKind::pan;
    LfoCellPatch patch;
};

// What one entrance changes of one loop: a whole block (restore, presets, the editor's copy), stored fields
// with the ramps of pan and volume (the runtime's settings), LFO cell edits and (kind, value) pairs, applied
// in that order. Fixed capacity, so that it is copied and merged without allocating.
struct LoopValueChange
{
    static constexpr std::size_t valueCapacity = loopParameterKindCount;
    static constexpr std::size_t lfoEditCapacity = 8;

    VoiceHandle loop;
    ChangeOrigin origin = ChangeOrigin::editor;
    std::optional<LoopControls> wholeBlock; // replaces the block; its window only where it says it moved
    LoopSettingsPatch fields; // stored values as given, ramp times included (panSlewSeconds, volumeSlewSeconds)
    std::array<LfoCellEdit, lfoEditCapacity> lfoEdits{};
    std::size_t lfoEditCount = 0;
    std::array<KindValue, valueCapacity> values{};
    std::size_t valueCount = 0;

    // A later value of a kind replaces the earlier one; false when the change holds no more kinds.
    bool set(ParameterKind kind, double value) noexcept;
    // Merges into the kind's edit; false when the change holds no more cells.
    bool editLfo(ParameterKind kind, const LfoCellPatch& patch) noexcept;
    // The newer change on top of this one, as if both were applied in turn. False when a kind or a cell found
    // no room; what fit is merged.
    bool mergeNewer(const LoopValueChange& newer) noexcept;
    // True when the change carries any stored field or LFO edit: the block then goes to the engine whole.
    bool namesFieldsOrCells() const noexcept;
};
} // namespace vorl
