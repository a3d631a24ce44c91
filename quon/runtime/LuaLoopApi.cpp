/*
 * Puts the loop functions into Lua's global table "o" and turns their arguments into host calls.
 * Each function is a closure that carries the runtime as its upvalue, and callHost reaches the
 * host through it. Option tables are read key by key from the lists of LoopValueKeys and checked
 * in full before the host is asked to change anything. The record gains' ramp times do not fit
 * into a host change, so the runtime keeps them by loop id and kind, updated once the host has
 * agreed. A refusal comes back as nil and a message, while a wrongly typed id or number in the
 * simpler calls raises a Lua error.
 */
#include "LuaLoopApi.h"

#include "LoopValueKeys.h"
#include "LuaRuntime.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "lauxlib.h"
#include "lua.h"

namespace quon
{
namespace
{
// Works only inside the closures made by registerLoopApi, which store the runtime as upvalue 1.
// The pointer is not owned, so the runtime must live as long as those closures can be called.
LuaRuntime& runtimeOf(lua_State* L)
{
    return *static_cast<LuaRuntime*>(lua_touserdata(L, lua_upvalueindex(1)));
}

// One host operation; the time spent waiting for the host's answer does not count as Lua code running.
template <typename Result, typename... Parameters, typename... Arguments>
Result callHost(lua_State* L, Result (RuntimeHostApi::*operation)(Parameters...), Arguments&&... arguments)
{
    auto& runtime = runtimeOf(L);
    // The scope covers the host call alone. Arguments such as luaL_checknumber are evaluated
    // before callHost is entered, so an error they raise does not jump out over this object.
    LuaRuntime::HostWaitScope wait(runtime);
    return (runtime.getHostApi().*operation)(std::forward<Arguments>(arguments)...);
}

// Out-of-range ids are held at the ends of the 32-bit range, where no loop lives, rather than wrapped onto
// one.
std::int32_t toLoopId(lua_Integer value)
{
    // A plain cast would turn 4294967297 into loop 1; here it becomes 2147483647.
    if (value < std::numeric_limits<std::int32_t>::min())
        return std::numeric_limits<std::int32_t>::min();
    if (value > std::numeric_limits<std::int32_t>::max())
        return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(value);
}

// Raises a Lua error when the argument has no integer value, unlike looseLoopId, which lets the
// host refuse the id.
std::int32_t checkLoopId(lua_State* L, int argument)
{
    return toLoopId(luaL_checkinteger(L, argument));
}

// A number without an integer value gives 0.
std::int32_t looseLoopId(lua_State* L, int argument)
{
    // Without the flag a failed conversion could not be told from a real 0. An id of 1.5 becomes
    // 0, which the in-memory host does not hand out, as its ids start at 1.
    int isInteger = 0;
    const lua_Integer value = lua_tointegerx(L, argument, &isInteger);
    return isInteger ? toLoopId(value) : 0;
}

// Returns 2, the number of results pushed, so a Lua function can return it directly;
// readCreateValues also relies on it being non-zero.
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

// An absent field counts as numeric. Callers can therefore refuse on numeric alone and look at
// present afterwards to see whether there is a value to use.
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
    // lua_getfield honours metatables, so an option table may supply its values through __index.
    if (lua_getfield(L, table, key) != LUA_TNIL)
    {
        field.present = true;
        field.numeric = lua_isnumber(L, -1) != 0;
        if (field.numeric)
        {
            field.value = lua_tonumber(L, -1);
            // A NaN is reported in the same way as a value of the wrong type, so it does not get
            // past the reading of a table.
            field.numeric = !std::isnan(field.value);
        }
    }
    // lua_getfield pushes something even for a missing key, so the pop is due on both paths.
    lua_pop(L, 1);
    return field;
}

// The key's value when present, else the alias's; not numeric when either is present and not numeric.
NumberField readOptionalNumberWithAlias(lua_State* L, int table, const char* key, const char* alias)
{
    const auto first = readOptionalNumber(L, table, key);
    // The alias is read even when the key is present, so that a bad alias value is refused rather
    // than passed over.
    const auto second = readOptionalNumber(L, table, alias);
    if ((first.present && !first.numeric) || (second.present && !second.numeric))
        return {true, false, 0.0};
    return first.present ? first : second;
}

// The counterpart of NumberField: absent counts as valid, and value means something only when
// present and valid are both true.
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
        // Only real booleans pass. lua_toboolean alone would accept anything, and would read the
        // number 0 as true.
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

NumberField readNumberKey(lua_State* L, int table, const LoopValueKey& key)
{
    // An empty alias means there is none; looking it up would read the table's "" key.
    return key.alias.empty() ? readOptionalNumber(L, table, key.key.c_str())
                             : readOptionalNumberWithAlias(L, table, key.key.c_str(), key.alias.c_str());
}

BoolField readBoolKey(lua_State* L, int table, const LoopValueKey& key)
{
    return key.alias.empty() ? readOptionalBool(L, table, key.key.c_str())
                             : readOptionalBoolWithAlias(L, table, key.key.c_str(), key.alias.c_str());
}

// Switches take booleans and the other keys take numbers, so the reading loops use this to split
// the list into two passes.
bool isSwitch(const LoopValueKey& key)
{
    return key.field == LoopValueField::lfoActive;
}

// o.create leaves this key out and works out the length from beats or seconds; o.set reads it like
// any other number.
bool isLength(const LoopValueKey& key)
{
    return key.kind == vorl::ParameterKind::loopLength && key.field == LoopValueField::value;
}

// o.create reports a value or ramp that is not a number after the LFO switches, the rate and the LFO numbers
// before them.
bool reportedAfterSwitches(const LoopValueKey& key)
{
    // The rate's value is left out because a bad one is refused at once, along with the LFO
    // numbers.
    return (key.field == LoopValueField::value || key.field == LoopValueField::slew) &&
           key.kind != vorl::ParameterKind::rate;
}

std::string switchError(const LoopValueKey& key)
{
    // Names the main key even when the bad value was given under the alias.
    return key.key + " must be boolean";
}

constexpr const char* createOptionsNotNumeric = "o.create options must be numeric";
constexpr const char* loopValuesNotNumeric = "loop property values must be numeric";

using RecordGainRamps = std::vector<std::pair<vorl::ParameterKind, double>>;

vorl::LoopValueChange runtimeChange()
{
    vorl::LoopValueChange change;
    change.origin = vorl::ChangeOrigin::runtime;
    return change;
}

// Counts the active switch as well as period, min and max, so a switch left at its default is not
// sent either.
bool isLfoField(const LoopValueKey& key)
{
    return key.field != LoopValueField::value && key.field != LoopValueField::slew;
}

// One value of a loop call: the record gains' ramp times aside (the runtime keeps them), the rest into the
// change.
void takeLoopValue(vorl::LoopValueChange& change, RecordGainRamps& ramps, const LoopValueKey& key,
                   double value)
{
    if (isRecordGainRamp(key.kind, key.field))
        ramps.emplace_back(key.kind, value);
    else
        writeLoopValue(change, key.kind, key.field, value);
}

// Overwrites what was kept for the loop. Call it only after the host has accepted the loop or the
// change; otherwise a refused call would leave its ramps behind.
void keepRecordGainRamps(lua_State* L, std::int32_t loopId, const RecordGainRamps& ramps)
{
    auto& kept = runtimeOf(L).getRecordGainRamps();
    for (const auto& [kind, seconds] : ramps)
        kept[{loopId, kind}] = seconds;
}

// Every value and ramp time o.create gives (none where the lists are empty), else its default; an LFO field
// only where it differs from its default, so that an LFO the call does not mention stays as the new loop has
// it. The length apart (beats or seconds).
void takeCreateValues(vorl::LoopValueChange& values, RecordGainRamps& ramps,
                      const std::vector<NumberField>& numbers, const std::vector<BoolField>& switches)
{
    const auto& keys = loopValueKeys();
    // numbers and switches run parallel to the key list by index. The size checks let o.create
    // without arguments pass empty lists and get defaults throughout.
    for (std::size_t i = 0; i < keys.size(); ++i)
    {
        const auto& key = keys[i];
        if (isLength(key))
            continue;
        const double initial = defaultLoopValue(key.kind, key.field);
        double value = initial;
        if (i < numbers.size() && numbers[i].present)
            value = numbers[i].value;
        if (i < switches.size() && switches[i].present)
            value = switches[i].value ? 1.0 : 0.0;
        // An LFO period of 2 equals its default and is left out, while 3 is sent. Values and ramps
        // are sent even at their defaults, so a new loop does not depend on what the host would
        // start with.
        if (!isLfoField(key) || !(value == initial))
            takeLoopValue(values, ramps, key, value);
    }
}

// The values of o.create's table; 0 when taken, else the count of the refusal's answers.
int readCreateValues(lua_State* L, vorl::LoopValueChange& values, RecordGainRamps& ramps, NumberField& beats,
                     NumberField& seconds)
{
    beats = readOptionalNumber(L, 1, "beats");
    seconds = readOptionalNumber(L, 1, "seconds");
    // Bad beats or seconds are only noted here, because an invalid switch further down is to be
    // reported first.
    bool numericBeforeSwitches = beats.numeric && seconds.numeric;
    const auto& keys = loopValueKeys();
    std::vector<NumberField> numbers(keys.size());
    for (std::size_t i = 0; i < keys.size(); ++i)
    {
        // The skipped slots stay absent in numbers, so takeCreateValues falls back to the switch
        // or the default for them.
        if (isSwitch(keys[i]) || isLength(keys[i]))
            continue;
        numbers[i] = readNumberKey(L, 1, keys[i]);
        if (numbers[i].numeric)
            continue;
        // A bad rate or LFO number ends the reading here, before any switch has been looked at.
        if (!reportedAfterSwitches(keys[i]))
            return refuse(L, createOptionsNotNumeric);
        numericBeforeSwitches = false;
    }
    std::vector<BoolField> switches(keys.size());
    for (std::size_t i = 0; i < keys.size(); ++i)
    {
        if (!isSwitch(keys[i]))
            continue;
        switches[i] = readBoolKey(L, 1, keys[i]);
        if (!switches[i].valid)
            return refuse(L, switchError(keys[i]));
    }
    // The postponed refusal: the switches have all passed, so the number noted earlier is now the
    // first error to report.
    if (!numericBeforeSwitches)
        return refuse(L, createOptionsNotNumeric);
    // Reached only when the whole table has passed, so a refused call leaves values and ramps
    // untouched.
    takeCreateValues(values, ramps, numbers, switches);
    return 0;
}

int loopCreate(lua_State* L)
{
    auto values = runtimeChange();
    RecordGainRamps ramps;
    double seconds = 0.0;
    // Counts arguments rather than testing for nil: o.create() gives a default loop, but
    // o.create(nil) has one argument that is no table and is refused.
    if (lua_gettop(L) >= 1)
    {
        if (!lua_istable(L, 1))
            return refuse(L, "o.create expects table options");
        NumberField beats, secondsField;
        if (const int refused = readCreateValues(L, values, ramps, beats, secondsField); refused != 0)
            return refused;

        // Beats win over seconds when both are positive. Beats of zero or less fall through to
        // seconds, and without usable seconds the default length applies.
        if (beats.present && beats.value > 0.0)
        {
            const auto bpm = callHost(L, &RuntimeHostApi::getBpm);
            if (!bpm.ok)
                return refuse(L, bpm.error);
            // The length is fixed at the tempo of this moment: 8 beats at 120 bpm give 8 * 60 /
            // 120 = 4 seconds, and a later tempo change does not alter what was sent.
            seconds = beats.value * 60.0 / bpm.value;
        }
        else if (secondsField.present && secondsField.value > 0.0)
        {
            seconds = secondsField.value;
        }
    }
    else
    {
        takeCreateValues(values, ramps, {}, {});
    }
    constexpr double defaultLoopSeconds = 10.0;
    values.set(vorl::ParameterKind::loopLength, seconds > 0.0 ? seconds : defaultLoopSeconds);
    const auto created = callHost(L, &RuntimeHostApi::createLoop, values);
    if (!created.ok)
        return refuse(L, created.error);
    // The ramps wait until now because they are stored under the id that the host has just handed
    // out.
    keepRecordGainRamps(L, created.loop_id, ramps);
    lua_pushinteger(L, created.loop_id);
    return 1;
}

int loopDuplicate(lua_State* L)
{
    const auto source = checkLoopId(L, 1);
    const auto copy = callHost(L, &RuntimeHostApi::duplicateLoop, source);
    if (!copy.ok)
        return refuse(L, copy.error);
    // The copy ramps its record gains as the source does.
    auto& ramps = runtimeOf(L).getRecordGainRamps();
    // Looks up with find, so a source without a kept ramp does not gain an entry, and neither does
    // the copy.
    for (const auto kind : {vorl::ParameterKind::recordKeep, vorl::ParameterKind::recordNew})
        if (const auto kept = ramps.find({source, kind}); kept != ramps.end())
            ramps[{copy.loop_id, kind}] = kept->second;
    lua_pushinteger(L, copy.loop_id);
    return 1;
}

int loopDelete(lua_State* L)
{
    const auto loopId = checkLoopId(L, 1);
    const auto status = callHost(L, &RuntimeHostApi::deleteLoop, loopId);
    // Forgotten only when the host really deleted the loop; a refusal leaves the ramps in place.
    // An entry left behind would be applied to a new loop if a host gave out the same id again.
    if (status.ok)
        for (const auto kind : {vorl::ParameterKind::recordKeep, vorl::ParameterKind::recordNew})
            runtimeOf(L).getRecordGainRamps().erase({loopId, kind});
    return answerStatus(L, status);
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
    // Lua sequences start at 1. The ids keep the order in which the host listed them.
    lua_Integer index = 1;
    for (const auto id : list.loop_ids)
    {
        lua_pushinteger(L, id);
        lua_rawseti(L, -2, index++);
    }
    return 1;
}

// Only the fields the table names reach the host: a value the call does not give is never written back.
int setEngineValues(lua_State* L)
{
    EnginePropertyPatch patch;
    // The patch is sent after the loop, so a bad value found late in the list means that none of
    // the earlier ones take effect. Names outside the key list are ignored, and a table with no
    // known name sends an empty patch.
    for (const auto& key : engineValueKeys())
    {
        const auto field = readOptionalNumber(L, 1, key.key.c_str());
        if (!field.present)
            continue;
        if (!field.numeric)
            return refuse(L, "engine property values must be numeric");
        patch(key.kind, key.field) = field.value;
    }
    return answerStatus(L, callHost(L, &RuntimeHostApi::setEngineProperties, patch));
}

int setLoopValues(lua_State* L)
{
    // loopSet has already made sure that this is a number, so a fraction becomes id 0 and is left
    // to the host's answer instead of raising an error.
    const std::int32_t loopId = looseLoopId(L, 1);
    auto change = runtimeChange();
    RecordGainRamps ramps;
    const auto& keys = loopValueKeys();
    for (const auto& key : keys)
    {
        // Numbers are read first and switches in a second pass, so when both kinds are wrong the
        // number is the one reported.
        if (isSwitch(key))
            continue;
        const auto field = readNumberKey(L, 2, key);
        if (!field.numeric)
            return refuse(L, loopValuesNotNumeric);
        if (field.present)
            takeLoopValue(change, ramps, key, field.value);
    }
    for (const auto& key : keys)
    {
        if (!isSwitch(key))
            continue;
        const auto flag = readBoolKey(L, 2, key);
        if (!flag.valid)
            return refuse(L, switchError(key));
        // An absent switch must not be taken as false: that would turn off an LFO the call did not
        // mention.
        if (flag.present)
            takeLoopValue(change, ramps, key, flag.value ? 1.0 : 0.0);
    }
    const auto beats = readOptionalNumber(L, 2, "beats");
    if (!beats.numeric)
        return refuse(L, "beats must be numeric");
    // Comes after the key loops, so the length from beats is set after one given under the
    // length's own key. Beats of zero or less are ignored without a refusal.
    if (beats.present && beats.value > 0.0)
    {
        const auto bpm = callHost(L, &RuntimeHostApi::getBpm);
        if (!bpm.ok)
            return refuse(L, bpm.error);
        // 6 beats at 90 bpm give 6 * 60 / 90 = 4 seconds.
        change.set(vorl::ParameterKind::loopLength, beats.value * 60.0 / bpm.value);
    }
    // All values go over in one call, after the last check, so a refused table has changed nothing
    // on the host.
    const auto status = callHost(L, &RuntimeHostApi::setLoopProperties, loopId, change);
    if (status.ok)
        keepRecordGainRamps(L, loopId, ramps);
    return answerStatus(L, status);
}

int loopSet(lua_State* L)
{
    // The form is chosen by the exact number of arguments, so o.set(nil, props) is refused rather
    // than taken for the engine form. lua_isnumber also lets a numeric string stand for the id.
    const int count = lua_gettop(L);
    if (count == 1 && lua_istable(L, 1))
        return setEngineValues(L);
    if (count == 2 && lua_isnumber(L, 1) && lua_istable(L, 2))
        return setLoopValues(L);
    return refuse(L, "o.set expects o.set(props) or o.set(loop_id, props)");
}

// Expects the table on top of the stack; it lies at -2 once the value has been pushed, and
// lua_setfield pops the value again.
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
    const auto& recordGainRamps = runtimeOf(L).getRecordGainRamps();
    const auto& keys = loopValueKeys();
    // The 6 are the fields written below that are not in the key list: loop_id, playing,
    // recording, pos, pos_norm and alloc_seconds. The number only reserves room.
    lua_createtable(L, 0, static_cast<int>(keys.size()) + 6);
    lua_pushinteger(L, info.loop_id);
    lua_setfield(L, -2, "loop_id");
    setBool(L, "playing", info.playing);
    setBool(L, "recording", info.recording);
    setNumber(L, "pos", info.pos);
    setNumber(L, "pos_norm", info.pos_norm);
    setNumber(L, "alloc_seconds", info.alloc_seconds);
    for (const auto& key : keys)
    {
        double value = loopValueOf(info.controls, key.kind, key.field);
        // loopValueOf answers 0 for these ramps because the loop's block has no place for them, so
        // the runtime's kept value replaces it; a loop without one reads as 0.
        if (isRecordGainRamp(key.kind, key.field))
        {
            const auto kept = recordGainRamps.find({info.loop_id, key.kind});
            value = kept != recordGainRamps.end() ? kept->second : 0.0;
        }
        // Only main keys are written, not aliases, so a table from o.get can be read by o.set
        // without two names for one value.
        if (isSwitch(key))
            setBool(L, key.key.c_str(), value != 0.0);
        else
            setNumber(L, key.key.c_str(), value);
    }
}

