// The values Lua names: their keys, read from the parameter table, and what a loop starts with.
#include "LoopValueKeys.h"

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
} // namespace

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

LoopValues::LoopValues() noexcept
{
    for (std::size_t kind = 0; kind < entries.size(); ++kind)
        for (std::size_t field = 0; field < loopValueFieldCount; ++field)
            entries[kind][field] = defaultLoopValue(vorl::kindAt(kind), static_cast<F>(field));
}

bool hasLuaRamp(vorl::ParameterKind kind) noexcept
{
    return kind == K::pan || kind == K::volume || kind == K::recordKeep || kind == K::recordNew;
}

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
                const std::string key = row.lua.value;
                list.push_back({key, {}, row.kind, F::value});
                if (hasLuaRamp(row.kind))
                    list.push_back({key + "_slew", {}, row.kind, F::slew});
            }
            if (row.lua.lfo == nullptr)
                continue;
            const std::pair<const char*, F> cellFields[] = {
                {"period", F::lfoPeriod}, {"min", F::lfoMin}, {"max", F::lfoMax}, {"active", F::lfoActive}};
            for (const auto& [suffix, field] : cellFields)
            {
                const std::string alias = row.kind == bareLfoKeysKind ? std::string("lfo_") + suffix : "";
                list.push_back({row.lua.lfo + std::string(suffix), alias, row.kind, field});
            }
        }
        return list;
    }();
    return keys;
}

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
} // namespace quon
