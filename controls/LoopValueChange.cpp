/*
 * Gathers changes to one loop so that several requests can be folded into one. Patches merge field
 * by field with the newer value winning, while values and LFO edits sit in fixed arrays with at
 * most one entry per kind. A full array is reported by a false return, and the entry that did not
 * fit is left out.
 */
#include "controls/LoopValueChange.h"

namespace vorl
{
namespace
{
template <typename T> void replaceWhenPresent(std::optional<T>& older, const std::optional<T>& newer) noexcept
{
    if (newer)
        older = newer;
}

bool anyField(const LoopSettingsPatch& patch) noexcept
{
// Each listed field appends another term to the or-chain below, so a field added to the list is
// tested without an edit here.
#define VORL_FIELD_PRESENT(type, name, initial) || patch.name.has_value()
    return patch.pan || patch.panSlewSeconds || patch.volumeDb ||
           patch.volumeSlewSeconds VORL_LOOP_VALUE_FIELDS(VORL_FIELD_PRESENT);
#undef VORL_FIELD_PRESENT
}
} // namespace

void mergeLoopSettingsPatch(LoopSettingsPatch& older, const LoopSettingsPatch& newer) noexcept
{
    replaceWhenPresent(older.pan, newer.pan);
    replaceWhenPresent(older.panSlewSeconds, newer.panSlewSeconds);
    replaceWhenPresent(older.volumeDb, newer.volumeDb);
    replaceWhenPresent(older.volumeSlewSeconds, newer.volumeSlewSeconds);
#define VORL_MERGE_FIELD(type, name, initial) replaceWhenPresent(older.name, newer.name);
    VORL_LOOP_VALUE_FIELDS(VORL_MERGE_FIELD)
#undef VORL_MERGE_FIELD
}

void mergeLfoCellPatch(LfoCellPatch& older, const LfoCellPatch& newer) noexcept
{
    replaceWhenPresent(older.period, newer.period);
    replaceWhenPresent(older.min, newer.min);
    replaceWhenPresent(older.max, newer.max);
    replaceWhenPresent(older.enabled, newer.enabled);
}

void applyLfoCellPatch(ParameterLfo& cell, const LfoCellPatch& patch) noexcept
{
    // An empty patch must not mark the cell as initialized.
    if (!patch.touched())
        return;
    if (patch.period)
        cell.period = *patch.period;
    if (patch.min)
        cell.min = *patch.min;
    if (patch.max)
        cell.max = *patch.max;
    if (patch.enabled)
        cell.enabled = *patch.enabled;
    cell.initialized = true;
}

bool LoopValueChange::set(ParameterKind kind, double value) noexcept
{
    // A kind already present is overwritten in place, so a full array still accepts new values for
    // the kinds it holds.
    for (std::size_t i = 0; i < valueCount; ++i)
        if (values[i].kind == kind)
        {
            values[i].value = value;
            return true;
        }
    if (valueCount == values.size())
        return false;
    values[valueCount++] = {kind, value};
    return true;
}

bool LoopValueChange::editLfo(ParameterKind kind, const LfoCellPatch& patch) noexcept
{
    for (std::size_t i = 0; i < lfoEditCount; ++i)
        if (lfoEdits[i].kind == kind)
        {
            // Edits of the same cell add up: a period followed by a max leaves one entry carrying
            // both.
            mergeLfoCellPatch(lfoEdits[i].patch, patch);
            return true;
        }
    if (lfoEditCount == lfoEdits.size())
        return false;
    lfoEdits[lfoEditCount++] = {kind, patch};
    return true;
}

bool LoopValueChange::mergeNewer(const LoopValueChange& newer) noexcept
{
    loop = newer.loop;
    origin = newer.origin;
    // A newer whole block replaces the older one and the values set before it. Fields and cells gather on top
    // of it: the runtime's settings have always landed after the editor's blocks merged in the same block.
    if (newer.wholeBlock)
    {
        wholeBlock = newer.wholeBlock;
        // Must come before the newer values are added below, or they would be lost too. The older
        // fields and LFO edits are kept.
        valueCount = 0;
    }
    mergeLoopSettingsPatch(fields, newer.fields);
    bool fit = true;
    // The call stands left of the && so that it runs even after an earlier failure; the other way
    // round, one edit that did not fit would skip all that follow.
    for (std::size_t i = 0; i < newer.lfoEditCount; ++i)
        fit = editLfo(newer.lfoEdits[i].kind, newer.lfoEdits[i].patch) && fit;
    for (std::size_t i = 0; i < newer.valueCount; ++i)
        fit = set(newer.values[i].kind, newer.values[i].value) && fit;
    return fit;
}

bool LoopValueChange::namesFieldsOrCells() const noexcept
{
    // A whole block or entries in values alone do not count here.
    return lfoEditCount > 0 || anyField(fields);
}
} // namespace vorl
