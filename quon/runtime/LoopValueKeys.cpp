// The values Lua names: their keys, read from the parameter table, and what a loop starts with.
#include "LoopValueKeys.h"

#include "controls/HostParameterValues.h"
#include "controls/ParameterTable.h"

#include <algorithm>

namespace quon
{
namespace
{
using K = vorl::ParameterKind;
using F = LoopValueField;

// The rate's LFO also answers to the bare keys, from before loops had more than one LFO.
constexpr K bareLfoKeysKind = K::rate;

using RampField = std::optional<double> vorl::LoopValueChange::*;

// Where a ramp time Lua names goes in a change; null for every other field and the record gains' ramp times.
RampField rampOf(K kind, F field) noexcept
{
    using C = vorl::LoopValueChange;
    // Slew is the only field with a ramp time; a null member pointer tells the callers to look
    // elsewhere.
    if (field != F::slew)
        return nullptr;
    return kind == K::pan ? &C::panRampSeconds : kind == K::volume ? &C::volumeRampSeconds : nullptr;
}

// The values Lua names that a change carries as (kind, value) pairs.
bool isPairValue(K kind, F field) noexcept
{
    if (field != F::value)
        return false;
    // A kind missing from this list is treated as having no value in a change: writeLoopValue
    // answers false for it and loopValueIn answers none. A new kind with a Lua value key has to be
    // added here.
    switch (kind)
    {
    case K::pan:
    case K::volume:
    case K::recordKeep:
    case K::recordNew:
    case K::loopLength:
    case K::rate:
    case K::fadeTime:
    case K::reverbSend: return true;
    default: return false;
    }
}

bool isLfoField(F field) noexcept
{
    return field == F::lfoPeriod || field == F::lfoMin || field == F::lfoMax || field == F::lfoActive;
}

// The change's first cell edit for the kind, or null. The pointer leads into the change itself, so
// it must not outlive it.
const vorl::LfoCellPatch* cellEditIn(const vorl::LoopValueChange& change, K kind) noexcept
{
    for (std::size_t i = 0; i < change.lfoEditCount; ++i)
        if (change.lfoEdits[i].kind == kind)
            return &change.lfoEdits[i].patch;
    return nullptr;
}
} // namespace

// Gains and rate start at 1, which leaves the signal and the speed unaltered, and other values at
// 0. The rate's LFO range also starts at 1 to 1 rather than 0 to 0, so its bounds rest on the
// normal speed.
double defaultLoopValue(vorl::ParameterKind kind, LoopValueField field) noexcept
{
    const bool unity = kind == K::recordKeep || kind == K::recordNew || kind == K::rate;
    switch (field)
    {
    case F::value: return unity ? 1.0 : 0.0;
    case F::lfoPeriod: return 2.0;
    case F::lfoMin:
    case F::lfoMax: return kind == K::rate ? 1.0 : 0.0;
    case F::slew:
    case F::lfoActive: return 0.0;
    }
    return 0.0;
}

const vorl::LoopControls& defaultLoopControls()
{
    // Built on the first call and shared from then on; callers get a reference to the one block.
    static const auto block = []
    {
        vorl::LoopValueChange defaults;
        // Goes through the same writer as a Lua call. The result is ignored because the record
        // gains' ramp times have no place in a change and answer false here.
        for (const auto& key : loopValueKeys())
            writeLoopValue(defaults, key.kind, key.field, defaultLoopValue(key.kind, key.field));
        vorl::LoopControls controls;
        // This also writes the ramp defaults of 0 from defaultLoopValue, which is why the two
        // ramps are put back afterwards.
        writeLoopValueChange(controls, defaults);
        // The ramps stay at the store's defaults, as a new loop has them.
        const vorl::LoopControls storeDefaults;
        controls.panRampSeconds = storeDefaults.panRampSeconds;
        controls.volumeRampSeconds = storeDefaults.volumeRampSeconds;
        return controls;
    }();
    return block;
}

bool hasLuaRamp(vorl::ParameterKind kind) noexcept
{
    return kind == K::pan || kind == K::volume || kind == K::recordKeep || kind == K::recordNew;
}

// The list is built once and its order is fixed, so callers may keep arrays of their own in step
// with it by index, as the reading of o.create's options does.
const std::vector<LoopValueKey>& loopValueKeys()
{
    static const auto keys = []
    {
        std::vector<LoopValueKey> list;
        for (const auto& row : vorl::parameterTable())
        {
            if (!vorl::isLoopKind(row.kind))
                continue;
            if (row.lua.value != nullptr)
            {
                // A row whose Lua value key is "pan" gives "pan" and then "pan_slew".
                const std::string key = row.lua.value;
                list.push_back({key, {}, row.kind, F::value});
                if (hasLuaRamp(row.kind))
                    list.push_back({key + "_slew", {}, row.kind, F::slew});
            }
            // Value and LFO keys are independent: a row may have one without the other, so this
            // test comes after the value has been listed.
            if (row.lua.lfo == nullptr)
                continue;
            const std::pair<const char*, F> cellFields[] = {
                {"period", F::lfoPeriod}, {"min", F::lfoMin}, {"max", F::lfoMax}, {"active", F::lfoActive}};
            for (const auto& [suffix, field] : cellFields)
            {
                // Only the rate's cell gets an alias, such as "lfo_period"; the empty string tells
                // readers that there is no second key to try.
                const std::string alias = row.kind == bareLfoKeysKind ? std::string("lfo_") + suffix : "";
                list.push_back({row.lua.lfo + std::string(suffix), alias, row.kind, field});
            }
        }
        return list;
    }();
    return keys;
}

// Takes the rows that loopValueKeys leaves out, those that are not loop kinds. Each one with a Lua
// key gets a ramp time without asking hasLuaRamp, which speaks for loop kinds only.
const std::vector<EngineValueKey>& engineValueKeys()
{
    static const auto keys = []
    {
        std::vector<EngineValueKey> list;
        for (const auto& row : vorl::parameterTable())
        {
            if (vorl::isLoopKind(row.kind) || row.lua.value == nullptr)
                continue;
            list.push_back({row.lua.value, row.kind, EngineValueField::value});
            list.push_back({row.lua.value + std::string("_slew"), row.kind, EngineValueField::slew});
        }
        return list;
    }();
    return keys;
}

bool isRecordGainRamp(vorl::ParameterKind kind, LoopValueField field) noexcept
{
    return field == F::slew && (kind == K::recordKeep || kind == K::recordNew);
}

// Tries the three places in turn: pair, ramp, LFO cell. At most one fits a given field, and false
// means that nothing was written.
bool writeLoopValue(vorl::LoopValueChange& change, vorl::ParameterKind kind, LoopValueField field,
                    double value) noexcept
{
    if (isPairValue(kind, field))
        return change.set(kind, value);
    if (const auto ramp = rampOf(kind, field))
    {
        change.*ramp = value;
        return true;
    }
    if (!isLfoField(field))
        return false;
    // Only the named field of the patch is filled, so an edit of the period does not carry a range
    // or a switch with it.
    vorl::LfoCellPatch cell;
    // The last branch takes whatever is left, lfoMax; the test above has already turned away value
    // and slew.
    if (field == F::lfoPeriod)
        cell.period = value;
    else if (field == F::lfoActive)
        cell.enabled = value != 0.0;
    else if (field == F::lfoMin)
        cell.min = value;
    else
        cell.max = value;
    return change.editLfo(kind, cell);
}

// The reading side of writeLoopValue, with the same order of places. A field the change does not
// name gives none, which is different from a named 0.
std::optional<double> loopValueIn(const vorl::LoopValueChange& change, vorl::ParameterKind kind,
                                  LoopValueField field) noexcept
{
    if (isPairValue(kind, field))
        return change.valueOf(kind);
    if (const auto ramp = rampOf(kind, field))
        return change.*ramp;
    const auto* cell = isLfoField(field) ? cellEditIn(change, kind) : nullptr;
    if (cell == nullptr)
        return std::nullopt;
    switch (field)
    {
    case F::lfoPeriod: return cell->period;
    case F::lfoMin: return cell->min;
    case F::lfoMax: return cell->max;
    case F::lfoActive:
        // The switch has three states here: not named gives none, named off gives 0 and named on
        // gives 1.
        return cell->enabled ? std::optional<double>(*cell->enabled ? 1.0 : 0.0) : std::nullopt;
    default: return std::nullopt;
    }
}

double loopValueOf(const vorl::LoopControls& controls, vorl::ParameterKind kind,
                   LoopValueField field) noexcept
{
    // Looked up before the field is known, so the kind must have an entry in lfos even when only
    // its value or ramp is wanted.
    const auto& cell = controls.lfos[vorl::kindIndex(kind)];
    switch (field)
    {
    case F::value: return vorl::readParameterKindValue(controls.parameters, kind, {});
    case F::slew:
        return kind == K::pan      ? controls.panRampSeconds
               : kind == K::volume ? controls.volumeRampSeconds
                                   : 0.0;
    case F::lfoPeriod: return cell.period;
    case F::lfoMin: return cell.min;
    case F::lfoMax: return cell.max;
    case F::lfoActive: return cell.enabled ? 1.0 : 0.0;
    }
    return 0.0;
}

void writeLoopValueChange(vorl::LoopControls& controls, const vorl::LoopValueChange& change) noexcept
{
    if (change.panRampSeconds)
        controls.panRampSeconds = *change.panRampSeconds;
    if (change.volumeRampSeconds)
        controls.volumeRampSeconds = *change.volumeRampSeconds;
    // The block's flags stay: the store marks what moved when it merges the change.
    bool lengthChanged = false;
    bool startChanged = false;
    // valueCount says how many entries are in use; those beyond it are not read.
    for (std::size_t i = 0; i < change.valueCount; ++i)
        vorl::writeParameterKindValue(controls.parameters, change.values[i].kind, change.values[i].value, {},
                                      lengthChanged, startChanged);
    // A cell edit for a kind that is not a loop kind is skipped rather than applied.
    for (std::size_t i = 0; i < change.lfoEditCount; ++i)
        if (const auto& edit = change.lfoEdits[i]; vorl::isLoopKind(edit.kind))
            vorl::applyLfoCellPatch(controls.lfos[vorl::kindIndex(edit.kind)], edit.patch);
}
} // namespace quon
