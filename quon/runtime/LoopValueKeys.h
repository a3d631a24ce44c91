#pragma once

#include "RuntimeHostApi.h"

#include <optional>
#include <string>
#include <vector>

namespace quon
{
// One key of Lua's loop tables (o.create, o.set, o.get) and the value it names.
struct LoopValueKey
{
    std::string key;   // "pan", "pan_slew", "pan_lfo_period"
    std::string alias; // a second key o.create and o.set take when the first is absent; empty for most
    vorl::ParameterKind kind;
    LoopValueField field;
};

// Every loop value Lua names, from the parameter table's Lua keys in kind order: a kind's value, the ramp time
// of its changes where it has one, then its LFO cell's period, min, max and active switch.
const std::vector<LoopValueKey>& loopValueKeys();

// One key of Lua's engine table (o.set and o.get without a loop) and the value it names.
struct EngineValueKey
{
    std::string key; // "in_db", "in_db_slew"
    vorl::ParameterKind kind;
    EngineValueField field;
};

// Every global value Lua names, from the parameter table's Lua keys in kind order: each value, then the ramp
// time of its changes.
const std::vector<EngineValueKey>& engineValueKeys();

// The kinds whose ramp time Lua names ("<key>_slew").
bool hasLuaRamp(vorl::ParameterKind kind) noexcept;

// Where the loop values Lua names live in the store's records: a (kind, value) pair or ramp time of a change,
// or a field of one of its LFO cell edits. The record gains' ramp times have no place there; the runtime keeps them
// itself (isRecordGainRamp).
bool isRecordGainRamp(vorl::ParameterKind kind, LoopValueField field) noexcept;
// Writes the value into the change; false for a record gain's ramp time, which no change carries.
bool writeLoopValue(vorl::LoopValueChange& change, vorl::ParameterKind kind, LoopValueField field,
                    double value) noexcept;
// The value the change names (a switch as 1 or 0); none where it names none.
std::optional<double> loopValueIn(const vorl::LoopValueChange& change, vorl::ParameterKind kind,
                                  LoopValueField field) noexcept;
// The value in a block (a switch as 1 or 0); 0 for a record gain's ramp time.
double loopValueOf(const vorl::LoopControls& controls, vorl::ParameterKind kind,
                   LoopValueField field) noexcept;
// Writes the change's values, ramps and cell edits into a block, as the store merges them.
void writeLoopValueChange(vorl::LoopControls& controls, const vorl::LoopValueChange& change) noexcept;
} // namespace quon
