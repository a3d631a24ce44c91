#pragma once

#include "RuntimeHostApi.h"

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
} // namespace quon