int loopGet(lua_State* L)
{
    const int count = lua_gettop(L);
    if (count == 0)
    {
        const auto engine = callHost(L, &RuntimeHostApi::getEngineState);
        if (!engine.ok)
            return refuse(L, engine.error);
        const auto& keys = engineValueKeys();
        // One more than the keys, for bpm, which is not part of the parameter table's list.
        lua_createtable(L, 0, static_cast<int>(keys.size()) + 1);
        setNumber(L, "bpm", engine.state.bpm);
        for (const auto& key : keys)
            setNumber(L, key.key.c_str(), engine.state.values(key.kind, key.field));
        return 1;
    }
    if (count == 1 && lua_isnumber(L, 1))
    {
        // An id without an integer value becomes 0 and gets the host's refusal, not a Lua error.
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
    // Follows Lua's truth rules: a missing argument, nil and false stop the recording, while
    // anything else, the number 0 included, starts it.
    return answerStatus(L, callHost(L, &RuntimeHostApi::setRecording, loopId, lua_toboolean(L, 2) != 0));
}

int loopPlay(lua_State* L)
{
    const auto loopId = checkLoopId(L, 1);
    // As in loopRecord, o.play(id) without a second argument stops the loop.
    return answerStatus(L, callHost(L, &RuntimeHostApi::setPlaying, loopId, lua_toboolean(L, 2) != 0));
}

int loopJump(lua_State* L)
{
    // Read in a statement of its own because C++ leaves the order of call arguments open; a bad id
    // is thus reported before a bad time.
    const auto loopId = checkLoopId(L, 1);
    return answerStatus(L, callHost(L, &RuntimeHostApi::jump, loopId, luaL_checknumber(L, 2)));
}

int loopJumpNormalized(lua_State* L)
{
    const auto loopId = checkLoopId(L, 1);
    // The fraction is passed on as given; whether it is wrapped or limited is up to the host.
    return answerStatus(L, callHost(L, &RuntimeHostApi::jumpNormalized, loopId, luaL_checknumber(L, 2)));
}

// Keeps the host's tempo and the clock's equal.
int loopBpm(lua_State* L)
{
    // Without arguments this reads the host's tempo and leaves the clock alone.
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
    // The clock follows only after the host has accepted, and takes the tempo the host answered
    // with rather than the one asked for, so the two agree even if a host adjusts it.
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
        // Pushed anew for each function, since lua_pushcclosure pops it as that closure's own
        // upvalue.
        lua_pushlightuserdata(L, runtime);
        lua_pushcclosure(L, function.func, 1);
        lua_setfield(L, -2, function.name);
    }
    // Replaces whatever the global "o" held before and pops the table, leaving the stack as it was
    // found.
    lua_setglobal(L, "o");
}
} // namespace quon
