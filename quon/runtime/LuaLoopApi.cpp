#include "LuaLoopApi.h"

#include "LuaRuntime.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <utility>

#include "lauxlib.h"
#include "lua.h"

namespace quon
{
namespace
{
LuaRuntime& runtimeOf(lua_State* L)
{
    return *static_cast<LuaRuntime*>(lua_touserdata(L, lua_upvalueindex(1)));
}

// One host operation; the time spent waiting for the host's answer does not count as Lua code running.
template <typename Result, typename... Parameters, typename... Arguments>
Result callHost(lua_State* L, Result (RuntimeHostApi::*operation)(Parameters...), Arguments&&... arguments)
{
    auto& runtime = runtimeOf(L);
    LuaRuntime::HostWaitScope wait(runtime);
    return (runtime.getHostApi().*operation)(std::forward<Arguments>(arguments)...);
}

// Out-of-range ids are held at the ends of the 32-bit range, where no loop lives, rather than wrapped onto
// one.
std::int32_t toLoopId(lua_Integer value)
{
    if (value < std::numeric_limits<std::int32_t>::min())
        return std::numeric_limits<std::int32_t>::min();
    if (value > std::numeric_limits<std::int32_t>::max())
        return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(value);
}

std::int32_t checkLoopId(lua_State* L, int argument)
{
    return toLoopId(luaL_checkinteger(L, argument));
}

// A number without an integer value gives 0.
std::int32_t looseLoopId(lua_State* L, int argument)
{
    int isInteger = 0;
    const lua_Integer value = lua_tointegerx(L, argument, &isInteger);
    return isInteger ? toLoopId(value) : 0;
}

int refuse(lua_State* L, const std::string& error)
{
    lua_pushnil(L);
    lua_pushlstring(L, error.data(), error.size());
    return 2;
}

int answerStatus(lua_State* L, const HostStatus& status)
{
    if (!status.ok)
        return refuse(L, status.error);
    lua_pushboolean(L, 1);
    return 1;
}

struct NumberField
{
    bool present = false;
    bool numeric = true;
    double value = 0.0;
};

// Numeric strings count, as lua_isnumber says; a NaN does not.
NumberField readOptionalNumber(lua_State* L, int table, const char* key)
{
    NumberField field;
    if (lua_getfield(L, table, key) != LUA_TNIL)
    {
        field.present = true;
        field.numeric = lua_isnumber(L, -1) != 0;
        if (field.numeric)
        {
            field.value = lua_tonumber(L, -1);
            field.numeric = !std::isnan(field.value);
        }
    }
    lua_pop(L, 1);
    return field;
}

// The key's value when present, else the alias's; not numeric when either is present and not numeric.
NumberField readOptionalNumberWithAlias(lua_State* L, int table, const char* key, const char* alias)
{
    const auto first = readOptionalNumber(L, table, key);
    const auto second = readOptionalNumber(L, table, alias);
    if ((first.present && !first.numeric) || (second.present && !second.numeric))
        return {true, false, 0.0};
    return first.present ? first : second;
}

struct BoolField
{
    bool present = false;
    bool valid = true;
    bool value = false;
};

BoolField readOptionalBool(lua_State* L, int table, const char* key)
{
    BoolField field;
    const int type = lua_getfield(L, table, key);
    if (type != LUA_TNIL)
    {
        field.present = true;
        field.valid = type == LUA_TBOOLEAN;
        field.value = lua_toboolean(L, -1) != 0;
    }
    lua_pop(L, 1);
    return field;
}

BoolField readOptionalBoolWithAlias(lua_State* L, int table, const char* key, const char* alias)
{
    const auto first = readOptionalBool(L, table, key);
    const auto second = readOptionalBool(L, table, alias);
    if (!first.valid || !second.valid)
        return {true, false, false};
    return first.present ? first : second;
}

// The per-loop values shared by o.create and o.set, in the order they are read. A field with an alias takes
// the alias's value when the key is absent.
struct LoopNumberKey
{
    const char* key;
    const char* alias;
    double LoopCreateOptions::*option;
    std::optional<double> LoopPropertyPatch::*patch;
};

struct LoopBoolKey
{
    const char* key;
    const char* alias;
    bool LoopCreateOptions::*option;
    std::optional<bool> LoopPropertyPatch::*patch;
    const char* error;
};

#define VORL_LOOP_NUMBER(name)                                                                               \
    {                                                                                                        \
#name, nullptr, &LoopCreateOptions::name, &LoopPropertyPatch::name                                   \
    }
#define VORL_RATE_LFO_NUMBER(name, alias)                                                                    \
    {                                                                                                        \
#name, #alias, &LoopCreateOptions::name, &LoopPropertyPatch::name                                    \
    }

// Read before the others by o.create; their failure is reported after the booleans.
constexpr LoopNumberKey firstLoopNumbers[] = {
    VORL_LOOP_NUMBER(fade),     VORL_LOOP_NUMBER(pre),     VORL_LOOP_NUMBER(pre_slew), VORL_LOOP_NUMBER(rec),
    VORL_LOOP_NUMBER(rec_slew), VORL_LOOP_NUMBER(db),      VORL_LOOP_NUMBER(db_slew),  VORL_LOOP_NUMBER(pan),
    VORL_LOOP_NUMBER(pan_slew), VORL_LOOP_NUMBER(rv_send),
};

constexpr LoopNumberKey laterLoopNumbers[] = {
    VORL_LOOP_NUMBER(pan_lfo_period),
    VORL_LOOP_NUMBER(pan_lfo_min),
    VORL_LOOP_NUMBER(pan_lfo_max),
    VORL_LOOP_NUMBER(db_lfo_period),
    VORL_LOOP_NUMBER(db_lfo_min),
    VORL_LOOP_NUMBER(db_lfo_max),
    VORL_LOOP_NUMBER(length_lfo_period),
    VORL_LOOP_NUMBER(length_lfo_min),
    VORL_LOOP_NUMBER(length_lfo_max),
    VORL_LOOP_NUMBER(start_lfo_period),
    VORL_LOOP_NUMBER(start_lfo_min),
    VORL_LOOP_NUMBER(start_lfo_max),
    VORL_LOOP_NUMBER(rate),
    VORL_RATE_LFO_NUMBER(rate_lfo_period, lfo_period),
    VORL_RATE_LFO_NUMBER(rate_lfo_min, lfo_min),
    VORL_RATE_LFO_NUMBER(rate_lfo_max, lfo_max),
};

constexpr LoopBoolKey loopBools[] = {
    {"pan_lfo_active", nullptr, &LoopCreateOptions::pan_lfo_active, &LoopPropertyPatch::pan_lfo_active,
     "pan_lfo_active must be boolean"},
    {"db_lfo_active", nullptr, &LoopCreateOptions::db_lfo_active, &LoopPropertyPatch::db_lfo_active,
     "db_lfo_active must be boolean"},
    {"length_lfo_active", nullptr, &LoopCreateOptions::length_lfo_active,
     &LoopPropertyPatch::length_lfo_active, "length_lfo_active must be boolean"},
    {"start_lfo_active", nullptr, &LoopCreateOptions::start_lfo_active, &LoopPropertyPatch::start_lfo_active,
     "start_lfo_active must be boolean"},
    {"rate_lfo_active", "lfo_active", &LoopCreateOptions::rate_lfo_active,
     &LoopPropertyPatch::rate_lfo_active, "rate_lfo_active must be boolean"},
};

NumberField readNumberKey(lua_State* L, int table, const LoopNumberKey& key)
{
    return key.alias != nullptr ? readOptionalNumberWithAlias(L, table, key.key, key.alias)
                                : readOptionalNumber(L, table, key.key);
}

BoolField readBoolKey(lua_State* L, int table, const LoopBoolKey& key)
{
    return key.alias != nullptr ? readOptionalBoolWithAlias(L, table, key.key, key.alias)
                                : readOptionalBool(L, table, key.key);
}

constexpr const char* createOptionsNotNumeric = "o.create options must be numeric";
constexpr const char* loopValuesNotNumeric = "loop property values must be numeric";

int loopCreate(lua_State* L)
{
    LoopCreateOptions options;
    double seconds = 0.0;
    if (lua_gettop(L) >= 1)
    {
        if (!lua_istable(L, 1))
            return refuse(L, "o.create expects table options");
        const auto beats = readOptionalNumber(L, 1, "beats");
        const auto secondsField = readOptionalNumber(L, 1, "seconds");
        bool firstNumeric = beats.numeric && secondsField.numeric;
        NumberField first[std::size(firstLoopNumbers)];
        for (std::size_t i = 0; i < std::size(firstLoopNumbers); ++i)
        {
            first[i] = readNumberKey(L, 1, firstLoopNumbers[i]);
            firstNumeric = firstNumeric && first[i].numeric;
        }
        NumberField later[std::size(laterLoopNumbers)];
        for (std::size_t i = 0; i < std::size(laterLoopNumbers); ++i)
        {
            later[i] = readNumberKey(L, 1, laterLoopNumbers[i]);
            if (!later[i].numeric)
                return refuse(L, createOptionsNotNumeric);
        }
        BoolField flags[std::size(loopBools)];
        for (std::size_t i = 0; i < std::size(loopBools); ++i)
        {
            flags[i] = readBoolKey(L, 1, loopBools[i]);
            if (!flags[i].valid)
                return refuse(L, loopBools[i].error);
        }
        if (!firstNumeric)
            return refuse(L, createOptionsNotNumeric);
        for (std::size_t i = 0; i < std::size(firstLoopNumbers); ++i)
            if (first[i].present)
                options.*(firstLoopNumbers[i].option) = first[i].value;
        for (std::size_t i = 0; i < std::size(laterLoopNumbers); ++i)
            if (later[i].present)
                options.*(laterLoopNumbers[i].option) = later[i].value;
        for (std::size_t i = 0; i < std::size(loopBools); ++i)
            if (flags[i].present)
                options.*(loopBools[i].option) = flags[i].value;

        if (beats.present && beats.value > 0.0)
        {
            const auto bpm = callHost(L, &RuntimeHostApi::getBpm);
            if (!bpm.ok)
                return refuse(L, bpm.error);
            seconds = beats.value * 60.0 / bpm.value;
        }
        else if (secondsField.present && secondsField.value > 0.0)
        {
            seconds = secondsField.value;
        }
    }
    constexpr double defaultLoopSeconds = 10.0;
    options.seconds = seconds > 0.0 ? seconds : defaultLoopSeconds;
    const auto created = callHost(L, &RuntimeHostApi::createLoop, options);
    if (!created.ok)
        return refuse(L, created.error);
    lua_pushinteger(L, created.loop_id);
    return 1;
}

int loopDuplicate(lua_State* L)
{
    const auto copy = callHost(L, &RuntimeHostApi::duplicateLoop, checkLoopId(L, 1));
    if (!copy.ok)
        return refuse(L, copy.error);
    lua_pushinteger(L, copy.loop_id);
    return 1;
}

int loopDelete(lua_State* L)
{
    return answerStatus(L, callHost(L, &RuntimeHostApi::deleteLoop, checkLoopId(L, 1)));
}

int loopClear(lua_State* L)
{
    return answerStatus(L, callHost(L, &RuntimeHostApi::clearLoop, checkLoopId(L, 1)));
}

int loopList(lua_State* L)
{
    const auto list = callHost(L, &RuntimeHostApi::listLoops);
    if (!list.ok)
        return refuse(L, list.error);
    lua_createtable(L, static_cast<int>(list.loop_ids.size()), 0);
    lua_Integer index = 1;
    for (const auto id : list.loop_ids)
    {
        lua_pushinteger(L, id);
        lua_rawseti(L, -2, index++);
    }
    return 1;
}

struct EngineKey
{
    const char* key;
    std::optional<double> EnginePropertyPatch::*patch;
    double EngineState::*state;
};

#define VORL_ENGINE_KEY(name)                                                                                \
    {                                                                                                        \
#name, &EnginePropertyPatch::name, &EngineState::name                                                \
    }

constexpr EngineKey engineKeys[] = {
    VORL_ENGINE_KEY(in_db),        VORL_ENGINE_KEY(dry_db),
    VORL_ENGINE_KEY(wet_db),       VORL_ENGINE_KEY(in_db_slew),
    VORL_ENGINE_KEY(dry_db_slew),  VORL_ENGINE_KEY(wet_db_slew),
    VORL_ENGINE_KEY(rv_predelay),  VORL_ENGINE_KEY(rv_predelay_slew),
    VORL_ENGINE_KEY(rv_in),        VORL_ENGINE_KEY(rv_in_slew),
    VORL_ENGINE_KEY(rv_lpf),       VORL_ENGINE_KEY(rv_lpf_slew),
    VORL_ENGINE_KEY(rv_hpf),       VORL_ENGINE_KEY(rv_hpf_slew),
    VORL_ENGINE_KEY(rv_damp),      VORL_ENGINE_KEY(rv_damp_slew),
    VORL_ENGINE_KEY(rv_mod_freq),  VORL_ENGINE_KEY(rv_mod_freq_slew),
    VORL_ENGINE_KEY(rv_mod_depth), VORL_ENGINE_KEY(rv_mod_depth_slew),
    VORL_ENGINE_KEY(rv_shimmer),   VORL_ENGINE_KEY(rv_shimmer_slew),
};

// Only the fields the table names reach the host: a value the call does not give is never written back.
int setEngineValues(lua_State* L)
{
    EnginePropertyPatch patch;
    for (const auto& key : engineKeys)
    {
        const auto field = readOptionalNumber(L, 1, key.key);
        if (!field.present)
            continue;
        if (!field.numeric)
            return refuse(L, "engine property values must be numeric");
        patch.*(key.patch) = field.value;
    }
    return answerStatus(L, callHost(L, &RuntimeHostApi::setEngineProperties, patch));
}

int setLoopValues(lua_State* L)
{
    const std::int32_t loopId = looseLoopId(L, 1);
    LoopPropertyPatch patch;
    const auto secondsField = readOptionalNumber(L, 2, "seconds");
    if (!secondsField.numeric)
        return refuse(L, loopValuesNotNumeric);
    if (secondsField.present)
        patch.seconds = secondsField.value;
    for (const auto* keys : {std::data(firstLoopNumbers), std::data(laterLoopNumbers)})
    {
        const std::size_t count =
            keys == std::data(firstLoopNumbers) ? std::size(firstLoopNumbers) : std::size(laterLoopNumbers);
        for (std::size_t i = 0; i < count; ++i)
        {
            const auto field = readNumberKey(L, 2, keys[i]);
            if (!field.numeric)
                return refuse(L, loopValuesNotNumeric);
            if (field.present)
                patch.*(keys[i].patch) = field.value;
        }
    }
    for (const auto& key : loopBools)
    {
        const auto flag = readBoolKey(L, 2, key);
        if (!flag.valid)
            return refuse(L, key.error);
        if (flag.present)
            patch.*(key.patch) = flag.value;
    }
    const auto beats = readOptionalNumber(L, 2, "beats");
    if (!beats.numeric)
        return refuse(L, "beats must be numeric");
    if (beats.present && beats.value > 0.0)
    {
        const auto bpm = callHost(L, &RuntimeHostApi::getBpm);
        if (!bpm.ok)
            return refuse(L, bpm.error);
        patch.seconds = beats.value * 60.0 / bpm.value;
    }
    return answerStatus(L, callHost(L, &RuntimeHostApi::setLoopProperties, loopId, patch));
}

int loopSet(lua_State* L)
{
    const int count = lua_gettop(L);
    if (count == 1 && lua_istable(L, 1))
        return setEngineValues(L);
    if (count == 2 && lua_isnumber(L, 1) && lua_istable(L, 2))
        return setLoopValues(L);
    return refuse(L, "o.set expects o.set(props) or o.set(loop_id, props)");
}

void setNumber(lua_State* L, const char* key, double value)
{
    lua_pushnumber(L, value);
    lua_setfield(L, -2, key);
}

void setBool(lua_State* L, const char* key, bool value)
{
    lua_pushboolean(L, value ? 1 : 0);
    lua_setfield(L, -2, key);
}

void pushLoopInfo(lua_State* L, const LoopInfo& info)
{
    lua_createtable(L, 0, 38);
    lua_pushinteger(L, info.loop_id);
    lua_setfield(L, -2, "loop_id");
    setBool(L, "playing", info.playing);
    setBool(L, "recording", info.recording);
    setNumber(L, "pos", info.pos);
    setNumber(L, "pos_norm", info.pos_norm);
    setNumber(L, "seconds", info.seconds);
    setNumber(L, "alloc_seconds", info.alloc_seconds);
    LoopCreateOptions values;
    values.fade = info.fade;
    values.pre = info.pre;
    values.pre_slew = info.pre_slew;
    values.rec = info.rec;
    values.rec_slew = info.rec_slew;
    values.db = info.db;
    values.db_slew = info.db_slew;
    values.pan = info.pan;
    values.pan_slew = info.pan_slew;
    values.rv_send = info.rv_send;
    values.pan_lfo_period = info.pan_lfo_period;
    values.pan_lfo_min = info.pan_lfo_min;
    values.pan_lfo_max = info.pan_lfo_max;
    values.pan_lfo_active = info.pan_lfo_active;
    values.db_lfo_period = info.db_lfo_period;
    values.db_lfo_min = info.db_lfo_min;
    values.db_lfo_max = info.db_lfo_max;
    values.db_lfo_active = info.db_lfo_active;
    values.length_lfo_period = info.length_lfo_period;
    values.length_lfo_min = info.length_lfo_min;
    values.length_lfo_max = info.length_lfo_max;
    values.length_lfo_active = info.length_lfo_active;
    values.start_lfo_period = info.start_lfo_period;
    values.start_lfo_min = info.start_lfo_min;
    values.start_lfo_max = info.start_lfo_max;
    values.start_lfo_active = info.start_lfo_active;
    values.rate = info.rate;
    values.rate_lfo_period = info.rate_lfo_period;
    values.rate_lfo_min = info.rate_lfo_min;
    values.rate_lfo_max = info.rate_lfo_max;
    values.rate_lfo_active = info.rate_lfo_active;
    for (const auto& key : firstLoopNumbers)
        setNumber(L, key.key, values.*(key.option));
    for (const auto& key : laterLoopNumbers)
        setNumber(L, key.key, values.*(key.option));
    for (const auto& key : loopBools)
        setBool(L, key.key, values.*(key.option));
}

int loopGet(lua_State* L)
{
    const int count = lua_gettop(L);
    if (count == 0)
    {
        const auto engine = callHost(L, &RuntimeHostApi::getEngineState);
        if (!engine.ok)
            return refuse(L, engine.error);
        lua_createtable(L, 0, static_cast<int>(std::size(engineKeys)) + 1);
        setNumber(L, "bpm", engine.state.bpm);
        for (const auto& key : engineKeys)
            setNumber(L, key.key, engine.state.*(key.state));
        return 1;
    }
    if (count == 1 && lua_isnumber(L, 1))
    {
        const auto loop = callHost(L, &RuntimeHostApi::getLoop, looseLoopId(L, 1));
        if (!loop.ok)
            return refuse(L, loop.error);
        pushLoopInfo(L, loop.info);
        return 1;
    }
    return refuse(L, "o.get expects no args or loop_id");
}

int loopRecord(lua_State* L)
{
    const auto loopId = checkLoopId(L, 1);
    return answerStatus(L, callHost(L, &RuntimeHostApi::setRecording, loopId, lua_toboolean(L, 2) != 0));
}

int loopPlay(lua_State* L)
{
    const auto loopId = checkLoopId(L, 1);
    return answerStatus(L, callHost(L, &RuntimeHostApi::setPlaying, loopId, lua_toboolean(L, 2) != 0));
}

int loopJump(lua_State* L)
{
    const auto loopId = checkLoopId(L, 1);
    return answerStatus(L, callHost(L, &RuntimeHostApi::jump, loopId, luaL_checknumber(L, 2)));
}

int loopJumpNormalized(lua_State* L)
{
    const auto loopId = checkLoopId(L, 1);
    return answerStatus(L, callHost(L, &RuntimeHostApi::jumpNormalized, loopId, luaL_checknumber(L, 2)));
}

// Keeps the host's tempo and the clock's equal.
int loopBpm(lua_State* L)
{
    if (lua_gettop(L) == 0)
    {
        const auto bpm = callHost(L, &RuntimeHostApi::getBpm);
        if (!bpm.ok)
            return refuse(L, bpm.error);
        lua_pushnumber(L, bpm.value);
        return 1;
    }
    const auto bpm = callHost(L, &RuntimeHostApi::setBpm, luaL_checknumber(L, 1));
    if (!bpm.ok)
        return refuse(L, bpm.error);
    runtimeOf(L).getClock().setTempo(bpm.value);
    lua_pushnumber(L, bpm.value);
    return 1;
}
} // namespace

void registerLoopApi(lua_State* L, LuaRuntime* runtime)
{
    static constexpr luaL_Reg functions[] = {
        {"create", loopCreate},
        {"duplicate", loopDuplicate},
        {"delete", loopDelete},
        {"clear", loopClear},
        {"list", loopList},
        {"set", loopSet},
        {"get", loopGet},
        {"record", loopRecord},
        {"play", loopPlay},
        {"jump", loopJump},
        {"jumpn", loopJumpNormalized},
        {"bpm", loopBpm},
    };
    lua_createtable(L, 0, static_cast<int>(std::size(functions)));
    for (const auto& function : functions)
    {
        lua_pushlightuserdata(L, runtime);
        lua_pushcclosure(L, function.func, 1);
        lua_setfield(L, -2, function.name);
    }
    lua_setglobal(L, "o");
}
} // namespace quon
